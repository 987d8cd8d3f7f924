// The engine as the program runs it: bound to device type 4 in the host.
#include <gtest/gtest.h>

#include "Engine4TestUtil.h"

#include "TouchEngineHost.h"

namespace {

using namespace engine4test;

TEST(Engine4Host, HostLoadsATypeFourPatternAndTracksADisc)
{
    Rig rig; // the pattern with the engine's entry layout
    TouchEngineHost host;
    EngineOptions options;
    options.workBufferRequest = -1; // the base buffer the program uses
    options.touchLimit = 10;
    ASSERT_TRUE(host.LoadScanPattern(rig.pattern.bytes.data(), rig.pattern.bytes.size(), &options))
        << HostResultText(host.LastResult());
    EXPECT_EQ(host.LastInitResult(), 0);
    auto& st = *static_cast<engine4::State*>(host.Context()->state);
    const int a = st.pitch;
    beamsim::SynthOptions opt;
    opt.statusWord = 0xFFFFFFFF;
    beamsim::FrameSynth synth(rig.pattern, opt);
    synth.AddTouch({1, int16_t(3 * a), {{500, 1000, 500}, {1500, 1000, 500}}});
    beamsim::SynthFrame f;
    panel::engine::ScanFrame frame;
    uint8_t result = 0;
    int reported = 0;
    for (int i = 0; i < 200; ++i) {
        synth.Next(f);
        beamsim::ToScanFrame(f, frame);
        for (int k = 1; k < 4; ++k)
            frame.header[k] = 0xFFFFFFFF;
        ASSERT_TRUE(host.FeedFrame(frame));
        result = host.ProcessFrame();
        if (i == 90)
            for (auto* t = st.touches.off ? reinterpret_cast<engine4::TouchTrack*>(host.WorkBuffer() + st.touches.off) : nullptr; t;
                 t = t->next.off ? reinterpret_cast<engine4::TouchTrack*>(host.WorkBuffer() + t->next.off) : nullptr)
                reported += t->state == 3;
    }
    EXPECT_EQ(reported, 1);
    // Lifted at 1.5 s: nothing holds an id at the end.
    EXPECT_EQ(result, panel::engine::engineresult::kNothing);
    // The status byte and mask of the frame fed before come back in the frame.
    EXPECT_EQ(frame.flags, 0xFF);
}

} // namespace
