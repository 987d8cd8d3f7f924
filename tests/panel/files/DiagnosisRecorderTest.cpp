/*
 * Checks the capture file format by recording with DiagnosisRecorder and reading the result back,
 * through ReadDiagnosisFile for a whole image in memory and through DiagnosisStream for a file on
 * disk. An image is a 4-byte header, a directory of 8-byte entries and then the chunks, each
 * starting with a 2-byte tag. A recorder needs Init before it takes lines, frames or a save.
 * Damaged images are made by patching or extending a good one, so each refusal can be put down to
 * a single change.
 */
#include "platform/bytes/LittleEndian.h"
#include "panel/files/DiagnosisRecorder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>

using namespace panel;

namespace {

// A file that cannot be opened gives an empty vector, so callers check the size before they index
// into it.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string TempPath(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::to_string(getpid()) + name)).string();
}

// The directory covers the body exactly: each chunk starts where the one
// before ended, the first right after the directory, the last at the end.
void ExpectContiguous(const DiagnosisFile& f, size_t fileSize)
{
    // The body starts after the header and directory: with six entries that is 4 + 48 = 52.
    // Offsets count from the start of the file.
    size_t at = 4 + 8 * f.directory.size();
    for (const auto& e : f.directory) {
        EXPECT_EQ(e.offset, at);
        at += e.length;
    }
    EXPECT_EQ(at, fileSize);
}

// Keeps directory order, so one comparison checks both which chunks are present and how they are
// arranged.
std::vector<uint16_t> Tags(const DiagnosisFile& f)
{
    std::vector<uint16_t> tags;
    for (const auto& e : f.directory)
        tags.push_back(e.tag);
    return tags;
}

} // namespace

