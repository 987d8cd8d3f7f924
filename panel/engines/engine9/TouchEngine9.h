// Touch engine of device type 9. Integer stages over one state record; all
// memory comes from the work buffer the host hands to Init. Records link by
// 32-bit offsets into that buffer (Ref<T>); links into the scan pattern copy
// are offsets from the pattern's start (0: none).
#pragma once

#include "DebugOverlay.h"
#include "EngineArena.h"
#include "EngineInterface.h"
#include "EngineSnapshot.h"
#include "GeometryKernel.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace panel::engine::engine9 {

using panel::engine::ClipContext;
using panel::engine::DebugOverlay;
using panel::engine::EngineArena;
using panel::engine::EngineContext;
using panel::engine::EngineGeometry;
using panel::engine::FrameBuffer;
using panel::engine::Polygon;
using panel::engine::Ref;
using panel::engine::ShadowStrip;

// A native pointer kept as bytes: records in the work buffer are 4-aligned.
template <class T>
struct NativePtr {
    uint8_t bytes[sizeof(T*)];
    T* get() const { T* p; std::memcpy(&p, bytes, sizeof p); return p; }
    void set(T* p) { std::memcpy(bytes, &p, sizeof p); }
};

namespace beam {
inline constexpr uint32_t kBlocked = 0x80000000u;
inline constexpr uint32_t kDeep = 0x40000000u;
inline constexpr uint32_t kNotLearned = 0x20000000u;
inline constexpr uint32_t kInNoView = 0x10000000u;
inline constexpr uint32_t kQuiet = 0x08000000u;
inline constexpr uint32_t kFloorHeld = 0x04000000u;
inline constexpr uint32_t kWeakMode = 0x02000000u;
inline constexpr uint32_t kFalling = 0x01000000u;
} // namespace beam

namespace shadowflag {
inline constexpr uint8_t kWeak = 0x10;
inline constexpr uint8_t kOpenStart = 0x40;
inline constexpr uint8_t kOpenEnd = 0x80;
} // namespace shadowflag

struct Shadow {
    int16_t nearA, nearB, farA, farB;
    uint8_t useCount;
    uint8_t flags;        // view type in the low nibble, 0x10 weak, 0x40/0x80 open edge
    uint16_t beamCount;
    uint32_t firstEntry;  // pattern offset of the run's first entry; later a user list (Ref)
};
static_assert(sizeof(Shadow) == 16);

struct ShadowRef {
    Ref<Shadow> shadow;
    Ref<ShadowRef> next;
};
static_assert(sizeof(ShadowRef) == 8);

struct ListNode {
    uint32_t item;
    Ref<ListNode> next;
};
static_assert(sizeof(ListNode) == 8);

struct CandidatePoint {
    int16_t x, y, width, height;
    uint32_t area;
};
static_assert(sizeof(CandidatePoint) == 12);

struct Candidate {
    uint8_t misses;         // later the final class bits
    uint8_t strongCount;
    uint8_t exclusiveCount;
    uint8_t touchCount;
    Ref<Polygon> polygon;
    uint32_t area;          // PolygonArea; Ref<CandidatePoint> once the point is estimated
    Ref<ShadowRef> shadows; // names the last node
    uint32_t pairHead;      // clip pieces, then Ref<PairHead>, after association the first accepted Pairing
    Ref<Candidate> next;
};
static_assert(sizeof(Candidate) == 24);

struct ClipPiece {
    uint32_t area;
    Ref<Polygon> polygon;
    Ref<Shadow> shadow;
    Ref<ClipPiece> next;
};
static_assert(sizeof(ClipPiece) == 16);

struct TouchTrack;

// A touch offered a candidate; engines 9 and 7 differ only in their track.
template <class Track>
struct PairingT {
    int32_t key;
    Ref<Candidate> candidate;
    Ref<Track> touch;
    Ref<PairingT> candidateLink;
    Ref<PairingT> touchLink;
    Ref<PairingT> pairingsLink;
};
using Pairing = PairingT<TouchTrack>;
static_assert(sizeof(Pairing) == 24);

template <class Track>
struct PairHeadT {
    Ref<PairingT<Track>> accepted;
    Ref<PairingT<Track>> pending;
};
using PairHead = PairHeadT<TouchTrack>;
static_assert(sizeof(PairHead) == 8);

