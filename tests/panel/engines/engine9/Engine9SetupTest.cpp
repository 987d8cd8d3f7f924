// Init's checks of the scan pattern and LoadParams' reading of the settings.
#include <gtest/gtest.h>

#include "Engine9Rig.h"
#include "EngineBindings.h"
#include "panel/config/DeviceConfig.h"

#include <functional>

namespace engine9test {
namespace {

using namespace panel::engine::engine9;
using panel::engine::EngineContext;

// Writes the low byte first; both at and at + 1 must lie inside the vector.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
uint32_t Get32(const std::vector<uint8_t>& b, size_t at)
{
    // Each byte is widened before its shift, so a top byte of 0x80 or more does not overflow a
    // signed int.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// One deliberate change to a valid pattern, or to the buffer size, with the code Init must return.
// A size of -1 passes the whole buffer.
struct InitCase {
    const char* name;
    std::function<void(beamsim::BuiltPattern&)> mutate;
    uint8_t expected;
    int32_t size = -1;
};

TEST(Engine9Init, ResultCodes)
{
    const beamsim::BuiltPattern good = DensePattern();
    // Offsets in the cases count from here: the type at 1, the start mark at 8, then two-byte
    // entries from 10. Byte 13 is thus the high byte of the second entry, and 0x40 sets the bit
    // just above its 14-bit beam number.
    const size_t view0 = good.viewPart + 4;  // first view record
    const InitCase cases[] = {
        {"valid", [](beamsim::BuiltPattern&) {}, 0},
        {"format version 2", [](beamsim::BuiltPattern& p) { p.bytes[1] = 2; }, 3},
        {"section 2 of odd length",
         [](beamsim::BuiltPattern& p) { p.bytes[18] = uint8_t(p.bytes[18] + 1); }, 4},
        {"section 2 not ending in 0xFFFF",
         [](beamsim::BuiltPattern& p) {
             // Section 2's offset is read from byte 14 and its length from byte 18, so end - 2 is
             // its last 16-bit word.
             const uint32_t end = Get32(p.bytes, 14) + Get32(p.bytes, 18);
             Put16(p.bytes, end - 2, 0x1234);
         },
         4},
        {"section 3 tag", [](beamsim::BuiltPattern& p) { p.bytes[p.section3] = 0xB1; }, 3},
        {"pitch in tenths 0", [](beamsim::BuiltPattern& p) { p.bytes[p.section3 + 4] = 0; }, 4},
        {"view part beam count", [](beamsim::BuiltPattern& p) { p.bytes[p.viewPart] ^= 1; }, 4},
        {"view type 7", [=](beamsim::BuiltPattern& p) { p.bytes[view0 + 1] = 7; }, 4},
        {"view start mark", [=](beamsim::BuiltPattern& p) { Put16(p.bytes, view0 + 8, 0xFFFD); }, 4},
        {"view without entries", [=](beamsim::BuiltPattern& p) { Put16(p.bytes, view0 + 10, 0xFFFF); }, 4},
        {"entry stepping 01", [=](beamsim::BuiltPattern& p) { p.bytes[view0 + 13] |= 0x40; }, 4},
        {"entry beam beyond count", [=](beamsim::BuiltPattern& p) { Put16(p.bytes, view0 + 10, 0x3FFF); }, 4},
        {"total beyond the copy", [](beamsim::BuiltPattern& p) { p.bytes.resize(p.bytes.size() - 1); }, 4},
        {"buffer of the arena header only", [](beamsim::BuiltPattern&) {}, 5, 60},
        {"buffer without room for the views", [](beamsim::BuiltPattern&) {}, 5, 1024},
    };
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy, so one change cannot carry over into the next.
        beamsim::BuiltPattern p = good;
        c.mutate(p);
        // The settings are the defaults, which leaves the pattern or the size as the only cause of
        // a failure code.
        Direct d(p.bytes, Config{}.Bytes());
        EXPECT_EQ(d.Init(c.size), c.expected);
        // Only an engine that finished set-up may pass for present.
        EXPECT_EQ(d.context.state != nullptr, c.expected == 0);
    }
}

TEST(Engine9Init, SetsUpFrameBuffersAndGeometry)
{
    Direct d(DensePattern().bytes, Config{}.Bytes());
    ASSERT_EQ(d.Init(), 0);
    const State& s = d.state();
    EXPECT_EQ(s.pitch, 64);
    EXPECT_EQ(s.beamCount, 176);
    EXPECT_EQ(s.frameBeamCount, 176);
    EXPECT_EQ(s.frameInterval, 10);
    // Both buffers need the same set-up because they trade places on each frame.
    for (panel::engine::FrameBuffer* f : {d.context.currentFrame, d.context.spareFrame}) {
        EXPECT_EQ(f->marker, 123);
        EXPECT_EQ(f->flags, 0xFF);
        EXPECT_EQ(f->length, 176);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(f) % 4, 0u);
    }
    // Every beam a view lists starts not learned.
    const uint32_t* beams = s.arena.get()->at(s.beams);
    // Compares the whole word instead of testing a bit, so the beam may carry nothing besides the
    // mark.
    EXPECT_EQ(beams[0], beam::kNotLearned);
    // The straight views cover the whole edge; a slanted one is open at both ends.
    const ScanView* x1 = s.arena.get()->at(s.viewsX);
    // DensePattern plans shift 0 before the slanted views, and the checks below rely on the
    // engine's list starting with that straight view.
    const ScanView* x2 = s.arena.get()->at(x1->next);
    EXPECT_EQ(x1->startEdge, 1);
    EXPECT_EQ(x1->endEdge, 1);
    EXPECT_EQ(x2->startEdge, 0x42);
    EXPECT_EQ(x2->endEdge, 0x82);
}

struct GradeCase {
    uint8_t grade;
    uint8_t threshold;
};

TEST(Engine9Params, SensitivityGrade)
{
    // Grades 11, 50 and 89 fit grade * 128 / 100 rounded down: 14, 64 and 113. Grades 10 and 90
    // have values of their own, where the formula would give 12 and 115. 0 and 91 lie outside the
    // range and share the fallback 51.
    const GradeCase cases[] = {{10, 32}, {11, 14}, {89, 113}, {90, 89}, {0, 51}, {91, 51}, {50, 64}};
    for (const GradeCase& c : cases) {
        Config cfg;
        cfg.grade = c.grade;
        Direct d(DensePattern().bytes, cfg.Bytes());
        ASSERT_EQ(d.Init(), 0);
        EXPECT_EQ(d.state().blockThreshold, c.threshold) << int(c.grade);
    }
}

TEST(Engine9Params, TaggedItems)
{
    struct Case {
        // Each item is a tag, a byte count and that many value bytes, low byte first: {2, 2, 5, 0}
        // is tag 2 with the value 5. The count is what lets the reader step over a tag it does not
        // know.
        std::vector<uint8_t> items;
        uint8_t limit;
        uint32_t killTime;
    };
    const Case cases[] = {
        {{4, 1, 3}, 3, 0xFFFFFFFFu},         // MaxContactsLimit lowers the limit
        {{4, 1, 0}, 10, 0xFFFFFFFFu},        // 0 is ignored
        {{4, 1, 12}, 10, 0xFFFFFFFFu},       // not below the limit: ignored
        {{2, 2, 5, 0}, 10, 5000},            // DeadContactsKillTime in seconds
        {{9, 1, 7, 4, 1, 2}, 2, 0xFFFFFFFFu}, // unknown tags are skipped
        {{4, 9, 2}, 10, 0xFFFFFFFFu},        // an item running past the end is not read
    };
    for (const Case& c : cases) {
        Config cfg;
        cfg.items = c.items;
        // Direct's default limit of 10 is what an ignored item leaves in place.
        Direct d(DensePattern().bytes, cfg.Bytes());
        ASSERT_EQ(d.Init(), 0);
        EXPECT_EQ(d.state().touchLimit, c.limit);
        // The lowered limit must reach the context as well as the engine's own state, or the two
        // would disagree on how many touches get an id.
        EXPECT_EQ(d.context.touchLimit, c.limit);
        EXPECT_EQ(d.state().killTime, c.killTime);
    }
}

// The program's own settings record ends with the MaxContactsLimit item
// when nothing follows it; engines 6, 7 and 9 all take it.
TEST(Engine9Params, MaxContactsLimitEndingTheWritersRecordTakenByTypes6To9)
{
    for (uint8_t type : {uint8_t(6), uint8_t(7), uint8_t(9)}) {
        SCOPED_TRACE(int(type));
        panel::DeviceConfig config;
        panel::SetConfigDefaults(panel::engine::BindingFor(type).modelLetter, config);
        config.MaxContactsLimit = 2;
        // Zero or empty values here keep other items from following MaxContactsLimit in the
        // record; the check on the last three bytes confirms it.
        config.DeadContactsKillTime = 0;
        config.Date = config.Time = 0;
        config.EditorName[0] = 0;
        config.ButtonRectCount = 0;
        config.PackedCopyLength = 0;
        const std::vector<uint8_t> bytes = panel::PackConfig(config);
        // Guards the end() - 3 below, which would be undefined on a shorter record.
        ASSERT_GE(bytes.size(), 3u);
        ASSERT_EQ(std::vector<uint8_t>(bytes.end() - 3, bytes.end()), (std::vector<uint8_t>{4, 1, 2}));
        // The host starts with a limit of 10, so the 2 expected below can only come from the
        // record.
        densetest::HostRig rig(beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::Typical(type)).Build(), bytes,
                               10);
        ASSERT_TRUE(rig.loaded);
        EXPECT_EQ(rig.host.Context()->touchLimit, 2);
    }
}

