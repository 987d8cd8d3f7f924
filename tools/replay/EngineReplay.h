// Runs the touch engine of a frame's device type through the engine host the
// way the program does (pattern loaded with the device's touch limit and
// settings, frames fed and processed in order) and reads back the touches it
// reports. The replay tool, the acceptance table and the engine benchmarks
// all drive the engines through this one class.
#pragma once

#include "TouchEngineHost.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace replay {

// A touch the engine reports after a frame (TouchStatus::Reported).
struct ReportedTouch {
    int id = 0;
    int state = 0;
    int x = 0, y = 0;         // the tracked position
    int outX = 0, outY = 0;   // the newest output point (the tracked position when none)
    bool hasOutput = false;
    bool Down() const { return state == 3; }
};

// What the program takes from the device besides the pattern.
struct DeviceSetup {
    uint8_t touchLimit = 10;
    uint8_t options = 0;       // option byte 1 (the device's USB version byte)
    uint8_t groupOptions = 0;  // option byte 2 (its model letter)
    int32_t workBufferRequest = 0;  // as EngineOptions; the program asks the computed size
    // The device's packed settings; none: ProgramDefaultSettings.
    std::optional<std::vector<uint8_t>> packedSettings;
};

// The settings the program gives a device it has no settings of: the
// defaults of the type's model letter and the full-frame CalRect of the
// calibration defaults. Without a CalRect every touch lies outside all
// calibration areas and no output point is made.
std::vector<uint8_t> ProgramDefaultSettings(uint8_t deviceType);

// The touches of the engine behind `context` (device type `type`); false
// when no reader knows the type.
bool ReadTouches(uint8_t type, const panel::engine::EngineContext& context, std::vector<ReportedTouch>& out);

class EngineReplay {
public:
    // Loads the pattern as the program does (the computed work buffer); false
    // with Error() set when the host refuses it or has no engine.
    bool Load(std::span<const uint8_t> pattern, const DeviceSetup& setup = {});
    // Feeds one frame, processes it and reads the touches; the engine's
    // result byte. The frame's length and header words come back as the
    // host returns them.
    uint8_t Step(panel::engine::ScanFrame& frame);

    const std::vector<ReportedTouch>& Touches() const { return touches_; }
    uint8_t DeviceType() const { return type_; }
    const std::string& Error() const { return error_; }
    panel::engine::TouchEngineHost& Host() { return host_; }

    // One JSON line: {"frame":N,"time":T,"result":R,"touches":[{"id":..,"x":..,"y":..,"state":..,"ox":..,"oy":..}]}
    std::string JsonLine(size_t frameIndex, uint32_t timeStamp, uint8_t result) const;

private:
    panel::engine::TouchEngineHost host_;
    std::vector<uint8_t> settings_;
    std::vector<ReportedTouch> touches_;
    uint8_t type_ = 0;
    std::string error_;
};

// Replays a diagnosis file (.tdx): its scan pattern with its device's touch
// limit, option bytes and settings, then its frames in order, one JSON line
// per frame. False, with the reason, when the file or its pattern is refused.
bool ReplayDiagnosis(std::span<const uint8_t> file, const std::function<void(const std::string&)>& line,
                     std::string& error);
// The same from a file on disk, read a frame at a time.
bool ReplayDiagnosisFile(const std::string& path, const std::function<void(const std::string&)>& line,
                         std::string& error);

} // namespace replay
