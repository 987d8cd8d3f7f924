// The About page: the program version, the product text and the factory
// reset of the selected frame.
#pragma once

#include "PanelPage.h"

namespace panel {

namespace about_ids {
enum : int { Version = 1068, ResetLink = 1037, Product = 1026 };
}

class CDlgAbout : public PanelPage {
public:
    static constexpr int kResourceId = 136;

    explicit CDlgAbout(PanelHost& host, QWidget* parent = nullptr);
    ~CDlgAbout() override;

    bool OnInitDialog() override;
    void OnDeviceRemoved(uint32_t index) override;
    void OnLanguageChanged(uint16_t language) override;
    void OnFactoryReset();

    SleepFn sleep;

private:
    void setTexts();

    HeldFrames frames_;
    uint16_t language_ = 0x0409;
};

} // namespace panel
