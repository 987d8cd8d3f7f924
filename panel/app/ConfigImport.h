// The Configuration page's device steps: export of a frame's record and the
// import of the held record or a .tcf file into one frame.
#pragma once

#include "DeviceEntry.h"
#include "TouchServices.h" // SleepFn
#include "panel/files/ConfigXml.h"

#include <functional>
#include <string>

namespace panel {

// Progress texts and their kind, reported to the progress dialog.
struct ImportReport {
    std::function<void(uint32_t stringId)> begin, done, failed;
    // A batch says it waits for the next frame; a single import says how
    // its one frame ended.
    bool batch = true;
    // The user ended the job (Escape, its window's close): it stops before
    // its next command; what gives the frame back still runs.
    std::function<bool()> stopped;
};

// An import that failed and what the frame holds: its own settings; its own
// settings but perhaps no touch output (work mode 7 not put back); the new
// settings but perhaps no touch output.
inline constexpr int kImportKeptText = 1605, kImportWrittenTouchOffText = 1606, kImportTouchOffText = 1607;
// An import whose write's answer was lost and whose read back did not find
// the frame's own settings: it may hold the imported ones.
inline constexpr int kImportMayHoldText = 1831;
// An import the user ended before its write: the frame keeps its settings.
inline constexpr int kImportStoppedText = 1621;

// One frame, as one list of steps that ends at its first failure. With
// heldExport the page record is written with the frame's own stored copy;
// otherwise the file is loaded over the frame's record (or the series
// defaults when that cannot be read) and written in work mode 0, which a
// failure puts back to 7. The frame's command lock is held from the read to
// the write. Returns the status string id: 233 imported, else one of the
// failures or the stop above; `frameBusy` tells a failure because another program kept
// the lock (nothing was sent). `cuts` gets the file's numbers that did not
// fit their fields (stored cut, as the format has it).
[[nodiscard]] int ImportIntoFrame(DeviceEntry& entry, DeviceConfig& pageRecord, bool heldExport, const std::string& filePath,
                    const ImportReport& report, const SleepFn& sleep, bool* frameBusy = nullptr,
                    CutNumbers* cuts = nullptr);

// What the user is told of the numbers an import stored cut: a line each
// (field, value, range, stored value), at most kCutNumbersShown and a count
// of the rest, so the box fits the screen; empty when none was cut.
inline constexpr size_t kCutNumbersShown = 10;
std::u16string CutNumbersNote(const CutNumbers& cuts);

} // namespace panel
