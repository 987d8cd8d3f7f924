// The hot-key dialogs against an emulated frame through the whole stack.
#include <gtest/gtest.h>

#include "../../support/OffInterfaceThread.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <fstream>

#include "HotKeyDevice.h"
#include "Quennet.h"
#include "HotKeyDialogs.h"
#include "emu_frame.h"
#include "ui/EmulatedTouch.h"
#include "ui/RecordingPrompter.h"
#include "../../support/TestApp.h"
#include "../../support/TicksDuring.h"
#include "../../support/WhenShown.h"

#include <QScreen>
#include <QTest>

#include <cmath>

using namespace korvane;
namespace fs = std::filesystem;

namespace {

// Qt widgets need a QApplication, so each test that builds a dialog calls this first and ignores
// the result.
QApplication& app()
{
    tf_test::TestApp("Korvane");
    return *qApp;
}

// The command that writes one bar. Tests count it in the frame's log to tell how many bars were
// sent.
constexpr uint8_t SetBar = 52;

std::string TempDir()
{
    std::string t = (fs::temp_directory_path() / "korvane-hk-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer it is given, so t must be writable; the result is
    // copied into the returned string. The directory exists from then on and the caller removes
    // it.
    return ::mkdtemp(t.data());
}

// Joins the four bars in order, 170 bytes each, so bar i starts at 170 * i. A saved file has the
// same layout and can be compared with this directly.
std::array<uint8_t, 680> FrameBars(test::EmuFrame& f)
{
    return f.State([](emulator::firstline::FrameState& s) {
        std::array<uint8_t, 680> all{};
        for (size_t i = 0; i < 4; ++i)
            std::copy(s.hotKeyBars[i].begin(), s.hotKeyBars[i].end(), all.begin() + 170 * i);
        return all;
    });
}

} // namespace

TEST(HotKeyFrame, BarRecordsRoundTripThroughTheFrameInBothGenerations)
{
    for (bool isNew : {true, false}) {
        test::EmuFrame frame(isNew);
        HotKeyBar bar;
        bar.flags = HotKeyBar::FlagOn | HotKeyBar::FlagVertical;
        bar.keyCount = 3;
        // Negative values beside ones near the top of the signed 16-bit range show that both sign
        // and size survive the trip.
        bar.crossMin = -20;
        bar.crossMax = 31000;
        bar.start = 32000;
        bar.end = -5;
        bar.keys[2] = {255, {0xE0, 0x04, 0x05, 0xE7}};
        ASSERT_EQ(test_support::OffInterfaceThread([&] { return SendHotKeyBar(bar, 2); }), 0);
        HotKeyBar back;
        ASSERT_EQ(test_support::OffInterfaceThread([&] { return ReadHotKeyBar(2, back); }), 0);
        EXPECT_EQ(back.Bytes(), bar.Bytes());

        // Taken literally, a record of 0xFF bytes would have all flags set and 255 keys. Reading
        // must turn it into a bar that is off and empty.
        frame.State([](emulator::firstline::FrameState& s) { s.hotKeyBars[1].fill(0xFF); });
        ASSERT_EQ(test_support::OffInterfaceThread([&] { return ReadHotKeyBar(1, back); }), 0);
        EXPECT_EQ(back.flags, 0) << "erased bar";
        EXPECT_EQ(back.keyCount, 0);
    }
}

TEST(HotKeyConfig, FileSaveLoadAndClearAll)
{
    app();
    test::EmuFrame frame(true);
    ui::RecordingPrompter prompts;
    const std::string dir = TempDir();
    DlgHotKeyConfig dlg;
    ASSERT_TRUE(dlg.Create());

    // Save: the name gets ".hck" and the file holds the frame's 680 bytes.
    prompts.files.push_back(QString::fromStdString(dir + "/bars.HCK"));
    // The prompter answers the file question with the queued name. The extension is compared with
    // its case, so "bars.HCK" does not count as having one and becomes "bars.HCK.hck".
    dlg.SaveHotKeyFile();
    std::ifstream in(dir + "/bars.HCK.hck", std::ios::binary);
    std::vector<uint8_t> saved((std::istreambuf_iterator<char>(in)), {});
    const auto bars = FrameBars(frame);
    EXPECT_EQ(saved, std::vector<uint8_t>(bars.begin(), bars.end()));
    ASSERT_EQ(prompts.messages().size(), 1u) << "the done box";
    prompts.shown.clear();

    // A 170-byte file: bar 0 from it, bars 1..3 sent as zeros; the pages show it.
    HotKeyBar one;
    one.flags = HotKeyBar::FlagOn;
    one.keyCount = 2;
    // 0x29 is the HID usage of Escape, which row 1 must show after loading. With two keys, row 2
    // has to be hidden.
    one.keys[1].codes = {0x29, 0, 0, 0};
    const auto oneBytes = one.Bytes();
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the dialog opens it.
    std::ofstream(dir + "/one.hck", std::ios::binary).write(reinterpret_cast<const char*>(oneBytes.data()), 170);
    prompts.files.push_back(QString::fromStdString(dir + "/one.hck"));
    // Count clears the log it reads. Calling it here drops earlier writes, so the next count
    // covers the load alone.
    frame.Count(SetBar);
    dlg.LoadHotKeyFile();
    EXPECT_EQ(frame.Count(SetBar), 4);
    auto after = FrameBars(frame);
    EXPECT_TRUE(std::equal(oneBytes.begin(), oneBytes.end(), after.begin()));
    EXPECT_TRUE(std::all_of(after.begin() + 170, after.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(dlg.page(0).RowText(1), "ESCAPE");
    EXPECT_FALSE(dlg.page(0).RowShown(2));
    EXPECT_TRUE(prompts.messages().empty());

    // A file longer than four bars is refused before anything is sent.
    std::ofstream(dir + "/big.hck") << std::string(1000, 'x');
    prompts.files.push_back(QString::fromStdString(dir + "/big.hck"));
    dlg.LoadHotKeyFile();
    // The 1000 bytes exceed the 680 of four bars. Zero writes shows that the size is checked
    // before the first bar goes out, so a refused file leaves no bar changed.
    EXPECT_EQ(frame.Count(SetBar), 0);
    ASSERT_EQ(prompts.messages().size(), 1u);
    EXPECT_TRUE(prompts.messages()[0].contains("Error code:0"));

    dlg.ClearAllHotKeys();
    after = FrameBars(frame);
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_FALSE(dlg.page(0).RowShown(0));
    fs::remove_all(dir);
}

TEST(HotKeyPage, ChordEditsSendOnlyChangesAndSwitchSendsAtOnce)
{
    app();
    test::EmuFrame frame(false);
    HotKeyBar bar;
    // All flag bits set together with 200 keys stands for a bar with no usable record: page 3 must
    // show it switched off and without rows, although FlagOn is among the set bits.
    bar.flags = 0xFF;
    bar.keyCount = 200;
    ASSERT_EQ(test_support::OffInterfaceThread([&] { return SendHotKeyBar(bar, 3); }), 0);
    bar.flags = HotKeyBar::FlagOn;
    bar.keyCount = 2;
    bar.keys[0].codes = {4, 5, 6, 7};
    ASSERT_EQ(test_support::OffInterfaceThread([&] { return SendHotKeyBar(bar, 0); }), 0);

    DlgHotKeyCal erased(3);
    erased.Create();
    EXPECT_FALSE(erased.IsDlgButtonChecked(DlgHotKeyCal::SwitchedOn));
    EXPECT_FALSE(erased.RowShown(0));

    DlgHotKeyCal page(0);
    page.Create();
    EXPECT_TRUE(page.IsDlgButtonChecked(DlgHotKeyCal::SwitchedOn));
    EXPECT_EQ(page.RowText(0), "a+b+c+d");
    std::array<uint8_t, 4> answer{4, 5, 6, 7};
    // Takes the place of the chord editor, and returning true accepts the chord. It captures
    // answer by reference, so changing answer[3] below changes what the next click returns.
    page.chooseChord = [&](std::array<uint8_t, 4>& codes) {
        codes = answer;
        return true;
    };
    frame.Count(SetBar);
    ASSERT_TRUE(page.Click(DlgHotKeyCal::FirstEdit + 0));
    EXPECT_EQ(frame.Count(SetBar), 0) << "same chord: nothing sent";
    // Usages 4 to 8 are the letters a to e, so the last key of the chord changes from d to e.
    answer[3] = 8;
    page.Click(DlgHotKeyCal::FirstEdit + 0);
    EXPECT_EQ(frame.Count(SetBar), 1);
    EXPECT_EQ(page.RowText(0), "a+b+c+e");
    // A record has 10 bytes before its keys, and each key has its end byte before its four codes.
    // Byte 10 + 4 is therefore the fourth code of key 0.
    EXPECT_EQ(FrameBars(frame)[10 + 4], 8);

    page.Click(DlgHotKeyCal::SwitchedOn);
    EXPECT_EQ(frame.Count(SetBar), 1);
    EXPECT_EQ(FrameBars(frame)[0] & HotKeyBar::FlagOn, 0);
    EXPECT_TRUE(page.PreTranslateKeyDown(Qt::Key_Escape, false));
}

TEST(HotKeyPage, RelocationByFrameContactsAsksAndSends)
{
    app();
    test::EmuFrame frame(true);
    ui::RecordingPrompter prompts;
    prompts.answers.push_back(ui::IDYES);
    DlgHotKeyCal page(1);
    page.Create();
    // Three keys along x, each held for 15 reads and lifted.
    frame.State([](emulator::firstline::FrameState& s) {
        // Each key takes 16 reads, 15 touched and one lifted; the lift separates it from the next.
        // The y values drift through 500, 510 and 520 to give the bar an extent across its length.
        for (int16_t x : {1000, 2000, 3000}) {
            for (int i = 0; i < 15; ++i)
                s.queuedContacts.push_back({7, x, int16_t(500 + (x - 1000) / 100)});
            s.queuedContacts.push_back({0, 0, 0});
        }
    });
    page.Click(DlgHotKeyCal::Relocate);
    ASSERT_TRUE(page.Relocating());
    // 48 ticks use up the queue exactly: three keys of 16 reads.
    for (int i = 0; i < 48; ++i)
        page.OnTimer(DlgHotKeyCal::RelocationTimer);
    EXPECT_EQ(page.bar().keyCount, 3);
    // The second click ends the relocation, asks with the number of keys found and, on the queued
    // yes, sends the bar.
    page.Click(DlgHotKeyCal::Relocate);
    EXPECT_FALSE(page.Relocating());
    ASSERT_EQ(prompts.messages().size(), 1u);
    EXPECT_TRUE(prompts.messages()[0].contains("3"));
    HotKeyBar stored;
    ASSERT_EQ(test_support::OffInterfaceThread([&] { return ReadHotKeyBar(1, stored); }), 0);
    EXPECT_EQ(stored.keyCount, 3);
    // The keys lie 1000 apart and the bar reaches half of that beyond the outer ones: 1000 - 500
    // and 3000 + 500. Key 0 ends midway to key 1, at 1500, stored as a share of the bar's length
    // in 255ths: (1500 - 500) / 3000 * 255 = 85. crossMax is the largest y seen.
    EXPECT_EQ(stored.start, 500);
    EXPECT_EQ(stored.end, 3500);
    EXPECT_EQ(stored.keys[0].end, 85);
    EXPECT_EQ(stored.crossMax, 520);
}

TEST(QuickSet, AllBarsOffOpensTheEditorAndCornersMoveABar)
{
    app();
    test::EmuFrame frame(true);
    frame.State([](emulator::firstline::FrameState& s) {
        for (auto& b : s.hotKeyBars)
            b.fill(0);
    });
    {
        DlgHotKeyQuickSet quick;
        // With no bar switched on there is nothing to pick, so the dialog must end by itself with
        // details() set. No input is queued here, and a dialog that stayed open would block the
        // test.
        EXPECT_EQ(quick.DoModal(), ui::IDOK);
        EXPECT_TRUE(quick.details());
    }

    HotKeyBar bar;
    bar.flags = HotKeyBar::FlagOn;
    bar.keyCount = 4;
    bar.start = 1000;
    bar.end = 7000;
    ASSERT_EQ(test_support::OffInterfaceThread([&] { return SendHotKeyBar(bar, 2); }), 0);
    ui::RecordingPrompter prompts;
    DlgHotKeyQuickSet quick;
    quick.Create();
    // Only bars that are on get a button. The buttons count from one and the device calls from
    // zero, so bar 2 is Bar3.
    EXPECT_FALSE(quick.IsControlShown(DlgHotKeyQuickSet::Bar1));
    EXPECT_TRUE(quick.IsControlShown(DlgHotKeyQuickSet::Bar3));
    frame.State([](emulator::firstline::FrameState& s) {
        // The far corner is touched first. The stored bar must still run from 3000 to 6000, so the
        // order of the touches does not matter.
        for (int16_t x : {6000, 3000}) {
            for (int i = 0; i < 15; ++i)
                s.queuedContacts.push_back({7, x, 100});
            s.queuedContacts.push_back({0, 0, 0});
        }
    });
    quick.show();
    ASSERT_TRUE(quick.Click(DlgHotKeyQuickSet::Bar3));
    // The prompt is read whole: it wraps and the dialog makes room for it.
    QApplication::processEvents();
    auto* prompt = quick.control<QLabel>(DlgHotKeyQuickSet::Prompt);
    ASSERT_TRUE(prompt && prompt->isVisible());
    EXPECT_GE(prompt->height(), prompt->heightForWidth(prompt->width()));
    EXPECT_GE(prompt->width(), std::min(prompt->sizeHint().width(), quick.width() - 40));
    // Two corners take 32 reads. The loop ends when the capture stops its timer, which shows as a
    // negative interval; the limit of 40 keeps a capture that never finishes from hanging the
    // test.
    for (int i = 0; i < 40 && quick.TimerInterval(DlgHotKeyQuickSet::CaptureTimer) >= 0; ++i)
        quick.OnTimer(DlgHotKeyQuickSet::CaptureTimer);
    HotKeyBar stored;
    ASSERT_EQ(test_support::OffInterfaceThread([&] { return ReadHotKeyBar(2, stored); }), 0);
    EXPECT_EQ(stored.start, 3000);
    EXPECT_EQ(stored.end, 6000);
    ASSERT_EQ(prompts.messages().size(), 1u) << "the done box";
    EXPECT_FALSE(prompts.messages()[0].contains("Error"));
}

TEST(KeyDialogs, ChordEditorAndKeyTest)
{
    app();
    test::EmuFrame frame(true);
    DialogHotBtn btn;
    btn.codes = {1, 2, 3, 4};
    btn.Create();
    // The chosen field decides where a double-clicked list row goes: row 3 holds usage 4 and
    // replaces the third code.
    btn.SetFocusIndex(2);
    btn.OnListDoubleClick(3); // usage 0x04
    // A code is one byte, so 300 is kept as 300 - 256 = 44.
    btn.SetDlgItemText(DialogHotBtn::Code1 + 3, "300");
    btn.OnOK();
    EXPECT_EQ(btn.codes, (std::array<uint8_t, 4>{1, 2, 4, 44}));

    DlgHotkeyTest t;
    t.Create();
    t.PreTranslateKeyDown(Qt::Key_Control, false);
    t.PreTranslateKeyDown(Qt::Key_A, false);
    // An auto-repeated press of a held key must not add it again, so the text below names A once.
    t.PreTranslateKeyDown(Qt::Key_A, true);
    const QString text = t.GetDlgItemText(DlgHotkeyTest::HeldText);
    // The spaces inside a key's brackets do not break.
    EXPECT_EQ(text, QString("(\u00A0Ctrl\u00A0) + (\u00A0A\u00A0)")) << text.toStdString();
    t.PreTranslateKeyUp(Qt::Key_A, false);
    // Control was never released, yet nothing is held any more: letting go of A ends the whole
    // combination.
    EXPECT_TRUE(t.held().Keys().empty());
    // A three-key combination is shown whole, clear of the box below it.
    t.show();
    for (int key : {Qt::Key_Control, Qt::Key_Shift, Qt::Key_F12})
        t.PreTranslateKeyDown(key, false);
    QApplication::processEvents();
    auto* held = t.control<QLabel>(DlgHotkeyTest::HeldText);
    auto* box = t.control<QWidget>(DlgHotkeyTest::DisableTouch);
    ASSERT_TRUE(held && box);
    EXPECT_GE(held->width(), held->sizeHint().width()) << held->text().toStdString();
    EXPECT_FALSE(held->geometry().intersects(box->geometry()));
    t.PreTranslateKeyUp(Qt::Key_F12, false);
    t.hide();
    // Touch switched off through the box stays off.
    t.CheckDlgButton(DlgHotkeyTest::DisableTouch, 1);
    // Each click turns the box over. The first switches touch on and the second off again, so the
    // frame's byte 148, where 1 means touch is off, must follow the box both times.
    t.Click(DlgHotkeyTest::DisableTouch);
    t.Click(DlgHotkeyTest::DisableTouch);
    const uint8_t off = frame.State([](emulator::firstline::FrameState& s) { return s.control[148]; });
    EXPECT_EQ(off, t.IsDlgButtonChecked(DlgHotkeyTest::DisableTouch) ? 1 : 0);
}

// The key test's read of the touch switch and the switch itself run on the
// device worker: a frame that stops answering leaves the window's events
// going, and the outcome is what a failed command gave before; answering,
// the box and the frame agree as before.
TEST(KeyDialogs, KeyTestOnASilentFrameLeavesTheWindowRunning)
{
    app();
    test::EmuFrame frame(true);
    ui::RecordingPrompter prompts;
    auto touchOff = [&] { return frame.State([](emulator::firstline::FrameState& s) { return s.control[148]; }); };
    for (bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "silent" : "answering");
        // The frame starts with touch off, so the box can only become checked by a read that
        // worked. On the silent frame it stays unchecked.
        frame.State([](emulator::firstline::FrameState& s) { s.control[148] = 1; });
        prompts.shown.clear();
        DlgHotkeyTest t;
        if (silent)
            frame.Silence();
        int ticks = tf_test::TicksDuring([&] { t.Create(); });
        if (silent) {
            // Ticks are asked for only on the silent frame, where the wait is long; an answering
            // one may be done before the first tick.
            EXPECT_GT(ticks, 0) << "opening";
        }
        EXPECT_EQ(t.IsDlgButtonChecked(DlgHotkeyTest::DisableTouch), silent ? 0 : 1) << "an unread switch shows on";

        ASSERT_EQ(test_support::OffInterfaceThread([] { return VZ_Open(0); }), 0); // a command that timed out leaves the frame closed
        // Box and frame are both set to touch off, whatever the opening left, so the click asks
        // for touch on in both rounds. If the command fails, the byte stays 1 and one message is
        // shown.
        t.CheckDlgButton(DlgHotkeyTest::DisableTouch, 1);
        frame.State([](emulator::firstline::FrameState& s) { s.control[148] = 1; });
        if (silent)
            frame.Silence();
        ticks = tf_test::TicksDuring([&] { t.Click(DlgHotkeyTest::DisableTouch); }); // unchecks: touch on
        if (silent) {
            EXPECT_GT(ticks, 0) << "switching";
        }
        EXPECT_EQ(prompts.messages(), silent ? QStringList{QString::fromUtf8("设定失败")} : QStringList{});
        EXPECT_EQ(touchOff(), silent ? 1 : 0);
        // The switch that timed out closed the frame again, so it is opened here for the next
        // round.
        ASSERT_EQ(test_support::OffInterfaceThread([] { return VZ_Open(0); }), 0);
    }
}

TEST(KeyDialogs, EscapeClosesTheKeyTestOnlyOnKeyUp)
{
    app();
    test::EmuFrame frame(false);
    DlgHotkeyTest t;
    bool runningAfterDown = false;
    // DoModal does not return until the dialog ends, so the keys are sent from a callback that
    // runs once the dialog is shown.
    tf_test::WhenShown keys([&t]() -> QWidget* { return &t; }, [&](QWidget&) {
        t.PreTranslateKeyDown(Qt::Key_Escape, false);
        runningAfterDown = t.isRunning();
        // Held keys can report repeated releases. One of these must leave the dialog running; only
        // the true release below ends it.
        t.PreTranslateKeyUp(Qt::Key_Escape, true); // auto-repeat: no real release
        runningAfterDown = runningAfterDown && t.isRunning();
        t.PreTranslateKeyUp(Qt::Key_Escape, false);
    });
    EXPECT_EQ(t.DoModal(), ui::IDOK);
    EXPECT_TRUE(runningAfterDown);
}

// With emulated frames the mouse places the keys: three presses held over
// the page, read back as the frame's contacts in its own coordinates.
TEST(HotKeyPage, RelocationWithTheMouseOnAnEmulatedFrame)
{
    app();
    test::EmuFrame frame(true);
    ui::EnableEmulatedTouch();
    ui::RecordingPrompter prompts;
    prompts.answers.push_back(ui::IDYES);
    DlgHotKeyCal page(1);
    page.Create();
    page.show();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    page.Click(DlgHotKeyCal::Relocate);
    ASSERT_TRUE(page.Relocating());
    // Bar 1 runs down the side of the screen: three presses one below the other.
    std::vector<QPoint> pressed;
    for (int k = 0; k < 3; ++k)
        pressed.push_back(page.mapToGlobal(QPoint(30, 20 + 40 * k)));
    // The mouse follows the same rhythm as queued contacts: 15 ticks pressed, then one after the
    // release, so that the lift is read before the next press begins.
    for (const QPoint& at : pressed) {
        QTest::mousePress(&page, Qt::LeftButton, {}, page.mapFromGlobal(at));
        for (int i = 0; i < 15; ++i)
            page.OnTimer(DlgHotKeyCal::RelocationTimer);
        QTest::mouseRelease(&page, Qt::LeftButton, {}, page.mapFromGlobal(at));
        page.OnTimer(DlgHotKeyCal::RelocationTimer);
    }
    EXPECT_EQ(page.bar().keyCount, 3);
    page.Click(DlgHotKeyCal::Relocate);
    HotKeyBar stored;
    ASSERT_EQ(test_support::OffInterfaceThread([&] { return ReadHotKeyBar(1, stored); }), 0);
    EXPECT_EQ(stored.keyCount, 3);
    // The bar reaches half a key beyond the first and the last press.
    const auto frameY = [&](int py) { return std::lround(double(py - screen.y()) / screen.height() * 32767); };
    const long first = frameY(pressed.front().y()), last = frameY(pressed.back().y());
    // Three presses span two key distances, so a quarter of the span is half a key. In pixels the
    // presses are 40 apart and span 80, and 80 / 4 = 20. The tolerance of 3 takes up rounding
    // between pixels and frame units.
    EXPECT_NEAR(stored.start, first - (last - first) / 4, 3);
    EXPECT_NEAR(stored.end, last + (last - first) / 4, 3);
    page.hide();
}

TEST(KeyDialogs, KeyTestNamesModifierKeys)
{
    // Meta and the left Super key must share one name, while AltGr keeps a name apart from Alt.
    const std::pair<int, const char*> cases[] = {
        {Qt::Key_Control, "Ctrl"}, {Qt::Key_Shift, "Shift"}, {Qt::Key_Alt, "Alt"}, {Qt::Key_Meta, "Super"},
        {Qt::Key_Super_L, "Super"}, {Qt::Key_AltGr, "AltGr"}, {Qt::Key_A, "A"}, {Qt::Key_F5, "F5"},
    };
    for (const auto& [key, name] : cases)
        EXPECT_EQ(KeyTestName(key).toStdString(), name) << key;
}
