// A small type-6 scan pattern in the layout TouchEngine6 reads (group
// entries closed by a full 22-byte end entry, views of 16-byte band
// entries), with the beam segments for beamsim::FrameSynth, and a fixture
// that runs Init on a 0x0F-filled work buffer.
#pragma once

#include "FrameSynth.h"
#include "ScanPatternBuilder.h"
#include "TouchEngine6.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace engine6test {

// A shift drops the pairs whose side-B position falls outside the axis: with 20 positions and a
// shift of 3, side-A positions 0 to 16 remain, so the view has 17 beams.
struct ViewSpec {
    int list;          // 1: X view (types 1..3), 2: Y view (types 4..6)
    uint8_t type;
    int shift;         // side-B position = side-A position + shift pitches
    uint8_t enableMask = 1;
    uint8_t flags = 0x80;
};

// The defaults give an area of 200 × 120 units with 32 beams, 20 from the X view and 12 from the Y
// view. The zone counts must be at least 1 because the area is divided by them, and the pitch is
// also stored in a single byte, so it must stay below 256.
struct Spec {
    int nx = 20, ny = 12;   // beam positions along x and y
    int pitch = 10;         // frame units
    int pitchTenths = 50;   // 5 mm
    uint8_t zoneCols = 2, zoneRows = 2;
    uint8_t headerLength = 30;
    std::vector<ViewSpec> views{{1, 1, 0}, {2, 4, 0}};
};

// The part offsets count from the start of bytes. built.bytes is a separate copy, so a later edit
// to bytes does not reach it.
struct Pattern {
    std::vector<uint8_t> bytes;
    beamsim::BuiltPattern built;  // beams for the frame synthesiser
    uint32_t section2 = 0, section3 = 0, viewPart = 0, tablePart = 0;
};

// Low byte first; bits above the sixteenth are dropped, so 0xFFFE is stored as FE FF.
inline void Put16(std::vector<uint8_t>& v, int x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
inline void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, int(x & 0xFFFF));
    Put16(v, int(x >> 16));
}
// Overwrites in place where Put32 appends, so the four bytes from at onward must already exist.
inline void Set32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v[at + i] = uint8_t(x >> (8 * i));
}

