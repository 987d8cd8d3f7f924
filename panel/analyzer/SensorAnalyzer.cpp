/*
 * Builds the view's model of a touch frame: beams with their levels, four bands of side cells,
 * touch tracks and a history of pushed frames. LoadDevice loads the scan pattern and builds the
 * geometry. PushFrame then records the frame together with the state before it, updates rates and
 * levels and feeds the engine; SeekFrame goes back through those records. UpdateTracks reads what
 * the engine left behind, so it comes after ProcessFrame. EvaluateCells hands the laid-out cells
 * and their beams to a FrameJudge.
 */
#include "SensorAnalyzer.h"

#include "CellVerdict.h"
#include "EngineStateAccess.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace panel::engine {

SensorAnalyzer::SensorAnalyzer() = default;

SensorAnalyzer::~SensorAnalyzer() { Destroy(); }

// Starts from scratch: a device loaded before is gone afterwards, and LoadDevice refuses to work
// until this has run.
bool SensorAnalyzer::Init(int width, int height)
{
    Destroy();
    width_ = width;
    height_ = height;
    Layout(width, height);
    initialised_ = true;
    runState_ = RunState::Idle;
    return true;
}

void SensorAnalyzer::Destroy()
{
    // Outside the idle state this also nulls the history pointers, so none is left pointing into
    // the blocks FreeAll gives up. In the idle state Reset clears nothing, hence the separate
    // Release.
    Reset(RunState::Closing);
    Release();
    history_.FreeAll();
    initialised_ = false;
    runState_ = RunState::Idle;
}

void SensorAnalyzer::Layout(int w, int h)
{
    fitMargin_ = 0;
    width_ = w;
    height_ = h;
    // Cuts a strip off the bottom, a fifth of the height but at most 80: a height of 300 loses 60,
    // a height of 1000 loses 80.
    upperArea = {0, 0, w, h - std::min(h / 5, 80)};
    innerArea = {5, 5, w - 5, h - 5};
}

// Before the geometry exists only the margin is stored, and BuildGeometry picks it up through
// FitScale. Layout sets it back to 0, so a margin has to be given again after Init.
void SensorAnalyzer::Refit(int margin)
{
    fitMargin_ = margin;
    if (geometryBuilt_) {
        FitScale();
        LayoutSides();
    }
}

void SensorAnalyzer::Reset(RunState next)
{
    // From the idle state only the state changes; the clean-up below is skipped.
    if (runState_ != RunState::Idle) {
        geometryBuilt_ = false;
        frameInterval = 0;
        frameLength = validBeams = 0;
        hostFrameRate = deviceFrameRate = 0;
        hostWindowStart = deviceWindowStart = lastDeviceStamp = 0;
        deviceWindowFrames = hostWindowFrames = 0;
        frameCounter = 0;
        beams_.clear();
        tracks_.clear();
        downTouches_ = 0;
        nextTrackId = 0;
        for (auto& b : bands_)
            b = SideBand{};
        roles_ = {BandLeft, BandTop, BandRight, BandBottom};
        ClearHistory();
        Release();
    }
    runState_ = next;
}

bool SensorAnalyzer::LoadDevice(const uint8_t* info, std::optional<std::span<const uint8_t>> packedConfig,
                                const uint8_t* pattern, size_t size)
{
    if (!initialised_)
        return false;
    // Has to come before the load: it releases the previous engine and drops the beams, tracks and
    // history entries that refer to its work buffer.
    Reset(RunState::Loading);
    const EngineOptions options = EngineOptionsForFrame(info, packedConfig);
    const bool loaded = LoadScanPattern(pattern, size, &options);
    BuildGeometry();
    // A pattern refused before the overlay was made leaves none.
    if (Overlay())
        Overlay()->detail = displayMode;
    return loaded;
}

// Finds where the loaded engine keeps its beam state words. With calls the lambda with the tag of
// the engine for this device type, and the base and stride come from that engine's
// EngineStateAccess. A base of 0 means there are no beam states to read; BuildGeometry then
// assigns no offsets and BeamStateBytes returns 0.
void SensorAnalyzer::BindBeamStates()
{
    beamStateBase_ = 0;
    beamStride_ = 0;
    if (!Context() || !Context()->state)
        return;
    ProductEngines::With(Description().deviceType, [&](auto tag) {
        using E = typename decltype(tag)::Engine;
        if constexpr (HasBeamStates<E>) {
            beamStateBase_ = EngineStateAccess<E>::BeamStates(*static_cast<const typename E::State*>(Context()->state));
            beamStride_ = EngineStateAccess<E>::kBeamStride;
        }
    });
}

// Returns the beam's state word, or 0 when there is none. While a recorded frame is shown the word
// comes from the history, otherwise from the live work buffer. It is copied with memcpy because
// six-byte beam records do not keep the words on four-byte boundaries.
uint32_t SensorAnalyzer::BeamState(const AnalyzerBeam& b) const
{
    if (!b.stateOffset || !const_cast<SensorAnalyzer*>(this)->WorkBuffer())
        return 0;
    uint32_t w;
    if (past_ && pastStates_) {
        // A recorded frame: the words saved right after it.
        const uint32_t at = b.stateOffset - beamStateBase_;
        // The saved block starts at beamStateBase_: with a base of 1000, a word at 1028 is found
        // at 28. past_->next is there because SeekFrame does not make the newest entry the past
        // one.
        if (at + 4 > past_->next->beamStateBytes)
            return 0;
        std::memcpy(&w, pastStates_ + at, 4);
        return w;
    }
    std::memcpy(&w, const_cast<SensorAnalyzer*>(this)->WorkBuffer() + b.stateOffset, 4);
    return w;
}

