// The region step of the type-5 family: links between X and Y candidates,
// their pruning, merging, weighing and resolution, and the frame's regions.
#pragma once

#include "TouchEngine5Candidates.h"

namespace panel::engine::engine5 {

using CandidateLink = CandidateLinkT<Shadow>;
static_assert(sizeof(CandidateLink) == 48);


// One touch of the type-5 family (64 bytes, the arena's kept-record size).
using TouchTrack = TouchTrackT<Candidate, uint32_t, uint32_t>;
static_assert(sizeof(TouchTrack) == 64);

namespace regions {

struct RegionContext {
    TouchEngine5State& st;
    EngineArena& a;
    Ref<CandidateLink> areaHead;
};

inline const RegionShape* ShapeOf(const Candidate& region, const EngineArena& a)
{
    return a.at(Ref<RegionShape>(region.area));
}

uint8_t OwnRecounted(Candidate& c, EngineArena& a);
void MergeShadowRefs(Candidate& target, Ref<ShadowRef> list, EngineArena& a);
bool KeepUnlinkedCandidate(Candidate& c, TouchEngine5State& st);
// Type 3: the shadow of view v nearest to box b (none farther than 3a), and
// a polygon clipped to the nearest usable shadow of the axis' first view.
const Shadow* NearestShadow(const Box16& b, const ScanView5& v, TouchEngine5State& st, Axis axis);
Polygon* ClipToNearestShadow(const Polygon& p, TouchEngine5State& st, Axis axis);
bool KeepSmallLink(CandidateLink& l, TouchEngine5State& st);
bool LinkNotWeak(CandidateLink& l, EngineArena& a);
bool CoexistInChain(CandidateLink& v, CandidateLink& t, bool xChain, TouchEngine5State& st);
void CountOwnShadows(Ref<Candidate> list, EngineArena& a);
void DropLink(CandidateLink& l, EngineArena& a);
void RecomputeLinkWeights(Ref<CandidateLink> first, EngineArena& a);
void HoldBeamsUnderTouches(TouchEngine5State& st, const uint8_t* pattern);
// The whole step: fills the state's region list from both candidate lists.
void BuildRegions(TouchEngine5State& st, const uint8_t* pattern);

} // namespace regions

} // namespace panel::engine::engine5
