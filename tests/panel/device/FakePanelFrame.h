// A scripted panel frame for tests: answers the report protocol from its
// blocks in memory; a test can intercept any written report and queue its
// own answers instead.
#pragma once

#include "platform/bytes/LittleEndian.h"
#include "panel/device/report_protocol.h"
#include "platform/hid/HidBackend.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <thread>
#include <vector>

namespace paneltest {

using panel::Report;

// Plays the device side of the report protocol in memory. FakeDevice passes each accepted write to
// onWrite, which logs it, offers it to intercept and otherwise pushes answers onto input, where
// the device's reads pop them in order. Chunked writes gather in pending_ from an opening report
// to an end report; chunked reads are cut by index from blocks or frameData. FakeBackend shares
// the frame between the test and the devices it opens, so both see the same state.
class FakePanelFrame {
public:
    // Blocks served by the chunked reads, by command.
    std::map<uint8_t, std::vector<uint8_t>> blocks;
    // Blocks received by the chunked writes, by command.
    std::map<uint8_t, std::vector<uint8_t>> written;
    std::vector<Report> log; // every report the host wrote
    std::deque<Report> input;
    std::vector<uint8_t> sspResults; // per SSP step, in order; missing = 0
    size_t sspStep = 0;
    Report touchAnswer{};
    // Raw frame: answer fields and the data served in chunks.
    uint32_t frameTime = 0x01020304;
    uint8_t frameFlags = 0x5A;
    std::array<uint8_t, 16> frameHeader{};
    std::vector<uint8_t> frameData;
    // Checked in FakeDevice before onWrite, so a failed write leaves no trace in log and never
    // reaches intercept.
    bool writeFails = false;
    // What taking the frame's command lock gives: 0 held, 258 another
    // program kept it, -99 it cannot be taken. Counts of takes and releases.
    int lockResult = 0;
    // Takes count only when lockResult is 0, releases on every unlock call, so equal counts mean
    // each held lock was given back.
    int locksTaken = 0, locksReleased = 0;

    // Return true when the report was handled (answers queued or none).
    std::function<bool(const Report&, FakePanelFrame&)> intercept;

    void queue(const Report& r) { input.push_back(r); }
    void queueAck(uint8_t code, uint32_t value)
    {
        Report r;
        panel::BuildAckReport(r, code, value);
        queue(r);
    }
    void queueData(std::span<const uint8_t> data)
    {
        Report r;
        panel::BuildDataReport(r, data);
        queue(r);
    }

    // Host reports of the log, as (command, argument).
    std::vector<std::pair<uint8_t, uint32_t>> hostCommands() const
    {
        // The command byte sits at a position that depends on the report, while the argument is
        // read from offset 1 in all of them. Reports without a command position are left out.
        std::vector<std::pair<uint8_t, uint32_t>> out;
        for (const Report& r : log) {
            const int p = panel::HostReportCommandPosition(r);
            if (p > 0)
                out.emplace_back(r[p], bytes::GetU32(&r[1]));
        }
        return out;
    }
    size_t blockReports() const
    {
        size_t n = 0;
        for (const Report& r : log)
            n += r[0] == panel::kBlockReportId && panel::HostReportCommandPosition(r) < 0;
        return n;
    }

    void onWrite(const Report& r)
    {
        // Logged before intercept runs, so intercepted reports still show up in log, hostCommands
        // and blockReports.
        log.push_back(r);
        // On false the scripted answer follows, behind anything the intercept has already queued.
        if (intercept && intercept(r, *this))
            return;
        if (panel::IsEndReport(r)) {
            // Replaces an earlier write of the same command. pending_ is copied, not cleared; the
            // next opening report empties it.
            written[writeCommand_] = pending_;
            queueAck(panel::kAckDone, 0);
            return;
        }
        const int p = panel::HostReportCommandPosition(r);
        if (p < 0) {
            if (auto block = panel::ParseBlockReport(r)) {
                // Data is appended in arrival order and the index is only echoed in the ack, so a
                // chunk sent twice is stored twice.
                pending_.insert(pending_.end(), block->data.begin(), block->data.end());
                queueAck(panel::kAckChunk, block->index | panel::kChunkAckFlag);
            }
            return;
        }
        const uint8_t command = r[p];
        const uint32_t argument = bytes::GetU32(&r[1]);
        if (r[0] == panel::kHostReport27) {
            // Remembered here because the end report files the data under this command.
            writeCommand_ = command;
            pending_.clear();
            queueAck(panel::kAckReady, 4);
            return;
        }
        switch (command) {
        case panel::CmdFrame: answerFrame(r, argument); return;
        case panel::CmdTouches: queue(touchAnswer); return;
        case panel::CmdSspItem: {
            Report a;
            panel::BuildAckReport(a, panel::kAckDone, 0);
            // With sspResults {0, 3} the second step answers 3 and the third answers 0; sspStep
            // keeps counting past the end of the list.
            a[2] = sspStep < sspResults.size() ? sspResults[sspStep] : 0;
            ++sspStep;
            queue(a);
            return;
        }
        case panel::CmdWorkMode:
        // No answer is queued, so a read that follows times out unless something was already
        // waiting.
        case panel::CmdRestart: return;
        default: break;
        }
        // Indexing the map adds an empty block for an unknown command, which then reads as size 0
        // instead of failing.
        const std::vector<uint8_t>& block = blocks[command];
        // This argument asks for the block's size; any other value is a chunk index.
        if (argument == 0xFFFFFFFFu) {
            queueAck(panel::kAckReadDone, static_cast<uint32_t>(block.size()));
            return;
        }
        const size_t at = size_t(argument) * panel::kMaxChunk;
        if (at >= block.size()) {
            queueAck(panel::kAckReadDone, 0);
            return;
        }
        // The last chunk may be short: for a block of 2 * kMaxChunk + 5 bytes, index 2 gives 5
        // bytes and index 3 gets the done ack above.
        queueData(std::span(block).subspan(at, std::min(panel::kMaxChunk, block.size() - at)));
    }

private:
    void answerFrame(const Report& r, uint32_t index)
    {
        if (index == 0xFFFFFFFFu) {
            // Only the header request is kept, whole, so the chunk requests after it do not
            // overwrite what a test wants to inspect.
            lastFrameRequest = r;
            Report a{};
            a[0] = panel::kDataReportId;
            a[5] = 123;
            a[6] = frameFlags;
            // Fills bytes 9 to 12, right up to the header copied in at 13.
            bytes::PutU32(&a[9], frameTime);
            std::copy(frameHeader.begin(), frameHeader.end(), a.begin() + 13);
            queue(a);
            return;
        }
        const size_t at = size_t(index) * panel::kMaxChunk;
        if (at >= frameData.size()) {
            queueAck(panel::kAckReadDone, 0);
            return;
        }
        queueData(std::span(frameData).subspan(at, std::min(panel::kMaxChunk, frameData.size() - at)));
    }