// An id holds the band above bit 16 and the stored cell index in the low 16 bits: 0x10005 is cell
// 5 of band 1. A negative id means no cell, and an index past the band's end gives null.
const SideCell* SensorAnalyzer::CellById(int id) const
{
    if (id < 0)
        return nullptr;
    const auto& cells = bands_[id >> 16].cells;
    const size_t i = size_t(id & 0xFFFF);
    return i < cells.size() ? &cells[i] : nullptr;
}

void SensorAnalyzer::BuildGeometry()
{
    frameInterval = 0;
    hostFrameRate = deviceFrameRate = 0;
    hostWindowStart = deviceWindowStart = lastDeviceStamp = 0;
    deviceWindowFrames = hostWindowFrames = 0;
    frameCounter = 0;
    // Node widths are divisors in FitScale and LayoutSides, so a width of 0 ends the build here,
    // as does a pattern that left no description or nodes.
    if (!HasDescription() || Nodes().empty() || Geometry().nodeWidth == 0 || Description().nodeWidth == 0)
        return;
    // Must run before the loop below, which computes the offsets from this base and stride.
    BindBeamStates();
    const uint32_t beamCount = Geometry().beamCount ? Geometry().beamCount : uint32_t(Beams().size());
    beams_.resize(Beams().size());
    for (size_t i = 0; i < beams_.size(); ++i) {
        AnalyzerBeam& b = beams_[i];
        b.hostBeam = uint32_t(i);
        const uint32_t index = Beams()[i].index;
        // Computed in 64 bits, so a large index cannot wrap round and pass the capacity check.
        // Base 1000, stride 6 and index 10 give 1060, accepted if four bytes from there still lie
        // in the work buffer.
        const int64_t at = int64_t(beamStateBase_) + int64_t(index) * beamStride_;
        if (beamStateBase_ && index < beamCount && at + 4 <= WorkBufferCapacity())
            b.stateOffset = uint32_t(at);
    }
    BuildBands();
    BuildGroups();
    // Each beam's end cells: the first cell (left, top, right, bottom) whose
    // role-1 / role-0 node lists it.
    for (int band = 0; band < 4; ++band) {
        const auto& cells = bands_[band].cells;
        for (size_t c = 0; c < cells.size(); ++c) {
            const bool role1 = Nodes()[cells[c].node].flags & nodeflag::kRole1;
            for (uint32_t beam : cells[c].beams) {
                int& slot = role1 ? beams_[beam].role1Cell : beams_[beam].role0Cell;
                if (slot < 0)
                    slot = CellId(band, int(c));
            }
        }
    }
    // LayoutSides uses the scale and the centre that FitScale sets, so the order matters.
    FitScale();
    LayoutSides();
    geometryBuilt_ = true;
}

// Fills the bands from the sides of the node list. With reverse, stored cell 0 is the side's last
// node: first 100 and length 4 store 103, 102, 101, 100. The reversed flag records this, so that
// CellAt can turn a screen position into a stored index.
void SensorAnalyzer::BuildBands()
{
    const DeviceDescription& d = Description();
    const size_t total = Nodes().size();
    auto fill = [&](int band, int side, bool reverse) {
        SideBand& b = bands_[band];
        const uint32_t first = SideFirst(side), n = SideLength(side);
        b.cells.resize(n);
        b.reversed = band == BandBottom || band == BandLeft;
        for (uint32_t k = 0; k < n; ++k) {
            SideCell& cell = b.cells[k];
            cell.node = first + (reverse ? n - 1 - k : k);
            // A node outside the list empties the whole band instead of leaving it half filled;
            // the code below treats an empty band as a side that is not there.
            if (cell.node >= total) {
                b.cells.clear();
                return;
            }
            // Links to unknown beams are dropped here, which is why later code indexes beams_ with
            // a cell's beams without checking.
            for (uint32_t beam : Nodes()[cell.node].links)
                if (beam < beams_.size())
                    cell.beams.push_back(beam);
        }
    };
    fill(BandTop, 1, false);
    fill(BandBottom, 2, true);
    const size_t a = d.a, b = d.b;
    // The node total decides which upright bands exist. With a = 10 and b = 20, 60 nodes fill left
    // and right, 40 fill the left alone, and other totals leave both empty.
    if (total == 2 * (a + b)) {
        fill(BandLeft, 3, true);
        fill(BandRight, 4, false);
    } else if (total == b + 2 * a) {
        fill(BandLeft, 3, true);
    }
}

// Walks the device's groups round the ring of non-empty bands and hangs each on the band in which
// it starts, even if it runs on past the corner.
void SensorAnalyzer::BuildGroups()
{
    const DeviceDescription& d = Description();
    auto hasCells = [&](int b) { return !bands_[b].cells.empty(); };
    if (!hasCells(0) && !hasCells(1) && !hasCells(2) && !hasCells(3))
        return;
    int band = 0;
    // Ends because the check above made sure that one band has cells; nextBand relies on the same.
    while (!hasCells(band))
        band = (band + 1) % 4;
    auto nextBand = [&] {
        do
            band = (band + 1) % 4;
        while (!hasCells(band));
    };
    std::vector<GroupMark> collected;
    auto flush = [&] {
        auto& list = bands_[band].groups;
        // Inserted in front because a full turn can come back to the first band: the groups met
        // then lie before the ones it already holds.
        list.insert(list.begin(), collected.begin(), collected.end());
        collected.clear();
    };
    uint32_t offset = d.ringStartOffset;
    bool firstCreated = true;
    const size_t limit = std::min<size_t>(d.groups.size(), 128);
    // A group with a count of 0 ends the list.
    for (size_t g = 0; g < limit && d.groups[g].count; ++g) {
        // A ring start offset beyond the whole ring is not walked round for ever.
        for (int turns = 0; offset >= bands_[band].cells.size() && turns < 1024; ++turns) {
            flush();
            // Makes the offset relative to the next band. With 30 cells in this one, a group at 20
            // with count 16 puts the next at 36, which becomes 6 on the following band.
            offset -= uint32_t(bands_[band].cells.size());
            nextBand();
        }
        GroupMark m;
        m.board = d.groups[g].board;
        m.addressOffset = d.groups[g].addressOffset;
        m.count = d.groups[g].count;
        m.groupNumber = uint8_t(m.board & 0x0F);
        const uint8_t type = d.deviceType;
        // Types 4 and 6 carry the usb mark on the first group of the walk; types 1, 2 and 7 get it
        // below, on the last group of the band where the walk ended.
        if (firstCreated && (type == 4 || type == 6))
            m.usb = true;
        firstCreated = false;
        collected.push_back(m);
        offset += m.count;
    }
    flush();
    const uint8_t type = d.deviceType;
    if ((type == 1 || type == 2 || type == 7) && !bands_[band].groups.empty())
        bands_[band].groups.back().usb = true;
}