struct TouchGroup {
    int16_t x0, x1, y0, y1;
    Ref<ListNode> members;
    Ref<ListNode> lastMember;
    Ref<TouchGroup> next;
    uint32_t memberCount;  // kept by engine 7 only
};
static_assert(sizeof(TouchGroup) == 24);

struct TrailNode {
    int16_t x, y;
    uint16_t duration;
    uint8_t classByte;
    uint8_t repeat;
    Ref<TrailNode> next;
};
static_assert(sizeof(TrailNode) == 12);

struct OutPoint {
    int16_t x, y;
    Ref<OutPoint> next;
};
static_assert(sizeof(OutPoint) == 8);

struct TouchTrack {
    uint8_t classBits, strongCount, exclusiveCount, candidateCount;
    uint8_t state, id, updates, misses;
    uint32_t flags;
    uint32_t age;
    uint32_t stillTime;
    int32_t stepSq;
    int16_t startX, startY;
    int16_t velocityX, velocityY;
    int16_t accelX, accelY;
    uint16_t sinceUpdate;
    int16_t prevX, prevY;
    int16_t baseX, baseY;
    int16_t predictX, predictY;
    // output filter
    int16_t filterX, filterY;
    uint8_t stepTime, ringCount, ringIndex, avgTime, lastTime;
    uint8_t pad0;
    int16_t stepLength;
    int16_t ringX[4], ringY[4];
    int16_t outX, outY, targetX, targetY;
    int16_t width, height;
    uint16_t pad1;
    uint32_t area;
    Ref<Polygon> polygon;
    Ref<struct PartnerTrack> partner;
    Ref<TrailNode> trail;    // newest
    Ref<OutPoint> points;    // newest
    Ref<Pairing> links;
    uint32_t offers;         // Ref<Pairing> during association, then Ref<OutPoint>
    Ref<TouchTrack> next;
};
static_assert(sizeof(TouchTrack) == 124);

// The jump hypothesis of a touch; its head matches a Candidate's so that a
// new touch can be made from it.
struct PartnerTrack {
    uint8_t classBits, strongCount, exclusiveCount, candidateCount;
    Ref<Polygon> polygon;
    Ref<CandidatePoint> pointRef;
    CandidatePoint point;
    int32_t stepSq;
    int16_t velocityX, velocityY, accelX, accelY;
    uint16_t sinceUpdate;
    int16_t partnerX, partnerY;
    int16_t partnerPredictX, partnerPredictY;
    uint16_t pad;
};
static_assert(sizeof(PartnerTrack) == 48);
static_assert(sizeof(PartnerTrack) <= sizeof(TouchTrack));

struct ScanView {
    int16_t start1, start2;
    uint8_t flags, type, startEdge, endEdge;
    int16_t marginStartA, marginEndA, marginStartB, marginEndB;
    uint16_t shadowCount;
    uint16_t pad;
    uint32_t firstEntry;  // pattern offsets
    uint32_t lastEntry;
    Ref<ShadowStrip> strip;
    Ref<Shadow> firstShadow, lastShadow;
    Ref<ScanView> next, nextShadowView;
    ShadowStrip tmpl;
};

