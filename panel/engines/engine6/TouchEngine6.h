// TouchEngine6: the touch engine of device type 6. One state record at the
// top of the work buffer; every record it makes lives in the EngineArena and
// links by 32-bit offsets (Ref<T>). Places in the host's scan-pattern copy
// are kept as offsets from its start (PatternOff), the copy itself through
// the state's `pattern` pointer, which the host keeps unchanged.
#pragma once

#include <algorithm>

#include "DebugOverlay.h"
#include "EngineArena.h"
#include "EngineInterface.h"
#include "EngineSnapshot.h"
#include "GeometryKernel.h"
#include "ScanSetup.h"

#include <cstdint>
#include <cstring>

namespace panel::engine {

namespace engine6 {

using PatternOff = uint32_t;  // offset into the scan-pattern copy, 0: none
using ConfigOff = uint32_t;   // offset into the PackedConfig copy

inline uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline int16_t S16(const uint8_t* p) { return int16_t(U16(p)); }
inline uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// BeamState bits.
inline constexpr uint32_t kBlocked = 0x80000000u;
inline constexpr uint32_t kStrong = 0x40000000u;
inline constexpr uint32_t kShadowed = 0xC0000000u;  // word >= this: shadowed
inline constexpr uint32_t kNotLearned = 0x20000000u;
inline constexpr uint32_t kInNoView = 0x10000000u;
inline constexpr uint32_t kSettling = 0x08000000u;
inline constexpr uint32_t kFloorPulled = 0x04000000u;
inline constexpr uint32_t kWeak = 0x02000000u;
inline constexpr uint32_t kFalling = 0x01000000u;
inline constexpr uint32_t kWeakMark = 0x00010000u;

// View beam entry (16 bytes in the scan pattern).
inline constexpr uint32_t kViewEntrySize = 16;
struct ViewEntry {
    int16_t lowA, lowB, highA, highB;
    uint8_t lowStepA, lowStepB, highStepA, highStepB;
    uint16_t beam;
};
inline ViewEntry ReadViewEntry(const uint8_t* e) {
    return ViewEntry{S16(e), S16(e + 2), S16(e + 4), S16(e + 6), e[8], e[9], e[10], e[11], U16(e + 14)};
}

struct Shadow {
    int16_t nearA, nearB;
    int16_t farA, farB;
    uint8_t useCount;
    uint8_t flags;      // low nibble view type; 0x10 weak; 0x40/0x80 open start/end
    uint16_t beamCount;
    PatternOff firstEntry;
};
static_assert(sizeof(Shadow) == 16);
inline constexpr uint8_t kShadowWeak = 0x10;

struct ShadowRef {
    Ref<Shadow> shadow;
    Ref<ShadowRef> next;
};
static_assert(sizeof(ShadowRef) == 8);

struct CandidatePart;

// A candidate polygon and the shadows that made it; becomes a TouchRegion.
struct Candidate {
    uint8_t misses;        // further views that did not confirm it
    uint8_t solidShadows;  // shadows neither weak nor at an open edge
    uint8_t ownShadows;    // shadows only it uses, not weak
    uint8_t marks;         // 0x80 ghost test pending, 0x40 resolution pending, 0x01 a touch is near
    Ref<Polygon> polygon;
    uint32_t area;
    Ref<ShadowRef> shadows;
    Ref<CandidatePart> parts;
    Ref<Candidate> next;
};
static_assert(sizeof(Candidate) == kEdgeRecordSize);

struct TouchRef {
    uint32_t touch;
    Ref<TouchRef> next;
};
static_assert(sizeof(TouchRef) == 8);

struct MatrixCell {
    int16_t minX, minY, maxX, maxY;
    uint16_t col, row;
    Ref<TouchRef> touchRefs;
    Ref<Candidate> candidates;
};
static_assert(sizeof(MatrixCell) == 20);

struct CandidateHit {
    int16_t overhang;
    uint16_t unused;
    Ref<Candidate> candidate;
    Ref<CandidateHit> next;
};
static_assert(sizeof(CandidateHit) == 12);

struct ShadowHit {
    int16_t negMin, posMin;  // 0x7FFF: unset
    Ref<CandidateHit> hits;
    Ref<Shadow> shadow;
    Ref<ShadowHit> next;
};
static_assert(sizeof(ShadowHit) == 16);

struct CandidatePart {
    uint32_t area;
    Ref<Polygon> polygon;
    Ref<Shadow> shadow;
    Ref<CandidatePart> next;
};
static_assert(sizeof(CandidatePart) == 16);

struct View {
    uint8_t flags, type, enableMask, startEdge, endEdge;
    uint8_t unused;
    int16_t marginStartA, marginEndA, marginStartB, marginEndB;
    uint16_t shadowCount;
    Ref<ShadowStrip> strip;
    PatternOff firstEntry, lastEntry;
    Ref<Shadow> firstShadow, lastShadow;
    Ref<View> next;
    Ref<View> nextShadowView;
    ShadowStrip tmpl;
};
static_assert(sizeof(View) == 72);

struct ScanGroup {
    uint8_t byteA, byteB, byteD, byteC;
    uint16_t count;
    uint16_t unused;
    PatternOff entries;
    Ref<uint32_t> scratch;
};
static_assert(sizeof(ScanGroup) == 16);

using ZoneCell = setup::ZoneCell;
using CalArea = setup::CalArea;
using TouchRectArea = setup::TouchRectArea;

struct ButtonNode {
    ConfigOff entry;
    Ref<ButtonNode> next;
};
static_assert(sizeof(ButtonNode) == 8);

struct ButtonGroup {
    Ref<ButtonNode> buttons;
    Ref<CalArea> area;
    Ref<ButtonGroup> next;
    CalArea areaRecord;
};
static_assert(sizeof(ButtonGroup) == 100);

// Header and levels of one frame buffer: the engine's view of FrameBuffer.
// flags = scanned / requested views; status + deviceWords = the zone words.
inline uint32_t ZoneWord(const FrameBuffer& f, int i) { return i == 0 ? f.status : f.deviceWords[i - 1]; }
inline void SetZoneWord(FrameBuffer& f, int i, uint32_t v) {
    if (i == 0)
        f.status = v;
    else
        f.deviceWords[i - 1] = v;
}

// Output filter of a touch (embedded in its record).
struct OutputFilter {
    int32_t jitter;
    int32_t heldX, heldY;
    int16_t inX, inY;
    uint8_t ringCount, ringIndex;
    int16_t ringX[4], ringY[4];
    uint16_t lastDt;
    int16_t deadRadius;
    uint16_t holdTime;
    int16_t curveStartX, curveStartY, controlX, controlY, curveEndX, curveEndY;
    int16_t legAX, legAY, legBX, legBY, curveX, curveY;
    uint16_t curvePos, curveLen;
    int16_t outX, outY;
};
static_assert(sizeof(OutputFilter) == 72);

// A jump of a touch waiting for confirmation (embedded in its record).
struct PendingJump {
    uint8_t regionMisses, regionSolidShadows, regionOwnShadows, regionMarks;
    int16_t velocityX, velocityY, accelX, accelY;
    uint16_t dt;
    int16_t measuredX, measuredY, posX, posY, predX, predY, width, height;
    uint16_t unused;
    uint32_t area;
    Ref<Polygon> polygon;
};
static_assert(sizeof(PendingJump) == 40);

struct TouchSample;
struct OutputPoint;
struct TouchPair;

// The touch record (kept end of the arena).
struct TouchTrack {
    uint8_t regionMisses, regionSolidShadows, regionOwnShadows, pass;
    uint8_t state, id, hitCount, missCount;
    uint32_t flags;
    uint32_t age;
    uint32_t restTime;
    int16_t anchorX, anchorY;
    int16_t velocityX, velocityY;
    int16_t accelX, accelY;
    uint16_t sinceUpdate;
    int16_t measuredX, measuredY;
    int16_t prevX, prevY;
    int16_t posX, posY;
    int16_t predX, predY;
    int16_t width, height;
    uint8_t buttonGroup, button;
    uint32_t area;
    Ref<Polygon> polygon;
    Ref<PendingJump> pending;
    Ref<OutputFilter> output;
    Ref<TouchSample> samples;
    Ref<OutputPoint> points;
    uint32_t match;  // pair or region of this frame
    uint32_t link;
    Ref<TouchTrack> next;
    OutputFilter outputFilter;
    PendingJump pendingJump;
};
static_assert(sizeof(TouchTrack) == 92 + 72 + 40);

struct State {
    uint8_t pitchTenths, pitch, extraStep, unused0;
    int16_t beamY0, beamY1, beamX0, beamX1, activeY0, activeY1, activeX0, activeX1;
    int16_t areaX, areaY, areaWidth, areaHeight;
    uint8_t zoneCols, zoneRows;
    uint16_t bufferBeams;
    uint16_t beamCount;
    int16_t halfPitch;
    PatternOff cosTable, angleTable;
    int16_t activeInnerY0, activeInnerY1, activeInnerX0, activeInnerX1;
    int16_t edgeBandY0, edgeBandY1, edgeBandX0, edgeBandX1;
    uint32_t lastFrameTime;
    uint8_t frameInterval;
    uint8_t lastTouchId;
    uint16_t outputHold;
    uint16_t viewHold;
    uint8_t viewsInX, viewsInY;
    uint8_t requestedViewMask;
    uint8_t viewEnableMask;
    uint16_t unused1;
    uint32_t zoneMask[4];
    uint32_t deviceZoneMask[4];
    Ref<uint8_t> frameLevels;
    int16_t tapX, tapY;
    uint16_t tapWindow;
    int16_t minShadowWidth;
    uint16_t shadowWiden;
    int16_t alignReach;
    int32_t relearnHoldOff;
    uint16_t minTouchArea;
    uint16_t unused2;
    int32_t maxTouchArea;
    int16_t mergeGap;
    int16_t neighbourReach;
    int32_t mergeSlack;
    int32_t bigArea;
    int32_t certainArea;
    int16_t nearTouchDistance;
    int16_t zoneWiden;
    int32_t rematchRadiusSq;
    int32_t viewSpeedSq, viewSpeedSqAll;
    int32_t clusterRadius;
    int32_t jumpLimitSq;
    int32_t searchRadiusSq;
    int32_t groupToleranceSq;
    int32_t blendWeight;
    int32_t moveRadiusSq;
    int32_t killTime;
    int32_t holdRadiusSq;
    int32_t tapDistance2;
    uint8_t touchLimit;
    uint8_t axisMask;
    uint8_t zoneOutput;
    uint8_t blockThreshold;
    uint8_t superResponse;
    uint8_t smoothing;
    uint16_t unused3;
    int32_t jitterLimit;
    int16_t deadRadiusStart;
    int16_t unused4;
    int32_t deadSpeedBias;
    int32_t deadRadiusScale;
    int32_t catchUpBias;
    int16_t stepLength;
    int16_t calMargin;
    uint16_t calScale;
    uint16_t reportBlockSize;
    Ref<uint8_t> zoneEnable, zoneEnableEnd;
    Ref<uint8_t> reportBlock;
    Ref<uint32_t> beams, beamsLast;
    Ref<ZoneCell> zoneCells, zoneCellsEnd;
    Ref<View> viewsX, viewsY;
    Ref<CalArea> calAreas;
    Ref<ButtonGroup> buttonGroups;
    uint16_t shadowTotal;
    uint8_t shadowViewsX, shadowViewsY;
    uint16_t matrixCols, matrixRows;
    Ref<MatrixCell> matrixEnd, matrix;
    Ref<View> shadowViews;
    Ref<Candidate> regions;
    Ref<TouchRectArea> touchRects;
    uint32_t clusters, pairs;
    Ref<TouchTrack> touches;
    EngineArena* arenaPtr;      // the work buffer's header
    ClipContext* clip;
    const uint8_t* pattern;     // the host's scan-pattern copy
    uint32_t patternLength;
    const uint8_t* packedConfig; // the host's settings copy (button records)
    DebugOverlay* overlay;      // written by the host after Init

