// Candidate records of the type-5 family and the per-axis candidate stage:
// two- and three-view candidates, pieces and splitting, pairing of the two
// axes, refinement by the remaining views and elimination.
#pragma once

#include "TouchEngine5.h"

namespace panel::engine::engine5 {

using ShadowRef = ShadowRefT<Shadow>;
using CandidatePiece = CandidatePieceT<Shadow>;
static_assert(sizeof(ShadowRef) == 8);
static_assert(sizeof(Candidate) == 24);
static_assert(sizeof(CandidatePiece) == 16);

enum Axis : int { kAxisX = 0, kAxisY = 1 };

namespace candidates {

inline bool IsEdge(const Shadow& s) { return s.flags >= shadowflag::kStartEdge; }
inline bool IsWeak(const Shadow& s) { return s.flags & shadowflag::kWeak; }
// B lies at or beyond A on both sides.
inline uint16_t Beams(const Shadow& s) { return s.beamCount & 0x7FFF; }

// The view's strip template with the shadow's positions along the axis.
void MakeShadowStrip(ShadowStrip& out, const Shadow& s, const ScanView5& v, const TouchEngine5State& st, Axis axis);
bool InsideActiveArea(const Polygon& p, const TouchEngine5State& st);

Candidate* NewPairCandidate(Shadow& s, Shadow& b, EngineArena& a);
void DeleteCandidate(Candidate* c, Ref<Candidate>& head, EngineArena& a);
uint8_t RecountOwn(Candidate& c, EngineArena& a);

Ref<Candidate> IntersectTwoViews(ScanView5& f, ScanView5& s, TouchEngine5State& st, Axis axis);
Ref<Candidate> IntersectThreeViews(ScanView5& f, ScanView5& s, ScanView5& t, TouchEngine5State& st, Axis axis);
void AddPiece(Shadow& t, Polygon* p, Candidate& c, TouchEngine5State& st, Axis axis);
Ref<Candidate> SplitCandidates(Ref<Candidate> list, TouchEngine5State& st);
void PairAxisCandidates(TouchEngine5State& st);
Ref<Candidate> EliminateCandidates(Ref<Candidate> list, TouchEngine5State& st);
Ref<Candidate> RefineCandidates(ScanView5* v, Ref<Candidate> list, TouchEngine5State& st, Axis axis);
// Sets the axis's candidate list; returns the first view not used.
ScanView5* BuildAxisCandidates(TouchEngine5State& st, Axis axis);
// Candidates of both axes, paired and refined; false when an axis has no
// view with shadows (both lists are then empty).
bool BuildCandidates(TouchEngine5State& st);

int CountList(Ref<Candidate> list, const EngineArena& a);

} // namespace candidates

} // namespace panel::engine::engine5