TEST(DiagnosisFile, CaptureHasTheChunkDirectoryAndOrder)
{
    DiagnosisRecorder recorder;
    ASSERT_TRUE(recorder.Init());
    recorder.AddSystemLines();
    // 300 bytes need a length above 255, and the rising values wrap after 255, so a chunk cut or
    // shifted by a few bytes would not compare equal.
    std::vector<uint8_t> pattern(300);
    std::iota(pattern.begin(), pattern.end(), 0);
    ASSERT_TRUE(recorder.SetScanPattern(pattern.data(), pattern.size()));
    std::vector<uint8_t> status(60, 0x33);
    ASSERT_TRUE(recorder.SetStatus(status.data(), 60));
    std::array<uint8_t, kDeviceInfoSize> info{};
    info[33] = 'K';
    ASSERT_TRUE(recorder.SetDeviceInfo(info.data()));
    auto config = std::make_unique<DeviceConfig>();
    SetConfigDefaults('S', *config);
    ASSERT_TRUE(recorder.SetConfig(config.get()));
    ASSERT_TRUE(recorder.SetStatus(status.data(), 60)); // a second copy replaces the first

    std::vector<uint8_t> data(10240);
    std::iota(data.begin(), data.end(), 7);
    // Covers a frame without data, a large one and a short one. Flags and header are derived from
    // the length, so each frame carries values the raw byte checks below can work out.
    for (uint16_t n : {uint16_t(0), uint16_t(10240), uint16_t(17)}) {
        ScanFrame f;
        f.timeStamp = 1000u + n;
        f.received = n;
        f.flags = static_cast<uint8_t>(n);
        f.header.fill(static_cast<uint8_t>(n >> 4));
        f.data = data.data();
        ASSERT_TRUE(recorder.AddFrame(f));
    }

    const std::string path = TempPath("-capture.tdx");
    ASSERT_TRUE(recorder.Save(path));
    const std::vector<uint8_t> bytes = ReadFile(path);
    std::remove(path.c_str());
    // Guards the raw indexing that follows; 52 is where a directory of six entries ends.
    ASSERT_GE(bytes.size(), 52u);
    EXPECT_EQ(bytes[0], 7);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes::GetU16(&bytes[2]), 6);
    EXPECT_EQ(bytes::GetU32(&bytes[4]), 52u);

    const auto file = ReadDiagnosisFile(bytes);
    ASSERT_TRUE(file);
    // The order belongs to the format, not to the calls: the system lines were added first, yet
    // their chunk, tag 1, comes third.
    EXPECT_EQ(Tags(*file), (std::vector<uint16_t>{5, 4, 1, 2, 3, 7}));
    ExpectContiguous(*file, bytes.size());
    // Chunk lengths include the tag: 2 + 300 here.
    EXPECT_EQ(file->directory[0].length, 302u);
    EXPECT_EQ(file->scanPattern, pattern);
    EXPECT_EQ(file->status, status);
    EXPECT_EQ(file->directory[3].length, 45u);
    EXPECT_EQ(file->deviceInfo[33], 'K');
    EXPECT_EQ(file->packedConfig, PackConfig(*config));
    EXPECT_EQ(file->directory[4].length, 2u + 32);

    ASSERT_EQ(file->lines.size(), 4u);
    // The labels read computer name, operating system (unknown) and driver version. Names, bit
    // width and time depend on the machine, so those lines are matched by their beginning or end.
    EXPECT_EQ(file->lines[0].rfind(u"计算机名:", 0), 0u);
    EXPECT_EQ(file->lines[1].rfind(u"操作系统:未知(", 0), 0u);
    EXPECT_EQ(file->lines[1].substr(file->lines[1].size() - 2), u"位)");
    EXPECT_EQ(file->lines[2], u"驱动版本:0.1.0.0000");
    EXPECT_EQ(file->lines[3].rfind(u"time:20", 0), 0u);

    // Frame records: 30 bytes, then as many data bytes as the length says.
    ASSERT_EQ(file->frames.size(), 3u);
    // The chunk opens with 10 bytes, the tag and two 32-bit fields that are zero here; then come
    // three 30-byte records and their data, 10357 bytes in all.
    EXPECT_EQ(file->directory[5].length, 10u + 3 * 30 + 10240 + 17);
    const size_t chunk7 = file->directory[5].offset;
    EXPECT_EQ(bytes::GetU32(&bytes[chunk7 + 2]), 0u);
    EXPECT_EQ(bytes::GetU32(&bytes[chunk7 + 6]), 0u);
    // The first frame has no data, so the second record follows directly after its 30 bytes.
    const size_t second = chunk7 + 10 + 30;
    // 1000 + 10240. Within a record the time is at 0, the data length at 8, the flags at 13 and
    // the header bytes from 14 on.
    EXPECT_EQ(bytes::GetU32(&bytes[second]), 11240u);
    EXPECT_EQ(bytes::GetU32(&bytes[second + 4]), 0u);
    EXPECT_EQ(bytes::GetU16(&bytes[second + 8]), 10240);
    EXPECT_EQ(bytes[second + 13], static_cast<uint8_t>(10240));
    // 10240 is 0x2800, so the shift gives 0x280 and the stored byte is 0x80.
    EXPECT_EQ(bytes[second + 14], static_cast<uint8_t>(10240 >> 4));
    EXPECT_EQ(file->frames[1].data, data);
    // The source buffer holds 10240 bytes, but only as many as received says go into the record.
    EXPECT_EQ(file->frames[2].data, std::vector<uint8_t>(data.begin(), data.begin() + 17));
    EXPECT_EQ(file->frames[2].timeStamp, 1017u);

    // Saving again rebuilds the same image.
    ASSERT_TRUE(recorder.Save(path));
    // Saving leaves the capture intact, and the time line keeps the moment it was added, so both
    // files match byte for byte.
    EXPECT_EQ(ReadFile(path), bytes);
    std::remove(path.c_str());
}