    EngineArena& arena() { return *arenaPtr; }
    const EngineArena& arena() const { return *arenaPtr; }
};

// ---- set-up (TouchEngine6Setup.cpp)
uint8_t ParseScanGroups(const uint8_t* section, uint32_t length, EngineContext& context, State& s);
uint8_t ParseFrameGeometry(const uint8_t* header, uint32_t h, State& s);
uint8_t ParseZoneCells(const uint8_t* tablePart, uint32_t L, State& s);
uint8_t ParseViews(const uint8_t* viewPart, uint32_t length, State& s);
void FinishInit(EngineContext& context);
uint16_t CalRectScale(const uint8_t* calRect);
void MakeCalArea(CalArea& out, const uint8_t* calRect, const State& s);
uint8_t ParseButtonGroup(const uint8_t* item, uint32_t length, const uint8_t* config, State& s);
void MapTouchRect(const uint8_t* touchRect, State& s);

// ---- zone mask (TouchEngine6Zones.cpp)
void UpdateOutput(State& s);
void ComputeZoneMask(State& s, uint32_t out[4]);
void DrawZoneCells(State& s, DebugOverlay* overlay);
void DrawTouchRects(State& s, DebugOverlay* overlay);

// ---- beams (TouchEngine6Beams.cpp)
void UpdateBeams(State& s);
void RelearnBeams(State& s);

// ---- shadows (TouchEngine6Shadows.cpp)
bool FindShadows(View& view, State& s);
bool FindShadowsType10(View& view, State& s);
void DrawShadows(View& view, State& s, DebugOverlay* overlay);

// ---- candidate matrix and cutting (TouchEngine6Matrix.cpp)
void BuildCandidateMatrix(State& s);
void BuildShadowMatrix(State& s, View& xView, View& yView);
void MatchCellsToTouches(State& s);
void MarkCandidatesNearTouches(State& s);
void DrawMatrix(State& s);
void FilterMatrixByView(State& s, View& view);
void FilterMatrixByViewY(State& s, View& view);
Ref<ShadowHit> AlignShadowsToHits(State& s, Ref<ShadowHit> first);
CandidatePart* AcceptPart(State& s, Polygon* polygon, const CandidateHit& hit);
void SplitCandidatesByParts(State& s);
void RemoveGhostCandidates(State& s);
// Fills the view's strip template from a shadow; with `margins`, an edge at
// an open end of the view lies at the active bound pushed out by the margins.
void FillStrip(const State& s, View& view, const Shadow& shadow, bool margins);
Candidate* NewPairCandidate(Shadow& a, Shadow& b, EngineArena& arena);
void OrientPositive(Polygon& polygon, EngineArena& arena);
void DropCandidate(State& s, Candidate* c);

// ---- one-axis candidates (TouchEngine6Single.cpp)
Candidate* ShadowCandidate(State& s, Shadow& shadow);
Candidate* ShadowCandidateY(State& s, Shadow& shadow);
Ref<Candidate> SingleViewCandidates(State& s, View& view);
Ref<Candidate> SingleViewCandidatesY(State& s, View& view);

// ---- rebuilt and paired candidates (TouchEngine6Rebuild.cpp)
Shadow* NearestShadowX(State& s, int x, int y, View& view);
Shadow* NearestShadowY(State& s, int x, int y, View& view);
void BuildCandidateAtPoint(State& s, int x, int y);
void RebuildLostTouches(State& s);
void PairFreeShadows(State& s);
void CutPairByViews(State& s, Candidate& pair, const View* skipA, const View* skipB);
void DropRegionsNearCandidates(State& s);

// Visits the matrix's candidates that `pick` selects in the order of `key`
// (smaller first, equal keys in matrix order), for passes whose every
// visit changes only the visited candidate: one sort instead of a scan per
// pick. False, with nothing visited, beyond 1024 candidates.
template <class Pick, class Key, class Visit>
bool VisitInKeyOrder(State& s, MatrixCell* first, MatrixCell* end, Pick pick, Key key, Visit visit)
{
    EngineArena& a = s.arena();
    struct Pending {
        uint64_t key;
        uint32_t order;
        Candidate* c;
        MatrixCell* cell;
    };
    constexpr uint32_t kMax = 1024;
    Pending pending[kMax];
    uint32_t n = 0;
    for (MatrixCell* cell = first; cell && cell < end; ++cell)
        for (Candidate* c = a.at(cell->candidates); c; c = a.at(c->next)) {
            if (!pick(*c))
                continue;
            if (n == kMax)
                return false;
            pending[n] = {key(*c), n, c, cell};
            ++n;
        }
    std::sort(pending, pending + n, [](const Pending& x, const Pending& y) {
        return x.key < y.key || (x.key == y.key && x.order < y.order);
    });
    for (uint32_t i = 0; i < n; ++i)
        visit(pending[i].c, pending[i].cell);
    return true;
}

// ---- resolution (TouchEngine6Resolve.cpp)
uint8_t RecountOwnShadows(State& s, const Candidate& c);
void AdoptExclusiveShadows(State& s, Ref<ShadowRef> list, Candidate& c);
bool IsCrowdedByLarger(State& s, const Candidate& d, const MatrixCell& cell);
bool JudgeLoneCandidate(State& s, const Candidate& d, const MatrixCell& cell);
void ResolveCandidates(State& s);

// ---- regions and frame outputs (TouchEngine6Regions.cpp)
// A region keeps its centre record in the place of its area.
struct RegionCentre {
    int16_t x, y;
    int16_t width, height;
    uint32_t area;
};
static_assert(sizeof(RegionCentre) == 12);
inline RegionCentre* CentreOf(State& s, const Candidate& region) {
    return s.arena().at(Ref<RegionCentre>(region.area));
}
void FinishRegions(State& s);
bool ComputeRegionCentre(State& s, Candidate& region);
void UpdateZoneEnables(State& s, View* xView, View* yView);
void UpdateRequestedViews(State& s);
void MarkSettlingBeams(State& s);
inline MatrixCell* Cells(State& s) { return s.arena().at(s.matrix); }

inline uint32_t* BeamWords(State& s) { return s.arena().at(s.beams); }
// The x gap plus the y gap of two polygons' boxes, each 0 where the ranges
// overlap or touch.
inline int32_t BoxGap(const Polygon& a, const Polygon& b) {
    auto axis = [](int a0, int a1, int b0, int b1) { return a1 < b0 ? b0 - a1 : a0 > b1 ? a0 - b1 : 0; };
    return axis(a.minX, a.maxX, b.minX, b.maxX) + axis(a.minY, a.maxY, b.minY, b.maxY);
}
inline uint8_t* Levels(State& s) { return s.arena().at(s.frameLevels); }
inline const uint8_t* PatternAt(const State& s, PatternOff off) { return s.pattern + off; }

// Snapshots of the changing state (the Sensors Performance history).
void SaveState(State& s, SnapshotWriter& w);
bool RestoreState(State& s, SnapshotReader& r);

struct TouchEngine6 {
    using State = engine6::State;
    static void SaveState(State& s, SnapshotWriter& w) { engine6::SaveState(s, w); }
    static bool RestoreState(State& s, SnapshotReader& r) { return engine6::RestoreState(s, r); }

    static uint8_t Init(EngineContext& context, uint8_t* buffer, int32_t size);
    static uint8_t LoadParams(EngineContext& context);
    static void Reset(State& state);
    static uint8_t Feed(EngineContext& context);
    static uint8_t ProcessFrame(EngineContext& context);

    static uint16_t FrameDataLength(const State& s) { return s.bufferBeams; }
    static void ReadGeometry(const State& s, EngineGeometry& g);
    static void SetOverlay(State& s, DebugOverlay* overlay) { s.overlay = overlay; }
    static void SetTouchLimit(State& s, uint8_t limit) { s.touchLimit = limit; }
};

} // namespace engine6

} // namespace panel::engine
