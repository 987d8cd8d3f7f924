// The host driving an engine: work-buffer size and fill, FeedFrame copy-in
// and copy-back, the host's own feed of types 3, 5 and 9, ApplyConfig and
// Release.
#include "HostTestEngine.h"
#include "ScanPatternBuilder.h"

#include <gtest/gtest.h>

#include <vector>

using namespace panel::engine;
using hosttest::HostTestEngine;
using hosttest::StateOf;
using hosttest::TestHost;

namespace {

// Drives a real host with the recording test engine and compares what the caller gets back with
// what the engine noted in its state. Most tests build a typical scan pattern for one device type,
// load it, feed frames or apply settings, and then look at the context, the buffers and the
// counters. Several loop over device types, because the host treats them differently in buffer
// size, exchanged header words, feeding and resets. References into the engine's state or context
// are good only until the next load or Release.
beamsim::BuiltPattern Typical(uint8_t type)
{
    return beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::Typical(type)).Build();
}

TEST(HostWorkBuffer, SizeFormula)
{
    struct Case {
        uint8_t type;
        bool withOptions;
        int32_t request;
        uint8_t touchLimit;
        int32_t size;
    };
    // Without options or with a negative request the size is a fixed base, 17664 for types 3 and 9
    // here and 46080 for types 1 and 5. A positive request is taken as it is. Zero means the
    // larger of 1 MiB and a sum of the base, 5120 bytes per touch and 10240 shifted left by a step
    // that grows with the limit. With 49 touches even a shift of 5 gives only 624640, so 1 MiB
    // wins.
    const Case cases[] = {
        {1, false, 0, 0, 46080},
        {3, false, 0, 0, 17664},
        {9, false, 0, 0, 17664},
        {5, true, -1, 10, 46080},
        {9, true, -7, 10, 17664},
        {4, true, 70000, 10, 70000},
        {1, true, 0, 0, 1048576},          // max(1 MiB, 10240 + 46080)
        {1, true, 0, 100, 1048576},        // (10240 << 2) + 46080 + 512000 = 599040
        {1, true, 0, 200, 1233920},        // (10240 << 4) + 46080 + 1024000
        {3, true, 0, 200, 1205504},        // (10240 << 4) + 17664 + 1024000
        {8, true, 0, 255, 1679360},        // (10240 << 5) + 46080 + 1305600
        {2, true, 0, 49, 1048576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << int(c.type) << " request " << c.request << " n " << int(c.touchLimit));
        EngineOptions o;
        o.workBufferRequest = c.request;
        o.touchLimit = c.touchLimit;
        EXPECT_EQ(WorkBufferSize(c.type, c.withOptions ? &o : nullptr, c.touchLimit), c.size);
    }
}

TEST(HostWorkBuffer, FilledWith0FAndAllocatedAnewOnEveryLoad)
{
    const beamsim::BuiltPattern p = Typical(1);
    TestHost host;
    EngineOptions o;
    o.touchLimit = 100;
    ASSERT_TRUE(host.LoadScanPattern(p.bytes.data(), p.bytes.size(), &o));
    EXPECT_EQ(host.WorkBufferRequested(), 1048576);
    EXPECT_TRUE(StateOf(host).bufferWasFilled);
    // The engine's Init used the buffer from both ends; the middle keeps the fill.
    const uint8_t* buf = host.WorkBuffer();
    EXPECT_EQ(buf[1048576 / 2], 0x0F);

    // A negative request asks for the small base size. Going from large to small is what exposes
    // reuse, because a kept buffer would still report the capacity of 1 MiB.
    o.workBufferRequest = -1;
    ASSERT_TRUE(host.LoadScanPattern(p.bytes.data(), p.bytes.size(), &o));
    EXPECT_EQ(host.WorkBufferRequested(), 46080);
    EXPECT_EQ(host.WorkBufferCapacity(), 46080); // released with the heap, not reused
    // The flag comes from the second Init, so it shows that the new buffer was filled as well.
    EXPECT_TRUE(StateOf(host).bufferWasFilled);
}

