// The factory presets, the pen-width configuration and the pen-width test,
// driven by control id against emulated frames.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include "DialogWidthConfig.h"
#include "DlgFactorySet.h"
#include "DlgWidthTest.h"
#include "ParamFiles.h"
#include "tools_frame.h"
#include "ui/EmulatedTouch.h"
#include "ui/RecordingPrompter.h"

#include <QTest>

using namespace korvane::tools;
using namespace korvane::tools::test;
using emulator::firstline::FrameState;

namespace {

// Request numbers as the emulated frame counts and fails them: 64 is watched to tell whether a
// control block was written, and 63 is made to fail to break a read.
constexpr uint8_t kNewGetControl = 63, kNewSetControl = 64;

// Error codes and message texts are caught apart, codes in errorCodes and prompts in prompter, so
// a test can show that a failure went one way and not the other. Tests declare their dialogs as
// locals, which are therefore destroyed before these members.
class FactoryDialogs : public ::testing::Test {
protected:
    ToolsEnv Env()
    {
        ToolsEnv env;
        env.programFolder = dir.path();
        // The lambda holds the fixture's address, so a dialog built from this environment must not
        // outlive the test.
        env.errorBox = [this](QWidget*, int code) { errorCodes.push_back(code); };
        return env;
    }
    // Copies the 128-byte block that starts at byte 20 of the new generation's control data. The
    // span returned looks into the member pair, so the next call overwrites what an earlier span
    // shows. Old frames keep their block in oldControl from byte 15, which this does not read.
    std::span<const uint8_t, 128> NewPair(ToolsFrame& f)
    {
        f.State([this](FrameState& s) { std::copy_n(s.control.begin() + 20, 128, pair.begin()); });
        return pair;
    }

    QTemporaryDir dir;
    std::vector<int> errorCodes;
    ui::RecordingPrompter prompter;
    // Holds the frame's block as it was at the last NewPair call; a later write to the frame does
    // not show here until NewPair runs again.
    std::array<uint8_t, 128> pair{};
};

} // namespace

TEST_F(FactoryDialogs, FactoryPresetsOnANewFrame)
{
    ToolsFrame frame(true);
    DlgFactorySet d(Env());
    d.OnInitDialog();
    EXPECT_FALSE(d.IsControlShown(DlgFactorySet::MaxTouch));
    // The tests call the tick by hand, so the connection state changes at a known point and not
    // when an event loop gets round to it.
    d.OnTimer(DlgFactorySet::WatchTimer);
    EXPECT_TRUE(d.connected());
    EXPECT_FALSE(d.IsControlShown(DlgFactorySet::SerialWidth)); // new frame: no width scales

    // This button writes at once: the frame's block is checked straight after the click, with no
    // press of the write button. The count lands in two bytes, 4 and 5.
    ASSERT_TRUE(d.Click(DlgFactorySet::TwentyPoints));
    EXPECT_EQ(NewPair(frame)[4], 20);
    EXPECT_EQ(pair[5], 20);
    EXPECT_EQ(d.GetDlgItemText(DlgFactorySet::MaxTouch), "20");
    // A write starts the progress count at 10, and a tick takes one off.
    EXPECT_EQ(d.progress(), 10);
    d.OnTimer(DlgFactorySet::WatchTimer);
    EXPECT_EQ(d.progress(), 9);

    // Touch points 0 from the hidden edits, scale 50, a typed scale beyond 16 bits, M7 ids.
    d.SetDlgItemText(DlgFactorySet::MaxTouch, "0");
    d.SetDlgItemText(DlgFactorySet::LongScale, "50");
    // Cut to 16 bits, 70000 would become 4464; saturation gives 65535 instead, which the repair
    // can recognise as out of range.
    d.SetDlgItemText(DlgFactorySet::ShortScale, "70000");
    d.SetDlgItemText(DlgFactorySet::LongCentre, "3000");
    d.CheckDlgButton(DlgFactorySet::SwapXY, 1);
    d.CheckDlgButton(DlgFactorySet::LedsOff, 1);
    // Two presets in a row: the ids checked below must be those of the second one, 08D3 and 1000.
    ASSERT_TRUE(d.Click(DlgFactorySet::PresetK3R));
    ASSERT_TRUE(d.Click(DlgFactorySet::PresetM7));
    ASSERT_TRUE(d.Click(DlgFactorySet::WriteButton));
    NewPair(frame);
    // The typed 0 does not reach the frame; the block has 20 after the write.
    EXPECT_EQ(pair[4], 20);
    // The typed scale of 50 is replaced by 4096, while the centre of 3000 at offset 63 goes
    // through as typed.
    EXPECT_EQ(Get16(pair, 61), 4096);
    EXPECT_EQ(Get16(pair, 65), 4096); // saturated, so the repair caught it
    EXPECT_EQ(Get16(pair, 63), 3000);
    EXPECT_EQ(Get16(pair, 46), 0x08D3);
    EXPECT_EQ(Get16(pair, 48), 0x1000);
    EXPECT_EQ(pair[60], AxisSwap);
    EXPECT_EQ(pair[45], 4);
    // The repair changes bytes of the block, so the seal has to be made after it to match what the
    // frame received.
    EXPECT_TRUE(PairBlockSealed(pair));
    EXPECT_TRUE(errorCodes.empty());
}

