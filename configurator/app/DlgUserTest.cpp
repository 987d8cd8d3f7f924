#include "DlgUserTest.h"
#include "ui/DeviceWorker.h"

#include <QListWidget>

namespace korvane {

namespace {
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

DlgDiagnoses::DlgDiagnoses(QString symptom, QString causes, QWidget* parent)
    : ui::Dialog(kDiagnoses, parent), m_strSymptom(std::move(symptom)), m_strCauses(std::move(causes))
{
    OnCommand(1002, [] {});
    OnCommand(1003, [] {});
}

bool DlgDiagnoses::OnInitDialog()
{
    auto* faults = control<QListWidget>(1082);
    faults->addItem(QString::fromUtf8("测试1"));
    faults->addItem(QString::fromUtf8("测试2"));
    // The symptom and its causes are shown where the help answers.
    SetDlgItemText(1021, m_strSymptom + "\r\n" + m_strCauses);
    return true;
}

DlgUserTest::DlgUserTest(FrameAccess& frame, QWidget* parent) : ui::Dialog(kUserTest, parent), frame_(frame) {}

bool DlgUserTest::OnInitDialog()
{
    int opened = -1;
    ui::deviceWorker().run([&] { opened = frame_.Open(0); });
    if (opened == 0)
        return true;
    DlgDiagnoses help(QString::fromUtf8("设备尚未连接"),
                      QString::fromUtf8("1:请检查USB线材是否已经连接，并检查USB线材是否有损伤\r\n2:请检查是否有无法设备的设备"),
                      this);
    help.DoModal();
    EndDialog(ui::IDOK);
    return true;
}

} // namespace korvane
