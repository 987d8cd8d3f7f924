// A small hand-made type-5 scan pattern (one view per list, any entries)
// and an engine instance over a work buffer, for the stage tests.
#pragma once

#include "ScanPattern.h"
#include "ScanPatternBuilder.h"
#include "TouchEngine5.h"

#include <cstdint>
#include <vector>

namespace e5test {

using namespace panel::engine;
using namespace panel::engine::engine5;

// One view, a row of beams between two opposite sides. first1 and first2 are where it starts on
// side 1 and side 2: equal values give straight beams, while -416 and -352 slant them by 64, two
// pitches of 32.
struct ViewSpec {
    uint8_t flags = 0;
    uint8_t type = 1;
    int16_t first1 = -400, first2 = -400;
    std::vector<uint16_t> entries;  // beam index | step code << 14
};

struct PatternSpec5 {
    uint8_t nodeWidth = 40, pitch = 32, gap = 0;
    int16_t xOuter = 560, yOuter = 420, xIn = 512, yIn = 384;
    std::vector<ViewSpec> list1, list2;
    uint16_t beams = 0;  // 0: one beam per entry of all views
    std::vector<uint8_t> tail;  // bytes after the views ("S" block)
};

inline void Put16(std::vector<uint8_t>& v, uint16_t x) { v.push_back(uint8_t(x)); v.push_back(uint8_t(x >> 8)); }
inline void Put32(std::vector<uint8_t>& v, uint32_t x) { Put16(v, uint16_t(x)); Put16(v, uint16_t(x >> 16)); }

inline std::vector<uint8_t> BuildPattern(const PatternSpec5& p)
{
    uint16_t n = p.beams;
    // Counting entries fits only views that together name each beam once from 0 up, such as
    // Entries(0, 4) then Entries(4, 8). A pattern that shares or skips beams has to set the count
    // itself.
    if (!n)
        for (const auto* l : {&p.list1, &p.list2})
            for (const ViewSpec& v : *l)
                n = uint16_t(n + v.entries.size());
    std::vector<uint8_t> s1(4, 0);
    std::vector<uint8_t> s2{4, 4};
    for (uint16_t i = 0; i < n; ++i)
        Put16(s2, i);
    Put16(s2, 0xFFFF);
    std::vector<uint8_t> s3{0xB0, 30};
    Put16(s3, 346);
    s3.push_back(p.nodeWidth);
    s3.push_back(p.pitch);
    s3.push_back(p.gap);
    s3.push_back(0);
    // Each box goes in as min and max, x before y. The inner box then follows again as origin and
    // size, so xIn 512 gives -512 and 1024.
    for (int16_t w : {int16_t(-p.xOuter), p.xOuter, int16_t(-p.yOuter), p.yOuter, int16_t(-p.xIn), p.xIn,
                      int16_t(-p.yIn), p.yIn, int16_t(-p.xIn), int16_t(-p.yIn), int16_t(2 * p.xIn), int16_t(2 * p.yIn)})
        Put16(s3, uint16_t(w));
    s3.push_back(0);
    s3.push_back(0);
    const size_t table = s3.size();
    s3.resize(table + 346, 0);
    beamsim::WriteAngleTables(s3.data() + table);
    Put16(s3, n);
    // The views follow with list1 first, and only these two counts tell where list2 begins.
    s3.push_back(uint8_t(p.list1.size()));
    s3.push_back(uint8_t(p.list2.size()));
    for (const auto* l : {&p.list1, &p.list2})
        for (const ViewSpec& v : *l) {
            s3.push_back(v.flags);
            s3.push_back(v.type);
            s3.push_back(0);
            s3.push_back(0);
            Put16(s3, uint16_t(v.first1));
            Put16(s3, uint16_t(v.first2));
            Put16(s3, 0xFFFE);
            for (uint16_t e : v.entries)
                Put16(s3, e);
            // Ends the entry list, whose length is not stored, so no entry may be 0xFFFF.
            Put16(s3, 0xFFFF);
        }
    s3.insert(s3.end(), p.tail.begin(), p.tail.end());

    std::vector<uint8_t> out{7, 1};
    // Two bytes, the total length and three offset and size pairs make 2 + 4 + 24 = 30. Section 1
    // starts there and, being 4 bytes long, puts section 2 at 34.
    const uint32_t o1 = 30, o2 = o1 + uint32_t(s1.size()), o3 = o2 + uint32_t(s2.size());
    Put32(out, o3 + uint32_t(s3.size()));
    for (uint32_t x : {o1, uint32_t(s1.size()), o2, uint32_t(s2.size()), o3, uint32_t(s3.size())})
        Put32(out, x);
    out.insert(out.end(), s1.begin(), s1.end());
    out.insert(out.end(), s2.begin(), s2.end());
    out.insert(out.end(), s3.begin(), s3.end());
    return out;
}

// Straight entries 0..count-1 starting at beam `from`.
inline std::vector<uint16_t> Entries(uint16_t from, int count)
{
    std::vector<uint16_t> e;
    for (int i = 0; i < count; ++i)
        e.push_back(uint16_t(from + i));
    return e;
}

inline std::vector<uint8_t> Config(uint32_t fun = 0x101F05)
{
    std::vector<uint8_t> c(28, 0);
    c[2] = 0xB2;
    c[4] = uint8_t(fun);
    c[5] = uint8_t(fun >> 8);
    c[6] = uint8_t(fun >> 16);
    c[7] = uint8_t(fun >> 24);
    c[0] = 28;
    return c;
}

// Owns the bytes that ctx points into, so a copy would still refer to the original's vectors. The
// result stays 0xEE until Init has run.
struct Engine {
    std::vector<uint8_t> pattern;
    std::vector<uint8_t> config = Config();
    std::vector<uint32_t> buffer;
    EngineContext ctx;
    uint8_t result = 0xEE;

