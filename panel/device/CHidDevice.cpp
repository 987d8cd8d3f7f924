/*
 * Runs commands on a touch frame over HID, as exchanges of fixed-size reports. A command takes a
 * FrameLock, which keeps other programs off the frame, and then io_, which guards the handle and
 * its state within this object. Larger records go through ReadBlock and WriteBlock, which move
 * them in numbered chunks; these take both locks again, so io_ must allow repeated locking by one
 * thread. Open and Close change handleGeneration_, which tells older FrameLocks that their hold is
 * over. Transfer loops ask JobEnded between steps and advance the progress counters.
 */
#include "CHidDevice.h"

#include <mutex>

#include "platform/bytes/LittleEndian.h"
#include "platform/hid/InterfaceThread.h"
#include "platform/lock/FlockWait.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace panel {

namespace {

std::string Lowered(std::string path)
{
    for (char& c : path)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return path;
}

constexpr uint8_t kFrameMarker = 123;
constexpr size_t kFrameAnswerMinimum = 28;
constexpr uint32_t kScanPatternMaximum = 0x200000;
constexpr uint32_t kScanPatternMinimum = 6;
constexpr uint32_t kTouchSystemMinimum = 1024;
constexpr size_t kSspStatusMinimum = 20;

// One value for every device in the process; zero or less means that CHidDevice::kLockWait
// applies.
std::atomic<int> lockWaitOverride{0};
// The longest time io_ is kept while the frame's command lock is waited for.
constexpr int64_t kLockSliceMs = 20;

int LockWaitMs()
{
    const int over = lockWaitOverride.load();
    return over > 0 ? over : CHidDevice::kLockWait;
}

} // namespace

void CHidDevice::SetLockWait(int ms) { lockWaitOverride.store(ms); }

int CHidDevice::LockWait() { return LockWaitMs(); }

CHidDevice::FrameLock::FrameLock(CHidDevice& device) : FrameLock(device, LockWaitMs()) {}

// Leaves one of three states: holding the frame, not holding it with an error in result_, or not
// holding it because no handle is open. Callers must test result() before they send anything.
CHidDevice::FrameLock::FrameLock(CHidDevice& device, int waitMs) : device_(device)
{
    platform::hid::CheckOffInterfaceThread("FrameLock");
    using clock = std::chrono::steady_clock;
    // A wait of zero or less still makes one try, with a timeout of 0.
    const auto deadline = clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    // Counted from the first try that found the frame held until the wait ends.
    struct Waiting {
        std::atomic<int>& waiters;
        bool counted = false;
        void start()
        {
            if (!counted)
                ++waiters;
            counted = true;
        }
        ~Waiting()
        {
            if (counted)
                --waiters;
        }
    } waiting{device_.lockWaiters};
    if (device_.removed || device_.nodeGone_) {
        result_ = HidNoDevice;
        return;
    }
    for (;;) {
        {
            std::lock_guard lock(device_.io_);
            // No frame: the command fails as it would.
            if (!device_.device_)
                return;
            // Held by this process already (an enclosing step or another
            // thread): kept until its last holder ends.
            if (device_.lockHolders_ > 0) {
                // Nested commands arrive here: ReadConfig holds the frame once and its call to
                // ReadBlock raises the count to 2. The handle is not locked a second time.
                ++device_.lockHolders_;
                holds_ = true;
                handleGeneration_ = device_.handleGeneration_;
                return;
            }
            // The wait goes in short slices with io_ let go between them, so
            // a Close on the interface thread never waits out another
            // program's hold.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            const int rc = device_.device_->lockDevice(int(std::clamp<int64_t>(left, 0, kLockSliceMs)));
            if (rc == 0) {
                device_.lockHolders_ = 1;
                holds_ = true;
                handleGeneration_ = device_.handleGeneration_;
                return;
            }
            // A frame that cannot be locked is never sent a command unserialised.
            if (rc != platform::kLockTimedOut) {
                result_ = HidLockFailed;
                return;
            }
            // Removed, or the job stopped, while another program keeps it:
            // the wait ends at once, and nothing was sent.
            if (const int ended = device_.JobEnded()) {
                result_ = ended;
                return;
            }
            // The try just made already covered all the time left. A wait of 50 ms is tried as
            // about 20, 20 and 10 ms, and the third one ends here.
            if (left <= kLockSliceMs) {
                result_ = HidFrameBusy;
                return;
            }
            waiting.start();
        }
        // Reached with io_ released, which gives a thread waiting for it, such as one in Close,
        // its chance before the next slice.
        std::this_thread::yield();
    }
}