struct State {
    uint8_t pitchTenths, pitch, extraStep, pad0;
    int16_t beamY0, beamY1, beamX0, beamX1;
    int16_t activeY0, activeY1, activeX0, activeX1;
    int16_t areaX, areaY, areaWidth, areaHeight;
    uint16_t frameBeamCount, beamCount;
    uint32_t cosTable, angleTable;  // pattern offsets
    int16_t halfPitch;
    int16_t activeInnerY0, activeInnerY1, activeInnerX0, activeInnerX1;
    uint32_t lastFrameTime;
    uint8_t frameInterval, lastTouchId;
    Ref<uint8_t> frameLevels;
    int16_t tapX, tapY;
    uint16_t tapHold;
    uint16_t minShadowWidth, shadowWiden;
    int32_t relearnHoldOff;
    uint16_t minArea, minArea2;
    uint32_t maxArea, maxArea2;
    uint16_t halfPitch2;
    uint32_t minCertainArea, blobArea, clusterRadius;
    uint32_t rigidToleranceSq, searchRadiusSq, jumpRadiusSq, velocityKneeSq, halfPitchSq, moveRadiusSq;
    uint32_t killTime, doubleTapRadiusSq;
    uint8_t touchLimit, blockThreshold, smoothSteps;
    uint16_t tapDist, tapDist2, nearDist;
    uint32_t filterRadiusSq, fastSpeed;
    uint16_t slowSpeed, twoThirdsPitch, calMargin, calScale;
    Ref<uint8_t> reportBuffer;
    uint16_t reportBufferSize, zero;
    Ref<uint32_t> beams, beamsLast;
    uint32_t calAreas;
    Ref<ScanView> viewsX, viewsY, shadowViews;
    Ref<Candidate> candidates;
    Ref<TouchGroup> groups;
    Ref<Pairing> pairings;
    Ref<TouchTrack> touches;
    Ref<ClipContext> clip;
    NativePtr<EngineArena> arena;
    NativePtr<const uint8_t> pattern;    // the host's ScanPattern copy
    uint32_t patternLength;
    NativePtr<DebugOverlay> overlay;     // written by the host after Init
};

// CalArea in frame coordinates (kept for the settings, not consulted here).
struct CalArea {
    int32_t mapped[3];
    int32_t centreX, centreY, extentLeft, extentRight, extentBottom, extentTop;
    int32_t monitorX, monitorY, monitorWidth, monitorHeight;
    uint8_t rotate, pad[3];
    int16_t hOriginX, hOriginY, hAxisX, hAxisY, vOriginX, vOriginY, vAxisX, vAxisY;
    int16_t hLength, vLength, hHalf, vHalf, hInner, vInner;
    uint32_t next;
};

// The working set of one call: the state with its arena, pattern and overlay
// (engine 7 runs engine 9's stage templates on its own state through it).
template <class St>
struct RunOf {
    St& s;
    EngineArena& a;
    const uint8_t* pat;
    DebugOverlay* ov;
    ClipContext& clip;

    RunOf(St& st, EngineArena& arena, const uint8_t* pattern, DebugOverlay* overlay, ClipContext& c)
        : s(st), a(arena), pat(pattern), ov(overlay), clip(c) {}
    template <class T> T* at(Ref<T> r) const { return a.at(r); }
    template <class T> Ref<T> ref(const T* p) const { return a.ref(p); }
    uint8_t detail() const { return ov ? ov->detail : 0; }
    uint16_t Word(uint32_t off) const { return uint16_t(pat[off] | pat[off + 1] << 8); }
    uint32_t* Beams() const { return at(s.beams); }
    uint8_t* Levels() const { return at(s.frameLevels); }
};
struct Run : RunOf<State> {
    explicit Run(State& st);
};

// Small helpers of the association and tracking stages (engines 9 and 7).
inline int64_t Sq64(int64_t v) { return v * v; }

inline int32_t DistSq(int x0, int y0, int x1, int y1)
{
    const int64_t d = Sq64(x0 - x1) + Sq64(y0 - y1);
    return int32_t(d < INT32_MAX ? d : INT32_MAX);
}

inline int16_t Clamp16(int64_t v) { return int16_t(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v); }

// A candidate's point, once EstimatePoint has made it.
inline CandidatePoint& PointOf(const EngineArena& a, const Candidate* c)
{
    return *const_cast<CandidatePoint*>(a.at(Ref<CandidatePoint>(c->area)));
}

// The candidate of a touch's first link.
template <class RunT, class Track>
Candidate* LinkedCandidate(const RunT& r, const Track* t)
{
    const auto* p = r.at(t->links);
    return p ? r.at(p->candidate) : nullptr;
}

// Shared helpers of engines 9 and 7.
int16_t VectorLength(int dx, int dy, const uint8_t* pattern, uint32_t cosTable, uint32_t angleTable);
int VectorAngle(int dx, int dy, const uint8_t* angleTable);

// Snapshots of the changing state (the Sensors Performance history).
void SaveState(State& s, SnapshotWriter& w);
bool RestoreState(State& s, SnapshotReader& r);
inline bool Strong(const Shadow& s) { return s.flags < 0x40 && !(s.flags & shadowflag::kWeak); }
inline bool Weak(const Shadow& s) { return s.flags & shadowflag::kWeak; }
inline bool IsX(const Shadow& s) { return (s.flags & 0x0F) <= 3; }

