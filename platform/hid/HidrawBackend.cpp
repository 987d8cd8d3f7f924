/*
 * Finds hidraw nodes through sysfs, describes their top-level collections as separate interfaces
 * and moves reports through the device node. enumerate and open both rely on describeNode, whose
 * result is ordered by collection, so the number in a path is also the index of its entry. open
 * hands the file descriptor to a HidrawDevice, which does its waiting in poll because the node is
 * opened non-blocking. Change listeners are served by one watcher thread, started on demand when a
 * udev monitor exists; mutex_ guards the list and that start.
 */
#include "HidrawBackend.h"

#include "platform/lock/FlockWait.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <libudev.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform::hid {

// Decodes one sequence per pass. A sequence that fails a check gives one U+FFFD and moves on by a
// single byte, so decoding picks up again at the next byte: E2 82 at the end of the text becomes
// two U+FFFD.
std::u16string utf8ToUtf16(std::string_view s)
{
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t c = static_cast<uint8_t>(s[i]);
        uint32_t cp = 0xFFFD;
        size_t n = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 6 || (c >> 4) == 14 || (c >> 3) == 30) {
            const size_t need = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
            uint32_t v = c & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
            // The length test comes first and the loop stops once ok is false, so s[i + k] stays
            // inside the text. E2 82 AC gives 2, then 0x82, then 0x20AC.
            bool ok = i + need <= s.size();
            for (size_t k = 1; ok && k < need; ++k) {
                const uint8_t cc = static_cast<uint8_t>(s[i + k]);
                ok = (cc & 0xC0) == 0x80;
                v = (v << 6) | (cc & 0x3F);
            }
            if (ok && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                cp = v;
                n = need;
            }
        }
        // Code points past 16 bits need a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
        // splits into 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += n;
    }
    return out;
}

namespace {

// A file that can't be opened reads as empty text, the same as an empty file. The line end that
// sysfs puts after a value is cut off, or it would end up in serial numbers and names.
std::string readText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return {};
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '\0'))
        s.pop_back();
    return s;
}

std::vector<uint8_t> readBytes(const fs::path& p, size_t limit)
{
    std::ifstream in(p, std::ios::binary);
    std::vector<uint8_t> out;
    if (!in)
        return out;
    // Reads into a buffer of the full limit and then cuts it to what arrived. Hitting the end of
    // the file early sets the stream's fail state, but gcount still holds the right number;
    // content past the limit is dropped.
    out.resize(limit);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(limit));
    out.resize(static_cast<size_t>(in.gcount()));
    return out;
}

// stoul throws on empty or non-hex text, which is what a missing sysfs file yields through
// readText, so that case ends in the fallback. Parsing stops at the first character that isn't a
// hex digit.
unsigned parseHex(const std::string& s, unsigned fallback)
{
    try {
        size_t used = 0;
        const unsigned long v = std::stoul(s, &used, 16);
        return used ? static_cast<unsigned>(v) : fallback;
    } catch (...) {
        return fallback;
    }
}

// The path with every link followed, one component at a time through
// lstat and readlink. realpath resolves inside the C library, where a test
// harness that serves /sys from elsewhere (umockdev) cannot follow it.
fs::path resolveLinks(const fs::path& path)
{
    std::deque<fs::path> todo(path.begin(), path.end());
    fs::path out;
    int links = 0;
    while (!todo.empty()) {
        const fs::path part = todo.front();
        todo.pop_front();
        if (part == "/") {
            out = "/";
        } else if (part == "..") {
            // out holds no links at this point, so dropping its last component really is the
            // parent folder.
            out = out.parent_path();
        } else if (!part.empty() && part != ".") {
            const fs::path next = out / part;
            std::error_code ec;
            const fs::file_type type = fs::symlink_status(next, ec).type();
            if (type == fs::file_type::not_found || type == fs::file_type::none)
                return {};
            if (type != fs::file_type::symlink) {
                out = next;
                continue;
            }
            const fs::path target = fs::read_symlink(next, ec);
            // The cap on followed links ends a loop of links that point at each other.
            if (ec || ++links > 40)
                return {};
            // The target's components go in front of what is left and are resolved from the folder
            // holding the link, as out doesn't include the link itself. From /sys/class/hidraw, a
            // target ../../devices/x leads to /sys/devices/x; an absolute target starts with "/"
            // and resets out.
            todo.insert(todo.begin(), target.begin(), target.end());
        }
    }
    return out;
}