TEST(DiagnosisFile, EmptyCaptureAndRefusals)
{
    DiagnosisRecorder recorder;
    EXPECT_FALSE(recorder.Save(TempPath("-none.tdx"))); // no capture yet
    EXPECT_FALSE(recorder.AddLine(u"x"));
    ASSERT_TRUE(recorder.Init());
    recorder.AddSystemLines();
    EXPECT_FALSE(recorder.AddLine(u""));
    // 40000 characters take 80000 bytes in UTF-16, above the 65535 that a 16-bit length can hold.
    EXPECT_FALSE(recorder.AddLine(std::u16string(40000, u'a'))); // beyond its 16-bit length
    // Null or empty data is accepted but produces no chunk: the tag list below has just the lines
    // and the frames.
    EXPECT_TRUE(recorder.SetStatus(nullptr, 60));
    EXPECT_TRUE(recorder.SetScanPattern(nullptr, 0));

    const std::span<const uint8_t> image = recorder.BuildImage();
    const auto file = ReadDiagnosisFile(image);
    ASSERT_TRUE(file);
    EXPECT_EQ(Tags(*file), (std::vector<uint16_t>{1, 7}));
    // The frames chunk is written even without a frame, as its 10 opening bytes.
    EXPECT_EQ(file->directory[1].length, 10u);
    EXPECT_EQ(file->lines.size(), 4u);
    ExpectContiguous(*file, image.size());

    // The 3001st frame is refused.
    ScanFrame f;
    for (size_t i = 0; i < kDiagnosisFrameLimit; ++i)
        ASSERT_TRUE(recorder.AddFrame(f));
    EXPECT_FALSE(recorder.AddFrame(f));
    // The refused frame must not be counted.
    EXPECT_EQ(recorder.frameCount(), kDiagnosisFrameLimit);

    // A write that fails is reported.
    EXPECT_FALSE(recorder.Save("/nonexistent-folder/capture.tdx"));

    // Init starts over.
    ASSERT_TRUE(recorder.Init());
    EXPECT_EQ(recorder.frameCount(), 0u);
    const auto fresh = ReadDiagnosisFile(recorder.BuildImage());
    ASSERT_TRUE(fresh);
    // The system lines are gone too, so Init clears more than the frames.
    EXPECT_EQ(Tags(*fresh), (std::vector<uint16_t>{7}));
}

