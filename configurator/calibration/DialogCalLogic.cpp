/*
 * Runs the new-generation calibration as a state machine driven by touch messages and a timer.
 * OnTouchInput only stores the latest contact; OnTimerTick passes it to the sampler, moves on
 * through the targets and, after the last one, checks the spacing, fits the matrix and builds the
 * upload. The caller acts on the event in the returned tick and answers a question through
 * AnswerRetry. Finished is final. A rejected grid leaves the target count at 0, so HasTargets has
 * to be asked first.
 */
#include "DialogCalLogic.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace korvane {

namespace {

// Selection sort by x * 10000 + y; equal keys keep their order.
void SortTargets(std::vector<CalPoint>& t)
{
    // Orders the targets column by column, top to bottom. y can exceed the factor 10000, but the
    // columns lie hundreds of units apart, so x still decides first.
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        size_t best = i;
        for (size_t j = i + 1; j < t.size(); ++j)
            if (int64_t(t[j].x) * 10000 + t[j].y < int64_t(t[best].x) * 10000 + t[best].y)
                best = j;
        if (best != i)
            std::swap(t[i], t[best]);
    }
}

int16_t Saturate16(double v)
{
    // Clamped before the cast, because converting a double outside the int16 range is undefined.
    return int16_t(std::clamp(v, -32768.0, 32767.0));
}

} // namespace

DialogCalLogic::DialogCalLogic(int n, int columns, int rows, int width, int height, int margin)
    : width_(width), height_(height)
{
    if (width <= 0 || height <= 0)
        return;
    const int M = margin;
    if (width > height) {
        // The margin is a divisor: the long side is inset by 1/M of its length, and the short
        // side's divisor is scaled to give about the same inset in pixels. For 1920 x 1080 and M =
        // 20, my_ is 11, so the insets are 96 and about 98 pixels.
        mx_ = M;
        my_ = int(int64_t(height) * M / width);
    } else {
        mx_ = int(int64_t(width) * M / height);
        my_ = M;
    }
    // A very wide or tall display rounds the short side's divisor down to
    // 0, 1 or 2, which divides by zero or piles all targets onto one line.
    mx_ = std::max(mx_, 3);
    my_ = std::max(my_, 3);

    int c = columns, r = rows;
    if (n > 0) {
        if (!FactoriseTargetCount(n, c, r))
            return;
    } else {
        n = c * r;
    }
    // Two lines per axis are the minimum, since the layout below divides by c - 1 and r - 1.
    if (c < 2 || r < 2 || n > kMaxTargets)
        return;
    n_ = n;
    c_ = c;
    r_ = r;
    targets_.resize(size_t(n));
    for (int i = 0; i < c; ++i)
        for (int j = 0; j < r; ++j) {
            CalPoint& t = targets_[size_t(i * r + j)];
            // With mx_ = 20 and 3 columns, x comes out as 1638, 16383 and 31128.
            t.x = int32_t(32767 / mx_ + (mx_ - 2) * 32767.0 * i / ((c - 1.0) * mx_));
            t.y = int32_t(32767 / my_ + (my_ - 2) * 32767.0 * j / ((r - 1.0) * my_));
        }
    SortTargets(targets_);
    sampler_.Reset(n_);
}

void DialogCalLogic::OnTouchInput(int contacts, double px, double py, bool lifted)
{
    // Both flags drop first, so a message with no contact or several contacts counts as no touch.
    // A lifted contact still sets contactFlag_, which lets a tap that ends between two ticks be
    // seen once.
    contactFlag_ = false;
    held_ = false;
    if (contacts != 1)
        return;
    contactFlag_ = true;
    held_ = !lifted;
    contactX_ = Saturate16(std::floor(px * 32767.0 / width_));
    contactY_ = Saturate16(std::floor(py * 32767.0 / height_));
}

