#include "FakePanelFrame.h"
#include "platform/bytes/LittleEndian.h"
#include "panel/device/CHidDevice.h"
#include "platform/hid/InterfaceThread.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <thread>
#include <atomic>
#include <chrono>

using namespace panel;
using paneltest::FakePanelFrame;

namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t first = 1)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

class HidDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = backend.add(0xAAEC, 0xC021, 0, "/dev/hidraw7");
        ASSERT_EQ(device.Open("HID#VID_AAEC&PID_C021&MI_00#/dev/hidraw7"), HidOk);
        EXPECT_EQ(device.kind(), KindReportHid);
    }
    // Answers every request of `command` with this report instead.
    void answerWith(uint8_t command, Report answer)
    {
        frame->intercept = [command, answer](const Report& r, FakePanelFrame& f) {
            const int p = HostReportCommandPosition(r);
            if (p < 0 || r[p] != command)
                return false;
            f.queue(answer);
            return true;
        };
    }

    paneltest::FakeBackend backend;
    std::shared_ptr<FakePanelFrame> frame;
    CHidDevice device{backend};
};

} // namespace

TEST(HidDeviceOpen, RefusesUnusedAndVendorInterfaces)
{
    paneltest::FakeBackend backend;
    backend.add(0xAAEC, 0xC020, 0, "/dev/hidraw1");
    CHidDevice device(backend);
    EXPECT_EQ(device.Open("hid#vid_1870&pid_c020&mi_01#x"), HidProtocolError);
    EXPECT_EQ(device.kind(), KindVendor);
    // A vendor interface fails every command without any transfer.
    uint8_t info[kDeviceInfoSize];
    EXPECT_EQ(device.ReadInfo(info), HidWriteFailed);
    TouchList list;
    EXPECT_EQ(device.ReadTouches(list), HidNotSupported);
    uint16_t code = 0;
    EXPECT_EQ(device.InitSsp(code), HidWriteFailed);
    EXPECT_EQ(code, 0xE005);
    EXPECT_EQ(device.WriteConfig(DeviceConfig{}), HidWriteFailed);
    ScanFrame frame;
    EXPECT_EQ(device.GetFrameData(frame), HidWriteFailed);

    EXPECT_EQ(device.Open("hid#vid_046d&pid_c077#/dev/hidraw0"), HidProtocolError);
    EXPECT_EQ(device.kind(), KindNone);
    EXPECT_EQ(device.ReadInfo(info), HidNoDevice);
    // A panel path that is not present: the kind stays set, nothing is open.
    EXPECT_EQ(device.Open("hid#vid_aaec&pid_c021&mi_00#/dev/hidraw9"), HidProtocolError);
    EXPECT_EQ(device.kind(), KindReportHid);
    EXPECT_EQ(device.Open("hid#vid_aaec&pid_c020&mi_00#/dev/hidraw1"), HidOk);
    EXPECT_EQ(device.kind(), KindReportBulk);
}

TEST_F(HidDeviceTest, ReadsIdentityAndEndsEarlyOnReadFinished)
{
    const std::vector<uint8_t> info = Bytes(kDeviceInfoSize);
    frame->blocks[CmdInfo] = info;
    uint8_t out[kDeviceInfoSize] = {};
    ASSERT_EQ(device.ReadInfo(out), HidOk);
    EXPECT_EQ(std::vector<uint8_t>(out, out + kDeviceInfoSize), info);
    EXPECT_EQ(device.progressDone, 43);
    EXPECT_EQ(device.progressTotal, 43);
    // One request per chunk: index 0 and 1, no request after the last byte.
    EXPECT_EQ(frame->hostCommands(), (std::vector<std::pair<uint8_t, uint32_t>>{{CmdInfo, 0}}));

    // An identity cut short is a failed read, not one padded with zeros.
    for (const size_t cut : {size_t(0), size_t(30), kDeviceInfoSize - 1}) {
        frame->blocks[CmdInfo] = Bytes(cut);
        EXPECT_EQ(device.ReadInfo(out), HidRecordCut) << cut;
    }

    frame->log.clear();
    frame->blocks[CmdInfo] = Bytes(30);
    uint32_t size = kDeviceInfoSize;
    device.progressTotal = 43;
    ASSERT_EQ(device.ReadBlock(CmdInfo, out, size), HidOk);
    EXPECT_EQ(size, 30u);
    EXPECT_EQ(frame->hostCommands().size(), 2u);

    // A 4-byte read takes the first 4 bytes of one report and asks no more.
    frame->log.clear();
    size = 4;
    ASSERT_EQ(device.ReadBlock(CmdInfo, out, size), HidOk);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(frame->log.size(), 1u);

    // Size query: argument -1 answered by 0xE6 with the size.
    size = 0;
    ASSERT_EQ(device.ReadBlock(CmdInfo, nullptr, size), HidOk);
    EXPECT_EQ(size, 30u);
    EXPECT_EQ(frame->hostCommands().back(), (std::pair<uint8_t, uint32_t>{CmdInfo, 0xFFFFFFFFu}));
}