// Builds one 60-byte record in which just the height at byte 40 decides whether it is accepted:
// 1080 passes, 10 does not.
std::vector<uint8_t> CalRect(bool valid)
{
    std::vector<uint8_t> r(60, 0);
    // The cast to unsigned keeps the shifts well defined for negative values too.
    auto put32 = [&](size_t at, int32_t v) { for (int i = 0; i < 4; ++i) r[at + i] = uint8_t(uint32_t(v) >> (8 * i)); };
    put32(20, 1920);
    put32(24, 1080);
    put32(36, 1920);
    put32(40, valid ? 1080 : 10);  // too small a height makes it invalid
    Put16(r, 48, 16000);
    Put16(r, 50, 16000);
    Put16(r, 52, 16000);
    Put16(r, 58, 16000);
    return r;
}

TEST(Engine9Params, CalRectsAndBadRecords)
{
    Config cfg;
    cfg.fun = 1u << 11;  // CalCoord
    // Bad records stand before and between the good ones, so the loader has to go on past each of
    // them and still report the failure at the end.
    cfg.calRects = {CalRect(false), CalRect(true), CalRect(false), CalRect(true)};
    Direct d(DensePattern().bytes, cfg.Bytes());
    // Init reports LoadParams' code but keeps the engine.
    EXPECT_EQ(d.Init(), 102);
    ASSERT_NE(d.context.state, nullptr);
    EngineArena& a = *d.state().arena.get();
    // LoadParams failed, so the host's reset dropped the areas; load again to look.
    EXPECT_EQ(TouchEngine9::LoadParams(d.context), 102);
    int areas = 0;
    // The links are offsets from the arena base, not pointers, and offset 0 ends the list.
    for (uint32_t o = d.state().calAreas; o; o = reinterpret_cast<CalArea*>(a.base() + o)->next)
        ++areas;
    EXPECT_EQ(areas, 2);
    // Integer division: 8191 / 1920 gives 4.
    EXPECT_EQ(d.state().calScale, 8191 / 1920);
}

