// Engine state snapshots: the changing part of an engine's state written to
// a byte buffer and read back, so the Sensors Performance history can go
// back to a frame and feed it again. An in-memory format of one program
// with one pattern loaded; link words are written as found and ignored when
// read. Engines provide SaveState/RestoreState built on the helpers here.
#pragma once

#include "EngineArena.h"
#include "GeometryKernel.h"

#include <cstdint>
#include <cstring>

namespace panel::engine {

// Polygon record: 1 byte (0, no polygon) or 15 + 4n bytes. Returns its size;
// without a buffer only the size.
int32_t WritePolygon(const Polygon* polygon, const EngineArena& arena, uint8_t* buffer);
// Bytes consumed, -1 when malformed; 0 (nothing consumed) when no kept
// polygon record could be had. The polygon lands in the kept end.
int32_t ReadPolygon(const uint8_t* buffer, int32_t remaining, Polygon*& out, EngineArena& arena);

// Counts (no buffer) or writes.
class SnapshotWriter {
public:
    explicit SnapshotWriter(uint8_t* buffer) : out_(buffer) {}
    int32_t size() const { return size_; }
    bool writing() const { return out_ != nullptr; }

    void Bytes(const void* p, uint32_t n)
    {
        if (out_ && n)
            std::memcpy(out_ + size_, p, n);
        size_ += int32_t(n);
    }
    void Skip(uint32_t n) { size_ += int32_t(n); }  // bytes left as they were
    void U8(uint8_t v) { Bytes(&v, 1); }
    void U16(uint16_t v) { Bytes(&v, 2); }
    void U32(uint32_t v) { Bytes(&v, 4); }
    // Where a value counted later goes (its bytes are written on Patch).
    int32_t Mark() const { return size_; }
    void PatchU16(int32_t at, uint16_t v)
    {
        if (out_)
            std::memcpy(out_ + at, &v, 2);
    }
    void Polygon(const panel::engine::Polygon* p, const EngineArena& a)
    {
        size_ += WritePolygon(p, a, out_ ? out_ + size_ : nullptr);
    }
    // A ring reached through its designated (last) record, whose last word
    // is the link: u16 count, then `recordSize` bytes per record from the
    // designated record's successor on.
    void Ring(uint32_t designated, const EngineArena& a, uint32_t recordSize);

private:
    uint8_t* out_;
    int32_t size_ = 0;
};

// Reads with a bounds check before every read; any failed check sets failed.
class SnapshotReader {
public:
    SnapshotReader(const uint8_t* data, int32_t length) : data_(data), length_(length < 0 ? 0 : length) {}
    bool ok() const { return ok_; }
    bool Has(uint32_t n) const { return ok_ && uint64_t(pos_) + n <= uint64_t(length_); }
    bool Bytes(void* p, uint32_t n)
    {
        if (!Has(n))
            return ok_ = false;
        if (n)
            std::memcpy(p, data_ + pos_, n);
        pos_ += int32_t(n);
        return true;
    }
    bool Skip(uint32_t n)
    {
        if (!Has(n))
            return ok_ = false;
        pos_ += int32_t(n);
        return true;
    }
    template <class T>
    T Get()
    {
        T v{};
        Bytes(&v, sizeof v);
        return v;
    }
    uint8_t U8() { return Get<uint8_t>(); }
    uint16_t U16() { return Get<uint16_t>(); }
    uint32_t U32() { return Get<uint32_t>(); }
    // A polygon record into the kept end; none for an absent one.
    Ref<panel::engine::Polygon> Polygon(EngineArena& a);
    // A ring rebuilt from records of `list` (data bytes copied, links made);
    // the designated record's offset, 0 for an empty ring.
    uint32_t Ring(EngineArena& a, FreeListId list, uint32_t recordSize);
    // The new place of a record of the last ring read, from its old place
    // (the saved link words name the old places); 0 when it was not in it.
    uint32_t MovedTo(uint32_t oldOffset) const;
    // A record from `list` filled with the next n bytes; 0 on failure.
    uint32_t Record(EngineArena& a, FreeListId list, uint32_t n);
    void Fail() { ok_ = false; }
    int32_t position() const { return pos_; }

private:
    const uint8_t* data_;
    int32_t length_;
    int32_t pos_ = 0;
    bool ok_ = true;
    // Old and new offsets of the last ring's records.
    static constexpr int kMoveSlots = 64;
    uint32_t movedFrom_[kMoveSlots] = {}, movedTo_[kMoveSlots] = {};
    int moved_ = 0;
};

// Zone cells: an array [first, end) whose records start with a u16 counter,
// saved as one u16 per cell.
template <class Cell>
uint32_t CellsBetween(Ref<Cell> first, Ref<Cell> end)
{
    return first && end.off > first.off ? (end.off - first.off) / uint32_t(sizeof(Cell)) : 0;
}
template <class Cell>
void WriteCellCounters(SnapshotWriter& w, const EngineArena& a, Ref<Cell> first, Ref<Cell> end)
{
    for (uint32_t i = 0, n = CellsBetween(first, end); i < n; ++i)
        w.U16(a.at(first)[i].counter);
}
template <class Cell>
void ReadCellCounters(SnapshotReader& r, EngineArena& a, Ref<Cell> first, Ref<Cell> end)
{
    for (uint32_t i = 0, n = CellsBetween(first, end); i < n && r.ok(); ++i)
        a.at(first)[i].counter = r.U16();
}

// The head engines 6 and 7 start with: beam states, frame time and
// interval, last id, and the zone count a restore checks against its own.
template <class State>
void WriteFrameHead(SnapshotWriter& w, const EngineArena& a, const State& s)
{
    w.Bytes(a.at(s.beams), uint32_t(s.beamCount) * 4);
    w.U32(s.lastFrameTime);
    w.U8(s.frameInterval);
    w.U8(s.lastTouchId);
    w.U8(uint8_t(s.zoneCols * s.zoneRows));
}
// False when fewer than the beam states and `headerBytes` remain; `zones`
// gets the saved zone count.
template <class State>
bool ReadFrameHead(SnapshotReader& r, EngineArena& a, State& s, uint32_t headerBytes, uint8_t& zones)
{
    if (!r.Has(uint32_t(s.beamCount) * 4 + headerBytes))
        return false;
    r.Bytes(a.at(s.beams), uint32_t(s.beamCount) * 4);
    s.lastFrameTime = r.U32();
    s.frameInterval = r.U8();
    s.lastTouchId = r.U8();
    zones = r.U8();
    return true;
}

// The whole snapshot of engines 6 and 7: the frame head, the engine's own
// values (`values()`), the tap memory (`tapHold` is the engine's hold or
// window), the track count, the zone counters, the tracks (`tracks()`
// writes them and returns their count) and the relearn hold-off, which runs
// down frame by frame and has no room in the header.
template <class State, class Values, class Tracks>
void WriteZonedState(SnapshotWriter& w, State& s, uint16_t tapHold, Values values, Tracks tracks)
{
    EngineArena& a = s.arena();
    WriteFrameHead(w, a, s);
    values();
    w.U16(uint16_t(s.tapX));
    w.U16(uint16_t(s.tapY));
    w.U16(tapHold);
    const int32_t count = w.Mark();
    w.U16(0);
    WriteCellCounters(w, a, s.zoneCells, s.zoneCellsEnd);
    w.PatchU16(count, tracks());
    w.U32(uint32_t(s.relearnHoldOff));
}
// Reads what WriteZonedState wrote into a state whose touches and frame
// lists are dropped first (`clear()` empties the engine's own lists);
// `values()` reads the engine's values, `tracks(count)` the tracks. False
// when the input is short, its zone count is not this pattern's or a record
// cannot be had.
template <class State, class Clear, class Values, class Tracks>
bool ReadZonedState(SnapshotReader& r, State& s, uint32_t headerBytes, uint16_t& tapHold, Clear clear, Values values,
                    Tracks tracks)
{
    EngineArena& a = s.arena();
    s.lastFrameTime = 0;
    s.frameInterval = 0;
    s.touches = {};
    clear();
    ClearClipContext(*s.clip);
    a.ResetKeptEnd();
    uint8_t zones = 0;
    if (!ReadFrameHead(r, a, s, headerBytes, zones))
        return false;
    values();
    s.tapX = int16_t(r.U16());
    s.tapY = int16_t(r.U16());
    tapHold = r.U16();
    const uint16_t count = r.U16();
    if (zones != uint8_t(s.zoneCols * s.zoneRows))
        return false;
    ReadCellCounters(r, a, s.zoneCells, s.zoneCellsEnd);
    if (!tracks(count))
        return false;
    s.relearnHoldOff = int32_t(r.U32());
    return r.ok();
}

// A plain list of `bytes`-byte records whose last word is the link: written
// in list order (returns the count), read back into records of `list`.
uint16_t WriteList(SnapshotWriter& w, const EngineArena& a, uint32_t head, uint32_t bytes);
bool ReadList(SnapshotReader& r, EngineArena& a, FreeListId list, uint32_t bytes, uint16_t count, uint32_t& head);

// Reads a record of `bytes` into a record of `list` and appends it to a list
// whose last link is *tail (the record's own link cleared); none on failure.
template <class T>
T* ReadListRecord(SnapshotReader& r, EngineArena& a, FreeListId list, uint32_t bytes, Ref<T>*& tail, Ref<T> T::*link)
{
    const uint32_t off = r.Record(a, list, bytes);
    if (!off)
        return nullptr;
    T* t = reinterpret_cast<T*>(a.base() + off);
    t->*link = {};
    *tail = Ref<T>(off);
    tail = &(t->*link);
    return t;
}

// The touches of the type-1 family (engines 1, 4 and 5) from `head`: each
// record's first `trackBytes`, its shape polygon, its pen filter when it
// has one, and its ring of output points. Returns how many were written.
template <class Track>
uint16_t WriteTracks(SnapshotWriter& w, const EngineArena& a, Ref<Track> head, uint32_t trackBytes,
                     uint32_t filterBytes, uint32_t pointBytes)
{
    uint16_t n = 0;
    for (const Track* t = a.at(head); t; t = a.at(t->next), ++n) {
        w.Bytes(t, trackBytes);
        w.Polygon(a.at(t->polygon), a);
        if (t->filter)
            w.Bytes(a.base() + OffsetOf(t->filter), filterBytes);
        w.Ring(OffsetOf(t->points), a, pointBytes);
    }
    return n;
}

// Reads `count` touches written by WriteTracks onto the list whose last
// link is *tail. A touch holds no region after a restore; its Pairs word
// (the first new point) follows its ring to where the ring now lies.
// False when a record does not fit or the input is short.
template <class Track>
bool ReadTracks(SnapshotReader& r, EngineArena& a, uint16_t count, Ref<Track>*& tail, uint32_t trackBytes,
                uint32_t filterBytes, uint32_t pointBytes)
{
    for (uint16_t i = 0; i < count && r.ok(); ++i) {
        Track* t = ReadListRecord(r, a, kKeptRecords, trackBytes, tail, &Track::next);
        if (!t)
            return false;
        t->region = {};
        const uint32_t firstNew = t->pairs;
        t->polygon = r.Polygon(a);
        if (t->filter)
            t->filter = decltype(t->filter)(r.Record(a, kKeptRecords, filterBytes));
        t->points = decltype(t->points)(r.Ring(a, kKeptVertices, pointBytes));
        t->pairs = r.MovedTo(firstNew);
    }
    return true;
}

} // namespace panel::engine
