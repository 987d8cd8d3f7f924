// HID report descriptors as a device hands them over.
#include "platform/hid/ReportDescriptor.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform::hid::ReportDescriptorInfo info;
    std::string error;
    if (platform::hid::parseReportDescriptor({data, size}, info, &error)) {
        // Output length and first output id go together: length 0 needs a negative id, any other
        // length an id from 0 to 255.
        for (const auto& c : info.collections)
            if (c.firstOutputReportId > 255 || (c.outputReportLength == 0) != (c.firstOutputReportId < 0))
                std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
