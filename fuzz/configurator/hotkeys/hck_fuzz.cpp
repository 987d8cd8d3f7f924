// .hck files of any content: the image is bounded and every bar reads.
#include "HotKeyLogic.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto image = korvane::ParseHckBytes(std::span<const uint8_t>(data, size));
    if (!image)
        return 0;
    for (size_t i = 0; i < 4; ++i) {
        auto bar = korvane::HotKeyBar::Read(std::span<const uint8_t, korvane::HotKeyBar::Size>(
            image->data() + i * korvane::HotKeyBar::Size, korvane::HotKeyBar::Size));
        for (int k = 0; k < bar.keyCount; ++k)
            (void)korvane::ChordText(bar.keys[size_t(k)]);
    }
    return 0;
}