TEST_F(HidDeviceTest, ChunkedReadFailures)
{
    uint8_t out[200];
    uint32_t size;
    Report bad;
    BuildDataReport(bad, Bytes(10));
    bad[63] = 59;
    answerWith(CmdStatus, bad);
    size = 60;
    EXPECT_EQ(device.GetDevStatus(out, size), HidProtocolError);

    BuildAckReport(bad, kAckChunk, 0);
    answerWith(CmdStatus, bad);
    EXPECT_EQ(device.GetDevStatus(out, size), HidProtocolError);

    Report other{};
    other[0] = 0x03;
    answerWith(CmdStatus, other);
    EXPECT_EQ(device.GetDevStatus(out, size), HidProtocolError);

    // A peer that answers every request with an empty data report is
    // given up, not followed for ever.
    BuildDataReport(bad, {});
    answerWith(CmdStatus, bad);
    EXPECT_EQ(device.GetDevStatus(out, size), HidProtocolError);
    EXPECT_LE(frame->log.size(), 4u + CHidDevice::kMaxIdleAnswers + 1);

    frame->intercept = nullptr;
    frame->input.clear();
    frame->writeFails = true;
    EXPECT_EQ(device.GetDevStatus(out, size), HidWriteFailed);
    frame->writeFails = false;
    frame->intercept = [](const Report&, FakePanelFrame&) { return true; }; // silence
    EXPECT_EQ(device.GetDevStatus(out, size), HidReadFailed);
}

TEST_F(HidDeviceTest, AbortStopsChunkedLoops)
{
    using platform::job::End;
    frame->blocks[CmdScanPattern] = Bytes(500);
    CHidDevice* dev = &device;
    // The job's stop (its end, stopped from another thread) and the frame's
    // removal (a removal handler on another thread) end a loop alike.
    for (const bool removal : {false, true}) {
        SCOPED_TRACE(removal ? "removal" : "stop");
        const auto end = End::Make();
        std::vector<uint8_t> out(500);
        uint32_t size = 500;
        {
            const End::Scope job(end);
            frame->intercept = [&](const Report& r, FakePanelFrame&) {
                if (bytes::GetU32(&r[1]) == 2) {
                    if (removal)
                        dev->removed = true;
                    else
                        end->Stop();
                }
                return false;
            };
            EXPECT_EQ(device.ReadScanPattern(out.data(), size), HidProtocolError);
            EXPECT_EQ(device.progressDone, 3 * 58);
            // It ends that job's later commands too.
            frame->intercept = nullptr;
            size = 500;
            EXPECT_EQ(device.ReadScanPattern(out.data(), size), removal ? HidNoDevice : HidProtocolError);
        }
        device.removed = false; // the frame back, as a new entry would be
        // Nothing of the stop is left on the frame or the thread: a command
        // outside any job, and the next job, read it whole.
        const auto readWhole = [&] {
            size = 500;
            out.assign(500, 0);
            EXPECT_EQ(device.ReadScanPattern(out.data(), size), HidOk);
            EXPECT_EQ(out, frame->blocks[CmdScanPattern]);
        };
        readWhole();
        const End::Scope next(End::Make());
        readWhole();
    }

    const auto end = End::Make();
    const End::Scope job(end);
    frame->intercept = [&end](const Report& r, FakePanelFrame&) {
        if (r[0] == kBlockReportId)
            end->Stop();
        return false;
    };
    const std::vector<uint8_t> data = Bytes(200);
    EXPECT_EQ(device.WriteScanPattern(data.data(), 200), HidProtocolError);
    EXPECT_EQ(frame->blockReports(), 1u);
}

