// "串口设定": the frame's list of serial extension-port protocols and the one
// it uses (or none). Every choice is written at once; it takes effect after
// the frame is powered off and on, which closing says.
#pragma once

#include "ToolsEnv.h"
#include "ui/Dialog.h"

#include <span>
#include <vector>

namespace korvane::tools {

inline constexpr uint8_t ProtocolNone = 170;

QString TranslateProtocolName(const QString& name);
QString TranslateProtocolDescription(const QString& description);

class DlgUART : public ui::Dialog {
    Q_OBJECT
public:
    enum : int { IDD = 161, Protocols = 1125, Label = 1210, Description = 1019, Hint = 1211 };
    enum class TextKind { Name, Description };
    static constexpr size_t SlotSize = 296, Slots = 64;

    explicit DlgUART(ToolsEnv env, QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void OnOK() override;
    void OnProtocolSelChange();
    void ShowProtocolDescription(unsigned index);
    QString RecordText(std::span<const uint8_t> field, TextKind kind) const;
    bool IsEnglish() const { return english_; }

private:
    QString noneText() const;

    ToolsEnv env_;
    bool english_ = false;
    std::vector<uint8_t> slots_;
    unsigned count_ = 255;
    int initial_ = -1, current_ = -1;
};

} // namespace korvane::tools