TEST(HostWorkBuffer, TooSmallBufferLeavesNoEngine)
{
    const beamsim::BuiltPattern p = Typical(1);
    TestHost host;
    EngineOptions o;
    // The largest size that the test engine's Init still refuses; it returns before touching the
    // buffer or setting a state.
    o.workBufferRequest = 60;
    EXPECT_FALSE(host.LoadScanPattern(p.bytes.data(), p.bytes.size(), &o));
    EXPECT_EQ(host.LastResult(), HostResult::EngineRefused);
    EXPECT_EQ(host.LastInitResult(), engineresult::kNoRoom);
    ScanFrame f;
    EXPECT_FALSE(host.FeedFrame(f));
}

TEST(HostEngine, ContextFromOptionsAndGeometryFromTheEngine)
{
    const beamsim::BuiltPattern p = Typical(8);
    TestHost host;
    EngineOptions o;
    o.touchLimit = 10;
    o.options = 0x10;
    o.groupOptions = 1;
    ASSERT_TRUE(host.LoadScanPattern(p.bytes.data(), p.bytes.size(), &o));
    const EngineContext& c = *host.Context();
    EXPECT_EQ(c.touchLimit, 10);
    EXPECT_EQ(c.options, 0);          // type 8 has no option bytes
    EXPECT_EQ(c.inlineRecord, nullptr);
    // The engine must work on the host's own copy, not on the caller's bytes.
    EXPECT_EQ(c.scanPattern, host.PatternCopy());
    EXPECT_NE(c.scanPattern, p.bytes.data());
    EXPECT_EQ(PackedConfigView({c.packedConfig, c.packedConfigLength}).FunSettings(), packedconfig::kFunSettingsDefault);
    EXPECT_EQ(StateOf(host).overlay, host.Overlay());
    EXPECT_EQ(host.Geometry().frameDataLength, p.beams.size());
    EXPECT_EQ(host.Geometry().touchWidth, p.touchWidth);
    EXPECT_EQ(host.Geometry().zoneColumns * host.Geometry().zoneRows > 0, true);

    // Same host and same options, so the differences below come from the pattern's type alone: the
    // option byte now arrives, the inline record points into the context itself, and the settings
    // default changes.
    const beamsim::BuiltPattern p3 = Typical(3);
    ASSERT_TRUE(host.LoadScanPattern(p3.bytes.data(), p3.bytes.size(), &o));
    EXPECT_EQ(host.Context()->options, 0x10);
    EXPECT_EQ(host.Context()->inlineRecord, host.Context()->inlineStorage);
    EXPECT_EQ(PackedConfigView({host.Context()->packedConfig, host.Context()->packedConfigLength}).FunSettings(),
              packedconfig::kFunSettingsS);
    EXPECT_EQ(host.Geometry().zoneColumns, 0); // types 3, 5, 9 have no zones
}

// The frame borrows the vector's memory, so the vector must outlive it and must not be resized.
// The header words and flags get distinct values, which shows afterwards which of them were
// overwritten.
ScanFrame MakeFrame(std::vector<uint8_t>& data, uint32_t time, uint16_t length, uint32_t status)
{
    ScanFrame f;
    f.timeStamp = time;
    f.length = length;
    f.capacity = uint32_t(data.size());
    f.data = data.data();
    f.header[0] = status;
    f.header[1] = 0x11;
    f.header[2] = 0x22;
    f.header[3] = 0x33;
    f.flags = 0x5A;
    return f;
}