TEST_F(HidDeviceTest, SettingsRoundTripIsByteIdentical)
{
    auto config = std::make_unique<DeviceConfig>();
    SetConfigDefaults('K', *config);
    SetCalibrationDefaults(*config);
    SetName(config->EditorName, u"Settings_bench_WIN");
    config->ButtonRectCount = 1;
    config->ButtonRects[0].ButtonRow = 1;
    config->ButtonRects[0].ButtonCol = 2;
    config->ButtonRects[0].Icons[0].KeyConfig = KeyWindowMessage;
    SetName(config->ButtonRects[0].Icons[0].Name, u"白板");
    config->ButtonRects[0].Icons[1].KeyConfig = KeyCombination;
    config->ButtonRects[0].Icons[1].Key2 = 9;
    RefreshPackedCopy(*config);
    const std::vector<uint8_t> packed = PackConfig(*config);
    ASSERT_GT(packed.size(), 3 * kMaxChunk);
    frame->blocks[CmdConfig] = packed;

    auto read = std::make_unique<DeviceConfig>();
    ASSERT_EQ(device.ReadConfig(*read), HidOk);
    EXPECT_EQ(device.progressTotal, static_cast<int>(packed.size()));
    ASSERT_EQ(device.WriteConfig(*read), HidOk);
    EXPECT_EQ(frame->written[CmdConfig], packed);
    EXPECT_EQ(device.progressDone, static_cast<int>(packed.size()));

    // A frame that ends early sent part of a record: an error, and nothing of
    // it is handed on to be written back.
    for (size_t cut : {size_t(100), size_t(88 + 2 + 10 + 2 * 18), packed.size() - 1}) {
        frame->blocks[CmdConfig] = std::vector<uint8_t>(packed.begin(), packed.begin() + ptrdiff_t(cut));
        bytes::PutU16(frame->blocks[CmdConfig].data(), static_cast<uint16_t>(packed.size()));
        EXPECT_EQ(device.ReadConfig(*read), HidRecordCut) << cut;
        EXPECT_EQ(read->CalRectCount, 0) << cut;
        EXPECT_EQ(read->PackedCopyLength, 0) << cut;
    }

    const struct {
        std::vector<uint8_t> block;
        int result;
    } probes[] = {
        {{0x1C, 0x00}, HidProbeTooShort},
        {{0x1C, 0x00, 0xB3, 0x01}, HidNotConfig},
        {{0x03, 0x00, 0xB2, 0x01}, HidMalformedConfig},
        {{0x04, 0x00, 0xB2, 0x01}, HidOk}, // a record of 4 bytes fills nothing
        {{0x1C, 0x00, 0xB2, 0x01, 1, 2}, HidRecordCut}, // 6 of 28 bytes
    };
    for (const auto& p : probes) {
        frame->blocks[CmdConfig] = p.block;
        EXPECT_EQ(device.ReadConfig(*read), p.result);
    }
}

TEST_F(HidDeviceTest, ChunkedWrites)
{
    const std::vector<uint8_t> data = Bytes(200);
    const struct {
        uint32_t length;
        size_t blocks;
    } cases[] = {{0, 0}, {58, 1}, {59, 2}};
    for (const auto& c : cases) {
        frame->log.clear();
        ASSERT_EQ(device.WriteScanPattern(data.data(), c.length), HidOk);
        EXPECT_EQ(frame->blockReports(), c.blocks);
        EXPECT_EQ(frame->written[CmdScanPattern], std::vector<uint8_t>(data.begin(), data.begin() + c.length));
        EXPECT_TRUE(IsEndReport(frame->log.back()));
        EXPECT_EQ(frame->log.front()[0], 27); // the announcement
    }
    EXPECT_EQ(frame->log[2][63], 1); // the second block carries one byte

    // A block acknowledged with the index of an earlier block.
    frame->intercept = [](const Report& r, FakePanelFrame& f) {
        if (r[0] != kBlockReportId || bytes::GetU32(&r[1]) != 1)
            return false;
        f.queueAck(kAckChunk, 0 | kChunkAckFlag);
        return true;
    };
    EXPECT_EQ(device.WriteScanPattern(data.data(), 100), HidBadAckValue);

    frame->log.clear();
    EXPECT_EQ(device.WriteTouchSystem(data.data(), 1023), HidMalformedConfig);
    EXPECT_TRUE(frame->log.empty());

    Report notAck;
    BuildDataReport(notAck, {});
    answerWith(CmdTempConfig, notAck);
    EXPECT_EQ(device.WriteTempConfig(ShortSettings{}), HidNoAnnounceAck);
    BuildAckReport(notAck, kAckReady, 5);
    answerWith(CmdTempConfig, notAck);
    EXPECT_EQ(device.WriteTempConfig(ShortSettings{}), HidBadAckValue);
    frame->intercept = nullptr;
    ShortSettings s;
    s.SmoothQuality = 200;
    ASSERT_EQ(device.WriteTempConfig(s), HidOk);
    ASSERT_EQ(frame->written[CmdTempConfig].size(), 18u);
    EXPECT_EQ(frame->written[CmdTempConfig][3], 200);
}

