// Loading scan patterns: one valid pattern per device type, and one broken
// copy per validity rule, each refused by the host or by the engine's Init.
#include <gtest/gtest.h>

#include "HostTestEngine.h"
#include "ScanPatternBuilder.h"

#include <functional>
#include <string>

using namespace panel::engine;
using hosttest::TestHost;

namespace {

// Builds synthetic scan patterns, loads them through the host and checks both the refusals and the
// state left by a successful load. For the mutation table, the parameterised test builds a fresh
// typical pattern, proves that it loads unbroken, applies one change and compares the host's
// result with the expected one. The remaining tests load builder variants or patch a few bytes,
// then look at beams, nodes and sides. The patches are written at byte offsets taken from the
// built pattern, so they depend on its layout and, in places, on the builder's typical sizes.
beamsim::BuiltPattern Typical(uint8_t type)
{
    return beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::Typical(type)).Build();
}

// Removes n bytes at `at` (inside section 3) and shortens T and section 3.
void EraseInSection3(beamsim::BuiltPattern& p, size_t at, size_t n)
{
    // The offsets stored in p are not moved along, so p.viewPart is stale after this call and
    // ViewRecord or ViewCount must not be used on the pattern any more.
    p.bytes.erase(p.bytes.begin() + long(at), p.bytes.begin() + long(at + n));
    // T and the length of section 3 have to shrink with the data. Left as they were, they would
    // disagree with the shortened block, and the host's header rules could refuse it before the
    // engine's Init is reached.
    bytes::PutU32(&p.bytes[2], bytes::GetU32(&p.bytes[2]) - uint32_t(n));
    bytes::PutU32(&p.bytes[26], bytes::GetU32(&p.bytes[26]) - uint32_t(n));
}

// Offset of view record `index` of the view part (plain or encoded).
size_t ViewRecord(const beamsim::BuiltPattern& p, int index)
{
    // Records have no stored length, so reaching one means walking over those before it. A plain
    // record is a 10-byte head, 2-byte entries and a 2-byte end mark: with three entries it takes
    // 10 + 6 + 2 = 18 bytes. The loop stops at nothing but an end mark, so the earlier records
    // must still be intact when this is called.
    const uint8_t* b = p.bytes.data();
    size_t at = p.viewPart + 4;
    for (int v = 0; v < index; ++v) {
        // Bit 7 of the first byte selects the encoded form, which has a 20-byte head and 16-byte
        // entries, with the word compared to 0xFFFF at offset 14 of the entry.
        const bool encoded = b[at] & 0x80;
        size_t e = at + (encoded ? 20 : 10);
        while (bytes::GetU16(b + e + (encoded ? 14 : 0)) != 0xFFFF)
            e += encoded ? 16 : 2;
        // Steps over the end mark as well; in the encoded form it fills a whole 16-byte entry, not
        // just its last word.
        at = e + (encoded ? 16 : 2);
    }
    return at;
}

// The count is split over two bytes of the view part's head, and their sum covers all records, so
// ViewCount(p) - 1 is the index of the last one.
int ViewCount(const beamsim::BuiltPattern& p) { return p.bytes[p.viewPart + 2] + p.bytes[p.viewPart + 3]; }

struct Expect {
    HostResult result;
    // Compared just when result is EngineRefused; for a refusal by the host itself the 0 has no
    // meaning.
    uint8_t initResult = 0; // for EngineRefused
};
const Expect kRefused{HostResult::PatternRefused};
Expect Init(uint8_t r) { return {HostResult::EngineRefused, r}; }

// The rule text also becomes the test's name once each character that is not a letter or digit is
// turned into '_'. Two rules must therefore still differ after that, which is why one of the two
// group record cases carries "(type 8)".
struct MutationCase {
    const char* rule;
    uint8_t type;
    std::function<void(beamsim::BuiltPattern&)> mutate;
    Expect expect;
};

// The pointer goes into the vector's storage, so it must not be kept across a resize or an erase.
uint8_t* At(beamsim::BuiltPattern& p, size_t off) { return p.bytes.data() + off; }
// Section 2, group record 0 of types 1, 2 and 7.
size_t Group0(const beamsim::BuiltPattern& p) { return p.section2 + 4; }

