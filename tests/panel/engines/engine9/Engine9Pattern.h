// Dense type-9 scan patterns for the engine's tests and benchmark.
#pragma once

#include "../DenseRig.h"
#include "ScanPatternBuilder.h"

#include <vector>

namespace engine9test {

// A type-9 pattern whose views are dense, as the engine reads them: each
// entry one pitch on from the last on both sides. Sections 1 and 2 come from
// the builder; the view part of section 3 and the beam lines are replaced:
// straight views (types 1, 4) and views slanted by one pitch either way
// (types 2, 3, 5, 6) by `slant` pitches. An entry's position is the low edge of its beam's
// band, so the beam line lies half a pitch above it.
inline beamsim::BuiltPattern DensePattern(int slant = 1, beamsim::PatternSpec spec = beamsim::ScanPatternBuilder::Typical(9))
{
    if (spec.fan < 0)
        spec.fan = 1; // 176 beams in sections 1 and 2
    std::vector<densetest::DenseView> plan;
    for (int list = 0; list < 2; ++list)
        for (int shift : {0, slant, -slant})
            plan.push_back({list, (list ? 4 : 1) + (shift > 0 ? 1 : shift < 0 ? 2 : 0), shift});
    return densetest::WithDenseViews(beamsim::ScanPatternBuilder(spec).Build(), plan);
}

} // namespace engine9test
