/*
 * Keeps the process's list of emulated HID endpoints and hands out handles that behave like
 * separately opened device nodes. A host write runs straight into the endpoint's callback on the
 * calling thread, and whatever the endpoint sends is copied into the queue of each attached
 * handle, where a read waits for it. Locks nest in one order, bus, then endpoint, then handle,
 * while callbacks, listeners and the contact chooser run outside all three. Unplugging takes the
 * endpoint off the list first, then marks its handles gone and wakes their readers, and tells the
 * listeners last.
 */
#include "EmulatedBus.h"

#include "platform/lock/FlockWait.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <unistd.h>

namespace platform::hid {

// One open handle: its own queue of input reports, bounded like a driver's
// input buffers (the oldest report goes when it is full).
class EmulatedHandle final : public Device {
public:
    explicit EmulatedHandle(std::shared_ptr<EmulatedEndpoint> endpoint)
        : endpoint_(std::move(endpoint)), info_(endpoint_->info())
    {
        // Read once per handle: a later setNodeFile changes only handles opened after it.
        // usesNode_ is set before the open, so a failed open leaves nodeFd_ at -1 and does not
        // fall back to the in-process lock.
        if (const std::string node = endpoint_->nodeFile(); !node.empty()) {
            usesNode_ = true;
            nodeFd_ = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
        }
        // Comes last because reports can arrive from another thread as soon as the endpoint knows
        // this handle.
        endpoint_->attach(this);
    }
    ~EmulatedHandle() override
    {
        // unlockFor does nothing unless this handle is the holder, so it needs no check here.
        // Detaching waits for a delivery in progress, which still uses the raw pointer to this
        // handle.
        endpoint_->unlockFor(this);
        endpoint_->detach(this);
        if (nodeFd_ >= 0)
            ::close(nodeFd_);
    }

    const DeviceInfo& info() const override { return info_; }

    IoResult writeReport(std::span<const uint8_t> report, int) override
    {
        // Both tests are needed: an endpoint plugged in again reads as plugged, yet a handle from
        // before the unplug stays gone.
        if (!endpoint_->plugged() || disconnected())
            return IoResult::Gone;
        if (endpoint_->refusesOutputReport(report))
            return IoResult::Failed;
        // mutex_ must not be held here: the endpoint may answer from inside the callback, and
        // sendInputReport then pushes into this same handle.
        endpoint_->onOutputReport(report);
        return IoResult::Ok;
    }

    IoResult readReport(std::span<uint8_t> buffer, size_t& received, int timeoutMs) override
    {
        received = 0;
        std::unique_lock lock(mutex_);
        auto ready = [&] { return !queue_.empty() || gone_; };
        if (timeoutMs < 0)
            cv_.wait(lock, ready);
        else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
            return IoResult::TimedOut;
        // The wait ended because there was a report or the handle was gone, so an empty queue can
        // only mean gone.
        if (queue_.empty())
            return IoResult::Gone;
        // r refers into the queue, so the pop has to follow the copy. A report longer than the
        // buffer is cut and its rest is lost: 64 bytes read into a 10-byte buffer give received =
        // 10.
        const auto& r = queue_.front();
        received = std::min(r.size(), buffer.size());
        std::memcpy(buffer.data(), r.data(), received);
        queue_.pop_front();
        return IoResult::Ok;
    }

    IoResult getFeature(std::span<uint8_t> buffer, size_t& received) override
    {
        received = 0;
        if (!endpoint_->plugged())
            return IoResult::Gone;
        return endpoint_->onGetFeature(buffer, received);
    }

    IoResult setFeature(std::span<const uint8_t> report) override
    {
        if (!endpoint_->plugged())
            return IoResult::Gone;
        return endpoint_->onSetFeature(report);
    }

    void flushInput() override
    {
        std::lock_guard lock(mutex_);
        queue_.clear();
    }

    // Plugged back, the endpoint is a new node: this handle stays gone.
    bool removed() override { return disconnected(); }

    // With a node file the lock is the hidraw one, on this handle's own open
    // of it; a node file that could not be opened gives no lock at all.
    int lockDevice(int timeoutMs) override
    {
        if (usesNode_)
            return platform::FlockWithin(nodeFd_, timeoutMs, LockWaitGiveUp::current());
        return endpoint_->lockFor(this, timeoutMs);
    }
    void unlockDevice() override
    {
        if (usesNode_)
            platform::FlockRelease(nodeFd_);
        else
            endpoint_->unlockFor(this);
    }

