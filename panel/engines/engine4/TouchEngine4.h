// Touch engine of device type 4: encoded views with per-entry coordinates,
// a zone grid of up to 128 cells read from the scan pattern, a 128-bit zone
// mask and a status byte returned with every frame.
//
// Every record lives in the engine's work buffer and links by 32-bit
// offsets (Ref<T> into the buffer, PatRef into the scan pattern copy), so
// the record sizes are the same on every build.
#pragma once

#include "DebugOverlay.h"
#include "EngineArena.h"
#include "EngineInterface.h"
#include "EngineMath.h"
#include "EngineRecords.h"
#include "EngineSnapshot.h"
#include "GeometryKernel.h"

#include <cstdint>
#include <cstring>

namespace panel::engine::engine4 {

// A link into the host's scan pattern copy (offset from its start; 0 = none,
// which is never a valid record since the block starts with its header).
struct PatRef {
    uint32_t off = 0;
    explicit operator bool() const { return off != 0; }
};


// BeamState bits.
inline constexpr uint32_t kFalling = 0x01000000;
inline constexpr uint32_t kWeak = 0x02000000;
inline constexpr uint32_t kFloorReached = 0x04000000;
inline constexpr uint32_t kHeld = 0x08000000;
inline constexpr uint32_t kUnlisted = 0x10000000;
inline constexpr uint32_t kNotLearned = 0x20000000;
inline constexpr uint32_t kShadowBit = 0x40000000;
inline constexpr uint32_t kMeasured = 0x80000000;
inline constexpr uint32_t kShadowed = 0xC0000000;     // word >= this: shadowed
inline constexpr uint32_t kShadowedLost = 0xE0000000; // shadowed and not learned

inline constexpr uint8_t kShadowWeak = 0x10;
inline constexpr uint8_t kStartEdge = 0x40;
inline constexpr uint8_t kEndEdge = 0x80;

inline constexpr uint32_t kTouchRecordSize = 64;
inline constexpr uint32_t kClipContextSize = 208;
inline constexpr uint32_t kCalAreaSize = 88;
inline constexpr int kMaxZoneCells = 128;
inline constexpr uint8_t kTimerLimit = 150;

struct ScanGroup {
    uint8_t gain[4];          // gain bytes 0, 1, 3, 2 (limits 8, 8, 32, 32)
    uint16_t beamCount;
    uint16_t reserved0;
    PatRef firstEntry;        // first 22-byte beam entry of the group
    uint32_t reserved;
};
static_assert(sizeof(ScanGroup) == 16);

struct ZoneCell {
    uint16_t counter;         // ms
    uint16_t pad;
    Ref<uint8_t> columnEnable;
    Ref<uint8_t> rowEnable;
    PatRef record;            // 32-byte cell record of the table part
    Ref<ZoneCell> next;       // enabled-cell list
};
static_assert(sizeof(ZoneCell) == 20);

struct Shadow {
    int16_t start1, start2, end1, end2;
    uint8_t useCount;
    uint8_t flags;            // view type | 0x10 weak | 0x40 start edge | 0x80 end edge
    uint16_t blocked;         // blocked-beam count; bit 15 a temporary mark
    PatRef firstEntry;
    uint32_t reserved;
};
static_assert(sizeof(Shadow) == 20);

struct ScanView {
    uint8_t flags;
    uint8_t type;
    uint8_t startEdge;        // 0 or 0x40
    uint8_t endEdge;          // 0 or 0x80
    int16_t startWiden1, endWiden1, startWiden2, endWiden2;
    uint16_t shadowCount;
    uint16_t strongCount;     // shadows that are not weak
    Ref<ShadowStrip> strip;
    PatRef firstEntry, lastEntry;
    Ref<Shadow> firstShadow, lastShadow;
    Ref<ScanView> next;
    Ref<ScanView> nextChained, prevChained;
    ShadowStrip stripTemplate;
};
static_assert(sizeof(ScanView) == 76);

using ShadowRef = ShadowRefT<Shadow>;
using Candidate = CandidateT<Shadow>;  // links: pieces, partner or first link by stage
static_assert(sizeof(ShadowRef) == 8);
static_assert(sizeof(Candidate) == 24);

using CandidateLink = CandidateLinkT<Shadow>;
static_assert(sizeof(CandidateLink) == 48);


struct NearShadow {
    Ref<Shadow> shadow;
    Ref<ScanView> view;
    int32_t distance;
};
static_assert(sizeof(NearShadow) == 12);

struct PenFilter;

using TouchTrack = TouchTrackT<Candidate, Ref<PenFilter>, Ref<PointNode>>;
static_assert(sizeof(TouchTrack) == 64);

// The engine's state record at the top of the work buffer.
struct State {
    uint8_t nodeWidth;        // d
    uint8_t pitch;            // a
    uint8_t nodeGap;
    uint8_t pad0;
    int16_t yOuterStart, yOuterEnd, xOuterStart, xOuterEnd;
    int16_t yStart, yEnd, xStart, xEnd;
    int16_t touchX, touchY, touchWidth, touchHeight;
    uint8_t zoneColumns, zoneRows;
    uint16_t frameDataBytes;
    uint16_t beamCount;
    uint16_t pad1;
    PatRef cosineTable, angleTable;
    int16_t innerYStart, innerYEnd, innerXStart, innerXEnd;
    uint32_t lastFrameTime;
    uint8_t frameInterval;
    uint8_t freeIdHead;
    uint8_t freeIdCount;
    uint8_t zoneCellCount;
    uint16_t outputHoldOff, classHold;
    uint8_t idleScan, overrideFlag, touchClass, pad2;
    uint32_t outputMask[4];
    uint32_t deviceMask[4];
    Ref<uint8_t> frameData;   // current frame's bytes (depths after stage 2)
    uint16_t wideningLimit;
    uint16_t pad3;
    uint32_t relearnWindow;
    uint16_t smallestArea, idMinArea;
    uint32_t largestArea, idMaxArea;
    uint16_t candHalfA, cand5HalfA, cand15A;
    uint16_t pad4;
    uint32_t pitchSq, pitchSq4;
    uint16_t ct5HalfA, ct4A, ct15A, ct15A2;
    uint32_t killTime;
    uint8_t touchLimit;
    uint8_t axisMask, areaMask, rightButton;
    uint8_t grade, grade2;
    uint8_t superResponse;
    uint8_t smoothing;
    uint16_t track[9];        // a/2, 2a, a/2, a/2, 3a, 2a, released radius, 15a/d, 3a
    uint16_t calRectScale;
    Ref<uint8_t> freeIds;
    Ref<uint8_t> enableBytes, enableEnd;
    Ref<uint8_t> reportBuffer;
    uint16_t reportSize, reportFill;
    Ref<uint32_t> firstBeam, lastBeam;
    Ref<ZoneCell> firstCell, endCell;
    Ref<uint8_t> calAreas;
    Ref<ScanView> xChain, yChain;
    Ref<ScanView> viewList1, viewList2;
    Ref<uint8_t> pairs;
    Ref<ZoneCell> enabledCells;
    Ref<Candidate> xCandidates, yCandidates;
    Ref<Candidate> regions;
    Ref<TouchTrack> touches;
    Ref<ReleasedPoint> released;
    uint32_t selfOffset;      // this record's offset from the arena header
    Ref<ClipContext> clip;
    uint8_t patternBytes[8];  // the host's scan pattern copy
    uint8_t overlayBytes[8];  // set by the host, last field