// Chooses the largest scale at which the sensor, with one node width added at each end, fits the
// window inside the border. Unusable sizes leave the previous scale and centre as they were.
void SensorAnalyzer::FitScale()
{
    const SensorGeometry& g = Geometry();
    const float n = g.nodeWidth;
    const float spanX = float(g.xEnd - g.xStart) + 2 * n, spanY = float(g.yEnd - g.yStart) + 2 * n;
    if (n <= 0 || spanX <= 0 || spanY <= 0)
        return;
    const int border = 84 + 2 * fitMargin_;
    scale = std::min(float(width_ - border) / spanX, float(height_ - border) / spanY);
    cellSize = std::max(n * scale, 0.1f);
    // Cells above one pixel are cut to whole pixels and the scale is derived again from the
    // result. 900 free pixels for a span of 1600 give 0.5625; a node width of 10 becomes 5.625,
    // then 5, and the scale 0.5. Smaller cells stay fractional, as rounding down would make them
    // 0.
    if (cellSize > 1)
        cellSize = std::floor(cellSize);
    scale = cellSize / n;
    // The pixel where coordinate 0 falls, which Screen adds to scaled positions, not the window's
    // middle. A range of 0 to 1600 at scale 0.5 in a 984 wide window gives 492 - 400 = 92.
    centreX = width_ / 2 - int((g.xStart + g.xEnd) / 2 * scale);
    centreY = height_ / 2 - int((g.yStart + g.yEnd) / 2 * scale);
}

void SensorAnalyzer::LayoutSides()
{
    const SensorGeometry& g = Geometry();
    const DeviceDescription& d = Description();
    float cs = g.nodeWidth * scale, gap = g.nodeGap * scale;
    // Cells under three pixels grow at the expense of the gap, while the pitch cs + gap stays the
    // same. Cell 1 with gap 1 becomes 2 and 0; cell 2 with gap 1.5 becomes 3.5 and 0; cell 2 with
    // gap 4 becomes 3 and 3.
    if (cs < 3) {
        if (cs + gap <= 3) {
            cs += gap;
            gap = 0;
        } else {
            const float r = cs + gap - 3;
            if (r < 1) {
                cs = r + 3;
                gap = 0;
            } else {
                cs = 3;
                gap = r;
            }
        }
    }
    // Replaces the value FitScale stored, so that it matches the enlarged cells.
    cellSize = cs;
    cellGap = gap;
    squareSize = std::max(4, int(cs));
    // The longer of the two upright bands counts, since the right one or both may be empty.
    const float nx = float(bands_[BandTop].cells.size()), ny = float(std::max(bands_[BandLeft].cells.size(), bands_[BandRight].cells.size()));
    const float X = nx > 0 ? (nx - 1) * gap + nx * cs : 0, Y = ny > 0 ? (ny - 1) * gap + ny * cs : 0;
    const int xs = int(-X / 2), xe = int(-X / 2 + X), ys = int(-Y / 2), ye = int(-Y / 2 + Y);
    const float wd = d.nodeWidth;
    // Margins are given in the description's units and converted by cells per node width: a margin
    // of 20 with node width 10 and 5-pixel cells is 10 pixels.
    const int left = xs - int(d.marginBeforeX * cs / wd), right = xe + int(d.marginAfterX * cs / wd);
    const int top = ys - int(d.marginBeforeY * cs / wd), bottom = ye + int(d.marginAfterY * cs / wd);
    const int cx = centreX, cy = centreY;
    auto& T = bands_[BandTop].rect;
    T.y1 = cy + top - 1;
    T.y0 = T.y1 - squareSize - 1;
    T.x0 = cx + xs;
    T.x1 = cx + xe;
    auto& B = bands_[BandBottom].rect;
    B.y0 = cy + bottom + 1;
    B.y1 = B.y0 + squareSize + 1;
    B.x0 = cx + xs;
    B.x1 = cx + xe;
    auto& L = bands_[BandLeft].rect;
    L.x1 = cx + left - 1;
    L.x0 = L.x1 - squareSize - 1;
    L.y0 = cy + ys;
    L.y1 = cy + ye;
    auto& R = bands_[BandRight].rect;
    R.x0 = cx + right + 1;
    R.x1 = R.x0 + squareSize + 1;
    R.y0 = cy + ys;
    R.y1 = cy + ye;
    const float pitch = cs + gap;
    // Cells by their position from the band's left or top end; the stored
    // order decides which cell sits where.
    for (int b = 0; b < 4; ++b) {
        SideBand& band = bands_[b];
        const int n = int(band.cells.size());
        for (int p = 0; p < n; ++p) {
            // p is the place on screen and CellAt gives the stored cell shown there, so the stored
            // order, and the cell ids built on it, stay untouched.
            SideCell& c = band.cells[size_t(band.CellAt(p))];
            c.position = p * pitch;
            if (b == BandTop || b == BandBottom) {
                c.x0 = int16_t(band.rect.x0 + int(p * pitch));
                c.x1 = int16_t(c.x0 + int(cs));
                c.y0 = c.y1 = int16_t(b == BandTop ? band.rect.y1 : band.rect.y0);
            } else {
                c.y0 = int16_t(band.rect.y0 + int(p * pitch));
                c.y1 = int16_t(c.y0 + int(cs));
                c.x0 = c.x1 = int16_t(b == BandLeft ? band.rect.x1 : band.rect.x0);
            }
        }
    }
    // Bands with cells grow 32 pixels outwards. The cells sit on the inner edge, so this does not
    // move them.
    if (!bands_[BandTop].cells.empty())
        T.y0 -= 32;
    if (!bands_[BandBottom].cells.empty())
        B.y1 += 32;
    if (!bands_[BandLeft].cells.empty())
        L.x0 -= 32;
    if (!bands_[BandRight].cells.empty())
        R.x1 += 32;
}

