// What the factory tools need of the program: its settings, its translated
// texts, its error box and its folder. Empty hooks fall back to built-in
// texts, no settings, the dialog layer's boxes and the running program's folder.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <span>

class QWidget;

namespace korvane::tools {

struct ToolsEnv {
    std::function<QString(int n)> readSetting;                      // IDD_<n>
    std::function<void(const QString& value, int n)> writeSetting; // IDD_<n>
    // The translated IDS_<id> with translations, else builtIn.
    std::function<QString(int id, const QString& builtIn)> text;
    std::function<void(QWidget* owner, int code)> errorBox;
    // The program's busy box: true when the status says another program
    // holds the frame (the box has said so).
    std::function<bool(QWidget* owner, int status)> busyBox;
    // A file that cannot be written: its name and the reason for `error`.
    std::function<void(QWidget* owner, const QString& path, int error)> fileNotWrittenBox;
    // A file that cannot be read: its name and the reason for `error`.
    std::function<void(QWidget* owner, const QString& path, int error)> fileNotReadBox;
    std::function<bool()> translationsAvailable;
    // GetLanguageName(GetCurrentLanguageIndex()).
    std::function<QString()> languageName;
    QString programFolder;

    QString Text(int id, const char* builtIn) const;
    QString Setting(int n) const { return readSetting ? readSetting(n) : QString(); }
    void Store(const QString& value, int n) const
    {
        if (writeSetting)
            writeSetting(value, n);
    }
    void ErrorBox(QWidget* owner, int code) const;
    // The busy box when the status is the busy one, else the error box.
    void BusyOrErrorBox(QWidget* owner, int code) const;
    void FileNotWrittenBox(QWidget* owner, const QString& path, int error) const;
    void FileNotReadBox(QWidget* owner, const QString& path, int error) const;
    QString Language() const { return languageName ? languageName() : QString(); }
    bool Translated() const { return translationsAvailable && translationsAvailable(); }
    QString Folder() const;
};

// Shows a save dialog ("upar", "upar(*.upar)") and writes the 102400-byte
// image of the block. 0 after an attempt, -1 when cancelled. A failed write
// names the file and why.
int SaveUparFile(QWidget* owner, std::span<const uint8_t> block, const ToolsEnv& env);

} // namespace korvane::tools
