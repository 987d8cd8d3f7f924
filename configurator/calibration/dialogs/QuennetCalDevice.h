// The calibration code's device seam on the device command library.
#pragma once

#include "cal_file.h"

namespace korvane {

class QuennetCalDevice final : public CalDevice {
public:
    // The frame the program chose, or VZ_E_NO_DEVICE: never another (the index is not used).
    [[nodiscard]] int Open(int index) override;
    [[nodiscard]] int IsNewVersion(uint8_t* isNew) override;
    [[nodiscard]] int GetCalibrateParam(uint8_t* out4616, int* len) override;
    [[nodiscard]] int OldGetCalibrateParam(uint8_t* out6657, int* len) override;
    [[nodiscard]] int SetTouchCalibrate(const uint8_t* set, unsigned size) override;
    [[nodiscard]] int OldSetTouchCalibrate(const uint8_t* records, unsigned size) override;
    [[nodiscard]] int GetTouchReport(uint8_t* out64, int a, int b) override;
    [[nodiscard]] int OldGetTouchReport(uint8_t* out64) override;
};

} // namespace korvane
