// The start of Init that the engines of device types 6 and 7 share (header
// checks, arena, state record, geometry-kernel context, the four section
// parsers in order), their frame buffers, and the geometry every engine
// hands to the host.
#pragma once

#include "EngineInterface.h"
#include "GeometryKernel.h"
#include "ScanSetup.h"

#include <cstdint>
#include <new>

namespace panel::engine::setup {

// The arena over the work buffer (kept records of `keptRecordSize` bytes)
// and the state record S, value-initialised, at the top of its permanent
// part. kNoRoom when the buffer is missing or they do not fit.
template <class S>
uint8_t StartArena(uint8_t* buffer, int32_t size, int32_t keptRecordSize, EngineArena*& arena, S*& state)
{
    if (!buffer || size <= int32_t(sizeof(EngineArena)))
        return kNoRoom;
    arena = EngineArena::Init(buffer, uint32_t(size), keptRecordSize);
    if (!arena)
        return kNoRoom;
    const uint32_t off = arena->AllocPermanent(sizeof(S));
    if (!off)
        return kNoRoom;
    state = new (arena->base() + off) S{};
    return kOk;
}

// A geometry-kernel context in the arena's permanent part; none when it does
// not fit.
inline ClipContext* NewClipContext(EngineArena& a)
{
    const uint32_t off = a.AllocPermanent(sizeof(ClipContext));
    if (!off)
        return nullptr;
    auto* clip = reinterpret_cast<ClipContext*>(a.base() + off);
    InitClipContext(*clip, a);
    return clip;
}

template <class S>
struct SectionParsers {
    uint8_t (*groups)(const uint8_t* section, uint32_t length, EngineContext& context, S& s);
    uint8_t (*geometry)(const uint8_t* header, uint32_t h, S& s);
    uint8_t (*zones)(const uint8_t* tablePart, uint32_t L, S& s);
    uint8_t (*views)(const uint8_t* viewPart, uint32_t length, S& s);
};

// Checks the pattern header (sections computed in 64 bits and held to the
// copy the host has), lays out the arena with the state record and the
// kernel context at its top, then runs the parsers on sections 2 and 3.
// `out` is the state once it exists, even when a later step fails.
template <class S, class Track>
uint8_t StartInit(EngineContext& context, uint8_t* buffer, int32_t size, const SectionParsers<S>& parse, S*& out)
{
    out = nullptr;
    const uint8_t* p = context.scanPattern;
    const uint32_t have = context.scanPatternLength;
    if (!p || have < 30)
        return kOutOfRange;
    if (p[0] != 7 || p[1] != 1)
        return kBadTag;
    auto u32 = [&](uint32_t at) { return uint64_t(uint32_t(S32(p + at))); };
    const uint64_t total = u32(2);
    const uint64_t o2 = u32(14), l2 = u32(18), o3 = u32(22), l3 = u32(26);
    if (total < 30 || total > have || o2 < 30 || l2 < 4 || o2 + l2 > total || o3 < o2 + l2 || l3 < 4 ||
        o3 + l3 > total)
        return kOutOfRange;
    EngineArena* a = nullptr;
    if (const uint8_t rc = StartArena(buffer, size, int32_t(sizeof(Track)), a, out))
        return rc;
    S& s = *out;
    s.arenaPtr = a;
    s.pattern = p;
    s.patternLength = uint32_t(total);
    s.clip = NewClipContext(*a);
    if (!s.clip)
        return kNoRoom;

    if (const uint8_t rc = parse.groups(p + o2, uint32_t(l2), context, s))
        return rc;
    const uint8_t* s3 = p + o3;
    uint32_t h = 0, L = 0;
    if (const uint8_t rc = ReadGeometrySection(s3, l3, h, L))
        return rc;
    if (const uint8_t rc = parse.geometry(s3 + 4, h, s))
        return rc;
    if (const uint8_t rc = parse.zones(s3 + 4 + h, L, s))
        return rc;
    return parse.views(s3 + 4 + h + L, uint32_t(l3) - 4 - h - L, s);
}

// Two frame buffers of `beams` level bytes at the set-up mark, the first
// rounded up to 4 bytes so the second header stays aligned; marker, length
// and level pointer set, the rest the engine's. False when they do not fit.
inline bool CarveFrameBuffers(EngineArena& a, uint16_t beams, EngineContext& context)
{
    const uint32_t one = (uint32_t(sizeof(FrameBuffer)) + beams + 3) & ~3u;
    const uint32_t frames = a.AllocPermanent(2 * one);
    if (!frames)
        return false;
    for (uint32_t i = 0; i < 2; ++i) {
        auto* f = reinterpret_cast<FrameBuffer*>(a.base() + frames + i * one);
        f->marker = kFrameBufferMarker;
        f->length = beams;
        f->data = Ref<uint8_t>(frames + i * one + uint32_t(sizeof(FrameBuffer)));
        (i == 0 ? context.currentFrame : context.spareFrame) = f;
    }
    return true;
}

// The end of Init: `load` (the engine's LoadParams), and on a refusal
// `reset` (its defaults with the host's touch limit; an engine that is short
// of arena stops there), then the engine's own `finish`. Returns what `load`
// returned.
template <class Load, class Reset, class Finish>
uint8_t LoadParamsAndFinish(EngineContext& context, Load load, Reset reset, Finish finish)
{
    const uint8_t rc = load(context);
    if (rc != kOk) {
        reset();
        if (rc == kNoRoom)
            return rc;
    }
    finish(context);
    return rc;
}

// The same for an engine whose Reset takes its state record, which holds
// the touch limit.
template <class Engine, class S, class Finish>
uint8_t LoadParamsAndFinish(EngineContext& context, S& s, Finish finish)
{
    return LoadParamsAndFinish(context, Engine::LoadParams, [&] {
        Engine::Reset(s);
        s.touchLimit = context.touchLimit;
    }, finish);
}

// The frame geometry the host copies after Init.
template <class S>
void CopyGeometry(const S& s, uint16_t frameDataLength, EngineGeometry& g)
{
    g.beamCount = s.beamCount;
    g.frameDataLength = frameDataLength;
    g.nodeWidthDevice = s.pitchTenths;
    g.pitch = s.pitch;
    g.gap = s.extraStep;
    g.yOuterStart = s.beamY0;
    g.yOuterEnd = s.beamY1;
    g.xOuterStart = s.beamX0;
    g.xOuterEnd = s.beamX1;
    g.yStart = s.activeY0;
    g.yEnd = s.activeY1;
    g.xStart = s.activeX0;
    g.xEnd = s.activeX1;
    g.touchX = s.areaX;
    g.touchY = s.areaY;
    g.touchWidth = s.areaWidth;
    g.touchHeight = s.areaHeight;
    if constexpr (requires { s.zoneCols; }) {
        g.zoneColumns = s.zoneCols;
        g.zoneRows = s.zoneRows;
    }
}

} // namespace panel::engine::setup
