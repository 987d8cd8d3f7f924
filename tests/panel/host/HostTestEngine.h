// A small engine for the host's tests only: it follows the engine interface
// (header and section-3 checks of Init, FrameBuffers, Feed, the result bytes)
// and records what the host did to it.
#pragma once

#include "DebugOverlay.h"
#include "EngineArena.h"
#include "EngineBindings.h"
#include "EngineInterface.h"
#include "ScanPattern.h"
#include "TouchEngineHost.h"

#include <cstring>
#include <new>

namespace hosttest {

using namespace panel::engine;

// Fakes a touch engine that records calls instead of finding touches, so a test can see what the
// host did. Init checks the scan pattern, then builds its state and two frame buffers inside the
// host's work buffer and hangs them on the context, where Feed, LoadParams and ProcessFrame expect
// them. Feed writes numbered output into the current buffer and swaps it with the spare one, which
// holds the new frame. The selectors at the end map a device type to this engine or report that
// there is none.
struct HostTestEngine {
    struct State {
        uint16_t frameDataLength;
        uint16_t beamCount;
        uint32_t lastTimeStamp;
        uint8_t frameInterval;
        uint8_t touchLimit;
        uint8_t bufferWasFilled; // every byte after the arena header was 0x0F at Init
        // Feed numbers its output with feeds. The two reset counters stay apart so that a test can
        // tell which Reset overload was called.
        uint32_t feeds, processed, stateResets, contextResets, loadParams;
        uint8_t* currentData;
        EngineGeometry geometry;
        EngineArena* arena;
        DebugOverlay* overlay; // last field, set by the host
    };

    // The feed count is or-ed into the low bits, so the first Feed gives status 0xA0000001 and a
    // buffer untouched since Init still shows 0xA0000000.
    static constexpr uint32_t kOutputTag = 0xA0000000u;

    static uint8_t Init(EngineContext& c, uint8_t* buffer, int32_t size)
    {
        using namespace scanpattern;
        const uint8_t* p = c.scanPattern;
        if (p[0] != kFormatMarker || p[1] != kFormatVersion)
            return engineresult::kBadTag;
        // Widened to 64 bits so that o3 + l3 cannot overflow. The last field read here ends at
        // byte 29, hence the minimum of 30 below.
        const int64_t total = bytes::GetI32(p + 2), o3 = bytes::GetI32(p + 22), l3 = bytes::GetI32(p + 26);
        if (total < 30 || o3 < 30 || l3 <= 3 || o3 + l3 > total)
            return engineresult::kOutOfRange;
        if (size <= 60)
            return engineresult::kNoRoom;
        // This scan has to come before EngineArena::Init, which starts to use the same memory. It
        // stops at the first byte that differs.
        bool filled = true;
        for (int32_t i = 0; i < size && filled; ++i)
            filled = buffer[i] == 0x0F;
        EngineArena* arena = EngineArena::Init(buffer, uint32_t(size), 68);
        // Offset 0 stands for failure, both for a missing arena and for a refused allocation.
        const uint32_t stateOff = arena ? arena->AllocPermanent(sizeof(State)) : 0;
        if (!stateOff)
            return engineresult::kNoRoom;
        // The empty braces zero all counters, so each Init starts a fresh record.
        auto* st = new (arena->base() + stateOff) State{};
        st->arena = arena;
        st->bufferWasFilled = filled;

        const uint8_t* s3 = p + o3;
        if (s3[0] != kGeometryTag)
            return engineresult::kBadTag;
        const int64_t h = s3[1], l = bytes::GetU16(s3 + 2);
        // The geometry block needs 30 bytes because g[29] is read below; the check on l also
        // covers the two marker bytes read at its start.
        if (4 + h + l > l3 || h < 30 || l < 346)
            return engineresult::kOutOfRange;
        if (bytes::GetU16(s3 + 4 + h) != kTableMarker)
            return engineresult::kBadTag;
        const int64_t viewLength = l3 - (4 + h + l);
        if (viewLength < 4)
            return engineresult::kOutOfRange;
        st->beamCount = bytes::GetU16(s3 + 4 + h + l);
        const uint8_t* g = s3 + 4;
        EngineGeometry& geo = st->geometry;
        geo.nodeWidthDevice = g[0];
        geo.pitch = g[1];
        geo.gap = g[2];
        // The order of this list is the byte layout: entry i is read from g + 4 + 2 * i, so
        // xOuterStart comes from g + 4 and touchHeight from g + 26.
        int16_t* fields[] = {&geo.xOuterStart, &geo.xOuterEnd, &geo.yOuterStart, &geo.yOuterEnd, &geo.xStart, &geo.xEnd,
                             &geo.yStart, &geo.yEnd, &geo.touchX, &geo.touchY, &geo.touchWidth, &geo.touchHeight};
        for (int i = 0; i < 12; ++i)
            *fields[i] = bytes::GetI16(g + 4 + 2 * i);
        geo.zoneColumns = g[28];
        geo.zoneRows = g[29];
        geo.beamCount = geo.frameDataLength = st->beamCount;

        st->frameDataLength = st->beamCount;
        // Rounds up to a multiple of 4: behind a header whose size is such a multiple, 5 beams
        // take 8 bytes.
        const uint32_t one = (uint32_t(sizeof(FrameBuffer)) + st->beamCount + 3u) & ~3u; // keeps the second header aligned
        const uint32_t frames = arena->AllocPermanent(2 * one);
        if (!frames)
            return engineresult::kNoRoom;
        for (uint32_t k = 0; k < 2; ++k) {
            auto* fb = reinterpret_cast<FrameBuffer*>(arena->base() + frames + k * one);
            fb->marker = kFrameBufferMarker;
            // The reference is built from an offset into the arena, and the data bytes follow
            // directly behind their own header.
            fb->data = Ref<uint8_t>(frames + k * one + uint32_t(sizeof(FrameBuffer)));
        }
        c.currentFrame = reinterpret_cast<FrameBuffer*>(arena->base() + frames);
        c.spareFrame = reinterpret_cast<FrameBuffer*>(arena->base() + frames + one);
        // Must be set before LoadParams, which reaches the state through the context.
        c.state = st;
        const uint8_t r = LoadParams(c);
        // LoadParams leaves the limit at 0 when it fails, so it is put back here. A bad marker
        // does not stop Init: the frames are still prepared and the code is returned at the end.
        if (r != engineresult::kOk) {
            Reset(*st);
            st->touchLimit = c.touchLimit;
            if (r == engineresult::kNoRoom)
                return r;
        }
        for (FrameBuffer* fb : {c.currentFrame, c.spareFrame}) {
            fb->length = st->frameDataLength;
            fb->status = kOutputTag;
            fb->flags = 255;
            fb->timeStamp = 0;
            for (uint32_t& w : fb->deviceWords)
                w = 0xFFFFFFFFu;
            std::memset(fb->Bytes(), 0, st->frameDataLength);
        }
        st->lastTimeStamp = 0;
        // Holds until two time stamps less than 255 apart arrive.
        st->frameInterval = 10;
        return r;
    }