// The sysfs folder of the HID device behind node hidraw<number>, empty when
// there is none.
fs::path hidDevice(const std::string& sysRoot, unsigned number)
{
    std::error_code ec;
    const fs::path node = fs::absolute(fs::path(sysRoot) / "class/hidraw" / ("hidraw" + std::to_string(number)), ec);
    fs::path hid = resolveLinks(node / "device");
    // Without a "device" link the HID device is the nearest parent that
    // carries a report descriptor.
    for (fs::path p = resolveLinks(node); hid.empty() && !p.empty() && p != p.root_path();) {
        p = p.parent_path();
        if (fs::exists(p / "report_descriptor", ec))
            hid = p;
    }
    return hid;
}

// "hidraw12" -> 12; false for other names.
bool nodeNumber(const std::string& name, unsigned& number)
{
    // At most six digits follow the prefix, so the number can't overflow. A bare "hidraw" is
    // refused.
    if (name.rfind("hidraw", 0) != 0 || name.size() == 6 || name.size() > 12)
        return false;
    number = 0;
    for (size_t i = 6; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return false;
        number = number * 10 + static_cast<unsigned>(name[i] - '0');
    }
    return true;
}

// Splits "<devRoot>/hidrawN[#c]" into N and c.
bool splitPath(const std::string& devRoot, const std::string& path, unsigned& number, unsigned& collection)
{
    const std::string prefix = devRoot + "/";
    if (path.rfind(prefix, 0) != 0)
        return false;
    std::string rest = path.substr(prefix.size());
    collection = 0;
    if (const size_t hash = rest.find('#'); hash != std::string::npos) {
        const std::string c = rest.substr(hash + 1);
        // Up to three digits and nothing else, so stoul below can neither throw nor overflow.
        if (c.empty() || c.size() > 3 || !std::all_of(c.begin(), c.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
            return false;
        collection = static_cast<unsigned>(std::stoul(c));
        rest.resize(hash);
    }
    return nodeNumber(rest, number);
}

// One open collection of a node. It owns fd_ and closes it on destruction; several of these may be
// open on the same node, each with its own file descriptor and its own view of the incoming
// reports.
class HidrawDevice final : public Device {
public:
    HidrawDevice(int fd, DeviceInfo info, bool numbered, std::vector<uint8_t> inputIds, bool filter)
        : fd_(fd), info_(std::move(info)), numbered_(numbered), inputIds_(std::move(inputIds)), filter_(filter) {}
    ~HidrawDevice() override { ::close(fd_); }

    const DeviceInfo& info() const override { return info_; }

    IoResult writeReport(std::span<const uint8_t> report, int timeoutMs) override
    {
        if (report.empty())
            return IoResult::Failed;
        // hidraw takes the Windows form: byte 0 the id, 0 for unnumbered reports.
        pollfd p{fd_, POLLOUT, 0};
        // The write itself doesn't block, so the time-out is spent here. A negative value waits
        // without limit.
        const int r = ::poll(&p, 1, timeoutMs);
        if (r == 0)
            return IoResult::TimedOut;
        if (r < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return gone(errno) ? IoResult::Gone : IoResult::Failed;
        const ssize_t n = ::write(fd_, report.data(), report.size());
        if (n < 0)
            return gone(errno) ? IoResult::Gone : IoResult::Failed;
        // A report goes out in one write or counts as failed; the rest of a short write is not
        // sent on, as it would reach the device as a report of its own.
        return static_cast<size_t>(n) == report.size() ? IoResult::Ok : IoResult::Failed;
    }

    // Loops until a report of this collection arrives, the time runs out or the node fails.
    // Skipped reports and interrupted waits use up the same deadline rather than starting it anew.
    // With a time-out of 0 the first pass still polls once, so a report already queued is
    // delivered; a negative one waits without limit.
    IoResult readReport(std::span<uint8_t> buffer, size_t& received, int timeoutMs) override
    {
        received = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Room for a read of 4096 bytes plus the id byte in front.
        uint8_t raw[4097];
        for (bool first = true;; first = false) {
            int wait = timeoutMs;
            if (timeoutMs >= 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
                // A node that keeps waking the poll without a report for us
                // must still end at the time-out.
                if (!first && left <= 0)
                    return IoResult::TimedOut;
                wait = static_cast<int>(std::max<long long>(0, left));
            }
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, wait);
            if (r == 0)
                return IoResult::TimedOut;
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                return IoResult::Failed;
            }
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
                return IoResult::Gone;
            // Unnumbered reports arrive without the id byte: put a 0 in front.
            const size_t offset = numbered_ ? 0 : 1;
            raw[0] = 0;
            const ssize_t n = ::read(fd_, raw + offset, sizeof raw - 1);
            if (n < 0) {
                // Another wait is right here: the node is non-blocking, so a read may find nothing
                // even though poll reported input.
                if (errno == EAGAIN || errno == EINTR)
                    continue;
                return gone(errno) ? IoResult::Gone : IoResult::Failed;
            }
            if (n == 0)
                return IoResult::Gone;
            size_t total = static_cast<size_t>(n) + offset;
            // A node with several collections carries the reports of all;
            // keep those of ours.
            if (filter_ && numbered_ && std::find(inputIds_.begin(), inputIds_.end(), raw[0]) == inputIds_.end())
                continue;
            // hidraw hands each report over at its own length; Windows pads
            // it to the collection's input report length, and callers count
            // on that length. A longer report is none of this collection's.
            const size_t length = std::min<size_t>(info_.inputReportLength, sizeof raw);
            if (length != 0 && total > length)
                return IoResult::Failed;
            if (total < length) {
                std::memset(raw + total, 0, length - total);
                total = length;
            }
            // A buffer that is too small gets the front of the report, and received tells how much
            // was copied.
            received = std::min(total, buffer.size());
            std::memcpy(buffer.data(), raw, received);
            return IoResult::Ok;
        }
    }

    // On entry byte 0 of the buffer must hold the id of the wanted report, 0 when reports are
    // unnumbered; hidraw reads it from there and overwrites the buffer with the answer. The
    // buffer's size is part of the request code.
    IoResult getFeature(std::span<uint8_t> buffer, size_t& received) override
    {
        received = 0;
        if (buffer.empty())
            return IoResult::Failed;
        const int n = ::ioctl(fd_, HIDIOCGFEATURE(buffer.size()), buffer.data());
        if (n < 0)
            return gone(errno) ? IoResult::Gone : IoResult::Failed;
        received = static_cast<size_t>(n);
        return IoResult::Ok;
    }

    IoResult setFeature(std::span<const uint8_t> report) override
    {
        // The ioctl's request is declared as both reading and writing its buffer, so the caller's
        // const data goes in as a copy.
        std::vector<uint8_t> copy(report.begin(), report.end());
        const int n = ::ioctl(fd_, HIDIOCSFEATURE(copy.size()), copy.data());
        if (n < 0)
            return gone(errno) ? IoResult::Gone : IoResult::Failed;
        return IoResult::Ok;
    }

    // flock on the node itself: every open of it (any collection, any
    // process or user) is serialised, and only those who may open the
    // frame can hold it.
    int lockDevice(int timeoutMs) override
    {
        return platform::FlockWithin(fd_, timeoutMs, LockWaitGiveUp::current());
    }
    void unlockDevice() override { platform::FlockRelease(fd_); }

    // hidraw marks an open node of a device that left with POLLHUP.
    bool removed() override
    {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL));
    }

    void flushInput() override
    {
        uint8_t raw[4096];
        // One read takes one report. The bound keeps a device that sends without pause from
        // holding the caller here.
        for (int i = 0; i < 1024; ++i) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
                return;
            if (::read(fd_, raw, sizeof raw) <= 0)
                return;
        }
    }