inline Pattern MakePattern(const Spec& s) {
    const int a = s.pitch;
    const int W = s.nx * a, H = s.ny * a;
    struct Beam { int x0, y0, x1, y1; };
    std::vector<Beam> beams;
    std::vector<std::vector<uint8_t>> viewRecords;
    for (const ViewSpec& v : s.views) {
        // A record opens with four header bytes and a 16-byte start entry. Its marker 0xFFFE sits
        // at offset 14 of that entry, the place where a band entry holds its beam index.
        std::vector<uint8_t> rec{v.flags, v.type, v.enableMask, 0};
        for (int k = 0; k < 14; ++k) rec.push_back(0);
        Put16(rec, 0xFFFE);
        const int n = v.list == 1 ? s.nx : s.ny;
        for (int p = 0; p < n; ++p) {
            const int q = p + v.shift;
            if (q < 0 || q >= n)
                continue;
            // With pitch 10 and shift 1, position 3 covers 30 to 40 on side A and 40 to 50 on side
            // B, and its beam runs from 35 to 45 along the axis.
            const int lowA = p * a, lowB = q * a;
            Put16(rec, lowA);
            Put16(rec, lowB);
            Put16(rec, lowA + a);
            Put16(rec, lowB + a);
            for (int k = 0; k < 4; ++k) rec.push_back(uint8_t(a / 2));
            rec.push_back(0);
            rec.push_back(0);
            // The index is taken before the beam is pushed below, so it names exactly that beam.
            Put16(rec, int(beams.size()));
            // Side A lies at beamY0 (X views) or beamX1 (Y views).
            if (v.list == 1)
                beams.push_back({lowA + a / 2, 0, lowB + a / 2, H});
            else
                beams.push_back({W, lowA + a / 2, 0, lowB + a / 2});
        }
        // The end entry has the size of a band entry too, with 0xFFFF in the index place, so a
        // reader can step by 16 bytes until it meets it.
        for (int k = 0; k < 14; ++k) rec.push_back(0);
        Put16(rec, 0xFFFF);
        viewRecords.push_back(std::move(rec));
    }
    const uint32_t beamCount = uint32_t(beams.size());

    std::vector<uint8_t> s2{0, 0, 0, 1};
    for (uint8_t x : {1, 1, 4, 4}) s2.push_back(x);
    // 20 is the size of this head: 8 bytes before the value, its own 4 and the 8 after it. The
    // first group entry therefore starts at that offset.
    Put32(s2, 20);
    for (int k = 0; k < 8; ++k) s2.push_back(0);  // room for 16 bytes per group
    // One group per beam, each 2 + 2 + 18 = 22 bytes, the same size as the end entry that follows
    // the loop.
    for (uint32_t b = 0; b < beamCount; ++b) {
        Put16(s2, int(b));
        Put16(s2, 0);
        for (int k = 0; k < 18; ++k) s2.push_back(0);
    }
    for (int k = 0; k < 22; ++k) s2.push_back(0xFF);

    const uint32_t cells = uint32_t(s.zoneCols) * s.zoneRows;
    // Four zones give 346 + 128 = 474 bytes. The length is stored in 16 bits below, which limits
    // how many zones a pattern can have.
    const uint32_t L = 346 + 32 * cells;
    std::vector<uint8_t> s3{0xB0, s.headerLength};
    Put16(s3, int(L));
    std::vector<uint8_t> h{uint8_t(s.pitchTenths), uint8_t(a), 0, 0};
    for (int x : {0, W, 0, H, 0, W, 0, H, 0, 0, W, H}) Put16(h, x);
    h.push_back(s.zoneCols);
    h.push_back(s.zoneRows);
    // The fields above take exactly 30 bytes. A longer headerLength pads them with zeros, a
    // shorter one cuts the last fields off, and the table start moves along with it.
    h.resize(s.headerLength, 0);
    s3.insert(s3.end(), h.begin(), h.end());
    const size_t table = s3.size();
    s3.resize(table + L, 0);
    beamsim::WriteAngleTables(s3.data() + table);
    for (uint32_t c = 0; c < cells; ++c) {
        // The first 16 bytes of a cell are a bit mask in which cell c sets only its own bit, so
        // cell 10 sets bit 2 of byte 1. From cell 128 on there is no bit left and the mask stays
        // zero.
        uint8_t* cell = s3.data() + table + 346 + 32 * c;
        if (c < 128)
            cell[c / 8] = uint8_t(1u << (c % 8));
        // Hit rectangle: the grid over the area, left, top, right, bottom.
        const int cw = W / s.zoneCols, rh = H / s.zoneRows;
        // Cells are numbered row by row. Widths are whole units, so 200 units in 3 columns give 66
        // each and leave the last 2 units outside every rectangle.
        const int col = int(c % s.zoneCols), row = int(c / s.zoneCols);
        const int r[4] = {col * cw, row * rh, col * cw + cw, row * rh + rh};
        for (int k = 0; k < 4; ++k) {
            cell[24 + 2 * k] = uint8_t(r[k]);
            cell[25 + 2 * k] = uint8_t(r[k] >> 8);
        }
    }
    const size_t viewPart = s3.size();
    Put16(s3, int(beamCount));
    uint8_t c1 = 0, c2 = 0;
    for (const ViewSpec& v : s.views) (v.list == 1 ? c1 : c2)++;
    s3.push_back(c1);
    s3.push_back(c2);
    // Records are written by list, whatever their order in the spec. The beam indices inside them
    // still follow the spec's order and stay valid, because they were fixed when the records were
    // built.
    for (int list = 1; list <= 2; ++list)
        for (size_t i = 0; i < s.views.size(); ++i)
            if (s.views[i].list == list)
                s3.insert(s3.end(), viewRecords[i].begin(), viewRecords[i].end());

    Pattern p;
    std::vector<uint8_t>& all = p.bytes;
    // The head is 2 + 4 + 3 × 8 = 30 bytes, which is why the sections start at 30. Its three
    // offset and length pairs describe an empty section, then s2, then s3.
    all = {7, 1};
    Put32(all, 0);
    Put32(all, 30); Put32(all, 0);
    Put32(all, 30); Put32(all, uint32_t(s2.size()));
    Put32(all, uint32_t(30 + s2.size())); Put32(all, uint32_t(s3.size()));
    all.insert(all.end(), s2.begin(), s2.end());
    all.insert(all.end(), s3.begin(), s3.end());
    // The total length is known only once both sections are appended, so it is written into bytes
    // 2 to 5 last, but before the copy for the synthesiser is made.
    Set32(all, 2, uint32_t(all.size()));
    p.section2 = 30;
    p.section3 = uint32_t(30 + s2.size());
    p.tablePart = uint32_t(p.section3 + table);
    p.viewPart = uint32_t(p.section3 + viewPart);
    p.built.deviceType = 6;
    p.built.bytes = all;
    for (const Beam& b : beams)
        p.built.beams.push_back({int16_t(b.x0), int16_t(b.y0), int16_t(b.x1), int16_t(b.y1)});
    p.built.touchWidth = int16_t(W);
    p.built.touchHeight = int16_t(H);
    return p;
}