TEST(HostFeed, CopyBackGivesThePreviousFramesOutput)
{
    const beamsim::BuiltPattern p = Typical(1);
    TestHost host;
    ASSERT_TRUE(host.LoadScanPattern(p.bytes.data(), p.bytes.size(), nullptr));
    const uint16_t beams = host.Geometry().frameDataLength;
    std::vector<uint8_t> data(beams, 77);

    // Five bytes short on purpose: this length marks the buffer, so it can be recognised when it
    // comes back with frame 2.
    ScanFrame f1 = MakeFrame(data, 1000, beams - 5, 0x1FFFFFFE);
    ASSERT_TRUE(host.FeedFrame(f1));
    // Back comes the buffer the engine held before: the Init frame, with
    // the output the engine wrote while taking frame 1.
    EXPECT_EQ(f1.length, beams);
    EXPECT_EQ(f1.header[0], HostTestEngine::kOutputTag | 1);
    EXPECT_EQ(f1.header[1], 0x11u) << "type 1 exchanges only the status word";
    EXPECT_EQ(f1.flags, 0x5A);
    // Read after the swap, so this is the buffer the host filled from frame 1, with its status
    // still as sent.
    const FrameBuffer& cur = *host.Context()->currentFrame;
    EXPECT_EQ(cur.timeStamp, 1000u);
    EXPECT_EQ(cur.status, 0x1FFFFFFEu);
    EXPECT_EQ(cur.Bytes()[0], 77);

    ScanFrame f2 = MakeFrame(data, 1033, beams, 0x1FFFFFFE);
    ASSERT_TRUE(host.FeedFrame(f2));
    EXPECT_EQ(f2.length, beams - 5) << "the length of frame 1";
    EXPECT_EQ(f2.header[0], HostTestEngine::kOutputTag | 2);
    // 1033 - 1000 = 33. Frame 1 lay 1000 after the initial time stamp 0, too far to count, and
    // left the interval at 10.
    EXPECT_EQ(StateOf(host).frameInterval, 33);
    EXPECT_EQ(host.ProcessFrame(), engineresult::kNothing);
    EXPECT_EQ(StateOf(host).processed, 1u);
}

// Types 4, 6, 7 and 8 take the flags byte and all four header words (type 7
// reads its status and zone word from the first; the others travel too).
TEST(HostFeed, FlagsAndAllWordsForTypes4To8)
{
    for (uint8_t type : {4, 6, 7, 8}) {
        SCOPED_TRACE(int(type));
        const beamsim::BuiltPattern p = Typical(type);
        TestHost host;
        ASSERT_TRUE(host.LoadScanPattern(p.bytes.data(), p.bytes.size(), nullptr));
        std::vector<uint8_t> data(host.Geometry().frameDataLength, 9);
        ScanFrame f1 = MakeFrame(data, 10, 4, 0x1234);
        ASSERT_TRUE(host.FeedFrame(f1));
        EXPECT_EQ(host.Context()->currentFrame->flags, 0x5A);
        EXPECT_EQ(host.Context()->currentFrame->status, 0x1234u);
        // Header words 1 to 3 map to deviceWords 0 to 2, so 0x33 from header[3] lands in the last
        // one.
        EXPECT_EQ(host.Context()->currentFrame->deviceWords[2], 0x33u);
        EXPECT_EQ(f1.flags, 0x41);
        EXPECT_EQ(f1.header[0], HostTestEngine::kOutputTag | 1);
        // The engine writes (feeds << 8) | i, so after one feed the words are 0x100 to 0x102 and
        // the flags 0x40 | 1.
        EXPECT_EQ(f1.header[1], (1u << 8) | 0);
        EXPECT_EQ(f1.header[3], (1u << 8) | 2);
    }
}