// Turns the bands by swapping axes: in an 800 by 600 window a rect with x 100 to 700 and y 20 to
// 40 moves to x 560 to 580 and y 100 to 700. Positions then run the other way, hence the flipped
// reversed flag. bands_ keeps its order; only roles_ says which band now serves which side.
void SensorAnalyzer::Rotate()
{
    const int W = width_, H = height_;
    for (auto& b : bands_) {
        const PixelRect r = b.rect;
        b.rect = {H - r.y1, W - r.x1, H - r.y0, W - r.x0};
        b.reversed = !b.reversed;
    }
    // Roles move: bottom → left, left → bottom, top → right, right → top.
    const std::array<int, 4> old = roles_;
    roles_[BandLeft] = old[BandBottom];
    roles_[BandBottom] = old[BandLeft];
    roles_[BandRight] = old[BandTop];
    roles_[BandTop] = old[BandRight];
}

// ---- frames

void SensorAnalyzer::UpdateRates(const ScanFrame& frame, uint32_t now)
{
    ++hostWindowFrames;
    ++deviceWindowFrames;
    ++frameCounter;
    // Closes a counting window after more than a second: 126 frames in 1050 ms give a rate of 120.
    // After more than two seconds the count is thrown away and the old rate stays, which also
    // covers the first frame, when start is still 0.
    auto window = [](uint32_t t, uint32_t& start, uint32_t& frames, uint16_t& rate) {
        const uint32_t elapsed = t - start;
        if (elapsed > 2000) {
            frames = 0;
            start = t;
        } else if (elapsed > 1000) {
            rate = uint16_t(uint64_t(frames) * 1000 / elapsed);
            frames = 0;
            start = t;
        }
    };
    window(now, hostWindowStart, hostWindowFrames, hostFrameRate);
    const uint32_t stamp = frame.timeStamp;
    if (lastDeviceStamp != 0) {
        const uint32_t diff = stamp - lastDeviceStamp;
        // 255 stands for an interval that does not fit or a stamp that went backwards: 1000 to
        // 1008 gives 8, 1000 to 1300 gives 255.
        frameInterval = (stamp < lastDeviceStamp || diff >= 256) ? 255 : uint8_t(diff);
        window(stamp, deviceWindowStart, deviceWindowFrames, deviceFrameRate);
    }
    lastDeviceStamp = stamp;
    UpdateLevels(frame);
}

void SensorAnalyzer::UpdateLevels(const ScanFrame& frame)
{
    // validBeams starts at the full length and loses one for each zero byte met in the last
    // branch; for types 3, 5 and 9 it keeps the length.
    frameLength = validBeams = frame.length;
    if (!HasDescription() || !frame.data)
        return;
    const uint8_t type = Description().deviceType;
    const uint32_t length = std::min<uint32_t>(frame.length, frame.capacity);
    for (AnalyzerBeam& b : beams_) {
        // The level is found by the beam's index in the pattern, not by its place in beams_. A
        // beam beyond the frame's end keeps the level it had.
        const uint32_t i = Beams()[b.hostBeam].index;
        if (type == 3 || type == 9) {
            if (i < length)
                b.level = frame.data[i];
        } else if (type == 5) {
            // Two bytes per beam, low byte first: 0x34 0x12 is 0x1234.
            if (2 * i + 1 < length)
                b.level = uint16_t(frame.data[2 * i] | frame.data[2 * i + 1] << 8);
        } else if (type >= 1 && type <= 8) {
            if (i < length) {
                // A zero byte means no level here and becomes 0xFFFF, the kNoLevel that
                // FrameJudge::Cell skips. Types 3 and 9 above keep 0 as a real level.
                b.level = frame.data[i] ? frame.data[i] : 0xFFFF;
                if (!frame.data[i])
                    --validBeams;
            }
        }
    }
}

// Records the frame, then feeds it. The snapshot must come first, because an entry holds the
// engine and tracks as they were before its frame. If no entry can be made, the history stays as
// it is and the frame is still fed.
bool SensorAnalyzer::PushFrame(const ScanFrame& in, uint32_t now)
{
    past_ = nullptr;
    pastStates_ = nullptr;
    HistoryEntry* entry = SnapshotFrame(in, now);
    // `in` may be the frame of the entry this push drops (a step forward
    // feeds the next entry's frame again): from here on read the copy.
    const ScanFrame& source = entry ? *entry->frame : in;
    if (entry) {
        if (current_ && current_->next) {
            // After a step back the history goes on from the current entry:
            // the new entry takes the place of the one after it.
            if (frameCounter != current_->next->frameNumber) {
                HistoryEntry* at = oldest_ && oldest_->next ? oldest_->next->next : nullptr;
                while (at && at->frameNumber != frameCounter)
                    at = at->next;
                SeekFrame(at ? at->frameNumber : newest_->frameNumber);
            }
            if (current_->next) {
                // With entries 5, 6 and 7 and 5 current, the new frame 6 replaces the old 6 and 7
                // stays linked. The links are moved before DropEntry, which makes the old entry
                // unreadable.
                HistoryEntry* replaced = current_->next;
                entry->next = replaced->next;
                current_->next = entry;
                if (newest_ == replaced)
                    newest_ = entry;
                DropEntry(replaced);
            } else {
                current_->next = entry;
                newest_ = entry;
            }
        } else if (current_) {
            newest_->next = entry;
            newest_ = entry;
            // Needed only when the list grows; replacing an entry keeps the count.
            TrimHistory();
        } else {
            oldest_ = newest_ = entry;
        }
        current_ = entry;
    }
    UpdateRates(source, now);
    ScanFrame frame = source;
    return FeedFrame(frame);
}