// Runs after the command's own io_ guard is gone, since the FrameLock is declared first, and so
// takes io_ again to change the count.
CHidDevice::FrameLock::~FrameLock()
{
    if (!holds_)
        return;
    std::lock_guard lock(device_.io_);
    // A Close or Open meanwhile dropped the lock with the handle.
    if (handleGeneration_ != device_.handleGeneration_ || !device_.device_)
        return;
    // Only the last holder unlocks. When the inner ReadBlock ends, the count drops from 2 to 1 and
    // the frame stays locked for the outer command.
    if (--device_.lockHolders_ == 0)
        device_.device_->unlockDevice();
}

CHidDevice::CHidDevice(platform::hid::Backend& backend) : backend_(backend) {}

CHidDevice::~CHidDevice() { Close(); }

// Looks the path up among the devices present now and opens the one that matches. For a refused
// vendor path kind_ still stays KindVendor, which is why the commands have a branch for that kind.
int CHidDevice::Open(const std::string& path)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    std::lock_guard lock(io_);
    // Must be in lower case by the time the loop compares it, because the other side passes
    // through Lowered.
    std::string lowered = path;
    kind_ = ClassifyDevicePath(lowered);
    if (kind_ == KindNone || kind_ == KindVendor)
        return HidProtocolError;
    for (const auto& info : backend_.enumerate()) {
        if (Lowered(MakeDevicePath(info)) != lowered)
            continue;
        // State of the previous handle ends here: older FrameLocks no longer match the generation,
        // their count is dropped, and a loss noted on the old handle does not make new commands
        // fail.
        ++handleGeneration_;
        lockHolders_ = 0;
        nodeGone_ = false;
        device_ = backend_.open(info.path);
        return device_ ? HidOk : HidProtocolError;
    }
    return HidProtocolError;
}

// With kind_ back at KindNone, later commands answer HidNoDevice until the next Open. Calling it
// twice does no harm, as resetting an empty handle does nothing.
void CHidDevice::Close()
{
    std::lock_guard lock(io_);
    kind_ = KindNone;
    // Closing the handle drops its command lock too.
    ++handleGeneration_;
    lockHolders_ = 0;
    device_.reset();
}

void CHidDevice::StartProgress(int32_t total)
{
    // Cleared before the total is set, so a reader between the two lines does not see an old,
    // finished count against the new total.
    progressDone = 0;
    progressTotal = total;
}

// Hands the result through unchanged so that it can wrap each transfer. The flag stays set until
// Open finds a device again.
platform::hid::IoResult CHidDevice::NoteGone(platform::hid::IoResult io)
{
    if (io == platform::hid::IoResult::Gone)
        nodeGone_ = true;
    return io;
}

int CHidDevice::JobEnded() const
{
    using Why = platform::job::End::Why;
    // A lost device is reported ahead of a stopped job. Transfer loops only test for nonzero,
    // while FrameLock returns the code itself to its caller.
    if (removed || nodeGone_)
        return HidNoDevice;
    const platform::job::End* end = platform::job::End::Current();
    const Why why = end ? end->why() : Why::None;
    return why == Why::FrameGone ? HidNoDevice : why == Why::Stopped ? HidFrameBusy : HidOk;
}

