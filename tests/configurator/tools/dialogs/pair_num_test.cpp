// The tube-count tool driven by control id: layouts by generation and J2,
// board counts, combos, presets, the write and re-read, parameter files.
#include <gtest/gtest.h>

#include "../../../support/OffInterfaceThread.h"

#include <QComboBox>
#include <QFile>
#include <QSlider>
#include <QTemporaryDir>

#include "DlgPairNum.h"
#include "ParamFiles.h"
#include "tools_frame.h"
#include "ui/RecordingPrompter.h"

using namespace korvane::tools;
using namespace korvane::tools::test;
using emulator::firstline::FrameState;

namespace {

// Codes from the error box and texts from the prompter are collected separately. The dialogs are
// locals of the tests and go before these members, which the error box lambda reaches through the
// fixture.
class PairNum : public ::testing::Test {
protected:
    // Leaves the translation hooks as ToolsEnv sets them. Tests that need a translated interface
    // fill them in on the returned copy before they build the dialog.
    ToolsEnv Env()
    {
        ToolsEnv env;
        env.programFolder = dir.path();
        env.errorBox = [this](QWidget*, int code) { errorCodes.push_back(code); };
        return env;
    }
    QTemporaryDir dir;
    std::vector<int> errorCodes;
    ui::RecordingPrompter prompter;
};

// The end of the sparse list tells which generation filled it: 31 for the old layout, 16 for the
// new one.
QString LastEntry(DlgPairNum& d)
{
    auto* c = d.control<QComboBox>(DlgPairNum::Sparse);
    return c->itemText(c->count() - 1);
}

} // namespace

// With the interface's texts the failed read speaks the interface's language.
TEST_F(PairNum, FailedReadInTheInterfaceLanguage)
{
    ToolsFrame frame(true);
    frame.Unplug();
    // Unplugging alone does not close a handle that is already open, so it is closed here too and
    // the dialog has to start without a connection.
    EXPECT_EQ(test_support::OffInterfaceThread([] { return VZ_Close(); }), 0);
    ToolsEnv env = Env();
    // Both hooks are set: this one says that translations exist, the next supplies them.
    env.translationsAvailable = [] { return true; };
    env.text = [](int id, const QString& builtIn) {
        // Two numbers have a translation here; for the others the built-in text is handed back
        // unchanged.
        return id == 100920 ? QString("Please connect a device......") : id == 100921 ? QString("Infrared settings error!") : builtIn;
    };
    DlgPairNum d(env);
    d.OnInitDialog();
    // Stops the test here if nothing was shown, since at(0) would throw on an empty list.
    ASSERT_FALSE(prompter.shown.empty());
    EXPECT_EQ(prompter.shown.at(0).text, "Please connect a device......");
    EXPECT_EQ(prompter.shown.at(0).caption, "Infrared settings error!");
}

