// One table for every bound touch engine: simulated scenarios through the
// engine host as the program runs it, held against the same targets. An
// engine joins with one row.
#include "Scenarios.h"

#include <gtest/gtest.h>

#include <string>

using namespace replay;

namespace {

struct Row {
    uint8_t type;
    int noise = -1;          // frame noise; -1: the simulator's default (+-3 levels)
    int detectFrames = 5;    // frames from touch down to the report (the engine's own settle)
    // Targets; an engine that misses one keeps its measured bound here and
    // the gap is listed in docs/engine-acceptance.md.
    double stillMedian = 0.25, stillP99 = 0.5;   // pitches
    int fiveFound = 5;       // touches reported in "five"
    bool ghostFree = true;   // no ghost and no id switch up to five touches
};

const Row kRows[] = {
    {.type = 1},
    {.type = 2},
    {.type = 8},
    {.type = 3},
    {.type = 5},
    {.type = 4},
    {.type = 6},
    {.type = 7},
    {.type = 9, .detectFrames = 6},
};

void PrintTo(const Row& r, std::ostream* os) { *os << "type " << int(r.type); }

class Acceptance : public ::testing::TestWithParam<Row> {};

TEST_P(Acceptance, ScenariosMeetTheTargets)
{
    const Row& row = GetParam();
    const beamsim::BuiltPattern pattern = beamsim::ScanPatternBuilder(SimulatedSpec(row.type)).Build();
    ASSERT_FALSE(pattern.bytes.empty());
    // Position errors of still touches over every scenario: one position
    // alone says little about an engine whose edges fall on beam bands.
    std::vector<double> still;
    for (const std::string& name : ScenarioNames()) {
        SCOPED_TRACE(name);
        const std::optional<Scenario> s = MakeScenario(name, pattern);
        ASSERT_TRUE(s);
        RunOptions o;
        o.noise = row.noise;
        std::string error;
        const std::optional<Metrics> m = RunScenario(pattern, *s, o, &error);
        ASSERT_TRUE(m) << error;
        SCOPED_TRACE("detect " + std::to_string(m->detectFrames) + ", still median " +
                     std::to_string(m->Median(m->stillErrors)) + " p99 " + std::to_string(m->P99(m->stillErrors)) +
                     ", ghost frames " + std::to_string(m->ghostFrames) + ", id switches " +
                     std::to_string(m->idSwitches) + ", missed " + std::to_string(m->missedFrames) + ", release " +
                     std::to_string(m->releaseFrames) + ", most reported " + std::to_string(m->maxReported));
        if (s->touches.empty()) {
            EXPECT_EQ(m->maxReported, 0) << "no touch on idle frames";
            continue;
        }
        EXPECT_GE(m->releaseFrames, 0);
        EXPECT_LE(m->releaseFrames, 3) << "released within 3 frames";
        if (name == "five" && row.fiveFound < 5) {
            EXPECT_GE(m->maxReported, row.fiveFound);
            continue;
        }
        EXPECT_GE(m->detectFrames, 0) << "every finger is reported";
        EXPECT_LE(m->detectFrames, row.detectFrames);
        EXPECT_EQ(m->maxReported, int(s->touches.size()));
        still.insert(still.end(), m->stillErrors.begin(), m->stillErrors.end());
        if (row.ghostFree) {
            EXPECT_EQ(m->ghostFrames, 0);
            EXPECT_EQ(m->idSwitches, 0);
            EXPECT_EQ(m->missedFrames, 0);
        }
    }
    ASSERT_FALSE(still.empty());
    const Metrics figures;
    EXPECT_LE(figures.Median(still), row.stillMedian) << "still touches, pitches";
    EXPECT_LE(figures.P99(still), row.stillP99) << "still touches, pitches";
}

INSTANTIATE_TEST_SUITE_P(Engines, Acceptance, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return "type" + std::to_string(i.param.type); });

} // namespace