bool SensorAnalyzer::KeepsEngineSnapshots()
{
    bool keeps = false;
    if (HasDescription())
        ProductEngines::With(Description().deviceType, [&](auto tag) {
            keeps = engineLoaded() && KeepsSnapshots<typename decltype(tag)::Engine>;
        });
    return keeps;
}

// Showing a past frame overwrote the beam levels, so they are taken again from the newest entry.
// Beam states need no such step, as BeamState reads the live buffer once past_ is null.
void SensorAnalyzer::ReturnToLive()
{
    if (!past_)
        return;
    past_ = nullptr;
    pastStates_ = nullptr;
    if (newest_)
        UpdateLevels(*newest_->frame);
}

// Goes to a recorded frame, or returns false if the history does not hold it. Engines that can
// save their state are put back and run the frame again; for the others only levels and beam
// states are shown, and the engine and tracks are left alone.
bool SensorAnalyzer::SeekFrame(uint64_t frameNumber)
{
    if (!oldest_)
        return false;
    if (!KeepsEngineSnapshots()) {
        // Feeding an old frame again would run it through the live engine
        // from a later state (other touches than it had live) and leave
        // the engine disturbed: show what was recorded instead.
        HistoryEntry* e = oldest_;
        while (e->next && e->frameNumber != frameNumber)
            e = e->next;
        if (e->frameNumber != frameNumber)
            return false;
        // The newest frame has no later entry with its beam states, but the live work buffer still
        // holds them.
        if (e == newest_) {
            ReturnToLive();
            return true;
        }
        past_ = e;
        // The next entry was recorded before its own frame ran, so its beam words are the outcome
        // of this one.
        pastStates_ = e->next->beamStateBytes ? e->next->beamStates : nullptr;
        UpdateLevels(*e->frame);
        return true;
    }
    if (current_ && current_->next && current_->next->frameNumber == frameNumber) {
        // The next frame: fed again as if it came from the device.
        const HistoryEntry* next = current_->next;
        PushFrame(*next->frame, next->time);
    } else {
        HistoryEntry* e = oldest_;
        while (e->next && e->frameNumber != frameNumber)
            e = e->next;
        if (e->frameNumber != frameNumber)
            return false;
        current_ = e;
        if (e->stateSize)
            RestoreEngineState(e->state, int32_t(e->stateSize));
        // After the engine state, because the tracks find their touches through the restored touch
        // list.
        RestoreTracks(e->trackRecord, int32_t(e->trackSize));
        // Set back before UpdateRates adds one: going to frame 41 leaves the counter at 42, the
        // number of the entry after it.
        frameCounter = e->frameNumber;
        UpdateRates(*e->frame, e->time);
        ScanFrame frame = *e->frame;
        FeedFrame(frame);
    }
    ProcessFrame();
    UpdateTracks();
    return true;
}

// Collects the work buffer offsets of the engine's touch records in list order. Offset 0 ends the
// list, and the limit of 0x10000 stops a walk that would not end. Without engine state or a known
// list the result is empty.
void SensorAnalyzer::TouchList(std::vector<uint32_t>& out)
{
    out.clear();
    if (!Context() || !Context()->state || !WorkBuffer())
        return;
    const uint8_t* base = WorkBuffer();
    ProductEngines::With(Description().deviceType, [&](auto tag) {
        using E = typename decltype(tag)::Engine;
        if constexpr (HasTouchList<E>) {
            const auto& st = *static_cast<const typename E::State*>(Context()->state);
            for (uint32_t off = EngineStateAccess<E>::FirstTouch(st); off && out.size() < 0x10000;
                 off = EngineStateAccess<E>::NextTouch(base, off))
                out.push_back(off);
        }
    });
}

size_t SensorAnalyzer::EngineTouchCount()
{
    TouchList(touchList_);
    return touchList_.size();
}

TrackPoint SensorAnalyzer::Screen(int x, int y) const
{
    return {int16_t(x), int16_t(y), centreX + int32_t(std::lround(x * scale)), centreY + int32_t(std::lround(y * scale))};
}

void SensorAnalyzer::AddTrackPoint(int x, int y, uint32_t dt, AnalyzerTrack& t)
{
    if (!t.points.empty()) {
        const TrackPoint last = t.points.newest();
        // A touch at rest adds no point; its speed is halved each time and so fades out.
        if (last.x == x && last.y == y) {
            t.speed /= 2;
            return;
        }
        if (dt) {
            const int dx = x - last.x, dy = y - last.y;
            const uint32_t nodeLogical = Geometry().nodeWidth ? Geometry().nodeWidth : 1;
            const uint32_t d = RoundedSqrt(uint32_t(dx * dx + dy * dy)) * Description().nodeWidth;
            // Integer steps, so the order counts: distance 300 times width 50 is 15000, divided by
            // 30 and by 10 is 50, times 1000 and divided by a dt of 10 is 5000. The second point
            // sets the speed, later ones average with the old value.
            const uint32_t v = d / nodeLogical / 10 * 1000 / dt;
            t.speed = t.points.size() == 1 ? v : (v + t.speed) / 2;
        }
    }
    t.points.Add(Screen(x, y));
}

