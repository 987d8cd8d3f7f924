// A frame in memory behind FrameAccess, counting device calls.
#pragma once

#include "FrameAccess.h"
#include "HotKeyBar.h"

#include <algorithm>
#include <string>
#include <vector>

namespace korvane::test {

// Tests set the public fields to choose what the frame answers, and read them back to see what was
// written to it. An answer is copied out only when cmd() gives 0, except for the ids of GetDevId.
struct FakeFrame : FrameAccess {
    bool newGen = true;
    bool present = true;
    int failAll = 0; // non-zero: every command fails with it
    ControlParamBlock control;
    OldControlParamBlock oldControl;
    std::array<uint8_t, DeviceInfoSize> info{};
    std::array<uint8_t, ScreenParamBufferSize> screen{};
    std::array<std::array<uint8_t, HotKeyBar::Size>, 4> bars{};
    std::vector<uint8_t> calibration;
    std::array<uint8_t, StoreSize> store{};
    // `calls` counts what goes through cmd(), which leaves out Open, Close and IsNewVersion.
    // `writes` counts attempts, so a write that fails is included.
    int calls = 0, writes = 0, opens = 0;

    // Counts first, so failed commands show up in `calls` too. An absent frame gives -1 whatever
    // `failAll` holds.
    int cmd()
    {
        ++calls;
        return !present ? -1 : failAll;
    }
    int failOpen = -1; // this device number does not answer
    int opened = -1;
    int Open(int device) override
    {
        ++opens;
        // `device` is an index into `devices`, not a value from it: with the default list of one
        // entry, Open(1) fails.
        if (!present || device == failOpen || device >= int(devices.size()))
            return -1;
        // With two devices, Open(0) followed by Open(1) returns 0 both times and leaves `opened`
        // at 0 until Close.
        if (opened < 0)
            opened = device; // an open frame stays open
        return 0;
    }
    void Close() override { opened = -1; }
    int IsNewVersion(bool& isNew) override
    {
        // On failure `isNew` keeps the caller's value.
        if (!present)
            return -1;
        if (failAll == 0)
            isNew = newGen;
        return failAll;
    }
    std::vector<uint8_t> devices{0};
    int GetDevSubscriptList(std::vector<uint8_t>& list) override
    {
        const int r = cmd();
        if (r == 0)
            list = devices;
        return r;
    }
    std::string debugText;
    int GetDebugInfo(std::span<uint8_t, AnswerBufferSize> b, int& len) override
    {
        const int r = cmd();
        // The length is reset even when the command fails, unlike in calib(), which then leaves
        // `len` alone.
        len = 0;
        if (r == 0) {
            len = int(std::min(debugText.size(), b.size()));
            std::copy_n(debugText.begin(), len, b.begin());
        }
        return r;
    }
    int GetDevId(uint16_t& v, uint16_t& p) override
    {
        // The ids are filled in before the result is known, so they are set even when the command
        // fails.
        v = 0x1FF7;
        p = 0x0F0B;
        return cmd();
    }
    int GetScreenParam(std::span<uint8_t, ScreenParamBufferSize> b) override { return copy(screen, b); }
    int OldGetScreenParam(std::span<uint8_t, ScreenParamBufferSize> b) override { return copy(screen, b); }
    int GetInform(std::span<uint8_t, DeviceInfoSize> b) override { return copy(info, b); }
    int GetControlParam(ControlParamBlock& b) override { return copy(control.bytes, b.bytes); }
    int SetControlParam(const ControlParamBlock& b) override
    {
        ++writes;
        return copy(b.bytes, control.bytes);
    }
    int OldGetControlParam(OldControlParamBlock& b) override { return copy(oldControl.wire(), b.wire()); }
    int OldSetControlParam(const OldControlParamBlock& b) override
    {
        ++writes;
        return copy(b.wire(), oldControl.wire());
    }
    int GetCalibrateParam(std::span<uint8_t> b, int& len) override { return calib(b, len); }
    int OldGetCalibrateParam(std::span<uint8_t> b, int& len) override { return calib(b, len); }
    // at() throws for an index outside 0 to 3, before the command is counted.
    int GetHotKeyBar(std::span<uint8_t, 170> b, int i) override { return copy(bars.at(i), b); }
    int GetStore(std::span<uint8_t, AnswerBufferSize> b) override
    {
        // Only the first StoreSize bytes of the answer buffer are written; the rest keeps what the
        // caller had there.
        const int r = cmd();
        if (r == 0)
            std::copy(store.begin(), store.end(), b.begin());
        return r;
    }
    int SetStore(std::span<const uint8_t, StoreSize> s) override
    {
        ++writes;
        const int r = cmd();
        if (r == 0)
            std::copy(s.begin(), s.end(), store.begin());
        return r;
    }

private:
    // Copies as many bytes as the shorter side holds, so sizes may differ: a longer target keeps
    // its tail. `To&&` accepts both a named buffer and the result of wire().
    template <class From, class To> int copy(const From& from, To&& to)
    {
        const int r = cmd();
        if (r == 0)
            std::copy_n(from.begin(), std::min(from.size(), to.size()), to.begin());
        return r;
    }
    int calib(std::span<uint8_t> b, int& len)
    {
        const int r = cmd();
        if (r == 0) {
            // Calibration data longer than the caller's buffer is cut, and `len` tells the bytes
            // really copied.
            len = int(std::min(calibration.size(), b.size()));
            std::copy_n(calibration.begin(), len, b.begin());
        }
        return r;
    }
};

} // namespace korvane::test