TEST_F(HidDeviceTest, ScanPatternProbe)
{
    const struct {
        uint32_t total;
        int result;
    } cases[] = {{0x200001, HidSizeOutOfRange}, {6, HidOk}, {5, HidSizeOutOfRange}, {0x200000, HidOk}};
    for (const auto& c : cases) {
        std::vector<uint8_t> head = {7, 1, 0, 0, 0, 0};
        bytes::PutU32(&head[2], c.total);
        frame->blocks[CmdScanPattern] = head;
        uint32_t size = 0;
        EXPECT_EQ(device.ReadScanPattern(nullptr, size), c.result);
        EXPECT_EQ(size, c.total);
    }
    frame->blocks[CmdScanPattern] = {7, 1, 6, 0};
    uint32_t size = 0;
    EXPECT_EQ(device.ReadScanPattern(nullptr, size), HidProbeTooShort);
}

TEST_F(HidDeviceTest, InitSsp)
{
    std::vector<uint8_t> status(60, 0);
    status[12] = 2;
    status[16] = 3;
    frame->blocks[CmdStatus] = status;
    frame->sspResults = {0, 0, 0, 5, 0};
    uint16_t code = 0;
    EXPECT_EQ(device.InitSsp(code), HidSspItemError);
    EXPECT_EQ(code, 0x0105);
    std::vector<uint32_t> arguments;
    for (auto [command, argument] : frame->hostCommands())
        if (command == CmdSspItem)
            arguments.push_back(argument);
    EXPECT_EQ(arguments, (std::vector<uint32_t>{0x80, 0x81, 0, 1}));
    EXPECT_EQ(device.progressDone, 3);
    EXPECT_EQ(device.progressTotal, 5);

    frame->sspStep = 0;
    frame->sspResults.clear();
    code = 0;
    EXPECT_EQ(device.InitSsp(code), HidOk);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(device.progressDone, 5);

    // A short status read is a failure, not a run over zero items.
    frame->blocks[CmdStatus] = std::vector<uint8_t>(19, 0);
    EXPECT_EQ(device.InitSsp(code), HidProbeTooShort);
    EXPECT_EQ(code, 0xE008);
    EXPECT_EQ(device.progressDone, 100);

    status[1] = 0x10;
    frame->blocks[CmdStatus] = status;
    EXPECT_EQ(device.InitSsp(code), HidReadFailed);
    EXPECT_EQ(code, 0xE100);

    status[1] = 0;
    frame->blocks[CmdStatus] = status;
    Report wrong;
    BuildAckReport(wrong, kAckChunk, 0);
    answerWith(CmdSspItem, wrong);
    EXPECT_EQ(device.InitSsp(code), HidBadAckValue);
}

TEST_F(HidDeviceTest, Touches)
{
    std::array<TouchPoint, 9> points{};
    TouchList list;
    list.points = points.data();
    list.capacity = sizeof(TouchPoint) * points.size();
    frame->touchAnswer[0] = kDataReportId;
    frame->touchAnswer[1] = kTouchShort;
    frame->touchAnswer[2] = 1;
    frame->touchAnswer[8] = 2; // lifted
    ASSERT_EQ(device.ReadTouches(list), HidOk);
    ASSERT_NE(list.head, nullptr);
    EXPECT_EQ(list.head->state, 2);
    EXPECT_EQ(frame->log.back()[0], 37);

    frame->touchAnswer[1] = 0x42;
    EXPECT_EQ(device.ReadTouches(list), HidNotConfig);
    BuildAckReport(frame->touchAnswer, kAckDone, 0);
    EXPECT_EQ(device.ReadTouches(list), HidNotData);
}