TEST_F(PairNum, LayoutsWithoutAFrame)
{
    ToolsFrame frame(true);
    frame.Unplug();
    EXPECT_EQ(test_support::OffInterfaceThread([] { return VZ_Close(); }), 0);
    DlgPairNum d(Env());
    d.OnInitDialog();
    EXPECT_EQ(prompter.shown.at(0).text, QString::fromUtf8("请连接设备......"));
    EXPECT_EQ(prompter.shown.at(0).caption, QString::fromUtf8("红外设定V7.11-错误!"));
    // The emulated frame is a new one, but unplugged it cannot be asked, so the dialog falls back
    // to the old layout.
    EXPECT_FALSE(d.layoutIsNew());
    // Indexes count from 0: these are X board 24 and Y board 10.
    EXPECT_TRUE(d.IsControlShown(DlgPairNum::OldXTubes[23]));
    EXPECT_TRUE(d.IsControlShown(DlgPairNum::OldYTubes[9]));
    EXPECT_FALSE(d.IsControlShown(DlgPairNum::NewXTubes[0]));
    EXPECT_FALSE(d.IsControlShown(1028));
    EXPECT_EQ(LastEntry(d), "31");
    // The old default block: 3 X and 2 Y boards enable that many edits.
    EXPECT_TRUE(d.IsControlEnabled(DlgPairNum::OldXTubes[2]));
    EXPECT_FALSE(d.IsControlEnabled(DlgPairNum::OldXTubes[3]));

    // J2 switches the layout by hand. A second click further down switches back to the old one.
    ASSERT_TRUE(d.Click(DlgPairNum::J2));
    EXPECT_TRUE(d.layoutIsNew());
    EXPECT_TRUE(d.IsControlShown(DlgPairNum::NewXTubes[5]));
    EXPECT_TRUE(d.IsControlShown(1028));
    EXPECT_TRUE(d.IsControlShown(DlgPairNum::Linear));
    EXPECT_FALSE(d.IsControlShown(DlgPairNum::OldXTubes[0]));
    EXPECT_EQ(LastEntry(d), "16"); // refilled with the generation

    // Board counts: 3 -> 2 enables boards 1 and 2 only; "++" stops at 24.
    EXPECT_EQ(d.GetDlgItemText(DlgPairNum::XCountLabel), "3");
    ASSERT_TRUE(d.Click(DlgPairNum::XMinus));
    // The button changes the working block at once, with no Collect; byte 6 is the X count and
    // byte 7 the Y count.
    EXPECT_EQ(d.working(true)[6], 2);
    // Index 1 is board 2, still within the count; index 2 is board 3, now outside it.
    EXPECT_TRUE(d.IsControlEnabled(DlgPairNum::NewXTails[1]));
    EXPECT_FALSE(d.IsControlEnabled(DlgPairNum::NewXTubes[2]));
    d.control<QSlider>(DlgPairNum::XCount)->setValue(24);
    ASSERT_TRUE(d.Click(DlgPairNum::XPlus));
    EXPECT_EQ(d.control<QSlider>(DlgPairNum::XCount)->value(), 24);
    // Both counts at 0 become 1 and 1 on the refresh.
    d.control<QSlider>(DlgPairNum::YCount)->setValue(1);
    // Takes Y to 0 while X is still 24. The rule for two zero counts comes into play with the X
    // click below.
    ASSERT_TRUE(d.Click(DlgPairNum::YMinus));
    d.control<QSlider>(DlgPairNum::XCount)->setValue(1);
    ASSERT_TRUE(d.Click(DlgPairNum::XMinus));
    EXPECT_EQ(d.working(true)[6], 1);
    EXPECT_EQ(d.working(true)[7], 1);

    // Sparse entry "7": index 7 here, index 4 in the old layout.
    ASSERT_TRUE(d.Select(DlgPairNum::Sparse, 7));
    // Brings the controls into the working block of the given generation without writing to a
    // frame.
    d.Collect(true);
    EXPECT_EQ(d.working(true)[1], 7);
    ASSERT_TRUE(d.Click(DlgPairNum::J2));
    // The old list has fewer entries before 7, so the same value sits at index 4. The byte must be
    // 7 in both layouts; storing the index would give 4 here.
    ASSERT_TRUE(d.Select(DlgPairNum::Sparse, 4));
    EXPECT_EQ(d.control<QComboBox>(DlgPairNum::Sparse)->currentText(), "7");
    d.Collect(false);
    EXPECT_EQ(d.working(false)[2], 7);
}

// The tube angles are angles: degrees, not degrees Celsius.
TEST_F(PairNum, AnglesInDegrees)
{
    ToolsFrame frame(true);
    DlgPairNum d(Env());
    d.OnInitDialog();
    // Stops the periodic tick, so nothing but the test changes the dialog from here on.
    d.KillTimer(DlgPairNum::WatchTimer);
    for (int id : {int(DlgPairNum::LongAngle), int(DlgPairNum::ShortAngle)}) {
        auto* c = d.control<QComboBox>(id);
        // Steps of 5 from 5 to 150 make 30 entries.
        ASSERT_EQ(c->count(), 30);
        EXPECT_EQ(c->itemText(0), QString::fromUtf8("5°"));
        EXPECT_EQ(c->itemText(29), QString::fromUtf8("150°"));
    }
}

// The window's caption is in the chosen language, as its labels are: with
// translations its own text number, without them the built-in Chinese.
TEST_F(PairNum, CaptionFollowsTheLanguage)
{
    ToolsFrame frame(true);
    for (const bool translated : {false, true}) {
        SCOPED_TRACE(translated);
        ToolsEnv env = Env();
        if (translated) {
            env.translationsAvailable = [] { return true; };
            // Returns the number asked for in place of a text, so the caption itself shows which
            // entry the dialog looked up.
            env.text = [](int id, const QString&) { return QStringLiteral("IDS_%1").arg(id); };
        }
        DlgPairNum d(env);
        d.OnInitDialog();
        EXPECT_EQ(d.windowTitle(), translated ? QStringLiteral("IDS_100548") : QString::fromUtf8("对管数目设定"));
        d.KillTimer(DlgPairNum::WatchTimer);
    }
}

