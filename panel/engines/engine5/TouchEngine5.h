// Touch engine of device type 5: 16-bit beam levels, one 6-byte record per
// beam, one shadow finder for every view type. All records live in the work
// buffer and link through 32-bit offsets; pointers into the scan pattern are
// offsets from the pattern's start.
#pragma once

#include "EngineArena.h"
#include "EngineInterface.h"
#include "EngineMath.h"
#include "EngineRecords.h"
#include "GeometryKernel.h"

#include <cstdint>
#include <cstring>

namespace panel::engine::engine5 {

namespace beamflag {
inline constexpr uint32_t kBlocked = 0x80000000u;
inline constexpr uint32_t kStrong = 0x40000000u;
inline constexpr uint32_t kShadowed = 0xC0000000u;  // both: the word compares >= this
inline constexpr uint32_t kNotLearned = 0x20000000u;
inline constexpr uint32_t kUnlisted = 0x10000000u;
inline constexpr uint32_t kHeld = 0x08000000u;
inline constexpr uint32_t kHeldAux = 0x04000000u;
inline constexpr uint32_t kWeak = 0x02000000u;
inline constexpr uint32_t kFalling = 0x01000000u;
} // namespace beamflag

namespace shadowflag {
inline constexpr uint8_t kWeak = 0x10;
inline constexpr uint8_t kStartEdge = 0x40;
inline constexpr uint8_t kEndEdge = 0x80;
} // namespace shadowflag

// Baseline, timer and flags in one 32-bit word, then the floor level. Kept
// as three 16-bit halves: the records sit at 6-byte steps.
struct BeamRecord16 {
    uint16_t half[3];

    uint32_t Word() const { return uint32_t(half[0]) | (uint32_t(half[1]) << 16); }
    void SetWord(uint32_t w) { half[0] = uint16_t(w); half[1] = uint16_t(w >> 16); }
    uint16_t Baseline() const { return half[0]; }
    uint8_t Timer() const { return uint8_t(half[1]); }
    uint32_t Flags() const { return Word() & 0xFF000000u; }
    uint16_t Floor() const { return half[2]; }
    void SetFloor(uint16_t v) { half[2] = v; }
};
static_assert(sizeof(BeamRecord16) == 6);

struct Shadow {
    int16_t start1, start2;  // start edge on side 1 and side 2
    int16_t end1, end2;
    uint8_t useCount;
    uint8_t flags;           // view type | 0x10 weak | 0x40 start edge | 0x80 end edge
    uint16_t beamCount;      // bit 15: temporary mark of the three-view step
    uint32_t firstEntry;     // pattern offset of its first shadowed entry, 0: none
    uint32_t users;          // head of the region step's user list
};
static_assert(sizeof(Shadow) == 20);

struct ScanView5 {
    uint16_t pitch;
    uint16_t width;
    uint16_t halfWidth;
    int16_t first1, first2;  // first-beam positions on side 1 and side 2
    uint8_t flags;
    uint8_t type;
    uint8_t startEdge;       // type | 0x40 when open at its start
    uint8_t endEdge;         // type | 0x80 when open at its end
    int16_t widenStart, widenEnd;    // edge widenings (type 3: of side 1)
    uint16_t shadowCount;
    uint16_t strongCount;
    int16_t widenStart2, widenEnd2;  // type 3: the edge widenings of side 2
    uint16_t pad;
    uint32_t firstEntry, lastEntry;  // pattern offsets of the first and last list entry
    Ref<ShadowStrip> stripTemplate;
    Ref<Shadow> firstShadow, lastShadow;
    Ref<ScanView5> next;
    Ref<ScanView5> nextWithShadows;
    ShadowStrip strip;
};
static_assert(sizeof(ScanView5) == 84);

using Candidate = CandidateT<Shadow>;  // links: pieces, partner mark or first link, by stage

struct TouchEngine5State {
    uint8_t nodeWidth;       // d
    uint8_t pitch;           // a
    uint8_t gap;
    uint8_t variant;         // 0: type 5; 3: the type 3 engine runs these stages with its rules
    int16_t yOuterStart, yOuterEnd, xOuterStart, xOuterEnd;
    int16_t yStart, yEnd, xStart, xEnd;
    int16_t touchX, touchY, touchWidth, touchHeight;
    uint16_t frameDataBytes;
    uint16_t beamCount;
    uint32_t cosineTable, angleTable;  // pattern offsets
    uint32_t lastFrameTime;
    uint8_t frameInterval;
    uint8_t freeIdHead;
    uint8_t freeIdCount;
    uint8_t buttonFlag;      // type 3: ExpandSettings asks for buttons (read by no stage)
    Ref<uint8_t> currentData;
    uint16_t doublePitch;
    uint16_t minShadowWidth; // type 3: 2(gap - a/3) + a
    uint32_t autoRelearn;
    int16_t smallestArea;
    int16_t idMinArea;
    uint32_t largestArea;
    uint32_t idMaxArea;
    uint16_t halfPitch, pitch5Half, pitch5;
    uint16_t thirdPitch;     // type 3: a/3, the base of its widening
    uint32_t pitchSq, pitchSq4, pitchSq2;
    uint16_t pitch3Half, pitch3, pitch10, pitch15;
    uint32_t deadKillTime;
    uint8_t touchLimit;
    uint8_t rightButton;
    uint8_t gradeThreshold;
    uint8_t shadowThreshold;
    uint8_t smoothing;
    uint8_t superResponse;   // type 3: FunSettings SuperResponse
    uint16_t tracking[10];
    uint16_t smallestCalScale;
    uint8_t touchRectFirst, touchRectCount;
    Ref<uint8_t> freeIdRing;
    Ref<uint8_t> reportBuffer;
    uint16_t reportSize;
    uint16_t pad5;
    Ref<BeamRecord16> firstBeam, lastBeam;
    Ref<uint8_t> calAreas;
    Ref<uint8_t> touchRectAreas;
    uint32_t viewPart;       // pattern offset
    uint32_t markerList;     // pattern offset of the "S" block's count word, 0: none
    Ref<uint8_t> errorLedFirst, errorLedLast;
    Ref<ScanView5> shadowViews[2];  // X and Y chains of views with shadows
    Ref<ScanView5> views[2];        // list 1 and list 2
    Ref<uint8_t> pairs;
    Ref<Candidate> candidates[2];
    Ref<Candidate> regions;
    Ref<uint8_t> touches;
    Ref<uint8_t> released;
    Ref<uint8_t> sortedTouchRects;
    uint32_t selfOffset;     // where this record sits: finds the arena header
    Ref<ClipContext> clip;
    uint32_t frameLowMark;   // the arena's low end when the shadows started
    uint8_t overlay[sizeof(void*)];  // DebugOverlay*, set by the host