// A shadow's four positions into a strip of the X layout (near-vertical
// edges) or the Y layout.
void FillShadowStrip(ShadowStrip& t, bool xLayout, const Shadow& sh);

// Where a strip's edges can lie along its axis (x for the X layout) for
// boxes whose other coordinate stays inside [lo, hi], two units wider on
// each side than the strip tests' rounding reaches. Lines that cannot be
// bounded plainly give an open span.
struct StripSpan {
    int edge1Min, edge1Max, edge2Min, edge2Max;
};
StripSpan SpanOfStrip(const ShadowStrip& t, bool xLayout, int lo, int hi);
// Whether the strip tests (BoxStripOverhang*) find the box, a0..a1 along
// the strip's axis and inside the span's range across it, outside the
// strip. Open-start shadows are tested against edge 2 only, open-end ones
// against edge 1 only.
inline bool BoxBeyondSpan(int a0, int a1, const StripSpan& sp, uint8_t flags)
{
    // The tests cut their results to 16 bits: only boxes that cannot wrap.
    if (a0 < -16000 || a1 > 16000)
        return false;
    if (flags & 0x40)
        return a0 > sp.edge2Max;
    if (flags & 0x80)
        return a1 < sp.edge1Min;
    return (a1 < sp.edge1Min && a1 < sp.edge2Min) || (a0 > sp.edge1Max && a0 > sp.edge2Max);
}

// The strip clippings (ClipPolygonToStrip, …Edge1, …Edge2 for `edges` 3,
// 1, 2) with the same result, their plain cases read off the polygon's box
// first: a box wholly more than the on-line tolerance left of every edge
// gives the copy the clipping would make, one wholly right of the first
// edge clipped gives none.
Polygon* ClipToStripEdges(const ShadowStrip& s, int edges, const Polygon* p, ClipContext& ctx);

// The overlay of one view's shadows (types 1..6): at detail 2 the straight
// views, at 3 all of them filled, at 4 with the open ends' extensions.
struct ShadowBounds {
    int16_t x0, x1, y0, y1;  // the active area
};
void DrawShadowStrips(DebugOverlay& ov, uint8_t detail, const ShadowStrip& tmpl, uint8_t type, const Shadow* shadows,
                      int count, const ShadowBounds& bounds, bool outlineAtThree);

// Calls fn on every node of a candidate's shadow ring, first to last.
template <class Fn>
void ForEachShadowRef(const EngineArena& a, const Candidate* c, Fn&& fn)
{
    const ShadowRef* last = a.at(c->shadows);
    if (!last)
        return;
    const ShadowRef* n = a.at(last->next);
    for (;;) {
        fn(n);
        if (n == last)
            break;
        n = a.at(n->next);
    }
}
// Small numbers for the shadows of a frame (in the order first met), so
// that sets of them fit a few words; at most kMax shadows.
struct ShadowOrdinals {
    static constexpr uint32_t kMax = 256;
    static constexpr uint32_t kSlots = 1024;  // open addressing on offset + 1 (0: empty)
    uint32_t key[kSlots];
    uint16_t ordinal[kSlots];
    uint32_t count = 0;

    void Clear()
    {
        std::fill(key, key + kSlots, 0u);
        count = 0;
    }
    // The shadow's number, given one if new; -1 when kMax are given.
    int Of(Ref<Shadow> s)
    {
        const uint32_t k = s.off + 1;
        uint32_t slot = (k * 2654435761u) >> 22;
        while (key[slot] && key[slot] != k)
            slot = (slot + 1) & (kSlots - 1);
        if (!key[slot]) {
            if (count == kMax)
                return -1;
            key[slot] = k;
            ordinal[slot] = uint16_t(count++);
        }
        return ordinal[slot];
    }
};
static_assert(ShadowOrdinals::kSlots == 1u << 10);
// A set of shadow numbers.
struct ShadowSet {
    uint64_t w[ShadowOrdinals::kMax / 64];
    void Clear() { std::fill(w, w + ShadowOrdinals::kMax / 64, uint64_t(0)); }
    bool Has(int i) const { return w[i >> 6] >> (i & 63) & 1; }
    void Add(int i) { w[i >> 6] |= uint64_t(1) << (i & 63); }
};

