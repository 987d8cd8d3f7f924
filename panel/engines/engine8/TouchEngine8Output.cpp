/*
 * Exchanges frames with the device, runs the stages of one frame and draws the zone cells for
 * debugging. Feeding takes the device's time, masks and beams from the spare buffer, leaves the
 * engine's last flags and mask in the other buffer and swaps the two. Processing then works on the
 * beams just fed, and the flags it sets leave with the next feed.
 */
#include "TouchEngine8Output.h"

namespace panel::engine::engine8 {

uint8_t Feed(EngineContext& c, FrameExchange& x)
{
    FrameBuffer& s = *c.spareFrame;
    FrameBuffer& cur = *c.currentFrame;
    // The interval changes only when time moved forward by less than 255: 1000 to 1010 gives 10,
    // while 1000 to 1300 or a step back keeps the former value. The stamp itself is taken over
    // regardless, so the next difference starts from it.
    const uint32_t diff = s.timeStamp - x.lastTimeStamp;
    if (s.timeStamp > x.lastTimeStamp && diff < 255)
        x.frameInterval = uint8_t(diff);
    x.lastTimeStamp = s.timeStamp;
    x.fedFlags = s.flags;
    x.deviceMask[0] = s.status;
    for (int i = 0; i < 3; ++i)
        x.deviceMask[i + 1] = s.deviceWords[i];
    x.currentBeams = s.data;
    cur.flags = x.outputFlags;
    cur.status = x.outputMask[0];
    for (int i = 0; i < 3; ++i)
        cur.deviceWords[i] = x.outputMask[i + 1];
    c.currentFrame = &s;
    c.spareFrame = &cur;
    return 0;
}

void ResetExchange(FrameExchange& x)
{
    // With all bits set, a cell that has any mask bit meets both masks.
    x.outputFlags = x.fedFlags = 0xFF;
    for (int i = 0; i < 4; ++i)
        x.outputMask[i] = x.deviceMask[i] = ~0u;
}

namespace {
bool Meets(const uint32_t a[4], const uint32_t b[4])
{
    return ((a[0] & b[0]) | (a[1] & b[1]) | (a[2] & b[2]) | (a[3] & b[3])) != 0;
}
} // namespace

uint32_t ZoneCellColour(const uint32_t cell[4], const uint32_t device[4], const uint32_t engine[4])
{
    const bool d = Meets(cell, device), e = Meets(cell, engine);
    if (d && e)
        return 0xD000FF00u;
    if (d)
        return 0xD0FFFF00u;
    if (e)
        return 0x50A0A0A0u;
    // Zero tells DrawZoneCells to leave the cell out.
    return 0;
}

} // namespace panel::engine::engine8

#include "TouchEngine8.h"
#include "TouchEngine1Stages.h"
#include "TouchEngine1Candidates.h"
#include "ScanPattern.h"

namespace panel::engine::engine8 {

uint8_t TouchEngine8::Feed(EngineContext& c)
{
    State& st = *static_cast<State*>(c.state);
    engine8::Feed(c, st.exchange);
    // The shared stages read time and beams from the core record, so it must be brought level
    // before a frame is processed.
    st.core.lastTimeStamp = st.exchange.lastTimeStamp;
    st.core.frameInterval = st.exchange.frameInterval;
    st.core.currentBeams = st.exchange.currentBeams;
    return 0;
}

uint8_t TouchEngine8::ProcessFrame(EngineContext& c)
{
    State& st = *static_cast<State*>(c.state);
    engine1::TouchEngine1State& core = st.core;
    if (DebugOverlay* ov = core.overlay) {
        if (ov->detail == 4)
            ov->StartArenaFigures(*core.arena);
        ov->Clear();
        DrawZoneCells(st);
        engine1::DrawTouchRects(core);
    }
    engine1::AgeTouches(core);
    const uint8_t beams = UpdateBeams(st);
    engine1::FindShadows(core);
    engine1::BuildCandidates(core);
    st.exchange.outputFlags = 0xFF;
    // The dark result outranks a missing region. Tracking runs whatever the result, so existing
    // touches are still carried on in a frame without regions.
    const uint8_t result = beams == engineresult::kAllDark ? beams
                           : core.regions                  ? engineresult::kOk
                                                           : engineresult::kNoRegion;
    engine1::TrackTouches(core);
    st.drawMarker = 0xFFFF;
    return result;
}

void DrawZoneCells(TouchEngine8State& st)
{
    DebugOverlay* ov = st.core.overlay;
    if (!ov || ov->detail < 4)
        return;
    EngineArena& ar = *st.core.arena;
    for (const ZoneCell8* z = ar.at(st.zones.first); z && z != ar.at(st.zones.end); ++z) {
        // The record holds the 128-bit mask in its first 16 bytes and the rectangle as four signed
        // 16-bit values from byte 24, so 32 bytes must be readable.
        const uint8_t* rec = st.core.pattern + z->cellRecord;
        uint32_t mask[4];
        for (int i = 0; i < 4; ++i)
            mask[i] = ReadU32(rec + 4 * i);
        if (const uint32_t colour = ZoneCellColour(mask, st.exchange.deviceMask, st.exchange.outputMask))
            ov->AddRect(ReadS16(rec + 24), ReadS16(rec + 26), ReadS16(rec + 28), ReadS16(rec + 30), colour);
    }
}

} // namespace panel::engine::engine8
