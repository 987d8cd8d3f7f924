// One panel frame opened over HID, with one method per device command. Every
// method returns one of the small result codes below.
#pragma once

#include "hid_discovery.h"
#include "panel/config/DeviceConfig.h"
#include "report_protocol.h"
#include "platform/job/End.h"
#include "platform/job/StepList.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace panel {

enum HidResult : int {
    HidOk = 0,
    HidProtocolError = 1,   // wrong report or acknowledge, abort, Open failed
    HidNotData = 2,         // the touch answer was not a data report
    HidNoDevice = 3,
    HidReadFailed = 4,
    HidWriteFailed = 5,     // also every command of a vendor interface
    HidNoBuffer = 6,
    HidBadAckValue = 7,
    HidProbeTooShort = 8,
    HidMalformedConfig = 9, // also a touch-system image below 1024 bytes
    HidNoAnnounceAck = 10,
    HidNotConfig = 11,      // marker missing, frame marker 123 missing, unknown touch format
    HidNotSupported = 12,
    HidSizeOutOfRange = 13,
    HidSspItemError = 16,
    HidRecordCut = 17,      // the frame ended a record before its own length
    HidFrameBusy = 18,      // another program kept the frame's command lock; nothing was sent
    HidLockFailed = 19,     // the frame's command lock cannot be taken; nothing was sent
};

// The whole record arrived, even if it is not a usable one (so a reset or an
// import may replace it); false for a transfer failure or a cut record.
inline bool WholeRecordRead(int result)
{
    return result == HidOk || result == HidNotConfig || result == HidMalformedConfig;
}

inline bool HidSucceeded(int result) { return result == HidOk; }
// A job of several commands on one frame: it ends at its first failed step
// (see platform/job/StepList.h); step names are the program's text ids.
using FrameSteps = platform::job::StepList<int, HidSucceeded>;
using FrameOutcome = platform::job::Outcome<int>;

class CHidDevice {
public:
    // Holds the frame's own command lock (the one every program takes on
    // the device node) over several commands, so a read and the write built
    // from it are one step for other programs. Commands inside take it at
    // no cost; commands without one take it each for themselves.
    class FrameLock {
    public:
        explicit FrameLock(CHidDevice& device);
        // Waits at most waitMs for another program to let the frame go, so
        // a caller that tries again can look between tries whether to stop.
        FrameLock(CHidDevice& device, int waitMs);
        ~FrameLock();
        FrameLock(const FrameLock&) = delete;
        FrameLock& operator=(const FrameLock&) = delete;
        // HidOk (also with no frame open: the command then fails as it
        // would), HidFrameBusy after the wait or once the running job was
        // stopped (its End), HidNoDevice once the frame was removed, or
        // HidLockFailed.
        [[nodiscard]] int result() const { return result_; }

    private:
        CHidDevice& device_;
        bool holds_ = false;
        uint64_t handleGeneration_ = 0;
        int result_ = HidOk;
    };

    // How long a command waits for the frame's command lock.
    static constexpr int kLockWait = 5000;
    // Tests shorten it; 0 restores kLockWait.
    static void SetLockWait(int ms);
    // The wait in force.
    static int LockWait();

    explicit CHidDevice(platform::hid::Backend& backend);
    ~CHidDevice();
    CHidDevice(const CHidDevice&) = delete;
    CHidDevice& operator=(const CHidDevice&) = delete;

    [[nodiscard]] int Open(const std::string& path);
    void Close();
    // HidOk once the restart was sent (or, request 255, only the close);
    // a frame whose command lock is refused is sent nothing and stays open.
    [[nodiscard]] int Restart(int request);
    [[nodiscard]] int SetWorkMode(int mode);
    [[nodiscard]] int ReadInfo(uint8_t* buffer);                      // 43 bytes
    [[nodiscard]] int ReadScanPattern(uint8_t* buffer, uint32_t& size);
    [[nodiscard]] int WriteScanPattern(const uint8_t* data, uint32_t length);
    [[nodiscard]] int ReadConfig(DeviceConfig& config);
    [[nodiscard]] int WriteConfig(const DeviceConfig& config);
    [[nodiscard]] int GetFrameData(ScanFrame& frame);
    [[nodiscard]] int WriteTempConfig(const ShortSettings& settings);
    [[nodiscard]] int ReadTouches(TouchList& list);
    [[nodiscard]] int GetDevStatus(uint8_t* buffer, uint32_t& size);
    [[nodiscard]] int InitSsp(uint16_t& code);
    [[nodiscard]] int WriteTouchSystem(const uint8_t* data, uint32_t length);