TEST_F(PairNum, SizePresetAndFiles)
{
    ToolsFrame frame(true);
    frame.Unplug();
    EXPECT_EQ(test_support::OffInterfaceThread([] { return VZ_Close(); }), 0);
    DlgPairNum d(Env());
    d.OnInitDialog();
    // The preset is checked through the new layout's edits, and without a frame the dialog opens
    // in the old layout.
    ASSERT_TRUE(d.Click(DlgPairNum::J2));
    ASSERT_TRUE(d.Click(DlgPairNum::Preset86));
    EXPECT_EQ(d.GetDlgItemText(DlgPairNum::XCountLabel), "4");
    QStringList tubes;
    for (int id : DlgPairNum::NewXTubes)
        tubes << d.GetDlgItemText(id);
    // The count is 4, so the first four values belong to boards in use; the two 48s stand in the
    // edits of boards 5 and 6.
    EXPECT_EQ(tubes, (QStringList{"35", "19", "19", "36", "48", "48"}));
    // Ids are shown as four hexadecimal digits in lower case, with the leading zero kept.
    EXPECT_EQ(d.GetDlgItemText(DlgPairNum::VendorId), "08d3");
    EXPECT_EQ(d.GetDlgItemText(DlgPairNum::ProductId), "1000");
    EXPECT_EQ(d.GetDlgItemText(DlgPairNum::ScreenSize), "86");

    prompter.files.push_back(dir.filePath("layout"));
    ASSERT_TRUE(d.Click(DlgPairNum::SaveButton));
    // The name was given without an extension, and saving adds .upar.
    QFile saved(dir.filePath("layout.upar"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    ASSERT_EQ(bytes.size(), 102400);
    EXPECT_EQ(uint8_t(bytes[0]), 0xAE);
    // Byte 6 is the X board count, the same 4 as on the label.
    EXPECT_EQ(uint8_t(bytes[6]), 4);

    // Too long: refused. First byte 0: the repair's default block.
    std::vector<uint8_t> tooLong(UparFileSize + 1, 0);
    ASSERT_EQ(WriteFileAtomic(dir.filePath("long.upar"), tooLong), 0);
    prompter.files.push_back(dir.filePath("long.upar"));
    ASSERT_TRUE(d.Click(DlgPairNum::LoadButton));
    EXPECT_EQ(prompter.messages().last(), QString::fromUtf8("错误的数据长度"));
    // A refused file leaves the dialog as it was, with the preset's 4 boards.
    EXPECT_EQ(d.GetDlgItemText(DlgPairNum::XCountLabel), "4");
    // One byte fewer gives exactly the accepted length, so this file passes the length check and
    // its content is what gets judged.
    tooLong.pop_back();
    ASSERT_EQ(WriteFileAtomic(dir.filePath("zero.upar"), tooLong), 0);
    prompter.files.push_back(dir.filePath("zero.upar"));
    ASSERT_TRUE(d.Click(DlgPairNum::LoadButton));
    // The count going from 4 to 3 shows that the default block replaced the preset in the dialog.
    EXPECT_EQ(d.GetDlgItemText(DlgPairNum::XCountLabel), "3");
    EXPECT_EQ(d.GetDlgItemText(DlgPairNum::NewXTubes[1]), "34");
}

// Old layout: the axis byte holds 4 (swap), 2 (flip X) and 1 (flip Y).
TEST_F(PairNum, OldAxisByte)
{
    struct Case {
        bool swap, flipX, flipY;
        uint8_t byte;
    };
    // 5 is swap and flip Y together, 4 + 1. The last case checks that boxes left clear write 0.
    const Case cases[] = {{true, false, false, 4}, {false, true, false, 2}, {false, false, true, 1},
                          {true, false, true, 5}, {false, false, false, 0}};
    ToolsFrame frame(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.byte));
        // The frame is shared by the cases but the dialog is built anew, so no box state carries
        // over from the case before.
        DlgPairNum d(Env());
        d.OnInitDialog();
        d.OnTimer(DlgPairNum::WatchTimer);
        ASSERT_FALSE(d.layoutIsNew());
        d.CheckDlgButton(1018, c.swap);
        d.CheckDlgButton(1034, c.flipX);
        d.CheckDlgButton(1035, c.flipY);
        ASSERT_TRUE(d.Click(DlgPairNum::WriteButton));
        // Byte 15 + 169 = 184 of the old control data, read from the frame itself and not from the
        // dialog.
        EXPECT_EQ(frame.State([](FrameState& s) { return s.oldControl[15 + 169]; }), c.byte);
        d.OnTimer(DlgPairNum::WatchTimer); // the write closed the frame for its restart
        // Writing and reading are tested apart. The byte is zeroed and read first, which clears
        // the boxes, and then put back, so the checks at the end can come from nothing but the
        // second read.
        frame.State([](FrameState& s) {
            s.oldControl[15 + 169] = 0;
            // The seal covers the changed byte, so it is renewed before the next read.
            s.sealPairBlocks();
        });
        ASSERT_TRUE(d.Click(DlgPairNum::ReadButton));
        EXPECT_FALSE(d.IsDlgButtonChecked(1018) || d.IsDlgButtonChecked(1034) || d.IsDlgButtonChecked(1035));
        frame.State([&](FrameState& s) {
            s.oldControl[15 + 169] = c.byte;
            s.sealPairBlocks();
        });
        ASSERT_TRUE(d.Click(DlgPairNum::ReadButton));
        EXPECT_EQ(d.IsDlgButtonChecked(1018), c.swap);
        EXPECT_EQ(d.IsDlgButtonChecked(1034), c.flipX);
        EXPECT_EQ(d.IsDlgButtonChecked(1035), c.flipY);
    }
    EXPECT_TRUE(errorCodes.empty());
}