// ---- transfers ----------------------------------------------------------------

int CHidDevice::ReadReport(uint8_t* buffer, int timeoutMs)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    std::lock_guard lock(io_);
    if (!device_)
        return -1;
    size_t received = 0;
    // buffer must have room for kReportSize bytes. A timeout and a lost device both give -1; a
    // report shorter than kReportSize counts as success, so the caller has to check the returned
    // length.
    if (NoteGone(device_->readReport(std::span<uint8_t>(buffer, kReportSize), received, timeoutMs)) !=
        platform::hid::IoResult::Ok)
        return -1;
    lastReadCount = static_cast<uint32_t>(received);
    return static_cast<int>(received);
}

int CHidDevice::WriteReport(const uint8_t* buffer)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    std::lock_guard lock(io_);
    if (!device_)
        return -1;
    if (NoteGone(device_->writeReport(std::span<const uint8_t>(buffer, kReportSize), kWriteTimeout)) !=
        platform::hid::IoResult::Ok)
        return -1;
    lastWriteCount = kReportSize;
    return static_cast<int>(kReportSize);
}

// Takes no lock, so the caller must hold io_. It belongs before the first request of an exchange;
// between chunks it could throw away the very answer being waited for.
void CHidDevice::DropStaleInput()
{
    // A closing acknowledge that a read stopping at its size never waited
    // for must not be taken as the answer to the next command.
    if (device_)
        device_->flushInput();
}

// Success means only that the report went out whole. Report 37 is used where an answer is read
// next, 27 to announce a write, and 17 for commands whose answer is not awaited.
int CHidDevice::HostRequest(uint8_t id, uint8_t command, uint32_t argument)
{
    Report request;
    BuildHostReport(request, id, command, argument);
    return WriteReport(request.data()) == static_cast<int>(kReportSize) ? HidOk : HidWriteFailed;
}

int CHidDevice::ReadAnswer(Report& answer, int timeoutMs)
{
    // Cleared so that bytes of an earlier answer cannot be parsed as part of this one.
    answer.fill(0);
    // Waited for in slices: a removal or the job's end (a user who gave up a
    // close's wait) ends even the long wait for a write's announcement.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        const int slice = int(std::clamp<int64_t>(left, 0, kAbortSliceMs));
        platform::hid::IoResult io = platform::hid::IoResult::Failed;
        {
            std::lock_guard lock(io_);
            if (!device_)
                return HidReadFailed;
            size_t received = 0;
            io = NoteGone(device_->readReport(std::span<uint8_t>(answer.data(), kReportSize), received, slice));
            if (io == platform::hid::IoResult::Ok) {
                lastReadCount = static_cast<uint32_t>(received);
                // Unlike ReadReport, a short report is a failure here, and it is not waited for
                // again.
                return received == kReportSize ? HidOk : HidReadFailed;
            }
        }
        // Only a timed-out slice with time left and a job still running goes round again. When
        // left is no more than slice, the try just made used up the rest of the timeout.
        if (io != platform::hid::IoResult::TimedOut || JobEnded() || left <= slice)
            return HidReadFailed;
    }
}

int CHidDevice::VendorReadBlock(uint32_t size)
{
    // Nothing is sent to a device of this kind: a request for zero bytes succeeds and any other
    // fails.
    if (size == 0)
        return HidOk;
    if (JobEnded())
        return HidProtocolError;
    return HidWriteFailed;
}

