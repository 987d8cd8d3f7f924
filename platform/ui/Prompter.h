// Message boxes and file dialogs go through one replaceable prompter, so
// tests answer them and read what was shown.
#pragma once

#include <QString>

#include <functional>
#include <utility>
#include <vector>

class QDialog;
class QWidget;

namespace ui {

class Prompter {
public:
    virtual ~Prompter() = default;
    // Returns IDOK, IDCANCEL, IDYES, ... (win_constants.h). Texts may use "\r\n".
    virtual int MessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style) = 0;
    // Filters in Qt form, e.g. "Calibration (*.cal)". Empty result: cancelled.
    virtual QString GetOpenFileName(QWidget* owner, const QString& title, const QString& dir, const QString& filter) = 0;
    virtual QString GetSaveFileName(QWidget* owner, const QString& title, const QString& path, const QString& filter) = 0;
    // Opens a local file or folder with the desktop's program for it.
    // `notOpened` runs on the interface thread when no program takes it:
    // at once without a desktop launcher, or once the launcher gave up.
    virtual void OpenLocal(const QString& path, std::function<void()> notOpened);
    // Interface thread: ends the boxes open over `owner` as their close box
    // would, for a question whose subject went away.
    virtual void CloseBoxes(QWidget* owner) { (void)owner; }
};

// The real dialogs (QMessageBox, QFileDialog).
class QtPrompter : public Prompter {
public:
    int MessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style) override;
    QString GetOpenFileName(QWidget* owner, const QString& title, const QString& dir, const QString& filter) override;
    QString GetSaveFileName(QWidget* owner, const QString& title, const QString& path, const QString& filter) override;
    void CloseBoxes(QWidget* owner) override;

private:
    std::vector<std::pair<QWidget*, QDialog*>> open_; // owner given, box
};

Prompter& prompter();
// nullptr restores the real dialogs. The prompter is not owned.
void setPrompter(Prompter* p);

int MessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style);
// The window a box sits over: `owner`'s window when it is shown, else the
// nearest shown window it was opened from (a dialog that ends before it
// shows), else the active window or the program's one shown window.
QWidget* BoxOwner(QWidget* owner);
// A box's caption: `caption`, or the program's name where that is empty.
QString BoxCaption(const QString& caption);
// The class library's box: the application name as caption.
int AfxMessageBox(const QString& text, unsigned style = 0);
// Opens `path` with the desktop's program; where none takes it, an
// information box says `notOpenedText` (which names where the file is).
void OpenLocalOrSayWhere(QWidget* owner, const QString& path, const QString& notOpenedText, const QString& caption);

} // namespace ui
