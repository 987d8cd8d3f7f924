#include "Prompter.h"

#include "win_constants.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

namespace ui {

namespace {
Prompter* current = nullptr;

QString plainLines(QString s)
{
    s.replace("\r\n", "\n");
    s.replace('\r', '\n');
    return s;
}
} // namespace

int QtPrompter::MessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style)
{
    QMessageBox box(BoxOwner(owner));
    box.setText(plainLines(text));
    box.setWindowTitle(BoxCaption(caption));
    switch (style & MB_ICONMASK) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    struct B {
        QMessageBox::StandardButton button;
        int id;
    };
    std::vector<B> buttons;
    switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_ABORTRETRYIGNORE:
        buttons = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
        break;
    case MB_YESNOCANCEL: buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_YESNO: buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
    case MB_RETRYCANCEL: buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
    default: buttons = {{QMessageBox::Ok, IDOK}}; break;
    }
    QMessageBox::StandardButtons all;
    for (const auto& b : buttons)
        all |= b.button;
    box.setStandardButtons(all);
    const size_t def = (style & MB_DEFBUTTON3) ? 2 : (style & MB_DEFBUTTON2) ? 1 : 0;
    if (def < buttons.size())
        box.setDefaultButton(buttons[def].button);
    open_.emplace_back(owner, &box);
    const int r = box.exec();
    std::erase(open_, std::pair<QWidget*, QDialog*>(owner, &box));
    for (const auto& b : buttons)
        if (r == b.button)
            return b.id;
    // Closed by the window's close box: the cancel answer, as Windows gives it.
    return buttons.size() == 1 ? IDOK : IDCANCEL;
}

void QtPrompter::CloseBoxes(QWidget* owner)
{
    for (const auto& [o, box] : open_)
        if (o == owner)
            box->done(-1);
}

namespace {

// A file dialog about its owner's size sits over it with the owner's own
// button row peeking out below its Save/Cancel, as a second row: it covers
// its owner whole (within the screen).
QString RunFileDialog(QWidget* owner, QFileDialog::AcceptMode mode, const QString& title, const QString& path,
                      const QString& filter)
{
    QFileDialog d(owner, title, path, filter);
    d.setAcceptMode(mode);
    d.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    if (owner) {
        QWidget* w = owner->window();
        const QRect o = w->frameGeometry();
        QSize want = d.sizeHint().expandedTo(o.size() + QSize(48, 48));
        QRect at(QPoint(0, 0), want);
        at.moveCenter(o.center());
        if (const QScreen* s = w->screen()) {
            const QRect screen = s->availableGeometry();
            at.setSize(at.size().boundedTo(screen.size()));
            at.moveLeft(std::clamp(at.left(), screen.left(), screen.right() + 1 - at.width()));
            at.moveTop(std::clamp(at.top(), screen.top(), screen.bottom() + 1 - at.height()));
        }
        d.resize(at.size());
        d.move(at.topLeft());
    }
    if (d.exec() != QDialog::Accepted)
        return {};
    return d.selectedFiles().value(0);
}

} // namespace

QString QtPrompter::GetOpenFileName(QWidget* owner, const QString& title, const QString& dir, const QString& filter)
{
    return RunFileDialog(owner, QFileDialog::AcceptOpen, title, dir, filter);
}

QString QtPrompter::GetSaveFileName(QWidget* owner, const QString& title, const QString& path, const QString& filter)
{
    return RunFileDialog(owner, QFileDialog::AcceptSave, title, path, filter);
}

void Prompter::OpenLocal(const QString& path, std::function<void()> notOpened)
{
    const QString launcher = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (launcher.isEmpty()) {
        // Qt's own search for a launcher; false when it finds none.
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
            notOpened();
        return;
    }
    // xdg-open's exit status says whether a program took the path (it
    // starts one even where none is set for the kind of file, and fails
    // then). It may run as long as that program does, so it is left to end
    // by itself, tied to no window.
    auto* p = new QProcess;
    p->setStandardOutputFile(QProcess::nullDevice());
    QObject::connect(p, &QProcess::errorOccurred, p, [p, notOpened](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart)
            return;
        notOpened();
        p->deleteLater();
    });
    QObject::connect(p, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), p,
                     [p, notOpened](int code, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit || code != 0)
                             notOpened();
                         p->deleteLater();
                     });
    p->start(launcher, {path});
}

Prompter& prompter()
{
    static QtPrompter real;
    return current ? *current : real;
}

void setPrompter(Prompter* p) { current = p; }

QWidget* BoxOwner(QWidget* owner)
{
    for (QWidget* w = owner ? owner->window() : nullptr; w; w = w->parentWidget() ? w->parentWidget()->window() : nullptr)
        if (w->isVisible())
            return w;
    if (QWidget* active = QApplication::activeWindow())
        return active;
    // No window has the focus (it went with a box just closed): the one
    // shown window of the program, if there is one.
    QWidget* only = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip)
            continue;
        if (only)
            return nullptr;
        only = w;
    }
    return only;
}

QString BoxCaption(const QString& caption)
{
    return caption.isEmpty() ? QCoreApplication::applicationName() : caption;
}

int MessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned style)
{
    return prompter().MessageBox(owner, text, caption, style);
}

int AfxMessageBox(const QString& text, unsigned style)
{
    return prompter().MessageBox(nullptr, text, QCoreApplication::applicationName(), style);
}

void OpenLocalOrSayWhere(QWidget* owner, const QString& path, const QString& notOpenedText, const QString& caption)
{
    // The owner may be gone by the time the launcher gives up.
    prompter().OpenLocal(path, [owner = QPointer<QWidget>(owner), notOpenedText, caption] {
        MessageBox(owner, notOpenedText, caption, MB_ICONINFORMATION);
    });
}

} // namespace ui
