/*
 * Collects a capture in memory and writes it as one file image, and parses such images back. Init
 * must come first: without the heap it makes, the setters, AddLine and AddFrame store nothing and
 * return false. Stored bytes, lines, frame records and the settings copy live in that heap until
 * they are replaced or Release frees it. Save has BuildImage lay out header, directory and chunks,
 * then passes the image to the atomic writer. Reading runs ReadDirectory, ReadSmallChunks,
 * FrameRecords and ReadFrame over a ReadAt callback, so the in-memory reader and DiagnosisStream
 * share the same checks.
 */
#include "DiagnosisRecorder.h"

#include "atomic_file.h"
#include "platform/bytes/LittleEndian.h"
#include "panel/config/panel_helpers.h"
#include "platform/memory/Allocators.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <new>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace panel {

namespace {

constexpr int32_t kHeapChunk = 1048576;
constexpr size_t kDeviceInfoChunk = 2 + kDeviceInfoSize;

std::u16string Ascii(const char* text)
{
    std::u16string out;
    // The cast keeps a byte above 0x7F from being sign-extended into a wrong 16-bit unit where
    // char is signed.
    for (; *text; ++text)
        out.push_back(static_cast<unsigned char>(*text));
    return out;
}

} // namespace

// Constructor and destructor are defined here because the header only forward-declares BlockHeap,
// and the unique_ptr needs the full type to delete it.
DiagnosisRecorder::DiagnosisRecorder() = default;

DiagnosisRecorder::~DiagnosisRecorder() { Release(); }

// Every pointer the recorder holds points into the heap, so all of them are cleared together with
// it. A span from BuildImage is dead after this call.
void DiagnosisRecorder::Release()
{
    if (heap_)
        heap_->FreeAll();
    heap_.reset();
    output_ = scanPattern_ = reserved_ = status_ = deviceInfo_ = Blob{};
    outputCapacity_ = 0;
    config_ = nullptr; // trivially destructible, its memory went with the heap
    lines_.clear();
    frames_.clear();
    frameHead_ = nullptr;
}

bool DiagnosisRecorder::Init()
{
    Release();
    heap_ = std::make_unique<platform::memory::BlockHeap>(kHeapChunk);
    frameLimit_ = kDiagnosisFrameLimit;
    // These eight zero bytes open the frames chunk. While the pointer is set, BuildImage writes
    // that chunk even when no frame was added; if the allocation fails, the chunk is left out.
    frameHead_ = static_cast<uint8_t*>(heap_->Alloc(8));
    if (frameHead_)
        std::memset(frameHead_, 0, 8);
    return true;
}

// Replaces the blob's content with a copy of data. False means only that there is no capture:
// null, empty or oversized data, or a failed allocation, leaves the blob empty and still returns
// true. BuildImage then omits its chunk.
bool DiagnosisRecorder::Store(Blob& blob, const uint8_t* data, size_t length)
{
    if (!heap_)
        return false;
    // The old bytes are freed before the copy, so data must not point into the blob being
    // replaced.
    Drop(blob);
    // Alloc takes an int32_t, so the length must stay below 2^31 for the cast further down.
    if (!data || length == 0 || length > 0x7FFFFFF0u)
        return true;
    auto* copy = static_cast<uint8_t*>(heap_->Alloc(static_cast<int32_t>(length)));
    if (!copy)
        return true;
    std::memcpy(copy, data, length);
    blob = Blob{copy, static_cast<uint32_t>(length)};
    return true;
}

void DiagnosisRecorder::Drop(Blob& blob)
{
    if (blob.data && heap_)
        heap_->Free(blob.data);
    blob = Blob{};
}