private:
    // The errors taken to mean that the device has left, as opposed to a transfer that went wrong
    // on a device still present.
    static bool gone(int err) { return err == ENODEV || err == ENXIO || err == EIO || err == ESHUTDOWN; }

    int fd_;
    DeviceInfo info_;
    // Whether reads from the node already start with the report id; if not, readReport puts a 0
    // there.
    bool numbered_;
    std::vector<uint8_t> inputIds_;
    // Set when the node has more than one collection, as only then can a report belong to another
    // one.
    bool filter_;
};

} // namespace

HidrawBackend::HidrawBackend(std::string sysRoot, std::string devRoot, bool watch)
    : sysRoot_(std::move(sysRoot)), devRoot_(std::move(devRoot))
{
    if (!watch)
        return;
    // The monitor exists before the first walk, so no arrival falls between.
    udev_ = udev_new();
    // Source "udev" delivers events after the udev daemon has handled them, unlike "kernel". By
    // then its rules have been applied to the node, including access rights.
    if (udev_)
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    // Without a working monitor the backend still lists and opens devices. monitor_ goes back to
    // null so that addChangeListener starts no watcher.
    if (monitor_ && (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0
                     || udev_monitor_enable_receiving(monitor_) < 0)) {
        udev_monitor_unref(monitor_);
        monitor_ = nullptr;
    }
}

