// The analysis object of the Sensors Performance view: an engine host that
// also binds every beam to its level and the engine's state word, keeps the
// frame rates, a history of frames with engine snapshots in a ChunkArena
// bounded to 50 MiB, and the screen geometry of the frame (side bands,
// cells, node groups).
#pragma once

#include "TouchEngineHost.h"

#include <array>
#include <cstdint>
#include <vector>

namespace panel::engine {

struct PixelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const PixelRect&) const = default;
};

struct AnalyzerBeam {
    int role1Cell = -1, role0Cell = -1;  // cell ids (band << 16 | index), -1 none
    uint32_t stateOffset = 0;            // of the engine's state word in the work buffer, 0 none
    uint16_t level = 0xFFFF;
    uint32_t hostBeam = 0;
};

struct SideCell {
    float position = 0;
    int16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // top/bottom: x0, x1; left/right: the band's inner x twice
    uint32_t node = kNone;
    std::vector<uint32_t> beams;  // AnalyzerBeam indexes, in the node's link order
};

struct GroupMark {
    uint8_t board = 0, addressOffset = 0, count = 0;
    uint8_t groupNumber = 0;  // the node group number of its nodes
    bool usb = false;
};

enum Band : int { BandLeft, BandTop, BandRight, BandBottom };

struct SideBand {
    PixelRect rect;
    std::vector<GroupMark> groups;
    std::vector<SideCell> cells;
    bool reversed = false;  // stored order runs against the drawing direction
    // Stored cell at position i counted from the band's left or top end.
    int CellAt(int i) const { return reversed ? int(cells.size()) - 1 - i : i; }
};

// A frame of the history with the engine state before it.
struct HistoryEntry {
    uint32_t stateSize = 0;
    uint32_t trackSize = 0;
    uint32_t time = 0;
    // Counted in 64 bits: a 16-bit number wraps within minutes, and the
    // history would then not be ordered by it.
    uint64_t frameNumber = 0;
    uint16_t deviceRate = 0;
    uint32_t windowStart = 0;
    uint32_t windowFrames = 0;
    uint8_t* state = nullptr;
    uint8_t* trackRecord = nullptr;
    ScanFrame* frame = nullptr;
    HistoryEntry* next = nullptr;
    // Types whose engine keeps no snapshot: the beam-state words before
    // this frame (the ones after a frame are in the next entry).
    uint8_t* beamStates = nullptr;
    uint32_t beamStateBytes = 0;
    uint32_t blockSize = 0;  // bytes of the whole block
};

// A point of a track: logical and screen position.
struct TrackPoint {
    int16_t x = 0, y = 0;
    int32_t sx = 0, sy = 0;
};

// At most kMaxPoints points; when full the oldest is overwritten.
class TrackRing {
public:
    static constexpr size_t kMaxPoints = 5000;
    size_t size() const { return points_.size(); }
    bool empty() const { return points_.empty(); }
    // i = 0 is the oldest.
    const TrackPoint& at(size_t i) const { return points_[(start_ + i) % points_.size()]; }
    const TrackPoint& newest() const { return at(size() - 1); }
    void Add(const TrackPoint& p)
    {
        if (points_.size() < kMaxPoints) {
            points_.push_back(p);
        } else {
            points_[start_] = p;
            start_ = (start_ + 1) % points_.size();
        }
    }

private:
    std::vector<TrackPoint> points_;
    size_t start_ = 0;
};

// A touch as the view follows it: the engine's touch record it belongs to,
// its state bytes, speed, and two trails (engine samples and output path).
struct AnalyzerTrack {
    static constexpr uint16_t kStale = 0x8000;
    uint32_t speed = 0;
    const void* touch = nullptr;
    uint8_t state = 0, phase = 0;
    uint16_t flags = 0;  // bit 15 stale, bits 0..14 track id
    // The engine reports its record as a touch now (holds an id, states 3
    // to 9), and as down (state 3); other records the engine only tracks.
    bool reported = false, down = false;
    TrackRing points, path;
    uint16_t id() const { return flags & 0x7FFF; }
    // The touch id the engine gives the touch (state byte 1 of its items is
    // the engine's id), -1 while it has none.
    int engineId() const { return state == 0xFF ? -1 : state; }
};

enum class RunState : uint8_t { Idle = 0, Loading = 1, Running = 2, Closing = 5 };

class SensorAnalyzer : public TouchEngineHost {
public:
    static constexpr int64_t kHistoryLimit = 0x3200000;  // 50 MiB
    static constexpr int32_t kHistoryChunk = 0x100000;

    SensorAnalyzer();
    ~SensorAnalyzer();

    bool Init(int width, int height);
    void Destroy();
    void Reset(RunState next);
    void Layout(int width, int height);
    // Lays a built geometry out again with `margin` more border on each side.
    void Refit(int margin);
    // info: 43 bytes or none; packedConfig: the device's packed settings or none.
    bool LoadDevice(const uint8_t* info, std::optional<std::span<const uint8_t>> packedConfig, const uint8_t* pattern,
                    size_t size);
    bool PushFrame(const ScanFrame& frame, uint32_t now);
    // Goes to a frame of the history: the next one is fed again; an older
    // one is reached by restoring the engine state saved before it and
    // feeding it. The frame is then processed. False without that frame.
    // A type whose engine keeps no snapshot only shows the recorded frame
    // (its levels and the beam states after it); the live engine is left
    // as it is and the newest frame ends the look back.
    bool SeekFrame(uint64_t frameNumber);
    // Whether stepping back restores the engine (and so the touches).
    bool KeepsEngineSnapshots();
    // Showing a recorded frame without touching the engine.
    bool showingPast() const { return past_ != nullptr; }
    // Back to the live state after looking back (levels of the newest frame).
    void ReturnToLive();
    // The entry whose frame is on screen.
    const HistoryEntry* shownEntry() const { return past_ ? past_ : current_; }
    // Follows the overlay's per-touch items (or the touch list of an engine
    // that leaves none) after the engine processed a frame.
    void UpdateTracks();
    void UpdateRates(const ScanFrame& frame, uint32_t now);
    void Rotate();
    void SetRunState(RunState s) { runState_ = s; }