bool HoldsShadow(const EngineArena& a, const Candidate* c, Ref<Shadow> s);
// Non-weak shadows only this candidate uses.
uint8_t CountExclusiveShadows(const EngineArena& a, const Candidate* c);
// A node for s as the new last node of c's ring; false when the arena is short.
bool AppendShadowRef(EngineArena& a, Candidate* c, Ref<Shadow> s);
// Gives the ring back, lowering each shadow's use when asked.
void FreeShadowRing(EngineArena& a, Candidate* c, bool dropUse);
// The clipping keeps the left of each directed edge: turns a clockwise ring
// round so that its area is positive.
void OrientPositive(EngineArena& a, Polygon* p);

// How the candidates of engines 9 and 7 take the pieces a view cut them
// into: each piece but the last becomes a copy of the candidate right after
// it, the last one the candidate itself; a candidate without pieces gets a
// miss.
struct PieceRules {
    bool pieceShadowFirst;     // a copy's ring: the piece's shadow, then the candidate's (9); or after them (7)
    bool stoppedPieceToOwner;  // short of room: the piece at which copying stopped goes to the candidate (9),
                               // or is dropped and the last piece still does (7)
};
void ApplyClipPieces(EngineArena& a, Candidate* list, PieceRules rules);

// What the touch point of a candidate needs of the engine's frame.
struct PointFrame {
    int16_t beamX0, beamX1, beamY0, beamY1;
    int16_t pitch, halfPitch;
    const uint8_t* angles;
    bool edgePull;  // engine 7: boxes near an active bound pull the point outward
    int16_t activeX0, activeX1, activeY0, activeY1;
    int16_t activeInnerX0, activeInnerX1, activeInnerY0, activeInnerY1;
};
// The angle-weighted crossing of the candidate's middle lines (or its box
// centre), then its point record and pairing head.
bool EstimateCandidatePoint(EngineArena& arena, Candidate* c, const PointFrame& f);
// Ghost scoring and removal over a candidate list whose shadows' first
// entries are free to hold their user lists.
void ScoreGhostCandidates(EngineArena& a, Ref<Candidate> head);
void ResolveGhostCandidates(EngineArena& a, Ref<Candidate>& candidates, bool anyX, bool anyY);

struct TouchEngine9 {
    using State = engine9::State;
    static void SaveState(State& s, SnapshotWriter& w) { engine9::SaveState(s, w); }
    static bool RestoreState(State& s, SnapshotReader& r) { return engine9::RestoreState(s, r); }
    static constexpr uint32_t kTrackSize = sizeof(TouchTrack);

    // Entry points.
    static uint8_t Init(EngineContext& context, uint8_t* buffer, int32_t size);
    static uint8_t LoadParams(EngineContext& context);
    static void Reset(State& state);
    static uint8_t ProcessFrame(EngineContext& context);

    // Host accessors.
    static uint16_t FrameDataLength(const State& s) { return s.frameBeamCount; }
    static void ReadGeometry(const State& s, EngineGeometry& g);
    static void SetOverlay(State& s, DebugOverlay* o) { s.overlay.set(o); }
    static void SetTouchLimit(State& s, uint8_t n) { s.touchLimit = n; }
    static uint32_t& LastTimeStamp(State& s) { return s.lastFrameTime; }
    static uint8_t& FrameInterval(State& s) { return s.frameInterval; }
    static void SetCurrentData(State& s, FrameBuffer& f) { s.frameLevels = f.data; }

    // Set-up.
    static uint8_t ParseFrameGeometry(const uint8_t* header, uint32_t length, State& s);
    static uint8_t ParseViews(uint32_t viewPart, uint32_t length, State& s);
    static void FinishInit(EngineContext& context);
    static void MakeCalArea(CalArea& out, const uint8_t* calRect, State& s);

    // Stage 1 and 2.
    static void AgeTouches(Run& r);
    static void UpdateBeams(Run& r);
    static void RelearnBeams(Run& r);
    static void FreeTouch(TouchTrack* t, EngineArena& a);