void DiagnosisRecorder::AddSystemLines()
{
    // The buffer starts zeroed and gethostname gets one byte less, so the name ends in a zero even
    // when it is cut.
    char host[256] = {};
    std::u16string line = u"计算机名:";
    if (gethostname(host, sizeof host - 1) == 0)
        line += Utf8ToU16(host);
    AddLine(line);

    // The system's name table knows only Windows versions.
    int major = 0, minor = 0, bits = sizeof(void*) * 8;
    struct utsname u {};
    if (uname(&u) == 0) {
        // A release of "5.15.0" gives major 5 and minor 15, and the line then holds "(5.15 64 " on
        // a 64-bit system. Numbers that do not parse stay 0.
        std::sscanf(u.release, "%d.%d", &major, &minor);
        // The pointer width describes the program, not the system: a 32-bit program on a machine
        // named "x86_64" starts with 32 and is corrected to 64 here.
        if (std::strstr(u.machine, "64"))
            bits = 64;
    }
    char text[96];
    std::snprintf(text, sizeof text, "(%d.%d %d ", major, minor, bits);
    AddLine(u"操作系统:未知" + Ascii(text) + u"位)");

    // The last part is padded to at least four digits, so a tweak of 7 prints as 0007.
    std::snprintf(text, sizeof text, "%d.%d.%d.%.4d", TF_VERSION_MAJOR, TF_VERSION_MINOR, TF_VERSION_PATCH,
                  TF_VERSION_TWEAK);
    AddLine(u"驱动版本:" + Ascii(text));

    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
    std::snprintf(text, sizeof text, "time:%d/%d/%d %d:%d:%d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    AddLine(Ascii(text));
}

bool DiagnosisRecorder::AddLine(std::u16string_view text)
{
    // The line's byte length with its zero must fit its 16-bit field.
    if (!heap_ || text.empty() || 2 * (text.size() + 1) > 0xFFFF)
        return false;
    // The longest line accepted is 32766 units, which takes 65534 bytes with its zero. "AB" takes
    // 6 bytes: 41 00 42 00 00 00.
    const size_t bytes = 2 * (text.size() + 1);
    auto* copy = static_cast<uint8_t*>(heap_->Alloc(static_cast<int32_t>(bytes)));
    if (!copy)
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        bytes::PutU16(copy + 2 * i, text[i]);
    bytes::PutU16(copy + 2 * text.size(), 0);
    lines_.push_back(Blob{copy, static_cast<uint32_t>(bytes)});
    return true;
}

bool DiagnosisRecorder::SetScanPattern(const uint8_t* data, size_t length)
{
    return Store(scanPattern_, data, length);
}

bool DiagnosisRecorder::SetStatus(const uint8_t* data, int length)
{
    // A negative length becomes 0 before the cast, which would otherwise turn it into a huge size.
    // Length 0 clears the stored status.
    return Store(status_, data, length > 0 ? static_cast<size_t>(length) : 0);
}

// Reads exactly kDeviceInfoSize bytes from info, so the caller must supply that many; null clears
// the stored identity.
bool DiagnosisRecorder::SetDeviceInfo(const uint8_t* info) { return Store(deviceInfo_, info, kDeviceInfoSize); }

// Keeps a private copy, so later changes to record do not reach the file. Null removes the
// settings chunk; a failed allocation does the same and still returns true.
bool DiagnosisRecorder::SetConfig(const DeviceConfig* record)
{
    if (!heap_)
        return false;
    if (config_)
        heap_->Free(config_);
    config_ = nullptr;
    if (!record)
        return true;
    void* memory = heap_->Alloc(static_cast<int32_t>(sizeof(DeviceConfig)));
    if (memory)
        config_ = new (memory) DeviceConfig(*record);
    return true;
}

bool DiagnosisRecorder::AddFrame(const ScanFrame& frame)
{
    // A limit of 0 would mean no limit; Init sets kDiagnosisFrameLimit.
    if (!heap_ || (frameLimit_ && frames_.size() >= frameLimit_))
        return false;
    // A frame without data is still recorded, as a bare header with a count of 0.
    const size_t n = frame.data ? frame.received : 0;
    const size_t size = kFrameRecordHeader + n;
    auto* r = static_cast<uint8_t*>(heap_->Alloc(static_cast<int32_t>(size)));
    if (!r)
        return false;
    // Clears the record header first, because bytes 4 to 7 and 10 to 12 are not set below and
    // would otherwise carry old heap content into the file.
    std::memset(r, 0, kFrameRecordHeader);
    // Record layout: time stamp at 0, data length at 8, flags at 13, the 16 header bytes at 14,
    // data from 30. ReadFrame relies on the same offsets. A frame of 64 bytes makes a record of
    // 94.
    bytes::PutU32(r, frame.timeStamp);
    bytes::PutU16(r + 8, static_cast<uint16_t>(n));
    r[13] = frame.flags;
    std::memcpy(r + 14, frame.header.data(), 16);
    if (n)
        std::memcpy(r + kFrameRecordHeader, frame.data, n);
    frames_.push_back(Blob{r, static_cast<uint32_t>(size)});
    return true;
}

// Works in two passes: the first lists each chunk with its length, the second writes them in that
// order. Both must count the same bytes, since the directory offsets come from the first pass. The
// returned span points into output_ and holds until the next BuildImage or Release.
std::span<const uint8_t> DiagnosisRecorder::BuildImage()
{
    if (!heap_)
        return {};
    const std::vector<uint8_t> packed = config_ ? PackConfig(*config_) : std::vector<uint8_t>{};

    struct Piece {
        uint16_t tag;
        uint64_t length;
    };
    std::vector<Piece> pieces;
    if (scanPattern_.data)
        pieces.push_back({ChunkScanPattern, 2 + uint64_t(scanPattern_.length)});
    if (reserved_.data)
        pieces.push_back({ChunkReserved, 2 + uint64_t(reserved_.length)});
    if (status_.data)
        pieces.push_back({ChunkStatus, 2 + uint64_t(status_.length)});
    if (!lines_.empty()) {
        // Chunk lengths include the 2-byte tag, and each line adds a 2-byte length before its
        // text.
        uint64_t length = 2;
        for (const Blob& l : lines_)
            length += 2 + l.length;
        pieces.push_back({ChunkLines, length});
    }
    if (deviceInfo_.data)
        pieces.push_back({ChunkDeviceInfo, kDeviceInfoChunk});
    if (config_)
        pieces.push_back({ChunkSettings, 2 + uint64_t(packed.size())});
    if (frameHead_) {
        uint64_t length = 10;
        for (const Blob& f : frames_)
            length += f.length;
        pieces.push_back({ChunkFrames, length});
    }
    // Four header bytes plus 8 directory bytes per chunk. One line "AB" and no frames give 4 + 16
    // + 10 + 10 = 40 bytes, with the lines chunk at 20 and the frames chunk at 30.
    uint64_t total = 4 + 8 * pieces.size();
    for (const Piece& p : pieces)
        total += p.length;
    // The sum is kept in 64 bits so it cannot wrap before this check, which keeps the int32_t cast
    // for Alloc in range.
    if (total > 0x7FFFFFF0u)
        return {};

    // The buffer is reused while it is large enough. The capacity drops to 0 with the old buffer,
    // so a failed allocation cannot leave a size without memory behind it.
    if (outputCapacity_ < total) {
        Drop(output_);
        outputCapacity_ = 0;
        output_.data = static_cast<uint8_t*>(heap_->Alloc(static_cast<int32_t>(total)));
        if (!output_.data)
            return {};
        outputCapacity_ = static_cast<uint32_t>(total);
    }
    output_.length = static_cast<uint32_t>(total);
    uint8_t* o = output_.data;
    o[0] = 7;
    o[1] = 0;
    bytes::PutU16(o + 2, static_cast<uint16_t>(pieces.size()));
    uint32_t at = static_cast<uint32_t>(4 + 8 * pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        bytes::PutU32(o + 4 + 8 * i, at);
        bytes::PutU32(o + 8 + 8 * i, static_cast<uint32_t>(p.length));
        uint8_t* c = o + at;
        bytes::PutU16(c, p.tag);
        c += 2;
        auto put = [&c](const uint8_t* data, size_t n) {
            // An empty vector may have a null data pointer, which memcpy must not be given even
            // for zero bytes.
            if (n)
                std::memcpy(c, data, n);
            c += n;
        };
        switch (p.tag) {
        case ChunkScanPattern: put(scanPattern_.data, scanPattern_.length); break;
        case ChunkReserved: put(reserved_.data, reserved_.length); break;
        case ChunkStatus: put(status_.data, status_.length); break;
        case ChunkLines:
            for (const Blob& l : lines_) {
                bytes::PutU16(c, static_cast<uint16_t>(l.length));
                c += 2;
                put(l.data, l.length);
            }
            break;
        case ChunkDeviceInfo: put(deviceInfo_.data, kDeviceInfoSize); break;
        case ChunkSettings: put(packed.data(), packed.size()); break;
        case ChunkFrames:
            put(frameHead_, 8);
            for (const Blob& f : frames_)
                put(f.data, f.length);
            break;
        }
        at += static_cast<uint32_t>(p.length);
    }
    return {output_.data, output_.length};
}

bool DiagnosisRecorder::Save(const std::string& path, int* error)
{
    // Cleared first, so a false with error 0 means no image could be built and no write was tried.
    if (error)
        *error = 0;
    const std::span<const uint8_t> image = BuildImage();
    if (image.empty())
        return false;
    return WriteFileAtomically(path, image, error);
}

// ---- reading ----------------------------------------------------------------

namespace {

// Where the bytes come from: memory or a file read piece by piece.
using ReadAt = std::function<bool(uint64_t offset, size_t length, uint8_t* out)>;

// Header and directory, checked against the file's size: chunks lie after
// the directory, inside the file, apart from each other, one per tag.
bool ReadDirectory(const ReadAt& read, uint64_t fileSize, DiagnosisFile& file, std::string& error)
{
    uint8_t head[4];
    if (fileSize < 4 || !read(0, 4, head) || head[0] != 7 || head[1] != 0) {
        error = "not a diagnosis file";
        return false;
    }
    const size_t n = bytes::GetU16(head + 2);
    // The chunk count is a 16-bit field, so the directory buffer is at most 8 * 65535 bytes
    // whatever the file claims.
    const uint64_t directoryEnd = 4 + 8 * uint64_t(n);
    std::vector<uint8_t> dir(8 * n);
    if (fileSize < directoryEnd || !read(4, dir.size(), dir.data())) {
        error = "the chunk directory runs past the end of the file";
        return false;
    }
    file.directory.clear();
    for (size_t i = 0; i < n; ++i) {
        const uint32_t offset = bytes::GetU32(&dir[8 * i]);
        const uint32_t length = bytes::GetU32(&dir[8 * i + 4]);
        uint8_t tag[2];
        // The order matters: offset is compared with fileSize before the subtraction, which would
        // otherwise wrap. The minimum of 2 covers the tag and lets later code subtract it.
        if (length < 2 || offset < directoryEnd || offset > fileSize || length > fileSize - offset ||
            !read(offset, 2, tag)) {
            error = "a chunk lies outside the file";
            return false;
        }
        file.directory.push_back({bytes::GetU16(tag), offset, length});
    }
    // Sorts a copy, so file.directory keeps the file's order. Once sorted by offset, comparing
    // neighbours is enough: a chunk at 20 of length 10 may be followed by one at 30, but not at
    // 29.
    std::vector<DiagnosisFile::Entry> sorted = file.directory;
    std::sort(sorted.begin(), sorted.end(), [](auto& x, auto& y) { return x.offset < y.offset; });
    for (size_t i = 1; i < sorted.size(); ++i)
        if (uint64_t(sorted[i - 1].offset) + sorted[i - 1].length > sorted[i].offset) {
            error = "two chunks overlap";
            return false;
        }
    std::sort(sorted.begin(), sorted.end(), [](auto& x, auto& y) { return x.tag < y.tag; });
    for (size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i - 1].tag == sorted[i].tag) {
            error = "a chunk comes twice";
            return false;
        }
    return true;
}

// Every chunk but the frames; the frames chunk's head is only checked.
bool ReadSmallChunks(const ReadAt& read, DiagnosisFile& file, size_t cap, std::string& error)
{
    for (const DiagnosisFile::Entry& e : file.directory) {
        const size_t size = e.length - 2;
        if (e.tag == ChunkFrames) {
            if (size < 8) {
                error = "the frames chunk is cut";
                return false;
            }
            continue;
        }
        // Tags outside 1 to 7 are skipped rather than refused.
        if (e.tag < ChunkLines || e.tag > ChunkFrames)
            continue;
        if (size > cap) {
            error = "a chunk is larger than " + std::to_string(cap >> 20) + " MiB";
            return false;
        }
        std::vector<uint8_t> body(size);
        if (!read(e.offset + 2, size, body.data())) {
            error = "the file cannot be read";
            return false;
        }
        switch (e.tag) {
        case ChunkScanPattern: file.scanPattern = std::move(body); break;
        case ChunkReserved: file.reserved = std::move(body); break;
        case ChunkStatus: file.status = std::move(body); break;
        case ChunkDeviceInfo: file.deviceInfo = std::move(body); break;
        case ChunkSettings: file.packedConfig = std::move(body); break;
        case ChunkLines:
            for (size_t at = 0; at < size;) {
                if (size - at < 2) {
                    error = "a line is cut";
                    return false;
                }
                const size_t L = bytes::GetU16(&body[at]);
                at += 2;
                // L counts the terminating zero, so it is even and at least 2. The loop below
                // stops before the last unit: L = 6 yields two characters.
                if (L < 2 || L % 2 || L > size - at) {
                    error = "a line is cut";
                    return false;
                }
                std::u16string line;
                for (size_t k = 0; k + 2 < L; k += 2)
                    line.push_back(bytes::GetU16(&body[at + k]));
                file.lines.push_back(std::move(line));
                at += L;
            }
            break;
        default: break;
        }
    }
    return true;
}

// The frame records' span: after the chunk's tag and 8-byte head.
bool FrameRecords(const DiagnosisFile& file, uint64_t& begin, uint64_t& end)
{
    for (const DiagnosisFile::Entry& e : file.directory)
        if (e.tag == ChunkFrames) {
            // ReadSmallChunks has already required 8 bytes after the tag, so begin never passes
            // end.
            begin = uint64_t(e.offset) + 2 + 8;
            end = uint64_t(e.offset) + e.length;
            return true;
        }
    return false;
}

// One frame record at `at`, which moves past it.
bool ReadFrame(const ReadAt& read, uint64_t& at, uint64_t end, DiagnosisFrame& f, std::string& error)
{
    uint8_t r[kFrameRecordHeader];
    // Expects at <= end, as the subtraction is unsigned. This check also keeps the one on count
    // from wrapping.
    if (end - at < kFrameRecordHeader || !read(at, kFrameRecordHeader, r)) {
        error = "a frame record is cut";
        return false;
    }
    const size_t count = bytes::GetU16(r + 8);
    if (count > end - at - kFrameRecordHeader) {
        error = "a frame record is cut";
        return false;
    }
    f.timeStamp = bytes::GetU32(r);
    f.flags = r[13];
    std::memcpy(f.header.data(), r + 14, 16);
    f.data.resize(count);
    if (count && !read(at + kFrameRecordHeader, count, f.data.data())) {
        error = "the file cannot be read";
        return false;
    }
    // Moves on only after a full read, so a failure leaves at on the bad record.
    at += kFrameRecordHeader + count;
    return true;
}

} // namespace

