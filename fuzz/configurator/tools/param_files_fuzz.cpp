// Arbitrary .upar and .wpar files through every reader, then the repairs on
// the blocks they give.
#include "ParamFiles.h"

#include <array>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace korvane::tools;
    const std::span<const uint8_t> file(data, size);
    WparFields f;
    if (ParseWparImport(file, f) == WparRead::Ok)
        ResetInvalidPenFields(f);
    // Tried even when the import above refused the file, and on the same f.
    if (ParseWparForUpgrade(file, f)) {
        std::array<uint8_t, PairBlockSize> b{};
        ApplyWpar(b, f);
        SealPairBlock(b);
    }
    (void)UparBlockValid(file, true);
    (void)UparBlockValid(file, false);
    for (auto v : {RepairVariant::TubeCount, RepairVariant::Factory, RepairVariant::PenWidth}) {
        // Both blocks start zeroed for each variant, so no repair works on what the one before
        // left.
        std::array<uint8_t, PairBlockSize> b{};
        UparToBlock(file, b);
        RepairPairParams(b, v);
        std::array<uint8_t, OldPairBlockSize> o{};
        UparToBlock(file, o);
        RepairOldPairParams(o, v);
        // Whatever the file held, the old-size block must leave its repair sealed; the trap makes
        // a miss a crash the fuzzer reports.
        if (!OldPairBlockSealed(o))
            __builtin_trap();
    }
    return 0;
}