    explicit Engine(std::vector<uint8_t> p, int32_t size = 46080, uint8_t limit = 10) : pattern(std::move(p))
    {
        Start(size, limit);
    }
    void Start(int32_t size, uint8_t limit)
    {
        // Words instead of bytes keep the buffer 4-aligned; 46080 bytes take 11520 words. With the
        // nonzero fill, Init cannot count on cleared memory.
        buffer.assign(size_t(size + 3) / 4, 0x0F0F0F0Fu);
        ctx = EngineContext{};
        ctx.touchLimit = limit;
        ctx.scanPattern = pattern.data();
        ctx.scanPatternLength = uint32_t(pattern.size());
        ctx.packedConfig = config.data();
        ctx.packedConfigLength = uint32_t(config.size());
        result = TouchEngine5::Init(ctx, reinterpret_cast<uint8_t*>(buffer.data()), size);
    }
    TouchEngine5State& S() { return *static_cast<TouchEngine5State*>(ctx.state); }
    EngineArena& A() { return S().Arena(); }
    BeamRecord16* Beams() { return TouchEngine5::Beams(S()); }
    ScanView5& View(int list, int i = 0)
    {
        ScanView5* v = A().at(S().views[list]);
        // The walk has no end check, so i must be below the list's view count.
        while (i--)
            v = A().at(v->next);
        return *v;
    }
    // Writes 16-bit levels into the current frame and runs the beam update.
    void Levels(const std::vector<uint16_t>& levels)
    {
        // Levels and depths share this memory: the level of beam k goes in at byte 2k, and after
        // the update its depth is read at byte k. Bytes for beams past the end of the list stay as
        // they were.
        uint8_t* d = TouchEngine5::Depths(S());
        for (size_t k = 0; k < levels.size(); ++k)
            WriteU16(d + 2 * k, levels[k]);
        TouchEngine5::UpdateBeams(S());
    }
};

} // namespace e5test