// The axis byte holds 4 (swap), 2 (flip X) and 1 (flip Y) in both generations.
TEST_F(FactoryDialogs, FactoryPresetsAxisByte)
{
    struct Case {
        bool swap, flipX, flipY;
        uint8_t byte;
    };
    // Single bits come first, then the three together (4 + 2 + 1 = 7), then none. As 0 follows 7
    // on the same dialog and frame, a bit left over from the previous write would show.
    const Case cases[] = {{true, false, false, 4}, {false, true, false, 2}, {false, false, true, 1},
                          {true, true, true, 7}, {false, false, false, 0}};
    for (bool isNew : {true, false}) {
        ToolsFrame frame(isNew);
        // Offset of the axis byte from the start of the control data: 20 + 60 = 80 in control for
        // a new frame, 15 + 169 = 184 in oldControl for an old one.
        const size_t at = isNew ? 20 + 60 : 15 + 169;
        DlgFactorySet d(Env());
        d.OnInitDialog();
        d.OnTimer(DlgFactorySet::WatchTimer);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (isNew ? "new " : "old ") << int(c.byte));
            d.CheckDlgButton(DlgFactorySet::SwapXY, c.swap);
            d.CheckDlgButton(DlgFactorySet::FlipX, c.flipX);
            d.CheckDlgButton(DlgFactorySet::FlipY, c.flipY);
            ASSERT_TRUE(d.Click(DlgFactorySet::WriteButton));
            d.OnTimer(DlgFactorySet::WatchTimer); // the write closed the frame for its restart
            const uint8_t written = frame.State([&](FrameState& s) { return isNew ? s.control[at] : s.oldControl[at]; });
            EXPECT_EQ(written, c.byte);
            // Read back into cleared boxes.
            for (int id : {DlgFactorySet::SwapXY, DlgFactorySet::FlipX, DlgFactorySet::FlipY})
                d.CheckDlgButton(id, !d.IsDlgButtonChecked(id));
            // The boxes now hold the opposite of what was written, so a read that left one of them
            // alone would fail whether the expected state is checked or not.
            ASSERT_TRUE(d.Click(DlgFactorySet::ReadButton));
            EXPECT_EQ(d.IsDlgButtonChecked(DlgFactorySet::SwapXY), c.swap);
            EXPECT_EQ(d.IsDlgButtonChecked(DlgFactorySet::FlipX), c.flipX);
            EXPECT_EQ(d.IsDlgButtonChecked(DlgFactorySet::FlipY), c.flipY);
        }
    }
    EXPECT_TRUE(errorCodes.empty());
}