// A PackedConfig with no CalRects and no TouchRects and the given bytes set.
inline std::vector<uint8_t> MakeConfig(uint32_t fun = 0, uint8_t grade = 50, uint8_t smooth = 255) {
    std::vector<uint8_t> c(28, 0);
    c[2] = 0xB2;
    Set32(c, 4, fun);
    c[10] = grade;
    c[24] = smooth;
    c[0] = 28;
    return c;
}
// Needed after bytes are appended to a config, since MakeConfig stores the length 28 for its fixed
// part only.
inline void FixLength(std::vector<uint8_t>& c) {
    c[0] = uint8_t(c.size());
    c[1] = uint8_t(c.size() >> 8);
}

// ctx holds raw pointers into pattern and config, so neither vector may be resized after
// construction.
struct Engine {
    std::vector<uint32_t> buffer;  // 4-aligned
    panel::engine::EngineContext ctx;
    std::vector<uint8_t> pattern;
    std::vector<uint8_t> config;
    uint8_t result = 0xEE;

    Engine(std::vector<uint8_t> patternBytes, std::vector<uint8_t> cfg = MakeConfig(), int32_t size = 46080,
           uint8_t touchLimit = 10, uint8_t fill = 0x0F)
        : pattern(std::move(patternBytes)), config(std::move(cfg)) {
        // The size is rounded up to whole words, while Init is told the exact byte count. The
        // non-zero default fill means a field Init leaves unset does not read as zero.
        buffer.resize(size_t(size + 3) / 4);
        std::memset(buffer.data(), fill, buffer.size() * 4);
        ctx.touchLimit = touchLimit;
        ctx.scanPattern = pattern.data();
        ctx.scanPatternLength = uint32_t(pattern.size());
        ctx.packedConfig = config.data();
        ctx.packedConfigLength = uint32_t(config.size());
        result = panel::engine::engine6::TouchEngine6::Init(ctx, reinterpret_cast<uint8_t*>(buffer.data()), size);
    }
    panel::engine::engine6::State& state() { return *static_cast<panel::engine::engine6::State*>(ctx.state); }
    panel::engine::EngineArena& arena() { return state().arena(); }
    uint32_t* words() { return arena().at(state().beams); }
    uint8_t* levels() { return arena().at(state().frameLevels); }
    // Returns null when the list has no view at that index.
    panel::engine::engine6::View* view(bool x, int index = 0) {
        auto* v = arena().at(x ? state().viewsX : state().viewsY);
        while (v && index-- > 0)
            v = arena().at(v->next);
        return v;
    }
    // Feeds one frame of levels with the time stamp.
    void Feed(const std::vector<uint8_t>& levels, uint32_t time, uint8_t views = 0xFF) {
        // The spare frame is looked up on every call. Its room must hold all the levels, and their
        // count must fit the 16-bit length.
        panel::engine::FrameBuffer& f = *ctx.spareFrame;
        f.timeStamp = time;
        f.flags = views;
        f.length = uint16_t(levels.size());
        std::memcpy(f.Bytes(), levels.data(), levels.size());
        panel::engine::engine6::TouchEngine6::Feed(ctx);
    }
};

} // namespace engine6test
