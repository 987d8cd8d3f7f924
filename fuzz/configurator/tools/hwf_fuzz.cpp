// Arbitrary .hwf files through the descrambler and every check.
#include "FirmwareFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace korvane::tools;
    DecodedFirmware fw;
    if (!DecodeFirmware(std::span<const uint8_t>(data, size), fw))
        return 0;
    // The file's first byte doubles as the arguments, so one input fixes both: 0x07 passes 1 and
    // 7. The size test keeps empty input from being read.
    const int type = size > 0 ? data[0] : 0;
    (void)CheckFirmwareForFrame(fw, type & 1, type);
    (void)CheckFirmwareForShow(fw, true);
    (void)CheckFirmwareForShow(fw, false);
    (void)fw.header.ReleaseDate();
    return 0;
}