TEST_F(HidDeviceTest, RawFrames)
{
    std::vector<uint8_t> buffer(10240);
    ScanFrame f;
    f.flags = 255;
    f.header.fill(0xFF);
    f.capacity = 10240;
    f.data = buffer.data();
    frame->frameData = Bytes(150);
    for (int i = 0; i < 16; ++i)
        frame->frameHeader[i] = static_cast<uint8_t>(0x40 + i);

    for (int run = 0; run < 3; ++run) {
        ASSERT_EQ(device.GetFrameData(f), HidOk);
        EXPECT_EQ(f.received, 150);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 150), frame->frameData);
        EXPECT_EQ(f.timeStamp, 0x01020304u);
        EXPECT_EQ(f.flags, 0x5A);
        EXPECT_EQ(f.header, frame->frameHeader);
        // The request carries the capacity, marker and what the record held.
        const Report& q = frame->lastFrameRequest;
        EXPECT_EQ(q[5], 27);
        EXPECT_EQ(q[27], 0xB4);
        EXPECT_EQ(bytes::GetU16(&q[6]), 10240);
        EXPECT_EQ(q[8], 123);
        EXPECT_EQ(q[9], run == 0 ? 255 : 0x5A);
        EXPECT_EQ(q[10], run == 0 ? 0xFF : 0x40);
    }

    f.capacity = 100;
    EXPECT_EQ(device.GetFrameData(f), HidSizeOutOfRange);
    f.capacity = 10240;

    // Faults: a first answer without the marker, a chunk above 58 bytes, a
    // peer that keeps sending empty or foreign reports, and abort.
    Report noMarker{};
    noMarker[0] = kDataReportId;
    frame->intercept = [&](const Report& r, FakePanelFrame& fr) {
        if (bytes::GetU32(&r[1]) != 0xFFFFFFFFu)
            return false;
        fr.queue(noMarker);
        return true;
    };
    EXPECT_EQ(device.GetFrameData(f), HidNotConfig);

    auto chunkAnswer = [&](Report answer) {
        frame->intercept = [answer](const Report& r, FakePanelFrame& fr) {
            if (bytes::GetU32(&r[1]) == 0xFFFFFFFFu)
                return false;
            fr.queue(answer);
            return true;
        };
    };
    Report r;
    BuildDataReport(r, Bytes(10));
    r[63] = 59;
    chunkAnswer(r);
    EXPECT_EQ(device.GetFrameData(f), HidSizeOutOfRange);
    BuildDataReport(r, {});
    chunkAnswer(r);
    EXPECT_EQ(device.GetFrameData(f), HidProtocolError);
    Report foreign{};
    foreign[0] = 0x02;
    chunkAnswer(foreign);
    frame->log.clear();
    EXPECT_EQ(device.GetFrameData(f), HidProtocolError);
    EXPECT_LE(frame->log.size(), CHidDevice::kMaxIdleAnswers + 2u);
    BuildAckReport(r, kAckDone, 0);
    chunkAnswer(r);
    EXPECT_EQ(device.GetFrameData(f), HidProtocolError);

    frame->intercept = nullptr;
    const auto end = platform::job::End::Make();
    end->Stop();
    const platform::job::End::Scope stopped(end);
    EXPECT_EQ(device.GetFrameData(f), HidProtocolError);
}

