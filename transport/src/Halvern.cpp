// Discovery, admission, the packet transactions and the reader thread of
// the first frame line, all on one per-process DeviceState.
#include "Halvern.h"
#include "HalvernInternal.h"

#include "PacketProtocol.h"
#include "platform/hid/InterfaceThread.h"
#include "platform/log/DebugTrace.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvern {

namespace hid = platform::hid;
using namespace protocol;

namespace {

constexpr int kOpenReadTimeoutMs = 5000;
constexpr int kOpenWriteTimeoutMs = 90;
constexpr int kLockWaitMs = 5000;
constexpr size_t kListSize = 50;
constexpr size_t kMaxInterfaces = 64;
constexpr size_t kManufacturerChars = 129; // a 260-byte wide buffer with its terminator
constexpr int kInputBufferCount = 64;      // what hidraw keeps per open node
constexpr int kReaderPollMs = 50;
constexpr int kReaderPolls = 200;
constexpr int kReaderSliceMs = 50;

constexpr VendorRow kVendorTable[] = {{0x1FF7, 0x0013}, {0x285F, 0}, {0x08D3, 0}};

struct PatternRow {
    int type;
    std::u16string pattern;
};

std::vector<PatternRow> makeOldTable()
{
    std::vector<PatternRow> t = {
        {4, u"Infrared touchscreen made in PRC"},
        {4, u"Infrared touchscreen made in RPC"},
        {4, u"Touchscreen huge size"},
        {2, u"Touchscreen middle size"},
        {1, u"Touchscreen small size"},
        {132, u"Touchscreen QEV L size"},
        {130, u"Touchscreen QEV M size"},
        {3, u"Touch p303"},
        {3, u"Palvox"},
    };
    for (int type = 20; type <= 25; ++type)
        t.push_back({type, u"Touch p" + std::u16string(1, char16_t(u'0' + type - 16)) + u"03"});
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    for (int type = 26; type <= 47; ++type)
        t.push_back({type, u"Touch DEV" + std::u16string{kHex[type >> 4], kHex[type & 15]}});
    return t;
}

std::vector<PatternRow> makeNewTable()
{
    std::vector<PatternRow> t;
    for (int type = 61; type <= 80; ++type) {
        const std::string s = "Lindquay-" + std::to_string(type);
        t.push_back({type, std::u16string(s.begin(), s.end())});
    }
    return t;
}

const std::vector<PatternRow>& oldDeviceTable()
{
    static const std::vector<PatternRow> t = makeOldTable();
    return t;
}

const std::vector<PatternRow>& newDeviceTable()
{
    static const std::vector<PatternRow> t = makeNewTable();
    return t;
}

struct DeviceState {
    std::shared_ptr<hid::Device> handle;
    int open = 0;
    int newGeneration = 0;
    int readTimeout = -1;
    int writeTimeout = -1;
    uint16_t inputReportLength = 0;
    uint16_t outputReportLength = 0;
    uint16_t featureReportLength = 0;
    int inputBufferCount = 0;
    int deviceType = 0;
    uint8_t outputReportId = kDefaultReportId;
};

struct Library {
    std::recursive_mutex api;     // one exported call at a time
    std::mutex handleMutex;       // the handle, shared with the reader thread
    DeviceState state;
    uint8_t list[kListSize] = {};
    uint8_t listCount = 0;
    uint16_t lastVendorId = 0;
    uint16_t lastProductId = 0;
    // The frame last opened (path and identity) and the node it was opened
    // on, kept open after the frame is let go: once that node has left, the
    // path names whatever the kernel plugs there next. Written under
    // watchMutex, which the bus's change listener takes.
    hid::DeviceInfo chosen;
    std::shared_ptr<hid::Device> chosenNode;
    std::mutex watchMutex;
    // A failed command let the chosen frame go: a command or an open reopens
    // that frame or none, until an open that finds it gone, VZ_Dev_Close or
    // a scan gives the choice up.
    bool lost = false;
    // No other frame alike to the chosen one (same identity but for the
    // path) was seen beside it, from its choice to its loss or, once its
    // node left, to its leaving: one that comes back under any path can then
    // be told again. Judged at the leaving (by the bus's change listener),
    // since by the time a command notices, the frame may be back beside
    // itself (at its freed path it is never counted); a twin seen once
    // leaves the doubt which of the two comes back.
    bool aloneWhenLost = false;
    bool leavingJudged = false;
    bool twinSeen = false;
    std::vector<hid::Backend*> watched; // backends whose changes we hear (never removed)