    void push(std::span<const uint8_t> report)
    {
        {
            std::lock_guard lock(mutex_);
            // Makes room before adding, so the queue never exceeds the limit: with 512 unread
            // reports, the next one pushes out the first.
            if (queue_.size() >= kQueueLimit)
                queue_.pop_front();
            queue_.emplace_back(report.begin(), report.end());
        }
        cv_.notify_one();
    }

    void disconnect()
    {
        {
            std::lock_guard lock(mutex_);
            gone_ = true;
            queue_.clear();
        }
        // Wakes every blocked reader, since all of them must return, whereas one new report in
        // push serves only one reader.
        cv_.notify_all();
    }

private:
    static constexpr size_t kQueueLimit = 512;
    bool disconnected()
    {
        std::lock_guard lock(mutex_);
        return gone_;
    }

    // Must stay declared before info_, whose initialiser reads through it. The shared ownership
    // keeps the endpoint alive for this handle after the bus has dropped it.
    std::shared_ptr<EmulatedEndpoint> endpoint_;
    DeviceInfo info_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::vector<uint8_t>> queue_;
    bool gone_ = false;
    bool usesNode_ = false;
    int nodeFd_ = -1;
};

EmulatedEndpoint::EmulatedEndpoint(DeviceInfo info) : info_(std::move(info)) {}
EmulatedEndpoint::~EmulatedEndpoint() = default;

DeviceInfo EmulatedEndpoint::info() const
{
    std::lock_guard lock(mutex_);
    return info_;
}

void EmulatedEndpoint::sendInputReport(std::span<const uint8_t> report)
{
    if (!plugged())
        return;
    std::lock_guard lock(mutex_);
    // Holding mutex_ through the loop keeps each handle alive, because its destructor must pass
    // detach first.
    for (EmulatedHandle* h : handles_)
        h->push(report);
}

// The path is copied and mutex_ released before the bus is called, since the bus lookup calls
// info(), which locks the same mutex and would deadlock.
void EmulatedEndpoint::unplug()
{
    std::string path;
    {
        std::lock_guard lock(mutex_);
        path = info_.path;
    }
    EmulatedBus::instance().unplug(path);
}

void EmulatedEndpoint::setNodeFile(std::string path)
{
    std::lock_guard lock(mutex_);
    nodeFile_ = std::move(path);
}

std::string EmulatedEndpoint::nodeFile() const
{
    std::lock_guard lock(mutex_);
    return nodeFile_;
}

void EmulatedEndpoint::attach(EmulatedHandle* handle)
{
    std::lock_guard lock(mutex_);
    handles_.push_back(handle);
    // disconnectAll clears plugged_ under this same mutex, so a handle opened during an unplug is
    // either in its list or caught here.
    if (!plugged())
        handle->disconnect();
}

void EmulatedEndpoint::detach(EmulatedHandle* handle)
{
    std::lock_guard lock(mutex_);
    std::erase(handles_, handle);
}

int EmulatedEndpoint::lockFor(const EmulatedHandle* handle, int timeoutMs)
{
    std::unique_lock lock(lockMutex_);
    // Taking the lock again succeeds but is not counted: a single unlockFor frees it, however
    // often it was taken.
    if (lockHolder_ == handle)
        return 0;
    // Handed over in the order asked, so a handle that lets go and asks
    // again at once never passes one already waiting.
    lockWaiters_.push_back(handle);
    // In short slices, so a wait the user gives up ends soon; a given-up
    // wait takes no lock even when it was freed meanwhile.
    const std::atomic<bool>* giveUp = LockWaitGiveUp::current();
    const auto gaveUp = [&] { return giveUp && giveUp->load(); };
    const auto free = [&] { return lockHolder_ == nullptr && lockWaiters_.front() == handle; };
    // A negative timeout counts as 0 here, not as endless: the lock is tried once and the call
    // returns.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    const auto ended = [&] { return gaveUp() || free(); };
    for (bool end = ended(); !end && std::chrono::steady_clock::now() < deadline;)
        end = lockFreed_.wait_until(
            lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)), ended);
    const bool given = gaveUp();
    const bool got = !given && free();
    // Leaves the queue on every outcome; an entry left at the front would keep all later handles
    // from the lock.
    std::erase(lockWaiters_, handle);
    if (!got) {
        // If B and C wait and B leaves the front, C may already have been woken and gone back to
        // sleep behind B. Without this it would notice only when its 20 ms slice ends.
        lockFreed_.notify_all(); // the next in line may take it now
        return given ? 259 : 258;
    }
    lockHolder_ = handle;
    return 0;
}

