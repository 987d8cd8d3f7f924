// Touch engine of device type 7. One state record at the top of the work
// buffer; every record it makes lives in the EngineArena and links by 32-bit
// offsets (Ref<T>). Places in the host's scan-pattern copy are offsets from
// the copy's start (0: none), reached through the state's `pattern`.
#pragma once

#include "DebugOverlay.h"
#include "EngineArena.h"
#include "EngineInterface.h"
#include "GeometryKernel.h"
#include "ScanSetup.h"
#include "TouchEngine9.h"

#include <cstdint>
#include <cstring>

namespace panel::engine::engine7 {

using PatternOff = uint32_t;

// BeamState bits (the baseline in bits 0..7, the floor in 8..15, the timer
// in 16..23, whose lowest bit is the frame's weak mark).
namespace beam = engine9::beam;
inline constexpr uint32_t kWeakMark = 0x00010000u;

using engine9::Candidate;
using engine9::CandidatePoint;
using engine9::ClipPiece;
using engine9::Shadow;
using engine9::ShadowRef;
using engine9::TrailNode;
using engine9::OutPoint;
namespace shadowflag = engine9::shadowflag;

struct ScanGroup {
    uint8_t byteA, byteB, byteD, byteC;
    uint16_t count;
    uint16_t unused;
    PatternOff list1, list2;
    Ref<uint32_t> scratch;
};
static_assert(sizeof(ScanGroup) == 20);

using ZoneCell = setup::ZoneCell;
using CalArea = setup::CalArea;
using TouchRectArea = setup::TouchRectArea;

struct ScanView {
    uint16_t step, stepExtra;
    int16_t stepOffset;
    int16_t start1, start2;
    uint16_t pad0;
    uint32_t level;  // view level << 29
    uint8_t flags, type, startEdge, endEdge;
    int16_t marginStartA, marginEndA, marginStartB, marginEndB;
    uint16_t shadowCount;
    uint16_t positions;
    PatternOff entries, lastEntry;
    Ref<ShadowStrip> strip;
    Ref<Shadow> firstShadow, lastShadow;
    Ref<ScanView> next, nextShadowView;
    ShadowStrip tmpl;
};

struct Partner;
struct TouchTrack;
using Pairing = engine9::PairingT<TouchTrack>;
using PairHead = engine9::PairHeadT<TouchTrack>;
using engine9::TouchGroup;
using engine9::ListNode;

// A tracked touch (132 bytes, the arena's kept-record size).
struct TouchTrack {
    uint8_t classBits, strongCount, exclusiveCount, candidateCount;
    uint8_t state, id, updates, misses;
    uint32_t flags, age, stillTime;
    int16_t startX, startY;
    int16_t velocityX, velocityY, accelX, accelY;
    uint16_t sinceUpdate, stepSize;
    int16_t prevX, prevY, baseX, baseY, predictX, predictY;
    uint16_t slowTime;
    int16_t filterX, filterY;
    uint8_t stepTime, sampleClass, ringCount, ringIndex, avgTime, lastTime, lastClass, settleTime;
    int16_t stepLength;
    int16_t ringX[4], ringY[4];
    int16_t targetX, targetY, leash, outStepX, outStepY, outX, outY;
    int16_t width, height;
    uint16_t pad;
    uint32_t area;
    Ref<Polygon> polygon;
    Ref<Partner> partner;
    Ref<TrailNode> trail;   // newest
    Ref<OutPoint> points;   // newest
    Ref<Pairing> links;
    uint32_t offers;
    Ref<TouchTrack> next;
};
static_assert(sizeof(TouchTrack) == 132);

// The jump hypothesis of a touch (a kept record of the track size).
struct Partner {
    uint8_t classBits, strongCount, exclusiveCount, candidateCount;
    Ref<Polygon> polygon;
    uint32_t pointRef;
    int16_t x, y, width, height;
    uint32_t area;
    int16_t velocityX, velocityY, accelX, accelY;
    uint16_t sinceUpdate, stepSize;
    int16_t partnerX, partnerY;
    int16_t partnerPredictX, partnerPredictY;
};
static_assert(sizeof(Partner) == 44);

struct State {
    uint8_t pitchTenths, pitch, extraStep, pad0;
    int16_t beamY0, beamY1, beamX0, beamX1;
    int16_t activeY0, activeY1, activeX0, activeX1;
    int16_t areaX, areaY, areaWidth, areaHeight;
    uint8_t zoneCols, zoneRows;
    uint16_t frameBeamCount, beamCount;
    PatternOff cosTable, angleTable;
    int16_t halfPitch;
    int16_t activeInnerY0, activeInnerY1, activeInnerX0, activeInnerX1;
    int16_t edgeBandY0, edgeBandY1, edgeBandX0, edgeBandX1;
    uint32_t lastFrameTime;
    uint8_t frameInterval, lastTouchId;
    uint16_t clusterSize;
    uint32_t maxViewLevel;
    uint16_t statusCounter, statusHold;
    uint32_t statusWord, zoneMask, deviceStatus, deviceZoneMask;
    Ref<uint8_t> frameLevels;
    int16_t tapX, tapY;
    uint16_t tapHold;
    uint16_t minShadowWidth, shadowMargin, pitch5;
    int32_t relearnHoldOff;
    uint16_t minArea, minArea2;
    int32_t maxArea, maxArea2;
    uint16_t halfPitch2, tenPitch;
    uint32_t minCertainArea, blobArea;
    uint16_t dist100, jumpRadius;
    uint32_t clusterRadius, rigidToleranceSq, searchRadiusSq;
    uint16_t twoThirdsPitch, pad1;
    uint32_t quarterPitchSq, moveRadiusSq, stillSpeedSq, movingSpeedSq;
    int32_t killTime;
    uint32_t doubleTapRadius2Sq, doubleTapRadiusSq;
    uint8_t touchLimit, axisMaskOn, areaMaskOn, rightButtonOn;
    uint8_t blockThreshold, superResponse, smoothSteps, pad2;
    uint16_t tapDist, tapDist2, nearDist, pad3;
    uint32_t filterRadiusSq, fastSpeed;
    uint16_t slowSpeed, leashSpeed, maxLeash, minLeash, catchUpDist, dist15, calMargin, calScale;
    Ref<uint8_t> zoneEnable, zoneEnableEnd;
    Ref<uint8_t> reportBuffer;
    uint16_t reportBufferSize, pad4;
    Ref<uint32_t> beams, beamsLast;
    Ref<ZoneCell> zoneCells, zoneCellsEnd;
    Ref<ScanView> viewsX, viewsY;
    Ref<CalArea> calAreas;
    uint8_t shadowViewsX, shadowViewsY;
    uint16_t pad5;
    Ref<ScanView> shadowViews;
    Ref<Candidate> candidates;
    Ref<TouchRectArea> touchRects;
    Ref<TouchGroup> groups;
    Ref<Pairing> pairings;
    Ref<TouchTrack> touches;
    EngineArena* arenaPtr;
    ClipContext* clip;
    const uint8_t* pattern;     // the host's scan-pattern copy
    uint32_t patternLength;
    DebugOverlay* overlay;      // written by the host after Init