void SensorAnalyzer::AddPathPoint(int x, int y, AnalyzerTrack& t)
{
    if (!t.path.empty() && t.path.newest().x == x && t.path.newest().y == y)
        return;
    t.path.Add(Screen(x, y));
}

void SensorAnalyzer::UpdateTracks()
{
    if (!geometryBuilt_ || !Context() || !Overlay())
        return;
    // Every track is marked stale first. TrackOf clears the mark for those met again, and what is
    // still marked at the end is erased.
    for (auto& t : tracks_)
        t.flags |= AnalyzerTrack::kStale;
    for (const TouchItem* item = Overlay()->items; item; item = item->next) {
        AnalyzerTrack& t = TrackOf(item->key, item->state1, item->state2);
        // Each ring is reached through its newest node; its successor is the oldest.
        if (const TrailSample* last = item->samples)
            for (const TrailSample* p = last->next;; p = p->next) {
                AddTrackPoint(p->x, p->y, p->dt, t);
                if (p == last)
                    break;
            }
        if (const TrailPoint* last = item->points)
            for (const TrailPoint* p = last->next;; p = p->next) {
                AddPathPoint(p->x, p->y, t);
                if (p == last)
                    break;
            }
    }
    FollowTouchList();
    std::erase_if(tracks_, [](const AnalyzerTrack& t) { return t.flags & AnalyzerTrack::kStale; });
    // After the erase, so flags are set on the surviving tracks.
    MarkReported();
}

void SensorAnalyzer::MarkReported()
{
    for (AnalyzerTrack& t : tracks_)
        t.reported = t.down = false;
    downTouches_ = 0;
    TouchList(touchList_);
    const uint8_t* base = WorkBuffer();
    ProductEngines::With(Description().deviceType, [&](auto tag) {
        using E = typename decltype(tag)::Engine;
        if constexpr (HasTouchStatus<E>) {
            // Only a record still in the list is read: a dropped one's
            // memory may already hold something else.
            for (const uint32_t off : touchList_) {
                const TouchStatus s = EngineStateAccess<E>::Status(base, off);
                // Counts records, not tracks, so a touch without a track is included.
                downTouches_ += s.Down();
                const auto t = std::find_if(tracks_.begin(), tracks_.end(),
                                            [&](const AnalyzerTrack& t) { return t.touch == base + off; });
                if (t != tracks_.end()) {
                    t->reported = s.Reported();
                    t->down = s.Down();
                }
            }
        }
    });
}


// Finds the stale track of this touch or starts a new one. As it takes stale tracks only, two
// items with the same key in a frame get separate tracks. An insert can move the others, so the
// returned reference is good until the next call.
AnalyzerTrack& SensorAnalyzer::TrackOf(const void* touch, uint8_t state1, uint8_t state2)
{
    auto it = std::find_if(tracks_.begin(), tracks_.end(), [&](const AnalyzerTrack& t) {
        // A track in phase 7 or above is not continued by an item in a lower phase: phase 8
        // followed by 2 at the same address starts a new track.
        return (t.flags & AnalyzerTrack::kStale) && t.touch == touch && (t.phase < 7 || t.phase <= state2);
    });
    if (it == tracks_.end()) {
        AnalyzerTrack t;
        t.touch = touch;
        t.flags = AnalyzerTrack::kStale | nextTrackId;
        // Ids run from 0 to 0x7FFF and start over, because they share flags with the stale mark.
        nextTrackId = nextTrackId >= 0x7FFF ? 0 : uint16_t(nextTrackId + 1);
        it = tracks_.insert(tracks_.begin(), std::move(t));
    }
    AnalyzerTrack& t = *it;
    t.flags &= uint16_t(~AnalyzerTrack::kStale);
    t.state = state1;
    t.phase = state2;
    return t;
}

// As the per-touch items would: one track per touch record (the id and the
// state as the item's two bytes), a sample of its position per frame and
// the frame's output points. An engine whose items carry no output points:
// each touch's new points go to the track its item made this frame.
void SensorAnalyzer::FollowTouchList()
{
    uint8_t* base = WorkBuffer();
    ProductEngines::With(Description().deviceType, [&](auto tag) {
        using E = typename decltype(tag)::Engine;
        if constexpr (TracksFromTouchList<E> || PathFromTouchList<E>) {
            using Access = EngineStateAccess<E>;
            const auto& st = *static_cast<const typename E::State*>(Context()->state);
            size_t walked = 0;
            for (uint32_t off = Access::FirstTouch(st); off && walked < 0x10000; off = Access::NextTouch(base, off), ++walked) {
                AnalyzerTrack* t = nullptr;
                if constexpr (TracksFromTouchList<E>) {
                    const TouchTrackHead& touch = Access::Touch(base, off);
                    t = &TrackOf(base + off, touch.id, touch.state);
                    AddTrackPoint(touch.x, touch.y, Access::Interval(st), *t);
                } else {
                    const auto it = std::find_if(tracks_.begin(), tracks_.end(), [&](const AnalyzerTrack& k) {
                        return k.touch == base + off && !(k.flags & AnalyzerTrack::kStale);
                    });
                    if (it == tracks_.end())
                        continue;
                    t = &*it;
                }
                Access::NewPoints(base, off, [&](int x, int y) { AddPathPoint(x, y, *t); });
            }
        }
    });
}

