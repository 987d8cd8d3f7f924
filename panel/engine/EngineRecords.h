// Records that the engines of the type-1 family (engines 1, 4 and 5, and
// the engines built from them) share: a candidate with its ring of shadow
// references and its cut pieces, a region's shape, and the output-point and
// released-point nodes of tracking. Each engine names its own Shadow record;
// the layouts are the same for all (work-buffer records linked by Ref).
#pragma once

#include "EngineArena.h"

#include <cstdint>

namespace panel::engine {

template <class ShadowT>
struct ShadowRefT {
    Ref<ShadowT> shadow;
    Ref<ShadowRefT> next;
};

template <class ShadowT>
struct CandidateT {
    uint8_t missCount;
    uint8_t viewCount;        // shadows that are not weak
    uint8_t ownCount;
    uint8_t linkCount;
    Ref<Polygon> polygon;
    uint32_t area;
    Ref<ShadowRefT<ShadowT>> shadows;
    uint32_t links;           // pieces, partner mark or first link, by step
    Ref<CandidateT> next;

    // The four counters as one word, MissCount in the low byte.
    uint32_t Counters() const {
        return missCount | uint32_t(viewCount) << 8 | uint32_t(ownCount) << 16 | uint32_t(linkCount) << 24;
    }
    void SetCounters(uint32_t w) {
        missCount = uint8_t(w);
        viewCount = uint8_t(w >> 8);
        ownCount = uint8_t(w >> 16);
        linkCount = uint8_t(w >> 24);
    }
};

template <class ShadowT>
struct CandidatePieceT {
    uint32_t area;
    Ref<Polygon> polygon;
    Ref<ShadowT> shadow;
    Ref<CandidatePieceT> next;
};

struct RegionShape {
    int16_t centreX, centreY, width, height;
    uint32_t area;
};
static_assert(sizeof(RegionShape) == 12);

struct PointNode {
    int16_t x, y;
    Ref<PointNode> next;
};
static_assert(sizeof(PointNode) == 8);

struct ReleasedPoint {
    int16_t x, y;
    uint16_t age;
    uint16_t pad;
    Ref<ReleasedPoint> next;
};
static_assert(sizeof(ReleasedPoint) == 12);

} // namespace panel::engine
