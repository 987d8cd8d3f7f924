// The Configuration page's device steps: export of a frame's record and the
// import of the held record or a .tcf file into one frame.
#pragma once

#include "DeviceEntry.h"
#include "TouchServices.h" // SleepFn

#include <functional>
#include <string>

namespace panel {

// Progress texts and their kind, reported to the progress dialog.
struct ImportReport {
    std::function<void(uint32_t stringId)> begin, done, failed;
};

// One frame. With heldExport the page record is written with the frame's own
// stored copy; otherwise the file is loaded over the frame's record (or the
// series defaults when that cannot be read). The frame's command lock is
// held from the read to the write. Returns the status string id: 233
// imported, 232 failed; `frameBusy` tells a failure because another program
// kept the lock (nothing was sent).
int ImportIntoFrame(DeviceEntry& entry, DeviceConfig& pageRecord, bool heldExport, const std::string& filePath,
                    const ImportReport& report, const SleepFn& sleep, bool* frameBusy = nullptr);

} // namespace panel
