// Set-up of the type 3 engine: the type 5 set-up on one level byte and one
// 4-byte word per beam, refusing what would divide by zero.
#include "EngineRig.h"
#include "HostPackedConfig.h"
#include "ScanPatternBuilder.h"
#include "TouchEngine3.h"

#include <gtest/gtest.h>

#include <vector>

using namespace panel::engine;

TEST(Engine3Setup, InitReadsOneByteABeamAndRefusesZeroDivisors)
{
    const beamsim::BuiltPattern base = beamsim::ScanPatternBuilder(beamsim::ScanPatternBuilder::Typical(3)).Build();
    const size_t geo = base.section3 + 4;
    const size_t table = geo + base.bytes[base.section3 + 1];
    struct Case {
        const char* name;
        size_t at;
        uint8_t value;
        uint8_t result;
    };
    const Case cases[] = {
        {"as built", 0, 0, 0},
        {"node width 0", geo, 0, 4},
        {"pitch 1", geo + 1, 1, 4},
        {"a cosine of 0", table + 2 + 2 * 9, 0, 4},  // low byte; the high byte below
        {"an angle past the table", table + 94 + 5, 46, 4},
    };
    for (const Case& k : cases) {
        std::vector<uint8_t> p = base.bytes;
        if (k.at) {
            p[k.at] = k.value;
            if (k.at == table + 2 + 2 * 9)
                p[k.at + 1] = 0;
        }
        std::vector<uint8_t> config = DefaultPackedConfig('S');
        EngineContext c = beamsim::EngineContextFor(p, config);
        std::vector<uint64_t> work(17664 / 8);
        ASSERT_EQ(engine3::TouchEngine3::Init(c, reinterpret_cast<uint8_t*>(work.data()), 17664), k.result) << k.name;
        if (k.result)
            continue;
        auto& s = *static_cast<engine5::TouchEngine5State*>(c.state);
        EXPECT_EQ(s.frameDataBytes, s.beamCount);
        EXPECT_EQ(c.currentFrame->length, s.beamCount);
        EXPECT_EQ(s.autoRelearn, 0u);  // the re-learn window is not running
        EXPECT_EQ(s.thirdPitch, s.pitch / 3);
        // Every listed beam starts not learned with baseline, floor and timer 0.
        const uint32_t* w = engine3::TouchEngine3::Words(s);
        for (uint32_t i = 0; i < s.beamCount; ++i)
            EXPECT_EQ(w[i] & ~engine5::beamflag::kUnlisted, engine5::beamflag::kNotLearned) << i;
    }
}
