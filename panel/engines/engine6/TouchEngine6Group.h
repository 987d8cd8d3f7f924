// TouchEngine6 grouping: which region of the frame continues which touch.
#pragma once

#include "TouchEngine6.h"

namespace panel::engine::engine6 {

// A possible continuation of a touch by a region, in three lists sorted by
// distance: the region's (head bestPair), the touch's (head link) and the
// frame's (head State::pairs).
struct TouchPair {
    int32_t distance;  // squared distance from the region centre to the prediction
    Ref<Candidate> region;
    Ref<TouchTrack> touch;
    Ref<TouchPair> nextOfRegion, nextOfTouch, nextInFrame;
};
static_assert(sizeof(TouchPair) == 24);

struct ClusterMember {
    Ref<TouchTrack> touch;
    Ref<ClusterMember> next;
};
static_assert(sizeof(ClusterMember) == 8);

// Touches close together that move alike (list from State::clusters).
struct TouchCluster {
    int16_t minX, maxX, minY, maxY;
    Ref<ClusterMember> members, lastMember;
    Ref<TouchCluster> next;
};
static_assert(sizeof(TouchCluster) == 20);

// A region keeps its best pair in the place of its shadows and its owner (the
// pair that won it, or the touch that absorbed it) in the place of its parts.
inline Ref<TouchPair> BestPair(const Candidate& r) { return Ref<TouchPair>(r.shadows.off); }
inline void SetBestPair(Candidate& r, Ref<TouchPair> p) { r.shadows = Ref<ShadowRef>(p.off); }
inline uint32_t Owner(const Candidate& r) { return r.parts.off; }
inline void SetOwner(Candidate& r, uint32_t owner) { r.parts = Ref<CandidatePart>(owner); }
inline Ref<TouchPair> FirstPair(const TouchTrack& t) { return Ref<TouchPair>(t.link); }

void FindPairs(State& s, TouchTrack& touch);
TouchPair* AddPair(State& s, int32_t distance, TouchTrack& touch, Candidate& region);
void ClusterTouch(State& s, TouchTrack& touch);
void MatchClusters(State& s);
void MatchPairs(State& s);
void RefineMatch(State& s, TouchTrack& touch);
// True when the touch absorbed further regions: its region's centre is the
// mean, its pass is 0 and the caller updates it at once.
bool MergeRegions(State& s, TouchTrack& touch);
void DrawPredictions(State& s, DebugOverlay* overlay);

} // namespace panel::engine::engine6

namespace panel::engine::engine6 {

// ---- tracking: state machine and ids (TouchEngine6Track.cpp)
bool IsCertain(const State& s, const TouchTrack& t);
void AdvanceState(State& s, TouchTrack& touch);
void PropagateConfirm(State& s);
bool AllocTouchId(State& s);
void AssignIds(State& s);

// ---- creation (TouchEngine6Create.cpp)
// A cleared touch record at the low end, not yet on the list; null when full.
TouchTrack* NewTouchRecord(State& s);
void CreateTouch(State& s, Candidate& region);
void AssignCalArea(State& s, TouchTrack& touch);
CalArea* FindCalArea(State& s, int x, int y);

// ---- stage 4: the grouping in order (TouchEngine6Group.cpp)
void GroupCandidates(State& s);

} // namespace panel::engine::engine6

namespace panel::engine::engine6 {

// ---- touch records: samples, output points, ageing (TouchEngine6Touches.cpp)
// Both lists are circular; the touch points to the last node.
struct TouchSample {
    int16_t x, y;
    uint16_t dt;
    uint16_t doubtful;
    Ref<TouchSample> next;
};
static_assert(sizeof(TouchSample) == 12);

struct OutputPoint {
    int16_t x, y;
    Ref<OutputPoint> next;
};
static_assert(sizeof(OutputPoint) == 8);

// False when the arena had no room (the caller stops there).
bool QueueSample(State& s, TouchTrack& touch, int x, int y, int dt);
void AppendOutputPoint(State& s, int x, int y, TouchTrack& touch);
void FreeTouch(State& s, TouchTrack& touch);
void ResetOutputFilter(TouchTrack& touch);
void AgeTouches(State& s);

} // namespace panel::engine::engine6

namespace panel::engine::engine6 {

// ---- touch update (TouchEngine6Update.cpp)
// blend(p, q, D, w) = (D·p + w·q) / (D + w), exact.
int32_t Blend(int32_t p, int32_t q, int64_t d, int64_t w);
void UpdateTouch(State& s, TouchTrack& touch);
void CoastTouch(State& s, TouchTrack& touch);

} // namespace panel::engine::engine6

namespace panel::engine::engine6 {

// ---- stage 5: output points (TouchEngine6Output.cpp)
void TrackTouches(State& s);
void PreFilter(State& s, const TouchSample& sample, TouchTrack& touch);
void DeadZoneFilter(State& s, TouchTrack& touch);
void StartCurve(State& s, TouchTrack& touch);
void AdvanceCurve(State& s, int n, TouchTrack& touch);
void FinishOutput(State& s, TouchTrack& touch);
// The step a curve takes toward its end each frame, for r still to go.
int32_t CatchUpStep(const State& s, int32_t r);
void DrawTracks(State& s, DebugOverlay* overlay);

} // namespace panel::engine::engine6