TEST(HostFeed, HostFeedsTypes3_5And9)
{
    for (uint8_t type : {3, 5, 9}) {
        SCOPED_TRACE(int(type));
        const beamsim::BuiltPattern p = Typical(type);
        TestHost host;
        ASSERT_TRUE(host.LoadScanPattern(p.bytes.data(), p.bytes.size(), nullptr));
        auto& st = StateOf(host);
        std::vector<uint8_t> data(host.Geometry().frameDataLength, 50);
        struct Step {
            uint32_t time;
            uint8_t interval; // after the frame
        };
        // 33 ms sets the interval, 300 ms and a step back keep it.
        const Step steps[] = {{1000, 10}, {1033, 33}, {1333, 33}, {1300, 33}, {1320, 20}, {1320 + 254, 254}, {1574 + 255, 254}};
        // With two buffers, each feed hands back the frame before it: first the full length set by
        // Init, then 1, 2 and so on.
        uint16_t previousLength = host.Geometry().frameDataLength;
        uint16_t length = 1;
        for (const Step& s : steps) {
            // The host fills the spare buffer, so this same buffer has to be the current one after
            // the feed.
            FrameBuffer* before = host.Context()->spareFrame;
            ScanFrame f = MakeFrame(data, s.time, length, 0);
            ASSERT_TRUE(host.FeedFrame(f));
            EXPECT_EQ(st.frameInterval, s.interval) << s.time;
            EXPECT_EQ(st.lastTimeStamp, s.time);
            EXPECT_EQ(host.Context()->currentFrame, before) << "swapped";
            EXPECT_EQ(st.currentData, before->Bytes());
            EXPECT_EQ(f.length, previousLength);
            // Init left 0xA0000000 in both buffers, so a status copied back from them on the first
            // feed would show up here instead of the 0 that was sent.
            EXPECT_EQ(f.header[0], 0u) << "no words come back";
            previousLength = length++;
        }
        EXPECT_EQ(st.feeds, 0u) << "the engine's Feed is not called";
    }
}

TEST(HostFeed, RefusesOverLongAndInconsistentFrames)
{
    const beamsim::BuiltPattern p = Typical(1);
    TestHost host;
    ASSERT_TRUE(host.LoadScanPattern(p.bytes.data(), p.bytes.size(), nullptr));
    const uint16_t beams = host.Geometry().frameDataLength;
    // Ten bytes larger than a frame, so that the over-long frame below is refused for its length
    // and not for its capacity.
    std::vector<uint8_t> data(beams + 10, 1);
    const FrameBuffer* spare = host.Context()->spareFrame;
    const uint32_t spareTime = spare->timeStamp;

    ScanFrame tooLong = MakeFrame(data, 500, uint16_t(beams + 1), 0);
    EXPECT_FALSE(host.FeedFrame(tooLong));
    ScanFrame beyondBuffer = MakeFrame(data, 500, beams, 0);
    // Here the length suits the engine, but the caller's buffer is one byte too short for it.
    beyondBuffer.capacity = beams - 1;
    EXPECT_FALSE(host.FeedFrame(beyondBuffer));
    ScanFrame noData = MakeFrame(data, 500, 3, 0);
    noData.data = nullptr;
    EXPECT_FALSE(host.FeedFrame(noData));

    // A refused frame must leave no trace: no swap, no new time stamp, no engine call, and the
    // caller's length unchanged.
    EXPECT_EQ(host.Context()->spareFrame, spare);
    EXPECT_EQ(spare->timeStamp, spareTime);
    EXPECT_EQ(StateOf(host).feeds, 0u);
    EXPECT_EQ(tooLong.length, beams + 1);
    ScanFrame exact = MakeFrame(data, 500, beams, 0);
    EXPECT_TRUE(host.FeedFrame(exact));
}