    const uint8_t* Pattern() const {
        const uint8_t* p;
        std::memcpy(&p, patternBytes, sizeof p);
        return p;
    }
    DebugOverlay* Overlay() const {
        DebugOverlay* o;
        std::memcpy(&o, overlayBytes, sizeof o);
        return o;
    }
};
static_assert(sizeof(State) == 288);
static_assert(alignof(State) == 4);

// Everything a stage needs: the state, its arena and the pattern base.
struct Engine {
    State& st;
    EngineArena& arena;
    const uint8_t* pattern;

    explicit Engine(State& s)
        : st(s), arena(*reinterpret_cast<EngineArena*>(reinterpret_cast<uint8_t*>(&s) - s.selfOffset)),
          pattern(s.Pattern()) {}

    const uint8_t* P(PatRef r) const { return pattern + r.off; }
    PatRef ToPat(const uint8_t* p) const { return PatRef{uint32_t(p - pattern)}; }
    template <class T>
    T* at(Ref<T> r) const { return arena.at(r); }
    uint32_t* Beams() const { return arena.at(st.firstBeam); }
    uint8_t* Data() const { return arena.at(st.frameData); }
    ClipContext& Clip() const { return *arena.at(st.clip); }
    DebugOverlay* Overlay() const { return st.Overlay(); }
};

// Encoded view entries (16 bytes in the pattern).
struct Entry {
    const uint8_t* p;
    int16_t S1() const { return int16_t(p[0] | p[1] << 8); }
    int16_t S2() const { return int16_t(p[2] | p[3] << 8); }
    int16_t E1() const { return int16_t(p[4] | p[5] << 8); }
    int16_t E2() const { return int16_t(p[6] | p[7] << 8); }
    uint8_t F1() const { return p[8]; }
    uint8_t F2() const { return p[9]; }
    uint8_t K1() const { return p[10]; }
    uint8_t K2() const { return p[11]; }
    uint16_t beam() const { return uint16_t(p[14] | p[15] << 8); }
};

// ---- set-up and parameters
uint8_t ParseScanGroups(const uint8_t* section, uint32_t length, EngineContext& c, Engine& e);
uint8_t ParseFrameGeometry(const uint8_t* header, uint32_t h, State& st);
uint8_t ParseZoneCells(const uint8_t* table, uint32_t L, Engine& e);
uint8_t ParseViews(const uint8_t* viewPart, uint32_t length, Engine& e);
void FinishInit(EngineContext& c, Engine& e);
void ResetState(Engine& e);
void RefillFreeIds(Engine& e);

// ---- beams and shadows
void UpdateBeams(Engine& e);
void RelearnBeams(Engine& e);
void FindShadows(Engine& e);
void MarkShortGaps(Engine& e, ScanView& view);
bool FindViewShadows(Engine& e, ScanView& view, bool mirrored);

// ---- candidates
void CollectEnabledCells(Engine& e);
bool InEnabledZone(Engine& e, const Polygon& p);
Candidate* NewPairCandidate(Shadow& s, Shadow& b, EngineArena& arena);
void MakeShadowStrip(Engine& e, ShadowStrip& strip, const Shadow& s, const ScanView& view);
Candidate* ShadowToQuadX(Engine& e, Shadow& s);
Candidate* ShadowToQuadY(Engine& e, Shadow& s);
Candidate* OneViewCandidates(Engine& e, ScanView& view, bool yAxis);
Candidate* IntersectTwoViews(Engine& e, ScanView& v1, ScanView& v2, bool yAxis);
void FreeCandidate(Engine& e, Candidate* c);
uint8_t RecountOwn(Engine& e, Candidate& c);
Candidate* IntersectThreeViews(Engine& e, ScanView& v1, ScanView& v2, ScanView& v3, bool yAxis);
Candidate* SplitCandidates(Engine& e, Candidate* list);
void PairAxisCandidates(Engine& e);
Candidate* RefineCandidates(Engine& e, ScanView* view, bool yAxis);
Candidate* EliminateCandidates(Engine& e, Candidate* list);
ScanView* BuildAxisCandidates(Engine& e, bool yAxis);
void DrawViewShadows(Engine& e, const ScanView& view);

void BuildCandidates(Engine& e);

// ---- regions
void BuildRegions(Engine& e);
void BuildRegionsOneAxis(Engine& e);
Candidate* FindOrMakeCandidate(Engine& e, const Box16& box, bool yAxis);
void MergeShadowRefs(Engine& e, Candidate& target, Ref<ShadowRef> list);
void MovePolygon(Polygon& p, int dx, int dy, EngineArena& a);
RegionShape* ShapeOf(Engine& e, const Polygon& p, uint32_t area);

// ---- tracking and output points
// Smoothing points p0..p2, the dead band, the sample count (then the speed
// word), the sum (then the path start), middle, end and last output point.
struct PenFilter {
    Point16 p0, p1, p2;
    uint16_t gain;
    int16_t count;
    int32_t sumX, sumY;
    Point16 middle, end, last;
    uint16_t timer;
    uint8_t settled;
    uint8_t pad;
};
static_assert(sizeof(PenFilter) <= 64);


int32_t VectorLength(const Engine& e, int x, int y);
void AgeTouches(Engine& e);
void TrackTouches(Engine& e);
// Holds the beams of the shadows in use and of those crossing a tracked touch.
void QuietUsedShadows(Engine& e);
void UpdateStatusOverride(Engine& e);
void UpdatePenFilter(Engine& e, TouchTrack& t);
void AppendTrackPoint(Engine& e, int x, int y, TouchTrack& t);
ReleasedPoint* FindReleasedPoint(Engine& e, int x, int y);

// ---- output and drawing
void MarkCoveredLines(Engine& e, const ScanView* xHead, const ScanView* yHead);
void ComputeZoneMask(Engine& e, uint32_t (&mask)[4]);
uint32_t IdleScanCell(const State& st, uint32_t position);
void UpdateOutput(Engine& e);
// The boxes of the area-ordered link list, in that order.
void UpdateTouchClass(Engine& e, const Box16* boxes, int count);
void DrawZoneCells(Engine& e);
void DrawTouchMarks(Engine& e);


// Snapshots of the changing state (the Sensors Performance history).
void SaveState(State& st, SnapshotWriter& w);
bool RestoreState(State& st, SnapshotReader& r);

struct TouchEngine4 {
    static void SaveState(State& st, SnapshotWriter& w) { engine4::SaveState(st, w); }
    static bool RestoreState(State& st, SnapshotReader& r) { return engine4::RestoreState(st, r); }
    using State = engine4::State;

    static uint8_t Init(EngineContext& c, uint8_t* buffer, int32_t size);
    static uint8_t LoadParams(EngineContext& c);
    static void Reset(EngineContext& c);
    static uint8_t Feed(EngineContext& c);
    static uint8_t ProcessFrame(EngineContext& c);

    static uint16_t FrameDataLength(const State& s) { return s.frameDataBytes; }
    static void ReadGeometry(const State& s, EngineGeometry& g);
    static void SetOverlay(State& s, DebugOverlay* o) { std::memcpy(s.overlayBytes, &o, sizeof o); }
    static void SetTouchLimit(State& s, uint8_t limit) { s.touchLimit = limit; }
};

} // namespace panel::engine::engine4