    std::atomic<int> readerState{0}; // -1 stop requested, 0 not running, 1 running, 2..11 failures
    std::atomic<bool> readerStarted{false};
    std::thread reader;
    VZ_ReportCallback callback = nullptr;
    void* callbackUser = nullptr;

    std::atomic<int> readTimeoutOverride{0};
    std::atomic<int> lockWaitOverride{0};

    ~Library();
};

Library& lib()
{
    static Library l;
    return l;
}

// Trivially destroyed, so a change heard while the process ends finds it.
std::atomic<bool> libraryAlive{true};

void resetDeviceState(Library& l)
{
    std::shared_ptr<hid::Device> old;
    {
        std::lock_guard g(l.handleMutex);
        old.swap(l.state.handle);
    }
    DeviceState& s = l.state;
    s.open = 0;
    s.newGeneration = 0;
    s.inputReportLength = s.outputReportLength = s.featureReportLength = 0;
    s.deviceType = 0;
    s.inputBufferCount = 0;
    l.listCount = 0;
}

void closeDevice(Library& l)
{
    if (l.state.open)
        resetDeviceState(l);
}

void setOpenTimeouts(Library& l)
{
    const int over = l.readTimeoutOverride.load();
    l.state.readTimeout = over > 0 ? over : kOpenReadTimeoutMs;
    l.state.writeTimeout = kOpenWriteTimeoutMs;
}

void watchChanges(Library& l);
void lookForTwins(Library& l);

void takeFrame(Library& l, std::unique_ptr<hid::Device> dev, const Classification& c)
{
    DeviceState& s = l.state;
    const hid::DeviceInfo& info = dev->info();
    std::shared_ptr<hid::Device> node = std::move(dev);
    s.open = 1;
    s.outputReportId = kDefaultReportId;
    s.newGeneration = c.newGeneration ? 1 : 0;
    s.deviceType = c.type;
    l.lastVendorId = info.vendorId;
    l.lastProductId = info.productId;
    {
        std::lock_guard w(l.watchMutex);
        l.chosen = info;
        l.chosenNode = node;
        l.leavingJudged = false;
        l.aloneWhenLost = false;
        l.twinSeen = false;
        lookForTwins(l);
    }
    watchChanges(l);
    l.lost = false;
    if (info.inputReportLength)
        s.inputReportLength = info.inputReportLength;
    if (info.outputReportLength)
        s.outputReportLength = info.outputReportLength;
    if (info.featureReportLength)
        s.featureReportLength = info.featureReportLength;
    s.inputBufferCount = kInputBufferCount;
    if (info.outputReportId >= 0)
        s.outputReportId = static_cast<uint8_t>(info.outputReportId);
    else
        platform::DebugTrace("错误:-1," + std::to_string(int(s.outputReportId)) + "\r\n");
    std::lock_guard g(l.handleMutex);
    s.handle = std::move(node);
}

enum { kFound = 0, kNotFound = 1, kAlreadyOpen = 3 };

constexpr int kScan = -1;

// Vendor, product, serial number and maker: what names a frame beyond its
// path. Two frames may share them all (no serial number, or one given to a
// whole batch), so they name a frame only while it is the one alike.
bool alikeFrame(const hid::DeviceInfo& a, const hid::DeviceInfo& b)
{
    return a.vendorId == b.vendorId && a.productId == b.productId && a.serialNumber == b.serialNumber &&
           a.manufacturer == b.manufacturer;
}

// The chosen frame's node has left: its path names it no more. Without a
// node (the choice given up) it names nothing either.
bool chosenNodeLeft(const Library& l)
{
    return !l.chosenNode || l.chosenNode->removed();
}

// Admitted frames alike to the chosen one, the chosen one's path left out
// while its node is still there (the frame itself). Twins are never counted
// there: the chosen node held that path until it left, so a frame there now
// was plugged after the leaving (the chosen one back, say, before a command
// noticed on a backend that sends no change events).
int othersAlike(Library& l, const std::vector<hid::DeviceInfo>& interfaces, bool twinsOnly = false)
{
    hid::Backend& backend = hid::defaultBackend();
    const bool itsPathIsAnother = !twinsOnly && chosenNodeLeft(l);
    int alike = 0;
    for (size_t k = 0; k < interfaces.size() && k < kMaxInterfaces; ++k) {
        if (interfaces[k].path == l.chosen.path && !itsPathIsAnother)
            continue;
        auto dev = backend.open(interfaces[k].path);
        Classification c;
        if (dev && admit(dev->info(), c) && alikeFrame(dev->info(), l.chosen))
            ++alike;
    }
    return alike;
}

// Under watchMutex: whether the chosen frame is alone so far, counting the
// frames attached now. Judged for good once its node has left.
void lookForTwins(Library& l)
{
    if (l.leavingJudged || !l.chosenNode)
        return;
    l.twinSeen = l.twinSeen || othersAlike(l, hid::defaultBackend().enumerate(), true) > 0;
    l.aloneWhenLost = !l.twinSeen;
    l.leavingJudged = chosenNodeLeft(l);
}

// Every change of a backend that took a frame is heard, so a leaving is
// judged when it happens.
void watchChanges(Library& l)
{
    hid::Backend* backend = &hid::defaultBackend();
    if (std::ranges::find(l.watched, backend) != l.watched.end())
        return;
    l.watched.push_back(backend);
    backend->addChangeListener([&l, backend] {
        // Frames are walked on the default backend only: another one's
        // changes say nothing of the chosen frame.
        if (!libraryAlive.load() || &hid::defaultBackend() != backend)
            return;
        std::lock_guard w(l.watchMutex);
        lookForTwins(l);
    });
}

// The open frame is let go after a failure (or on purpose): later opens
// take only that frame again.
void loseFrame(Library& l)
{
    closeDevice(l);
    l.lost = true;
    std::lock_guard w(l.watchMutex);
    lookForTwins(l);
}

// The choice is given up: its node is let go too.
void forgetChoice(Library& l)
{
    l.lost = false;
    std::lock_guard w(l.watchMutex);
    l.chosenNode.reset();
}

// target: the admission number to open, or kScan (which lists every
// admitted frame and keeps the first open). After a failure (l.lost) any
// open is of the frame that was open, if it is still there.
int findAndOpenDevice(Library& l, int target)
{
    if (l.state.open)
        return kAlreadyOpen;
    const bool scan = target == kScan;
    if (target < 0 && !scan)
        return kNotFound;
    const bool chosen = !scan && l.lost;
    hid::Backend& backend = hid::defaultBackend();
    const auto interfaces = backend.enumerate();
    // The frame whose node never left is the chosen one, whatever twin is
    // listed before it. Once its node left, its path is a new path like any
    // other (the kernel gives it to the next frame plugged): the frame that
    // comes back, wherever, is the one alike frame then, if it was alone when
    // it left; none while two are alike.
    bool atItsPath = false;
    bool onlyAlike = false;
    if (chosen) {
        std::lock_guard w(l.watchMutex);
        lookForTwins(l);
        if (!chosenNodeLeft(l))
            for (size_t k = 0; k < interfaces.size() && k < kMaxInterfaces && !atItsPath; ++k)
                if (interfaces[k].path == l.chosen.path) {
                    auto dev = backend.open(interfaces[k].path);
                    Classification c;
                    atItsPath = dev && admit(dev->info(), c) && alikeFrame(dev->info(), l.chosen);
                }
        onlyAlike = !atItsPath && l.aloneWhenLost && othersAlike(l, interfaces) == 1;
    }
    int number = 0;
    bool taken = false;
    for (size_t k = 0; k < interfaces.size() && k < kMaxInterfaces; ++k) {
        auto dev = backend.open(interfaces[k].path);
        if (!dev)
            continue;
        Classification c;
        if (!admit(dev->info(), c))
            continue;
        const int i = number++;
        if (scan)
            l.list[l.listCount++] = static_cast<uint8_t>(i);
        // Opened after the check: its node may have left meanwhile.
        const bool itsPath = atItsPath && dev->info().path == l.chosen.path && !chosenNodeLeft(l);
        if (chosen ? itsPath || (onlyAlike && alikeFrame(dev->info(), l.chosen)) : i == (scan ? 0 : target)) {
            takeFrame(l, std::move(dev), c);
            taken = true;
            if (!scan)
                break;
        }
        // The list has room for 50; further frames are not walked.
        if (scan && l.listCount == kListSize)
            break;
    }
    return taken ? kFound : kNotFound;
}

std::shared_ptr<hid::Device> currentHandle(Library& l)
{
    std::lock_guard g(l.handleMutex);
    return l.state.handle;
}

hid::IoResult sendOutputReport(Library& l, std::span<const uint8_t> packet)
{
    DeviceState& s = l.state;
    if (s.outputReportLength < kReportSize || !s.open)
        return hid::IoResult::Failed;
    auto dev = currentHandle(l);
    if (!dev) {
        resetDeviceState(l);
        return hid::IoResult::Failed;
    }
    Report out;
    std::memcpy(out.data(), packet.data(), kReportSize);
    out[0] = s.outputReportId;
    return dev->writeReport(out, s.writeTimeout);
}

int writeOutputReport(Library& l, std::span<const uint8_t> packet)
{
    return sendOutputReport(l, packet) == hid::IoResult::Ok ? 0 : kErrReportIo;
}

// 0 read, 2 no frame, 4 timed out, 5 failed, 8 unusable lengths.
// The lengths come from the handle, so the reader thread never reads the
// state that the caller's thread changes.
int readInputReport(const std::shared_ptr<hid::Device>& dev, uint8_t (&buffer)[65], size_t& count, int timeoutMs)
{
    count = 0;
    const size_t length = dev ? dev->info().inputReportLength : 0;
    if (length > 65)
        return 8;
    std::memset(buffer, 0, sizeof buffer);
    if (!dev)
        return 2;
    switch (dev->readReport(std::span<uint8_t>(buffer, length), count, timeoutMs)) {
    case hid::IoResult::Ok: return 0;
    case hid::IoResult::TimedOut: return 4;
    default: return 5;
    }
}

// Holds the frame's own command lock for one transaction.
class DeviceLockGuard {
public:
    explicit DeviceLockGuard(std::shared_ptr<hid::Device> dev) : dev_(std::move(dev)) {}
    ~DeviceLockGuard()
    {
        if (held_)
            dev_->unlockDevice();
    }
    DeviceLockGuard(const DeviceLockGuard&) = delete;
    DeviceLockGuard& operator=(const DeviceLockGuard&) = delete;
    int acquire(int timeoutMs)
    {
        const int rc = dev_->lockDevice(timeoutMs);
        held_ = rc == 0;
        return rc;
    }

private:
    std::shared_ptr<hid::Device> dev_;
    bool held_ = false;
};

void readerThread(Library& l)
{
    l.readerState.store(1);
    l.readerStarted.store(true);
    uint8_t report[65];
    for (;;) {
        int s = l.readerState.load();
        if (s < 0)
            break;
        size_t count = 0;
        const int rc = readInputReport(currentHandle(l), report, count, kReaderSliceMs);
        if (rc != 0 && rc != 4) {
            // Count failures without ever overwriting a stop request.
            bool end = false;
            while ((s = l.readerState.load()) > 0) {
                if (l.readerState.compare_exchange_weak(s, s + 1)) {
                    end = s + 1 > 11;
                    break;
                }
            }
            if (end || s < 0)
                break;
            // Nothing to read from: do not spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(kReaderSliceMs));
        } else {
            while ((s = l.readerState.load()) > 1 && !l.readerState.compare_exchange_weak(s, 1)) {
            }
        }
        if (count > 0 && l.callback)
            l.callback(l.callbackUser, report, static_cast<int>(count));
    }
    l.readerState.store(0);
}

bool stopReader(Library& l)
{
    if (l.reader.joinable()) {
        if (l.readerState.load() != 0) {
            int s = l.readerState.load();
            while (s != 0 && !l.readerState.compare_exchange_weak(s, -1)) {
            }
            int polls = 0;
            while (l.readerState.load() != 0 && polls++ < kReaderPolls)
                std::this_thread::sleep_for(std::chrono::milliseconds(kReaderPollMs));
            if (l.readerState.load() != 0)
                return false;
        }
        l.reader.join();
    }
    return true;
}

Library::~Library()
{
    libraryAlive.store(false);
    if (reader.joinable()) {
        readerState.store(-1);
        reader.join();
    }
    closeDevice(*this);
}

template <typename Fn>
int guarded(Fn&& fn, int onError) noexcept
{
    try {
        return fn();
    } catch (...) {
        return onError;
    }
}

} // namespace

