#include "TouchEngine8Output.h"

namespace panel::engine::engine8 {

uint8_t Feed(EngineContext& c, FrameExchange& x)
{
    FrameBuffer& s = *c.spareFrame;
    FrameBuffer& cur = *c.currentFrame;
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
    return 0;
}

void CoastQuarterStep(Coast& t)
{
    const int32_t dx = t.predX - t.avgX, dy = t.predY - t.avgY;
    t.avgX += dx / 4;  // C++ division truncates toward zero
    t.avgY += dy / 4;
    t.x = t.avgX;
    t.y = t.avgY;
    t.predX = t.avgX + dx;
    t.predY = t.avgY + dy;
}

uint8_t MissedState(uint8_t state, bool reported, uint8_t& misses, uint32_t age)
{
    if (state == 0)
        return reported ? 2 : 255;
    if (state > 3)
        return state;
    const bool ends = age < 50 ? misses != 0 : misses >= 3;
    if (misses < 255)
        ++misses;
    return ends ? 7 : state;
}

bool Confirms(bool superResponse, uint32_t age, uint32_t hits) { return superResponse || (age > 33 && hits >= 3); }

} // namespace panel::engine::engine8
