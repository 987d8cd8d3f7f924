#include "DialogUpdate.h"
#include "FrameStatus.h"
#include "JobEnd.h"

#include "platform/files/AtomicFile.h"

#include "FirmwareFile.h"
#include "ParamFiles.h"
#include "Quennet.h"
#include "ui/DeviceWorker.h"
#include "ui/Prompter.h"
#include "platform/bytes/LittleEndian.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>
#include <array>
#include <memory>

namespace korvane::tools {

namespace {

const ui::DialogTemplate kTemplate{DialogUpdate::IDD,
                                   "固件升级",
                                   0,
                                   0,
                                   {
                                       {1146, ui::Kind::GroupBox, "当前固件升级信息"},
                                       {1148, ui::Kind::Static, "固件版本"},
                                       {DialogUpdate::FrameVersion, ui::Kind::Static, ""},
                                       {1149, ui::Kind::Static, "释出日期"},
                                       {DialogUpdate::FrameDate, ui::Kind::Static, ""},
                                       {1147, ui::Kind::GroupBox, "升级文件信息"},
                                       {DialogUpdate::FileList, ui::Kind::ComboList, ""},
                                       {1150, ui::Kind::Static, "固件版本"},
                                       {DialogUpdate::FileVersion, ui::Kind::Static, ""},
                                       {1151, ui::Kind::Static, "释出日期"},
                                       {DialogUpdate::FileDate, ui::Kind::Static, ""},
                                       {DialogUpdate::ChooseFile, ui::Kind::PushButton, "选择文件"},
                                       {DialogUpdate::Progress, ui::Kind::Progress, ""},
                                       {DialogUpdate::Status, ui::Kind::Static, "升级状态", {}, ui::Hidden},
                                       {DialogUpdate::Upgrade, ui::Kind::PushButton, "固件升级"},
                                       {ui::IDOK, ui::Kind::DefPushButton, "退出"},
                                   }};

int g_successfulWrites = 0;
constexpr size_t FirmwareReadMax = FirmwareMaxFileSize - 1;
const char* const kNoFrameText = "------------------";

// Runs a library call on the device worker and waits for it with the
// window still repainting: the library serialises its calls, so even a
// call without I/O would wait here for one that hangs on a silent frame.
template <class F> [[nodiscard]] auto OnDevice(F&& f)
{
    decltype(f()) r{};
    ui::deviceWorker().run([&] { r = f(); });
    return r;
}

// 0 and the frame's generation, or the failed read's status.
int FrameGeneration(bool& isNew)
{
    uint8_t n = 0;
    const int r = OnDevice([&] { return VZ_IsNewVersion(&n); });
    if (r == 0)
        isNew = n != 0;
    return r;
}

uint32_t InfoField(const std::array<uint8_t, VZ_INFO_BLOCK_SIZE>& info, size_t o)
{
    return bytes::GetU32(info.data() + o);
}

} // namespace

DialogUpdate::DialogUpdate(int frameCount, ToolsEnv env, QWidget* parent)
    : ui::Dialog(kTemplate, parent), frameCount_(frameCount), env_(std::move(env))
{
    OnNotify(FileList, ui::Notify::Changed, [this] { OnFileSelected(); });
    OnCommand(ChooseFile, [this] { OnChooseFile(); });
    OnCommand(Upgrade, [this] { OnUpgradeClicked(); });
}

int DialogUpdate::SuccessfulWrites() { return g_successfulWrites; }

int DialogUpdate::progress() const { return control<QProgressBar>(Progress)->value(); }

void DialogUpdate::setProgress(int v) { control<QProgressBar>(Progress)->setValue(v); }

void DialogUpdate::message(const QString& text) { ui::AfxMessageBox(text, ui::MB_OK); }

void DialogUpdate::fileError(const QString& text)
{
    status(text);
    message(text);
    automatic_ = false;
}

bool DialogUpdate::deviceStep(const std::function<void()>& step)
{
    // Each step is one command: a Cancel during its wait for the frame's
    // lock gives that wait up, so a step said as failed was not sent.
    const bool done = RunFrameJob(this, env_.Text(100302, "升级进行中"), [&](const JobEnd&) { step(); });
    if (!done) {
        // Cancelled before the step was sent: nothing more is sent.
        setProgress(0);
        status(env_.Text(100305, "固件升级失败"));
    }
    return done;
}

void DialogUpdate::countSuccess()
{
    ++g_successfulWrites;
    setProgress(100);
    status(env_.Text(100308, "固件升级完成次数") + QStringLiteral(":%1").arg(g_successfulWrites));
}

bool DialogUpdate::OnInitDialog()
{
    SetWindowText(env_.Text(100015, "固件升级"));
    const std::pair<int, std::pair<int, const char*>> texts[] = {
        {1146, {100310, "当前固件升级信息"}}, {1148, {100311, "固件版本"}}, {1150, {100311, "固件版本"}},
        {1149, {100312, "释出日期"}},         {1151, {100312, "释出日期"}}, {1147, {100313, "升级文件信息"}},
        {ChooseFile, {100314, "选择文件"}},   {Status, {100315, "升级状态"}}, {Upgrade, {100316, "固件升级"}},
        {ui::IDOK, {80001, "退出"}},
    };
    for (const auto& [id, t] : texts)
        SetDlgItemText(id, env_.Text(t.first, t.second));

    // The status line has its room from the start, two lines high whatever
    // it says: showing or changing it moves neither Upgrade nor Exit.
    if (QWidget* line = control(Status)) {
        QSizePolicy policy = line->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        policy.setVerticalPolicy(QSizePolicy::Fixed);
        line->setSizePolicy(policy);
        line->setFixedHeight(2 * line->fontMetrics().lineSpacing());
    }
    control<QProgressBar>(Progress)->setRange(0, 100);
    setProgress(0);
    ready_ = true;
    automatic_ = env_.Setting(AutomaticSetting).contains('1');
    if (automatic_)
        ShowControl(Upgrade, false);
    FillFileList();
    SetTimer(PresenceTimer, 200);
    return true;
}

void DialogUpdate::FillFileList()
{
    auto* list = control<QComboBox>(FileList);
    list->clear();
    const QString folder = env_.Folder();
    for (const QString& dir : {folder + "/HardWare", folder}) {
        // Exact, case-sensitive extension: "*.HWF" is not a firmware file here.
        for (const QFileInfo& fi : QDir(dir).entryInfoList(QDir::Files, QDir::Name))
            if (fi.suffix() == "hwf")
                list->addItem(fi.absoluteFilePath());
    }
    const int stored = list->findText(env_.Setting(UpgradeSetting));
    list->setCurrentIndex(stored >= 0 ? stored : 0);
    // Paths are longer than the narrow box: the open list shows them whole.
    int widest = 0;
    for (int i = 0; i < list->count(); ++i)
        widest = std::max(widest, list->fontMetrics().horizontalAdvance(list->itemText(i)));
    list->view()->setMinimumWidth(widest + 2 * list->view()->frameWidth() + 16);
    OnFileSelected();
}

void DialogUpdate::OnFileSelected()
{
    auto* list = control<QComboBox>(FileList);
    if (list->count() == 0)
        return;
    env_.Store(list->currentText(), UpgradeSetting);
    list->setToolTip(list->currentText()); // the whole path of the chosen file
    ShowFileInfo(list->currentText());
}

bool DialogUpdate::readFile(const QString& path, std::vector<uint8_t>& bytes)
{
    switch (ReadFileBounded(path, FirmwareReadMax, bytes)) {
    case FileRead::Ok: return true;
    case FileRead::OpenFailed: fileError(env_.Text(100301, "打开文件失败,请选择正确的路径")); return false;
    case FileRead::TooLarge: fileError(env_.Text(100303, "文件过大，读取失败!")); return false;
    }
    return false;
}

void DialogUpdate::ShowFileInfo(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix();
    if (suffix != "upar" && suffix != "wpar" && suffix != "hwf") {
        message(QString::fromUtf8("升级文件类型不匹配!"));
        return;
    }
    std::vector<uint8_t> bytes;
    if (!readFile(path, bytes))
        return;
    if (suffix == "hwf") {
        uint8_t isNew = 0;
        const bool known = OnDevice([&] { return VZ_IsNewVersion(&isNew); }) == 0;
        DecodedFirmware fw;
        // Without a frame either generation's list will do.
        const bool ok = DecodeFirmware(bytes, fw)
            && (known ? CheckFirmwareForShow(fw, isNew != 0)
                      : CheckFirmwareForShow(fw, true) || CheckFirmwareForShow(fw, false));
        if (!ok) {
            message(env_.Text(100304, "升级文件版本不匹配!"));
            return;
        }
        fileVersion_ = fw.header.version();
        SetDlgItemText(FileVersion, QString::number(int32_t(fw.header.version())));
        SetDlgItemText(FileDate, QString::fromStdString(fw.header.ReleaseDate()));
    } else if (suffix == "upar") {
        // Only the version shown: without a frame, the old file's.
        if (bool isNew = false; FrameGeneration(isNew) == 0 && isNew) {
            if (bytes.size() >= 4)
                SetDlgItemText(FileVersion, QString::number(Get16(bytes, 2)));
        } else if (bytes.size() >= 2) {
            SetDlgItemText(FileVersion, QString::number(bytes[1]));
        }
    }
}

void DialogUpdate::OnChooseFile()
{
    const QString path = ui::prompter().GetOpenFileName(this, env_.Text(100300, "打开固件升级程序"), env_.Folder(),
                                                        "Hardware File(*.hwf *.upar *.wpar)");
    if (path.isEmpty())
        return;
    const QString suffix = QFileInfo(path).suffix();
    if (suffix != "upar" && suffix != "hwf" && suffix != "wpar") {
        message(env_.Text(100304, "升级文件类型不匹配"));
        return;
    }
    if (!platform::IsReadableRegularFile(QFile::encodeName(path).toStdString())) {
        message(env_.Text(100301, "打开文件失败,请选择正确的路径"));
        return;
    }
    auto* list = control<QComboBox>(FileList);
    int index = list->findText(path);
    if (index < 0) {
        list->addItem(path);
        index = list->count() - 1;
    }
    list->setCurrentIndex(index);
    OnFileSelected();
}

void DialogUpdate::OnUpgradeClicked()
{
    if (frameCount_ >= 2) {
        message(env_.Text(100330, "当前触摸设备连接过多,请保留一个,再做尝试"));
        EndDialog(ui::IDCANCEL);
        return;
    }
    setProgress(2);
    ShowControl(Status, true);
    status(env_.Text(100302, "升级进行中"));
    WriteSelectedFile();
    // The next tick opens the frame afresh. Waited for, so that it never
    // closes a frame that someone opens right after this handler.
    ui::deviceWorker().run([] { (void)VZ_Close(); }); // only lets the handle go: always 0
}

void DialogUpdate::WriteSelectedFile()
{
    EnableControl(Upgrade, false);
    if (!ready_)
        return;
    ready_ = false;
    const int before = g_successfulWrites;
    writeSelected();
    // A write that failed may be tried again at once, rather than leaving the
    // button off until the dialog is reopened. Automatic mode keeps waiting
    // for the next frame, so a frame that fails is not retried for ever.
    if (g_successfulWrites == before) {
        // Nothing reached the frame (no file, or one that could not be
        // read): the bar goes back from its start.
        if (progress() < 10)
            setProgress(0);
        readyAfterFailure();
    }
}

void DialogUpdate::readyAfterFailure()
{
    if (automatic_)
        return;
    ready_ = true;
    EnableControl(Upgrade, true);
}

void DialogUpdate::writeSelected()
{
    status(env_.Text(100302, "升级进行中"));

    auto* list = control<QComboBox>(FileList);
    if (list->count() == 0) {
        status(env_.Text(100317, "无选择文件"));
        automatic_ = false;
        return;
    }
    const QString path = list->currentText();
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.isEmpty()) {
        status(env_.Text(100318, "无升级文件"));
        automatic_ = false;
        return;
    }
    std::vector<uint8_t> bytes;
    if (!readFile(path, bytes))
        return;
    if (suffix == "upar")
        writeUpar(bytes);
    else if (suffix == "wpar")
        writeWpar(bytes);
    else
        writeFirmware(bytes);
}