std::span<const VendorRow> vendorTable()
{
    return kVendorTable;
}

bool vendorMatch(uint16_t vendorId, uint16_t productId)
{
    for (const auto& row : kVendorTable)
        if (row.vendor == vendorId && (row.product == 0 || row.product == productId))
            return true;
    return false;
}

bool classifyManufacturer(std::u16string_view manufacturer, Classification& out)
{
    manufacturer = manufacturer.substr(0, std::min(manufacturer.size(), kManufacturerChars));
    for (const auto& row : oldDeviceTable())
        if (manufacturer.find(row.pattern) != std::u16string_view::npos) {
            out = {row.type, false};
            return true;
        }
    for (const auto& row : newDeviceTable())
        if (manufacturer.find(row.pattern) != std::u16string_view::npos) {
            out = {row.type, true};
            return true;
        }
    return false;
}

bool admit(const hid::DeviceInfo& info, Classification& out)
{
    // Unknown capabilities come as zero lengths, so such a device is
    // skipped here instead of inheriting anything.
    if (info.inputReportLength != kReportSize || info.outputReportLength != kReportSize)
        return false;
    if (!(info.usagePage == 0xFF00 && info.usage == 0) && !vendorMatch(info.vendorId, info.productId))
        return false;
    return classifyManufacturer(info.manufacturer, out);
}