// Each change should break a single rule and leave the others satisfied, or the case would pass
// for the wrong reason. Some literals depend on the builder's typical type 1 pattern: 16 and 12
// are the limits for A and B, and 56 is 2 * (16 + 12). If that pattern changes, these cases have
// to be checked again.
const MutationCase kMutations[] = {
    // Block header, host.
    {"block not longer than 30", 1, [](auto& p) { p.bytes.resize(30); }, kRefused},
    {"format marker not 7", 1, [](auto& p) { p.bytes[0] = 8; }, kRefused},
    {"T not above 30", 1, [](auto& p) { bytes::PutU32(At(p, 2), 30); }, kRefused},
    {"negative section length", 1, [](auto& p) { bytes::PutU32(At(p, 18), 0x80000000u); }, kRefused},
    {"T beyond the block", 1, [](auto& p) { bytes::PutU32(At(p, 2), uint32_t(p.bytes.size() + 1)); }, kRefused},
    {"section 1 before byte 30", 1, [](auto& p) { bytes::PutU32(At(p, 6), 29); }, kRefused},
    {"section 1 runs into section 2", 1, [](auto& p) { bytes::PutU32(At(p, 10), bytes::GetU32(At(p, 10)) + 1); }, kRefused},
    {"section 2 runs into section 3", 1, [](auto& p) { bytes::PutU32(At(p, 18), bytes::GetU32(At(p, 18)) + 1); }, kRefused},
    {"section 3 runs past T", 1, [](auto& p) { bytes::PutU32(At(p, 26), bytes::GetU32(At(p, 26)) + 1); }, kRefused},
    // Ends that wrap in 32 bits.
    {"section 1 end wraps", 1, [](auto& p) { bytes::PutU32(At(p, 10), 0x7FFFFFFFu); }, kRefused},
    {"section 3 end wraps", 1, [](auto& p) { bytes::PutU32(At(p, 22), 0x7FFFFFF0u); bytes::PutU32(At(p, 26), 0x7FFFFFF0u); }, kRefused},
    // Block header, engine.
    {"format version not 1", 1, [](auto& p) { p.bytes[1] = 2; }, Init(3)},
    // Section 1.
    {"description shorter than 85", 1, [](auto& p) { bytes::PutU32(At(p, 10), 84); }, kRefused},
    {"description byte 0 not 0", 1, [](auto& p) { p.bytes[p.section1] = 1; }, kRefused},
    {"node groups past section 1", 1, [](auto& p) { p.bytes[p.section1 + 84]++; }, kRefused},
    {"more than 128 node groups", 1, [](auto& p) { p.bytes[p.section1 + 84] = 129; }, kRefused},
    {"node width 0", 1, [](auto& p) { p.bytes[p.section1 + 38] = 0; }, kRefused},
    {"A = 0", 1, [](auto& p) { bytes::PutU16(At(p, p.section1 + 19), 0); }, kRefused},
    {"B = 0", 1, [](auto& p) { bytes::PutU16(At(p, p.section1 + 21), 0); }, kRefused},
    {"ring start offset not below S", 1, [](auto& p) { bytes::PutU16(At(p, p.section1 + 15), 56); }, kRefused},
    {"X switched-off count not below A", 1, [](auto& p) { bytes::PutU16(At(p, p.section1 + 40), 16); }, kRefused},
    {"X edge count not below A", 1, [](auto& p) { bytes::PutU16(At(p, p.section1 + 50), 16); }, kRefused},
    {"Y switched-off count not below B", 1, [](auto& p) { bytes::PutU16(At(p, p.section1 + 46), 12); }, kRefused},
    {"Y edge count not below B", 1, [](auto& p) { bytes::PutU16(At(p, p.section1 + 52), 12); }, kRefused},
    {"node sum fits no side layout", 1, [](auto& p) { p.bytes[p.section1 + 85 + 2]--; }, kRefused},
    {"group crosses a corner", 1, [](auto& p) { p.bytes[p.section1 + 85 + 2]++; p.bytes[p.section1 + 88 + 2]--; }, kRefused},
    {"device type outside 1..9", 1, [](auto& p) { p.bytes[p.section1 + 13] = 10; }, kRefused},
    // Section 2, types 1, 2, 7.
    {"group records past section 2", 1, [](auto& p) { p.bytes[p.section2 + 3] = 255; }, kRefused},
    {"option list inside the group records", 1, [](auto& p) { bytes::PutU32(At(p, Group0(p) + 4), 4); }, kRefused},
    {"beam list before the option list ends", 1, [](auto& p) { bytes::PutU32(At(p, Group0(p) + 8), bytes::GetU32(At(p, Group0(p) + 4))); }, kRefused},
    {"beam list past section 2", 1, [](auto& p) { bytes::PutU32(At(p, Group0(p) + 8), 0x7FFFFFF0u); }, kRefused},
    {"beam word 0xFFFFFFFF among the beams", 1,
     [](auto& p) { bytes::PutU32(At(p, p.section2 + bytes::GetU32(At(p, Group0(p) + 8))), 0xFFFFFFFFu); }, kRefused},
    {"beam list not closed by 0xFFFFFFFF", 1,
     [](auto& p) {
         // The group record holds its number of beams at offset 12. List words are 4 bytes, so the
         // closing word lies 4 * n behind the start of the list: for n = 3, at byte 12.
         const uint32_t n = bytes::GetU16(At(p, Group0(p) + 12));
         bytes::PutU32(At(p, p.section2 + bytes::GetU32(At(p, Group0(p) + 8)) + 4 * n), 0);
     }, kRefused},
    {"option list not closed by 0", 1,
     [](auto& p) {
         // The same count n applies to the option list, whose n words are followed by a closing 0;
         // any other value there breaks the rule.
         const uint32_t n = bytes::GetU16(At(p, Group0(p) + 12));
         bytes::PutU32(At(p, p.section2 + bytes::GetU32(At(p, Group0(p) + 4)) + 4 * n), 1);
     }, kRefused},
    {"beam names no node", 1,
     [](auto& p) { const size_t w = p.section2 + bytes::GetU32(At(p, Group0(p) + 8)); p.bytes[w + 2] |= 0xF8; }, kRefused},
    {"beam touches a switched-off node", 1, [](auto& p) { bytes::PutU16(At(p, p.section1 + 40), 1); }, kRefused},
    {"beam between two edge nodes", 1, [](auto& p) { bytes::PutU16(At(p, p.section1 + 48), 1); }, kRefused},
    // Section 2, types 4 and 6.
    {"role-0 word without bit 9", 4, [](auto& p) { p.bytes[p.section2 + 4 + 8 * p.bytes[p.section2 + 3] + 1] &= ~2; }, kRefused},
    {"role-1 word with bit 9", 4, [](auto& p) { p.bytes[p.section2 + 4 + 8 * p.bytes[p.section2 + 3] + 3] |= 2; }, kRefused},
    {"beam list leaves no 22 bytes", 4,
     [](auto& p) { bytes::PutU32(At(p, p.section2 + 4 + 4), bytes::GetU32(At(p, 18)) - 21); }, kRefused},
    {"beam list runs out of section 2", 6, [](auto& p) { bytes::PutU32(At(p, 18), bytes::GetU32(At(p, 18)) - 22); }, kRefused},
    // Section 2, type 8.
    {"group records past section 2 (type 8)", 8, [](auto& p) { p.bytes[p.section2 + 3] = 255; }, kRefused},
    {"group index equal to the group count", 8,
     [](auto& p) { p.bytes[p.section2 + 4 + 6 * p.bytes[p.section2 + 3] + 5] = p.bytes[p.section2 + 3]; }, kRefused},
    {"end pair among the counted entries", 8,
     [](auto& p) { bytes::PutU32(At(p, p.section2 + 4 + 6 * p.bytes[p.section2 + 3]), 0xFFFFFFFFu); }, kRefused},
    // The end entry fills the section's last 22 bytes, its pair first.
    {"no end pair after the entries", 8, [](auto& p) { p.bytes[p.section2 + bytes::GetU32(At(p, 18)) - 22 + 3] = 0; }, kRefused},
    // Section 2, types 3, 5, 9.
    {"type 3 words run out before 0xFFFF", 3, [](auto& p) { bytes::PutU32(At(p, 18), bytes::GetU32(At(p, 18)) - 2); }, kRefused},
    {"type 5 word names no node", 5, [](auto& p) { p.bytes[p.section2 + 2] = 0; p.bytes[p.section2 + 3] = 0; }, kRefused},
    {"type 9 section 2 not above 5 bytes", 9, [](auto& p) { bytes::PutU32(At(p, 18), 5); }, kRefused},
    // Section 3, host.
    {"section 3 shorter than 4", 1, [](auto& p) { bytes::PutU32(At(p, 26), 3); }, kRefused},
    {"geometry tag not 0xB0", 1, [](auto& p) { p.bytes[p.section3] = 0xB1; }, kRefused},
    {"view part shorter than 4", 1, [](auto& p) { bytes::PutU16(At(p, p.section3 + 2), 0xFFFF); }, kRefused},
    {"view record past section 3", 1, [](auto& p) { p.bytes[p.viewPart + 3]++; }, kRefused},
    {"plain record without 0xFFFE", 1, [](auto& p) { p.bytes[ViewRecord(p, 0) + 8] = 0; }, kRefused},
    {"encoded record without 0xFFFE", 4, [](auto& p) { p.bytes[ViewRecord(p, 0) + 18] = 0; }, kRefused},
    {"entries run past section 3", 1, [](auto& p) { bytes::PutU32(At(p, 26), bytes::GetU32(At(p, 26)) - 3); }, kRefused},
    {"first entry is the end mark", 1,
     [](auto& p) { bytes::PutU16(At(p, ViewRecord(p, ViewCount(p) - 1) + 10), 0xFFFF); }, kRefused},
    {"entry names no beam", 1, [](auto& p) { bytes::PutU16(At(p, ViewRecord(p, 0) + 10), 0x3FFF); }, kRefused},
    {"encoded entry names no beam", 6, [](auto& p) { bytes::PutU16(At(p, ViewRecord(p, 0) + 20 + 14), 0x8000); }, kRefused},
    {"a beam in two views", 1,
     [](auto& p) { bytes::PutU16(At(p, ViewRecord(p, 1) + 10), bytes::GetU16(At(p, ViewRecord(p, 0) + 10))); }, kRefused},
    {"half step without the flags", 1, [](auto& p) { p.bytes[ViewRecord(p, 0) + 13] |= 0x40; }, kRefused},
    {"two half steps under flag bit 1", 1,
     [](auto& p) {
         const size_t v = ViewRecord(p, 0);
         // Sets the whole flag byte, so bit 7 stays clear and the record is still read as a plain
         // one.
         p.bytes[v] = 2;
         // Entries start at v + 10 and take two bytes, high byte second, so v + 13 and v + 15
         // belong to the second and third entry. Setting 0x40 there marks two neighbouring entries
         // as half steps.
         p.bytes[v + 13] |= 0x40;
         p.bytes[v + 15] |= 0x40;
     }, kRefused},
    {"three half steps under flag bit 2", 1,
     [](auto& p) {
         const size_t v = ViewRecord(p, 0);
         p.bytes[v] = 4;
         // Reaches v + 13, v + 15 and v + 17, which makes one unbroken run of three half steps.
         // Four of them split into two runs are accepted, as a test further down shows, so the
         // limit is on the run and not on the total.
         for (int k = 1; k <= 3; ++k)
             p.bytes[v + 11 + 2 * k] |= 0x40;
     }, kRefused},
    {"view of half steps only", 1,
     [](auto& p) {
         // The last record is taken because its list is cut short below. In an earlier record the
         // leftover words would be read as the start of the next one.
         const size_t v = ViewRecord(p, ViewCount(p) - 1);
         // Without a flag that allows half steps, the pattern would already fail the rule about
         // missing flags, and this case would prove nothing new.
         p.bytes[v] = 2;
         p.bytes[v + 11] |= 0x40;
         bytes::PutU16(At(p, v + 12), 0xFFFF);
     }, kRefused},
    // Section 3, engine.
    {"table part shorter than 346", 1, [](auto& p) {
         // The table part's own length has to drop together with the erased byte. The view part
         // then still begins right behind the table, the host finds its records as before, and the
         // refusal is left to the engine.
         bytes::PutU16(At(p, p.section3 + 2), bytes::GetU16(At(p, p.section3 + 2)) - 1);
         // 4 bytes of section head and 30 of geometry header come before the table part, so this
         // removes its byte 300, well behind the 0xB0B0 mark at its start. The mark stays valid
         // and Init reports 4 for the length, not 3.
         EraseInSection3(p, p.section3 + 4 + 30 + 300, 1);
     }, Init(4)},
    {"table part without 0xB0B0", 1, [](auto& p) { p.bytes[p.section3 + 4 + 30] = 0; }, Init(3)},
    {"geometry header shorter than 30", 1, [](auto& p) {
         p.bytes[p.section3 + 1] = 29;
         // Takes out the last of the 30 header bytes, so the table part moves up by one and its
         // mark is found directly behind a header of 29.
         EraseInSection3(p, p.section3 + 4 + 29, 1);
     }, Init(4)},
};

