#include "EngineReplay.h"

#include "panel/files/DiagnosisRecorder.h"

#include <algorithm>

namespace replay {

bool ReplayDiagnosis(std::span<const uint8_t> bytes, const std::function<void(const std::string&)>& line,
                     std::string& error)
{
    const std::optional<panel::DiagnosisFile> file = panel::ReadDiagnosisFile(bytes);
    if (!file) {
        error = "not a diagnosis file";
        return false;
    }
    if (file->scanPattern.empty()) {
        error = "the file holds no scan pattern";
        return false;
    }
    // What the program hands the host for the device: its touch limit and
    // option bytes from the device identity, its settings as recorded.
    DeviceSetup setup;
    if (file->deviceInfo.size() >= panel::kDeviceInfoSize) {
        const panel::DeviceInfo info = panel::ParseDeviceInfo(
            std::span<const uint8_t, panel::kDeviceInfoSize>(file->deviceInfo.data(), panel::kDeviceInfoSize));
        setup.touchLimit = info.maxTouches;
        setup.options = info.usbVersion;
        setup.groupOptions = info.modelLetter;
    }
    if (!file->packedConfig.empty())
        setup.packedSettings = file->packedConfig;
    EngineReplay r;
    if (!r.Load(file->scanPattern, setup)) {
        error = "the scan pattern was refused: " + r.Error();
        return false;
    }
    std::vector<uint8_t> data;
    for (size_t k = 0; k < file->frames.size(); ++k) {
        const panel::DiagnosisFrame& f = file->frames[k];
        data = f.data;
        panel::engine::ScanFrame sf;
        sf.timeStamp = f.timeStamp;
        sf.length = uint16_t(std::min<size_t>(data.size(), 0xFFFF));
        sf.flags = f.flags;
        for (int w = 0; w < 4; ++w)
            sf.header[w] = uint32_t(f.header[4 * w]) | uint32_t(f.header[4 * w + 1]) << 8 |
                           uint32_t(f.header[4 * w + 2]) << 16 | uint32_t(f.header[4 * w + 3]) << 24;
        sf.capacity = uint32_t(data.size());
        sf.data = sf.cursor = data.data();
        const uint8_t result = r.Step(sf);
        line(r.JsonLine(k, f.timeStamp, result));
    }
    return true;
}

} // namespace replay