int runTransaction(uint8_t command, std::span<uint8_t> buffer, size_t requestLength, size_t& answerLength, bool plain,
                   bool* inAnswer, bool* goneUnsent)
{
    if (inAnswer)
        *inAnswer = false;
    if (goneUnsent)
        *goneUnsent = false;
    Library& l = lib();
    if (requestLength > kMaxMessage)
        return kErrRequestTooLong;
    // The lock is the frame's own (its opened node), not a file of this
    // user, so every process and user talking to it is serialised.
    auto dev = currentHandle(l);
    if (!dev)
        return kErrReportIo;
    const auto gone = [&](bool certain) {
        if (goneUnsent)
            *goneUnsent = certain || dev->removed();
    };
    if (dev->removed()) {
        gone(true);
        return kErrReportIo;
    }
    DeviceLockGuard lock(dev);
    if (const int rc = lock.acquire(testing::lockWaitMs()); rc != 0) {
        if (rc == kLockTimeout || rc == kLockGivenUp)
            return rc;
        gone(false);
        return kErrLockObject;
    }
    dev->flushInput();
    const auto& constants = protocolConstants();
    // Only a first packet refused by a node that left is known unsent: of
    // a later one, the frame may have taken the start already.
    bool first = true;
    const int sent = forEachPacket(command, buffer.first(requestLength), plain, constants, [&](Report& packet) {
        const hid::IoResult rc = sendOutputReport(l, packet);
        if (rc != hid::IoResult::Ok && first)
            gone(rc == hid::IoResult::Gone);
        first = false;
        return rc == hid::IoResult::Ok ? 0 : kErrReportIo;
    });
    if (sent != 0)
        return kErrReportIo;

    AnswerAssembler answer(buffer, plain, constants);
    answerLength = 0;
    if (inAnswer)
        *inAnswer = true;
    do {
        uint8_t report[65];
        size_t count = 0;
        if (readInputReport(dev, report, count, l.state.readTimeout) != 0 || count != kReportSize)
            return kErrReportIo;
        if (const int rc = answer.feed(std::span<const uint8_t>(report, kReportSize)); rc != 0)
            return rc;
    } while (!answer.done());
    answerLength = answer.length();
    return 0;
}

