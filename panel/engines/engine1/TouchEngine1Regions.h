// Records of the region step and of tracking.
#pragma once

#include "TouchEngine1Candidates.h"

namespace panel::engine::engine1 {

using CandidateLink = CandidateLinkT<Shadow>;
static_assert(sizeof(CandidateLink) == 48);


// A region is a Candidate on the region list whose Area word names its shape.
struct TouchRegion : Candidate {};
static_assert(sizeof(TouchRegion) == 24);


static_assert(sizeof(TouchTrack) == 68);


RegionShape* ShapeOf(const Candidate& region, TouchEngine1State& st);
bool HasDeepShadow(const Candidate& c, TouchEngine1State& st);
void MergeShadowRefs(Candidate& target, Ref<ShadowRef> list, EngineArena& arena);
bool TouchNearBoxCentre(const Polygon& p, TouchEngine1State& st);
void MarkNearTouch(CandidateLink& link, TouchEngine1State& st);
void BuildRegions(TouchEngine1State& st);
void UpdateHoldOffs(TouchEngine1State& st);

} // namespace panel::engine::engine1