    // Stage 3: shadows.
    static void FindShadowsAndCandidates(Run& r);
    static void FindAllShadows(Run& r);
    static bool FindViewShadows(Run& r, ScanView& v);
    static void DrawViewShadows(Run& r, ScanView& v);
    static void MarkShadowBeams(Run& r);
    static void FillStrip(const Run& r, ScanView& v, const Shadow& sh);

    // Stage 3: candidates.
    static void BuildPairCandidates(Run& r);
    static Candidate* NewPairCandidate(Shadow* a, Shadow* b, EngineArena& arena);
    static bool CheckPair(Run& r, const Shadow* a, const Shadow* b);
    // What an insertion tells the pair check about the listed candidates
    // holding shadow q: the shadows of the inserted ones that stay (all hold
    // q) join `paired`; `stale` when a removed one held q and had been
    // listed before, or when a shadow got no number.
    struct InsertNote {
        Ref<Shadow> q;
        ShadowOrdinals* numbers;
        ShadowSet* paired;
        bool stale;
    };
    static void RefineCandidate(Run& r, Candidate* c, const ScanView* skip1, const ScanView* skip2,
                                InsertNote* note = nullptr);
    static ClipPiece* MakeClipPiece(Run& r, Polygon* p, int16_t overhang, uint32_t parentArea);
    static void ApplyViewClips(Run& r, Candidate* list);
    static void InsertCandidates(Run& r, Candidate* list, InsertNote* note = nullptr);
    static uint8_t CountSharedShadows(const EngineArena& a, const Candidate* x, const Candidate* y);
    static void MergeShadowRefs(const Candidate* from, Candidate* into, EngineArena& a);
    static bool EstimatePoint(Run& r, Candidate* c);
    static void PruneCandidates(Run& r);
    static void ScoreGhosts(Run& r);
    static void ResolveGhosts(Run& r);
    static void RemoveCandidate(Run& r, Candidate* c);

    // Association and tracking.
    static void AssociateTouches(Run& r);
    static void GroupTouch(Run& r, TouchTrack* t);
    static void MakePairings(Run& r, TouchTrack* t);
    static void OrderGroup(Run& r, TouchGroup* g);
    static void ChooseRigidPairings(Run& r, TouchGroup* g);
    static void AcceptPairings(Run& r);
    static void SecondChance(Run& r);
    static void AppendToList(EngineArena& a, Pairing* record, Candidate* c);
    static void TrackTouches(Run& r);

    // What MatchTouch and NewTouch read of a candidate.
    struct CandidateView {
        uint8_t bytes[4];
        Polygon* polygon;
        CandidatePoint point;
    };
    static TouchTrack* NewTouch(Run& r, const CandidateView& c);
    static void RecordTrackPoint(Run& r, TouchTrack* t);
    static void BlendPoint(const Run& r, int16_t& x, int16_t& y, const TouchTrack* t);
    static void MatchTouch(Run& r, const CandidateView& c, TouchTrack* t);
    static void SplitCandidate(Run& r, Candidate* c);
    static void MergeCandidates(Run& r, TouchTrack* t);
    static void AdvanceTrack(Run& r, TouchTrack* t);
    static void MissTrack(Run& r, TouchTrack* t);
    static bool NextFreeId(Run& r);
    static void AssignIds(Run& r);

    // Stage 5.
    static void UpdateTouches(Run& r);
    static void OutputPoint(Run& r, int x, int y, TouchTrack* t);
    static void StartOutput(Run& r, TouchTrack* t);
    static void ContinueOutput(Run& r, TouchTrack* t);
    static void FinishOutput(Run& r, TouchTrack* t);
    static void FilterSample(Run& r, TouchTrack* t);
    static void InterpolateGap(Run& r, TouchTrack* t);
    static void CheckOutlier(Run& r, TouchTrack* t, int x, int y, uint32_t duration);
    static bool ConfirmHeld(Run& r, TouchTrack* t, int x, int y, uint32_t duration);
    static void EmitFiltered(Run& r, TouchTrack* t);
    static void DrawTracks(Run& r);
    static void DrawPointCross(int x, int y, DebugOverlay* overlay);
};

} // namespace panel::engine::engine9
