// The servicing editor: the settings as XML text (see ConfigXml.h), edited
// by hand and handed back on Save.
#pragma once

#include "ui/Dialog.h"

#include <optional>
#include <string>

namespace panel {

class CConfigSI : public ui::Dialog {
public:
    static constexpr int kResourceId = 265;
    static constexpr int kEditId = 1026;

    explicit CConfigSI(QWidget* parent = nullptr);

    // The text shown when the dialog opens (8-bit, UTF-8).
    void SetInputText(std::string text) { input_ = std::move(text); }
    // After IDOK: the edited text; none when the edit was empty or the
    // dialog was cancelled.
    const std::optional<std::string>& OutputText() const { return output_; }

    bool OnInitDialog() override;
    void OnOK() override;

private:
    std::string input_;
    std::optional<std::string> output_;
};

} // namespace panel
