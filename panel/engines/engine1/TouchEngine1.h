// The touch engine of device types 1 and 2. Its records live in the work
// buffer and link by Ref<T> offsets; entries of the scan pattern are named by
// their byte offset in the host's pattern copy. Stages are free functions on
// the state record so that the derived engine (type 8) calls them directly.
#pragma once

#include "DebugOverlay.h"
#include "EngineArena.h"
#include "EngineInterface.h"
#include "EngineMath.h"
#include "EngineRecords.h"
#include "EngineSnapshot.h"
#include "GeometryKernel.h"
#include "ScanSetup.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace panel::engine::engine1 {

// BeamState bits.
namespace beamstate {
inline constexpr uint32_t kLevelMask = 0xFF;
inline constexpr uint32_t kWeakMark = 1u << 16;
inline constexpr uint32_t kBelowRef = 1u << 24;
inline constexpr uint32_t kWeak = 1u << 25;
inline constexpr uint32_t kFloorReached = 1u << 26;
inline constexpr uint32_t kDarkView = 1u << 27;
inline constexpr uint32_t kNoView = 1u << 28;
inline constexpr uint32_t kNotLearned = 1u << 29;
inline constexpr uint32_t kBlockedBit = 1u << 30;
inline constexpr uint32_t kMeasured = 1u << 31;
inline constexpr uint32_t kBlocked = 0xC0000000u;  // state >= this: blocked
inline constexpr uint32_t kLost = 0xE0000000u;     // blocked and not learned

constexpr uint32_t RefLevel(uint32_t s) { return s & 0xFF; }
constexpr uint32_t Floor(uint32_t s) { return (s >> 8) & 0xFF; }
constexpr uint32_t Timer(uint32_t s) { return (s >> 16) & 0xFF; }
constexpr uint32_t WithRef(uint32_t s, uint32_t b) { return (s & ~0xFFu) | (b & 0xFF); }
constexpr uint32_t WithFloor(uint32_t s, uint32_t f) { return (s & ~0xFF00u) | ((f & 0xFF) << 8); }
constexpr uint32_t WithTimer(uint32_t s, uint32_t t) { return (s & ~0xFF0000u) | ((t & 0xFF) << 16); }
} // namespace beamstate

// Shadow flags.
namespace shadowflag {
inline constexpr uint8_t kTypeMask = 0x0F;
inline constexpr uint8_t kWeak = 0x10;
inline constexpr uint8_t kCandidate = 0x20;
inline constexpr uint8_t kStartEdge = 0x40;
inline constexpr uint8_t kEndEdge = 0x80;
} // namespace shadowflag

struct ScanGroup {
    uint8_t gain0, gain1, gain3, gain2;
    uint16_t beamCount;
    uint16_t reserved0;
    uint32_t optionList;  // offsets in the pattern copy
    uint32_t beamList;
    uint32_t reserved;
};

struct ZoneCell {
    uint32_t bit;
    Ref<uint8_t> columnEnable;
    Ref<uint8_t> rowEnable;
    uint16_t counter;  // ms
    int16_t x0, y0, x1, y1;
    uint16_t reserved;
};
static_assert(sizeof(ZoneCell) == 24);

struct Shadow {
    int16_t start1, start2, end1, end2;
    uint8_t useCount;
    uint8_t flags;
    uint16_t blockedCount;
    uint32_t firstEntry;  // pattern offset of the entry of its first beam, 0: none
    uint32_t reserved;
};
static_assert(sizeof(Shadow) == 20);

struct ScanView {
    uint16_t s, t, o;
    int16_t viewStart, viewEnd;
    uint32_t group;  // byte 2 << 29
    uint8_t flags;
    uint8_t type;
    uint8_t startEdge;
    uint8_t endEdge;
    int16_t startWidening, endWidening;
    uint16_t shadowCount;
    uint16_t nonWeakCount;
    uint16_t beamCount;
    uint32_t firstEntry, lastEntry;  // pattern offsets
    Ref<ShadowStrip> strip;
    Ref<Shadow> shadows, lastShadow;
    Ref<ScanView> next;
    Ref<ScanView> nextChain, prevChain;
    ShadowStrip inlineStrip;
};

struct CalArea {
    int32_t mappedX, mappedY, outside;
    int32_t centreX, centreY;
    int32_t left, right, bottom, top;
    int32_t monitorX, monitorY, monitorWidth, monitorHeight;
    uint8_t rotation;
    int16_t hOriginX, hOriginY, hVecX, hVecY;
    int16_t vOriginX, vOriginY, vVecX, vVecY;
    int16_t hLength, vLength, hHalf, vHalf, hInner, vInner;
    Ref<CalArea> next;
};

struct ButtonRef {
    uint32_t entry;  // offset of the button entry in the PackedConfig copy
    Ref<ButtonRef> next;
};

struct ButtonGroup {
    Ref<ButtonRef> buttons;
    Ref<CalArea> area;  // the embedded area
    Ref<ButtonGroup> next;
    CalArea embedded;
};