TEST_F(PairNum, WriteRestartsAndRereads)
{
    ToolsFrame frame(true);
    DlgPairNum d(Env());
    d.OnInitDialog();
    // With a frame present the layout comes from the frame, and the J2 box is set to match without
    // a click.
    EXPECT_TRUE(d.layoutIsNew());
    EXPECT_TRUE(d.IsDlgButtonChecked(DlgPairNum::J2));
    d.OnTimer(DlgPairNum::WatchTimer);

    d.SetDlgItemText(DlgPairNum::ScreenSize, "86");
    // Cut to eight bits, 300 would be 44; saturated it is 255, which the repair replaces.
    d.SetDlgItemText(1028, "300"); // beyond the byte: saturated, so repaired to 65
    ASSERT_TRUE(d.Click(DlgPairNum::WriteButton));
    EXPECT_TRUE(errorCodes.empty());
    // The write starts a countdown of 30, and ticks take it down while the frame restarts.
    EXPECT_EQ(d.progress(), 30);
    std::array<uint8_t, 128> pair{};
    frame.State([&](FrameState& s) { std::copy_n(s.control.begin() + 20, 128, pair.begin()); });
    EXPECT_EQ(Get16(pair, 2), 86);
    EXPECT_EQ(pair[78], 65);
    EXPECT_TRUE(PairBlockSealed(pair));

    // The frame restarts: away for a tick, then back with other values.
    frame.Unplug();
    d.OnTimer(DlgPairNum::WatchTimer);
    EXPECT_EQ(d.progress(), 29);
    // The start of the status line tells the two states apart: XXX while the frame is away, ---
    // once it is back.
    EXPECT_TRUE(d.GetDlgItemText(DlgPairNum::Status).startsWith("XXX"));
    frame.State([](FrameState& s) {
        // Changed while the frame is unplugged, so a 33 in the dialog can only come from a fresh
        // read after its return.
        s.control[20 + 5] = 33;
        s.sealPairBlocks();
    });
    frame.Plug();
    // The tick that finds the frame again also reads it; the read button is not pressed.
    d.OnTimer(DlgPairNum::WatchTimer);
    EXPECT_EQ(d.GetDlgItemText(1031), "33");
    EXPECT_TRUE(d.GetDlgItemText(DlgPairNum::Status).startsWith("---"));
}

// The per-board lists of both layouts say their axis: the X boards' and the
// Y boards' labels differ, with translations and without.
TEST_F(PairNum, BoardListsNameTheirAxis)
{
    ToolsFrame frame(true);
    struct Case {
        bool translated;
        int label;
        const char* shown;
    };
    // Built in, the tube label 1305 and the tail label 1311 both read X1:, and the translated
    // texts tell them apart. The ids run on without gaps: 1269 to 1292 are the 24 X boards and
    // 1293 to 1302 the 10 Y boards.
    const Case cases[] = {
        {false, 1305, "X1:"},           {false, 1323, "Y1:"},           {false, 1311, "X1:"},
        {false, 1317, "Y1:"},           {false, 1310, "X6:"},           {false, 1328, "Y6:"},
        {true, 1305, "X Tubes #1:"},    {true, 1323, "Y Tubes #1:"},    {true, 1311, "X Tail #1:"},
        {true, 1317, "Y Tail #1:"},     {true, 1269, "X1"},             {true, 1292, "X24"},
        {false, 1293, "Y1"},            {false, 1302, "Y10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.label) + (c.translated ? " translated" : ""));
        ToolsEnv env = Env();
        if (c.translated) {
            env.translationsAvailable = [] { return true; };
            env.text = [](int id, const QString& builtIn) {
                // The translations carry no axis, so the dialog has to put it in front: X, then
                // "Tubes #", then 1 and a colon make "X Tubes #1:".
                return id == 100503 ? QStringLiteral("Tubes #") : id == 100504 ? QStringLiteral("Tail #") : builtIn;
            };
        }
        DlgPairNum d(env);
        d.OnInitDialog();
        d.KillTimer(DlgPairNum::WatchTimer);
        // Labels of both layouts are read from the same dialog, so they must have their text
        // whichever layout is on show.
        EXPECT_EQ(d.GetDlgItemText(c.label).toStdString(), c.shown);
    }
}
