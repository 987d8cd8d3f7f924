/*
 * Lists the protocols a frame offers, shows the description of the selected one, and writes a new
 * selection to the frame at once instead of waiting for OK. Opening the dialog fills slots_ and
 * count_ from the frame, then reads the control block to select the protocol in use. A selection
 * change runs a read step and a write step, with an undo for the write. OK writes nothing; it
 * compares current_ with initial_ and announces that a restart is needed.
 */
#include "DlgUART.h"

#include "FrameAccess.h"
#include "FrameBusyBox.h"
#include "FrameControl.h"
#include "ui/Prompter.h"
#include "ui/win_constants.h"

#include <QComboBox>
#include <QTextCodec>
#include <algorithm>

namespace korvane::tools {

namespace {

const ui::DialogTemplate kTemplate{DlgUART::IDD,
                                   "串口设定",
                                   0,
                                   0,
                                   {
                                       {DlgUART::Label, ui::Kind::Static, "当前通信协议"},
                                       {DlgUART::Protocols, ui::Kind::ComboList, ""},
                                       {DlgUART::Description, ui::Kind::MultiEdit, "", {}, ui::ReadOnly},
                                       {DlgUART::Hint, ui::Kind::Static, "更改通信协议将在设备重置后生效"},
                                       {ui::IDOK, ui::Kind::DefPushButton, "确定"},
                                   }};

// A slot holds the name in bytes 0 to 23 and the description in bytes 24 to 279, so SlotSize must
// be at least 280 for both views to stay inside one slot.
constexpr size_t NameBytes = 24, DescriptionOffset = 24, DescriptionBytes = 256;
// The protocol byte sits at a different offset in each generation's control block, so isNew must
// be known before it is touched.
constexpr size_t NewProtocolByte = 152, OldProtocolByte = 14;

const std::pair<const char*, const char*> kNames[] = {
    {"16-12:[Halden]串口无宽度", "16-12:[Halden]The serial port has no width"},
    {"16-12:[Halden]串口有宽度", "16-12:[Halden]The serial port has a width"},
    {"17-1:[Miro]电平协议", "17-1:[Miro]Level agreement"},
    {"16-12:[Pentrel]串口协议", "16-12:[Pentrel]protol of serial port"},
    {"17-1:[Sovik]串口协议", "17-1:[Sovik]protol of serial port"},
    {"16-12:[Corbel]单点串口协议", "16-12:[Corbel]Single point serial port protocol"},
    {"16-12:[Corbel]双点串口协议", "16-12:[Corbel]Two-point serial port protocol"},
    {"17-02:[Tamsin]串口协议", "17-02:[Tamsin]protol of serial port"},
    {"17-02:[SovikP41]", "17-02:[Sovik]P41"},
    {"17-03:[WexaMQR77]", "17-03:[Wexa]MQR77"},
    {"17-04:[Norrow上拉]", "17-04:[Norrow]pull up"},
    {"17-04:[Norrow板擦]", "17-04:[Norrow]eraser"},
    {"17-04:[Norrow]", "17-04:[Norrow]"},
    {"17-05:[Halden]串口十点", "17-05:[Halden]The serial port at ten point"},
    {"17-05:[Pentrel]多点M4Q", "17-05:[Pentrel]multipoint M4Q"},
    {"17-06:[Pentrel]4K22", "17-06:[Pentrel]4K22"},
    {"16-12:[Halden]M4Q", "16-12:[Halden]M4Q"},
    {"16-12:[Quill]Quill协议", "16-12:[Quill]Quill protol"},
};

// Keys are compared as whole strings, punctuation included. The 87-byte entry has a full-width
// comma in its key, and changing it to an ASCII comma would stop the match.
const std::pair<const char*, const char*> kDescriptions[] = {
    {"115200,32768.USB控制,遥控.2016-12V5", "115200,32768.USB Control,remote.2016-12V5"},
    {"115200,宽度,USB控制,遥控.2016-12V5", "115200,width.USB Control,remote.2016-12V5"},
    {"识别屏幕底部中间部分上拉.2017-1V4", "Identify the bottom middle part of the screen pull up.2017-1V4"},
    {"115200.识别上拉手势.2016-12V3", "115200.Recognize pull up gestures.2016-12V3"},
    {"115200.上拉手势.2017-1V4", "115200.Recognize pull up gestures.2017-1V4"},
    {"9600.单点.用于点歌机，工控机.V1版本", "9600.single-point.Used for song counting machine,IPC. V1 version"},
    {"9600.双点数据包发送.V1版本,未验", "9600.Double-point packet sending. V1 version,untested"},
    {"115200.10点.2017-2V1版本,未验", "115200.ten points.2017-2V1 version,untested"},
    {"115200.至多传输10点.2017-3V1.", "115200.Transmit up to 10 points.2017-3V1."},
    {"115200.适用于MQR77.C主板.2017-3V1", "115200.Suitable for MQR77.C motherboard.2017-3V1"},
    {"115200.含上拉手势.2017-4V1", "115200.Include pull up gesture.2017-4V1"},
    {"含上拉手势.2018-4V2", "Include pull up gesture.2018-4V2"},
    {"含板擦协议.2018-4V2", "Includes eraser protocol.2018-4V2"},
    {"115200，87字节,宽度.2017-5V5", "115200，87byte,width.2017-5V5"},
    {"115200.识别上拉手势.2017-6V2", "115200.Recognize pull up gestures.2017-6V2"},
    {"115200.识别左下上侧手势.2017-6V1", "115200.Recognize lower left and upper hand gestures.2017-6V1"},
    {"115200,宽度,USB控制,遥控.2017-12V6", "115200,width,USB Control,remote.2017-12V6"},
    {"115200,宽度,USB控制,遥控.2018-10V1", "115200,width,USB Control,remote.2018-10V1"},
    {"115200.6点.2017-2V1版本,未验", "115200.six points.2017-2V1 version,untested"},
};

// Linear search where the first equal key wins. Text without an entry comes back unchanged, so an
// unlisted protocol still appears, in its original wording.
template <size_t N>
QString Translate(const std::pair<const char*, const char*> (&table)[N], const QString& text)
{
    for (const auto& [from, to] : table)
        if (text == QString::fromUtf8(from))
            return QString::fromUtf8(to);
    return text;
}

} // namespace

QString TranslateProtocolName(const QString& name) { return Translate(kNames, name); }
QString TranslateProtocolDescription(const QString& d) { return Translate(kDescriptions, d); }

DlgUART::DlgUART(ToolsEnv env, QWidget* parent)
    : ui::Dialog(kTemplate, parent), env_(std::move(env)), slots_(SlotSize * Slots, 0)
{
    OnNotify(Protocols, ui::Notify::Changed, [this] { OnProtocolSelChange(); });
}

QString DlgUART::noneText() const
{
    return english_ ? QStringLiteral("No extension ports are used") : QString::fromUtf8("不使用扩展端口");
}

QString DlgUART::RecordText(std::span<const uint8_t> field, TextKind kind) const
{
    // The text ends at the first zero byte, or at the end of the field if there is none, so a name
    // filling all 24 bytes needs no terminator.
    const auto end = std::find(field.begin(), field.end(), uint8_t(0));
    const QByteArray bytes(reinterpret_cast<const char*>(field.data()), int(end - field.begin()));
    // The frames' texts are in the Chinese ANSI code page.
    static QTextCodec* const gbk = QTextCodec::codecForName("GBK");
    // Without the GBK codec the bytes are read as Latin-1. Chinese keys then no longer match,
    // while a pure ASCII one such as "17-04:[Norrow]" still does.
    const QString text = gbk ? gbk->toUnicode(bytes) : QString::fromLatin1(bytes);
    if (!english_)
        return text;
    return kind == TextKind::Name ? TranslateProtocolName(text) : TranslateProtocolDescription(text);
}

bool DlgUART::OnInitDialog()
{
    // Must be set before the list is filled, because RecordText and noneText choose their language
    // by it. A value other than "English" keeps the template's Chinese texts.
    english_ = env_.Language() == QStringLiteral("English");
    if (english_) {
        SetWindowText("Set the serial port");
        SetDlgItemText(Label, "communication protocol");
        SetDlgItemText(Hint, "Serial port change, effective after power off restart");
        SetDlgItemText(ui::IDOK, "OK");
    }
    count_ = 255;
    // Clearing first means that slots the call leaves untouched decode as empty text.
    std::fill(slots_.begin(), slots_.end(), uint8_t(0));
    if (OnFrame([&] { return VZ_GetExtCmd(slots_.data(), &count_); }) != 0) {
        count_ = 255;
        EndDialog(ui::IDOK);
        return true;
    }
    auto* combo = control<QComboBox>(Protocols);
    combo->clear();
    // The frame's count may exceed the slots the list fills; only those are listed.
    const unsigned listed = std::min<unsigned>(count_, Slots);
    // Entries are added in slot order because the list index doubles as the slot number and as the
    // protocol value written to the frame.
    for (unsigned i = 0; i < listed; ++i)
        combo->addItem(RecordText(std::span<const uint8_t>(slots_).subspan(i * SlotSize, NameBytes), TextKind::Name));
    combo->addItem(noneText());
    // The last entry stands at index count_ only while count_ is at most Slots, and the selection
    // below depends on that.
    if (count_ > Slots)
        return true;

    FrameControl frame;
    // Generation comes first because frame.isNew decides which protocol byte is used below; if it
    // fails, Read is skipped.
    if (FrameControl::Generation(frame.isNew) != 0 || frame.Read() != 0) {
        EndDialog(ui::IDOK);
        return true;
    }
    const unsigned p = frame.bytes[frame.isNew ? NewProtocolByte : OldProtocolByte];
    ShowProtocolDescription(p);
    // With a count of 5, a stored 2 selects entry 2, while a stored 200 selects index 5, the entry
    // for no extension port.
    combo->setCurrentIndex(int(p < count_ ? p : count_));
    initial_ = current_ = combo->currentIndex();
    return true;
}

void DlgUART::ShowProtocolDescription(unsigned i)
{
    // Both limits matter: Slots keeps the view inside the buffer, and count_ leaves out slots the
    // frame did not report. Other values get the text for no port.
    if (i < Slots && i < count_)
        SetDlgItemText(Description,
                       RecordText(std::span<const uint8_t>(slots_).subspan(i * SlotSize + DescriptionOffset, DescriptionBytes),
                                  TextKind::Description));
    else
        SetDlgItemText(Description, noneText());
}

void DlgUART::OnProtocolSelChange()
{
    const int index = control<QComboBox>(Protocols)->currentIndex();
    // A combo box without a selection reports -1, which must not reach the unsigned conversion
    // below.
    if (index < 0)
        return;
    ShowProtocolDescription(unsigned(index));
    FrameControl frame;
    // Returns a reference, so the same helper reads and assigns the byte, at the offset for the
    // block passed in.
    const auto protocol = [](FrameControl& f) -> uint8_t& { return f.bytes[f.isNew ? NewProtocolByte : OldProtocolByte]; };
    uint8_t held = 0; // the protocol byte as read
    enum : uint32_t { ReadStep = 1, WriteStep };
    KorvaneSteps steps;
    // The block is read afresh before the write, so only the protocol byte differs from what the
    // frame just returned.
    steps.Add(ReadStep, [&] {
        const int r = FrameControl::Generation(frame.isNew);
        return r != 0 ? r : frame.Read();
    });
    AddWrite(
        steps, WriteStep,
        [&] {
            // Saved before the overwrite, since the undo below needs the earlier value.
            held = protocol(frame);
            // With a count of 5, index 3 is stored as 3, and index 5, the last entry, becomes
            // ProtocolNone.
            protocol(frame) = unsigned(index) < count_ ? uint8_t(index) : ProtocolNone;
            return frame.Write();
        },
        [&] {
            // Only a protocol the frame took goes back.
            FrameControl now{frame.isNew};
            // One return serves two cases: a failed read passes on its nonzero code, and a byte
            // that already equals held returns 0 because there is nothing to put back.
            if (const int r = now.Read(); r != 0 || protocol(now) == held)
                return r;
            protocol(now) = held;
            return now.Write();
        });
    const KorvaneOutcome outcome = steps.Execute();
    if (outcome.ok()) {
        // Moves only after a successful write, so OnOK compares protocols the frame accepted.
        current_ = index;
        return;
    }
    // A failed undo is reported ahead of the other causes, as the frame may then still hold the
    // new protocol. Otherwise the busy box, if set, gets the first chance to explain, and the step
    // name picks between the read and write messages.
    if (!outcome.restored)
        ShowStepFailed(this, outcome.result, kChangeNotPutBack);
    else if (env_.busyBox && env_.busyBox(this, outcome.result))
        ; // another program kept the frame: said so, nothing reached it
    else if (outcome.name == ReadStep)
        ui::AfxMessageBox(english_ ? QStringLiteral("Get parameter error%1").arg(-1)
                                   : QString::fromUtf8("获取参数错误:%1").arg(-1),
                          ui::MB_OK);
    else
        ui::AfxMessageBox(english_ ? QStringLiteral("Parameter setting error%1").arg(-2)
                                   : QString::fromUtf8("设定参数错误:%1").arg(-2),
                          ui::MB_OK);
    // A failure of either step closes the dialog here directly, without the restart notice in
    // OnOK.
    EndDialog(ui::IDOK);
}

void DlgUART::OnOK()
{
    // Only the net change counts: going from 2 to 4 and back to 2 gives no notice, although the
    // frame was written twice.
    if (current_ != initial_) {
        if (english_)
            ui::MessageBox(this,
                           "Your extension port has changed and will only take effect after the device is restarted "
                           "due to power failure!",
                           "Hint", ui::MB_ICONWARNING | ui::MB_OK);
        else
            ui::MessageBox(this, QString::fromUtf8("您的扩展端口已更改，仅在设备断电重启后开始生效!"),
                           QString::fromUtf8("提示"), ui::MB_ICONWARNING | ui::MB_OK);
    }
    EndDialog(ui::IDOK);
}

} // namespace korvane::tools