HidrawBackend::~HidrawBackend()
{
    // The order matters: the eventfd wakes watchLoop from its endless poll, the join waits until
    // it is out, and only then may the descriptors and the monitor it uses be released. Since the
    // join can't be done from the watcher itself, a listener must not destroy the backend.
    if (watcher_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
        watcher_.join();
    }
    if (stopFd_ >= 0)
        ::close(stopFd_);
    if (monitor_)
        udev_monitor_unref(monitor_);
    if (udev_)
        udev_unref(udev_);
}

// Gives an empty list when the node has no HID folder, and one entry without usages or lengths
// when its descriptor can't be parsed.
std::vector<DeviceInfo> HidrawBackend::describeNode(unsigned number) const
{
    std::vector<DeviceInfo> out;
    const std::string name = "hidraw" + std::to_string(number);
    const fs::path hid = hidDevice(sysRoot_, number);
    std::error_code ec;
    if (hid.empty())
        return out;

    DeviceInfo base;
    base.path = devRoot_ + "/" + name;
    // HID_ID=0003:00001FF7:00000013 (bus, vendor, product).
    std::istringstream uevent(readText(hid / "uevent"));
    for (std::string line; std::getline(uevent, line);) {
        if (line.rfind("HID_ID=", 0) == 0) {
            const std::string id = line.substr(7);
            const size_t a = id.find(':'), b = id.rfind(':');
            // For the sample above the colons are at 4 and 13, so the vendor is the 8 characters
            // from 5 on, 0x1FF7, and the product is what follows 13, 0x13. A single colon makes a
            // equal b and leaves both ids alone.
            if (a != std::string::npos && b != a) {
                base.vendorId = static_cast<uint16_t>(parseHex(id.substr(a + 1, b - a - 1), 0));
                base.productId = static_cast<uint16_t>(parseHex(id.substr(b + 1), 0));
            }
        } else if (line.rfind("HID_UNIQ=", 0) == 0) {
            base.serialNumber = utf8ToUtf16(line.substr(9));
        }
    }
    // Strings and the interface number come from the USB parents.
    const fs::path root = resolveLinks(fs::absolute(fs::path(sysRoot_), ec));
    fs::path child;
    // Climbs until a folder has idVendor, which marks the USB device. child trails one level
    // behind and is then the USB interface folder, the place of bInterfaceNumber. A device on
    // another bus finds no such folder, and the climb ends at the sysfs root with the strings
    // unset.
    for (fs::path p = hid.parent_path(); !p.empty() && p != p.root_path() && p != root; p = p.parent_path()) {
        if (fs::exists(p / "idVendor", ec)) {
            base.manufacturer = utf8ToUtf16(readText(p / "manufacturer"));
            base.product = utf8ToUtf16(readText(p / "product"));
            // A serial from HID_UNIQ wins over that of the USB device.
            if (base.serialNumber.empty())
                base.serialNumber = utf8ToUtf16(readText(p / "serial"));
            base.versionNumber = static_cast<uint16_t>(parseHex(readText(p / "bcdDevice"), 0));
            if (!child.empty() && fs::exists(child / "bInterfaceNumber", ec))
                base.interfaceNumber = static_cast<int>(parseHex(readText(child / "bInterfaceNumber"), 0));
            break;
        }
        child = p;
    }

    ReportDescriptorInfo desc;
    const auto bytes = readBytes(hid / "report_descriptor", 4096);
    if (bytes.empty() || !parseReportDescriptor(bytes, desc) || desc.collections.empty()) {
        // Capabilities unknown: report lengths stay 0, so no caller admits it.
        out.push_back(base);
        return out;
    }
    // The first collection keeps the plain node path and the second gets "#1", matching what
    // splitPath reads back. Keep this order, as open uses the number as an index.
    for (size_t c = 0; c < desc.collections.size(); ++c) {
        const CollectionCaps& caps = desc.collections[c];
        DeviceInfo info = base;
        if (c > 0)
            info.path.append(1, '#').append(std::to_string(c));
        info.usagePage = caps.usagePage;
        info.usage = caps.usage;
        info.inputReportLength = caps.inputReportLength;
        info.outputReportLength = caps.outputReportLength;
        info.featureReportLength = caps.featureReportLength;
        info.outputReportId = caps.firstOutputReportId;
        out.push_back(std::move(info));
    }
    return out;
}