std::optional<DiagnosisFile> ReadDiagnosisFile(std::span<const uint8_t> b)
{
    const ReadAt read = [b](uint64_t offset, size_t length, uint8_t* out) {
        if (offset > b.size() || length > b.size() - offset)
            return false;
        if (length)
            std::memcpy(out, b.data() + offset, length);
        return true;
    };
    DiagnosisFile file;
    std::string error;
    // The cap is the input's own size, which no chunk can exceed once the directory has passed.
    if (!ReadDirectory(read, b.size(), file, error) || !ReadSmallChunks(read, file, b.size(), error))
        return std::nullopt;
    uint64_t at = 0, end = 0;
    if (FrameRecords(file, at, end))
        while (at < end) {
            DiagnosisFrame f;
            if (!ReadFrame(read, at, end, f, error))
                return std::nullopt;
            file.frames.push_back(std::move(f));
        }
    return file;
}

DiagnosisStream::~DiagnosisStream()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Can be called again on the same object: the previous descriptor, chunks and frame position are
// dropped first. After a failure both positions are 0, so NextFrame returns false.
bool DiagnosisStream::Open(const std::string& path, std::string& error)
{
    if (fd_ >= 0)
        ::close(fd_);
    file_ = DiagnosisFile{};
    next_ = end_ = 0;
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the regular-file check
    // below then refuses it.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        error = "cannot be opened";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "is not a regular file";
        return false;
    }
    const int fd = fd_;
    const ReadAt read = [fd](uint64_t offset, size_t length, uint8_t* out) {
        while (length) {
            // pread may return fewer bytes than asked, so the loop continues until length is used
            // up. A return of 0 means the file ended early and counts as failure.
            const ssize_t n = ::pread(fd, out, length, off_t(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            out += n;
            offset += uint64_t(n);
            length -= size_t(n);
        }
        return true;
    };
    if (!ReadDirectory(read, uint64_t(st.st_size), file_, error) ||
        !ReadSmallChunks(read, file_, kMaxSmallChunk, error))
        return false;
    // Without a frames chunk both positions stay 0, which NextFrame treats as the end.
    FrameRecords(file_, next_, end_);
    return true;
}

// The end of the frames returns false without touching error, so the caller should pass an empty
// string to tell it from a bad record.
bool DiagnosisStream::NextFrame(DiagnosisFrame& frame, std::string& error)
{
    if (fd_ < 0 || next_ >= end_)
        return false;
    const int fd = fd_;
    const ReadAt read = [fd](uint64_t offset, size_t length, uint8_t* out) {
        return ::pread(fd, out, length, off_t(offset)) == ssize_t(length);
    };
    if (!ReadFrame(read, next_, end_, frame, error)) {
        // After a bad record the next one cannot be located, so the stream is put at its end and
        // later calls return false.
        next_ = end_;
        return false;
    }
    return true;
}

} // namespace panel
