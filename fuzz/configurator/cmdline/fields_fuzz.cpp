// What a later start sends the running copy over the single-instance socket
// (and the reply): decoding never reads outside the bytes, and what it
// accepts encodes back to the same bytes, whose steps parse.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto fields = korvane::DecodeFields(bytes, 64);
    if (!fields)
        return 0;
    if (korvane::EncodeFields(*fields) != bytes)
        std::abort();
    std::vector<std::string> args{"Korvane"};
    if (!fields->empty())
        args.insert(args.end(), fields->begin() + 1, fields->end());
    for (const auto& step : korvane::ParseCommandLine(args))
        (void)korvane::ResolveAgainst(fields->empty() ? std::string() : fields->front(), step.path);
    return 0;
}
