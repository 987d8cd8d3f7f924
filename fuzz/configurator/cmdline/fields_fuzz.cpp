// What a later start sends the running copy over the single-instance socket
// (and the reply): decoding never reads outside the bytes, and what it
// accepts encodes back to the same bytes, whose steps parse, and whose
// faults and screen options are found without overreading.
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
    const auto steps = korvane::ParseCommandLine(args);
    for (const auto& step : steps)
        (void)korvane::ResolveAgainst(fields->empty() ? std::string() : fields->front(), step.path);
    // What the program says before any window: no argument named twice over.
    if (korvane::ArgumentFaults(args).size() >= args.size())
        std::abort();
    (void)korvane::AsksForHelp(args);
    (void)korvane::ScreenOptions(steps);
    return 0;
}