// With a buffer, size is its capacity on entry and the bytes received on return, so a result of
// HidOk can still mean a shorter record. With a null buffer only size is filled in. Callers set
// the progress total beforehand.
int CHidDevice::ReadBlock(uint8_t command, uint8_t* buffer, uint32_t& size)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    // Taken before io_ on purpose: its wait lets go of io_ between slices, which would free nobody
    // if this thread already held io_ from the line below.
    FrameLock held(*this);
    if (const int r = held.result())
        return r;
    std::lock_guard lock(io_);
    if (kind_ == KindNone)
        return HidNoDevice;
    if (kind_ == KindVendor)
        return VendorReadBlock(size);
    DropStaleInput();
    Report answer;
    if (!buffer) {
        // The index 0xFFFFFFFF asks for the length instead of a chunk; it comes back as the value
        // of a read-done acknowledge.
        if (int r = HostRequest(kHostReport37, command, 0xFFFFFFFFu))
            return r;
        if (int r = ReadAnswer(answer, kAnswerTimeout))
            return r;
        const auto ack = ParseAckReport(answer);
        if (!ack || ack->code != kAckReadDone)
            return HidProtocolError;
        size = ack->value;
        progressDone = progressTotal.load();
        return HidOk;
    }
    uint32_t index = 0, received = 0;
    int idle = 0;
    // Each request names one chunk by its index and gets one answer. The loop ends as soon as size
    // bytes are in, without waiting for the closing acknowledge; DropStaleInput clears that before
    // the next command. A size of 0 sends no request at all.
    while (received < size) {
        if (JobEnded())
            return HidProtocolError;
        if (int r = HostRequest(kHostReport37, command, index))
            return r;
        if (int r = ReadAnswer(answer, kAnswerTimeout))
            return r;
        if (const auto ack = ParseAckReport(answer)) {
            if (ack->code != kAckReadDone)
                return HidProtocolError;
            size = received; // the frame ended early
            break;
        }
        const auto data = ParseDataReport(answer);
        if (!data || data->count > kMaxChunk)
            return HidProtocolError;
        // Counts empty answers in a row only, so a frame that pauses now and then goes on, while
        // one that sends nothing but empty chunks is given up.
        idle = data->count == 0 ? idle + 1 : 0;
        if (idle > kMaxIdleAnswers)
            return HidProtocolError;
        // Keeps the copy inside the buffer: with size 10, 6 bytes received and a chunk of 6, only
        // 4 are taken and the other 2 are dropped.
        const uint32_t take = std::min<uint32_t>(data->count, size - received);
        std::memcpy(buffer + received, data->data.data(), take);
        progressDone += static_cast<int32_t>(take);
        received += take;
        ++index;
    }
    progressDone = progressTotal.load();
    return HidOk;
}

// The order is fixed: announce, wait for the ready acknowledge, send numbered blocks with one
// acknowledge each, send the end report, wait for the done acknowledge. Progress grows only after
// a block is acknowledged.
int CHidDevice::WriteBlock(uint8_t command, const uint8_t* data, uint32_t length)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    FrameLock held(*this);
    if (const int r = held.result())
        return r;
    std::lock_guard lock(io_);
    if (kind_ == KindNone)
        return HidNoDevice;
    // A null pointer is accepted with length 0; the announcement and the end report are then sent
    // with no block between them.
    if (!data && length > 0)
        return HidNoBuffer;
    if (kind_ == KindVendor)
        return HidWriteFailed;
    DropStaleInput();
    Report answer;
    if (int r = HostRequest(kHostReport27, command, 0))
        return r;
    if (int r = ReadAnswer(answer, kAnnounceTimeout))
        return r;
    auto ack = ParseAckReport(answer);
    if (!ack)
        return HidNoAnnounceAck;
    if (ack->code != kAckReady)
        return HidProtocolError;
    if (ack->value != 4)
        return HidBadAckValue;
    // Both locks stay held during the pause, so no other command can get between the announcement
    // and the first block.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    Report block;
    uint32_t sent = 0;
    for (uint32_t index = 0; sent < length; ++index) {
        if (JobEnded())
            return HidProtocolError;
        // A length of 2 * kMaxChunk + 1 gives blocks 0, 1 and 2, the last with a single byte.
        const uint32_t n = std::min<uint32_t>(length - sent, kMaxChunk);
        BuildBlockReport(block, index, std::span<const uint8_t>(data + sent, n));
        if (WriteReport(block.data()) != static_cast<int>(kReportSize))
            return HidWriteFailed;
        if (int r = ReadAnswer(answer, kAnswerTimeout))
            return r;
        ack = ParseAckReport(answer);
        if (!ack || ack->code != kAckChunk)
            return HidProtocolError;
        // The acknowledge must repeat the index of this very block with kChunkAckFlag set, so a
        // late one for an earlier block does not pass for it.
        if (ack->value != (index | kChunkAckFlag))
            return HidBadAckValue;
        progressDone += static_cast<int32_t>(n);
        sent += n;
    }
    BuildEndReport(block);
    if (WriteReport(block.data()) != static_cast<int>(kReportSize))
        return HidWriteFailed;
    // The end of the transfer has its own timeout, separate from that of the blocks.
    if (int r = ReadAnswer(answer, kEndTimeout))
        return r;
    ack = ParseAckReport(answer);
    if (!ack)
        return HidProtocolError;
    if (ack->code != kAckDone)
        return HidBadAckValue;
    progressDone = progressTotal.load();
    return HidOk;
}

