// A write to a frame already known to be gone: the library gives -1 before
// anything goes out, so the write is said as not written (the frame, back,
// holds what it held), never as one the frame may hold.
#include <gtest/gtest.h>

#include <QStringList>

#include <functional>

#include "../hotkeys/emu_frame.h"
#include "FrameHeld.h"
#include "HotKeyDialogs.h"
#include "KorvaneAppTest.h"
#include "QuennetFrame.h"

using namespace korvane;
using test::HeldBy;

namespace {

struct GoneWrite {
    const char* name;
    bool isNew;
    // Opens the writer on the frame while it is there; gives the write to do.
    std::function<std::function<void()>()> open;
    const char* notWritten; // the start of the text of a write that did not reach the frame
};

void PrintTo(const GoneWrite& c, std::ostream* os) { *os << c.name; }

std::unique_ptr<DialogOption> g_options;
std::unique_ptr<DlgHotKeyCal> g_page;

std::function<void()> OpenOptions(int control)
{
    g_options = std::make_unique<DialogOption>();
    EXPECT_TRUE(g_options->Create());
    return [control] { EXPECT_TRUE(g_options->Click(control)); };
}

std::function<void()> OpenBarPage()
{
    g_page = std::make_unique<DlgHotKeyCal>(0);
    EXPECT_TRUE(g_page->Create());
    return [] { EXPECT_TRUE(g_page->Click(DlgHotKeyCal::SwitchedOn)); };
}

const GoneWrite kWrites[] = {
    {"OptionSwapXYNew", true, [] { return OpenOptions(DialogOption::SwapXY); },
     "The setting could not be written to the frame (error -1)"},
    {"OptionMouseModeOld", false, [] { return OpenOptions(RadioMouse); },
     "The setting could not be written to the frame (error -1)"},
    {"HotKeyBarNew", true, OpenBarPage, "The hot-key bar could not be written to the frame (error -1)"},
    {"HotKeyBarOld", false, OpenBarPage, "The hot-key bar could not be written to the frame (error -1)"},
};

class WriteToGoneFrame : public test::KorvaneAppTest, public ::testing::WithParamInterface<GoneWrite> {
protected:
    void TearDown() override
    {
        g_options.reset();
        g_page.reset();
        KorvaneAppTest::TearDown();
    }
};

TEST_P(WriteToGoneFrame, SaidAsNotWrittenAndNothingSent)
{
    const GoneWrite& c = GetParam();
    test::EmuFrame frame(c.isNew);
    const std::function<void()> write = c.open();
    const test::Held before = HeldBy(frame);
    frame.Unplug();
    // The first write finds the frame gone on its way (its answer lost, so
    // it may have gone out); from then on the library knows it is gone.
    write();
    prompter.shown.clear();
    write();
    const QStringList said = prompter.messages();
    ASSERT_EQ(said.size(), 1) << said.join(" | ").toStdString();
    EXPECT_TRUE(said[0].startsWith(c.notWritten)) << said[0].toStdString();
    EXPECT_FALSE(said[0].contains("may hold")) << said[0].toStdString();
    frame.Plug();
    EXPECT_TRUE(HeldBy(frame) == before) << "the frame is as it was";
}

INSTANTIATE_TEST_SUITE_P(Writers, WriteToGoneFrame, ::testing::ValuesIn(kWrites),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