    EngineArena& arena() { return *arenaPtr; }
    const EngineArena& arena() const { return *arenaPtr; }
    uint32_t* Beams() { return arenaPtr->at(beams); }
    uint8_t* Levels() { return arenaPtr->at(frameLevels); }
    uint8_t detail() const { return overlay ? overlay->detail : 0; }
    uint16_t Word(PatternOff off) const { return uint16_t(pattern[off] | pattern[off + 1] << 8); }
};

// ---- set-up (TouchEngine7Setup.cpp)
uint8_t ParseScanGroups(const uint8_t* section, uint32_t length, EngineContext& context, State& s);
uint8_t ParseFrameGeometry(const uint8_t* header, uint32_t h, State& s);
uint8_t ParseZoneCells(const uint8_t* tablePart, uint32_t L, State& s);
uint8_t ParseViews(const uint8_t* viewPart, uint32_t length, State& s);
void FinishInit(EngineContext& context);
void MakeCalArea(CalArea& out, const uint8_t* calRect, const State& s);
void MapTouchRect(const uint8_t* touchRect, State& s);
void DrawZoneCells(State& s);
void DrawTouchRects(State& s);

// ---- beams (TouchEngine7Beams.cpp)
void AgeTouches(State& s);
void FreeTouch(TouchTrack* t, EngineArena& a);
void UpdateBeams(State& s);
void RelearnBeams(State& s);
uint8_t BeamStep(uint8_t frameInterval);

// ---- shadows (TouchEngine7Shadows.cpp)
void FindAllShadows(State& s);
bool FindShadowsGeneral(State& s, ScanView& v);
bool FindShadowsMirrored(State& s, ScanView& v);  // types 9 and 10
bool FindShadowsHalfStep(State& s, ScanView& v);
void FindShadowsAndCandidates(State& s);

// ---- candidates (TouchEngine7Candidates.cpp)
struct ShadowRoom {
    int16_t leftRoom, rightRoom;  // 0x7FFF: unlimited
    int16_t width;                // 0x7FFF for an edge shadow
    uint16_t pad;
    uint32_t hits;                // first ShadowHit
    Ref<Shadow> shadow;
    uint32_t next;
};
struct ShadowHit {
    int16_t overhang;
    uint16_t pad;
    Ref<Candidate> candidate;
    uint32_t next;
};
static_assert(sizeof(ShadowHit) == 12);

void FreeCandidate(State& s, Candidate* c);
Candidate* NewSingleCandidate(State& s, Shadow* shadow);
Candidate* ShadowToQuadX(State& s, Shadow* shadow);
Candidate* ShadowToQuadY(State& s, Shadow* shadow);
void OneViewCandidates(State& s, ScanView& view);
void TwoViewCandidates(State& s, ScanView& first, ScanView& second);
void ClipByView(State& s, ScanView& view);
uint32_t ShiftShadows(State& s, uint32_t rooms);
void MakeClipPiece(State& s, Polygon* polygon, const ShadowRoom& room, Candidate* c);
void ApplyViewClips(State& s);
void PruneCandidates(State& s);
void SelectCandidates(State& s);
bool EstimatePoint(State& s, Candidate* c);
void DrawCandidates(State& s);

// ---- association (TouchEngine7Association.cpp)
void AssociateTouches(State& s);
// Puts a touch into a TouchGroup (also for touches made in stage 4).
void GroupTouch(State& s, TouchTrack* t);

// ---- tracking (TouchEngine7Tracking.cpp) and output (TouchEngine7Output.cpp)
void TrackTouches(State& s);
void UpdateTouches(State& s);

// ---- beam quieting and ghosts (TouchEngine7Ghosts.cpp)
void MarkShadowBeams(State& s);
void ResolveGhosts(State& s);

// ---- status and zone mask (TouchEngine7Status.cpp)
void UpdateZoneEnables(State& s);
void UpdateStatus(State& s);
uint32_t UpdateZoneCells(State& s);

// ---- snapshots of the changing state (TouchEngine7Snapshot.cpp), for the
// Sensors Performance history
void SaveState(State& s, SnapshotWriter& w);
bool RestoreState(State& s, SnapshotReader& r);

// The working set of one call, as engine 9's, so that engine 9's
// tracking templates run on engine 7's records.
struct Run : engine9::RunOf<State> {
    explicit Run(State& st) : RunOf(st, st.arena(), st.pattern, st.overlay, *st.clip) {}
};

// ---- stage 4 steps (TouchEngine7Tracking.cpp), over one frame's Run
using CandidateView = engine9::TouchEngine9::CandidateView;
TouchTrack* NewTouch(Run& r, const CandidateView& c);
void RecordTrackPoint(Run& r, TouchTrack* t);
// Pulls a point measured after a step of length `step` toward the touch.
void BlendPoint(const Run& r, int step, int16_t& x, int16_t& y, const TouchTrack* t);
void MatchTouch(Run& r, const CandidateView& c, TouchTrack* t);
void SplitCandidate(Run& r, Candidate* c);
void MergeCandidates(Run& r, TouchTrack* t);
// A touch without a candidate moves with the confirmed touches of its group.
void CoastTrack(Run& r, TouchTrack* t, const TouchGroup* g);
void AdvanceTrack(Run& r, TouchTrack* t);
bool NextFreeId(Run& r);
void AssignIds(Run& r);

// ---- output on one touch (TouchEngine7Output.cpp): engine 9's stage with
// engine 7's leash, catch-up point and settling.
void OutputPoint(Run& r, int x, int y, TouchTrack* t);
void StartOutput(Run& r, TouchTrack* t);
void ContinueOutput(Run& r, TouchTrack* t);
void FinishOutput(Run& r, TouchTrack* t);
void CheckOutlier(Run& r, TouchTrack* t, int x, int y, uint32_t duration, uint8_t cls);
void FilterSample(Run& r, TouchTrack* t);
void EmitFiltered(Run& r, TouchTrack* t);
void DrawTracks(Run& r);

struct TouchEngine7 {
    using State = engine7::State;

    static uint8_t Init(EngineContext& context, uint8_t* buffer, int32_t size);
    static uint8_t LoadParams(EngineContext& context);
    static void Reset(State& s);
    static uint8_t Feed(EngineContext& context);
    static uint8_t ProcessFrame(EngineContext& context);

    static uint16_t FrameDataLength(const State& s) { return s.frameBeamCount; }
    static void ReadGeometry(const State& s, EngineGeometry& g);
    static void SetOverlay(State& s, DebugOverlay* o) { s.overlay = o; }
    static void SetTouchLimit(State& s, uint8_t n) { s.touchLimit = n; }
    static void SaveState(State& s, SnapshotWriter& w) { engine7::SaveState(s, w); }
    static bool RestoreState(State& s, SnapshotReader& r) { return engine7::RestoreState(s, r); }
};

} // namespace panel::engine::engine7