// ---- commands -----------------------------------------------------------------

int CHidDevice::Restart(int request)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    FrameLock held(*this);
    // Nothing was sent: the frame stays open, so the restart may be tried again.
    if (const int r = held.result())
        return r;
    std::lock_guard lock(io_);
    int result = HidOk;
    if (!device_ || kind_ == KindNone)
        result = HidNoDevice;
    else if (kind_ == KindVendor)
        result = HidWriteFailed;
    else if (request != 255) {
        uint32_t code;
        // The caller's numbers are not the codes sent: 0 sends 1 and 1 sends 0, and a number
        // without a case, such as 3, sends 6.
        switch (request) {
        case 0: code = 1; break;
        case 1: code = 0; break;
        case 2: code = 4; break;
        case 6: code = 0xBD; break;
        default: code = 6; break;
        }
        result = HostRequest(kHostReport17, CmdRestart, code);
    }
    progressDone = progressTotal.load();
    // Closes even when the request failed, so the caller must Open again before the next command.
    // It also changes the generation, and held therefore leaves the count alone when it ends.
    Close();
    return result;
}

int CHidDevice::SetWorkMode(int mode)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    FrameLock held(*this);
    if (const int r = held.result())
        return r;
    std::lock_guard lock(io_);
    // Set before the checks, so that progress reads as finished on the error returns below too.
    progressDone = progressTotal.load();
    if (kind_ == KindNone)
        return HidNoDevice;
    if (kind_ == KindVendor)
        return HidWriteFailed;
    // The low three bits of mode go out with bit 3 set: mode 2 sends 10. No answer is read, so
    // HidOk says only that the request was written.
    return HostRequest(kHostReport17, CmdWorkMode, static_cast<uint32_t>((mode & 7) | 8));
}

int CHidDevice::ReadInfo(uint8_t* buffer)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    FrameLock held(*this);
    if (const int r = held.result())
        return r;
    std::lock_guard lock(io_);
    StartProgress(static_cast<int32_t>(kDeviceInfoSize));
    uint32_t size = kDeviceInfoSize;
    const int r = ReadBlock(CmdInfo, buffer, size);
    // A frame that ends early sent part of its identity: what is missing
    // would read as zeros (model, versions), and the update decides on them.
    return r == HidOk && size < kDeviceInfoSize ? HidRecordCut : r;
}