TEST(DiagnosisFile, ReaderRejectsDamagedFiles)
{
    DiagnosisRecorder recorder;
    recorder.Init();
    recorder.AddLine(u"line");
    ScanFrame f;
    uint8_t data[5] = {1, 2, 3, 4, 5};
    f.data = data;
    f.received = 5;
    recorder.AddFrame(f);
    const std::span<const uint8_t> span = recorder.BuildImage();
    const std::vector<uint8_t> good(span.begin(), span.end());
    ASSERT_TRUE(ReadDiagnosisFile(good));
    // Tries each shorter length, from an empty file to one missing its last byte; none may be read
    // in part.
    for (size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_FALSE(ReadDiagnosisFile(std::span(good).first(cut))) << "cut at " << cut;
    std::vector<uint8_t> bad = good;
    // Counts back from the end: 5 data bytes, then the 30-byte record, whose length field is at 8.
    // It claims 6 bytes where 5 are left.
    bytes::PutU16(&bad[bad.size() - 5 - 30 + 8], 6); // a frame longer than its chunk
    EXPECT_FALSE(ReadDiagnosisFile(bad));
}

namespace {

// A capture with a line and two frames, as the program writes it.
std::vector<uint8_t> SmallCapture()
{
    DiagnosisRecorder recorder;
    recorder.Init();
    recorder.AddLine(u"line");
    ScanFrame f;
    uint8_t data[5] = {1, 2, 3, 4, 5};
    f.data = data;
    f.received = 5;
    recorder.AddFrame(f);
    // The same frame is added twice, so the frames chunk takes 10 + 2 x 35 = 80 bytes.
    recorder.AddFrame(f);
    const std::span<const uint8_t> span = recorder.BuildImage();
    // A span owns no bytes, so they are copied out before the recorder is destroyed.
    return {span.begin(), span.end()};
}

// Appends a directory entry (the header's count goes up, every offset moves
// by the 8 bytes the entry takes).
std::vector<uint8_t> WithEntry(const std::vector<uint8_t>& good, uint32_t offset, uint32_t length)
{
    // Offsets are given as they stand in the good image. With two entries the body starts at 20
    // there, and at 28 once the third is added.
    const size_t n = bytes::GetU16(&good[2]);
    std::vector<uint8_t> out(good.begin(), good.begin() + 4 + 8 * ptrdiff_t(n));
    // Each entry holds an offset and then a length; the offset alone has to move.
    for (size_t i = 0; i < n; ++i)
        bytes::PutU32(&out[4 + 8 * i], bytes::GetU32(&good[4 + 8 * i]) + 8);
    bytes::PutU16(&out[2], uint16_t(n + 1));
    out.resize(out.size() + 8);
    bytes::PutU32(&out[out.size() - 8], offset + 8);
    bytes::PutU32(&out[out.size() - 4], length);
    out.insert(out.end(), good.begin() + 4 + 8 * ptrdiff_t(n), good.end());
    return out;
}

} // namespace

// Entries that point at one chunk again, overlap, or cover the directory
// would let a small file expand into many frames: all are refused.
TEST(DiagnosisFile, OverlappingAndRepeatedChunksAreRefused)
{
    const std::vector<uint8_t> good = SmallCapture();
    const auto file = ReadDiagnosisFile(good);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->frames.size(), 2u);
    const auto& frames = file->directory.back();
    ASSERT_EQ(frames.tag, ChunkFrames);
    const auto& lines = file->directory.front();
    std::vector<uint8_t> longer = good; // a chunk of an unknown tag after the rest: fine
    longer.insert(longer.end(), {9, 0});
    // A control case: it shows that an image extended by WithEntry is still accepted, so the
    // refusals below come from the ranges and not from the helper.
    ASSERT_TRUE(ReadDiagnosisFile(WithEntry(longer, uint32_t(good.size()), 2)));

    // The third case starts 2 bytes before the lines chunk ends and runs 2 bytes into the next.
    // The last becomes offset 8 after the shift, so it covers bytes 8 to 19, within the directory
    // that ends at 28.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"the frames chunk twice", WithEntry(good, frames.offset, frames.length)},
        {"inside the frames chunk", WithEntry(good, frames.offset + 10, frames.length - 10)},
        {"over the lines chunk's end", WithEntry(good, lines.offset + lines.length - 2, 4)},
        {"over the directory", WithEntry(good, 0, 12)},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(ReadDiagnosisFile(c.bytes)) << c.what;

    // The same through the streaming reader, which reads from disk.
    const std::string path = TempPath("-stream.tdx");
    for (const auto& c : cases) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(c.bytes.data()),
                                                    std::streamsize(c.bytes.size()));
        DiagnosisStream stream;
        std::string error;
        // Open itself has to refuse, before a frame is asked for, and must leave a message.
        EXPECT_FALSE(stream.Open(path, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    std::remove(path.c_str());
}

TEST(DiagnosisFile, StreamGivesTheFramesOneByOne)
{
    const std::vector<uint8_t> good = SmallCapture();
    const auto whole = ReadDiagnosisFile(good);
    ASSERT_TRUE(whole);
    const std::string path = TempPath("-frames.tdx");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(good.data()), std::streamsize(good.size()));
    DiagnosisStream stream;
    std::string error;
    ASSERT_TRUE(stream.Open(path, error)) << error;
    // The lines are available as soon as Open returns; the frames follow one at a time.
    EXPECT_EQ(stream.File().lines, whole->lines);
    DiagnosisFrame f;
    size_t k = 0;
    // False means either the end or a failure, and the error text tells which, so it must be
    // checked after the loop.
    while (stream.NextFrame(f, error)) {
        ASSERT_LT(k, whole->frames.size());
        EXPECT_EQ(f.data, whole->frames[k].data);
        ++k;
    }
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_EQ(k, whole->frames.size());

    // A frame record cut by the file's end is an error, not the end.
    std::vector<uint8_t> cut = good;
    bytes::PutU16(&cut[cut.size() - 5 - 30 + 8], 6);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(cut.data()), std::streamsize(cut.size()));
    DiagnosisStream again;
    // The directory is still correct, so Open succeeds; the overlong record shows up when
    // NextFrame reaches it.
    ASSERT_TRUE(again.Open(path, error));
    while (again.NextFrame(f, error)) {
    }
    EXPECT_FALSE(error.empty());
    std::remove(path.c_str());

    // This device opens normally and gives zeros without end, so the kind of file must be checked
    // before reading to the end is tried.
    EXPECT_FALSE(DiagnosisStream().Open("/dev/zero", error));
    EXPECT_EQ(error, "is not a regular file");
}