// Called with null it returns the size needed, otherwise it also writes the record. RestoreTracks
// reads the fields in the same order, so both have to change together.
int32_t SensorAnalyzer::SaveTracks(uint8_t* b)
{
    // 30 is the head: two rates of 2 bytes, five words of 4 and three fields of 2. A track takes
    // 14 bytes plus 4 per point, so one with 3 points and 2 path points makes 14 + 20 = 34.
    int32_t size = 30;
    for (const auto& t : tracks_)
        size += 14 + 4 * int32_t(t.points.size() + t.path.size());
    if (!b)
        return size;
    auto put16 = [&](uint16_t v) { std::memcpy(b, &v, 2); b += 2; };
    auto put32 = [&](uint32_t v) { std::memcpy(b, &v, 4); b += 4; };
    put16(hostFrameRate);
    put16(deviceFrameRate);
    for (uint32_t w : {hostWindowStart, deviceWindowStart, lastDeviceStamp, deviceWindowFrames, hostWindowFrames})
        put32(w);
    put16(uint16_t(frameCounter));  // the record's field is 16 bits; entries carry the whole number
    put16(nextTrackId);
    put16(uint16_t(tracks_.size()));
    TouchList(touchList_);
    for (const auto& t : tracks_) {
        // A touch the list does not hold gets the list's length.
        const auto at = std::find(touchList_.begin(), touchList_.end(),
                                  uint32_t(static_cast<const uint8_t*>(t.touch) - WorkBuffer()));
        put32(t.speed);
        *b++ = t.state;
        *b++ = t.phase;
        put16(t.flags);
        put16(uint16_t(at - touchList_.begin()));
        put16(uint16_t(t.points.size()));
        put16(uint16_t(t.path.size()));
        for (const TrackRing* ring : {&t.points, &t.path})
            for (size_t i = 0; i < ring->size(); ++i) {
                put16(uint16_t(ring->at(i).x));
                put16(uint16_t(ring->at(i).y));
            }
    }
    return size;
}

// Rebuilds rates and tracks from a SaveTracks record. Touches are stored as places in the touch
// list, so the engine state has to be restored before this runs.
void SensorAnalyzer::RestoreTracks(const uint8_t* b, int32_t size)
{
    if (size < 30)
        return;
    const uint8_t* end = b + size;
    auto get16 = [&] { uint16_t v; std::memcpy(&v, b, 2); b += 2; return v; };
    auto get32 = [&] { uint32_t v; std::memcpy(&v, b, 4); b += 4; return v; };
    hostFrameRate = get16();
    deviceFrameRate = get16();
    hostWindowStart = get32();
    deviceWindowStart = get32();
    lastDeviceStamp = get32();
    deviceWindowFrames = get32();
    hostWindowFrames = get32();
    get16();  // the frame counter: the entry's own 64-bit number is restored instead
    nextTrackId = get16();
    const uint16_t count = get16();
    tracks_.clear();
    TouchList(touchList_);
    for (uint16_t i = 0; i < count && end - b >= 14; ++i) {
        AnalyzerTrack t;
        const uint32_t speed = get32();
        t.state = *b++;
        t.phase = *b++;
        t.flags = get16();
        const uint16_t index = get16();
        const uint16_t p = get16(), q = get16();
        // Checked before the points are read, so a record cut short ends the loop without reading
        // past its end.
        if (end - b < 4 * (int32_t(p) + q))
            break;
        for (uint16_t k = 0; k < p; ++k) {
            const int16_t x = int16_t(get16()), y = int16_t(get16());
            AddTrackPoint(x, y, 0, t);
        }
        for (uint16_t k = 0; k < q; ++k) {
            const int16_t x = int16_t(get16()), y = int16_t(get16());
            AddPathPoint(x, y, t);
        }
        // Set after the points, so that nothing AddTrackPoint did to the speed while refilling
        // remains.
        t.speed = speed;
        // A track whose touch was not in the list was saved with the list's length; with the same
        // list restored it fails this test and is dropped.
        if (index < touchList_.size()) {
            t.touch = WorkBuffer() + touchList_[index];
            tracks_.push_back(std::move(t));
        }
    }
}

// Packs everything into one block: entry, engine state, track record, padding, frame, frame data
// and beam words. Sizes are asked for first, then the parts are written in that order. The entry
// is not linked here; PushFrame does that.
HistoryEntry* SensorAnalyzer::SnapshotFrame(const ScanFrame& frame, uint32_t now)
{
    const int32_t stateSize = std::max(SaveEngineState(nullptr), 0);
    const int32_t trackSize = SaveTracks(nullptr);
    // The copy takes this frame's own length, never the previous frame's.
    const uint32_t length = frame.data ? std::min<uint32_t>(frame.length, frame.capacity) : 0;
    // Beam words are saved only for an engine that gave no state of its own, since a restored
    // state makes them unnecessary.
    const uint32_t stateWords = stateSize || !engineLoaded() ? 0 : BeamStateBytes();
    const int64_t total =
        int64_t(sizeof(HistoryEntry)) + stateSize + trackSize + 8 + sizeof(ScanFrame) + length + stateWords;
    if (total > INT32_MAX)
        return nullptr;
    auto* block = static_cast<uint8_t*>(history_.Alloc(int32_t(total)));
    if (!block)
        return nullptr;
    auto* e = new (block) HistoryEntry();
    e->stateSize = uint32_t(stateSize);
    e->trackSize = trackSize;
    e->time = now;
    e->frameNumber = frameCounter;
    e->deviceRate = deviceFrameRate;
    e->windowStart = deviceWindowStart;
    e->windowFrames = deviceWindowFrames;
    e->state = block + sizeof(HistoryEntry);
    if (stateSize)
        SaveEngineState(e->state);
    e->trackRecord = e->state + stateSize;
    SaveTracks(e->trackRecord);
    uint8_t* frameAt = e->trackRecord + trackSize;
    // Moves to the next multiple of 8 for the ScanFrame: an address with remainder 5 gets 3 more
    // bytes. The 8 in total leaves room for this.
    frameAt += (8 - reinterpret_cast<uintptr_t>(frameAt) % 8) % 8;
    e->frame = new (frameAt) ScanFrame(frame);
    uint8_t* data = frameAt + sizeof(ScanFrame);
    if (length)
        std::memcpy(data, frame.data, length);
    e->frame->length = uint16_t(length);
    e->frame->capacity = length;
    // Points the copied frame at its own bytes, so the entry does not depend on the caller's
    // buffer.
    e->frame->data = e->frame->cursor = data;
    if (stateWords) {
        e->beamStates = data + length;
        e->beamStateBytes = stateWords;
        std::memcpy(e->beamStates, WorkBuffer() + beamStateBase_, stateWords);
    }
    e->blockSize = uint32_t(total);
    ++historyCount_;
    return e;
}