    EngineArena& Arena() { return *reinterpret_cast<EngineArena*>(reinterpret_cast<uint8_t*>(this) - selfOffset); }
    const EngineArena& Arena() const
    {
        return *reinterpret_cast<const EngineArena*>(reinterpret_cast<const uint8_t*>(this) - selfOffset);
    }
    DebugOverlay* Overlay() const
    {
        DebugOverlay* o;
        std::memcpy(&o, overlay, sizeof o);
        return o;
    }
};
static_assert(sizeof(TouchEngine5State) == 244);

// The type 3 engine runs this engine's stages on this record; where its
// rules differ the stages ask this.
inline bool Type3(const TouchEngine5State& s) { return s.variant == 3; }

struct TouchEngine5 {
    using State = TouchEngine5State;

    static uint8_t Init(EngineContext& c, uint8_t* buffer, int32_t size);
    static uint8_t LoadParams(EngineContext& c);
    static void Reset(EngineContext& c);
    static uint8_t ProcessFrame(EngineContext& c);
    // The frame's stages with another beam update (the type 3 engine's).
    static uint8_t ProcessFrameWith(EngineContext& c, void (*updateBeams)(State&, const uint8_t*));

    static uint16_t FrameDataLength(const State& s) { return s.frameDataBytes; }
    static void ReadGeometry(const State& s, EngineGeometry& g);
    static void SetOverlay(State& s, DebugOverlay* o) { std::memcpy(s.overlay, &o, sizeof o); }
    static void SetTouchLimit(State& s, uint8_t limit) { s.touchLimit = limit; }
    static uint32_t& LastTimeStamp(State& s) { return s.lastFrameTime; }
    static uint8_t& FrameInterval(State& s) { return s.frameInterval; }
    static void SetCurrentData(State& s, FrameBuffer& f) { s.currentData = s.Arena().ref(f.Bytes()); }

    // ---- stages (public for the tests)
    static void ResetState(State& s);
    static void FinishInit(EngineContext& c, State& s);
    // Converts the frame's 16-bit levels into one depth byte per beam, in place.
    static void UpdateBeams(State& s);
    static void FindShadows(State& s, const uint8_t* pattern);
    static bool FindViewShadows(State& s, ScanView5& v, const uint8_t* pattern);
    static void MarkShortGaps(State& s, const ScanView5& v, const uint8_t* pattern);

    static BeamRecord16* Beams(State& s) { return s.Arena().at(s.firstBeam); }
    // The beam word of beam k: 6-byte records for type 5, 4-byte words for
    // type 3.
    static uint32_t BeamWord(State& s, uint32_t k)
    {
        uint32_t w;
        std::memcpy(&w, s.Arena().base() + s.firstBeam.off + (Type3(s) ? 4u : 6u) * k, 4);
        return w;
    }
    static void SetBeamWord(State& s, uint32_t k, uint32_t w)
    {
        std::memcpy(s.Arena().base() + s.firstBeam.off + (Type3(s) ? 4u : 6u) * k, &w, 4);
    }
    // Init for type 5 (variant 0) or type 3 (variant 3).
    static uint8_t InitAs(EngineContext& c, uint8_t* buffer, int32_t size, uint8_t variant);
    static uint8_t* Depths(State& s) { return s.Arena().at(s.currentData); }
};

} // namespace panel::engine::engine5
