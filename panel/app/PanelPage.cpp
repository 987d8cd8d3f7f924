#include "PanelPage.h"

#include "AppState.h"

#include <QGuiApplication>

namespace panel {

PanelPage::PanelPage(const ui::DialogTemplate& t, PanelHost& host, QWidget* parent) : ui::Dialog(t, parent), host_(host)
{
    // Pages draw on white; read-only text fields keep their own colours.
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setAutoFillBackground(true);
}

void PanelPage::OnLanguageChanged(uint16_t language) { AppState.language = language; }

bool PanelPage::PreTranslateKeyDown(int key, bool) { return HandlePagingKey(host_, key); }

bool HandlePagingKey(PanelHost& host, int key)
{
    const auto mods = QGuiApplication::keyboardModifiers();
    if (!(mods & Qt::ControlModifier))
        return false;
    if (key == Qt::Key_Tab && !(mods & Qt::ShiftModifier)) {
        host.NextPage();
        return true;
    }
    if (key == Qt::Key_Backtab || (key == Qt::Key_Tab && (mods & Qt::ShiftModifier))) {
        host.PreviousPage();
        return true;
    }
    return false;
}

} // namespace panel
