/*
 * Runs the old-generation calibration by polling: each capturing tick with a target left reads one
 * report through the callback and passes a contact to the sampler. The constructor lays the
 * targets out on 0..4095 and splits the grid into triangles, whose indices apply to targets and
 * samples alike, so both lists must keep the same order. After the last target, Finish computes
 * one affine record per triangle and offers either the complete set or a refusal naming the first
 * bad triangle. A time-out leads to Asking, which AnswerRetry or OnCloseKey ends.
 */
#include "DialogCalOldLogic.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace korvane {

namespace {

bool FitsInt32(double v)
{
    // Tested before a cast to int32, which is undefined for NaN or a value out of range. Both
    // limits are exact in a double.
    return std::isfinite(v) && v >= double(std::numeric_limits<int32_t>::min())
        && v <= double(std::numeric_limits<int32_t>::max());
}

} // namespace

TriangleStatus ComputeTriangleRecord(const CalPoint p[3], const CalPoint q[3], TriangleCalRecord& record)
{
    const int64_t x0 = p[0].x, y0 = p[0].y, x1 = p[1].x, y1 = p[1].y, x2 = p[2].x, y2 = p[2].y;
    const int64_t X0 = q[0].x, Y0 = q[0].y, X1 = q[1].x, Y1 = q[1].y, X2 = q[2].x, Y2 = q[2].y;

    // Solves the affine map from p to q by Cramer's rule, with differences taken against point 2.
    // K is twice the signed area of the triangle p and the common divisor, so it is 0 when the
    // points lie on one line or coincide. For p = (0,0), (10,0), (0,10) and q = (0,0), (20,0),
    // (0,20), K = 100, A = E = 200 and B = D = 0, a doubling on both axes.
    const int64_t K = (y1 - y2) * (x0 - x2) - (x1 - x2) * (y0 - y2);
    if (K == 0)
        return TriangleStatus::Collinear;
    const int64_t A = (y1 - y2) * (X0 - X2) - (y0 - y2) * (X1 - X2);
    const int64_t B = (x0 - x2) * (X1 - X2) - (x1 - x2) * (X0 - X2);
    const int64_t D = (y1 - y2) * (Y0 - Y2) - (Y1 - Y2) * (y0 - y2);
    const int64_t E = (Y1 - Y2) * (x0 - x2) - (x1 - x2) * (Y0 - Y2);
    // Brackets in 64 bits, the rest in double: int32 inputs cannot overflow.
    const double C = (double(x0 * X2 - x2 * X0) * double(y1) + double(x2 * X1 - x1 * X2) * double(y0)
                      + double(x1 * X0 - x0 * X1) * double(y2)) / double(K);
    const double F = (double(x2 * Y1 - x1 * Y2) * double(y0) + double(x0 * Y2 - x2 * Y0) * double(y1)
                      + double(x1 * Y0 - x0 * Y1) * double(y2)) / double(K);
    // C and F are already divided by K, so the scaling below leaves them out.
    if (!FitsInt32(std::round(C)))
        return TriangleStatus::COutOfRange;
    if (!FitsInt32(std::round(F)))
        return TriangleStatus::FOutOfRange;

    double k = double(K), a = double(A), b = double(B), d = double(D), e = double(E);
    const double absK = std::fabs(k);
    // Dividing K and the four coefficients by one factor keeps their ratios. A |K| above 120000 is
    // brought to 120000, one above 80000 and up to 120000 to 80000, and a smaller one stays. K =
    // 300000 with A = 150000 is divided by 2.5 and gives 120000 and 60000, still one half.
    const double scale = absK > 120000 ? absK / 120000 : absK > 80000 ? absK / 80000 : 1.0;
    k /= scale;
    a /= scale;
    b /= scale;
    d /= scale;
    e /= scale;
    const double values[5] = {std::round(k), std::round(a), std::round(b), std::round(d), std::round(e)};
    for (double v : values)
        if (!FitsInt32(v))
            return TriangleStatus::CoefficientOutOfRange;

    // Written only after the range checks have passed, so a refusal leaves the caller's record
    // untouched.
    record.x0 = int32_t(x0);
    record.y0 = int32_t(y0);
    record.x1 = int32_t(x1);
    record.y1 = int32_t(y1);
    record.x2 = int32_t(x2);
    record.y2 = int32_t(y2);
    record.K = int32_t(values[0]);
    record.A = int32_t(values[1]);
    record.B = int32_t(values[2]);
    record.C = int32_t(std::round(C));
    record.D = int32_t(values[3]);
    record.E = int32_t(values[4]);
    record.F = int32_t(std::round(F));
    return TriangleStatus::Ok;
}

