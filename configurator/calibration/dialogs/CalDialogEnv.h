// What the calibration dialogs take from the program around them: its
// settings, its texts, its error box and a beep. Defaults use the built-in
// texts, no settings and the dialog layer's message boxes.
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "cal_file.h"
#include "calibration_texts.h"

class QWidget;

namespace korvane {

struct CalDialogEnv {
    std::function<QString(int key)> readSetting;               // text of IDD_<key>
    std::function<QString(const caltext::UiText&)> text;        // translated or built-in
    std::function<void(QWidget* owner, int code)> errorBox;     // "Error:\r\nError code:%d"
    std::function<void(int hz, int ms)> beep;
    std::function<QString()> waitText;                          // while a slow frame is waited for
    std::function<platform::TextLanguage()> language;           // of `text`'s words
};

// Fills every hook the caller left empty.
CalDialogEnv WithDefaults(CalDialogEnv env);

// The file operations' prompts on the dialog layer's prompter.
class UiCalPrompter : public CalPrompter {
public:
    UiCalPrompter(QWidget* owner, CalDialogEnv env) : owner_(owner), env_(WithDefaults(std::move(env))) {}
    std::string Text(const caltext::UiText& t) override;
    void MessageBox(const std::string& text, const std::string& caption) override;
    void ErrorBox(int code) override;
    std::optional<std::string> SaveFileName() override;
    bool FrameBusyBox(int status) override; // the program's busy box
    platform::TextLanguage Language() override { return env_.language(); }

private:
    QWidget* owner_;
    CalDialogEnv env_;
};

// The env's texts in the form the program's boxes take them.
TextLookup EnvTexts(const CalDialogEnv& env);

// Shows what a failed upload left in the frame (nothing for Sent).
void ShowUploadOutcome(QWidget* owner, const CalDialogEnv& env, const CalUpload& upload);

// A screen's presses gave no calibration it could send: say so and ask for
// a new calibration.
void ShowPressesRefused(QWidget* owner, const CalDialogEnv& env);

} // namespace korvane
