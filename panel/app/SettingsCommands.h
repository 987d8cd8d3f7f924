// Writes of the whole settings record from the About and Status pages:
// the factory reset, the typed reset and backup commands, the report
// protocol command and the servicing editor's result.
#pragma once

#include "DeviceEntry.h"
#include "TouchServices.h" // SleepFn

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace panel {

// Editor name, date and time of a record about to be written.
void StampConfig(DeviceConfig& config, const std::u16string& editorName);
// "Settings_<from V7.>_WIN" from string 246, else the fallback.
std::u16string SettingsStamp(const char16_t* fallback);

enum class FactorySource { StoredCopy, Defaults };
// Which record the factory reset writes: `a` (read from the frame) when its
// stored copy is 1..2047 bytes and unpacks over it; otherwise `b` filled with
// the series and calibration defaults, keeping a's stored copy when the read
// succeeded.
FactorySource ChooseFactoryRecord(bool readOk, DeviceConfig& a, DeviceConfig& b, char modelLetter);

// The commands below talk only to the frame, so they can run on the device
// worker; a write of the whole record reports the working settings it left,
// which the caller puts into the frame's entry on the interface thread.
struct WrittenSettings {
    bool written = false;
    ShortSettings settings{};
    // Another program kept the frame's command lock: nothing was sent.
    bool frameBusy = false;
};
// The entry's copy after a record was written: no unsaved fine tuning left.
void ApplyWritten(DeviceEntry& entry, const WrittenSettings& w);

// A block write that failed once its end report went out (every chunk was
// acknowledged): the frame may have taken it. Before its end the frame takes
// nothing, and a busy or removed frame was sent nothing at all (the progress
// is then still the last command's).
inline bool WriteMayBeTaken(const CHidDevice& device, int result)
{
    return result != HidOk && result != HidFrameBusy && result != HidLockFailed && result != HidNoDevice &&
           device.progressDone >= device.progressTotal;
}

// One write whose answer may be lost once it went out, and the read that
// tells what the frame took: `write` sends (its result), `read` reads what
// the frame holds now (HidOk when it read it whole), `same` says whether that
// is what was written.
struct ReadBackStep {
    std::function<int()> write;
    std::function<int()> read;
    std::function<bool()> same;
};
// What the read back found: nothing to read (the write went through, or the
// frame took nothing: WriteMayBeTaken), the new data, other data (the write
// was not taken), or no answer (the frame may hold either).
enum class ReadBackFound { NotRead, Same, Other, NoAnswer };
// Every writer that reads back goes through this: HidOk when the write went
// through or the frame holds what it sent, else the write's failure. The
// read runs also after the job's stop (it changes nothing and tells what the
// frame holds); a removal ends it.
[[nodiscard]] int WriteAndReadBack(CHidDevice& device, const ReadBackStep& step, ReadBackFound& found);

// What a read after a failed record write found in the frame: a record
// other than the new one (the write was not taken, the frame keeps what it
// held), or Unknown (nothing could be read).
enum class RecordHeld { Unknown, Before };
// A write of the whole record whose answer may be lost after the record went
// out (a time-out, a cut or wrong answer, a stop during its wait): the frame
// may have taken it, which only a read tells. So a write that may have been
// taken (WriteMayBeTaken) reads the record back: the new record
// there is a write carried out (HidOk); otherwise the write's failure stays,
// and `held` says what the read found.
[[nodiscard]] int WriteRecordReadBack(CHidDevice& device, const DeviceConfig& record, RecordHeld& held);

// A factory reset that failed: nothing was written, the frame keeps its
// settings; or its write's answer was lost and no read told what the frame
// holds (its own settings or the factory ones).
inline constexpr int kResetKeptText = 1608, kResetMayHoldText = 1830;
// The whole factory reset, its read and write under one hold of the frame's
// command lock, as one list of steps; the status string id: 248 done,
// kResetKeptText or kResetMayHoldText failed.
[[nodiscard]] int FactoryReset(CHidDevice& device, char modelLetter, WrittenSettings& out, const SleepFn& sleep);

// The Status page's word for MayHold.
inline constexpr uint32_t kRecordMayHoldText = 1832;
// MayHold: the write failed and nothing could be read back: the frame may
// hold the new record.
enum class CommandResult { Ok, WriteFailed, ReadFailed, MayHold };
// "MulanPox!": series defaults keeping the frame's stored copy.
[[nodiscard]] CommandResult ResetKeepingCopy(CHidDevice& device, char modelLetter, const SleepFn& sleep);
// "GrovinTelsa!": series defaults that become the stored copy too.
[[nodiscard]] CommandResult ResetAsNewCopy(CHidDevice& device, char modelLetter, const SleepFn& sleep);
// "NumPrl!": the current record becomes its own stored copy.
[[nodiscard]] CommandResult BackupCurrent(CHidDevice& device, const SleepFn& sleep);
// "Huxlendrami!": report protocol 4 (mouse).
[[nodiscard]] CommandResult SetMouseProtocol(CHidDevice& device, WrittenSettings& out);
// The servicing editor: the frame's record as XML text (false when it
// cannot be read), and the edited text written back.
[[nodiscard]] bool ReadConfigText(CHidDevice& device, DeviceConfig& record, std::string& text);
[[nodiscard]] CommandResult WriteConfigText(CHidDevice& device, DeviceConfig& record, const std::string& text, WrittenSettings& out);

// A work mode the frame must get back after a calibration or capture (mode
// 7 turns its touch output on again): tried again while another program
// keeps the frame busy, up to this many lock waits (30 s in all).
inline constexpr int kWorkModeRestoreTries = 6;
// Once the program closes, a wait for a busy frame goes on this long at most.
inline constexpr int kClosingWaitMs = 2000;
// The lock is tried in waits this short, so a stop is seen between them.
inline constexpr int kBusyTryMs = 100;

// One try on the frame, under whatever keeps it alive between tries (a
// page's HeldFrames, held and let go for each): runs `use` with
// the frame, or returns HidNoDevice when it is gone.
using FrameTry = std::function<int(const std::function<int(CHidDevice&)>& use)>;

// Runs `steps` under the frame's command lock, as soon as another program
// lets it go, for up to kWorkModeRestoreTries lock waits; between tries the
// caller's hold is let go, so a removal or a close never waits out the other
// program. The running job's end (platform::job::End::Current) ends the
// wait: its frame gone, its stop, the close's last wait over (Closing). The
// steps' result; else HidFrameBusy (the wait ran out, was stopped or the
// program closed meanwhile), HidNoDevice (the frame left), or the lock's
// own failure.
[[nodiscard]] int RunWhenFrameFree(const FrameTry& onFrame, const std::function<int(CHidDevice&)>& steps);
// The same on a frame the caller keeps alive itself.
[[nodiscard]] int RunWhenFrameFree(CHidDevice& device, const std::function<int(CHidDevice&)>& steps);
// The work mode, waited for while the frame is busy (see RunWhenFrameFree).
[[nodiscard]] int RestoreWorkMode(CHidDevice& device, int mode);
// A put-back of the steps before a failure was sent and failed. One refused
// because the frame is gone sent nothing: the frame's removal is said, and
// the job's own end stays beside it, never a "not restored".
inline bool PutBackFailed(const FrameOutcome& outcome)
{
    return !outcome.restored && outcome.restoreResult != HidNoDevice;
}

// Mode 7 (touch output on) sent at most once in a job's end: as the put-back
// of a failed step, or as the end's own last step; a second call gives the
// first one's result without sending again.
class TouchOutputBack {
public:
    explicit TouchOutputBack(CHidDevice& device) : device_(device) {}
    int operator()()
    {
        if (!sent_) {
            sent_ = true;
            result_ = device_.SetWorkMode(7);
        }
        return result_;
    }

private:
    CHidDevice& device_;
    bool sent_ = false;
    int result_ = HidOk;
};

// What a job's end left in the frame: 0 when everything went back, else the
// text that says what it keeps, and the failure behind it.
struct JobEnd {
    uint32_t text = 0;
    int result = HidOk;
    bool removed() const { return result == HidNoDevice; }
};
// The end of a job that changed the frame's working settings and its work
// mode (the diagnosis capture, the icons' calibration): `settings` puts the
// settings back, then mode 7, as one list of steps under one hold of the
// frame, waited for while another program keeps it (see RunWhenFrameFree).
// A failed settings write still gets mode 7. Texts: kSettingsNotRestoredText,
// kTouchOutputOffText; a frame that left has result HidNoDevice.
JobEnd PutBackSettingsAndTouches(const FrameTry& onFrame, const std::function<int(CHidDevice&)>& settings,
                                 const SleepFn& pause = {});

} // namespace panel
