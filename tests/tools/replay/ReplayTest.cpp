// The replay driver: a diagnosis file replays exactly as the frames ran
// live, and the settings the program supplies let touches reach the output.
#include <gtest/gtest.h>

#include "EngineReplay.h"
#include "Scenarios.h"
#include "panel/config/DeviceConfig.h"
#include "panel/files/DiagnosisRecorder.h"

#include "TouchStatus.h"

#include <cstdio>

#include <cmath>
#include <cstring>

using namespace replay;

namespace {

// The frames of a scenario's first touch through the driver; `each` after
// every frame.
template <class Each>
void RunStill(EngineReplay& r, const beamsim::BuiltPattern& pattern, const Scenario& s, Each each)
{
    beamsim::FrameSynth synth(pattern, SimulatedFrames());
    synth.AddTouch(s.touches[0]);
    beamsim::SynthFrame f;
    panel::engine::ScanFrame sf;
    for (uint32_t k = 0; k < s.frames; ++k) {
        synth.Next(f);
        beamsim::ToScanFrame(f, sf);
        r.Step(sf);
        each(f);
    }
}

// A still touch on a type-1 panel, recorded into a diagnosis file with the
// device's settings and identity, replays to the very lines the live run
// printed.
TEST(ReplayDiagnosis, GivesTheLinesOfTheLiveRun)
{
    const beamsim::BuiltPattern pattern = beamsim::ScanPatternBuilder(SimulatedSpec(1)).Build();
    const Scenario s = *MakeScenario("lift", pattern);
    panel::DeviceConfig config;
    panel::SetConfigDefaults('X', config);
    panel::SetCalibrationDefaults(config);
    config.SmoothQuality = 0;
    panel::DeviceInfo info;
    info.maxTouches = 6;
    info.usbVersion = 2;
    info.modelLetter = 'X';

    panel::DiagnosisRecorder rec;
    rec.Init();
    ASSERT_TRUE(rec.SetScanPattern(pattern.bytes.data(), pattern.bytes.size()));
    ASSERT_TRUE(rec.SetConfig(&config));
    const auto infoBytes = panel::DeviceInfoBytes(info);
    ASSERT_TRUE(rec.SetDeviceInfo(infoBytes.data()));

    DeviceSetup setup;
    setup.touchLimit = 6;
    setup.options = 2;
    setup.groupOptions = 'X';
    setup.packedSettings = panel::PackConfig(config);
    EngineReplay live;
    ASSERT_TRUE(live.Load(pattern.bytes, setup));
    beamsim::FrameSynth synth(pattern, SimulatedFrames());
    for (const beamsim::ScriptedTouch& t : s.touches)
        synth.AddTouch(t);
    std::vector<std::string> liveLines;
    bool reported = false;
    beamsim::SynthFrame f;
    for (uint32_t k = 0; k < s.frames; ++k) {
        synth.Next(f);
        panel::ScanFrame recorded;
        recorded.timeStamp = f.timeStamp;
        recorded.received = uint16_t(f.data.size());
        recorded.flags = f.flags;
        std::memcpy(recorded.header.data(), &f.statusWord, 4);
        std::memset(recorded.header.data() + 4, 0xFF, 12);
        recorded.data = f.data.data();
        ASSERT_TRUE(rec.AddFrame(recorded));
        panel::engine::ScanFrame sf;
        beamsim::ToScanFrame(f, sf);
        const uint8_t result = live.Step(sf);
        liveLines.push_back(live.JsonLine(k, f.timeStamp, result));
        reported = reported || !live.Touches().empty();
    }
    ASSERT_TRUE(reported);

    const std::span<const uint8_t> image = rec.BuildImage();
    std::vector<std::string> lines;
    std::string error;
    ASSERT_TRUE(ReplayDiagnosis(image, [&](const std::string& l) { lines.push_back(l); }, error)) << error;
    EXPECT_EQ(lines, liveLines);

    // From disk, a frame at a time: the same lines.
    const std::string path = ::testing::TempDir() + "/replay-stream.tdx";
    ASSERT_TRUE(rec.Save(path));
    std::vector<std::string> streamed;
    ASSERT_TRUE(ReplayDiagnosisFile(path, [&](const std::string& l) { streamed.push_back(l); }, error)) << error;
    EXPECT_EQ(streamed, liveLines);
    std::remove(path.c_str());

    std::vector<uint8_t> broken(image.begin(), image.end());
    broken.resize(broken.size() / 2);
    EXPECT_FALSE(ReplayDiagnosis(broken, [](const std::string&) {}, error));
    EXPECT_FALSE(error.empty());
}

// With the host's own defaults (no CalRect) every touch lies outside all
// calibration areas and no output point is made; the defaults the program
// supplies carry the full-frame CalRect, and the output follows the touch.
TEST(ProgramDefaultSettings, CarryTheFullFrameCalRect)
{
    for (uint8_t type : {1, 4, 5, 9}) {
        SCOPED_TRACE(int(type));
        const std::vector<uint8_t> settings = ProgramDefaultSettings(type);
        ASSERT_GT(settings.size(), 25u);
        EXPECT_EQ(settings[2], 0xB2);
        EXPECT_EQ(settings[25], 1) << "one CalRect";
    }
    const beamsim::BuiltPattern pattern = beamsim::ScanPatternBuilder(SimulatedSpec(1)).Build();
    const Scenario s = *MakeScenario("still", pattern);
    for (bool programDefaults : {false, true}) {
        DeviceSetup setup;
        if (!programDefaults)
            setup.packedSettings = panel::engine::DefaultPackedConfig('X');
        EngineReplay r;
        ASSERT_TRUE(r.Load(pattern.bytes, setup));
        bool down = false, output = false;
        RunStill(r, pattern, s, [&](const beamsim::SynthFrame&) {
            for (const ReportedTouch& t : r.Touches()) {
                down = down || t.Down();
                output = output || t.hasOutput;
            }
        });
        EXPECT_TRUE(down);
        EXPECT_EQ(output, programDefaults);
    }
}

// Engines that name the first output point of the frame: the driver reads
// the offered point, and a settled still touch's output lies at the finger.
TEST(EngineReplay, ReadsTheOfferedOutputPoint)
{
    for (uint8_t type : {7, 9}) {
        SCOPED_TRACE(int(type));
        const beamsim::BuiltPattern pattern = beamsim::ScanPatternBuilder(SimulatedSpec(type)).Build();
        const Scenario s = *MakeScenario("still", pattern);
        const double pitch = PatternPitch(pattern);
        EngineReplay r;
        ASSERT_TRUE(r.Load(pattern.bytes));
        int offered = 0;
        double lastError = -1;
        RunStill(r, pattern, s, [&](const beamsim::SynthFrame& f) {
            for (const ReportedTouch& t : r.Touches())
                if (t.hasOutput && !f.truth.empty()) {
                    ++offered;
                    lastError = std::hypot(t.outX - f.truth[0].x, t.outY - f.truth[0].y) / pitch;
                }
        });
        EXPECT_GT(offered, 20);
        EXPECT_GE(lastError, 0);
        EXPECT_LE(lastError, 0.5);
    }
}

} // namespace

// The rule the view and the replay read touches by: a record is a reported
// touch while it holds an id (neither 0 nor 255), from its touch-down
// (state 3, down) through its lift (states 4 to 9).
TEST(TouchStatus, ReportedFromTouchDownThroughLift)
{
    using panel::engine::TouchStatus;
    struct Case {
        uint8_t state, id;
        bool reported, down;
    } cases[] = {
        {0, 1, false, false}, {2, 1, false, false}, {3, 1, true, true},   {4, 1, true, false},
        {9, 254, true, false}, {10, 1, false, false}, {255, 1, false, false}, {3, 0, false, false},
        {3, 255, false, false}, {7, 255, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "state " << int(c.state) << " id " << int(c.id));
        EXPECT_EQ((TouchStatus{c.state, c.id}.Reported()), c.reported);
        EXPECT_EQ((TouchStatus{c.state, c.id}.Down()), c.down);
    }
}