void DialogUpdate::writeUpar(const std::vector<uint8_t>& file)
{
    bool isNew = false;
    // Nothing is written in a guessed generation's layout.
    if (const int r = FrameGeneration(isNew)) {
        env_.BusyOrErrorBox(this, r);
        setProgress(0);
        return;
    }
    // A file shorter than a block is refused here rather than summed past its end.
    if (!UparBlockValid(file, isNew)) {
        fileError(env_.Text(100304, "升级文件版本不匹配!"));
        return;
    }
    setProgress(10);
    std::array<uint8_t, VZ_CONTROL_PARAM_BUFFER> block{};
    int read = -1;
    if (!deviceStep([&] { read = isNew ? VZ_GetControlParam(block.data()) : VZ_OLD_GetControlParam(block.data()); }))
        return;
    if (read != 0) {
        env_.ErrorBox(this, read);
        env_.ErrorBox(this, -1);
        setProgress(0);
        return;
    }
    const size_t offset = isNew ? PairBlockOffset : OldPairBlockOffset;
    const size_t size = isNew ? PairBlockSize : OldPairBlockSize;
    std::copy_n(file.begin(), size, block.begin() + offset);
    int write = -1;
    if (!deviceStep([&] { write = isNew ? VZ_SetControlParam(block.data()) : VZ_OLD_SetControlParam(block.data()); }))
        return;
    if (write != 0) {
        env_.ErrorBox(this, write);
        env_.ErrorBox(this, -2);
        setProgress(0);
        return;
    }
    countSuccess();
}

