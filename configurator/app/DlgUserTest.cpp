/*
 * Tries to open the frame and, when that fails, explains the likely reasons in a help dialog.
 * DlgUserTest does the check while it is being initialised; on failure it runs DlgDiagnoses
 * modally and then ends itself. DlgDiagnoses knows nothing of the frame: it shows the symptom and
 * the causes it was given, the causes as one string with a line break between them.
 */
#include "DlgUserTest.h"
#include "AppTexts.h"
#include "MessageBoxes.h"
#include "UiSettings.h"
#include "CKorvaneDlg.h"
#include "ui/Prompter.h"
#include "ui/DeviceWorker.h"

#include <QListWidget>

namespace korvane {

namespace {
// The group boxes carry ids of their own, -2 to -4, so that OnInitDialog can replace their
// captions like any other item's text.
const ui::DialogTemplate kDiagnoses{169,
                                    "Dialog",
                                    0,
                                    0,
                                    {
                                        {-2, ui::Kind::GroupBox, "当前故障现象"},
                                        {1082, ui::Kind::ListBox, ""},
                                        {-3, ui::Kind::GroupBox, "可能的原因，请点击具体项目以获取详细解答"},
                                        {1083, ui::Kind::ListBox, ""},
                                        {-4, ui::Kind::GroupBox, "详细解答"},
                                        {1021, ui::Kind::MultiEdit, "", {}, ui::ReadOnly},
                                        {1002, ui::Kind::PushButton, "常见问题解答"},
                                        {1003, ui::Kind::PushButton, "故障报告"},
                                        {1, ui::Kind::DefPushButton, "退出"},
                                    }};
const ui::DialogTemplate kUserTest{171, "Dialog", 0, 0, {}};
} // namespace

// Only stores the texts and connects the controls; the lists are filled in OnInitDialog.
DlgDiagnoses::DlgDiagnoses(QString symptom, QString causes, QWidget* parent)
    : ui::Dialog(kDiagnoses, parent), m_strSymptom(std::move(symptom)), m_strCauses(std::move(causes))
{
    // The program's questions and answers are in its manual.
    OnCommand(1002, [this] { OpenUserManual(this); });
    // Nothing here can send a report: the box says so and what to pass on.
    OnCommand(1003, [this] {
        ui::MessageBox(this, Ui(TextOr(kNoFaultReport)), Ui(TextOr(kFaultReportButton)), ui::MB_ICONINFORMATION);
    });
    // Choosing a cause replaces the combined answer with that cause alone. With no current row the
    // answer stays as it is.
    OnNotify(1083, ui::Notify::Changed, [this] {
        if (const QListWidgetItem* cause = control<QListWidget>(1083)->currentItem())
            SetDlgItemText(1021, cause->text());
    });
}

bool DlgDiagnoses::OnInitDialog()
{
    // Pairs each control with its text, so a new caption needs only an entry here.
    const std::pair<int, UiText> texts[] = {{-2, kSymptomGroup}, {-3, kCausesGroup}, {-4, kAnswerGroup},
                                            {1002, kFaqButton}, {1003, kFaultReportButton}};
    for (const auto& [id, text] : texts)
        SetDlgItemText(id, Ui(TextOr(text)));
    SetDlgItemText(1, Ui(TextOr(80001, "退出")));
    SetWindowText(Ui(TextOr(kDiagnosesTitle)));
    // The symptom comes first and is made current. The two test entries below it are plain rows:
    // this class connects no handler to this list.
    auto* faults = control<QListWidget>(1082);
    faults->addItem(m_strSymptom);
    faults->addItem(Ui(TextOr(kTest1Entry)));
    faults->addItem(Ui(TextOr(kTest2Entry)));
    faults->setCurrentRow(0);
    // One row per cause: "A\r\nB" gives two rows, and a trailing line break adds no blank one. The
    // answer is set after this, so a selection raised while filling cannot leave a single cause
    // there.
    control<QListWidget>(1083)->addItems(m_strCauses.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts));
    // Until a cause is chosen, the answer shows the symptom and every cause.
    SetDlgItemText(1021, m_strSymptom + "\r\n" + m_strCauses);
    return true;
}

DlgUserTest::DlgUserTest(FrameAccess& frame, QWidget* parent) : ui::Dialog(kUserTest, parent), frame_(frame) {}

bool DlgUserTest::OnInitDialog()
{
    // Any status other than 0, including this starting value, leads to the help.
    int opened = -1;
    ui::deviceWorker().run([&] { opened = frame_.Open(0); });
    if (opened == 0)
        return true;
    // The user test is never shown: the help sits over the window the user sees.
    DlgDiagnoses help(Ui(TextOr(kNotConnectedSymptom)), Ui(TextOr(kCableCause) + "\r\n" + TextOr(kDeviceCause)),
                      ui::BoxOwner(this));
    // Blocks until the help is closed; only then does this dialog end, so its caller gets control
    // back after the user has read it.
    help.DoModal();
    EndDialog(ui::IDOK);
    return true;
}

} // namespace korvane