TEST_F(HidDeviceTest, WorkModeRestartAndClose)
{
    ASSERT_EQ(device.SetWorkMode(255), HidOk);
    EXPECT_EQ(frame->log.back()[0], 17);
    EXPECT_EQ(frame->hostCommands().back(), (std::pair<uint8_t, uint32_t>{CmdWorkMode, 15}));
    ASSERT_EQ(device.SetWorkMode(1), HidOk);
    EXPECT_EQ(frame->hostCommands().back().second, 9u);

    EXPECT_EQ(device.Restart(2), HidOk);
    EXPECT_EQ(frame->hostCommands().back(), (std::pair<uint8_t, uint32_t>{CmdRestart, 4}));
    EXPECT_EQ(device.kind(), KindNone);
    const size_t written = frame->log.size();
    uint8_t buffer[64];
    uint32_t size = 8;
    uint16_t code = 0;
    DeviceConfig* config = new DeviceConfig;
    ScanFrame f;
    TouchList list;
    EXPECT_EQ(device.ReadInfo(buffer), HidNoDevice);
    EXPECT_EQ(device.GetDevStatus(buffer, size), HidNoDevice);
    EXPECT_EQ(device.ReadConfig(*config), HidNoDevice);
    EXPECT_EQ(device.WriteConfig(*config), HidNoDevice);
    EXPECT_EQ(device.GetFrameData(f), HidNoDevice);
    EXPECT_EQ(device.ReadTouches(list), HidNoDevice);
    EXPECT_EQ(device.SetWorkMode(1), HidNoDevice);
    EXPECT_EQ(device.InitSsp(code), HidNoDevice);
    EXPECT_EQ(code, 0xE003);
    EXPECT_EQ(frame->log.size(), written);
    delete config;
}

// Every command takes the frame's own command lock first. When another
// program keeps it (258) or it cannot be taken (-99), nothing reaches the
// frame and the command says which; a free lock is taken once per command,
// a read of several blocks included, and given back.
TEST_F(HidDeviceTest, EveryCommandTakesTheFramesCommandLockFirst)
{
    CHidDevice::SetLockWait(60);
    struct Restore {
        ~Restore() { CHidDevice::SetLockWait(0); }
    } restore;
    frame->blocks[CmdInfo] = Bytes(kDeviceInfoSize);
    frame->blocks[CmdStatus] = Bytes(kDeviceStatusSize, 0);
    frame->blocks[CmdScanPattern] = Bytes(64);
    bytes::PutU32(frame->blocks[CmdScanPattern].data() + 2, 64);
    {
        auto c = std::make_unique<DeviceConfig>();
        SetConfigDefaults('S', *c);
        frame->blocks[CmdConfig] = PackConfig(*c);
    }
    struct Command {
        const char* name;
        std::function<int(CHidDevice&)> run;
    };
    auto config = std::make_shared<DeviceConfig>();
    SetConfigDefaults('S', *config);
    const std::vector<uint8_t> image = Bytes(2048);
    const std::vector<Command> commands = {
        {"ReadInfo", [](CHidDevice& d) { uint8_t b[kDeviceInfoSize]; return d.ReadInfo(b); }},
        {"ReadScanPattern size", [](CHidDevice& d) { uint32_t n = 0; return d.ReadScanPattern(nullptr, n); }},
        {"ReadScanPattern", [](CHidDevice& d) { uint8_t b[64]; uint32_t n = 64; return d.ReadScanPattern(b, n); }},
        {"GetDevStatus", [](CHidDevice& d) { uint8_t b[60]; uint32_t n = 60; return d.GetDevStatus(b, n); }},
        {"ReadConfig", [config](CHidDevice& d) { DeviceConfig c; return d.ReadConfig(c); }},
        {"WriteConfig", [config](CHidDevice& d) { return d.WriteConfig(*config); }},
        {"WriteTempConfig", [](CHidDevice& d) { return d.WriteTempConfig(ShortSettings{}); }},
        {"WriteScanPattern", [&image](CHidDevice& d) { return d.WriteScanPattern(image.data(), 64); }},
        {"WriteTouchSystem", [&image](CHidDevice& d) { return d.WriteTouchSystem(image.data(), uint32_t(image.size())); }},
        {"SetWorkMode", [](CHidDevice& d) { return d.SetWorkMode(7); }},
        {"ReadTouches", [](CHidDevice& d) { TouchList l; return d.ReadTouches(l); }},
        {"GetFrameData", [](CHidDevice& d) { std::vector<uint8_t> b(256); ScanFrame f; f.data = b.data(); f.capacity = 256; return d.GetFrameData(f); }},
        {"InitSsp", [](CHidDevice& d) { uint16_t code = 0; const int r = d.InitSsp(code); return r == HidOk || code == (0xE000 | r) ? r : -1; }},
    };
    // Refused, nothing sent: the lock another program keeps or one that
    // cannot be taken, and a frame removed while a job held it (a job whose
    // wait the removal ended must not go on writing it).
    struct Refusal {
        const char* name;
        int lock;
        bool removed;
        int expected;
    };
    for (const Refusal& r : {Refusal{"busy", 258, false, HidFrameBusy}, Refusal{"lock failed", -99, false, HidLockFailed},
                             Refusal{"removed", 0, true, HidNoDevice}}) {
        SCOPED_TRACE(r.name);
        frame->lockResult = r.lock;
        std::optional<CHidDevice::FrameLock> heldBefore;
        if (r.removed) {
            heldBefore.emplace(device);
            ASSERT_EQ(heldBefore->result(), HidOk);
            device.removed = true;
        }
        for (const auto& c : commands) {
            frame->log.clear();
            frame->written.clear();
            EXPECT_EQ(c.run(device), r.expected) << c.name;
            EXPECT_TRUE(frame->log.empty()) << c.name;
            EXPECT_TRUE(frame->written.empty()) << c.name;
        }
        if (r.removed) {
            EXPECT_TRUE(device.removed) << "a command cleared the removal's mark";
            heldBefore.reset();
        }
        // A restart refused its lock says so and leaves the frame open to try again.
        frame->log.clear();
        EXPECT_EQ(device.Restart(0), r.expected);
        EXPECT_TRUE(frame->log.empty());
        EXPECT_NE(device.kind(), KindNone);
        device.removed = false;
        ASSERT_EQ(device.Open("HID#VID_AAEC&PID_C021&MI_00#/dev/hidraw7"), HidOk);
    }
    frame->lockResult = 0;
    for (const auto& c : commands) {
        frame->log.clear();
        frame->locksTaken = frame->locksReleased = 0;
        c.run(device);
        EXPECT_FALSE(frame->log.empty()) << c.name;
        EXPECT_EQ(frame->locksTaken, 1) << c.name;
        EXPECT_EQ(frame->locksReleased, 1) << c.name;
    }
    // Several commands under one hold: taken once, given back at its end.
    frame->locksTaken = frame->locksReleased = 0;
    {
        CHidDevice::FrameLock hold(device);
        ASSERT_EQ(hold.result(), HidOk);
        DeviceConfig c;
        EXPECT_EQ(device.ReadConfig(c), HidOk);
        EXPECT_EQ(device.WriteConfig(c), HidOk);
        EXPECT_EQ(frame->locksReleased, 0);
    }
    EXPECT_EQ(frame->locksTaken, 1);
    EXPECT_EQ(frame->locksReleased, 1);
}

