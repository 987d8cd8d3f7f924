// What every touch engine shares with the host: the EngineContext, the two
// FrameBuffers through which frames come in and output goes back, and the
// result bytes of the five engine operations. Engines are plain records with
// static entry points; the host calls them directly, never through virtual
// functions.
#pragma once

#include "EngineArena.h"

#include <concepts>
#include <cstdint>

namespace panel::engine {

class DebugOverlay;

namespace engineresult {
inline constexpr uint8_t kOk = 0;
inline constexpr uint8_t kBadTag = 3;        // Init: marker, version or tag wrong
inline constexpr uint8_t kOutOfRange = 4;    // Init: a length, offset, count or limit
inline constexpr uint8_t kNoRoom = 5;        // work buffer too small / arena ran out
inline constexpr uint8_t kBadMarker = 101;   // LoadParams: PackedConfig marker not 0xB2
inline constexpr uint8_t kBadCalRect = 102;
inline constexpr uint8_t kBadCounts = 103;
inline constexpr uint8_t kNoButtonRoom = 104;
inline constexpr uint8_t kNothing = 105;     // ProcessFrame: nothing produced
inline constexpr uint8_t kNoRegion = 106;    // TouchEngine8
inline constexpr uint8_t kAllDark = 107;     // TouchEngine8
} // namespace engineresult

inline constexpr uint8_t kFrameBufferMarker = 123;

// Carved twice by every engine's Init from the top of its work buffer; the
// beam bytes follow the header.
struct FrameBuffer {
    uint8_t marker;          // 123
    uint8_t flags;           // 255 after Init; types 4, 6, 8 exchange it
    uint16_t length;         // beam bytes of the frame
    uint32_t timeStamp;      // ms
    uint32_t status;         // fed: device status word; returned: engine output word
    uint32_t deviceWords[3]; // types 4, 6, 8 exchange them
    Ref<uint8_t> data;       // the beam bytes after this header

    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};
static_assert(sizeof(FrameBuffer) == 28);

inline constexpr int kInlineEngineRecordSize = 64;

// The record every engine operation receives. One record serves all types:
// types 3, 5 and 9 fill the section-2 words, type 8 its input record, the
// others the group header and scan groups; type 8 has no option bytes and
// no inline record.
struct EngineContext {
    uint8_t options = 0;       // option byte 1 (bit 4 pairs the scan groups)
    uint8_t groupOptions = 0;  // option byte 2 (bit 0 asks for scratch lists)
    uint8_t touchLimit = 0;    // Init and LoadParams may lower it
    uint8_t groupHeader[4] = {};  // head bytes of section 2
    const uint8_t* scanPattern = nullptr; // the host's private copy
    uint32_t scanPatternLength = 0;
    uint8_t* inlineRecord = nullptr;      // -> inlineStorage (none for type 8)
    void* state = nullptr;                // set by Init at the top of the work buffer
    // Types 3, 5 and 9: section-2 values the engine keeps.
    uint16_t sectionWords[2] = {};
    uint8_t sectionParams[2] = {};
    const uint8_t* beamWords = nullptr;
    const uint8_t* packedConfig = nullptr; // the host's PackedConfig copy
    uint32_t packedConfigLength = 0;
    FrameBuffer* currentFrame = nullptr;
    FrameBuffer* spareFrame = nullptr;
    void* scanGroups = nullptr;
    // Type 8: its input record and input blocks.
    void* inputRecord = nullptr;
    uint32_t inputBlockCount = 0;
    void* inputBlocks = nullptr;
    alignas(8) uint8_t inlineStorage[kInlineEngineRecordSize] = {};
};

// The frame geometry an engine parsed from section 3; the host copies it
// into its SensorGeometry after Init.
struct EngineGeometry {
    uint16_t beamCount = 0;
    uint16_t frameDataLength = 0;
    uint8_t nodeWidthDevice = 0;  // geometry header byte 0
    uint8_t pitch = 0;            // byte 1, node width in logical units
    uint8_t gap = 0;              // byte 2
    int16_t yOuterStart = 0, yOuterEnd = 0, xOuterStart = 0, xOuterEnd = 0;
    int16_t yStart = 0, yEnd = 0, xStart = 0, xEnd = 0;
    int16_t touchX = 0, touchY = 0, touchWidth = 0, touchHeight = 0;
    uint8_t zoneColumns = 0, zoneRows = 0;
};

// The frame extents of an engine state whose fields carry the geometry
// header's names (engines 1, 4 and 5 and those built from them).
template <class State>
void CopyFrameExtents(const State& s, EngineGeometry& g)
{
    g.nodeWidthDevice = s.nodeWidth;
    g.pitch = s.pitch;
    g.yOuterStart = s.yOuterStart;
    g.yOuterEnd = s.yOuterEnd;
    g.xOuterStart = s.xOuterStart;
    g.xOuterEnd = s.xOuterEnd;
    g.yStart = s.yStart;
    g.yEnd = s.yEnd;
    g.xStart = s.xStart;
    g.xEnd = s.xEnd;
    g.touchX = s.touchX;
    g.touchY = s.touchY;
    g.touchWidth = s.touchWidth;
    g.touchHeight = s.touchHeight;
}

// An engine E that the host binds provides (all static):
//   using State = ...;                     its state record
//   uint8_t Init(EngineContext&, uint8_t* buffer, int32_t size);
//   uint8_t LoadParams(EngineContext&);
//   void Reset(State&)  or  void Reset(EngineContext&);
//   uint8_t Feed(EngineContext&);          absent for engines 3, 5 and 9
//   uint8_t ProcessFrame(EngineContext&);
//   uint16_t FrameDataLength(const State&);
//   void ReadGeometry(const State&, EngineGeometry&);
//   void SetOverlay(State&, DebugOverlay*); the state's last field
//   void SetTouchLimit(State&, uint8_t);
// and, when it has no Feed (the host feeds it):
//   uint32_t& LastTimeStamp(State&);
//   uint8_t& FrameInterval(State&);
//   void SetCurrentData(State&, FrameBuffer&);
template <class E>
concept TouchEngine = requires(EngineContext& c, uint8_t* b, typename E::State& s, const typename E::State& cs,
                               EngineGeometry& g) {
    { E::Init(c, b, int32_t(0)) } -> std::same_as<uint8_t>;
    { E::LoadParams(c) } -> std::same_as<uint8_t>;
    { E::ProcessFrame(c) } -> std::same_as<uint8_t>;
    { E::FrameDataLength(cs) } -> std::convertible_to<uint16_t>;
    E::ReadGeometry(cs, g);
    E::SetOverlay(s, static_cast<DebugOverlay*>(nullptr));
    E::SetTouchLimit(s, uint8_t(0));
};

template <class E>
concept FedByEngine = requires(EngineContext& c) { { E::Feed(c) } -> std::same_as<uint8_t>; };

template <class E>
concept FedByHost = requires(typename E::State& s, FrameBuffer& f) {
    { E::LastTimeStamp(s) } -> std::same_as<uint32_t&>;
    { E::FrameInterval(s) } -> std::same_as<uint8_t&>;
    E::SetCurrentData(s, f);
};

template <class E>
struct EngineTag {
    using Engine = E;
};

} // namespace panel::engine
