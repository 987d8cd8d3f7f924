#include "QuennetCalDevice.h"

#include "CalibrationSet.h"
#include "Quennet.h"

namespace korvane {

static_assert(VZ_CAL_SET_MAX == CalibrationSet::kMaxSize);
static_assert(VZ_OLD_CAL_SET_MAX == OldCalibrationSet::kMaxSize);
static_assert(VZ_TOUCH_REPORT_BUFFER == TouchReport::kBufferSize);

int QuennetCalDevice::Open(int index) { return VZ_Open(index); }
int QuennetCalDevice::IsNewVersion(uint8_t* isNew) { return VZ_IsNewVersion(isNew); }
int QuennetCalDevice::GetCalibrateParam(uint8_t* out, int* len) { return VZ_Fct_GetCalibrateParam(out, len); }
int QuennetCalDevice::OldGetCalibrateParam(uint8_t* out, int* len) { return VZ_OLD_Fct_GetCalibrateParam(out, len); }
int QuennetCalDevice::SetTouchCalibrate(const uint8_t* set, unsigned size) { return VZ_SetTouchCalibrate(set, size); }
int QuennetCalDevice::OldSetTouchCalibrate(const uint8_t* records, unsigned size)
{
    return VZ_OLD_SetTouchCalibrate(records, size);
}
int QuennetCalDevice::GetTouchReport(uint8_t* out, int a, int b) { return VZ_GetTouchReport(out, a, b); }
int QuennetCalDevice::OldGetTouchReport(uint8_t* out) { return VZ_OLD_GetTouchReport(out); }

} // namespace korvane
