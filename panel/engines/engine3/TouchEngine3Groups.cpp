/*
 * Finds groups of beams that stay dark while few beams beside them are dark, and marks their beams
 * as not learned. It reads the shadow flags in the beam words, so the beam update has to run
 * first. Each group owns two table bytes: a frame counter kept between calls and a value shared
 * with related groups next to it in the list. A group is marked only when its counter is full and
 * such a related group is counting too.
 */
#include "TouchEngine3Groups.h"

#include "TouchEngine3Beams.h"

namespace panel::engine::engine3 {

namespace {

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

} // namespace

void TouchEngine3Groups::Update(const uint8_t* pattern, uint32_t viewPart, uint32_t markerList, uint8_t* table,
                                uint32_t* words, uint32_t beamCount)
{
    const uint8_t* view = pattern + viewPart;
    const uint32_t m = U16(pattern + markerList);
    auto beamAt = [&](uint32_t off) { return U16(view + off) & 0x3FFF; };
    auto shadowed = [&](uint32_t off) { return words[beamAt(off)] >= beam3::kShadowed; };
    // The set-up checked the records' own offsets only: a neighbour is an
    // entry when it lies in the view part and names a beam (a record may
    // name the first or last word of a view's fields).
    const uint32_t viewBytes = markerList - 2 - viewPart;
    auto isEntry = [&](uint32_t off) {
        if (off + 2 > viewBytes)
            return false;
        const uint16_t e = U16(view + off);
        return e != 0xFFFE && e != 0xFFFF && (e & 0x3FFFu) < beamCount;
    };
    // A record is one byte not read here, the count k, then k 16-bit offsets into the view part,
    // low byte first; k = 3 takes 8 bytes.
    uint32_t p = markerList + 2;
    for (uint32_t j = 0; j < m; ++j) {
        const uint32_t k = pattern[p + 1];
        const uint8_t* offs = pattern + p + 2;
        p += 2 + 2 * k;
        uint8_t& counter = table[2 * j];
        auto inGroup = [&](uint32_t off) {
            for (uint32_t i = 0; i < k; ++i)
                if (U16(offs + 2 * i) == off)
                    return true;
            return false;
        };
        uint32_t s = 0;
        for (uint32_t i = 0; i < k; ++i)
            s += shadowed(U16(offs + 2 * i));
        // At least four fifths must be dark and at most 5 beams light: 8 of 10, but 35 of 40.
        if (s < 4 * k / 5 || s + 5 < k) {
            counter = 0;
            continue;
        }
        // Dark beams beside the group: a dark neighbourhood is a shadow,
        // not a failed group.
        uint32_t e = 0, u = 0;
        for (uint32_t i = 0; i < k && u <= 3; ++i) {
            const uint32_t off = U16(offs + 2 * i);
            if (!shadowed(off))
                continue;
            bool found = false, lastDark = false;
            if (off >= 2 && isEntry(off - 2) && !inGroup(off - 2)) {
                found = true;
                lastDark = shadowed(off - 2);
            }
            if (!lastDark && isEntry(off + 2) && !inGroup(off + 2)) {
                found = true;
                lastDark = shadowed(off + 2);
            }
            e += found;
            u += lastDark;
            if (u > 3)
                ++e;
        }
        // e counts dark members with a neighbour outside the group, u those where it is dark. With
        // u = 2, e = 5 clears the counter (2 > 1) but e = 6 does not.
        if (u > 1 && u > e / 3) {
            counter = 0;
            continue;
        }
        // Four frames only count; from the fifth on the counter stays at 4, so marking can repeat
        // each frame.
        if (counter < 4) {
            ++counter;
            continue;
        }
        const uint8_t value = table[2 * j + 1];
        bool partner = false;
        // Groups before j already hold this frame's counter, those after it still the previous
        // one.
        for (int64_t i = int64_t(j) - 1; i >= 0 && table[2 * i + 1] == value && !partner; --i)
            partner = table[2 * i] > 0;
        for (uint32_t i = j + 1; i < m && table[2 * i + 1] == value && !partner; ++i)
            partner = table[2 * i] > 0;
        if (!partner)
            continue;
        // The shadow flags stay set, so later groups in this pass still see these beams as dark.
        for (uint32_t i = 0; i < k; ++i)
            words[beamAt(U16(offs + 2 * i))] |= beam3::kNotLearned | beam3::kFalling;
    }
}

} // namespace panel::engine::engine3