// GoogleTest finds this overload by the argument's type and uses it in failure messages; otherwise
// it would dump the raw bytes of the struct.
void PrintTo(const MutationCase& c, std::ostream* os) { *os << c.rule; }

class Mutation : public ::testing::TestWithParam<MutationCase> {};

TEST_P(Mutation, IsRefused)
{
    const MutationCase& c = GetParam();
    beamsim::BuiltPattern p = Typical(c.type);
    ASSERT_FALSE(p.bytes.empty());
    {
        // A separate host in its own scope, so that nothing from the successful load can influence
        // the result of the broken one.
        TestHost intact;
        ASSERT_TRUE(intact.LoadScanPattern(p.bytes.data(), p.bytes.size(), nullptr)) << "the unbroken pattern must load";
    }
    c.mutate(p);
    TestHost host;
    EXPECT_FALSE(host.LoadScanPattern(p.bytes.data(), p.bytes.size(), nullptr));
    EXPECT_EQ(host.LastResult(), c.expect.result) << HostResultText(host.LastResult());
    if (c.expect.result == HostResult::EngineRefused) {
        EXPECT_EQ(host.LastInitResult(), c.expect.initResult);
    }
}

INSTANTIATE_TEST_SUITE_P(ScanPatternRules, Mutation, ::testing::ValuesIn(kMutations),
                         [](const ::testing::TestParamInfo<MutationCase>& info) {
                             std::string name = info.param.rule;
                             // GoogleTest accepts only letters, digits and underscores in such
                             // names, so "A = 0" becomes "A___0". The cast is needed because
                             // isalnum is undefined for negative char values.
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(HostLoad, OneSyntheticPatternPerDeviceTypeLoads)
{
    for (uint8_t type = 1; type <= 9; ++type) {
        // Streamed as a uint8_t, the type would show up as an unprintable character.
        SCOPED_TRACE(int(type));
        const beamsim::BuiltPattern p = Typical(type);
        TestHost host;
        ASSERT_TRUE(host.LoadScanPattern(p.bytes.data(), p.bytes.size(), nullptr)) << HostResultText(host.LastResult());
        EXPECT_EQ(host.Beams().size(), p.beams.size());
        EXPECT_GT(host.Beams().size(), 8u);
        EXPECT_EQ(host.Geometry().frameDataLength, p.beams.size());
        for (const HostBeam& b : host.Beams())
            EXPECT_NE(b.view, kNone); // the builder lists every beam in one view
        EXPECT_NE(host.Overlay(), nullptr);
    }
}

TEST(HostLoad, VariantsOfTheBuilderLoad)
{
    struct Variant {
        const char* what;
        beamsim::PatternSpec spec;
    };
    std::vector<Variant> variants;
    // Each variant starts from its own copy of the typical spec, so a change made for one does not
    // leak into the next. Keeping the bare pointer in what is fine as long as string literals are
    // passed.
    auto add = [&](const char* what, uint8_t type, auto change) {
        beamsim::PatternSpec s = beamsim::ScanPatternBuilder::Typical(type);
        change(s);
        variants.push_back({what, s});
    };
    add("two sides", 1, [](auto& s) { s.sides = 2; });
    add("three sides", 7, [](auto& s) { s.sides = 3; });
    add("ring start on side 2", 1, [](auto& s) { s.ringStartOffset = 20; });
    add("half steps", 1, [](auto& s) { s.halfSteps = true; });
    add("encoded views on type 5", 5, [](auto& s) { s.encodedViews = true; });
    add("board kind 14", 4, [](auto& s) { s.boardKind = 14; s.fan = 12; });
    add("board kind 5 on type 6", 6, [](auto& s) { s.boardKind = 5; s.a = 60; s.b = 40; s.groupSize = 60; });
    add("type 9 (44, 27)", 9, [](auto& s) { s.a = 44; s.b = 27; });
    add("type 9 of another size", 9, [](auto& s) { s.a = 40; s.b = 20; });
    add("gap and margins", 8, [](auto& s) { s.nodeGap = 10; s.marginBeforeX = 100; s.xEdgeStart = 1; });
    add("density switch-off", 2, [](auto& s) { s.optionWord = 0x0A; s.a = 20; s.b = 14; });
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.what);
        const beamsim::BuiltPattern p = beamsim::ScanPatternBuilder(v.spec).Build();
        ASSERT_FALSE(p.bytes.empty());
        TestHost host;
        // A variant that fails to load does not end the loop, so one run reports all that are
        // refused; an empty build, by contrast, stops the test.
        EXPECT_TRUE(host.LoadScanPattern(p.bytes.data(), p.bytes.size(), nullptr)) << HostResultText(host.LastResult());
        EXPECT_GT(host.Beams().size(), 0u);
    }
}

