// The old-generation calibration screen without its window: targets in old
// logical units (0..4095), contacts read from the frame, one affine
// triangle record per grid triangle.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "cal_screen.h"

namespace korvane {

enum class TriangleStatus {
    Ok,
    Collinear,           // K = 0: the samples lie on one line
    COutOfRange,         // C does not fit in 32 bits
    FOutOfRange,         // F does not fit in 32 bits
    CoefficientOutOfRange,
    Unusable,            // a record CheckTriangleRecord refuses: it squeezes the frame or sends it off screen
};

// The affine map of one triangle from samples p onto targets q, K scaled to
// +-120000 or +-80000 when larger, everything rounded half away from zero.
// Products in 64 bits, quotients in double; the record is filled only on Ok.
TriangleStatus ComputeTriangleRecord(const CalPoint p[3], const CalPoint q[3], TriangleCalRecord& record);

// Sorts targets by x * 10000 + y and returns two triangles per grid cell,
// (t, right, below) and (right, below, diagonal), as target indices.
std::vector<std::array<int, 3>> BuildTriangles(std::vector<CalPoint>& targets);

class DialogCalOldLogic {
public:
    static constexpr int kDefaultMargin = 12;
    static constexpr int kMaxTargets = 128;
    static constexpr int kMaxFailedReads = 5;

    // orientation of the primary display: 0 normal, 1 90, 2 180, 3 270 degrees.
    DialogCalOldLogic(int n, int columns, int rows, int margin = kDefaultMargin, int orientation = 0);

    bool HasTargets() const { return n_ > 0; }
    int TargetCount() const { return n_; }
    int Columns() const { return c_; }
    int Rows() const { return r_; }
    int CurrentIndex() const { return index_; }
    CalState State() const { return state_; }
    const std::vector<CalPoint>& Targets() const { return targets_; }
    const std::vector<CalPoint>& Samples() const { return sampler_.Samples(); }
    const std::vector<std::array<int, 3>>& Triangles() const { return triangles_; }

    // Reads one TouchReport into a cleared 64-byte buffer; 0 on success.
    using ReadReport = std::function<int(uint8_t* buffer64)>;
    // Timer 0 (every 40 ms): reads a contact from the frame when a target
    // is being captured.
    CalTick OnTimerTick(const ReadReport& read);
    CalTick OnCloseKey();
    CalTick AnswerRetry(bool yes);

    // After CalEvent::Upload: the records without count byte, 52 per triangle.
    const std::vector<uint8_t>& UploadBytes() const { return upload_; }
    // After CalEvent::UploadRefused: why, and which triangle.
    TriangleStatus Refusal() const { return refusal_; }
    int RefusedTriangle() const { return refusedTriangle_; }

    CalScreenFrame Frame(int width, int height) const;

private:
    CalTick Finish(CalTick tick);
    void PermuteSamplesForOrientation();

    int n_ = 0, c_ = 0, r_ = 0;
    int orientation_ = 0;
    std::vector<CalPoint> targets_;
    std::vector<std::array<int, 3>> triangles_;
    TargetSampler sampler_;
    int index_ = 0;
    int timeout_ = 0;
    int failedReads_ = 0;
    CalState state_ = CalState::Capturing;
    std::vector<uint8_t> upload_;
    TriangleStatus refusal_ = TriangleStatus::Ok;
    int refusedTriangle_ = -1;
};

} // namespace korvane
