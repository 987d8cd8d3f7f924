// The .cal reader: the check of either generation must never read outside
// the bytes, and an accepted file must decode and encode back unchanged.
// The same bytes as the frame's answer to the read before an upload: only a
// well-formed set, or the head of a blank or erased store, lets the upload
// start, and a failed upload sends back exactly what was read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <span>
#include <vector>

#include "CalibrationSet.h"
#include "cal_file.h"

namespace {

// A frame whose calibration read answers the fuzz bytes and whose uploads fail.
class AnsweringFrame : public korvane::CalDevice {
public:
    AnsweringFrame(std::span<const uint8_t> answer) : answer_(answer) {}
    std::vector<std::vector<uint8_t>> sent;

    int Open(int) override { return 0; }
    int IsNewVersion(uint8_t* v) override { *v = 1; return 0; }
    int GetCalibrateParam(uint8_t* out, int* len) override { return Answer(out, len, 4616); }
    int OldGetCalibrateParam(uint8_t* out, int* len) override { return Answer(out, len, 6657); }
    int SetTouchCalibrate(const uint8_t* p, unsigned n) override { return Send(p, n); }
    int OldSetTouchCalibrate(const uint8_t* p, unsigned n) override { return Send(p, n); }
    int GetTouchReport(uint8_t*, int, int) override { return 0; }
    int OldGetTouchReport(uint8_t*) override { return 0; }

private:
    int Answer(uint8_t* out, int* len, size_t room)
    {
        const size_t n = std::min(answer_.size(), room);
        if (n != 0)
            std::memcpy(out, answer_.data(), n);
        *len = int(n);
        return 0;
    }
    int Send(const uint8_t* p, unsigned n)
    {
        sent.emplace_back(p, p + n);
        return sent.size() == 1 ? -213 : 0; // the upload fails, the put-back goes
    }
    std::span<const uint8_t> answer_;
};

void UploadAgainstAnswer(std::span<const uint8_t> answer, bool newGeneration)
{
    AnsweringFrame frame(answer);
    const std::vector<uint8_t> next(newGeneration ? 44 : 52, 1);
    const korvane::CalUpload up = korvane::UploadCalibration(frame, newGeneration, next, /*retry=*/false);
    const std::span<const uint8_t> held = answer.first(std::min(answer.size(), size_t(newGeneration ? 4616 : 6657)));
    const bool wellFormed = newGeneration ? korvane::CalibrationSet::IsWellFormed(held)
                                          : korvane::OldCalibrationSet::IsWellFormed(held);
    // None only from a blank store (count 0, new: size word 8, or 0 when
    // zero-filled) or an erased one (head all 0xFF).
    const size_t head = newGeneration ? 8 : 1;
    const bool erased = held.size() >= head && std::all_of(held.begin(), held.begin() + long(head),
                                                            [](uint8_t b) { return b == 0xFF; });
    const uint32_t sizeWord = held.size() >= head && newGeneration ? bytes::GetU32(held.data()) : 0;
    const bool blank = held.size() >= head && (newGeneration ? (sizeWord == 8 || sizeWord == 0) && bytes::GetU32(held.data() + 4) == 0
                                                             : held[0] == 0);
    const bool holdsNone = erased || blank;
    switch (up.outcome) {
    case korvane::UploadOutcome::Sent:
        // The upload's answer was lost and the read back found exactly what
        // was sent: nothing is put back over it.
        if (frame.sent.size() != 1)
            std::abort();
        break;
    case korvane::UploadOutcome::NotRead:
        if (!frame.sent.empty() || wellFormed || holdsNone)
            std::abort();
        break;
    case korvane::UploadOutcome::Restored: {
        const std::span<const uint8_t> copy = newGeneration ? held : held.subspan(1);
        if (!wellFormed || frame.sent.size() != 2 || !std::equal(copy.begin(), copy.end(), frame.sent[1].begin(),
                                                                 frame.sent[1].end()))
            std::abort();
        break;
    }
    case korvane::UploadOutcome::Failed:
        if (!holdsNone || frame.sent.size() != 1)
            std::abort();
        break;
    default:
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Exact-size copy so the sanitizer catches any read past the end.
    std::vector<uint8_t> bytes(data, data + size);
    const std::span<const uint8_t> in(bytes);
    using korvane::CalFileCheck;

    if (korvane::CheckCalFile(in, true) == CalFileCheck::Ok) {
        const uint32_t count = bytes::GetU32(bytes.data() + 4);
        std::vector<uint8_t> out(bytes.size());
        std::memcpy(out.data(), bytes.data(), 8);
        for (uint32_t i = 0; i < count; ++i) {
            const size_t o = korvane::CalibrationSet::kHeaderSize + korvane::CalibrationMatrix::kSize * i;
            korvane::CalibrationMatrix::Decode(bytes.data() + o).Encode(out.data() + o);
        }
        if (out != bytes)
            std::abort();
    }
    if (korvane::CheckCalFile(in, false) == CalFileCheck::Ok) {
        std::vector<uint8_t> out(bytes.size());
        out[0] = bytes[0];
        for (size_t o = 1; o < bytes.size(); o += korvane::TriangleCalRecord::kSize)
            korvane::TriangleCalRecord::Decode(bytes.data() + o).Encode(out.data() + o);
        if (out != bytes)
            std::abort();
    }
    UploadAgainstAnswer(in, true);
    UploadAgainstAnswer(in, false);
    return 0;
}