TEST(Engine9Params, MarkerAndCounts)
{
    std::vector<uint8_t> bad = Config{}.Bytes();
    // Byte 2 is the marker; a wrong value is refused with 101, a code distinct from the 103 for
    // counts and lengths.
    bad[2] = 0xB3;
    EXPECT_EQ(Direct(DensePattern().bytes, bad).Init(), 101);
    std::vector<uint8_t> many = Config{}.Bytes();
    many[25] = 33;
    EXPECT_EQ(Direct(DensePattern().bytes, many).Init(), 103);
    // A record too short for its CalRects is refused before they are read.
    Config cfg;
    cfg.fun = 1u << 11;
    cfg.calRects = {CalRect(false)};
    std::vector<uint8_t> shortOne = cfg.Bytes();
    // Only the length stated in the first two bytes shrinks; the vector keeps its full size. The
    // refusal must therefore come from the stated length, as a 60-byte record cannot also hold a
    // 60-byte CalRect.
    Put16(shortOne, 0, 60);
    Direct d(DensePattern().bytes, shortOne);
    EXPECT_EQ(d.Init(), 103);
    // The early refusal means that no area was linked.
    EXPECT_EQ(d.state().calAreas, 0u);
}

TEST(Engine9Params, AreasAndOptions)
{
    Config cfg;
    cfg.minSize = 2;     // mm
    cfg.maxSize = 40;
    cfg.smooth = 4;
    // Assigns the whole word, so every other option bit is clear. Bit 24 accounts for the
    // double-tap radius of 0 below, and the clear AutoReset bit for the hold-off of -1.
    cfg.fun = (1u << 24);  // DClickOptDisable; AutoReset clear
    Direct d(DensePattern().bytes, cfg.Bytes());
    ASSERT_EQ(d.Init(), 0);
    const State& s = d.state();
    // p = 64 units per 4.0 mm: 2 mm -> 32 units, then 32 * 640 / 40 = 512.
    EXPECT_EQ(s.minArea, 512);
    // The second limit is twice the first: 2 * 512.
    EXPECT_EQ(s.minArea2, 1024);
    // 40 mm -> 640 units, 640 * 640 / 40 = 10240, above 2p^2 so less p^2.
    EXPECT_EQ(s.maxArea, 10240u);
    // 2p^2 is 8192, which 10240 exceeds, so p^2 = 4096 comes off and 6144 remains.
    EXPECT_EQ(s.maxArea2, 10240u - 64 * 64);
    EXPECT_EQ(s.doubleTapRadiusSq, 0u);
    EXPECT_EQ(s.relearnHoldOff, -1);
    EXPECT_EQ(s.smoothSteps, 4);
}