TEST(HostLoad, FourHalfStepsInTwoRunsPassUnderFlagBit2)
{
    beamsim::BuiltPattern p = Typical(1);
    const size_t v = ViewRecord(p, 0);
    p.bytes[v] = 4;
    // Entries: beam, half, half, beam, half, half, ...
    p.bytes[v + 13] |= 0x40;
    // Together with the line before, this flags entries 1 and 2, counted from 0; the next two
    // lines flag entries 4 and 5. Entry 3 at v + 16 stays a full beam and separates the two runs.
    p.bytes[v + 15] |= 0x40;
    p.bytes[v + 19] |= 0x40;
    p.bytes[v + 21] |= 0x40;
    TestHost host;
    ASSERT_TRUE(host.LoadScanPattern(p.bytes.data(), p.bytes.size(), nullptr));
    // The mask strips the half-step bit 0x4000 from the entry, leaving the index of the beam.
    EXPECT_EQ(host.Beams()[bytes::GetU16(&p.bytes[v + 12]) & 0x3FFF].stepKind, 1);
}

TEST(HostLoad, Types4And6SwitchOnTheNodesOfTheirBeams)
{
    // Switched off by the off count, yet named by a beam: types 4 and 6 turn
    // the node on; type 1 refuses the same (see the mutation table).
    beamsim::BuiltPattern p = Typical(4);
    TestHost plain;
    ASSERT_TRUE(plain.LoadScanPattern(p.bytes.data(), p.bytes.size(), nullptr));
    // Searches the unpatched pattern for a beam end on the first node of side 1, the one that an
    // off count of 1 would switch off. If several beams end there, they all give the same node.
    uint32_t used = kNone;
    for (const HostBeam& b : plain.Beams())
        for (uint32_t n : {uint32_t(b.start), uint32_t(b.end)})
            if (plain.Nodes()[n].Side() == 1 && plain.Nodes()[n].position == plain.Nodes()[plain.SideFirst(1)].position)
                used = n;
    ASSERT_NE(used, kNone) << "a beam uses side 1 position 0";
    // This is the field that the table's switched-off case sets to 1 for type 1. Nothing else
    // changes, so the node number found in the first host still names the same node in the second.
    bytes::PutU16(&p.bytes[p.section1 + 40], 1);
    TestHost host;
    ASSERT_TRUE(host.LoadScanPattern(p.bytes.data(), p.bytes.size(), nullptr));
    EXPECT_FALSE(host.Nodes()[used].flags & nodeflag::kOff);
}