void EmulatedEndpoint::unlockFor(const EmulatedHandle* handle)
{
    {
        std::lock_guard lock(lockMutex_);
        if (lockHolder_ != handle)
            return;
        lockHolder_ = nullptr;
    }
    // Wakes all waiters because only the front one may take the lock, and notify_one could pick
    // another.
    lockFreed_.notify_all();
}

void EmulatedEndpoint::disconnectAll()
{
    std::lock_guard lock(mutex_);
    plugged_ = false;
    for (EmulatedHandle* h : handles_)
        h->disconnect();
}

EmulatedBus::EmulatedBus() : numbering_(PathNumbering::LowestFree) {}

std::string EmulatedBus::pathOf(unsigned number)
{
    return "emulated:" + std::to_string(number);
}

void EmulatedBus::setPathNumbering(PathNumbering numbering)
{
    std::lock_guard lock(mutex_);
    numbering_ = numbering;
}

EmulatedBus& EmulatedBus::instance()
{
    static EmulatedBus bus;
    return bus;
}

std::string EmulatedBus::plug(std::shared_ptr<EmulatedEndpoint> endpoint)
{
    std::string path;
    {
        std::lock_guard lock(mutex_);
        // The counter advances in both modes, so after three plugs a switch to CountUp continues
        // at 3. With LowestFree the loop tries 0, 1 and so on: if emulated:0 and emulated:2 are
        // plugged, the new path is emulated:1.
        unsigned number = nextNumber_++;
        if (numbering_ == PathNumbering::LowestFree)
            for (number = 0; std::ranges::any_of(endpoints_, [&](const auto& e) { return e->info().path == pathOf(number); });)
                ++number;
        path = pathOf(number);
        {
            std::lock_guard elock(endpoint->mutex_);
            endpoint->info_.path = path;
        }
        endpoint->plugged_ = true;
        endpoints_.push_back(std::move(endpoint));
    }
    // Called after the bus lock is released, since notify() takes it again and a listener may call
    // back into the bus.
    notify();
    return path;
}

bool EmulatedBus::unplug(const std::string& path)
{
    std::shared_ptr<EmulatedEndpoint> gone;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(endpoints_.begin(), endpoints_.end(), [&](const auto& e) { return e->info().path == path; });
        if (it == endpoints_.end())
            return false;
        gone = *it;
        endpoints_.erase(it);
    }
    gone->disconnectAll();
    notify();
    return true;
}

void EmulatedBus::unplugAll()
{
    std::vector<std::shared_ptr<EmulatedEndpoint>> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(endpoints_);
        // Raised under the lock that empties the list, and also when nothing was plugged.
        // Listeners, in contrast, are called once for the whole clearing and not at all for an
        // empty bus.
        ++epoch_;
    }
    for (auto& e : all)
        e->disconnectAll();
    if (!all.empty())
        notify();
}

std::shared_ptr<EmulatedEndpoint> EmulatedBus::find(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    for (const auto& e : endpoints_)
        if (e->info().path == path)
            return e;
    return nullptr;
}

namespace {

// The programs keep a device's path in their own form, which ends with the
// bus path after a '#' (and may be lower case, as the bus paths are).
bool PathNames(const std::string& chosen, const std::string& path)
{
    // For "x#emulated:1" and "emulated:1" the sizes are 12 and 10, so the compare starts at index
    // 2 and index 1 must be '#'. The size test keeps that index from going below zero.
    return chosen == path ||
           (chosen.size() > path.size() && chosen.compare(chosen.size() - path.size(), path.size(), path) == 0 &&
            chosen[chosen.size() - path.size() - 1] == '#');
}

} // namespace

void EmulatedBus::setContactChooser(std::function<std::string()> chooser)
{
    std::lock_guard lock(mutex_);
    chooser_ = std::move(chooser);
}

