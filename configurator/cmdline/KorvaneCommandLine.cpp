#include "KorvaneCommandLine.h"

#include "CKorvaneDlg.h"
#include "CalibrationOpeners.h"
#include "CommandLine.h"
#include "DeviceStatus.h"
#include "DialogOption.h"
#include "FrameStatus.h"
#include "KorvaneCalibration.h"
#include "KorvaneTools.h"
#include "MessageBoxes.h"
#include "QuennetCalDevice.h"
#include "Quennet.h"
#include "UiSettings.h"
#include "ui/Prompter.h"

#include <QThread>

#include <algorithm>

namespace korvane {

namespace {

// 0 when a frame answers, else the last attempt's status. A frame that
// another program keeps busy is not waited for again: each attempt has
// already waited 5 s for it.
int WaitForFrame(FrameAccess& frame)
{
    int st = -1;
    for (int attempt = 0; attempt < 30; ++attempt) {
        int32_t version = 0;
        st = frame.Open(0);
        if (st == 0 && (st = ReadFirmwareVersion(frame, version)) == 0)
            return 0;
        if (st == kFrameBusyStatus)
            return st;
        QThread::msleep(100);
    }
    return st;
}

} // namespace

void HandleCommandLine(CKorvaneDlg& dlg, const std::vector<std::string>& args)
{
    CommandLineHost host;
    int waited = 0;
    host.waitForFrame = [&] { return (waited = WaitForFrame(dlg.frame())) == 0; };
    host.notConnected = [&] {
        const std::string text = waited == kFrameBusyStatus ? FrameFailureReason(waited) : TextOr(100001, "设备未连接");
        ui::MessageBox(&dlg, Ui(text), QString(), ui::MB_OK);
    };
    host.missingPath = [&] { ui::MessageBox(&dlg, QString::fromUtf8("参数列表中没找到正确的的路径"), QString(), ui::MB_OK); };
    host.endWindow = [&] { dlg.EndDialog(ui::IDOK); };
    host.act = [&](CmdOption o, const std::string& path) {
        dlg.m_bNewGeneration = dlg.frame().IsNewVersion();
        QuennetCalDevice device;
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
        case CmdOption::Import: ImportCalibrationFile(&dlg, device, path, KorvaneCalEnv()); break;
        case CmdOption::Export: ExportCalibrationFile(&dlg, device, path, KorvaneCalEnv()); break;
        }
    };
    RunCommandLine(ParseCommandLine(args), host);
}

void InstallCommandLineTools(int argc, char** argv)
{
    // The bytes as the system passed them: a file name that is not valid
    // UTF-8 would not survive decoding into text and back.
    std::vector<std::string> args(argv, argv + std::max(argc, 0));
    Tools().handleCommandLine = [args = std::move(args)](CKorvaneDlg& dlg) { HandleCommandLine(dlg, args); };
}

} // namespace korvane
