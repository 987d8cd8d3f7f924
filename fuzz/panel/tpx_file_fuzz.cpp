// .tpx files as the Advanced page checks them before they reach a frame:
// whatever is accepted is a scan-pattern block that ends where it says,
// with its last section, and a sound pattern to the type read of a frame.
#include "panel/app/FirmwareUpdate.h"
#include "panel/engine/ScanPattern.h"
#include "platform/bytes/LittleEndian.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> file(data, data + size);
    // The type an update reads from the first bytes of a frame's pattern:
    // any bytes, never a read past them.
    (void)panel::engine::ScanPatternHeadDeviceType(file);
    if (panel::CheckScanPatternFile(file) != panel::kTpxAccepted)
        return 0;
    panel::engine::ScanPatternSections sections;
    if (size <= 30 || bytes::GetU32(data + 2) != size || !panel::engine::CheckScanPatternHeader(file, sections) ||
        panel::engine::SectionsEnd(file, sections) != size)
        __builtin_trap();
    // A frame holding what was accepted holds a sound pattern of its type.
    panel::engine::ScanPatternLayout layout;
    if (!panel::SoundPatternHeader(file, size, layout) || panel::engine::DeviceTypeHeadSize(layout) == 0 ||
        panel::engine::ScanPatternHeadDeviceType(file) != panel::engine::ScanPatternDeviceType(file))
        __builtin_trap();
    return 0;
}