    // Clears the limit before checking the marker, so after a failure it stays 0 unless the caller
    // restores it. That makes the host's own handling visible to a test.
    static uint8_t LoadParams(EngineContext& c)
    {
        State& st = *static_cast<State*>(c.state);
        ++st.loadParams;
        st.touchLimit = 0;
        if (c.packedConfigLength < 3 || c.packedConfig[2] != 0xB2)
            return engineresult::kBadMarker;
        st.touchLimit = c.touchLimit;
        return engineresult::kOk;
    }

    static void Reset(State& st) { ++st.stateResets; }
    static void Reset(EngineContext& c) { ++static_cast<State*>(c.state)->contextResets; }

    // The generic Feed: interval, output into the current buffer, swap.
    static uint8_t Feed(EngineContext& c)
    {
        State& st = *static_cast<State*>(c.state);
        FrameBuffer& s = *c.spareFrame;
        FrameBuffer& cur = *c.currentFrame;
        const uint32_t diff = s.timeStamp - st.lastTimeStamp;
        // Only a later time stamp less than 255 away counts, which also keeps the value within a
        // byte. Equal, earlier or distant stamps leave the old interval, yet lastTimeStamp moves
        // on regardless.
        if (s.timeStamp > st.lastTimeStamp && diff < 255)
            st.frameInterval = uint8_t(diff);
        st.lastTimeStamp = s.timeStamp;
        st.currentData = s.Bytes();
        ++st.feeds;
        // The output goes into the old current buffer, which the swap below turns into the spare
        // one, while the frame just taken becomes current.
        cur.status = kOutputTag | st.feeds;
        cur.flags = uint8_t(0x40 | st.feeds);
        for (int i = 0; i < 3; ++i)
            cur.deviceWords[i] = (st.feeds << 8) | uint32_t(i);
        std::swap(c.currentFrame, c.spareFrame);
        return 0;
    }

    static uint8_t ProcessFrame(EngineContext& c)
    {
        ++static_cast<State*>(c.state)->processed;
        return engineresult::kNothing;
    }

    static uint16_t FrameDataLength(const State& st) { return st.frameDataLength; }
    static void ReadGeometry(const State& st, EngineGeometry& g) { g = st.geometry; }
    static void SetOverlay(State& st, DebugOverlay* o) { st.overlay = o; }
    static void SetTouchLimit(State& st, uint8_t n) { st.touchLimit = n; }
    // Returned by reference so that a caller can update the state without going through Feed.
    static uint32_t& LastTimeStamp(State& st) { return st.lastTimeStamp; }
    static uint8_t& FrameInterval(State& st) { return st.frameInterval; }
    static void SetCurrentData(State& st, FrameBuffer& f) { st.currentData = f.Bytes(); }
};
static_assert(TouchEngine<HostTestEngine> && FedByEngine<HostTestEngine> && FedByHost<HostTestEngine>);

// Every device type runs the test engine; the host's table decides how.
struct AllTestEngines {
    template <class Fn>
    static bool With(uint8_t type, Fn&& fn)
    {
        // For any other type fn is not called, and false is the only sign of it.
        if (type < 1 || type > 9)
            return false;
        fn(EngineTag<HostTestEngine>{});
        return true;
    }
};

// Only device type 1 has an engine.
struct OnlyType1 {
    template <class Fn>
    static bool With(uint8_t type, Fn&& fn)
    {
        if (type != 1)
            return false;
        fn(EngineTag<HostTestEngine>{});
        return true;
    }
};

using TestHost = TouchEngineHostT<AllTestEngines>;

// Needs a loaded host, since the context pointer is dereferenced unchecked. The state lives in the
// work buffer, so fetch it again after each load.
inline HostTestEngine::State& StateOf(TestHost& h) { return *static_cast<HostTestEngine::State*>(h.Context()->state); }

} // namespace hosttest