std::vector<std::array<int, 3>> BuildTriangles(std::vector<CalPoint>& t)
{
    // With y in 0..4095, below the factor 10000, this sorts by column and then from top to bottom.
    auto key = [](const CalPoint& p) { return int64_t(p.x) * 10000 + p.y; };
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        size_t best = i;
        for (size_t j = i + 1; j < t.size(); ++j)
            if (key(t[j]) < key(t[best]))
                best = j;
        if (best != i)
            std::swap(t[i], t[best]);
    }
    std::vector<std::array<int, 3>> out;
    const int n = int(t.size());
    for (int i = 0; i + 1 < n; ++i) {
        // The search relies on the sorted order: the next entry is the neighbour below if it
        // shares x, and the first later entry with the same y is the nearest one to the right.
        // Exact comparison works because the targets of one row or column get the identical
        // coordinate.
        const int below = t[i + 1].x == t[i].x ? i + 1 : -1;
        int right = -1;
        for (int j = i + 1; j < n && right < 0; ++j)
            if (t[j].y == t[i].y)
                right = j;
        if (below < 0 || right < 0)
            continue;
        int diagonal = -1;
        for (int j = i + 1; j < n && diagonal < 0; ++j)
            if (t[j].y == t[below].y && t[j].x == t[right].x)
                diagonal = j;
        if (diagonal < 0)
            continue;
        // Splits a grid cell along the line from right to below. A 2 x 2 grid sorted as top left,
        // bottom left, top right, bottom right gives {0, 2, 1} and {2, 1, 3}; a 3 x 3 grid gives 8
        // triangles. Targets in the last column or row start no cell and were skipped above.
        out.push_back({i, right, below});
        out.push_back({right, below, diagonal});
    }
    return out;
}

DialogCalOldLogic::DialogCalOldLogic(int n, int columns, int rows, int margin, int orientation)
    : orientation_(orientation)
{
    int c = columns, r = rows;
    if (n > 0) {
        if (!FactoriseTargetCount(n, c, r))
            return;
    } else {
        n = c * r;
    }
    if (c < 2 || r < 2 || n > kMaxTargets)
        return;
    // The setting is already limited to 3..2048; stay safe for any caller.
    const int64_t M = std::clamp(margin, 3, 2048);
    n_ = n;
    c_ = c;
    r_ = r;
    targets_.resize(size_t(n));
    for (int i = 0; i < c; ++i)
        for (int j = 0; j < r; ++j) {
            CalPoint& p = targets_[size_t(i * r + j)];
            // Integer division throughout: M = 20 and 3 columns give x = 204, 2046 and 3889. An M
            // below 3 would make M - 2 zero or negative and collapse or reverse the columns.
            p.x = int32_t(4095 / M + (M - 2) * i * 4095 / ((c - 1) * M));
            p.y = int32_t(4095 / M + (M - 2) * j * 4095 / ((r - 1) * M));
        }
    // Sorts targets_ in place as well, so it has to run before any index into the targets is used.
    triangles_ = BuildTriangles(targets_);
    sampler_.Reset(n_);
}

CalTick DialogCalOldLogic::OnTimerTick(const ReadReport& read)
{
    CalTick tick;
    if (state_ != CalState::Capturing)
        return tick;

    bool finished = false;
    if (index_ < n_) {
        uint8_t buffer[TouchReport::kBufferSize] = {};
        if (read(buffer) != 0) {
            // Counts failures in a row, since one good read resets it. A failed read is not passed
            // on as a lifted finger, and the time-out below goes on running meanwhile.
            if (++failedReads_ >= kMaxFailedReads) {
                state_ = CalState::Finished;
                tick.event = CalEvent::End;
                return tick;
            }
        } else {
            failedReads_ = 0;
            const TouchReport report = TouchReport::Decode(buffer);
            if (!report.HasContact()) {
                sampler_.NoContact(index_);
            } else {
                bool sampled = false;
                finished = sampler_.Contact(index_, report.x, report.y, tick, sampled);
                if (sampled)
                    timeout_ = 0;
                if (finished)
                    ++index_;
            }
        }
    }
    if (finished) {
        tick.targetDone = true;
        timeout_ = 0;
        if (index_ >= n_)
            return Finish(tick);
    }
    timeout_ += 10;
    if (timeout_ > kTimeoutLimit) {
        timeout_ = 0;
        state_ = CalState::Asking;
        tick.event = CalEvent::AskTimeout;
    }
    return tick;
}

