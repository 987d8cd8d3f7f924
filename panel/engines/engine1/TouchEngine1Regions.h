// Records of the region step and of tracking.
#pragma once

#include "TouchEngine1Candidates.h"

namespace panel::engine::engine1 {

using CandidateLink = CandidateLinkT<Shadow>;
static_assert(sizeof(CandidateLink) == 48);


// A region is a Candidate on the region list whose Area word names its shape.
struct TouchRegion : Candidate {};
static_assert(sizeof(TouchRegion) == 24);


struct TouchTrack {
    uint8_t state;
    uint8_t id;
    uint16_t flags;
    uint8_t quality;
    uint8_t regionKind;
    uint8_t hits;
    uint8_t misses;
    uint32_t stillTime;
    uint16_t age;
    int16_t anchorX, anchorY;
    int16_t x, y;
    int16_t avgX, avgY;
    int16_t predX, predY;
    int16_t speed;
    int16_t width, height;
    uint8_t calIndex;
    uint8_t buttonIndex;
    uint16_t reserved;
    uint32_t area;
    Ref<Polygon> polygon;
    uint32_t filter;
    Ref<PointNode> points;
    Ref<Candidate> region;
    uint32_t pairs;  // MatchPair list while matching, then the first new point
    Ref<TouchTrack> next;
};
static_assert(sizeof(TouchTrack) == 68);


RegionShape* ShapeOf(const Candidate& region, TouchEngine1State& st);
bool HasDeepShadow(const Candidate& c, TouchEngine1State& st);
void MergeShadowRefs(Candidate& target, Ref<ShadowRef> list, EngineArena& arena);
bool TouchNearBoxCentre(const Polygon& p, TouchEngine1State& st);
void MarkNearTouch(CandidateLink& link, TouchEngine1State& st);
void BuildRegions(TouchEngine1State& st);
void UpdateHoldOffs(TouchEngine1State& st);

} // namespace panel::engine::engine1