// No frame command and no hold of the frame's lock runs on the interface
// thread: each ends the program there with its name; on any other thread
// it runs as before.
TEST_F(HidDeviceTest, EveryCommandIsRefusedOnTheInterfaceThread)
{
    frame->blocks[CmdInfo] = Bytes(kDeviceInfoSize);
    struct Command {
        const char* name;
        std::function<int(CHidDevice&)> run;
    };
    const std::vector<uint8_t> image = Bytes(2048);
    const std::vector<Command> commands = {
        {"Open", [](CHidDevice& d) { return d.Open("HID#VID_AAEC&PID_C021&MI_00#/dev/hidraw7"); }},
        {"ReadInfo", [](CHidDevice& d) { uint8_t b[kDeviceInfoSize]; return d.ReadInfo(b); }},
        {"ReadScanPattern", [](CHidDevice& d) { uint32_t n = 0; return d.ReadScanPattern(nullptr, n); }},
        {"GetDevStatus", [](CHidDevice& d) { uint8_t b[60]; uint32_t n = 60; return d.GetDevStatus(b, n); }},
        {"ReadConfig", [](CHidDevice& d) { DeviceConfig c; return d.ReadConfig(c); }},
        {"WriteConfig", [](CHidDevice& d) { return d.WriteConfig(DeviceConfig{}); }},
        {"WriteTempConfig", [](CHidDevice& d) { return d.WriteTempConfig(ShortSettings{}); }},
        {"WriteScanPattern", [&image](CHidDevice& d) { return d.WriteScanPattern(image.data(), 64); }},
        {"WriteTouchSystem", [&image](CHidDevice& d) { return d.WriteTouchSystem(image.data(), uint32_t(image.size())); }},
        {"SetWorkMode", [](CHidDevice& d) { return d.SetWorkMode(7); }},
        {"Restart", [](CHidDevice& d) { return d.Restart(0); }},
        {"ReadTouches", [](CHidDevice& d) { TouchList l; return d.ReadTouches(l); }},
        {"GetFrameData", [](CHidDevice& d) { ScanFrame f; return d.GetFrameData(f); }},
        {"InitSsp", [](CHidDevice& d) { uint16_t code = 0; return d.InitSsp(code); }},
        {"ReadBlock", [](CHidDevice& d) { uint32_t n = 0; return d.ReadBlock(CmdInfo, nullptr, n); }},
        {"WriteBlock", [&image](CHidDevice& d) { return d.WriteBlock(CmdConfig, image.data(), 64); }},
        {"ReadReport", [](CHidDevice& d) { uint8_t b[kReportSize]; return d.ReadReport(b, 10); }},
        {"WriteReport", [](CHidDevice& d) { const uint8_t b[kReportSize] = {}; return d.WriteReport(b); }},
        {"FrameLock", [](CHidDevice& d) { CHidDevice::FrameLock hold(d, 10); return hold.result(); }},
    };
    for (const auto& c : commands) {
        EXPECT_DEATH(
            {
                platform::hid::SetInterfaceThread();
                (void)c.run(device);
            },
            std::string("frame command ") + c.name + " on the interface thread")
            << c.name;
    }
    // Another thread is the interface thread: the command runs here.
    std::thread([] { platform::hid::SetInterfaceThread(); }).join();
    uint8_t info[kDeviceInfoSize];
    EXPECT_EQ(device.ReadInfo(info), HidOk);
    platform::hid::SetInterfaceThread(std::thread::id{});
}

