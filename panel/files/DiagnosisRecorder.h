// The diagnosis file (.tdx): computer and program lines, scan pattern,
// status, identity, settings and up to 3000 raw frames of one panel frame,
// written as tagged chunks with a chunk directory.
#pragma once

#include "panel/config/DeviceConfig.h"
#include "panel/device/report_protocol.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::memory {
class BlockHeap;
}

namespace panel {

// Chunk tags, in file order 5, 6, 4, 1, 2, 3, 7.
enum DiagnosisChunk : uint16_t {
    ChunkLines = 1, ChunkDeviceInfo = 2, ChunkSettings = 3, ChunkStatus = 4, ChunkScanPattern = 5,
    ChunkReserved = 6, ChunkFrames = 7,
};
constexpr size_t kFrameRecordHeader = 30;
constexpr size_t kDiagnosisFrameLimit = 3000;

class DiagnosisRecorder {
public:
    DiagnosisRecorder();
    ~DiagnosisRecorder();
    DiagnosisRecorder(const DiagnosisRecorder&) = delete;
    DiagnosisRecorder& operator=(const DiagnosisRecorder&) = delete;

    // Drops everything held and starts a new capture; always true.
    bool Init();
    void AddSystemLines();
    // An empty line (or one too long for its 16-bit length) is not stored.
    bool AddLine(std::u16string_view text);
    bool SetScanPattern(const uint8_t* data, size_t length);
    bool SetStatus(const uint8_t* data, int length);
    bool SetDeviceInfo(const uint8_t* info); // 43 bytes
    bool SetConfig(const DeviceConfig* record);
    // false once the frame limit is reached.
    bool AddFrame(const ScanFrame& frame);
    // false when there is no capture or the file could not be written whole
    // (then the errno in `error` when given, 0 without a capture).
    bool Save(const std::string& path, int* error = nullptr);
    // Builds the file image (what Save writes); empty without a capture.
    std::span<const uint8_t> BuildImage();
    void Release();

    size_t frameCount() const { return frames_.size(); }

private:
    struct Blob {
        uint8_t* data = nullptr;
        uint32_t length = 0;
    };
    bool Store(Blob& blob, const uint8_t* data, size_t length);
    void Drop(Blob& blob);

    std::unique_ptr<platform::memory::BlockHeap> heap_;
    Blob output_;
    uint32_t outputCapacity_ = 0;
    Blob scanPattern_, reserved_, status_, deviceInfo_;
    DeviceConfig* config_ = nullptr;
    std::vector<Blob> lines_;   // UTF-16LE bytes with the terminating zero
    uint8_t* frameHead_ = nullptr;
    std::vector<Blob> frames_;  // frame records as they appear in the file
    size_t frameLimit_ = kDiagnosisFrameLimit;
};

// Reading a diagnosis file back, for our tools and tests.
struct DiagnosisFrame {
    uint32_t timeStamp = 0;
    uint8_t flags = 0;
    std::array<uint8_t, 16> header{};
    std::vector<uint8_t> data;
};

struct DiagnosisFile {
    struct Entry {
        uint16_t tag = 0;
        uint32_t offset = 0;
        uint32_t length = 0; // including the tag
    };
    std::vector<Entry> directory;
    std::vector<std::u16string> lines;
    std::vector<uint8_t> scanPattern, reserved, status, deviceInfo, packedConfig;
    std::vector<DiagnosisFrame> frames;
};

// nullopt when the bytes are not a well-formed diagnosis file: a directory
// entry outside the file, over the header or another chunk, or a tag that
// comes twice is refused (repeated entries would multiply the frames).
std::optional<DiagnosisFile> ReadDiagnosisFile(std::span<const uint8_t> bytes);

// Reads a diagnosis file from disk a frame at a time: the directory and the
// small chunks at Open, each frame record at NextFrame, so memory stays at
// one frame whatever the file's size.
class DiagnosisStream {
public:
    // Every chunk but the frames is read whole, so each has a cap.
    static constexpr size_t kMaxSmallChunk = 4u << 20;

    DiagnosisStream() = default;
    ~DiagnosisStream();
    DiagnosisStream(const DiagnosisStream&) = delete;
    DiagnosisStream& operator=(const DiagnosisStream&) = delete;

    // false with `error` set when the file cannot be read or is malformed.
    bool Open(const std::string& path, std::string& error);
    // Everything but the frames.
    const DiagnosisFile& File() const { return file_; }
    // false at the end, or with `error` set for a malformed record.
    bool NextFrame(DiagnosisFrame& frame, std::string& error);

private:
    int fd_ = -1;
    DiagnosisFile file_;
    uint64_t next_ = 0, end_ = 0; // frame records still to read
};

} // namespace panel
