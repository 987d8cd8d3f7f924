// Message boxes and file dialogs go through one replaceable prompter, so
// tests answer them and read what was shown.
#pragma once

#include <QString>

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
};

// The real dialogs (QMessageBox, QFileDialog).
class QtPrompter : public Prompter {
public:
    int MessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style) override;
    QString GetOpenFileName(QWidget* owner, const QString& title, const QString& dir, const QString& filter) override;
    QString GetSaveFileName(QWidget* owner, const QString& title, const QString& path, const QString& filter) override;
};

Prompter& prompter();
// nullptr restores the real dialogs. The prompter is not owned.
void setPrompter(Prompter* p);

int MessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style);
// The class library's box: the application name as caption.
int AfxMessageBox(const QString& text, unsigned style = 0);

} // namespace ui