void DialogUpdate::writeWpar(const std::vector<uint8_t>& file)
{
    WparFields fields;
    bool isNew = false;
    if (const int r = FrameGeneration(isNew)) {
        env_.BusyOrErrorBox(this, r);
        setProgress(0);
        return;
    }
    if (!isNew || !ParseWparForUpgrade(file, fields)) {
        fileError(env_.Text(100304, "升级文件版本不匹配!"));
        return;
    }
    setProgress(10);
    std::array<uint8_t, VZ_CONTROL_PARAM_BUFFER> block{};
    // A failed read or write is shown and counts nothing: writing a buffer
    // the frame never filled would wipe its other settings.
    int read = -1;
    if (!deviceStep([&] { read = VZ_GetControlParam(block.data()); }))
        return;
    if (read != 0) {
        env_.ErrorBox(this, read);
        setProgress(0);
        return;
    }
    PairBlock pair(block.data() + PairBlockOffset, PairBlockSize);
    ApplyWpar(pair, fields);
    SealPairBlock(pair);
    int write = -1;
    if (!deviceStep([&] { write = VZ_SetControlParam(block.data()); }))
        return;
    if (write != 0) {
        env_.ErrorBox(this, write);
        setProgress(0);
        return;
    }
    countSuccess();
}

void DialogUpdate::writeFirmware(const std::vector<uint8_t>& file)
{
    DecodedFirmware fw;
    if (!DecodeFirmware(file, fw)) { // shorter than seed, prefix and header
        fileError(env_.Text(100304, "升级文件版本不匹配!"));
        return;
    }
    uint8_t isNew = 0;
    int type = 0, gen = -1;
    ui::deviceWorker().run([&] {
        type = VZ_GetDevType();
        gen = VZ_IsNewVersion(&isNew);
    });
    const FirmwareCheck check = gen != 0 ? FirmwareCheck::IdentificationError : CheckFirmwareForFrame(fw, isNew != 0, type);
    if (check == FirmwareCheck::IdentificationError) {
        const QString text = QString::fromUtf8("固件识别错误!");
        status(text);
        message(text);
        return;
    }
    if (check == FirmwareCheck::Mismatch) {
        fileError(env_.Text(100304, "升级文件版本不匹配!"));
        return;
    }
    SetDlgItemText(FileVersion, QString::number(int32_t(fw.header.version())));
    SetDlgItemText(FileDate, QString::fromStdString(fw.header.ReleaseDate()));
    std::array<uint8_t, VZ_INFO_BLOCK_SIZE> info{};
    if (OnDevice([&] { return VZ_GetInform(info.data()); }) != 0) {
        message(QString::fromUtf8("获取固件版本失败!"));
        return;
    }
    fw.header.setField(124, FirmwareHeaderValid);
    setProgress(10);
    const auto image = fw.image();
    // The upgrade runs on the worker; the bar follows the library's
    // progress word (per mille) from 10 to 100 meanwhile. It offers no
    // Cancel: a frame left half-written has no firmware to start.
    QTimer follow;
    connect(&follow, &QTimer::timeout, this, [this] {
        const int s = VZ_GetIapSta();
        if (s >= 0 && s <= 1000)
            setProgress(std::max(progress(), 10 + s * 90 / 1000));
    });
    follow.start(50);
    const int r = OnDevice([&] { return VZ_Iap(image.data(), unsigned(image.size()), fw.header.bytes.data()); });
    follow.stop();
    if (r != 0) {
        setProgress(0);
        const QString text = env_.Text(100305, "固件升级失败") + QStringLiteral(":%1").arg(r) +
                             QString::fromStdString(WithFrameReason("", r));
        status(text);
        message(text);
        return;
    }
    SetTimer(CompletionTimer, 50);
    countSuccess();
}

