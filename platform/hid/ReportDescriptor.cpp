/*
 * Turns a HID report descriptor into the usage, report lengths and input report ids of each
 * top-level collection. One pass over the items keeps the current globals, the pending usages and
 * the nesting depth, and adds up field bits per report id in the collection being built. A second
 * step turns those sums into byte lengths. The caller's result is written only on success.
 */
#include "ReportDescriptor.h"

#include <algorithm>
#include <map>

namespace platform::hid {

namespace {

// Values that hold for the items that follow until changed; push and pop save and restore the
// whole set. Report id 0 stands for unnumbered reports.
struct Globals {
    uint32_t usagePage = 0;
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint32_t reportId = 0;
};

// Indexes Building::bits and must match the order of lengths in the final step.
enum Kind { Input, Output, Feature };

struct Building {
    CollectionCaps caps;
    std::map<uint32_t, uint64_t> bits[3]; // per report id
};

constexpr size_t kMaxGlobalStack = 16;
// A cap on the sum for one report. Size times count fits in 64 bits even at its largest, with room
// for a capped sum on top, so the addition can't wrap.
constexpr uint64_t kMaxBits = 0xFFFFull * 8;

} // namespace

bool parseReportDescriptor(std::span<const uint8_t> d, ReportDescriptorInfo& out, std::string* error)
{
    auto fail = [&](const char* why) {
        if (error)
            *error = why;
        return false;
    };
    ReportDescriptorInfo result;
    Globals g;
    std::vector<Globals> stack;
    std::vector<uint32_t> usages;
    int depth = 0;
    std::vector<Building> tops;

    size_t i = 0;
    while (i < d.size()) {
        const uint8_t prefix = d[i];
        if (prefix == 0xFE) { // long item: size, tag, data
            if (i + 2 >= d.size())
                return fail("truncated long item");
            const size_t size = d[i + 1];
            if (i + 3 + size > d.size())
                return fail("truncated long item");
            i += 3 + size;
            continue;
        }
        // The low two bits give the data size, where 3 means four bytes. 75 08 is one byte of
        // data, type 1, tag 7: report size 8.
        static constexpr size_t kSizes[4] = {0, 1, 2, 4};
        const size_t size = kSizes[prefix & 3];
        if (i + 1 + size > d.size())
            return fail("truncated item");
        uint32_t value = 0;
        for (size_t k = 0; k < size; ++k)
            value |= static_cast<uint32_t>(d[i + 1 + k]) << (8 * k);
        const uint8_t type = (prefix >> 2) & 3;
        const uint8_t tag = prefix >> 4;
        i += 1 + size;

        if (type == 0) { // main
            switch (tag) {
            case 0x8: case 0x9: case 0xB: { // Input, Output, Feature
                const Kind kind = tag == 0x8 ? Input : tag == 0x9 ? Output : Feature;
                if (depth > 0 && !tops.empty()) {
                    Building& b = tops.back();
                    // The lookup creates the entry even for a field of no bits, so such a report
                    // still counts as present. Fields add up: 3 bits of buttons and 5 of padding
                    // make 8.
                    uint64_t& bits = b.bits[kind][g.reportId];
                    bits = std::min<uint64_t>(kMaxBits, bits + uint64_t(g.reportSize) * g.reportCount);
                    if (kind == Output && b.caps.firstOutputReportId < 0)
                        b.caps.firstOutputReportId = static_cast<int>(g.reportId);
                }
                break;
            }
            case 0xA: { // Collection
                // Inner collections only change the depth; their fields count towards the
                // top-level one around them.
                if (depth == 0) {
                    Building b;
                    const uint32_t u = usages.empty() ? 0 : usages.front();
                    // A four-byte usage carries its page in the upper half: 0x000C0001 is page
                    // 0x0C, usage 1. Otherwise the global page applies.
                    b.caps.usagePage = static_cast<uint16_t>(u > 0xFFFF ? u >> 16 : g.usagePage);
                    b.caps.usage = static_cast<uint16_t>(u & 0xFFFF);
                    tops.push_back(std::move(b));
                }
                if (++depth > 64)
                    return fail("collections nested too deep");
                break;
            }
            case 0xC: // End Collection
                if (depth == 0)
                    return fail("end of a collection that was not opened");
                --depth;
                break;
            default:
                return fail("unknown main item");
            }
            // Usages belong to the next main item alone; left in place, those of a field would
            // name a later collection.
            usages.clear();
        } else if (type == 1) { // global
            switch (tag) {
            case 0x0: g.usagePage = value; break;
            case 0x7: g.reportSize = value; break;
            case 0x8:
                if (value == 0 || value > 255)
                    return fail("report id out of range");
                g.reportId = value;
                result.numberedReports = true;
                break;
            case 0x9: g.reportCount = value; break;
            case 0xA:
                if (stack.size() >= kMaxGlobalStack)
                    return fail("push too deep");
                stack.push_back(g);
                break;
            case 0xB:
                if (stack.empty())
                    return fail("pop without push");
                g = stack.back();
                stack.pop_back();
                break;
            default: break; // logical/physical ranges, unit: no effect on lengths
            }
        } else if (type == 2) { // local
            // The limit bounds memory on a long run of usages; the first is the one a collection
            // takes.
            if (tag == 0x0 && usages.size() < 256)
                usages.push_back(size == 4 ? value : (value & 0xFFFF));
        } else {
            return fail("reserved item type");
        }
    }
    if (depth != 0)
        return fail("collection not closed");

    for (auto& b : tops) {
        uint16_t* lengths[3] = {&b.caps.inputReportLength, &b.caps.outputReportLength, &b.caps.featureReportLength};
        for (int k = 0; k < 3; ++k) {
            uint64_t largest = 0;
            // Rounded up to whole bytes: 12 bits take 2, and the id makes the length 3. 64 fields
            // of 8 bits give 65.
            for (auto& [id, bits] : b.bits[k])
                largest = std::max(largest, (bits + 7) / 8);
            if (!b.bits[k].empty())
                *lengths[k] = static_cast<uint16_t>(std::min<uint64_t>(0xFFFF, largest + 1));
        }
        // The map is sorted, so the ids come out ascending and without duplicates; unnumbered
        // input gives the single id 0.
        for (auto& [id, bits] : b.bits[Input])
            b.caps.inputReportIds.push_back(static_cast<uint8_t>(id));
        result.collections.push_back(std::move(b.caps));
    }
    out = std::move(result);
    return true;
}

} // namespace platform::hid