    bool initialised() const { return initialised_; }
    bool geometryBuilt() const { return geometryBuilt_; }
    bool engineLoaded() const { return const_cast<SensorAnalyzer*>(this)->Context() && Context()->state; }
    RunState runState() const { return runState_; }
    uint8_t displayMode = 2;

    // Frame figures.
    uint8_t frameInterval = 0;
    uint16_t frameLength = 0;
    uint16_t validBeams = 0;
    uint16_t hostFrameRate = 0, deviceFrameRate = 0;
    uint32_t hostWindowStart = 0, deviceWindowStart = 0, lastDeviceStamp = 0;
    uint32_t deviceWindowFrames = 0, hostWindowFrames = 0;
    uint64_t frameCounter = 0;  // the view shows its low 16 bits

    const std::vector<AnalyzerBeam>& beams() const { return beams_; }
    const SideBand& band(int b) const { return bands_[b]; }
    // The band that currently plays a role (after Rotate roles move).
    const SideBand& role(int r) const { return bands_[roles_[r]]; }
    int roleBand(int r) const { return roles_[r]; }
    // State word of a beam: 0 when the engine keeps none.
    uint32_t BeamState(const AnalyzerBeam& b) const;
    const SideCell* CellById(int id) const;

    // Drawing scale.
    float scale = 0, cellSize = 0, cellGap = 0;
    int squareSize = 4;
    int centreX = 0, centreY = 0;
    int width() const { return width_; }
    int height() const { return height_; }
    PixelRect upperArea, innerArea;

    // History.
    uint16_t historyCount() const { return historyCount_; }
    const HistoryEntry* oldest() const { return oldest_; }
    const HistoryEntry* newest() const { return newest_; }
    int64_t historyBytes() const { return history_.total(); }
    const HistoryEntry* current() const { return current_; }

    // Tracks, newest first.
    const std::vector<AnalyzerTrack>& tracks() const { return tracks_; }
    // Touch records in the engine's own list now.
    size_t EngineTouchCount();
    // Touches the engine reports as down after the last frame.
    size_t DownTouchCount() const { return downTouches_; }
    // Screen position of a point in the engine's logical units.
    TrackPoint Screen(int x, int y) const;
    uint16_t nextTrackId = 0;

private:
    void BuildGeometry();
    void BindBeamStates();
    void BuildBands();
    void BuildGroups();
    void FitScale();
    int fitMargin_ = 0;
    void LayoutSides();
    HistoryEntry* SnapshotFrame(const ScanFrame& frame, uint32_t now);
    void DropEntry(HistoryEntry* e);
    void TrimHistory();
    void ClearHistory();
    int32_t SaveTracks(uint8_t* buffer);
    void RestoreTracks(const uint8_t* buffer, int32_t size);
    void AddTrackPoint(int x, int y, uint32_t dt, AnalyzerTrack& t);
    void AddPathPoint(int x, int y, AnalyzerTrack& t);
    // The stale track that follows touch (a new one when none), un-marked.
    AnalyzerTrack& TrackOf(const void* touch, uint8_t state1, uint8_t state2);
    void FollowTouchList();
    // Marks each track reported or not from its record's state and id.
    void MarkReported();
    // Touch records of the engine in list order (offsets in the work buffer).
    void TouchList(std::vector<uint32_t>& out);
    // Levels of the beams from a frame's data.
    void UpdateLevels(const ScanFrame& frame);
    uint32_t BeamStateBytes() const;

    bool initialised_ = false;
    bool geometryBuilt_ = false;
    RunState runState_ = RunState::Idle;
    int width_ = 0, height_ = 0;
    std::vector<AnalyzerBeam> beams_;
    std::array<SideBand, 4> bands_;
    std::array<int, 4> roles_{BandLeft, BandTop, BandRight, BandBottom};
    ChunkArena history_{kHistoryChunk};
    uint16_t historyCount_ = 0;
    HistoryEntry* current_ = nullptr;
    HistoryEntry* oldest_ = nullptr;
    HistoryEntry* newest_ = nullptr;
    HistoryEntry* past_ = nullptr;         // a recorded frame on screen (no snapshots)
    const uint8_t* pastStates_ = nullptr;  // its beam states, none: the live ones
    std::vector<AnalyzerTrack> tracks_;
    std::vector<uint32_t> touchList_;
    size_t downTouches_ = 0;
    uint32_t beamStateBase_ = 0;
    int beamStride_ = 0;
};

inline int CellId(int band, int index) { return band << 16 | index; }

class FrameJudge;

// One judged cell, for drawing its bar and marking it.
struct CellVisit {
    int side;       // JudgedSide
    int role;       // Band the side plays
    int position;   // from the band's left or top end
    int count;      // cells of the side
    uint16_t average;
    bool bad;
};

// Judges every cell of the last frame, sides in the order top, bottom,
// left, right. A cell whose node is switched off or has no beams is judged
// by its neighbour in stored order.
void EvaluateCells(const SensorAnalyzer& a, FrameJudge& judge, std::vector<CellVisit>* visits);

} // namespace panel::engine
