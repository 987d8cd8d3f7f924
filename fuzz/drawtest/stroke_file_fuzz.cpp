// The .ptg stroke file parser on arbitrary bytes.
#include "StrokeFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    draw::Strokes strokes;
    const int result = draw::parseStrokeFile(QByteArray(reinterpret_cast<const char*>(data), int(size)), &strokes);
    if (result == 0 && strokes.isEmpty())
        __builtin_trap(); // success always yields a stroke
    return 0;
}