void DialogCalOldLogic::PermuteSamplesForOrientation()
{
    // Only a square grid lands on itself after a quarter turn.
    if (c_ != r_)
        return;
    const int m = c_;
    // A copy is needed because the loop overwrites the sampler's own list while still reading from
    // it.
    const std::vector<CalPoint> captured = sampler_.Samples();
    std::vector<CalPoint>& s = sampler_.Samples();
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) {
            int si = i, sj = j;
            switch (orientation_) {
            // i is the column and j the row of the slot to fill; si and sj say which capture goes
            // there. Cases 1 and 3 are opposite quarter turns and case 2 is a half turn. For a 2 x
            // 2 grid, case 1 fills slots 0, 1, 2, 3 from captures 2, 0, 3, 1.
            case 1: si = m - 1 - j; sj = i; break;
            case 2: si = m - 1 - i; sj = m - 1 - j; break;
            case 3: si = j; sj = m - 1 - i; break;
            default: break;
            }
            s[size_t(i * m + j)] = captured[size_t(si * m + sj)];
        }
}

CalTick DialogCalOldLogic::Finish(CalTick tick)
{
    state_ = CalState::Finished;
    // Must come before the fit: the samples are reordered while targets and triangles stay as they
    // are. It happens once per run of the screen, as Finished is never left.
    if (orientation_ != 0 && (n_ == 4 || n_ == 9))
        PermuteSamplesForOrientation();

    // Every triangle must have a valid record, or nothing is sent: a partial
    // or wrapped calibration would leave the frame worse than before.
    const auto& s = sampler_.Samples();
    // Holds the records alone, without a leading count byte: the 2 triangles of a 2 x 2 grid take
    // 104 bytes.
    std::vector<uint8_t> bytes(triangles_.size() * TriangleCalRecord::kSize, 0);
    for (size_t t = 0; t < triangles_.size(); ++t) {
        const auto& tri = triangles_[t];
        // The samples are the source and the targets the destination, so a record turns raw frame
        // coordinates into target units.
        const CalPoint p[3] = {s[size_t(tri[0])], s[size_t(tri[1])], s[size_t(tri[2])]};
        const CalPoint q[3] = {targets_[size_t(tri[0])], targets_[size_t(tri[1])], targets_[size_t(tri[2])]};
        TriangleCalRecord rec;
        TriangleStatus st = ComputeTriangleRecord(p, q, rec);
        // What a .cal file of these records must pass, the screen applies first.
        if (st == TriangleStatus::Ok && CheckTriangleRecord(rec) != CalFault::None)
            st = TriangleStatus::Unusable;
        if (st != TriangleStatus::Ok) {
            refusal_ = st;
            refusedTriangle_ = int(t);
            tick.event = CalEvent::UploadRefused;
            return tick;
        }
        rec.Encode(bytes.data() + t * TriangleCalRecord::kSize);
    }
    // Handed over only when the whole loop has succeeded, so upload_ never holds a partial set.
    upload_ = std::move(bytes);
    tick.event = CalEvent::Upload;
    return tick;
}

CalTick DialogCalOldLogic::AnswerRetry(bool yes)
{
    CalTick tick;
    if (state_ != CalState::Asking)
        return tick;
    if (yes) {
        // A yes discards the samples taken so far and begins again at the first target.
        index_ = 0;
        timeout_ = 0;
        sampler_.Reset(n_);
        state_ = CalState::Capturing;
    } else {
        state_ = CalState::Finished;
        tick.event = CalEvent::End;
    }
    return tick;
}

CalTick DialogCalOldLogic::OnCloseKey()
{
    CalTick tick;
    // A second close, or one after the upload event, reports nothing more.
    if (state_ == CalState::Finished)
        return tick;
    state_ = CalState::Finished;
    tick.event = CalEvent::End;
    return tick;
}

CalScreenFrame DialogCalOldLogic::Frame(int width, int height) const
{
    CalScreenFrame f;
    f.width = width;
    f.height = height;
    f.barTop = height * 39 / 40;
    f.barHeight = height / 40;
    const int p = std::clamp(timeout_, 0, kTimeoutLimit) * 1000 / kTimeoutLimit;
    // The cap matters near the time-out, where 22 + p exceeds 1000.
    f.barBlueWidth = int(std::min<int64_t>(width, int64_t(width) * (22 + p) / 1000));
    for (const CalPoint& t : targets_) {
        f.lineX.push_back(int(int64_t(t.x) * width / 4095));
        f.lineY.push_back(int(int64_t(t.y) * height / 4095));
    }
    if (state_ == CalState::Capturing && index_ < n_) {
        f.marker = true;
        // One pixel beyond the target's line: x = 2046 on a width of 1920 puts the line at 959 and
        // the marker at 960.
        f.markerX = int(int64_t(targets_[size_t(index_)].x) * width / 4095 + 1);
        f.markerY = int(int64_t(targets_[size_t(index_)].y) * height / 4095 + 1);
        f.phase = (timeout_ % 500) / 5;
    }
    return f;
}

} // namespace korvane