TEST(HostLoad, TwoSidedFrameStillNeedsB)
{
    beamsim::PatternSpec s = beamsim::ScanPatternBuilder::Typical(1);
    s.sides = 2;
    beamsim::BuiltPattern p = beamsim::ScanPatternBuilder(s).Build();
    TestHost host;
    ASSERT_TRUE(host.LoadScanPattern(p.bytes.data(), p.bytes.size(), nullptr));
    EXPECT_EQ(host.SideLength(3), 0u);
    EXPECT_EQ(host.FirstHalfCount(), s.a);
    // Side 3 is empty in a two-sided frame, yet a B of 0 is refused all the same. The host already
    // holds a loaded pattern here, so the second call also covers a failing load after a good one.
    bytes::PutU16(&p.bytes[p.section1 + 21], 0);
    EXPECT_FALSE(host.LoadScanPattern(p.bytes.data(), p.bytes.size(), nullptr));
}

TEST(HostLoad, TypeWithoutEngineFailsWithAClearResult)
{
    const beamsim::BuiltPattern p = Typical(2);
    // This host is given an engine for type 1 alone, so a valid type 2 pattern gets as far as the
    // choice of engine and fails there.
    TouchEngineHostT<hosttest::OnlyType1> host;
    EXPECT_FALSE(host.LoadScanPattern(p.bytes.data(), p.bytes.size(), nullptr));
    EXPECT_EQ(host.LastResult(), HostResult::NoEngine);
    EXPECT_EQ(host.Context(), nullptr);
    EXPECT_STREQ(HostResultText(host.LastResult()), "no touch engine for this device type");
    // The same host is used again on purpose: a load that failed for lack of an engine must not
    // keep a later one from succeeding.
    const beamsim::BuiltPattern p1 = Typical(1);
    EXPECT_TRUE(host.LoadScanPattern(p1.bytes.data(), p1.bytes.size(), nullptr));
}

