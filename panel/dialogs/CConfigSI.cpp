/*
 * Shows the text given beforehand in a multi-line edit and, on Save, keeps the edited text for the
 * caller to fetch once the dialog has closed.
 */
#include "CConfigSI.h"

#include <QFont>

namespace panel {

namespace {

const ui::DialogTemplate kTemplate{
    CConfigSI::kResourceId,
    "Servicing Interface[Configuration]",
    0,
    0,
    {
        {CConfigSI::kEditId, ui::Kind::MultiEdit, ""},
        {ui::IDOK, ui::Kind::DefPushButton, "Save"},
        {ui::IDCANCEL, ui::Kind::PushButton, "Cancel"},
    }};

} // namespace

CConfigSI::CConfigSI(QWidget* parent) : ui::Dialog(kTemplate, parent) {}

bool CConfigSI::OnInitDialog()
{
    if (QWidget* edit = control(kEditId)) {
        QFont font = edit->font();
        font.setPixelSize(16);
        edit->setFont(font);
    }
    SetDlgItemText(kEditId, QString::fromStdString(input_));
    // Forgets the result of an earlier run, so reopening and cancelling cannot hand back old text.
    output_.reset();
    return true;
}

void CConfigSI::OnOK()
{
    const QString text = GetDlgItemText(kEditId);
    if (!text.isEmpty())
        output_ = text.toStdString();
    EndDialog(ui::IDOK);
}

} // namespace panel