    // Chunked transfers behind the methods; buffer null with ReadBlock asks
    // the frame for the block's size. `size` becomes the bytes received.
    [[nodiscard]] int ReadBlock(uint8_t command, uint8_t* buffer, uint32_t& size);
    [[nodiscard]] int WriteBlock(uint8_t command, const uint8_t* data, uint32_t length);

    // One 64-byte report; the byte count or -1.
    [[nodiscard]] int ReadReport(uint8_t* buffer, int timeoutMs);
    [[nodiscard]] int WriteReport(const uint8_t* buffer);

    InterfaceKind kind() const { return kind_; }

    // Progress of the running operation (written by the worker, read by the
    // progress dialog).
    std::atomic<int32_t> progressDone{0};
    std::atomic<int32_t> progressTotal{0};
    // How many FrameLocks wait now for another program to let the frame go
    // (past their first try): a job's progress then shows the wait, not the
    // figure its last transfer left.
    std::atomic<int> lockWaiters{0};
    // Set by the removal: from then on every command fails HidNoDevice with
    // nothing sent, also one of a job that held the frame before, and the
    // chunked loops and lock waits in flight end. A job's own stop is its
    // platform::job::End's (see End::Current), never the frame's.
    std::atomic<bool> removed{false};
    // Removed, or this opening's node said gone (a command may have failed
    // HidWriteFailed on it before the removal was noticed).
    bool Gone() const { return removed || nodeGone_; }

    uint32_t lastWriteCount = 0;
    uint32_t lastReadCount = 0;

    // Answer time-outs of the protocol, in ms.
    static constexpr int kAnswerTimeout = 500;
    static constexpr int kAnnounceTimeout = 20000;
    static constexpr int kEndTimeout = 5000;
    static constexpr int kWriteTimeout = 500;
    static constexpr int kAbortSliceMs = 100; // how soon an abort ends a wait for an answer
    // A peer that keeps answering with empty data reports or reports of other
    // ids is given up after this many in a row.
    static constexpr int kMaxIdleAnswers = 16;

private:
    void StartProgress(int32_t total);
    // Why the command in flight must end now: HidNoDevice (the frame was
    // removed), HidFrameBusy (the running job was stopped), else HidOk.
    int JobEnded() const;
    // Marks this opening's node gone when the kernel said so.
    platform::hid::IoResult NoteGone(platform::hid::IoResult io);
    int HostRequest(uint8_t id, uint8_t command, uint32_t argument);
    int ReadAnswer(Report& answer, int timeoutMs);
    int VendorReadBlock(uint32_t size);
    void DropStaleInput();

    platform::hid::Backend& backend_;
    // Under io_: which opening of the device this is (a Close or Open starts
    // another, whose handle holds no lock), and how many FrameLocks of this
    // process hold the command lock of it now.
    uint64_t handleGeneration_ = 0;
    int lockHolders_ = 0;
    // The kernel said this opening's node is gone: every later command fails
    // HidNoDevice with nothing sent, as after the removal's mark, whether or
    // not the removal has been noticed yet (a job's put-back met either).
    std::atomic<bool> nodeGone_{false};
    // One command at a time: the view's frame thread, the device worker and
    // the interface thread share one frame, and a command's answer must not
    // reach another command's read.
    std::recursive_mutex io_;
    std::unique_ptr<platform::hid::Device> device_;
    InterfaceKind kind_ = KindNone;
};

} // namespace panel