TEST(HostLoad, ModelUnviewedBeamsLeaveTheirNodes)
{
    // Move the last view's entries out of every view by ending the list early:
    // its first beam stays listed, the others are dropped from their nodes.
    beamsim::BuiltPattern p = Typical(1);
    const size_t v = ViewRecord(p, ViewCount(p) - 1);
    const uint16_t kept = bytes::GetU16(&p.bytes[v + 10]) & 0x3FFF;
    const uint16_t dropped = bytes::GetU16(&p.bytes[v + 12]) & 0x3FFF;
    // Overwrites the second entry with the end mark, so a list of kept, dropped and more shrinks
    // to kept alone. As this is the last record, no later one is displaced.
    bytes::PutU16(&p.bytes[v + 12], 0xFFFF);
    TestHost host;
    ASSERT_TRUE(host.LoadScanPattern(p.bytes.data(), p.bytes.size(), nullptr));
    // The dropped beam keeps its place in Beams(), so the indices of the others stay valid; what
    // it loses is its view and the links from its two end nodes.
    const HostBeam& b = host.Beams()[dropped];
    EXPECT_EQ(b.view, kNone);
    for (uint32_t node : {uint32_t(b.start), uint32_t(b.end)}) {
        const auto& links = host.Nodes()[node].links;
        EXPECT_EQ(std::count(links.begin(), links.end(), dropped), 0);
    }
    const HostBeam& k = host.Beams()[kept];
    const auto& links = host.Nodes()[k.start].links;
    // Exactly one link is expected, which would also catch a beam entered twice at its start node.
    EXPECT_EQ(std::count(links.begin(), links.end(), kept), 1);
}

} // namespace
