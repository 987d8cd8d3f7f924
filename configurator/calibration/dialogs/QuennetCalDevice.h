// The calibration code's device seam on the device command library.
#pragma once

#include "cal_file.h"

namespace korvane {

class QuennetCalDevice final : public CalDevice {
public:
    int Open(int index) override;
    int IsNewVersion(uint8_t* isNew) override;
    int GetCalibrateParam(uint8_t* out4616, int* len) override;
    int OldGetCalibrateParam(uint8_t* out6657, int* len) override;
    int SetTouchCalibrate(const uint8_t* set, unsigned size) override;
    int OldSetTouchCalibrate(const uint8_t* records, unsigned size) override;
    int GetTouchReport(uint8_t* out64, int a, int b) override;
    int OldGetTouchReport(uint8_t* out64) override;
};

} // namespace korvane
