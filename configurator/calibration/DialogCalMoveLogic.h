// The calibration adjustment without its window: stretch, shrink and shift
// the frame's single calibration matrix in fine or coarse steps, and go back
// to the set read at opening.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "CalibrationSet.h"
#include "FrameStatus.h"

namespace korvane {

class DialogCalMoveLogic {
public:
    // Control ids of the dialog.
    enum Control : int {
        kGroupHorizontal = 1342,
        kHorizontalEnlarge = 1260,
        kHorizontalShrink = 1017,
        kLeft = 1013,
        kRight = 1015,
        kGroupVertical = 1343,
        kVerticalEnlarge = 1020,
        kVerticalShrink = 1022,
        kUp = 1024,
        kDown = 1025,
        kFine = 1261,
        kCoarse = 1262,
        kBack = 1259,
        kExit = 1,
    };

    enum class OpenResult {
        Ok,
        ReadFailed,       // IDS_100910
        NotSingle,        // IDS_100911
        NotCalibrated,    // a blank or erased store: nothing to adjust
        StoreUnreadable,  // a store that cannot give its calibration back (-214, or -212 cut short)
    };

    // readStatus and the bytes the read delivered (its reported length).
    // A set is taken only when its count is 1 and its size field is 44 and
    // within what was read, so no step sends bytes that were never read.
    OpenResult Open(int readStatus, std::span<const uint8_t> bytes);
    // What the dialog says for a refused opening, "%d" filled in with
    // readStatus; empty for Ok.
    static std::string OpenRefusalText(OpenResult result, int readStatus, const TextLookup& text);

    void SetFine(bool fine) { fine_ = fine; }
    bool Fine() const { return fine_; }

    // One step button: changes the working set and returns it for sending.
    // An unknown id changes nothing and returns an empty span.
    std::span<const uint8_t> Step(int controlId);
    // Back to the opening calibration (button 1259).
    std::span<const uint8_t> Back();

    const std::vector<uint8_t>& Opening() const { return opening_; }
    const std::vector<uint8_t>& Working() const { return working_; }
    CalibrationMatrix WorkingMatrix() const;

    static constexpr double kFineScale = 1.005;
    static constexpr double kCoarseScale = 1.05;
    static constexpr double kFineShift = 163.835;   // 0.5 % of 32767
    static constexpr double kCoarseShift = 1638.35; // 5 %

private:
    std::vector<uint8_t> opening_;
    std::vector<uint8_t> working_;
    bool fine_ = true;
};

} // namespace korvane