struct TouchRectArea {
    int16_t left, right, top, bottom;
    uint8_t index;
    uint8_t maxContacts;
    uint8_t frameCounter;
    uint8_t reserved;
    uint32_t count;
    Ref<TouchRectArea> next;
};
static_assert(sizeof(TouchRectArea) == 20);

// The rules in which the type 8 engine, which runs these stages on this
// record, differs from types 1 and 2. The defaults are those of types 1/2.
struct StageRules {
    uint8_t nearPitches = 3;          // near-touch distance and D, in pitches
    uint8_t crowdPitches = 15;        // crowd distance, in pitches
    uint8_t deepDepth = 55;           // a region beam counts as deep above this depth
    bool splitCountsApart = false;    // split pieces raise OwnCount and ViewCount by separate tests
    bool markCoveredLines = true;     // stage 4 starts with the covered zone lines
    bool fewMissesKeep = true;        // pruning keeps a candidate whose MissCount is not above its OwnCount
    uint8_t partnerMinOwn = 1;        // a lone Y candidate looks for an X partner from this OwnCount
    bool partnerDoubling = true;      // the partner limit doubles for OwnCounts above 2
    bool xLooksForPartner = false;    // a lone X candidate looks for a Y partner too
    bool singleAxisAreaTest = true;   // single-axis regions must centre inside the touch area
    bool nearTouchKeepsLink = true;   // pass 6 counts NearTouch with the OwnCounts
    bool holdOffs = true;             // the region step ends with the view-level hold-offs
    bool calAreas = true;             // touches are placed in calibration and button areas
    bool buttons = true;              // the settings' button items are read
    bool calRectDeltas = true;        // a CalRect needs non-zero axis deltas
    bool patternZoneCells = false;    // the zone grid comes from the pattern's cell table, not the geometry
    bool outputWord = true;           // frame buffers carry the output word in their status
    bool anyViewFlags = false;        // view records with flag bit 7 are read as plain records
    bool type8Tracking = false;       // matching window and passes, coasting, confirmation and points of type 8
};

using Candidate = CandidateT<Shadow>;  // links: overlap mark, piece list or first link, by step
struct TouchRegion;
// The calibration area and button indexes follow a touch's size.
struct CalTrackExtras {
    uint8_t calIndex;
    uint8_t buttonIndex;
    uint16_t reserved;
};
using TouchTrack = TouchTrackT<Candidate, uint32_t, Ref<PointNode>, CalTrackExtras>;

struct TouchEngine1State {
    uint8_t nodeWidth;  // d, device units
    uint8_t pitch;      // a
    uint8_t nodeGap;
    int16_t yOuterStart, yOuterEnd, xOuterStart, xOuterEnd;
    int16_t yStart, yEnd, xStart, xEnd;
    int16_t areaTop, areaBottom, areaLeft, areaRight;
    int16_t touchX, touchY, touchWidth, touchHeight;
    uint8_t zoneColumns, zoneRows;
    uint16_t frameDataLength;
    uint16_t beamCount;
    uint32_t cosineTable;  // pattern offsets of the AngleTables
    uint32_t angleTable;
    int16_t innerYStart, innerYEnd, innerXStart, innerXEnd;
    uint32_t lastTimeStamp;
    uint8_t frameInterval;
    uint8_t touchIdCounter;
    uint8_t idleCountdown;
    uint16_t regionHoldOff, outputHoldOff;
    uint32_t highestViewLevel;
    uint32_t viewLevel, zoneBits, outputWord;
    uint32_t deviceLevel, deviceZoneBits;
    Ref<uint8_t> currentBeams;
    uint16_t regionCount;
    uint16_t widenLimit;  // a/2
    uint32_t relearnCountdown;

    // Parameters (LoadParams) and thresholds derived from the pitch (Reset).
    uint16_t smallestArea;
    uint32_t largestArea;
    uint32_t deadContactsKillTime;
    int16_t halfA;        // a/2
    int16_t linkNear;     // 5a/2
    int16_t link5a;       // 5a
    uint32_t aa;          // a*a
    uint32_t aa4;         // 4a*a
    uint32_t aa2;         // 2a*a
    int16_t regionNear;   // 5a/2
    int16_t a3;           // 3a
    int16_t a15;          // 15a
    uint32_t speed60;     // 60a/d
    uint32_t speed120;    // 120a/d
    int16_t speedLimit;   // a/2
    int16_t filter2a, filterHalfA1, filterHalfA2, filter3a;
    int16_t a3Half;          // 3a/2
    int16_t releasedRadius;  // 3a/2, 0 with DClickOptDisable
    int16_t calMargin;       // 3a
    uint8_t touchLimit;
    uint8_t axisMask, areaMask;
    uint8_t gradeThreshold;
    uint8_t secondGrade;
    uint8_t superResponse;
    uint8_t smoothSteps;
    uint16_t calAreaScale;
    uint8_t firstTouchRect, touchRectCount;
    Ref<uint8_t> enableBytes, enableEnd;
    Ref<uint8_t> reportArea;
    uint16_t reportAreaSize;
    Ref<uint32_t> firstBeamState, lastBeamState;
    Ref<ZoneCell> firstCell, cellEnd;
    Ref<CalArea> calAreas;
    Ref<ButtonGroup> buttonGroups;
    Ref<TouchRectArea> touchRects;
    Ref<ScanView> xChain, yChain;
    Ref<ScanView> firstXView, firstYView;
    Ref<Candidate> xCandidates, yCandidates;
    Ref<Candidate> regions;  // regions are Candidate records
    Ref<TouchTrack> touches, endingTouches;
    Ref<ReleasedPoint> releasedPoints;
    Ref<TouchRectArea> sortedTouchRects;
    StageRules rules;
    // Outside the work buffer: the host's pattern and settings copies.
    const uint8_t* pattern;
    const uint8_t* packedConfig;
    uint32_t packedConfigLength;
    EngineArena* arena;
    ClipContext* clip;
    DebugOverlay* overlay;  // last field, set by the host
};