TEST(HostConfig, ApplyConfigResetsAsTheTableSays)
{
    struct Case {
        uint8_t type;
        uint32_t stateResets, contextResets;
        bool limitRestored;
    };
    // After a failed load of settings, types 1, 6 and 9 expect the state reset and the limit put
    // back, types 3 and 4 the context reset with the limit left at 0.
    const Case cases[] = {{1, 1, 0, true}, {3, 0, 1, false}, {4, 0, 1, false}, {6, 1, 0, true}, {9, 1, 0, true}};
    // The third byte is the marker. LoadParams accepts only 0xB2 there, so 0xB3 makes it fail.
    const std::vector<uint8_t> bad = {28, 0, 0xB3, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        const beamsim::BuiltPattern p = Typical(c.type);
        TestHost host;
        EngineOptions o;
        o.touchLimit = 7;
        ASSERT_TRUE(host.LoadScanPattern(p.bytes.data(), p.bytes.size(), &o));
        auto& st = StateOf(host);
        EXPECT_EQ(st.touchLimit, 7);
        EXPECT_FALSE(host.ApplyConfig(std::span<const uint8_t>(bad)));
        EXPECT_EQ(st.stateResets, c.stateResets);
        EXPECT_EQ(st.contextResets, c.contextResets);
        EXPECT_EQ(st.touchLimit, c.limitRestored ? 7 : 0);
        // The rejected settings remain in the context; they are not rolled back.
        EXPECT_EQ(host.Context()->packedConfig[2], 0xB3);
        // Good settings: applied, still false.
        EXPECT_FALSE(host.ApplyConfig(std::nullopt));
        // LoadParams takes the limit from the context again, which also repairs the types left at
        // 0. The reset count stays at 1, since a successful load resets nothing.
        EXPECT_EQ(st.touchLimit, 7);
        EXPECT_EQ(st.stateResets + st.contextResets, 1u);
    }
}

TEST(HostConfig, BadMarkerAtLoadStillRunsTheEngine)
{
    const beamsim::BuiltPattern p = Typical(1);
    const std::vector<uint8_t> bad = {28, 0, 0xB1, 0};
    TestHost host;
    EngineOptions o;
    // The option is a view of the vector, which therefore has to live until the load is done.
    o.packedConfig = std::span<const uint8_t>(bad);
    ASSERT_TRUE(host.LoadScanPattern(p.bytes.data(), p.bytes.size(), &o));
    // Both results matter: the engine's own code is kept for the caller, while the host counts the
    // load as successful because Init finished its buffers and state.
    EXPECT_EQ(host.LastInitResult(), engineresult::kBadMarker);
    EXPECT_EQ(host.LastResult(), HostResult::Ok);
}

TEST(HostRelease, ClearsEverythingAndTheOverlayPointer)
{
    const beamsim::BuiltPattern p = Typical(1);
    TestHost host;
    ASSERT_TRUE(host.LoadScanPattern(p.bytes.data(), p.bytes.size(), nullptr));
    EXPECT_NE(host.Overlay(), nullptr);
    host.Release();
    EXPECT_EQ(host.Overlay(), nullptr);
    EXPECT_EQ(host.Context(), nullptr);
    EXPECT_EQ(host.WorkBuffer(), nullptr);
    EXPECT_FALSE(host.HasDescription());
    EXPECT_EQ(host.Heap().chunks(), nullptr);
    host.Release(); // twice is harmless
    ScanFrame f;
    EXPECT_FALSE(host.FeedFrame(f));
    // The test engine gives the same value, so this line shows only that the call is harmless
    // without an engine.
    EXPECT_EQ(host.ProcessFrame(), engineresult::kNothing);
    EXPECT_FALSE(host.ApplyConfig(std::nullopt));

    // A load refused by the engine made an overlay; Release still drops it.
    beamsim::BuiltPattern broken = p;
    // Byte 1 is the format version, which Init compares before it creates any state.
    broken.bytes[1] = 2;
    EXPECT_FALSE(host.LoadScanPattern(broken.bytes.data(), broken.bytes.size(), nullptr));
    EXPECT_NE(host.Overlay(), nullptr);
    host.Release();
    EXPECT_EQ(host.Overlay(), nullptr);
}

TEST(HostRelease, RepeatedLoadsDoNotLeak)
{
    // Under LeakSanitizer: every load starts with Release.
    const beamsim::BuiltPattern p = Typical(6);
    // One host for all rounds and no explicit Release: each load has to free the one before it,
    // and the destructor the last.
    TestHost host;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(host.LoadScanPattern(p.bytes.data(), p.bytes.size(), nullptr));
}

} // namespace
