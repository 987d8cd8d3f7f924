#include "KorvaneCommandLine.h"

#include "CKorvaneDlg.h"
#include "CalibrationOpeners.h"
#include "CommandLine.h"
#include "DeviceStatus.h"
#include "DialogOption.h"
#include "KorvaneCalibration.h"
#include "KorvaneTools.h"
#include "MessageBoxes.h"
#include "QuennetCalDevice.h"
#include "Quennet.h"
#include "UiSettings.h"
#include "ui/Prompter.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

namespace korvane {

namespace {

bool WaitForFrame(FrameAccess& frame)
{
    for (int attempt = 0; attempt < 30; ++attempt) {
        int32_t version = 0;
        if (frame.Open(0) == 0 && ReadFirmwareVersion(frame, version) == 0)
            return true;
        QThread::msleep(100);
    }
    return false;
}

} // namespace

void HandleCommandLine(CKorvaneDlg& dlg, const std::vector<std::string>& args)
{
    CommandLineHost host;
    host.waitForFrame = [&] { return WaitForFrame(dlg.frame()); };
    host.notConnected = [&] { ui::MessageBox(&dlg, Ui(TextOr(100001, "设备未连接")), QString(), ui::MB_OK); };
    host.missingPath = [&] { ui::MessageBox(&dlg, QString::fromUtf8("参数列表中没找到正确的的路径"), QString(), ui::MB_OK); };
    host.endWindow = [&] { dlg.EndDialog(ui::IDOK); };
    host.act = [&](CmdOption o, const std::string& path) {
        dlg.m_bNewGeneration = dlg.frame().IsNewVersion();
        QuennetCalDevice device;
        const QString qpath = QFile::decodeName(QByteArray::fromStdString(path));
        switch (o) {
        case CmdOption::Cal4: dlg.OnBnClickedCalibrate(); break;
        case CmdOption::Cal9: RunCalibration(&dlg, device, 9, 0, 0, KorvaneCalEnv()); break;
        case CmdOption::Cal25: RunCalibration(&dlg, device, 25, 0, 0, KorvaneCalEnv()); break;
        case CmdOption::Test:
            if (Tools().tubeViewer && Tools().tubeViewer(dlg))
                Tools().tubeViewer(dlg);
            break;
        case CmdOption::ResetCal: DialogOption(&dlg).OnResetCalibration(false); break;
        case CmdOption::HotKey: dlg.OnBnClickedHotKeys(); break; // touch on, then the dialogs
        case CmdOption::Import: ImportCalibrationFile(&dlg, device, qpath, KorvaneCalEnv()); break;
        case CmdOption::Export: ExportCalibrationFile(&dlg, device, qpath, KorvaneCalEnv()); break;
        }
    };
    RunCommandLine(ParseCommandLine(args), host);
}

void InstallCommandLineTools()
{
    Tools().handleCommandLine = [](CKorvaneDlg& dlg) {
        std::vector<std::string> args;
        for (const QString& a : QCoreApplication::arguments())
            args.push_back(QFile::encodeName(a).toStdString());
        HandleCommandLine(dlg, args);
    };
}

} // namespace korvane