TEST_F(FactoryDialogs, FactoryPresetsFollowTheAttachedFrame)
{
    ToolsFrame frame(false);
    frame.State([](FrameState& s) {
        // The low byte comes first: 0x34 and 0x02 make 0x0234, which is 2 * 256 + 52 = 564, the
        // text expected once the frame is back.
        s.oldControl[15 + 48] = 0x34; // serial width scale 0x0234
        s.oldControl[15 + 49] = 0x02;
        // The bytes were changed behind the block's seal, so it is sealed again before a dialog
        // reads it.
        s.sealPairBlocks();
    });
    frame.Unplug();
    DlgFactorySet d(Env());
    d.OnInitDialog();
    // The read at opening failed on a frame that has gone: said as removed
    // (choose it again), not as an error code.
    EXPECT_TRUE(errorCodes.empty());
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_TRUE(prompter.shown[0].text.startsWith(QString::fromUtf8("触摸框已被移除"))) << prompter.shown[0].text.toStdString();
    EXPECT_TRUE(d.GetDlgItemText(DlgFactorySet::Status).startsWith(QString::fromUtf8("触摸框已被移除")));
    EXPECT_FALSE(d.IsControlEnabled(DlgFactorySet::WriteButton));
    // A tick with no frame present changes nothing; the dialog stays open and keeps waiting.
    d.OnTimer(DlgFactorySet::WatchTimer);
    EXPECT_FALSE(d.connected());

    frame.Plug();
    // One tick after plugging in is enough to connect, enable the buttons and fill the edits; the
    // read button is not pressed.
    d.OnTimer(DlgFactorySet::WatchTimer);
    EXPECT_TRUE(d.connected());
    EXPECT_TRUE(d.IsControlEnabled(DlgFactorySet::WriteButton));
    EXPECT_TRUE(d.IsControlShown(DlgFactorySet::SerialWidth));
    EXPECT_EQ(d.GetDlgItemText(DlgFactorySet::SerialWidth), "564");

    // The open handle is kept until a call fails; the failed read closes it.
    frame.Unplug();
    // The click counts as delivered although the read behind it fails; the failure shows in the
    // second prompt.
    ASSERT_TRUE(d.Click(DlgFactorySet::ReadButton));
    EXPECT_TRUE(errorCodes.empty());
    EXPECT_EQ(prompter.shown.size(), 2u); // the removal again
    // The buttons follow the connection on the tick, so the loss is checked after one more.
    d.OnTimer(DlgFactorySet::WatchTimer);
    EXPECT_FALSE(d.connected());
    EXPECT_FALSE(d.IsControlEnabled(DlgFactorySet::ReadButton));
}

TEST_F(FactoryDialogs, WidthConfigNeedsAFrame)
{
    ToolsFrame frame(true);
    frame.Unplug();
    DialogWidthConfig d(Env());
    d.OnInitDialog();
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, QString::fromUtf8("请连接设备......"));
    EXPECT_EQ(prompter.shown[0].caption, QString::fromUtf8("红外设定错误!"));
    // The result is already IDOK after opening, with no button pressed.
    EXPECT_EQ(d.result(), ui::IDOK);
}

TEST_F(FactoryDialogs, WidthConfigWrongMagicNeedsSevenPresses)
{
    ToolsFrame frame(true);
    // Spoils the first byte of the block, which the dialog expects to be 0xAE.
    frame.State([](FrameState& s) { s.control[20] = 0; });
    DialogWidthConfig d(Env());
    d.OnInitDialog();
    d.SetDlgItemText(DialogWidthConfig::ScaleA, "150");
    d.SetDlgItemText(DialogWidthConfig::Protocol, "7");
    ASSERT_TRUE(d.Click(DialogWidthConfig::PresetK3R));
    for (int press = 1; press <= 7; ++press)
        ASSERT_TRUE(d.Click(DialogWidthConfig::WriteButton));
    // Presses one to six are refused with the same code, and the seventh goes through. The round
    // brackets matter: they make six copies of the code, where braces would make a list of two
    // numbers.
    EXPECT_EQ(errorCodes, std::vector<int>(6, DialogWidthConfig::RefusedCode));
    // A single write request in seven presses shows that the refusals stop before the frame is
    // touched.
    EXPECT_EQ(frame.Requests(kNewSetControl), 1);
    NewPair(frame);
    // The forced write also puts the first byte right, and the values typed before the refusals
    // are still the ones written.
    EXPECT_EQ(pair[0], 0xAE);
    EXPECT_EQ(Get16(pair, 52), 150);
    EXPECT_EQ(Get16(pair, 46), 0x1FF7);
    EXPECT_EQ(Get16(pair, 48), 0x0013);
    EXPECT_EQ(pair[69], 7);
    EXPECT_TRUE(PairBlockSealed(pair));
}