void DialogUpdate::OnTimer(int id)
{
    if (id == CompletionTimer) {
        const int s = VZ_GetIapSta();
        if (s >= 0 && s <= 999)
            return;
        KillTimer(CompletionTimer);
        if (s > 999) {
            // Automatic mode stays open for the next frame; it reports here.
            if (automatic_) {
                status(env_.Text(100306, "升级完成"));
                return;
            }
            message(env_.Text(100306, "升级完成"));
            EndDialog(ui::IDOK);
        } else {
            message(env_.Text(100305, "升级失败") + QStringLiteral(":%1").arg(s));
            readyAfterFailure();
        }
        return;
    }
    if (id != PresenceTimer || presenceBusy_)
        return;
    // Asked on the worker: a frame that does not answer costs the worker
    // its time-out, not the window.
    struct Presence {
        bool open = false;
        int inform = -1;
        std::array<uint8_t, VZ_INFO_BLOCK_SIZE> info{};
    };
    auto p = std::make_shared<Presence>();
    presenceBusy_ = true;
    ui::deviceWorker().post(
        [p] {
            p->open = VZ_Open(0) == 0;
            if (p->open)
                p->inform = VZ_GetInform(p->info.data());
        },
        this, [this, p] {
            presenceBusy_ = false;
            if (p->open)
                presenceResult(p->inform, p->info);
        });
}