// The caller has to unlink the entry first. The size is read before Free, while the entry is still
// valid.
void SensorAnalyzer::DropEntry(HistoryEntry* e)
{
    const uint32_t size = e->blockSize;
    history_.Free(e);
    // Nothing may read a dropped entry (the arena hands its bytes out again).
    ASAN_POISON_MEMORY_REGION(e, size);
    --historyCount_;
}

uint32_t SensorAnalyzer::BeamStateBytes() const
{
    if (!beamStateBase_ || !beamStride_)
        return 0;
    const int64_t count = Geometry().beamCount ? Geometry().beamCount : int64_t(Beams().size());
    // Cut off at the end of the work buffer: 1000 beams of 4 bytes with 3000 bytes left give 3000.
    const int64_t bytes = std::min<int64_t>(count * beamStride_, int64_t(WorkBufferCapacity()) - beamStateBase_);
    return bytes > 0 ? uint32_t(bytes) : 0;
}

void SensorAnalyzer::TrimHistory()
{
    // At least one entry stays, even if it alone exceeds the limit.
    while (history_.total() > kHistoryLimit && oldest_ && oldest_->next) {
        HistoryEntry* old = oldest_;
        oldest_ = old->next;
        DropEntry(old);
    }
}

void SensorAnalyzer::ClearHistory()
{
    history_.Clear();
    historyCount_ = 0;
    current_ = oldest_ = newest_ = past_ = nullptr;
    pastStates_ = nullptr;
}

namespace {

// The node's address number: offset plus index in its group, counted from
// the group's end where the numbering is reverse.
int AddressNumber(uint8_t type, const SensorNode& n)
{
    // Types 4 and 6 always count from the end, 3 and 5 do not, the others do in the second half.
    // Offset 32, count 16 and index 3 give 35 forwards and 32 + 16 - 3 - 1 = 44 in reverse.
    const bool reverse = type != 3 && type != 5 && (type == 4 || type == 6 || (n.flags & nodeflag::kSecondHalf));
    return reverse ? n.addressOffset + n.groupCount - n.groupIndex - 1 : n.addressOffset + n.groupIndex;
}

bool SameExtent(const SideCell& a, const SideCell& b)
{
    return (a.x0 == b.x0 && a.x1 == b.x1) || (a.x0 == b.x1 && a.x1 == b.x0);
}

} // namespace

// Runs one whole frame through the judge, starting with Begin. The order in kOrder matters because
// a run of bad cells carries over from side to side. Bands are fetched by role, so a rotated view
// is judged as shown. visits may be null; without geometry it ends up empty.
void EvaluateCells(const SensorAnalyzer& a, FrameJudge& judge, std::vector<CellVisit>* visits)
{
    judge.Begin();
    if (visits)
        visits->clear();
    if (!a.geometryBuilt())
        return;
    const uint8_t type = a.Description().deviceType;
    std::vector<JudgedBeam> beams;
    constexpr int kOrder[4][2] = {{SideTop, BandTop}, {SideBottom, BandBottom}, {SideLeft, BandLeft}, {SideRight, BandRight}};
    for (const auto& [side, role] : kOrder) {
        const SideBand& band = a.role(role);
        const int n = int(band.cells.size());
        for (int i = 0; i < n; ++i) {
            int stored = band.CellAt(i);
            // A cell that is off or has no beams is judged through its stored neighbour: 5 through
            // 4, 0 through 1. The neighbour is taken as it is, without this test.
            auto unusable = [&](int k) {
                const SideCell& c = band.cells[size_t(k)];
                return (a.Nodes()[c.node].flags & nodeflag::kOff) || c.beams.empty();
            };
            // A one-cell band has no neighbour to stand in.
            if (unusable(stored) && n > 1)
                stored = stored > 0 ? stored - 1 : 1;
            const SideCell& cell = band.cells[size_t(stored)];
            const SensorNode& node = a.Nodes()[cell.node];
            const int address = AddressNumber(type, node);
            const bool ignoreDark = (address == 62 || address == 63) && !(node.flags & nodeflag::kRole1);
            beams.clear();
            for (uint32_t b : cell.beams) {
                const AnalyzerBeam& ab = a.beams()[b];
                const SideCell* c1 = a.CellById(ab.role1Cell);
                const SideCell* c0 = a.CellById(ab.role0Cell);
                // A beam with an unknown end cell does not count as straight.
                beams.push_back({ab.level, a.BeamState(ab), c1 && c0 && SameExtent(*c1, *c0)});
            }
            // Bad cells name their group as the brackets do: by the board byte's low bits.
            const CellOutcome o = judge.Cell(side, i, n, beams, ignoreDark, uint8_t(node.board & 0x0F));
            // Reports the position i on the side, not the stored index, even when a neighbour
            // stood in.
            if (visits)
                visits->push_back({side, role, i, n, o.average, o.bad});
        }
    }
}

} // namespace panel::engine