// Record access through the arena.
template <class T>
inline T* At(TouchEngine1State& st, Ref<T> r) { return st.arena->at(r); }
template <class T>
inline Ref<T> RefOf(const TouchEngine1State& st, const T* p) { return st.arena->ref(p); }
inline uint32_t* BeamStates(TouchEngine1State& st) { return At(st, st.firstBeamState); }
inline uint8_t* Depths(TouchEngine1State& st) { return At(st, st.currentBeams); }
// A little-endian word of the pattern; one load where the machine is
// little-endian (the two byte loads stay separate otherwise, once per beam
// in the per-beam passes).
inline uint16_t PatternWord(const uint8_t* p)
{
    if constexpr (std::endian::native == std::endian::little) {
        uint16_t w;
        std::memcpy(&w, p, 2);
        return w;
    } else {
        return uint16_t(p[0] | (p[1] << 8));
    }
}
inline uint16_t EntryAt(const TouchEngine1State& st, uint32_t off) { return PatternWord(st.pattern + off); }

// Set-up (Init's steps).
uint8_t ParseScanGroups(const uint8_t* section, uint32_t length, EngineContext& c, TouchEngine1State& st);
uint8_t ParseFrameGeometry(const uint8_t* header, uint32_t h, TouchEngine1State& st);
uint8_t ParseViews(uint32_t viewPart, uint32_t length, TouchEngine1State& st);
void FinishInit(EngineContext& c);

// Parameters.
using setup::CalRectScale;  // the shared scale of a CalRect
void MakeCalArea(CalArea& area, const uint8_t* calRect, const TouchEngine1State& st);
// Stores the point's place in the area's own axes and its distance outside
// the area (0 inside) in the record's first three words; engine 6 maps into
// records of the same layout.
void MapToCalArea(CalArea& area, int x, int y);
uint8_t ParseButtonAreas(uint32_t group, uint32_t length, TouchEngine1State& st);
void MapTouchRect(TouchRectArea& area, const uint8_t* touchRect, const TouchEngine1State& st);
void SortTouchRects(TouchEngine1State& st);
using panel::engine::GradeThreshold;
using panel::engine::SmoothSteps;

// Beams (stage 2) and its helpers.
uint8_t UpdateBeams(TouchEngine1State& st);
void RelearnBeams(TouchEngine1State& st);
void MarkShortGaps(ScanView& view, TouchEngine1State& st);
void ClearQuietView(ScanView& view, TouchEngine1State& st);
uint32_t TimerStep(uint8_t interval);

// Shadows (stage 3).
void FindShadows(TouchEngine1State& st);
bool FindShadowsGeneral(ScanView& view, TouchEngine1State& st);
bool FindShadowsType9(ScanView& view, TouchEngine1State& st);
bool FindShadowsType10(ScanView& view, TouchEngine1State& st);
bool FindShadowsEncoded(ScanView& view, TouchEngine1State& st);

// Shared by every engine: length of (x, y) through the pattern's angle tables.
int32_t VectorLength(int32_t x, int32_t y, const TouchEngine1State& st);


// Snapshots of the changing state (the Sensors Performance history).
void SaveState(TouchEngine1State& st, SnapshotWriter& w);
bool RestoreState(TouchEngine1State& st, SnapshotReader& r);

struct TouchEngine1 {
    using State = TouchEngine1State;
    static void SaveState(State& st, SnapshotWriter& w) { engine1::SaveState(st, w); }
    static bool RestoreState(State& st, SnapshotReader& r) { return engine1::RestoreState(st, r); }
    static constexpr int32_t kTrackSize = 68;

    static uint8_t Init(EngineContext& c, uint8_t* buffer, int32_t size);
    static uint8_t LoadParams(EngineContext& c);
    static void Reset(State& st);
    static uint8_t Feed(EngineContext& c);
    static uint8_t ProcessFrame(EngineContext& c);

    static uint16_t FrameDataLength(const State& st) { return st.frameDataLength; }
    static void ReadGeometry(const State& st, EngineGeometry& g);
    static void SetOverlay(State& st, DebugOverlay* o) { st.overlay = o; }
    static void SetTouchLimit(State& st, uint8_t n) { st.touchLimit = n; }
};
static_assert(TouchEngine<TouchEngine1> && FedByEngine<TouchEngine1>);

} // namespace panel::engine::engine1