void DialogUpdate::presenceResult(int inform, const std::array<uint8_t, VZ_INFO_BLOCK_SIZE>& info)
{
    if (inform != 0) {
        ready_ = true;
        ticks_ = 0;
        EnableControl(Upgrade, true);
        ShowControl(Upgrade, !automatic_);
        SetDlgItemText(FrameVersion, kNoFrameText);
        SetDlgItemText(FrameDate, kNoFrameText);
        return;
    }
    const uint32_t version = InfoField(info, 0);
    if (InfoField(info, 8) - 2000u > 8000u) {
        SetDlgItemText(FrameVersion, env_.Text(100307, "无升级记录(可升级)"));
        SetDlgItemText(FrameDate, "2016Y-6M-6D-6H-6M");
    } else {
        FirmwareHeader h;
        std::copy_n(info.begin(), 32, h.bytes.begin());
        SetDlgItemText(FrameVersion, QString::number(int32_t(version)));
        SetDlgItemText(FrameDate, QString::fromStdString(h.ReleaseDate()));
    }
    if (!automatic_ || !ready_)
        return;
    if (version == fileVersion_) {
        if (++ticks_ > 30) {
            ticks_ = 30;
            ShowControl(Upgrade, true);
        }
    } else {
        ShowControl(Upgrade, false);
        if (++ticks_ > 10) {
            ticks_ = 0;
            KillTimer(PresenceTimer);
            // The next frame's write starts as the button's does: the last
            // frame's full bar over its wait would read as done.
            setProgress(2);
            WriteSelectedFile();
            SetTimer(PresenceTimer, 200);
        }
    }
}

} // namespace korvane::tools
