/*
 * Plays the device side of the packet protocol on the emulated HID bus. A host report enters
 * through onOutputReport, which descrambles it for the old generation, checks it and joins
 * payloads until a request is complete. The command handler then produces an Answer, and
 * sendAnswer cuts that into packets again, applying any fault that is due. Message state, counters
 * and faults are guarded by frameMutex_, which is released before an answer is sent. Static
 * initialisation at the end registers the two factories with the bus.
 */
#include "FirstLineFrame.h"

#include "PacketProtocol.h"

#include <cstring>

namespace emulator::firstline {

using platform::hid::DeviceInfo;

namespace {

DeviceInfo describe(const FrameConfig& c)
{
    DeviceInfo info;
    info.vendorId = c.vendorId;
    info.productId = c.productId;
    info.versionNumber = 0x0100;
    // Each byte is widened to one UTF-16 unit without decoding, so the names in the config are
    // expected to be ASCII.
    info.manufacturer = std::u16string(c.manufacturer.begin(), c.manufacturer.end());
    info.product = std::u16string(c.product.begin(), c.product.end());
    info.serialNumber = std::u16string(c.serial.begin(), c.serial.end());
    info.usagePage = c.usagePage;
    info.usage = c.usage;
    info.inputReportLength = c.reportLength;
    info.outputReportLength = c.reportLength;
    info.outputReportId = c.reportId;
    info.interfaceNumber = 0;
    return info;
}

} // namespace

// The base is built from the parameter, not from config_, because bases are initialised before
// members.
FirstLineFrame::FirstLineFrame(const FrameConfig& config, std::unique_ptr<FirstLineDevice> device)
    : EmulatedEndpoint(describe(config)), config_(config), device_(std::move(device))
{
}

// Replaces an earlier injected fault that has not run out yet; a count of zero or less injects
// nothing.
void FirstLineFrame::injectFault(Fault fault, int count)
{
    std::lock_guard lock(frameMutex_);
    fault_ = fault;
    faultCount_ = count;
}

void FirstLineFrame::faultAt(uint8_t command, int nth, Fault fault)
{
    // The countdown fires on reaching exactly zero, so a start of 0 would step to -1 and miss it.
    if (nth < 1)
        return;
    std::lock_guard lock(frameMutex_);
    armed_.push_back({command, nth, fault});
}

int FirstLineFrame::requestsTaken() const
{
    std::lock_guard lock(frameMutex_);
    return requestsTaken_;
}

int FirstLineFrame::packetsRefused() const
{
    std::lock_guard lock(frameMutex_);
    return packetsRefused_;
}

void FirstLineFrame::sendRaw(std::span<const uint8_t> data)
{
    // Data that does not fit is cut: with 64-byte reports, 100 bytes go out as the first 63. The
    // report length must be at least 1 to hold the id.
    std::vector<uint8_t> report(config_.reportLength, 0);
    report[0] = config_.reportId;
    std::memcpy(report.data() + 1, data.data(), std::min(data.size(), report.size() - 1));
    sendInputReport(report);
}

std::optional<platform::hid::ScreenPoint> FirstLineFrame::onScreenContact(const platform::hid::ScreenContact& contact)
{
    return withDevice([&](FirstLineDevice& d) { return d.screenContact(contact); });
}

void FirstLineFrame::onOutputReport(std::span<const uint8_t> report)
{
    using namespace protocol;
    if (report.size() != kReportSize)
        return;
    const bool plain = config_.generation == Generation::New;
    const auto& constants = protocolConstants();
    Report p;
    std::memcpy(p.data(), report.data(), kReportSize);
    // The length byte tells how far the host scrambled.
    uint8_t lengthByte = p[2];
    if (!plain)
        lengthByte ^= constants.packetScramble[2];
    const unsigned length = lengthByte & 0x7F;

    std::unique_lock lock(frameMutex_);
    // This must come before descrambling and the checksum, since both index the packet by length.
    // Payload starts at byte 3 and the checksum follows it at length + 3.
    if (length > kMaxPayload) {
        ++packetsRefused_;
        inMessage_ = false;
        return;
    }
    if (!plain)
        scramblePacket(p, 1, length + 3, constants.packetScramble);
    if (packetChecksum(p, length) != p[length + 3]) {
        ++packetsRefused_;
        inMessage_ = false;
        return;
    }
    // A different command byte in the middle of a message drops the part collected so far and
    // starts a new request.
    if (!inMessage_ || p[1] != requestCommand_) {
        request_.clear();
        requestCommand_ = p[1];
        inMessage_ = true;
    }
    if (request_.size() + length > kMaxMessage) {
        ++packetsRefused_;
        inMessage_ = false;
        return;
    }
    request_.insert(request_.end(), p.begin() + 3, p.begin() + 3 + length);
    if (p[2] & kMoreFollows)
        return;
    inMessage_ = false;
    ++requestsTaken_;
    Fault fault = Fault::None;
    // Every armed fault of this command counts down, but only the first to reach zero fires. With
    // two armed for the next request, the second goes from 1 to 0 and back to 1, so it fires on
    // the request after.
    for (auto it = armed_.begin(); it != armed_.end();) {
        if (it->command == requestCommand_ && --it->remaining == 0) {
            if (fault == Fault::None)
                fault = it->fault;
            else
                ++it->remaining; // one fault a request: the next one of the command
            if (it->remaining == 0) {
                it = armed_.erase(it);
                continue;
            }
        }
        ++it;
    }
    // An injected fault is used up only by a request that no armed fault claimed.
    if (fault == Fault::None && faultCount_ > 0) {
        fault = fault_;
        if (--faultCount_ == 0)
            fault_ = Fault::None;
    }
    // A refused request changes nothing: the frame answers without doing it.
    Answer answer = fault == Fault::Refuse ? Answer{requestCommand_, {}, false}
                    : device_              ? device_->handle(requestCommand_, request_)
                                           : Answer{0, {}, true};
    // The mutex is not recursive: a receiver that called back into a locking method while the
    // answer is being sent would deadlock.
    lock.unlock();
    sendAnswer(answer, fault);
}

void FirstLineFrame::sendAnswer(const Answer& answer, Fault fault)
{
    using namespace protocol;
    if (answer.silent || fault == Fault::Silence)
        return;
    if (fault == Fault::UnplugMidTransaction) {
        unplug();
        return;
    }
    const bool plain = config_.generation == Generation::New;
    const auto& constants = protocolConstants();
    size_t size = std::min(answer.data.size(), kMaxMessage);
    // Only the data shrinks, 101 bytes to 50 for instance; clearing the fault then lets the
    // packets go out well formed.
    if (fault == Fault::CutAnswer) {
        size /= 2;
        fault = Fault::None;
    }
    int packetNo = 0;
    forEachPacket(answer.code, std::span<const uint8_t>(answer.data.data(), size), plain, constants, [&](Report& packet) {
        if (packetNo == 0 && fault != Fault::None) {
            // Faults are made on the plain packet, then scrambled again.
            if (!plain)
                scramblePacket(packet, 1, kReportSize - 1, constants.packetScramble);
            const unsigned length = packet[2] & 0x7F;
            // The checksum is made anew, so the answer code is the only thing wrong with the
            // packet.
            if (fault == Fault::WrongAnswerCode || fault == Fault::Refuse) {
                packet[1] = kHighestAnswerCode + 1;
                packet[length + 3] = packetChecksum(packet, length);
            } else if (fault == Fault::BadLength) {
                // The more-follows flag is kept and the checksum left alone.
                packet[2] = static_cast<uint8_t>((packet[2] & kMoreFollows) | (kMaxPayload + 1));
            } else if (fault == Fault::BadChecksum) {
                packet[length + 3] = static_cast<uint8_t>(packet[length + 3] + 1);
            }
            if (!plain)
                scramblePacket(packet, 1, kReportSize - 1, constants.packetScramble);
        }
        packet[0] = config_.reportId;
        if (config_.reportLength == kReportSize) {
            sendInputReport(packet);
        } else {
            // Reports of another length carry the same packet, cut short or padded with zeros.
            std::vector<uint8_t> resized(config_.reportLength, 0);
            std::memcpy(resized.data(), packet.data(), std::min<size_t>(resized.size(), kReportSize));
            sendInputReport(resized);
        }
        ++packetNo;
        return 0;
    });
}

namespace {
std::shared_ptr<platform::hid::EmulatedEndpoint> makeFrame(Generation g, const std::string& manufacturer)
{
    // A weak function that was not linked in has a null address, so this test must precede the
    // call.
    if (!makeFrameState)
        return nullptr;
    FrameConfig config;
    config.generation = g;
    config.manufacturer = manufacturer;
    auto state = makeFrameState(config);
    if (!state)
        return nullptr;
    return std::make_shared<FirstLineFrame>(config, std::move(state));
}
} // namespace

std::shared_ptr<platform::hid::EmulatedEndpoint> makeOldFrame(const std::string& manufacturer)
{
    return makeFrame(Generation::Old, manufacturer);
}

std::shared_ptr<platform::hid::EmulatedEndpoint> makeNewFrame(const std::string& manufacturer)
{
    return makeFrame(Generation::New, manufacturer);
}

} // namespace emulator::firstline

namespace {
// TOUCHFRAME_EMULATE's "old:" and "new:"; the bus itself knows no kinds.
const bool kRegistered = [] {
    platform::hid::registerEmulatedKind({"old", &emulator::firstline::makeOldFrame});
    platform::hid::registerEmulatedKind({"new", &emulator::firstline::makeNewFrame});
    return true;
}();
} // namespace