int CHidDevice::ReadScanPattern(uint8_t* buffer, uint32_t& size)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    FrameLock held(*this);
    if (const int r = held.result())
        return r;
    std::lock_guard lock(io_);
    // Two calls are expected: one with a null buffer to learn the size, then one with a buffer of
    // that size. The second may return HidOk with a smaller size if the frame ended early.
    if (buffer) {
        StartProgress(static_cast<int32_t>(size));
        return ReadBlock(CmdScanPattern, buffer, size);
    }
    StartProgress(static_cast<int32_t>(kScanPatternMinimum));
    uint8_t probe[kScanPatternMinimum] = {};
    uint32_t got = sizeof probe;
    if (int r = ReadBlock(CmdScanPattern, probe, got))
        return r;
    if (got < sizeof probe)
        return HidProbeTooShort;
    // The length is the little-endian number in bytes 2 to 5 of the probe: 00 10 00 00 gives 4096.
    // The range check comes before a caller can allocate by it.
    size = bytes::GetU32(probe + 2);
    if (size > kScanPatternMaximum || size < kScanPatternMinimum)
        return HidSizeOutOfRange;
    return HidOk;
}

int CHidDevice::WriteScanPattern(const uint8_t* data, uint32_t length)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    FrameLock held(*this);
    if (const int r = held.result())
        return r;
    std::lock_guard lock(io_);
    StartProgress(static_cast<int32_t>(length));
    return WriteBlock(CmdScanPattern, data, length);
}

int CHidDevice::ReadConfig(DeviceConfig& config)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    // Cleared before the first check, so a caller whose read fails early does not keep settings
    // from a previous frame.
    config = DeviceConfig{};
    FrameLock held(*this);
    if (const int r = held.result())
        return r;
    std::lock_guard lock(io_);
    if (kind_ == KindNone)
        return HidNoDevice;
    // The length is not known yet, so this total only stands in until the probe has been read.
    StartProgress(0xFFFF);
    uint8_t probe[4] = {};
    uint32_t got = sizeof probe;
    if (int r = ReadBlock(CmdConfig, probe, got))
        return r;
    if (got < sizeof probe)
        return HidProbeTooShort;
    // Without a config UnpackConfig only checks the start of the record and returns its total
    // length, which sizes the second read.
    const int length = UnpackConfig(probe, sizeof probe, nullptr);
    if (length == 0)
        return HidNotConfig;
    if (length < 0)
        return HidMalformedConfig;
    if (length <= 4) {
        UnpackConfig(probe, sizeof probe, &config);
        return HidOk;
    }
    // The second read begins again at chunk 0 and fetches the probe's four bytes once more, so
    // progress starts over with the real length.
    StartProgress(length);
    std::vector<uint8_t> packed(static_cast<size_t>(length));
    got = static_cast<uint32_t>(length);
    if (int r = ReadBlock(CmdConfig, packed.data(), got))
        return r;
    // A frame that ends early sent part of a record: writing back what was
    // built from it would shrink the frame's settings and drop its stored copy.
    if (got < packed.size()) {
        config = DeviceConfig{};
        return HidRecordCut;
    }
    const int result = UnpackConfig(packed.data(), got, &config);
    if (result == 0)
        return HidNotConfig;
    if (result < 0)
        return HidMalformedConfig;
    return HidOk;
}

int CHidDevice::WriteConfig(const DeviceConfig& config)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    FrameLock held(*this);
    if (const int r = held.result())
        return r;
    std::lock_guard lock(io_);
    // Packed in full before anything is sent, as the length is needed for both the progress total
    // and WriteBlock.
    const std::vector<uint8_t> packed = PackConfig(config);
    StartProgress(static_cast<int32_t>(packed.size()));
    return WriteBlock(CmdConfig, packed.data(), static_cast<uint32_t>(packed.size()));
}

