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

} // namespace panel::engine::engine8