std::optional<ScreenPoint> EmulatedBus::screenContact(const ScreenContact& contact)
{
    std::vector<std::shared_ptr<EmulatedEndpoint>> endpoints;
    std::function<std::string()> chooser;
    std::shared_ptr<EmulatedEndpoint> holder;
    {
        std::lock_guard lock(mutex_);
        endpoints = endpoints_;
        chooser = chooser_;
        // Held weakly, so a press does not keep a frame alive. Once the frame is destroyed, a
        // contact still down is handled as a new press.
        holder = contactEndpoint_.lock();
    }
    // A contact stays on the frame that took its press, up to its lift.
    if (holder) {
        if (!contact.down) {
            std::lock_guard lock(mutex_);
            contactEndpoint_.reset();
        }
        // A holder that was unplugged yields nothing; the contact does not move over to another
        // frame.
        return holder->plugged() ? holder->onScreenContact(contact) : std::nullopt;
    }
    if (!contact.down)
        return std::nullopt;
    // Without the bus lock: a frame may answer through its own lock, and the
    // chooser may look at the program's state.
    const std::string chosen = chooser ? chooser() : std::string();
    if (!chosen.empty())
        for (const auto& e : endpoints)
            if (e->plugged() && PathNames(chosen, e->info().path)) {
                // The braces copy e before the assignment replaces the vector it refers into; the
                // loop must then stop, as its iterators are no longer valid. With one frame left
                // there is no fallback if that frame returns nothing.
                endpoints = {e};
                break;
            }
    for (const auto& e : endpoints)
        if (e->plugged())
            if (auto p = e->onScreenContact(contact)) {
                // A planted contact is not remembered, so the next press goes through the chooser
                // again.
                if (!contact.plant) {
                    std::lock_guard lock(mutex_);
                    contactEndpoint_ = e;
                }
                return p;
            }
    return std::nullopt;
}

std::vector<DeviceInfo> EmulatedBus::enumerate()
{
    std::lock_guard lock(mutex_);
    std::vector<DeviceInfo> out;
    for (const auto& e : endpoints_)
        out.push_back(e->info());
    return out;
}

std::unique_ptr<Device> EmulatedBus::open(const std::string& path)
{
    auto e = find(path);
    if (!e)
        return nullptr;
    // The endpoint may be unplugged between find and here; the handle is still returned, but
    // already gone.
    return std::make_unique<EmulatedHandle>(std::move(e));
}

int EmulatedBus::addChangeListener(ChangeListener listener)
{
    std::lock_guard lock(mutex_);
    const int id = nextListener_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

void EmulatedBus::removeChangeListener(int id)
{
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

void EmulatedBus::notify()
{
    // Listeners run from a copy, so they may add or remove listeners without deadlock. One removed
    // while a round is under way can still be called in that round.
    std::vector<ChangeListener> copy;
    {
        std::lock_guard lock(mutex_);
        for (auto& l : listeners_)
            copy.push_back(l.second);
    }
    for (auto& l : copy)
        l();
}

namespace {

std::mutex& kindsMutex()
{
    // Built on first use, so a registration made during static initialisation finds it ready
    // whatever the order of the source files.
    static std::mutex m;
    return m;
}

std::vector<EmulatedKind>& kindTable()
{
    static std::vector<EmulatedKind> kinds;
    return kinds;
}

} // namespace

void registerEmulatedKind(const EmulatedKind& kind)
{
    std::lock_guard lock(kindsMutex());
    auto& kinds = kindTable();
    // Compares the text, not the pointers. Only the pointer is stored, so the kind string must
    // outlive the table.
    auto it = std::find_if(kinds.begin(), kinds.end(), [&](const EmulatedKind& k) { return std::string(k.kind) == kind.kind; });
    if (it != kinds.end())
        *it = kind;
    else
        kinds.push_back(kind);
}

std::vector<EmulatedKind> emulatedKinds()
{
    std::lock_guard lock(kindsMutex());
    return kindTable();
}

int plugFromList(EmulatedBus& bus, const std::string& list, std::string& error)
{
    int plugged = 0;
    size_t start = 0;
    // For "a:x,b:y" (size 7) the entries are 0 to 3 and 4 to 7; start then becomes 8 and ends the
    // loop. Empty entries, as from a trailing comma, are skipped without a note.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos)
            comma = list.size();
        const std::string entry = list.substr(start, comma - start);
        start = comma + 1;
        if (entry.empty())
            continue;
        // Only the first colon splits, so a name may contain more. Spaces are kept: " new" does
        // not match "new".
        const size_t colon = entry.find(':');
        const std::string kind = entry.substr(0, colon);
        const std::string name = colon == std::string::npos ? std::string() : entry.substr(colon + 1);
        // A copy that must live as long as found, which points into it.
        const auto kinds = emulatedKinds();
        const EmulatedKind* found = nullptr;
        for (const auto& k : kinds)
            if (kind == k.kind)
                found = &k;
        auto note = [&](const std::string& what) {
            if (!error.empty())
                error += "; ";
            error += "'" + entry + "': " + what;
        };
        if (!found) {
            note("unknown kind");
            continue;
        }
        if (name.empty()) {
            note("no name after the kind");
            continue;
        }
        auto endpoint = found->make(name);
        if (!endpoint) {
            note("no such frame in this build (or a size it cannot lay out for its device type)");
            continue;
        }
        bus.plug(std::move(endpoint));
        ++plugged;
    }
    return plugged;
}

} // namespace platform::hid
