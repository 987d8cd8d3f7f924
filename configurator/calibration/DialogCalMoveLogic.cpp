/*
 * Adjusts a single-matrix calibration directly in its encoded bytes. Open checks what was read and
 * keeps it twice, as the opening set and the working set. Step changes floats inside the working
 * set and returns the whole set for sending, while Back copies the opening set over it. The
 * returned spans view working_, so they should be used before the next call that changes it.
 */
#include "DialogCalMoveLogic.h"

#include "cal_file.h"
#include "calibration_texts.h"

namespace korvane {

DialogCalMoveLogic::OpenResult DialogCalMoveLogic::Open(int readStatus, std::span<const uint8_t> bytes)
{
    // Cleared first, so a refused opening leaves both sets empty and Step then does nothing.
    opening_.clear();
    working_.clear();
    if (readStatus == kCalStoreUnreadable || readStatus == kCalReadCut)
        return OpenResult::StoreUnreadable;
    if (readStatus != 0 || bytes.size() < CalibrationSet::kHeaderSize || bytes.size() > CalibrationSet::kMaxSize)
        return OpenResult::ReadFailed;
    if (ClassifyCalRead(bytes, true) == quennet::HeldCalibration::None)
        return OpenResult::NotCalibrated;
    // The blank store was sorted out above, so it is not reported as a wrong count.
    if (bytes::GetU32(bytes.data() + 4) != 1)
        return OpenResult::NotSingle;
    const size_t size = CalibrationSet::SizeFor(1);
    if (bytes::GetU32(bytes.data()) != size || bytes.size() < size)
        return OpenResult::ReadFailed;
    // A longer read is accepted, but only the first 44 bytes are kept.
    opening_.assign(bytes.begin(), bytes.begin() + size);
    working_ = opening_;
    return OpenResult::Ok;
}

std::string DialogCalMoveLogic::OpenRefusalText(OpenResult result, int readStatus, const TextLookup& text)
{
    switch (result) {
    case OpenResult::Ok: return {};
    case OpenResult::ReadFailed: return text(caltext::kReadParamError);
    case OpenResult::NotSingle: return text(caltext::kSingleMatrixOnly);
    case OpenResult::NotCalibrated: return text(caltext::kAdjustNotCalibrated);
    case OpenResult::StoreUnreadable:
        return FillIn(text(readStatus == kCalReadCut ? caltext::kAdjustReadCut : caltext::kAdjustStoreUnreadable),
                      std::to_string(readStatus));
    }
    return {};
}

CalibrationMatrix DialogCalMoveLogic::WorkingMatrix() const
{
    // Needs a successful Open before it, as an empty working_ holds no matrix to decode.
    return CalibrationMatrix::Decode(working_.data() + CalibrationSet::kHeaderSize);
}

std::span<const uint8_t> DialogCalMoveLogic::Step(int controlId)
{
    if (working_.empty())
        return {};
    uint8_t* m = working_.data() + CalibrationSet::kHeaderSize;
    // Coefficient byte offsets in the matrix: a b c = 0 4 8, d e f = 12 16 20.
    auto scale = [&](int first, double factor) {
        // a, b and c together form the numerator of X, so X itself is multiplied and the stretch
        // starts from X = 0, not from the centre. A fine step takes X = 10000 to 10050.
        for (int k = 0; k < 3; ++k)
            StoreF32(m + first + 4 * k, float(double(LoadF32(m + first + 4 * k)) * factor));
    };
    // Adds to c or f, so a point moves by delta divided by its perspective divisor, exactly delta
    // where that is 1.
    auto shift = [&](int offset, double delta) {
        StoreF32(m + offset, float(double(LoadF32(m + offset)) + delta));
    };
    const double factor = fine_ ? kFineScale : kCoarseScale;
    const double delta = fine_ ? kFineShift : kCoarseShift;
    switch (controlId) {
    case kHorizontalEnlarge: scale(0, factor); break;
    // The reciprocal makes a shrink undo an enlarge of the same step size, up to float rounding.
    case kHorizontalShrink: scale(0, 1.0 / factor); break;
    case kLeft: shift(8, -delta); break;
    case kRight: shift(8, delta); break;
    case kVerticalEnlarge: scale(12, factor); break;
    case kVerticalShrink: scale(12, 1.0 / factor); break;
    case kUp: shift(20, -delta); break;
    case kDown: shift(20, delta); break;
    default: return {};
    }
    return working_;
}

std::span<const uint8_t> DialogCalMoveLogic::Back()
{
    working_ = opening_;
    return working_;
}

} // namespace korvane
