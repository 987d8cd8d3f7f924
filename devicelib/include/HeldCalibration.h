// What a calibration read says the frame holds, for both generations. The
// device library's read, the read before an upload, the export and the main
// window's status all go by this one rule, so a count the store cannot hold
// is never taken for "none" by one of them and for a failure by another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/bytes/LittleEndian.h"

namespace quennet {

enum class HeldCalibration {
    Some,      // 1..128 records, the head agreeing with its count
    None,      // a blank store (count 0; new generation: size word 8, or 0 when zero-filled) or an erased one (head all 0xFF)
    Malformed, // anything else: the read failed
};

namespace calread {
constexpr uint32_t kMaxRecords = 128;
constexpr size_t kNewHead = 8; // size word, count word
constexpr size_t kNewRecord = 36;
constexpr size_t kOldHead = 1; // count byte
constexpr size_t kOldRecord = 52;

// The device library's status for a whole head that the store cannot hold
// (VZ_E_CAL_UNREADABLE): the frame answers it every time, so asking again
// does not help; clearing the store does.
constexpr int kUnreadableStatus = -214;

constexpr size_t HeadSize(bool newGeneration) { return newGeneration ? kNewHead : kOldHead; }
constexpr size_t RecordSize(bool newGeneration) { return newGeneration ? kNewRecord : kOldRecord; }
} // namespace calread

// The head of a read, before any record is asked for. A count of 1..128 is
// a calibration only with a size word of 8 + 36 count; a count beyond what
// the store can hold, or a size word that disagrees, is no answer to trust.
inline HeldCalibration ClassifyCalHead(std::span<const uint8_t> head, bool newGeneration)
{
    using namespace calread;
    if (head.size() < HeadSize(newGeneration))
        return HeldCalibration::Malformed;
    if (!newGeneration) {
        const uint8_t count = head[0];
        if (count == 0 || count == 0xFF)
            return HeldCalibration::None;
        return count <= kMaxRecords ? HeldCalibration::Some : HeldCalibration::Malformed;
    }
    const uint32_t size = bytes::GetU32(head.data());
    const uint32_t count = bytes::GetU32(head.data() + 4);
    if (size == 0xFFFFFFFFu && count == 0xFFFFFFFFu)
        return HeldCalibration::None;
    // A store that was never written may read all zero: it holds none too.
    if (count == 0)
        return size == kNewHead || size == 0 ? HeldCalibration::None : HeldCalibration::Malformed;
    if (count <= kMaxRecords && size == kNewHead + kNewRecord * count)
        return HeldCalibration::Some;
    return HeldCalibration::Malformed;
}

// A head that came whole yet announces what the store cannot hold, as
// opposed to one cut short on its way.
inline bool CalHeadUnholdable(std::span<const uint8_t> head, bool newGeneration)
{
    return head.size() >= calread::HeadSize(newGeneration) &&
           ClassifyCalHead(head, newGeneration) == HeldCalibration::Malformed;
}

// The records the head announces (0 unless it says Some).
inline uint32_t CalHeadRecords(std::span<const uint8_t> head, bool newGeneration)
{
    if (ClassifyCalHead(head, newGeneration) != HeldCalibration::Some)
        return 0;
    return newGeneration ? bytes::GetU32(head.data() + 4) : head[0];
}

// A whole read: a calibration must come with exactly its records.
inline HeldCalibration ClassifyCalRead(std::span<const uint8_t> got, bool newGeneration)
{
    const HeldCalibration head = ClassifyCalHead(got, newGeneration);
    if (head != HeldCalibration::Some)
        return head;
    const size_t whole = calread::HeadSize(newGeneration) +
                         calread::RecordSize(newGeneration) * CalHeadRecords(got, newGeneration);
    return got.size() == whole ? HeldCalibration::Some : HeldCalibration::Malformed;
}

} // namespace quennet