TEST(Engine9Helpers, VectorAngleAndLength)
{
    const beamsim::BuiltPattern p = DensePattern();
    Direct d(p.bytes, Config{}.Bytes());
    ASSERT_EQ(d.Init(), 0);
    const State& s = d.state();
    // The engine keeps the table as an offset into the pattern bytes. Direct holds its own copy,
    // but the same offset is valid in p.
    const uint8_t* angles = p.bytes.data() + s.angleTable;
    struct A {
        int dx, dy, deg;
    };
    // The cases cover the axes, the four diagonals and the zero vector, which has no direction and
    // gives 0x7FFF. The last two check rounding: (100, 27) lies at 15.1 degrees, and (-27, 100) is
    // the same vector a quarter turn on.
    for (const A& c : {A{10, 0, 0}, A{0, 10, 90}, A{-10, 0, 180}, A{0, -10, 270}, A{10, 10, 45}, A{-10, 10, 135},
                       A{-10, -10, 225}, A{10, -10, 315}, A{0, 0, 0x7FFF}, A{100, 27, 15}, A{-27, 100, 105}})
        EXPECT_EQ(VectorAngle(c.dx, c.dy, angles), c.deg) << c.dx << "," << c.dy;
    auto len = [&](int dx, int dy) { return VectorLength(dx, dy, p.bytes.data(), s.cosTable, s.angleTable); };
    EXPECT_EQ(len(0, 0), 0);
    EXPECT_EQ(len(-7, 0), 7);
    // Lengths off the axes go through the tables and are approximate, hence the tolerance. The
    // true angle here is 53.13 degrees; taken as a whole 53, 300 / cos 53 would be about 498.5.
    EXPECT_NEAR(len(300, 400), 500, 3);
    EXPECT_NEAR(len(-1000, 1000), 1414, 8);
}

} // namespace
} // namespace engine9test