// A command waiting for a frame another program keeps busy does not keep
// the device's own mutex: a Close (the interface thread's, at unplugging)
// goes through meanwhile, and the waiting command then finds no frame.
// A hold that waits for another program's lock is counted while it waits
// (a job's progress shows the wait from it), and not after its wait ends,
// however it ends; one taken at once is never counted.
TEST_F(HidDeviceTest, ALockWaitIsCountedWhileItLasts)
{
    CHidDevice::SetLockWait(60000);
    struct Restore {
        ~Restore() { CHidDevice::SetLockWait(0); }
    } restore;
    {
        CHidDevice::FrameLock hold(device);
        ASSERT_EQ(hold.result(), HidOk);
        EXPECT_EQ(device.lockWaiters, 0);
    }
    // What ends the wait once it is counted: nothing (it runs out), the
    // waiting job's stop (its end), the frame's removal.
    enum class Ends { RunsOut, JobStop, Removal };
    struct Row {
        const char* name;
        int waitMs;
        Ends ends;
        int result;
    };
    const Row rows[] = {
        {"runs out", 300, Ends::RunsOut, HidFrameBusy},
        {"stopped", 60000, Ends::JobStop, HidFrameBusy},
        {"removed", 60000, Ends::Removal, HidNoDevice},
    };
    frame->lockResult = 258;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        device.removed = false;
        std::atomic<bool> ended{false};
        int result = -1;
        const auto end = platform::job::End::Make();
        std::thread waiter([&] {
            const platform::job::End::Scope job(end);
            CHidDevice::FrameLock hold(device, row.waitMs);
            result = hold.result();
            ended = true;
        });
        bool counted = false;
        for (int i = 0; i < 5000 && !ended && !counted; ++i) {
            counted = device.lockWaiters == 1;
            if (!counted)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(counted);
        if (row.ends == Ends::JobStop)
            end->Stop();
        if (row.ends == Ends::Removal)
            device.removed = true;
        waiter.join();
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(device.lockWaiters, 0);
    }
    device.removed = false;
    frame->lockResult = 0;
}

TEST_F(HidDeviceTest, CloseGoesThroughWhileACommandWaitsForTheLock)
{
    CHidDevice::SetLockWait(3000);
    struct Restore {
        ~Restore() { CHidDevice::SetLockWait(0); }
    } restore;
    frame->lockResult = 258;
    std::atomic<bool> waiting{false};
    int result = -1;
    std::thread command([&] {
        uint8_t info[kDeviceInfoSize];
        waiting = true;
        result = device.ReadInfo(info);
    });
    while (!waiting)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    device.Close();
    command.join();
    // Busy would mean the Close waited until the command had given up.
    EXPECT_EQ(result, HidNoDevice);
    EXPECT_TRUE(frame->log.empty());
}
