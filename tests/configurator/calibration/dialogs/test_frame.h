// One emulated first-line frame on the emulated HID bus, reached through
// libQuennet.so and libHalvern.so like the program reaches a real one.
#pragma once

#include <memory>
#include <vector>

#include "CalibrationSet.h"
#include "QuennetCalDevice.h"
#include "../../../support/EmulatedFirstLineFrame.h"

namespace korvane::test {

class TestFrame : public test_support::EmulatedFirstLineFrame {
public:
    explicit TestFrame(bool newGeneration) : EmulatedFirstLineFrame(newGeneration) {}

    CalDevice& device() { return dev_; }

    // The frame's new-generation calibration as a CalibrationSet.
    std::vector<uint8_t> Calibration()
    {
        return State([](emulator::firstline::FrameState& s) {
            std::vector<uint8_t> set(CalibrationSet::SizeFor(uint32_t(s.matrices.size())));
            bytes::PutU32(set.data(), uint32_t(set.size()));
            bytes::PutU32(set.data() + 4, uint32_t(s.matrices.size()));
            for (size_t i = 0; i < s.matrices.size(); ++i)
                std::copy(s.matrices[i].begin(), s.matrices[i].end(), set.begin() + 8 + 36 * i);
            return set;
        });
    }
    void SetCalibration(const std::vector<uint8_t>& set)
    {
        State([&](emulator::firstline::FrameState& s) {
            s.matrices.clear();
            for (size_t o = 8; o + 36 <= set.size(); o += 36) {
                std::array<uint8_t, 36> m;
                std::copy(set.begin() + o, set.begin() + o + 36, m.begin());
                s.matrices.push_back(m);
            }
        });
    }
    // The old-generation calibration: count byte, then the records.
    std::vector<uint8_t> OldCalibration()
    {
        return State([](emulator::firstline::FrameState& s) {
            std::vector<uint8_t> set{uint8_t(s.triangles.size())};
            for (const auto& t : s.triangles)
                set.insert(set.end(), t.begin(), t.end());
            return set;
        });
    }
    // Completed new-generation calibration writes (their closing head).
    int CalibrationWrites()
    {
        return State([](emulator::firstline::FrameState& s) {
            int n = 0;
            for (const auto& r : s.log)
                n += r.command == s.constants.newCommands.setCalibration && r.data.size() == 8;
            return n;
        });
    }
    // Every calibration write is answered with a bad answer code.
    void FailCalibrationWrites(bool fail)
    {
        State([fail](emulator::firstline::FrameState& s) {
            s.intercept = nullptr;
            if (fail)
                s.intercept = [&s](uint8_t command, std::span<const uint8_t>) -> std::optional<emulator::firstline::Answer> {
                    if (command == s.constants.newCommands.setCalibration)
                        return emulator::firstline::Answer{202, {}, false};
                    return std::nullopt;
                };
        });
    }
    // The calibration write request after `passing` ones (new or old
    // generation) gets a bad answer code, once: an upload cut part-way.
    void FailCalibrationWriteAfter(int passing)
    {
        State([passing](emulator::firstline::FrameState& s) {
            auto seen = std::make_shared<int>(0);
            s.intercept = [&s, passing, seen](uint8_t command,
                                              std::span<const uint8_t>) -> std::optional<emulator::firstline::Answer> {
                if (command != s.constants.newCommands.setCalibration && command != 198 /* old generation calibration write */)
                    return std::nullopt;
                if ((*seen)++ != passing)
                    return std::nullopt;
                return emulator::firstline::Answer{202, {}, false};
            };
        });
    }
    // Calibration reads of either generation get a bad answer code, and so
    // does every calibration write request after the first: an upload that
    // went ahead anyway would leave the frame without its calibration.
    void FailCalibrationReadsAndCutUploads()
    {
        State([](emulator::firstline::FrameState& s) {
            auto writes = std::make_shared<int>(0);
            s.intercept = [&s, writes](uint8_t command,
                                       std::span<const uint8_t>) -> std::optional<emulator::firstline::Answer> {
                const bool read = command == s.constants.newCommands.getCalibration || command == 185;
                const bool write = command == s.constants.newCommands.setCalibration || command == 198;
                if (read || (write && (*writes)++ >= 1))
                    return emulator::firstline::Answer{202, {}, false};
                return std::nullopt;
            };
        });
    }
    // Calibration requests of either generation in the frame's log.
    int CalibrationWriteRequests()
    {
        return State([](emulator::firstline::FrameState& s) {
            int n = 0;
            for (const auto& r : s.log)
                n += r.command == s.constants.newCommands.setCalibration || r.command == 198;
            return n;
        });
    }
    // The contact the old-generation frame reports.
    void SetContact(bool down, int16_t x, int16_t y)
    {
        State([&](emulator::firstline::FrameState& s) { s.contact = {uint8_t(down ? 7 : 0), x, y}; });
    }

private:
    QuennetCalDevice dev_;
};

} // namespace korvane::test