TEST_F(FactoryDialogs, WidthConfigCollectAndRepair)
{
    ToolsFrame frame(true);
    {
        DialogWidthConfig d(Env());
        d.OnInitDialog();
        d.SetDlgItemText(DialogWidthConfig::ThresholdC, "40000");
        d.SetDlgItemText(DialogWidthConfig::ScaleA, "7");
        ASSERT_TRUE(d.Click(DialogWidthConfig::WriteButton));
        NewPair(frame);
        // Neither 40000 nor 7 survives: the five words from 50 to 58 come out as 1, 100, 100, 40,
        // 100, mode word included.
        EXPECT_EQ((std::array<uint16_t, 5>{Get16(pair, 50), Get16(pair, 52), Get16(pair, 54), Get16(pair, 56), Get16(pair, 58)}),
                  (std::array<uint16_t, 5>{1, 100, 100, 40, 100}));
        EXPECT_TRUE(PairBlockSealed(pair));
    }
    {
        // Neither radio checked: the mode word is kept, the eraser bit added.
        frame.State([](FrameState& s) {
            // Mode 8 matches neither radio. It is set before the second dialog is built because
            // the dialog takes its values from the frame on opening.
            s.control[20 + 50] = 8;
            s.sealPairBlocks();
        });
        DialogWidthConfig d(Env());
        d.OnInitDialog();
        EXPECT_FALSE(d.IsDlgButtonChecked(DialogWidthConfig::Linear));
        EXPECT_FALSE(d.IsDlgButtonChecked(DialogWidthConfig::Threshold));
        d.CheckDlgButton(DialogWidthConfig::SingleEraser, 1);
        ASSERT_TRUE(d.Click(DialogWidthConfig::WriteButton));
        // The kept mode 8 plus the eraser bit 4 gives 12.
        EXPECT_EQ(Get16(NewPair(frame), 50), 12);
    }
}