    uint8_t writeCommand_ = 0;
    std::vector<uint8_t> pending_;

public:
    Report lastFrameRequest{};
};

// The platform device over a shared fake frame.
class FakeDevice : public platform::hid::Device {
public:
    FakeDevice(std::shared_ptr<FakePanelFrame> frame, platform::hid::DeviceInfo info)
        : frame_(std::move(frame)), info_(std::move(info)) {}
    const platform::hid::DeviceInfo& info() const override { return info_; }
    platform::hid::IoResult writeReport(std::span<const uint8_t> report, int) override
    {
        // The size check also guards the copy below, which writes into a fixed-size Report.
        if (frame_->writeFails || report.size() != panel::kReportSize)
            return platform::hid::IoResult::Failed;
        Report r;
        std::copy(report.begin(), report.end(), r.begin());
        // Runs synchronously, so the answers are queued before the write returns and reads never
        // need to wait.
        frame_->onWrite(r);
        return platform::hid::IoResult::Ok;
    }
    platform::hid::IoResult readReport(std::span<uint8_t> buffer, size_t& received, int) override
    {
        // Returns at once without using the timeout, and leaves received untouched.
        if (frame_->input.empty())
            return platform::hid::IoResult::TimedOut;
        const Report r = frame_->input.front();
        frame_->input.pop_front();
        // A buffer shorter than the report gets only its start; the rest is lost, since the report
        // has already been popped.
        received = std::min(buffer.size(), r.size());
        std::copy_n(r.begin(), received, buffer.begin());
        return platform::hid::IoResult::Ok;
    }
    platform::hid::IoResult getFeature(std::span<uint8_t>, size_t&) override { return platform::hid::IoResult::Failed; }
    platform::hid::IoResult setFeature(std::span<const uint8_t>) override { return platform::hid::IoResult::Failed; }
    // Also drops answers a test queued in advance, so queue those after the host's flush or from
    // intercept.
    void flushInput() override { frame_->input.clear(); }
    int lockDevice(int timeoutMs) override
    {
        // Only 258 uses up the timeout, in real time, so tests of that case should pass a short
        // one; other results return immediately.
        if (frame_->lockResult == 0)
            ++frame_->locksTaken;
        else if (frame_->lockResult == 258) // kept elsewhere all the wait
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return frame_->lockResult;
    }
    void unlockDevice() override { ++frame_->locksReleased; }

private:
    std::shared_ptr<FakePanelFrame> frame_;
    platform::hid::DeviceInfo info_;
};

class FakeBackend : public platform::hid::Backend {
public:
    // Adds an interface; returns its frame.
    std::shared_ptr<FakePanelFrame> add(uint16_t vid, uint16_t pid, int interfaceNumber, std::string path)
    {
        platform::hid::DeviceInfo info;
        info.vendorId = vid;
        info.productId = pid;
        info.interfaceNumber = interfaceNumber;
        info.path = std::move(path);
        info.inputReportLength = info.outputReportLength = 64;
        auto frame = std::make_shared<FakePanelFrame>();
        devices_.push_back({info, frame});
        return frame;
    }
    std::vector<platform::hid::DeviceInfo> enumerate() override
    {
        std::vector<platform::hid::DeviceInfo> out;
        for (auto& d : devices_)
            out.push_back(d.first);
        return out;
    }
    std::unique_ptr<platform::hid::Device> open(const std::string& path) override
    {
        // The first entry with the path wins, and an unknown path gives null. Opening again makes
        // a new device over the same frame, so log and queued input survive a reopen.
        for (auto& d : devices_)
            if (d.first.path == path)
                return std::make_unique<FakeDevice>(d.second, d.first);
        return nullptr;
    }
    // The listener is dropped, so adding an interface later notifies no one; the host has to
    // enumerate again to see it.
    int addChangeListener(ChangeListener) override { return 1; }
    void removeChangeListener(int) override {}

private:
    std::vector<std::pair<platform::hid::DeviceInfo, std::shared_ptr<FakePanelFrame>>> devices_;
};

} // namespace paneltest
