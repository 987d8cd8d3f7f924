// In-process HID bus for emulated frames. Frames are plugged and unplugged
// while the program runs; every open handle gets its own queue of input
// reports, as every open hidraw node does.
#pragma once

#include "HidBackend.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::hid {

class EmulatedHandle;

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// A contact a person makes on the display over an emulated frame (with the
// mouse, say): 0..1 across the primary display in each axis, and the same
// point in pixels of the virtual desktop.
struct ScreenContact {
    double x = 0;
    double y = 0;
    bool down = false; // false: the contact is lifted
    double desktopX = 0, desktopY = 0;
    PixelRect desktop; // the virtual desktop
    // Shift held at the press: a still finger that stays until pressed again.
    bool plant = false;
};

// Where the frame's touch input puts a contact: 0..1 across the display.
struct ScreenPoint {
    double x = 0;
    double y = 0;
};

// One emulated HID interface. Subclasses answer output reports by sending
// input reports. The callbacks run on the thread that wrote the report,
// never with a lock of the bus held, so an endpoint may unplug itself.
class EmulatedEndpoint : public std::enable_shared_from_this<EmulatedEndpoint> {
public:
    explicit EmulatedEndpoint(DeviceInfo info);
    virtual ~EmulatedEndpoint();
    EmulatedEndpoint(const EmulatedEndpoint&) = delete;
    EmulatedEndpoint& operator=(const EmulatedEndpoint&) = delete;

    // The path is the one the bus gave at plugging.
    DeviceInfo info() const;
    bool plugged() const { return plugged_.load(); }

    // A report the host wrote (Windows form: byte 0 the report id).
    virtual void onOutputReport(std::span<const uint8_t> report) = 0;
    // A report the endpoint refuses at the write (it stays plugged): the
    // host's write fails and the endpoint never sees it.
    virtual bool refusesOutputReport(std::span<const uint8_t>) { return false; }
    virtual IoResult onGetFeature(std::span<uint8_t> buffer, size_t& received) { return IoResult::Failed; }
    virtual IoResult onSetFeature(std::span<const uint8_t> report) { return IoResult::Failed; }
    // A contact on the display over this frame: the frame reports it on its
    // own reports and returns where its touch input places it; a frame that
    // senses no touches returns nothing.
    virtual std::optional<ScreenPoint> onScreenContact(const ScreenContact& contact) { return std::nullopt; }

    // Delivers one input report (Windows form) to every open handle.
    void sendInputReport(std::span<const uint8_t> report);
    // Removes this endpoint from the bus it is plugged into.
    void unplug();
    // A file that stands for the frame's device node: handles opened from
    // now on take the command lock with flock on it, as on a hidraw node, so
    // another process (a test's child) can hold the lock. Empty: the lock
    // stays among this process's handles.
    void setNodeFile(std::string path);
    std::string nodeFile() const;

private:
    friend class EmulatedBus;
    friend class EmulatedHandle;
    void attach(EmulatedHandle* handle);
    void detach(EmulatedHandle* handle);
    void disconnectAll();
    // The device's own command lock, as flock on a hidraw node: one holder
    // among all handles of this frame, whatever thread or runtime folder.
    int lockFor(const EmulatedHandle* handle, int timeoutMs);
    void unlockFor(const EmulatedHandle* handle);

    mutable std::mutex mutex_;
    DeviceInfo info_;
    std::vector<EmulatedHandle*> handles_;
    std::string nodeFile_;
    std::atomic<bool> plugged_{false};
    std::mutex lockMutex_;
    std::condition_variable lockFreed_;
    const EmulatedHandle* lockHolder_ = nullptr;
    // Handles waiting for the lock, in the order they asked.
    std::vector<const EmulatedHandle*> lockWaiters_;
};

class EmulatedBus final : public Backend {
public:
    // The one bus of the process (it lives in libTfDevices.so, so every
    // library and program of the process shares it).
    static EmulatedBus& instance();

    // How plug() numbers paths: the lowest number no plugged endpoint has,
    // as the kernel numbers hidraw nodes (a frame plugged after another left
    // takes that one's path; the default), or for ever upwards.
    enum class PathNumbering { CountUp, LowestFree };
    void setPathNumbering(PathNumbering numbering);
    // Plugs an endpoint and returns its path ("emulated:<n>").
    std::string plug(std::shared_ptr<EmulatedEndpoint> endpoint);
    // Unplugs by path; open handles of it report Gone from then on.
    bool unplug(const std::string& path);
    void unplugAll();
    // Counts unplugAll calls: a frame coming back from a restart stays away
    // when the bus was cleared meanwhile.
    uint64_t epoch() const { return epoch_.load(); }
    std::shared_ptr<EmulatedEndpoint> find(const std::string& path) const;
    // Hands a contact on the display to the chosen frame (below), else to the
    // first plugged frame that senses touches; nothing when none does. Moves
    // and the lift go to the frame that took the press.
    std::optional<ScreenPoint> screenContact(const ScreenContact& contact);
    // Names the frame (by its path, or a path ending in "#" and it) that the next press goes to; empty or an
    // unplugged path: the first that senses touches. Called at each press.
    void setContactChooser(std::function<std::string()> chooser);

    std::vector<DeviceInfo> enumerate() override;
    std::unique_ptr<Device> open(const std::string& path) override;
    int addChangeListener(ChangeListener listener) override;
    void removeChangeListener(int id) override;

private:
    EmulatedBus();
    void notify();
    static std::string pathOf(unsigned number);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<EmulatedEndpoint>> endpoints_;
    unsigned nextNumber_ = 0;
    PathNumbering numbering_;
    std::vector<std::pair<int, ChangeListener>> listeners_;
    int nextListener_ = 1;
    std::atomic<uint64_t> epoch_{0};
    std::function<std::string()> chooser_;
    std::weak_ptr<EmulatedEndpoint> contactEndpoint_;
};

// Plugs the frames a TOUCHFRAME_EMULATE value lists ("kind:name,kind:name").
// Unknown kinds and empty names are reported in `error` and skipped.
// Returns the number of frames plugged.
int plugFromList(EmulatedBus& bus, const std::string& list, std::string& error);

// One kind of emulated frame: builds the endpoint for a name such as
// "Touch p503". The emulators register their kinds (this layer knows none).
struct EmulatedKind {
    const char* kind;
    std::shared_ptr<EmulatedEndpoint> (*make)(const std::string& name);
};
// A later registration of the same kind replaces the earlier one.
void registerEmulatedKind(const EmulatedKind& kind);
std::vector<EmulatedKind> emulatedKinds();

} // namespace platform::hid
