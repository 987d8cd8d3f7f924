/*
 * Plays a panel touch frame on the emulated HID bus, answering 64-byte host reports.
 * onOutputReport paces frame requests, lets handle work out the answers under mutex_, and then,
 * unlocked, calls the observer, sends the answers and unplugs if asked. handle spends faults
 * first, then takes the report as the end of a write, a chunk of one, or a command. blocks_ holds
 * what commands read back and pending_ the write being gathered. Scan frames come from the
 * synthesizer, which also receives the mouse fingers. paceMutex_ guards only the clock and the
 * pace, so a waiting reader does not block the rest.
 */
#include "PanelFrame.h"

#include <cstdio>
#include <mutex>

#include "FrameSynth.h"
#include "ScanPatternBuilder.h"
#include "panel/config/DeviceConfig.h"
#include "platform/bytes/LittleEndian.h"
#include "panel/device/report_protocol.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <cctype>
#include <cstring>

namespace emulator::panel {

using Report = std::array<uint8_t, 64>;

namespace {

Report Ack(uint8_t code, uint32_t value)
{
    Report r{};
    ::panel::BuildAckReport(r, code, value);
    return r;
}

Report Data(std::span<const uint8_t> bytes)
{
    Report r{};
    ::panel::BuildDataReport(r, bytes);
    return r;
}

platform::hid::DeviceInfo InfoOf(const PanelFrameConfig& c)
{
    platform::hid::DeviceInfo info;
    info.vendorId = c.vendorId;
    info.productId = c.productId;
    info.interfaceNumber = c.interfaceNumber;
    info.manufacturer = u"Emulated panel frame";
    info.product = u"Panel frame";
    // 0xFF00 lies in the vendor-defined range of HID usage pages, so the system does not take the
    // device for a mouse or digitizer.
    info.usagePage = 0xFF00;
    info.inputReportLength = info.outputReportLength = 64;
    info.outputReportId = 17;
    return info;
}

} // namespace

// Fills blocks_ with the information, settings, status and scan pattern that answerRead serves
// later. The pattern must be built before the synthesizer, which is made from it, and the pitch is
// read from the finished pattern.
PanelFrame::PanelFrame(const PanelFrameConfig& config) : EmulatedEndpoint(InfoOf(config)), config_(config)
{
    std::array<uint8_t, ::panel::kDeviceInfoSize> info{};
    // The first 27 bytes are two space-padded texts, 15 for the serial and 12 for the order
    // number. A longer serial is cut at 15, so it cannot run into the second text.
    std::memset(info.data(), ' ', 27);
    std::memcpy(info.data(), config.serial.data(), std::min<size_t>(config.serial.size(), 15));
    std::memcpy(info.data() + 15, "EMU-ORDER-01", 12);
    bytes::PutU32(&info[28], 20240307);
    info[32] = 1;
    info[33] = static_cast<uint8_t>(config.modelLetter);
    bytes::PutU32(&info[34], 0x01020304);
    bytes::PutU32(&info[38], 0x3E307); // version 3, 2024-03-07
    info[42] = 10;
    blocks_[::panel::CmdInfo].assign(info.begin(), info.end());

    auto settings = std::make_unique<::panel::DeviceConfig>();
    ::panel::SetConfigDefaults(config.modelLetter, *settings);
    ::panel::SetCalibrationDefaults(*settings);
    // Calibrated at the factory for the display it is mounted on, left to
    // right (the defaults' x axis runs right to left): a finger, or the
    // mouse, then lies on the frame where the screen shows it.
    ::panel::CalRect& factory = settings->CalRects[0];
    // Half of the coordinate range: DesktopToScan multiplies it by -1 .. 1, so the display's width
    // covers 32768 units around the centre. The positive sign makes x grow to the right.
    factory.TouchHorCoordinateDx = 0x4000;
    factory.MonitorVirtualX = factory.VirtualCoordrdinateX = config.display.x;
    factory.MonitorVirtualY = factory.VirtualCoordrdinateY = config.display.y;
    factory.MonitorVirtualWidth = factory.VirtualCoordinateWidth = config.display.width;
    factory.MonitorVirtualHeight = factory.VirtualCoordinateHeight = config.display.height;
    ::panel::RefreshPackedCopy(*settings); // the stored copy a factory reset restores
    // onScreenContact unpacks this same block for each mouse event, so settings the host writes
    // later move the mouse mapping too.
    blocks_[::panel::CmdConfig] = ::panel::PackConfig(*settings);

    std::vector<uint8_t> status(::panel::kDeviceStatusSize, 0);
    // Controllers found and expected, as a healthy frame reports them.
    status[::panel::kStatusSspGroup1] = status[::panel::kStatusSspGroup1 + 1] = 2;
    status[::panel::kStatusSspGroup2] = status[::panel::kStatusSspGroup2 + 1] = 3;
    blocks_[::panel::CmdStatus] = status;

    // A pattern given in the configuration wins over the device type and the side lengths.
    spec_ = config.pattern ? *config.pattern
                           : beamsim::ScanPatternBuilder::EmulatedFrame(config.deviceType, config.sideA, config.sideB);
    pattern_ = std::make_unique<beamsim::BuiltPattern>(beamsim::ScanPatternBuilder(spec_).Build());
    blocks_[::panel::CmdScanPattern] = pattern_->bytes;
    beamsim::SynthOptions options;
    options.seed = config.seed;
    // The pace comes from the same options the synthesizer gets, so paced delivery keeps to the
    // interval the frames are made for.
    intervalMs_ = int(options.intervalMs);
    synth_ = std::make_unique<beamsim::FrameSynth>(*pattern_, options);
    // The logical node width from the geometry header.
    if (pattern_->section3 + 5 < pattern_->bytes.size() && pattern_->bytes[pattern_->section3 + 5])
        pitch_ = pattern_->bytes[pattern_->section3 + 5];
    now_ = [] {
        using namespace std::chrono;
        return int64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
    };
    // Reads now_ at call time and returns at once when the moment has passed. Times are
    // microseconds of the steady clock, which changes of the system time do not disturb.
    sleepUntil_ = [this](int64_t us) {
        const int64_t wait = us - now_();
        if (wait > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(wait));
    };
}

PanelFrame::~PanelFrame() = default;

// Empty bytes mean the builder found no pattern for the requested type and size; makePanelFrame
// then gives no frame.
bool PanelFrame::hasPattern() const { return !pattern_->bytes.empty(); }

// Applies to the next `count` full-size reports of whatever kind, chunks and write ends included.
// A new call replaces the earlier fault, and a count of 0 turns it off.
void PanelFrame::injectFault(Fault fault, int count)
{
    std::lock_guard lock(mutex_);
    fault_ = fault;
    faultCount_ = count;
}

// `nth` counts from 1 and is stored as the number of requests to let pass: 3 is kept as 2, so two
// go through and the third is hit. Zero or less means the next one.
void PanelFrame::faultAt(uint8_t command, int nth, Fault fault)
{
    std::lock_guard lock(mutex_);
    armed_.push_back({command, std::max(nth, 1) - 1, fault});
}

// Counts only requests for a new frame. faultAt with CmdFrame would also count each chunk request
// of the frame's data.
void PanelFrame::faultAtFrame(int nth, Fault fault)
{
    std::lock_guard lock(mutex_);
    frameFaults_.push_back({::panel::CmdFrame, std::max(nth, 1) - 1, fault});
}

// Counts the request against every fault armed for this command and removes the one that is due.
// If two fall due together, the one armed first is taken and the other stays, its count spent, for
// the next such request. The caller holds mutex_.
Fault PanelFrame::takeArmed(uint8_t command)
{
    Fault taken = Fault::None;
    for (auto it = armed_.begin(); it != armed_.end();) {
        if (it->command != command) {
            ++it;
            continue;
        }
        if (it->remaining-- > 0 || taken != Fault::None) {
            ++it;
            continue;
        }
        taken = it->fault;
        it = armed_.erase(it);
    }
    return taken;
}

// Cuts one chunked read short in answerRead, while the size answer still gives the full length.
// With 0 the very first chunk request is answered as the end of the read.
void PanelFrame::endNextReadAfter(size_t bytes)
{
    std::lock_guard lock(mutex_);
    endReadAfter_ = bytes;
    endReadArmed_ = true;
}

// Starts again at the first result. Each CmdSspItem request takes the next one, and 0 once the
// list is used up: {0, 3} answers 0, 3, 0, 0.
void PanelFrame::setSspResults(std::vector<uint8_t> results)
{
    std::lock_guard lock(mutex_);
    sspResults_ = std::move(results);
    sspStep_ = 0;
}

// The observer is copied under the lock and called after its release, so it may call the locking
// methods of this frame.
void PanelFrame::setObserver(std::function<void(uint8_t, uint32_t)> observer)
{
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void PanelFrame::addTouch(const beamsim::ScriptedTouch& touch)
{
    std::lock_guard lock(mutex_);
    synth_->AddTouch(touch);
}

void PanelFrame::setDarkBeam(uint32_t beam)
{
    std::lock_guard lock(mutex_);
    synth_->SetDarkBeam(beam);
}

// A list takes the place of both mouse fingers and simulated touches in answerTouches; an empty
// list reports no contact. nullopt goes back to the fingers and touches.
void PanelFrame::setContacts(std::optional<std::vector<Contact>> contacts)
{
    std::lock_guard lock(mutex_);
    contacts_ = std::move(contacts);
}

std::pair<int, int> PanelFrame::touchExtents() const
{
    std::lock_guard lock(mutex_);
    return {pattern_->touchWidth, pattern_->touchHeight};
}

std::vector<uint8_t> PanelFrame::block(uint8_t command) const
{
    std::lock_guard lock(mutex_);
    auto it = blocks_.find(command);
    return it == blocks_.end() ? std::vector<uint8_t>{} : it->second;
}

// Changes only what is read back. A scan pattern set here does not reach pattern_ or the
// synthesizer, while a settings block does steer the mouse from the next contact on.
void PanelFrame::setBlock(uint8_t command, std::vector<uint8_t> bytes)
{
    std::lock_guard lock(mutex_);
    blocks_[command] = std::move(bytes);
}

// The last completed write of this command, kept also for commands whose writes do not change
// blocks_.
std::vector<uint8_t> PanelFrame::written(uint8_t command) const
{
    std::lock_guard lock(mutex_);
    auto it = written_.find(command);
    return it == written_.end() ? std::vector<uint8_t>{} : it->second;
}

int PanelFrame::workMode() const
{
    std::lock_guard lock(mutex_);
    return workMode_;
}

int PanelFrame::restartCode() const
{
    std::lock_guard lock(mutex_);
    return restartCode_;
}

int PanelFrame::framesSent() const
{
    std::lock_guard lock(mutex_);
    return framesSent_;
}

// Both functions must use the same microsecond time line. They run with paceMutex_ held, so they
// must not call setClock, and a call here waits until a reader's current sleep is over.
void PanelFrame::setClock(std::function<int64_t()> now, std::function<void(int64_t)> sleepUntil)
{
    std::lock_guard lock(paceMutex_);
    now_ = std::move(now);
    sleepUntil_ = std::move(sleepUntil);
}

void PanelFrame::waitForFrame()
{
    // One frame per interval; a reader that fell behind gets the next frame
    // at once and the pace starts again from there.
    std::lock_guard lock(paceMutex_);
    const int64_t interval = int64_t(intervalMs_) * 1000;
    const int64_t now = now_();
    // Adding the interval to the due time, not to the wake-up time, keeps late wake-ups from
    // piling up. With a 10 ms interval, due 50000 and now 43000, it sleeps to 50000 and the next
    // is due at 60000; at now 75000 it returns at once and the next is due at 85000.
    if (nextFrameDue_ > now) {
        sleepUntil_(nextFrameDue_);
        nextFrameDue_ += interval;
    } else {
        nextFrameDue_ = now + interval;
    }
}

// Turns a mouse event into a planted, held or lifted finger. The returned point is the contact to
// pass on, nullopt when there is none; each change of the fingers is followed by updateFingers, so
// the synthesizer and the lift reports keep up.
std::optional<platform::hid::ScreenPoint> PanelFrame::onScreenContact(const platform::hid::ScreenContact& c)
{
    std::lock_guard lock(mutex_);
    auto settings = std::make_unique<::panel::DeviceConfig>();
    const auto& packed = blocks_[::panel::CmdConfig];
    // If the stored block does not unpack, DesktopToScan gets no settings and spreads the frame
    // over the whole desktop.
    const bool haveSettings = ::panel::UnpackConfig(packed.data(), packed.size(), settings.get()) > 0;
    // Calibration mode (3): the frame reports raw positions.
    const bool raw = workMode_ >= 0 && (workMode_ & 7) == 3;
    const AreaRect desktop{c.desktop.x, c.desktop.y, c.desktop.width, c.desktop.height};
    const AreaRect touch{pattern_->touchX, pattern_->touchY, pattern_->touchWidth, pattern_->touchHeight};
    const auto at = DesktopToScan(c.desktopX, c.desktopY, desktop, haveSettings ? settings.get() : nullptr, raw, touch);
    const platform::hid::ScreenPoint here{c.x, c.y};
    if (c.plant) {
        // The reach is two node widths: with a pitch of 10, a click within 20 units of a planted
        // finger takes that finger away instead of planting another.
        if (at && fingers_.Toggle(*at, 2 * pitch_))
            updateFingers();
        return std::nullopt; // a planted finger is no held contact
    }
    if (!c.down) {
        // Asked before the lift, because the release is passed on only if a finger was held. It
        // goes out even when the pointer has left the frame, so a contact cannot stay down.
        const bool was = fingers_.holding();
        fingers_.Lift();
        updateFingers();
        return was ? std::optional(here) : std::nullopt;
    }
    if (!at)
        return fingers_.holding() ? std::optional(here) : std::nullopt; // off the frame: it stays where it left
    fingers_.Hold(*at);
    updateFingers();
    return here;
}

std::vector<MouseFingers::Finger> PanelFrame::mouseFingers() const
{
    std::lock_guard lock(mutex_);
    return fingers_.fingers();
}

namespace {
// Mouse fingers in the simulator's truth carry ids from here on.
constexpr int kMouseTruthId = 1000;
} // namespace

// Compares the fingers now with those of the last call and hands the new set to the synthesizer.
// The caller holds mutex_.
void PanelFrame::updateFingers()
{
    // A finger that left is reported once more, lifted (state 2), as a
    // real frame reports the end of a contact.
    const auto now = fingers_.fingers();
    // Matched by id, so a moved finger does not count as lifted. A release and a new press give a
    // new id, and the old one is then reported as ended.
    for (const auto& f : shown_)
        if (std::none_of(now.begin(), now.end(), [&](const auto& g) { return g.id == f.id; }))
            lifted_.push_back(f);
    shown_ = now;
    std::vector<beamsim::TouchTruth> discs;
    // The offset lets answerFrame tell mouse fingers from scripted touches: finger 5 becomes 1005
    // and is left out of touches_, since answerTouches already takes it from fingers_.
    for (const auto& f : fingers_.fingers())
        discs.push_back({kMouseTruthId + f.id, int16_t(f.x), int16_t(f.y), int16_t(2 * pitch_)});
    synth_->SetLiveDiscs(std::move(discs));
}

// Decides before a report is taken whether sending it fails. Reports too short, starts of a write
// and reports without a command are not refused.
bool PanelFrame::refusesOutputReport(std::span<const uint8_t> report)
{
    if (report.size() < ::panel::kReportSize || report[0] == ::panel::kHostReport27)
        return false;
    const int p = ::panel::HostReportCommandPosition(report);
    if (p <= 0)
        return false;
    std::function<void(uint8_t, uint32_t)> observer;
    {
        std::lock_guard lock(mutex_);
        // Counted as the request it is; any other armed fault of it stays armed.
        auto it = std::find_if(armed_.begin(), armed_.end(), [&](const ArmedFault& a) {
            return a.command == report[p] && a.fault == Fault::RefuseReport;
        });
        // The count is not lowered here: a report let through reaches takeArmed by way of handle,
        // which counts it. Lowering it here as well would count each request twice.
        if (it == armed_.end() || it->remaining > 0)
            return false;
        armed_.erase(it);
        observer = observer_;
    }
    // The host made the request, refused or not.
    if (observer)
        observer(report[p], bytes::GetU32(&report[1]));
    return true;
}

// Waits, handles, notifies, answers and unplugs in that order. The unplugging comes last, so
// answers already queued still go out.
void PanelFrame::onOutputReport(std::span<const uint8_t> report)
{
    // Only the request for a new frame waits; the chunk requests for its data do not. The wait
    // comes before mutex_ is taken, so touches and contacts can be changed meanwhile.
    if (config_.paced && report.size() >= ::panel::kReportSize && report[0] != ::panel::kHostReport27) {
        const int p = ::panel::HostReportCommandPosition(report);
        if (p > 0 && report[p] == ::panel::CmdFrame && bytes::GetU32(&report[1]) == 0xFFFFFFFFu)
            waitForFrame();
    }
    std::vector<Report> out;
    bool unplugNow = false;
    std::function<void(uint8_t, uint32_t)> observer;
    bool restarting = false;
    {
        std::lock_guard lock(mutex_);
        observer = observer_;
        handle(report, out, unplugNow);
        // Set only by CmdRestart, so a frame taken off the bus by an Unplug fault does not come
        // back by itself. Clearing it under the lock makes one restart give one return.
        restarting = std::exchange(restartPending_, false);
    }
    if (observer && report.size() >= ::panel::kReportSize) {
        const int p = ::panel::HostReportCommandPosition(report);
        if (p > 0)
            observer(report[p], bytes::GetU32(&report[1]));
    }
    // Answers go out without the frame's lock held.
    for (const Report& r : out)
        sendInputReport(r);
    if (!unplugNow)
        return;
    unplug();
    if (restarting && config_.restartMs >= 0) {
        // Back on the bus after the restart time, as a real frame arrives
        // again; not when the bus was cleared meanwhile.
        auto& bus = platform::hid::EmulatedBus::instance();
        // The detached thread owns a shared pointer, which keeps the frame alive through the
        // sleep. It plugs nothing in if the frame is already back.
        std::thread([self = shared_from_this(), epoch = bus.epoch(), ms = config_.restartMs, &bus] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            if (bus.epoch() == epoch && !self->plugged())
                bus.plug(self);
        }).detach();
    }
}

// True means the fault has dealt with the report and handle must stop; false lets normal handling
// go on, perhaps with a flag set for the end of the write.
bool PanelFrame::answerFault(Fault fault, std::span<const uint8_t> r, std::vector<Report>& out, bool& unplugNow)
{
    switch (fault) {
    case Fault::None: return false;
    case Fault::Silence: return true;
    case Fault::WrongReport: {
        Report w{};
        w[0] = 0x02;
        out.push_back(w);
        return true;
    }
    case Fault::BadAck: out.push_back(Ack(0x99, 0)); return true;
    case Fault::Unplug: unplugNow = true; return true;
    case Fault::CutRead: out.push_back(Ack(::panel::kAckReadDone, 0)); return true;
    // The flag is set only on a report that starts a write; on others it is cleared and the report
    // is handled as usual.
    case Fault::FailWrite:
        // Taken now, refused at the write's end.
        failThisWrite_ = r[0] == ::panel::kHostReport27;
        return false;
    case Fault::LostAnswer:
        // Taken now and at the end; only the end's answer goes missing.
        loseThisAnswer_ = r[0] == ::panel::kHostReport27;
        return false;
    case Fault::RefuseReport: return false; // refused before it came here
    }
    return false;
}

// Runs with mutex_ held and only collects answers in `out`. The end of a write is tested first,
// then chunks, since neither carries a command to switch on.
void PanelFrame::handle(std::span<const uint8_t> r, std::vector<Report>& out, bool& unplugNow)
{
    if (r.size() < ::panel::kReportSize)
        return;
    // Each report uses up one count, even when the fault lets it go on to normal handling.
    if (faultCount_ > 0 && fault_ != Fault::None) {
        --faultCount_;
        if (answerFault(fault_, r, out, unplugNow))
            return;
    }

    if (::panel::IsEndReport(r)) {
        // Drops the gathered bytes without a commit, so written_ and blocks_ keep their earlier
        // contents.
        if (std::exchange(failThisWrite_, false)) {
            pending_.clear();
            out.push_back(Ack(0x99, 0));
            return;
        }
        commitWrite();
        // Tested after the commit: the data is stored although the host hears nothing, which is
        // the difference from a failed write.
        if (std::exchange(loseThisAnswer_, false))
            return;
        Report done = Ack(::panel::kAckDone, 0);
        done[2] = 0;
        out.push_back(done);
        return;
    }
    const int p = ::panel::HostReportCommandPosition(r);
    if (p < 0) {
        if (auto block = ::panel::ParseBlockReport(r)) {
            // Chunks are joined in the order they arrive. The index is only echoed in the answer,
            // so a chunk sent twice is also stored twice.
            pending_.insert(pending_.end(), block->data.begin(), block->data.end());
            out.push_back(Ack(::panel::kAckChunk, block->index | ::panel::kChunkAckFlag));
        }
        return;
    }
    const uint8_t command = r[p];
    const uint32_t argument = bytes::GetU32(&r[1]);
    // Same countdown as takeArmed, limited to new-frame requests. It runs first, and a request it
    // answers is not counted against the faults in armed_.
    if (command == ::panel::CmdFrame && argument == 0xFFFFFFFFu) {
        Fault atFrame = Fault::None;
        for (auto it = frameFaults_.begin(); it != frameFaults_.end();) {
            if (it->remaining-- > 0 || atFrame != Fault::None) {
                ++it;
                continue;
            }
            atFrame = it->fault;
            it = frameFaults_.erase(it);
        }
        if (answerFault(atFrame, r, out, unplugNow))
            return;
    }
    if (answerFault(takeArmed(command), r, out, unplugNow))
        return;
    if (r[0] == ::panel::kHostReport27) {
        // Remembers the target for commitWrite, as the end report is handled without reading a
        // command. Clearing drops what an abandoned write left behind.
        writeCommand_ = command;
        pending_.clear();
        out.push_back(Ack(::panel::kAckReady, 4));
        return;
    }
    switch (command) {
    case ::panel::CmdWorkMode: workMode_ = static_cast<int>(argument); return;
    case ::panel::CmdRestart:
        restartCode_ = static_cast<int>(argument);
        // No answer is sent. onOutputReport takes the frame off the bus and uses this flag to plan
        // its return.
        restartPending_ = true;
        unplugNow = true; // it comes back as a new arrival
        return;
    case ::panel::CmdFrame: answerFrame(argument, out); return;
    case ::panel::CmdTouches: answerTouches(out); return;
    case ::panel::CmdSspItem: {
        Report a = Ack(::panel::kAckDone, 0);
        a[2] = sspStep_ < sspResults_.size() ? sspResults_[sspStep_] : 0;
        ++sspStep_;
        out.push_back(a);
        return;
    }
    default: answerRead(command, argument, out); return;
    }
}

// Serves a stored block: argument 0xFFFFFFFF asks for the size, any other value is a chunk index.
// A command with no block is answered like an empty one, so the host does not wait in vain.
void PanelFrame::answerRead(uint8_t command, uint32_t argument, std::vector<Report>& out)
{
    auto it = blocks_.find(command);
    if (it == blocks_.end()) {
        out.push_back(Ack(::panel::kAckReadDone, 0));
        return;
    }
    const std::vector<uint8_t>& b = it->second;
    if (argument == 0xFFFFFFFFu) {
        out.push_back(Ack(::panel::kAckReadDone, static_cast<uint32_t>(b.size())));
        return;
    }
    size_t size = b.size();
    if (endReadArmed_)
        size = std::min(size, endReadAfter_);
    const size_t at = size_t(argument) * ::panel::kMaxChunk;
    // A request at or past the end closes the read. The cut is disarmed only here, so it holds for
    // all chunks of one read and the next read is whole.
    if (at >= size) {
        endReadArmed_ = false;
        out.push_back(Ack(::panel::kAckReadDone, 0));
        return;
    }
    out.push_back(Data(std::span(b).subspan(at, std::min(::panel::kMaxChunk, size - at))));
}

// Argument 0xFFFFFFFF makes the next frame and answers with its header; other values read chunks
// of that frame. The data stays in frameData_ until the next such request, so all chunks belong to
// one frame.
void PanelFrame::answerFrame(uint32_t argument, std::vector<Report>& out)
{
    if (argument == 0xFFFFFFFFu) {
        beamsim::SynthFrame f = synth_->Next();
        // A frame with something on it flags its zones active, as a real
        // one does (the engines learn the beams differently then).
        if (!f.truth.empty())
            f.statusWord = 0xFFFFFFFFu;
        frameData_ = std::move(f.data);
        touches_.clear();
        for (const auto& t : f.truth)
            if (t.id < kMouseTruthId) // the mouse's fingers are reported from the list
                touches_.push_back({t.id, t.x, t.y, t.radius});
        // Counts headers answered, whether or not the host goes on to read the data.
        ++framesSent_;
        Report a{};
        a[0] = ::panel::kDataReportId;
        a[5] = 123;
        a[6] = f.flags;
        bytes::PutU32(&a[9], f.timeStamp);
        bytes::PutU32(&a[13], f.statusWord);
        // The three device words (zone bits 32 to 127) follow the status
        // word, as in the simulator's frames: every zone is scanned.
        for (int i = 0; i < 3; ++i)
            bytes::PutU32(&a[17 + 4 * i], 0xFFFFFFFFu);
        out.push_back(a);
        return;
    }
    const size_t at = size_t(argument) * ::panel::kMaxChunk;
    if (at >= frameData_.size()) {
        out.push_back(Ack(::panel::kAckReadDone, 0));
        return;
    }
    out.push_back(Data(std::span(frameData_).subspan(at, std::min(::panel::kMaxChunk, frameData_.size() - at))));
}

// Sends either the contacts set by setContacts or, in this order, the mouse fingers, the lifted
// ones and the touches of the latest frame.
void PanelFrame::answerTouches(std::vector<Report>& out)
{
    // The long form: extents, raw extents, then id, state, x, y, width, height.
    Report a{};
    a[0] = ::panel::kDataReportId;
    a[1] = ::panel::kTouchLong;
    std::vector<TouchState> touches;
    std::vector<uint8_t> states;
    if (!contacts_) {
        // Touch reports count from the touch area's corner, 0 .. the extents.
        for (const auto& f : fingers_.fingers())
            touches.push_back({f.id, int16_t(f.x - pattern_->touchX), int16_t(f.y - pattern_->touchY), int16_t(2 * pitch_)});
        // `states` runs parallel to `touches`: 1 for fingers that are down, 2 for the lifted ones,
        // and the later resize fills in 1 for the simulated touches.
        states.assign(touches.size(), 1);
        for (const auto& f : lifted_) {
            touches.push_back({f.id, int16_t(f.x - pattern_->touchX), int16_t(f.y - pattern_->touchY), int16_t(2 * pitch_)});
            states.push_back(2);
        }
        lifted_.clear();
        touches.insert(touches.end(), touches_.begin(), touches_.end());
        states.resize(touches.size(), 1);
    }
    // Five is what fits: entries of 10 bytes start at byte 11, so the fifth ends before byte 61,
    // while a sixth would run past the 64 bytes.
    const size_t count = std::min<size_t>(contacts_ ? contacts_->size() : touches.size(), 5);
    a[2] = static_cast<uint8_t>(count);
    bytes::PutU16(&a[3], 0x7FFF);
    bytes::PutU16(&a[5], 0x7FFF);
    bytes::PutU16(&a[7], static_cast<uint16_t>(pattern_->touchWidth));
    bytes::PutU16(&a[9], static_cast<uint16_t>(pattern_->touchHeight));
    for (size_t i = 0; i < count; ++i) {
        uint8_t* q = &a[11 + 10 * i];
        if (contacts_) {
            const Contact& c = (*contacts_)[i];
            q[0] = c.id;
            q[1] = c.state;
            bytes::PutU16(q + 2, static_cast<uint16_t>(c.x));
            bytes::PutU16(q + 4, static_cast<uint16_t>(c.y));
            bytes::PutU16(q + 6, 40);
            bytes::PutU16(q + 8, 40);
            continue;
        }
        const TouchState& t = touches[i];
        q[0] = static_cast<uint8_t>(t.id);
        q[1] = states[i]; // 1 down, 2 lifted
        bytes::PutU16(q + 2, static_cast<uint16_t>(t.x));
        bytes::PutU16(q + 4, static_cast<uint16_t>(t.y));
        // The report carries full widths, so the radius is doubled: a pitch of 10 gives a mouse
        // finger radius 20 and width 40.
        bytes::PutU16(q + 6, static_cast<uint16_t>(2 * t.radius));
        bytes::PutU16(q + 8, static_cast<uint16_t>(2 * t.radius));
    }
    out.push_back(a);
}

// Keeps each finished write in written_, but only settings and scan patterns become readable
// through blocks_. A written pattern does not rebuild the synthesizer, which goes on with the one
// from the constructor.
void PanelFrame::commitWrite()
{
    written_[writeCommand_] = pending_;
    switch (writeCommand_) {
    case ::panel::CmdConfig:
    case ::panel::CmdScanPattern:
        blocks_[writeCommand_] = pending_; // read back as written
        break;
    default: break;
    }
    pending_.clear();
}

namespace {
// Guards the display that named frames are made for. Each frame copies it when created, so a later
// mountNamedFramesOn affects only frames made after it.
std::mutex mountMutex;
AreaRect namedFramesDisplay{0, 0, 1920, 1080};
} // namespace

void mountNamedFramesOn(const AreaRect& display)
{
    std::lock_guard lock(mountMutex);
    namedFramesDisplay = display;
}

// Builds a frame from a name: "A3-desk@64x36" asks for model letter A, type 3, serial "A3-desk"
// and sides 64 and 36. A first character that is no letter, or a second that is not 1 to 9, leaves
// the default.
std::shared_ptr<platform::hid::EmulatedEndpoint> makePanelFrame(const std::string& name)
{
    PanelFrameConfig config;
    {
        std::lock_guard lock(mountMutex);
        config.display = namedFramesDisplay;
    }
    config.serial = name;
    config.restartMs = 1500;
    config.paced = true;
    bool sizeRefused = false;
    if (const size_t at = name.rfind('@'); at != std::string::npos) {
        // "AxB", sides 2 to 400 nodes, nothing else.
        const std::string size = name.substr(at + 1);
        const size_t x = size.find('x');
        // Gives 0 for anything that is not a side length, such as "", "1", "401" or "6a". The
        // limit of three digits keeps std::stoi from overflowing and throwing.
        auto side = [](const std::string& digits) {
            if (digits.empty() || digits.size() > 3 ||
                !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return 0;
            const int v = std::stoi(digits);
            return v >= 2 && v <= 400 ? v : 0;
        };
        const int a = x == std::string::npos ? 0 : side(size.substr(0, x));
        const int b = x == std::string::npos ? 0 : side(size.substr(x + 1));
        if (a && b) {
            config.sideA = uint16_t(a);
            config.sideB = uint16_t(b);
        } else {
            sizeRefused = true;
        }
        // The size part is cut from the serial even when it was refused.
        config.serial = name.substr(0, at);
    }
    // The cast is needed because std::isalpha is undefined for negative char values, which
    // non-ASCII names can contain.
    if (!name.empty() && std::isalpha(static_cast<unsigned char>(name[0])))
        config.modelLetter = name[0];
    if (name.size() > 1 && name[1] >= '1' && name[1] <= '9')
        config.deviceType = static_cast<uint8_t>(name[1] - '0');
    // No frame of a size whose beams cannot all be given addresses of the type.
    auto frame = std::make_shared<PanelFrame>(config);
    if (!frame->hasPattern())
        return nullptr;
    // The sides actually built, which the messages below compare with the sides asked for.
    const beamsim::PatternSpec& spec = frame->patternSpec();
    // A size not understood gives the default size, and one the type cannot
    // address the largest of its shape that it can: either is said, so
    // nobody takes the frame for the size asked.
    if (sizeRefused)
        std::fprintf(stderr,
                     "TOUCHFRAME_EMULATE: 'panel:%s': the size after '@' is not AxB nodes with sides 2 to 400; "
                     "a type-%u frame of %ux%u nodes\n",
                     name.c_str(), unsigned(config.deviceType), unsigned(spec.a), unsigned(spec.b));
    else if (config.sideA && (spec.a != config.sideA || spec.b != config.sideB))
        std::fprintf(stderr, "TOUCHFRAME_EMULATE: 'panel:%s': a type-%u frame of %ux%u nodes, not %ux%u\n",
                     name.c_str(), unsigned(config.deviceType), unsigned(spec.a), unsigned(spec.b),
                     unsigned(config.sideA), unsigned(config.sideB));
    return frame;
}

} // namespace emulator::panel

namespace {
// TOUCHFRAME_EMULATE's "panel:"; the bus itself knows no kinds.
const bool kRegistered = [] {
    // Runs while static objects are initialised, so the kind is registered without a call from
    // elsewhere; kRegistered exists only to trigger it.
    platform::hid::registerEmulatedKind({"panel", &emulator::panel::makePanelFrame});
    return true;
}();
} // namespace