int CHidDevice::GetFrameData(ScanFrame& frame)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    FrameLock held(*this);
    if (const int r = held.result())
        return r;
    std::lock_guard lock(io_);
    if (kind_ == KindVendor)
        return HidWriteFailed;
    if (kind_ == KindNone)
        return HidNoDevice;
    // Built by hand because it carries fields that HostRequest has no arguments for. Bytes not set
    // here stay zero, and the loop below reuses the report, changing only the index in bytes 1 to
    // 4.
    Report request{};
    request[0] = kHostReport37;
    bytes::PutU32(&request[1], 0xFFFFFFFFu);
    request[5] = 27;
    bytes::PutU16(&request[6], static_cast<uint16_t>(frame.capacity));
    request[8] = kFrameMarker;
    request[9] = frame.flags;
    std::memcpy(&request[10], frame.header.data(), 16);
    request[27] = CmdFrame;
    request[36] = 0xFF;

    DropStaleInput();
    Report answer{};
    if (WriteReport(request.data()) < 0)
        return HidWriteFailed;
    // The first request, with index 0xFFFFFFFF, brings the time stamp, flags and header; the scan
    // data follows in the loop.
    const int first = ReadReport(answer.data(), kAnswerTimeout);
    if (first < 0)
        return HidReadFailed;
    if (answer[0] != kDataReportId)
        return HidProtocolError;
    if (answer[5] != kFrameMarker)
        return HidNotConfig;
    if (static_cast<size_t>(first) < kFrameAnswerMinimum)
        return HidSizeOutOfRange;
    frame.timeStamp = bytes::GetU32(&answer[9]);
    // flags and header are input and output at once. The request already holds copies, so the loop
    // goes on sending the caller's values after they are replaced here.
    frame.flags = answer[6];
    std::memcpy(frame.header.data(), &answer[13], 16);
    frame.cursor = frame.data;
    frame.received = 0;

    // Cut to 16 bits like the capacity in the request, which also keeps received within its
    // uint16_t. Without a data buffer it is 0, and the first chunk that holds data is refused.
    const uint32_t capacity = frame.data ? (frame.capacity & 0xFFFF) : 0;
    int idle = 0;
    for (uint32_t index = 0;; ++index) {
        if (JobEnded())
            return HidProtocolError;
        bytes::PutU32(&request[1], index);
        if (WriteReport(request.data()) < 0)
            return HidWriteFailed;
        answer.fill(0);
        if (ReadReport(answer.data(), kAnswerTimeout) < 0)
            return HidReadFailed;
        // The only successful way out: a full buffer does not end the loop, the frame's read-done
        // acknowledge does.
        if (const auto ack = ParseAckReport(answer))
            return ack->code == kAckReadDone ? HidOk : HidProtocolError;
        const auto data = ParseDataReport(answer);
        if (data && data->count > kMaxChunk)
            return HidSizeOutOfRange;
        if (!data || data->count == 0) {
            // Skipped, but a peer cannot keep the loop going for ever.
            if (++idle > kMaxIdleAnswers)
                return HidProtocolError;
            continue;
        }
        idle = 0;
        // A chunk that does not fit fails the command, where ReadBlock would cut it to size.
        if (frame.received + data->count > capacity)
            return HidSizeOutOfRange;
        std::memcpy(frame.cursor + frame.received, data->data.data(), data->count);
        frame.received = static_cast<uint16_t>(frame.received + data->count);
    }
}

int CHidDevice::WriteTempConfig(const ShortSettings& settings)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    FrameLock held(*this);
    if (const int r = held.result())
        return r;
    std::lock_guard lock(io_);
    StartProgress(static_cast<int32_t>(kShortConfigSize));
    uint8_t packed[kShortConfigSize];
    PackShortConfig(settings, packed);
    return WriteBlock(CmdTempConfig, packed, sizeof packed);
}