TEST_F(FactoryDialogs, WidthConfigFiles)
{
    ToolsFrame frame(true);
    DialogWidthConfig d(Env());
    d.OnInitDialog();
    d.SetDlgItemText(DialogWidthConfig::ScaleB, "321");
    // Queues the answer to the next file question. The upper-case ending is not taken as the
    // extension, so the file is saved as pen.WPAR.wpar.
    prompter.files.push_back(dir.filePath("pen.WPAR"));
    ASSERT_TRUE(d.Click(DialogWidthConfig::ExportButton));
    QFile f(dir.filePath("pen.WPAR.wpar"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray exported = f.readAll();
    ASSERT_EQ(exported.size(), 412);
    // The file stores words low byte first: 321 is 0x41 in byte 4 and 0x01 in byte 5.
    EXPECT_EQ(uint8_t(exported[4]) | uint8_t(exported[5]) << 8, 321);
    EXPECT_EQ(frame.Requests(kNewSetControl), 0); // export does not write the frame

    // Import of A = 40000: the pen fields are reset and the linear radio checked.
    auto w = BuildWpar({2, 40000, 100, 40, 100, 0x0483, 0xBA50, 5});
    const QString path = dir.filePath("in.wpar");
    ASSERT_EQ(WriteFileAtomic(path, w), 0);
    prompter.files.push_back(path);
    // Import goes on to write the frame by itself, which is why the block is checked below without
    // a press of the write button.
    ASSERT_TRUE(d.Click(DialogWidthConfig::ImportButton));
    EXPECT_TRUE(prompter.messages().isEmpty());
    EXPECT_TRUE(d.IsDlgButtonChecked(DialogWidthConfig::Linear));
    EXPECT_EQ(d.GetDlgItemText(DialogWidthConfig::ScaleA), "100");
    EXPECT_EQ(d.GetDlgItemText(DialogWidthConfig::VendorId), "0483");
    NewPair(frame);
    EXPECT_EQ(Get16(pair, 50), 1);
    // The reset covers the pen fields; the ids and the protocol number of the file are kept.
    EXPECT_EQ(Get16(pair, 46), 0x0483);
    EXPECT_EQ(pair[69], 5);
    EXPECT_TRUE(PairBlockSealed(pair));

    // A changed payload byte is refused; a failed frame read writes nothing.
    w[3] ^= 1;
    ASSERT_EQ(WriteFileAtomic(path, w), 0);
    prompter.files.push_back(path);
    ASSERT_TRUE(d.Click(DialogWidthConfig::ImportButton));
    EXPECT_EQ(prompter.messages().last(), QString::fromUtf8("文件数据错误"));
    // Taken after the refused import, as the baseline for the failed one below.
    const int writes = frame.Requests(kNewSetControl);
    // The same flip a second time restores the byte, so this file is valid again and the failure
    // that follows comes from the frame.
    w[3] ^= 1;
    ASSERT_EQ(WriteFileAtomic(path, w), 0);
    frame.Fail(kNewGetControl);
    prompter.files.push_back(path);
    ASSERT_TRUE(d.Click(DialogWidthConfig::ImportButton));
    EXPECT_EQ(prompter.messages().last(), QString::fromUtf8("升级失败"));
    EXPECT_EQ(frame.Requests(kNewSetControl), writes);
    EXPECT_EQ(d.GetDlgItemText(DialogWidthConfig::ScaleA), "100"); // still shows the imported values
}

TEST_F(FactoryDialogs, WidthTestDrawsTheLatestMessage)
{
    DlgWidthTest d(Env());
    d.OnInitDialog();
    std::vector<ui::TouchContact> three(3);
    three[0].screenPos = {500, 300};
    three[0].size = {20, 10};
    three[1].screenPos = {123.45, 67.89};
    three[2].screenPos = {5, 5};
    three[2].size = {20, 20};
    d.OnTouch(three);
    ASSERT_EQ(d.shapes().size(), 3u);
    // Positions are given as the top left corner: centre (500,300) less half of 20 by 10 is
    // (490,295).
    EXPECT_STREQ(d.shapes()[0].text, "ID:0 POS(490,295) WH(20,10)");
    EXPECT_STREQ(d.shapes()[1].text, "无直径:0,0");
    // Centre (5,5) with size 20 would start at (-5,-5). The part beyond the edge is cut off, which
    // leaves 15 by 15 from (0,0).
    EXPECT_STREQ(d.shapes()[2].text, "ID:2 POS(0,0) WH(15,15)");
    EXPECT_NE(d.picture().pixelColor(500, 295), QColor(230, 255, 230)); // the ellipse's top
    d.OnTouch({three[1]});
    ASSERT_EQ(d.shapes().size(), 1u);
    EXPECT_EQ(d.picture().pixelColor(500, 295), QColor(230, 255, 230)); // gone with the next message
}

// With an emulated frame the mouse is the finger: a press on the width test
// shows a contact of the frame's contact size where the mouse is.
TEST_F(FactoryDialogs, WidthTestTakesTheMouseAsAContactOfAnEmulatedFrame)
{
    ToolsFrame frame(true);
    ui::EnableEmulatedTouch();
    DlgWidthTest d(Env());
    d.Create();
    d.show();
    // The texts give screen positions, so the expected values are worked out from the global point
    // and turned back into window coordinates for the mouse events.
    const QPoint at = d.mapToGlobal(QPoint(200, 150));
    QTest::mousePress(&d, Qt::LeftButton, {}, d.mapFromGlobal(at));
    ASSERT_EQ(d.shapes().size(), 1u);
    EXPECT_TRUE(d.shapes()[0].hasArea);
    // The contact is 12 by 12 around the mouse, hence 6 less in each direction.
    EXPECT_EQ(QString::fromUtf8(d.shapes()[0].text),
              QString("ID:0 POS(%1,%2) WH(12,12)").arg(at.x() - 6).arg(at.y() - 6));
    QTest::mouseMove(&d, d.mapFromGlobal(at + QPoint(30, 0)));
    QTest::mouseRelease(&d, Qt::LeftButton, {}, d.mapFromGlobal(at + QPoint(30, 0)));
    // The shape is still listed after the release, at the last position: 30 to the right less 6
    // gives 24.
    ASSERT_EQ(d.shapes().size(), 1u);
    EXPECT_EQ(QString::fromUtf8(d.shapes()[0].text),
              QString("ID:0 POS(%1,%2) WH(12,12)").arg(at.x() + 24).arg(at.y() - 6));
    d.hide();
}