CalTick DialogCalLogic::OnTimerTick()
{
    CalTick tick;
    if (state_ != CalState::Capturing)
        return tick;

    bool finished = false;
    if (index_ < n_) {
        // The toolkit reports a still finger only when it moves; a contact
        // still down counts on every tick as the repeated messages would.
        if (!contactFlag_ && !held_) {
            sampler_.NoContact(index_);
        } else {
            // Used up here; on later ticks only held_ or a new message makes the contact count
            // again.
            contactFlag_ = false;
            bool sampled = false;
            finished = sampler_.Contact(index_, contactX_, contactY_, tick, sampled);
            if (sampled)
                timeout_ = 0;
            if (finished)
                ++index_;
        }
    }
    if (finished) {
        tick.targetDone = true;
        timeout_ = 0;
        if (index_ >= n_) {
            // Checked before the fit. index_ stays at n_ while the question is open, and a yes
            // sets it back to 0.
            if (SpacingTooClose()) {
                state_ = CalState::Asking;
                tick.event = CalEvent::AskSpacing;
                return tick;
            }
            state_ = CalState::Finished;
            const auto& s = sampler_.Samples();
            CalibrationMatrix m;
            // The matrix must be both computable and sound; otherwise matrix_ and upload_ keep
            // their earlier contents.
            if (!ComputePerspectiveTransform(targets_.data(), s.data(), n_, m)
                || !CalibrationFitIsSound(m, targets_.data(), s.data(), n_)) {
                tick.event = CalEvent::FitFailed;
                return tick;
            }
            matrix_ = m;
            upload_ = CalibrationSet::Build(m);
            tick.event = CalEvent::Upload;
            return tick;
        }
    }
    // These are units, not milliseconds: at one tick per 40 ms they grow by 250 a second.
    timeout_ += 10;
    if (timeout_ > kTimeoutLimit) {
        timeout_ = 0;
        state_ = CalState::Asking;
        tick.event = CalEvent::AskTimeout;
    }
    return tick;
}

bool DialogCalLogic::SpacingTooClose() const
{
    const auto& s = sampler_.Samples();
    auto close = [&](int a, int b) {
        // Samples are compared in pixels, and both axes must be under 20 apart to be too close. On
        // a width of 1920, x values 1000 and 1300 become 58 and 76, which is 18 apart.
        const int64_t ax = int64_t(s[a].x) * width_ / 32768, ay = int64_t(s[a].y) * height_ / 32768;
        const int64_t bx = int64_t(s[b].x) * width_ / 32768, by = int64_t(s[b].y) * height_ / 32768;
        return std::llabs(ax - bx) < 20 && std::llabs(ay - by) < 20;
    };
    for (int i = 0; i < c_; ++i)
        for (int k = 1; k < r_; ++k)
            if (close(i, i + c_ * k))
                return true;
    for (int i = 0; i < r_; ++i)
        for (int j = 1; j < c_; ++j)
            if (close(i * c_, i * c_ + j))
                return true;
    return false;
}

void DialogCalLogic::Restart()
{
    index_ = 0;
    timeout_ = 0;
    sampler_.Reset(n_);
    contactFlag_ = false;
    state_ = CalState::Capturing;
}

CalTick DialogCalLogic::AnswerRetry(bool yes)
{
    CalTick tick;
    // An answer that arrives after the screen was closed changes nothing.
    if (state_ != CalState::Asking)
        return tick;
    if (yes) {
        Restart();
    } else {
        state_ = CalState::Finished;
        tick.event = CalEvent::End;
    }
    return tick;
}

CalTick DialogCalLogic::OnCloseKey()
{
    CalTick tick;
    // Keeps End from being reported a second time.
    if (state_ == CalState::Finished)
        return tick;
    state_ = CalState::Finished;
    tick.event = CalEvent::End;
    return tick;
}

CalScreenFrame DialogCalLogic::Frame() const
{
    CalScreenFrame f;
    f.width = width_;
    f.height = height_;
    f.barTop = height_ * 39 / 40;
    f.barHeight = height_ / 40;
    // p is the elapsed time in thousandths. The bar starts at 22 thousandths, 42 of 1920 pixels,
    // and the cap is needed because 22 + 1000 would run past the width.
    const int p = std::clamp(timeout_, 0, kTimeoutLimit) * 1000 / kTimeoutLimit;
    f.barBlueWidth = int(std::min<int64_t>(width_, int64_t(width_) * (22 + p) / 1000));
    for (const CalPoint& t : targets_) {
        f.lineX.push_back(int(std::floor(t.x * double(width_) / 32767.0)));
        f.lineY.push_back(int(std::floor(t.y * double(height_) / 32767.0)));
    }
    if (state_ == CalState::Capturing && index_ < n_) {
        f.marker = true;
        f.markerX = int(std::floor(targets_[size_t(index_)].x * double(width_) / 32767.0 + 1.0));
        f.markerY = int(std::floor(targets_[size_t(index_)].y * double(height_) / 32767.0 + 1.0));
        // Cycles through 0..98 in steps of 2 as timeout_ grows by 10, one round per 50 ticks.
        f.phase = (timeout_ % 500) / 5;
    }
    return f;
}

} // namespace korvane
