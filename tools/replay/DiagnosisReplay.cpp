/*
 * Replays a recorded diagnosis through the touch engine and hands the caller one JSON line per
 * frame. Two entry points, one for bytes already in memory and one for a file on disk, differ only
 * in the callback that supplies the next frame; both run the same loop. That loop loads the scan
 * pattern with the recorded device setup first, then steps the engine once per frame in recorded
 * order.
 */
#include "EngineReplay.h"

#include "panel/files/DiagnosisRecorder.h"

#include <algorithm>

namespace replay {

namespace {

// The frames come one at a time, so a file of any length replays in the
// memory of one frame.
bool ReplayFrames(const panel::DiagnosisFile& file,
                  const std::function<bool(panel::DiagnosisFrame&, std::string&)>& next,
                  const std::function<void(const std::string&)>& line, std::string& error)
{
    if (file.scanPattern.empty()) {
        error = "the file holds no scan pattern";
        return false;
    }
    // What the program hands the host for the device: its touch limit and
    // option bytes from the device identity, its settings as recorded.
    DeviceSetup setup;
    // A shorter identity leaves the DeviceSetup defaults standing: a touch limit of 10 and both
    // option bytes 0.
    if (file.deviceInfo.size() >= panel::kDeviceInfoSize) {
        const panel::DeviceInfo info = panel::ParseDeviceInfo(
            std::span<const uint8_t, panel::kDeviceInfoSize>(file.deviceInfo.data(), panel::kDeviceInfoSize));
        setup.touchLimit = info.maxTouches;
        setup.options = info.usbVersion;
        setup.groupOptions = info.modelLetter;
    }
    // With no recorded settings packedSettings stays unset, and Load falls back to
    // ProgramDefaultSettings.
    if (!file.packedConfig.empty())
        setup.packedSettings = file.packedConfig;
    EngineReplay r;
    if (!r.Load(file.scanPattern, setup)) {
        error = "the scan pattern was refused: " + r.Error();
        return false;
    }
    panel::DiagnosisFrame f;
    for (size_t k = 0; next(f, error); ++k) {
        panel::engine::ScanFrame sf;
        sf.timeStamp = f.timeStamp;
        // The length field has 16 bits, so it is clamped: 70000 bytes give 65535, where a bare
        // cast would wrap to 4464.
        sf.length = uint16_t(std::min<size_t>(f.data.size(), 0xFFFF));
        sf.flags = f.flags;
        // Header words are assembled low byte first: bytes 01 02 00 00 give 0x0201, which is 513.
        for (int w = 0; w < 4; ++w)
            sf.header[w] = uint32_t(f.header[4 * w]) | uint32_t(f.header[4 * w + 1]) << 8 |
                           uint32_t(f.header[4 * w + 2]) << 16 | uint32_t(f.header[4 * w + 3]) << 24;
        sf.capacity = uint32_t(f.data.size());
        // The scan frame only borrows f's buffer, so f must stay untouched until Step returns.
        sf.data = sf.cursor = f.data.data();
        const uint8_t result = r.Step(sf);
        line(r.JsonLine(k, f.timeStamp, result));
    }
    // next returns false both at the end and on a failure; only the error text tells them apart,
    // so it must come in empty.
    return error.empty();
}

} // namespace

bool ReplayDiagnosis(std::span<const uint8_t> bytes, const std::function<void(const std::string&)>& line,
                     std::string& error)
{
    std::optional<panel::DiagnosisFile> file = panel::ReadDiagnosisFile(bytes);
    if (!file) {
        error = "not a diagnosis file";
        return false;
    }
    size_t k = 0;
    const auto next = [&](panel::DiagnosisFrame& f, std::string&) {
        if (k == file->frames.size())
            return false;
        // Each frame is moved out and so can be read only once; file is local and nothing reads it
        // again.
        f = std::move(file->frames[k++]);
        return true;
    };
    return ReplayFrames(*file, next, line, error);
}

bool ReplayDiagnosisFile(const std::string& path, const std::function<void(const std::string&)>& line,
                         std::string& error)
{
    panel::DiagnosisStream stream;
    if (!stream.Open(path, error))
        return false;
    return ReplayFrames(stream.File(), [&](panel::DiagnosisFrame& f, std::string& e) { return stream.NextFrame(f, e); },
                        line, error);
}

} // namespace replay