int CHidDevice::ReadTouches(TouchList& list)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    FrameLock held(*this);
    if (const int r = held.result())
        return r;
    std::lock_guard lock(io_);
    if (kind_ == KindVendor)
        return HidNotSupported;
    if (kind_ == KindNone)
        return HidNoDevice;
    DropStaleInput();
    if (int r = HostRequest(kHostReport37, CmdTouches, 0))
        return r;
    Report answer;
    if (int r = ReadAnswer(answer, kAnswerTimeout))
        return r;
    if (answer[0] != kDataReportId)
        return HidNotData;
    // The report id in byte 0 is left out of the parsing. HidNotConfig here means a data report
    // that does not hold a touch list.
    return ParseTouchReport(std::span<const uint8_t>(answer).subspan(1), list) ? HidOk : HidNotConfig;
}

int CHidDevice::GetDevStatus(uint8_t* buffer, uint32_t& size)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    FrameLock held(*this);
    if (const int r = held.result())
        return r;
    std::lock_guard lock(io_);
    StartProgress(static_cast<int32_t>(size));
    // A shorter record is no error here, so the caller must check size before it uses a field, as
    // InitSsp does for its own status read.
    return ReadBlock(CmdStatus, buffer, size);
}

int CHidDevice::InitSsp(uint16_t& code)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    FrameLock held(*this);
    std::lock_guard lock(io_);
    StartProgress(static_cast<int32_t>(kDeviceStatusSize));
    uint8_t status[kDeviceStatusSize] = {};
    uint32_t got = sizeof status;
    // Not returned at once as in the other commands: a failed lock must also set code and finish
    // the progress below.
    int r = held.result();
    if (r == HidOk)
        r = kind_ == KindNone ? HidNoDevice : ReadBlock(CmdStatus, status, got);
    if (r == HidOk && got < kSspStatusMinimum)
        r = HidProbeTooShort; // a short status is a failure, not a success
    if (r != HidOk) {
        progressTotal = progressDone = 100;
        // Marks failures before the first item: a result of 5 would give 0xE005, and error bits in
        // the status give 0xE100.
        code = static_cast<uint16_t>(r | 0xE000);
        return r;
    }
    if (bytes::GetU32(status + kStatusErrorBits) != 0) {
        progressTotal = progressDone = 100;
        code = 0xE100;
        return HidReadFailed;
    }
    // Each group's count is one status byte, so at most 255 items. When both are zero, no item is
    // requested and the command succeeds.
    const uint32_t groups[2] = {status[kStatusSspGroup1], status[kStatusSspGroup2]};
    progressTotal = static_cast<int32_t>(groups[0] + groups[1]);
    progressDone = 0;
    Report answer;
    for (int g = 0; g < 2; ++g) {
        for (uint32_t i = 0; i < groups[g]; ++i) {
            if (JobEnded())
                return HidProtocolError;
            // Items of the first group carry bit 7: its item 3 is sent as 0x83, the second group's
            // as 0x03.
            const uint32_t item = g == 0 ? (i | 0x80) : i;
            if (int e = HostRequest(kHostReport37, CmdSspItem, item))
                return e;
            if (int e = ReadAnswer(answer, kAnnounceTimeout))
                return e;
            const auto ack = ParseAckReport(answer);
            if (!ack)
                return HidProtocolError;
            if (ack->code != kAckDone)
                return HidBadAckValue;
            if (ack->result != 0) {
                // A result of 2 for item 0x83 gives 0x8302. The other returns in this loop leave
                // code as the caller passed it, so it has meaning only together with
                // HidSspItemError here.
                code = static_cast<uint16_t>((item << 8) | ack->result);
                return HidSspItemError;
            }
            ++progressDone;
        }
    }
    progressDone = progressTotal.load();
    return HidOk;
}

int CHidDevice::WriteTouchSystem(const uint8_t* data, uint32_t length)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    FrameLock held(*this);
    if (const int r = held.result())
        return r;
    std::lock_guard lock(io_);
    // Too short an image is refused before the write is announced, so the frame receives nothing
    // of it.
    if (length < kTouchSystemMinimum)
        return HidMalformedConfig;
    StartProgress(static_cast<int32_t>(length));
    return WriteBlock(CmdTouchSystem, data, length);
}

} // namespace panel