namespace testing {
void setReadTimeoutMs(int ms)
{
    lib().readTimeoutOverride.store(ms);
}
void setLockWaitMs(int ms)
{
    lib().lockWaitOverride.store(ms);
}
int lockWaitMs()
{
    const int over = lib().lockWaitOverride.load();
    return over > 0 ? over : kLockWaitMs;
}
} // namespace testing

} // namespace halvern

using namespace halvern;

extern "C" {

int VZ_Dev_Open(int index)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    return guarded([&] {
        Library& l = lib();
        std::lock_guard g(l.api);
        switch (findAndOpenDevice(l, index < 0 ? -2 : index)) {
        case kFound:
            setOpenTimeouts(l);
            return 0;
        case kAlreadyOpen:
            return 0;
        default:
            // The frame a failure let go is gone, and the caller is told so:
            // the next open is by index again.
            forgetChoice(l);
            return kErrNoDevice;
        }
    }, kErrNoDevice);
}

int VZ_Dev_Close(void)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    return guarded([&] {
        Library& l = lib();
        std::lock_guard g(l.api);
        closeDevice(l);
        forgetChoice(l);
        return 0;
    }, 0);
}

int VZ_Dev_Release(void)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    return guarded([&] {
        Library& l = lib();
        std::lock_guard g(l.api);
        if (l.state.open)
            loseFrame(l);
        return 0;
    }, 0);
}

