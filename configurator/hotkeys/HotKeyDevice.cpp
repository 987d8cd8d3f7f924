#include "HotKeyDevice.h"

#include "Quennet.h"

namespace korvane {

int ReadHotKeyBar(int index, HotKeyBar& bar)
{
    std::array<uint8_t, HotKeyBar::Size> bytes{};
    const int r = VZ_Fct_GetHotKeyBar(bytes.data(), index);
    bar = HotKeyBar::Read(bytes);
    return r;
}

int SendHotKeyBar(const HotKeyBar& bar, int index)
{
    const auto bytes = bar.Bytes();
    return VZ_Fct_SetHotKeyBar(bytes.data(), index);
}

int ReadAllBars(HckImage& image, int& failedBar)
{
    image.fill(0);
    for (int i = 0; i < 4; ++i) {
        if (int r = VZ_Fct_GetHotKeyBar(image.data() + HotKeyBar::Size * size_t(i), i)) {
            failedBar = i;
            return r;
        }
    }
    return 0;
}

int SendAllBars(const HckImage& image, int& failedBar)
{
    for (int i = 0; i < 4; ++i) {
        if (int r = VZ_Fct_SetHotKeyBar(image.data() + HotKeyBar::Size * size_t(i), i)) {
            failedBar = i;
            return r;
        }
    }
    return 0;
}

bool ReadTouchReport(std::array<uint8_t, 64>& report)
{
    report.fill(0);
    uint8_t isNew = 0;
    VZ_IsNewVersion(&isNew);
    return (isNew ? VZ_GetTouchReport(report.data(), 400, 1) : VZ_OLD_GetTouchReport(report.data())) == 0;
}

} // namespace korvane
