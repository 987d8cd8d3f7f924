// The serial extension-port protocol dialog against emulated frames.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QTextCodec>

#include "DlgUART.h"
#include "tools_frame.h"
#include "ui/RecordingPrompter.h"

using namespace korvane::tools;
using namespace korvane::tools::test;
using emulator::firstline::FrameState;

namespace {

// Runs the dialog against an emulated frame, seeding the frame's memory first and then comparing
// what the dialog shows and what it writes back. The order matters: the frame state has to be set
// before OnInitDialog, which fills the combo box and picks the entry. A frame offers three
// protocols, followed by a fourth entry for using no extension port. The helpers build the
// protocol records, choose the dialog language and read the protocol byte out of the frame.
std::array<uint8_t, 296> Record(const QString& name, const QString& description)
{
    std::array<uint8_t, 296> r{};
    QTextCodec* gbk = QTextCodec::codecForName("GBK");
    const QByteArray n = gbk->fromUnicode(name), d = gbk->fromUnicode(description);
    // A name of 24 bytes or more fills its field and leaves no terminator, so the reader must stop
    // at the field's width. Shorter names end at the zeros from the initialisation.
    std::copy_n(n.begin(), std::min<int>(n.size(), 24), r.begin());
    std::copy_n(d.begin(), std::min<int>(d.size(), 256), r.begin() + 24);
    return r;
}

ToolsEnv Env(const char* language)
{
    ToolsEnv env;
    env.languageName = [language] { return QString::fromUtf8(language); };
    return env;
}

// Reads the emulated frame and not the dialog, so a choice that never reached the device shows up.
// New frames keep the protocol at byte 152, old ones at byte 14.
uint8_t ProtocolByte(ToolsFrame& f, bool isNew)
{
    return f.State([isNew](FrameState& s) { return isNew ? s.control[152] : s.oldControl[14]; });
}

} // namespace

TEST(DlgUART, SelectionFollowsTheProtocolByte)
{
    // Bytes 0 to 2 are list positions; 3, 170 and 200 name no listed protocol and fall to entry 3.
    struct Case {
        bool isNew;
        uint8_t byte;
        int selected;
    } cases[] = {{true, 1, 1}, {true, 170, 3}, {true, 3, 3}, {true, 200, 3}, {false, 0, 0}, {false, 2, 2}};
    for (const auto& c : cases) {
        ToolsFrame frame(c.isNew);
        frame.State([&](FrameState& s) { (c.isNew ? s.control[152] : s.oldControl[14]) = c.byte; });
        DlgUART d(Env("简体中文"));
        d.OnInitDialog();
        auto* combo = d.control<QComboBox>(DlgUART::Protocols);
        ASSERT_EQ(combo->count(), 4);
        EXPECT_EQ(combo->itemText(3), QString::fromUtf8("不使用扩展端口"));
        EXPECT_EQ(combo->currentIndex(), c.selected) << int(c.byte);
        if (c.selected == 3) {
            EXPECT_EQ(d.GetDlgItemText(DlgUART::Description), QString::fromUtf8("不使用扩展端口"));
        } else {
            EXPECT_FALSE(d.GetDlgItemText(DlgUART::Description).isEmpty());
        }
    }
}

TEST(DlgUART, ChoicesAreWrittenAtOnce)
{
    ui::RecordingPrompter prompter;
    ToolsFrame frame(true);
    frame.State([](FrameState& s) { s.control[152] = 1; });
    {
        DlgUART d(Env("简体中文"));
        d.OnInitDialog();
        ASSERT_TRUE(d.Select(DlgUART::Protocols, 3));
        EXPECT_EQ(ProtocolByte(frame, true), ProtocolNone);
        ASSERT_TRUE(d.Select(DlgUART::Protocols, 0));
        EXPECT_EQ(ProtocolByte(frame, true), 0);
        ASSERT_TRUE(d.Click(ui::IDOK));
        // The notice compares the start with the end: this dialog opened on 1 and closes on 0. The
        // next one opens on 0 and returns to it.
        EXPECT_EQ(prompter.messages(), QStringList{QString::fromUtf8("您的扩展端口已更改，仅在设备断电重启后开始生效!")});
        EXPECT_EQ(prompter.shown.back().caption, QString::fromUtf8("提示"));
    }
    prompter.shown.clear();
    {
        // Change and change back: two writes, no notice.
        DlgUART d(Env("简体中文"));
        d.OnInitDialog();
        ASSERT_TRUE(d.Select(DlgUART::Protocols, 2));
        ASSERT_TRUE(d.Select(DlgUART::Protocols, 0));
        ASSERT_TRUE(d.Click(ui::IDOK));
        EXPECT_TRUE(prompter.messages().isEmpty());
    }
    {
        frame.Fail(64); // the write of the control block
        DlgUART d(Env("简体中文"));
        d.OnInitDialog();
        // The failed write closes the dialog with no click. Reads still work, because Fail
        // intercepts just the one command.
        ASSERT_TRUE(d.Select(DlgUART::Protocols, 1));
        EXPECT_EQ(prompter.messages().last(), QString::fromUtf8("设定参数错误:-2"));
        EXPECT_EQ(d.result(), ui::IDOK);
    }
}

TEST(DlgUART, NamesAndTranslations)
{
    ToolsFrame frame(false);
    frame.State([](FrameState& s) {
        s.extCmds = {Record(QString::fromUtf8("17-1:[Miro]电平协议"), QString::fromUtf8("含板擦协议.2018-4V2")),
                     Record("ABCDEFGHIJKLMNOPQRSTUVWX", "after the name"), Record("Unknown-9", "plain")};
        s.oldControl[14] = 1;
    });
    {
        DlgUART d(Env("English"));
        d.OnInitDialog();
        auto* combo = d.control<QComboBox>(DlgUART::Protocols);
        // Translation replaces known phrases inside the text and keeps the rest, here the prefix
        // up to the bracket. Names without a known phrase pass through unchanged.
        EXPECT_EQ(combo->itemText(0), "17-1:[Miro]Level agreement");
        EXPECT_EQ(combo->itemText(1), "ABCDEFGHIJKLMNOPQRSTUVWX"); // 24 bytes, no NUL: all shown
        EXPECT_EQ(combo->itemText(2), "Unknown-9");
        EXPECT_EQ(combo->itemText(3), "No extension ports are used");
        EXPECT_EQ(d.GetDlgItemText(DlgUART::Description), "after the name");
        EXPECT_EQ(d.GetWindowText(), "Set the serial port");
        ASSERT_TRUE(d.Select(DlgUART::Protocols, 0));
        EXPECT_EQ(d.GetDlgItemText(DlgUART::Description), "Includes eraser protocol.2018-4V2");
    }
    {
        DlgUART d(Env("简体中文"));
        d.OnInitDialog();
        EXPECT_EQ(d.control<QComboBox>(DlgUART::Protocols)->itemText(0), QString::fromUtf8("17-1:[Miro]电平协议"));
    }
}