int VZ_Dev_GetInfo(uint16_t ids[2])
{
    platform::hid::CheckOffInterfaceThread(__func__);
    return guarded([&] {
        Library& l = lib();
        std::lock_guard g(l.api);
        if (ids) {
            ids[0] = l.lastVendorId;
            ids[1] = l.lastProductId;
        }
        return 0;
    }, 0);
}

int VZ_Dev_Scan(uint8_t* list, uint8_t* count)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    return guarded([&] {
        Library& l = lib();
        std::lock_guard g(l.api);
        closeDevice(l);
        resetDeviceState(l);
        forgetChoice(l);
        if (findAndOpenDevice(l, kScan) != kFound)
            return kErrNoDevice;
        setOpenTimeouts(l);
        if (list)
            std::memcpy(list, l.list, l.listCount);
        if (count)
            *count = l.listCount;
        return 0;
    }, kErrNoDevice);
}

int VZ_Dev_isNewVersion(uint8_t* isNew)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    return guarded([&] {
        Library& l = lib();
        std::lock_guard g(l.api);
        if (!l.state.open)
            return kErrNoDevice;
        if (!currentHandle(l)) {
            resetDeviceState(l);
            return kErrNoDevice;
        }
        if (isNew)
            *isNew = l.state.newGeneration ? 1 : 0;
        return 0;
    }, kErrNoDevice);
}

int VZ_Dev_Command(uint8_t command, uint8_t* data, int* len)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    return guarded([&] {
        Library& l = lib();
        std::lock_guard g(l.api);
        if (!l.state.open || !currentHandle(l)) {
            if (l.state.open)
                loseFrame(l);
            if (findAndOpenDevice(l, 0) != kFound)
                return kErrNoDevice;
            setOpenTimeouts(l);
        }
        if (command == 0 && !data && !len)
            return l.state.deviceType & 0xFF;
        // The request length is compared unsigned, so a negative one is too long.
        const size_t requestLength = len ? static_cast<size_t>(static_cast<unsigned>(*len)) : 0;
        int rc;
        size_t answerLength = 0;
        bool inAnswer = false;
        bool goneUnsent = false;
        const auto run = [&](bool* unsent) {
            return runTransaction(command, std::span<uint8_t>(data, data ? kMaxMessage : 0), requestLength,
                                  answerLength, l.state.newGeneration != 0, &inAnswer, unsent);
        };
        if (!data && requestLength > 0)
            rc = kErrRequestTooLong;
        else
            rc = run(&goneUnsent);
        // The open node left before anything of the command went out: the
        // chosen frame, when it is back already, gets the command, once.
        // Otherwise the command fails as the loss it met.
        if (rc != 0 && goneUnsent) {
            loseFrame(l);
            if (findAndOpenDevice(l, 0) == kFound) {
                setOpenTimeouts(l);
                rc = run(nullptr);
            }
        }
        if (rc == 0) {
            if (len)
                *len = static_cast<int>(answerLength);
            return 0;
        }
        // Only a failure in the answer clears the length.
        if (len && inAnswer)
            *len = 0;
        // A lock another program holds is no lost frame: the frame stays
        // open, so the next command (a generation query, say) still finds it;
        // nor is a wait the caller gave up.
        if (rc != kLockTimeout && rc != kLockGivenUp)
            loseFrame(l);
        return rc;
    }, kErrReportIo);
}

int VZ_Register(VZ_ReportCallback callback, void* user)
{
    platform::hid::CheckOffInterfaceThread(__func__);
    return guarded([&] {
        Library& l = lib();
        std::lock_guard g(l.api);
        if (!stopReader(l))
            return kErrReaderThread;
        if (!callback)
            return 0;
        l.callback = callback;
        l.callbackUser = user;
        l.readerState.store(0);
        l.readerStarted.store(false);
        l.reader = std::thread(readerThread, std::ref(l));
        for (int polls = 0; polls < kReaderPolls; ++polls) {
            if (l.readerStarted.load())
                return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(kReaderPollMs));
        }
        return l.readerStarted.load() ? 0 : kErrReaderThread;
    }, kErrReaderThread);
}

int VZ_Direct_Write(const uint8_t report[64])
{
    platform::hid::CheckOffInterfaceThread(__func__);
    return guarded([&] {
        Library& l = lib();
        std::lock_guard g(l.api);
        if (!report)
            return kErrReportIo;
        return writeOutputReport(l, std::span<const uint8_t>(report, kReportSize));
    }, kErrReportIo);
}

} // extern "C"
