// Candidate records and the candidate steps of stage 4 built so far: the
// shared helpers, one-view quads and two-view intersections.
#pragma once

#include "TouchEngine1.h"

namespace panel::engine::engine1 {

using ShadowRef = ShadowRefT<Shadow>;
using CandidatePiece = CandidatePieceT<Shadow>;
static_assert(sizeof(ShadowRef) == 8);
static_assert(sizeof(Candidate) == 24);
static_assert(sizeof(CandidatePiece) == 16);


// The clipping kernel keeps the positive side of a line for rings of
// positive signed area; a crossing quad may come out the other way round.
void OrientPositive(Polygon* p, EngineArena& arena);
Candidate* NewCandidate(Shadow& shadow, EngineArena& arena);
Candidate* NewPairCandidate(Shadow& s, Shadow& b, EngineArena& arena);
// Polygon, shadow refs (use counts lowered) and record back to the free lists.
void DeleteCandidate(Candidate* c, EngineArena& arena);
bool FindShadowInRange(int a, int b, const ScanView& view, TouchEngine1State& st);
void MakeShadowStrip(ShadowStrip& strip, const Shadow& s, const ScanView& view, const TouchEngine1State& st);
void MakeShadowStripY(ShadowStrip& strip, const Shadow& s, const ScanView& view, const TouchEngine1State& st);
// False when the polygon is a likely ghost (the caller frees it).
bool PassesGhostTestX(const Polygon& p, TouchEngine1State& st);
bool PassesGhostTestY(const Polygon& p, TouchEngine1State& st);

Candidate* ShadowToQuadX(Shadow& s, TouchEngine1State& st);
Candidate* ShadowToQuadY(Shadow& s, TouchEngine1State& st);
Ref<Candidate> OneViewCandidatesX(ScanView& view, TouchEngine1State& st);
Ref<Candidate> OneViewCandidatesY(ScanView& view, TouchEngine1State& st);
Ref<Candidate> IntersectTwoViewsX(ScanView& f, ScanView& s, TouchEngine1State& st);
Ref<Candidate> IntersectTwoViewsY(ScanView& f, ScanView& s, TouchEngine1State& st);

} // namespace panel::engine::engine1

namespace panel::engine::engine1 {

// Three views, pieces and splitting.
Ref<Candidate> IntersectThreeViewsX(ScanView& f, ScanView& s, ScanView& t, TouchEngine1State& st);
Ref<Candidate> IntersectThreeViewsY(ScanView& f, ScanView& s, ScanView& t, TouchEngine1State& st);
void AddPieceX(Shadow& t, Polygon* piece, Candidate& c, TouchEngine1State& st);
void AddPieceY(Shadow& t, Polygon* piece, Candidate& c, TouchEngine1State& st);
Ref<Candidate> SplitCandidates(Ref<Candidate> list, TouchEngine1State& st);

// Pairing, refinement, elimination.
void PairAxisCandidates(TouchEngine1State& st);
Ref<Candidate> RefineCandidatesX(ScanView* first, TouchEngine1State& st);
Ref<Candidate> RefineCandidatesY(ScanView* first, TouchEngine1State& st);
Ref<Candidate> EliminateCandidates(Ref<Candidate> list, TouchEngine1State& st);
// Whether a comes before b in the pick order of pairing and elimination.
bool PicksBefore(const Candidate& a, const Candidate& b);

// The axis steps of stage 4 up to the two refined lists.
ScanView* BuildAxisCandidatesX(TouchEngine1State& st);
ScanView* BuildAxisCandidatesY(TouchEngine1State& st);
void BuildCandidateLists(TouchEngine1State& st);
// Stage 4: the lists, then the regions.
void BuildCandidates(TouchEngine1State& st);

} // namespace panel::engine::engine1
