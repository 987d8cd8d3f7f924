// HID device access behind one small interface, so the device libraries and
// programs run unchanged on Linux hidraw and on in-process emulated frames.
#pragma once

#include "FramesEmulated.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::hid {

// What the Windows HID attributes and capabilities tell about one interface.
// Report lengths are given Windows-style: the largest report of that kind
// plus one byte for the report id (0 when the device has no such report).
struct DeviceInfo {
    std::string path;            // stable name, used to open the device
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t versionNumber = 0;
    std::u16string manufacturer; // manufacturer string, empty when unknown
    std::u16string product;
    std::u16string serialNumber;
    uint16_t usagePage = 0;      // top-level collection
    uint16_t usage = 0;
    uint16_t inputReportLength = 0;
    uint16_t outputReportLength = 0;
    uint16_t featureReportLength = 0;
    int outputReportId = -1;     // first output report id, -1 when none is declared
    int interfaceNumber = -1;    // USB interface, -1 when unknown
};

enum class IoResult { Ok, TimedOut, Failed, Gone };

// One open interface. Reports are always in the Windows form: byte 0 is the
// report id (0 for devices without numbered reports), then the report data.
class Device {
public:
    virtual ~Device() = default;
    virtual const DeviceInfo& info() const = 0;
    // Writes one output report; waits at most timeoutMs (-1: no limit).
    virtual IoResult writeReport(std::span<const uint8_t> report, int timeoutMs) = 0;
    // Reads one input report into buffer; `received` is its length.
    virtual IoResult readReport(std::span<uint8_t> buffer, size_t& received, int timeoutMs) = 0;
    virtual IoResult getFeature(std::span<uint8_t> buffer, size_t& received) = 0;
    virtual IoResult setFeature(std::span<const uint8_t> report) = 0;
    // Drops input reports that arrived and were not read yet.
    virtual void flushInput() = 0;
    // Serialises commands to this one device across every open handle,
    // thread, process and user: an exclusive lock on the device itself,
    // waited for at most timeoutMs. 0 held, 258 timed out, 259 given up
    // (LockWaitGiveUp), -99 no lock can be taken (a device without one
    // never runs unserialised).
    virtual int lockDevice(int timeoutMs) { return -99; }
    // Drops the lock this handle holds; closing the handle drops it too.
    virtual void unlockDevice() {}
    // True once the device node this handle opened has left: whatever is
    // found at its path afterwards is another node (the kernel hands a
    // freed hidraw number to the next device plugged).
    virtual bool removed() { return false; }
};

// While one lives on a thread, that thread's lock waits end with 259 (and
// nothing is sent) once `flag` is set: the flag is the job's own cancel
// state, made at its start and gone at its end. A command whose lock was
// taken already runs to its end.
class LockWaitGiveUp {
public:
    explicit LockWaitGiveUp(const std::atomic<bool>& flag);
    ~LockWaitGiveUp();
    LockWaitGiveUp(const LockWaitGiveUp&) = delete;
    LockWaitGiveUp& operator=(const LockWaitGiveUp&) = delete;
    // The calling thread's flag, or null.
    static const std::atomic<bool>* current();

private:
    const std::atomic<bool>* previous_;
};

class Backend {
public:
    virtual ~Backend() = default;
    // Present HID interfaces in a stable order.
    virtual std::vector<DeviceInfo> enumerate() = 0;
    // nullptr when the device is gone or cannot be opened.
    virtual std::unique_ptr<Device> open(const std::string& path) = 0;
    // Called (from any thread) after a device arrived or left.
    using ChangeListener = std::function<void()>;
    virtual int addChangeListener(ChangeListener listener) = 0;
    virtual void removeChangeListener(int id) = 0;
};

// The process-wide backend: the emulated bus (with the frames it lists
// plugged in) when TOUCHFRAME_EMULATE is set, otherwise hidraw.
Backend& defaultBackend();

// Replaces the process-wide backend (tests and tools); nullptr restores the
// choice by TOUCHFRAME_EMULATE. The backend must outlive its use.
void setDefaultBackend(Backend* backend);

} // namespace platform::hid
