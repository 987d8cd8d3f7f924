// Writes valid scan patterns of every device type for tests, benchmarks and
// demo mode: description and node groups, section 2 in the layout of the
// type, frame geometry, angle tables, zone cells and plain or encoded views.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace beamsim {

struct PatternSpec {
    uint8_t deviceType = 1;
    int sides = 4;                  // 2, 3 or 4
    uint16_t a = 16;                // nodes on each X side
    uint16_t b = 12;                // nodes on each Y side (non-zero even for two sides)
    uint16_t ringStartOffset = 0;
    uint16_t firstHalfCount = 0;    // 0: the default half
    uint8_t groupSize = 0;          // nodes per group, 0: the type's default
    uint8_t boardKind = 0;          // types 4 and 6: high nibble of every board byte
    uint8_t nodeWidth = 40;         // device units
    uint8_t nodeGap = 0;
    uint16_t marginBeforeY = 20, marginAfterY = 20, marginBeforeX = 20, marginAfterX = 20;
    uint16_t xOffStart = 0, xOffEnd = 0, yOffStart = 0, yOffEnd = 0;
    uint16_t xEdgeStart = 0, xEdgeEnd = 0, yEdgeStart = 0, yEdgeEnd = 0;
    uint32_t optionWord = 0;
    std::array<uint8_t, 4> gains{4, 4, 16, 16};
    int fan = -1;                   // beams reach |offset| <= fan across the frame; -1: type default
    std::vector<int> offsets;       // the views' offsets in node steps, in list order; empty: 0, 1, -1, ..., fan, -fan
    std::optional<bool> encodedViews; // default: encoded for types 4 and 6
    bool halfSteps = false;         // the straight X view carries half-step entries
    bool widestViewsFirst = false;  // each list from the most slanted view to the straight one
    // Encoded views only: > 0 groups the beams by node offset in windows of
    // fanViews nodes (the straight window first, then the slanted ones,
    // nearest first), one view per window with the beams of the role-0
    // nodes of both sides: each role-0 node sees the role-1 nodes across in
    // the window as a fan, and the fans of the two sides interleave, so a
    // view's beams lie close together on both sides (types 4 and 6 have one
    // role-0 node in twelve). The windows sit where the fans of the two
    // sides do not cross.
    int fanViews = 0;
    uint16_t geometryHeaderLength = 30;
    // No pattern (empty bytes) when a pair of sides with nodes gets no view:
    // no beam across them has an address the type's beam words can write.
    bool everyAxis = false;
};

struct BeamSegment {
    int16_t x0, y0, x1, y1;
};

struct BuiltPattern {
    uint8_t deviceType = 0;
    std::vector<uint8_t> bytes;
    std::vector<BeamSegment> beams; // by beam index
    int bytesPerBeam = 1;           // 2 for type 5
    // Offsets of the sections inside bytes, for tests that break them.
    uint32_t section1 = 0, section2 = 0, section3 = 0;
    uint32_t viewPart = 0;          // offset of the view part inside bytes
    int16_t touchX = 0, touchY = 0, touchWidth = 0, touchHeight = 0;
};

class ScanPatternBuilder {
public:
    explicit ScanPatternBuilder(PatternSpec spec) : spec_(spec) {}
    // Empty bytes when the spec cannot be laid out.
    BuiltPattern Build() const;

    // A typical spec of each device type; type 9 uses one of its known sizes.
    static PatternSpec Typical(uint8_t deviceType);
    // A whole panel of the type as the acceptance runs use it: big enough
    // for five touches five pitches apart, with slanted views steep enough
    // to tell touches from their ghosts.
    static PatternSpec Panel(uint8_t deviceType);
    // What an emulated panel frame of the type reports: the typical spec,
    // but the fan panel for types 4 and 6, whose typical pattern leaves
    // neighbouring nodes without beams (a healthy frame would show FAIL).
    // Non-zero sides replace the spec's; sides the type cannot address
    // shrink to the largest frame of their shape it can. A frame has both
    // axes (`everyAxis`).
    static PatternSpec EmulatedFrame(uint8_t deviceType, uint16_t a = 0, uint16_t b = 0);
    // Whether the host finds every node of the spec's frame by its address.
    static bool AddressesEveryNode(const PatternSpec& spec);

private:
    PatternSpec spec_;
};

// Standard angle tables: cos k degrees scaled by 2^14 for k = 0..45, then
// the angle in degrees of atan(i / 256) for i = 0..251.
void WriteAngleTables(uint8_t* out);

} // namespace beamsim