std::vector<DeviceInfo> HidrawBackend::enumerate()
{
    std::vector<unsigned> numbers;
    std::error_code ec;
    // A missing class folder sets ec and gives an empty list rather than an exception.
    for (fs::directory_iterator it(fs::path(sysRoot_) / "class/hidraw", ec), end; !ec && it != end; it.increment(ec)) {
        unsigned n;
        if (nodeNumber(it->path().filename().string(), n))
            numbers.push_back(n);
    }
    // Directory order is arbitrary; sorting numbers rather than names puts hidraw2 before
    // hidraw10.
    std::sort(numbers.begin(), numbers.end());
    std::vector<DeviceInfo> out;
    for (unsigned n : numbers)
        for (auto& info : describeNode(n))
            out.push_back(std::move(info));
    return out;
}

std::unique_ptr<Device> HidrawBackend::open(const std::string& path)
{
    unsigned number, collection;
    if (!splitPath(devRoot_, path, number, collection))
        return nullptr;
    // Looks the node up afresh, so a path kept from an earlier enumerate fails here if the node is
    // gone or no longer has that collection.
    auto infos = describeNode(number);
    if (collection >= infos.size())
        return nullptr;
    DeviceInfo info = infos[collection];
    const std::string node = devRoot_ + "/hidraw" + std::to_string(number);
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    hidraw_devinfo raw{};
    if (::ioctl(fd, HIDIOCGRAWINFO, &raw) == 0) {
        // The kernel declares vendor and product as signed 16-bit.
        info.vendorId = static_cast<uint16_t>(raw.vendor);
        info.productId = static_cast<uint16_t>(raw.product);
    }
    ReportDescriptorInfo desc;
    const fs::path hid = hidDevice(sysRoot_, number);
    const auto bytes = hid.empty() ? std::vector<uint8_t>{} : readBytes(hid / "report_descriptor", 4096);
    // Parsed again because the entries from describeNode carry neither the input report ids nor
    // the numbering. When this fails, the device counts as unnumbered and its reports aren't
    // filtered.
    const bool parsed = !bytes.empty() && parseReportDescriptor(bytes, desc) && collection < desc.collections.size();
    std::vector<uint8_t> ids = parsed ? desc.collections[collection].inputReportIds : std::vector<uint8_t>{};
    return std::make_unique<HidrawDevice>(fd, std::move(info), parsed && desc.numberedReports, std::move(ids),
                                          parsed && desc.collections.size() > 1);
}

// A listener is registered even without a monitor, but then it isn't called. Ids count up and
// aren't reused, so a stale id can't remove a newer listener.
int HidrawBackend::addChangeListener(ChangeListener listener)
{
    std::lock_guard lock(mutex_);
    const int id = nextListener_++;
    listeners_.emplace_back(id, std::move(listener));
    // Being under the lock, two first listeners can't both start a thread. If no eventfd was to be
    // had, the next call tries again. The thread runs on after the last listener is removed, until
    // destruction.
    if (monitor_ && !watcher_.joinable()) {
        stopFd_ = ::eventfd(0, EFD_CLOEXEC);
        if (stopFd_ >= 0)
            watcher_ = std::thread([this] { watchLoop(); });
    }
    return id;
}

void HidrawBackend::removeChangeListener(int id)
{
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

void HidrawBackend::watchLoop()
{
    pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {stopFd_, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the monitor, so a pending event can't delay the stop.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        // The event has to be taken off the socket or poll would return at once again. Its content
        // is dropped: listeners learn that something changed, not what, and can call enumerate to
        // find out.
        if (udev_device* dev = udev_monitor_receive_device(monitor_))
            udev_device_unref(dev);
        // The calls run on a copy, outside the lock, so a listener may itself add or remove
        // listeners without a deadlock. A removal made during a round takes effect with the next
        // copy.
        std::vector<ChangeListener> copy;
        {
            std::lock_guard lock(mutex_);
            for (auto& l : listeners_)
                copy.push_back(l.second);
        }
        for (auto& l : copy)
            l();
    }
}

} // namespace platform::hid
