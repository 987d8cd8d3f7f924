/*
 * Runs the on-screen calibration: it visits the monitors one by one, shows four targets on each
 * and collects a CalRect per finished area for each touch device. Begin sorts the monitors and
 * lays out the first area. From then on FeedTouches records the current contact, StepAnimations
 * moves the targets through their states, and TouchTick accepts a position once its target is
 * ready, so all three must keep being called. When no monitor is left, TouchTick shows a closing
 * message and then asks for the close; End keeps the results of a finished run for GetResult.
 */
#include "CalibrationSession.h"

#include <algorithm>

namespace panel {

void MonitorList::Add(const MonitorInfo& m)
{
    MonitorEntry e;
    static_cast<MonitorInfo&>(e) = m;
    // Sorts by the squared distance of the monitor's origin from (0, 0), and equal distances keep
    // the order of adding. Origins at x 0, 1920 and -1280 are therefore numbered 0, 2 and 1 by
    // Number, which has to run after the last Add.
    const auto key = [](const MonitorInfo& a) { return int64_t(a.x) * a.x + int64_t(a.y) * a.y; };
    auto it = std::find_if(list_.begin(), list_.end(), [&](const MonitorEntry& o) { return key(o) > key(e); });
    list_.insert(it, e);
}

void MonitorList::Number()
{
    uint8_t i = 0;
    for (MonitorEntry& e : list_)
        e.index = i++;
}

MonitorEntry* MonitorList::Find(int px, int py, bool undoneOnly)
{
    // A monitor containing the point wins at once; otherwise the one with the smallest horizontal
    // plus vertical gap does, the earlier entry on a tie. Null means that the list is empty or,
    // with undoneOnly, that every monitor has been visited.
    MonitorEntry* best = nullptr;
    int64_t bestDistance = 0;
    const auto gap = [](int p, int start, int size) -> int64_t {
        if (p < start)
            return int64_t(start) - p;
        if (int64_t(start) + size < p)
            return int64_t(p) - size - start;
        return 0;
    };
    for (MonitorEntry& e : list_) {
        if (undoneOnly && e.doneCount != 0)
            continue;
        if (e.x <= px && px < e.x + e.width && e.y <= py && py < e.y + e.height)
            return &e;
        const int64_t d = gap(px, e.x, e.width) + gap(py, e.y, e.height);
        if (!best || d < bestDistance) {
            best = &e;
            bestDistance = d;
        }
    }
    return best;
}

// The inside is 1 and the edges are left 2, right 4, top 8 and bottom 16; a corner is the sum of
// its two edges. With a margin of 10, the point (5, 5) gives 8 + 2 = 10.
int HitZone(int px, int py, int width, int height, int m)
{
    if (px < m)
        return py < m ? 10 : py < height - m ? 2 : 18;
    if (px < width - m)
        return py >= m && py < height - m ? 1 : py < m ? 8 : 16;
    return py < m ? 12 : py < height - m ? 4 : 20;
}

void CalTarget::Step()
{
    // Advances one animation frame. TouchTick moves state 1 to 2 when the target is touched; here
    // state 2 shrinks it by 4 a step and turns to 3 at a size of 60, which is what lets TouchTick
    // take the position. From a size of 180 that means holding the touch for 30 steps. Back in
    // state 1 the target grows again by 3 a step.
    if (active) {
        if (alpha < 255) {
            // The sum is an int and is clamped before it is narrowed; 250 + 10 would otherwise
            // wrap to 4.
            alpha = uint8_t(std::min(255, alpha + 10));
            dirty = true;
        }
    } else if (alpha > 5) {
        alpha = uint8_t(std::max(5, alpha - 10));
        dirty = true;
    } else if (!dirty) {
        return;
    }
    if (state == 3) {
        if (bracketAlpha < 255) {
            bracketAlpha = uint8_t(std::min(255, bracketAlpha + 20));
            dirty = true;
        }
    } else {
        if (state == 1 && size < fullSize) {
            size = std::min(fullSize, size + 3);
            dirty = true;
        } else if (state == 2) {
            if (size > 60) {
                size -= 4;
                dirty = true;
            }
            if (size <= 60)
                state = 3;
        }
        if (bracketAlpha > 15) {
            bracketAlpha = uint8_t(std::max(15, bracketAlpha - 20));
            dirty = true;
        }
    }
    if (state != 3 && alpha > 5) {
        // The ticks turn faster as the target shrinks: 3 degrees a step at size 180, about 9.7 at
        // size 60.
        tickAngle -= float(180 - size) * 10 / 180 + 3;
        if (tickAngle < -360)
            tickAngle += 360;
        dirty = true;
    }
    if (alpha > 5) {
        arcAngle += 10;
        if (arcAngle > 360)
            arcAngle -= 360;
        dirty = true;
    }
}

void CalButton::Step()
{
    // State 1 fades down to 50, state 3 approaches 100 from either side and state 2 jumps straight
    // to 250. Comparing with the old value avoids a redraw when nothing moved.
    const uint8_t old = highlight;
    if (state == 1 && highlight > 50)
        highlight = uint8_t(std::max(50, highlight - 10));
    else if (state == 3 && highlight != 100)
        highlight = uint8_t(highlight < 100 ? std::min(100, highlight + 10) : std::max(100, highlight - 10));
    else if (state == 2)
        highlight = 250;
    if (highlight != old)
        dirty = true;
}

void CalPrompt::Step()
{
    if (fade < 255) {
        fade = uint8_t(std::min(255, fade + 10));
        dirty = true;
    }
}

bool CalibrationSession::Begin(const std::vector<MonitorInfo>& monitors)
{
    std::lock_guard lock(touchLock_);
    results_.clear();
    monitors_.Clear();
    for (const MonitorInfo& m : monitors)
        monitors_.Add(m);
    monitors_.Number();
    // Without undoneOnly this is null just for an empty monitor list.
    MonitorEntry* first = monitors_.Find(0, 0, false);
    if (!first) {
        monitors_.Clear();
        return false;
    }
    SetRect(first->x, first->y, first->width, first->height);
    messageTime_ = 0;
    messageShown_ = false;
    state_ = Running;
    NextArea();
    return true;
}

int8_t CalibrationSession::End()
{
    std::lock_guard lock(touchLock_);
    if (state_ != Finished) {
        // A cancelled calibration leaves no result.
        results_.clear();
        monitors_.Clear();
    }
    return state_;
}

void CalibrationSession::SetRect(int x, int y, int width, int height)
{
    x_ = x;
    y_ = y;
    width_ = width;
    height_ = height;
}

void CalibrationSession::NextArea()
{
    if (MonitorEntry* m = monitors_.Find(0, 0, true)) {
        SetRect(m->x, m->y, m->width, m->height);
        // Counted when the monitor is shown, not when it is calibrated, so one skipped with
        // NextScreen does not come up again in this run.
        ++m->doneCount;
        LayoutArea();
    } else {
        state_ = Finished;
        messageTime_ = 0;
        messageShown_ = false;
    }
}

void CalibrationSession::LayoutArea()
{
    // Begin, TouchTick and the screen commands get here with touchLock_ already held, so the mutex
    // must let the same thread lock it again. onLayout is called under the lock too.
    std::lock_guard lock(touchLock_);
    bound_ = touchDown_ = fresh_ = false;
    targetIndex_ = 0;
    const float w = float(width_), h = float(height_);
    // Targets sit at one and three quarters, in the order ExtrapolateCorners expects: 1920 by 1080
    // gives x 480 and 1440, y 270 and 810.
    const int xs[4] = {int(w * 0.25f), int(w * 3 * 0.25f), int(w * 0.25f), int(w * 3 * 0.25f)};
    const int ys[4] = {int(h * 0.25f), int(h * 0.25f), int(h * 3 * 0.25f), int(h * 3 * 0.25f)};
    for (int i = 0; i < 4; ++i) {
        targets_[i] = CalTarget{};
        targets_[i].x = xs[i];
        targets_[i].y = ys[i];
    }
    targets_[0].active = true;
    buttons_[0] = CalButton{};
    buttons_[0].left = width_ - 350;
    buttons_[0].top = height_ - 45;
    buttons_[0].textId = 155;
    buttons_[1] = CalButton{};
    buttons_[1].left = width_ - 190;
    buttons_[1].top = height_ - 45;
    buttons_[1].textId = 156;
    prompt_ = CalPrompt{};
    prompt_.textId = 150;
    prompt_.x = width_ / 2 - 200;
    prompt_.y = height_ / 2 - 32;
    if (onLayout)
        onLayout();
}

void CalibrationSession::RestartTargets()
{
    std::lock_guard lock(touchLock_);
    if (state_ != Running)
        return;
    // Clearing bound_ lets another device take over the area. Finished areas stay in results_, and
    // the positions already taken for this one are overwritten as the targets are touched again.
    bound_ = touchDown_ = fresh_ = false;
    targetIndex_ = 0;
    for (int i = 0; i < 4; ++i) {
        targets_[i].active = i == 0;
        targets_[i].state = 1;
        targets_[i].dirty = true;
    }
}

void CalibrationSession::FeedTouches(const TouchList& list, uint32_t device)
{
    std::lock_guard lock(touchLock_);
    const auto firstDown = [&]() -> const TouchPoint* {
        for (const TouchPoint* p = list.head; p; p = p->next)
            if (p->state != 2)
                return p;
        return nullptr;
    };
    // Until the first target is accepted, any device may supply the contact, and its raw extents
    // are taken along with it. Once bound_ is set, lists from other devices are ignored until the
    // next layout or restart.
    if (!bound_ && !touchDown_) {
        const TouchPoint* p = firstDown();
        if (!p)
            return;
        trackedId_ = p->id;
        boundDevice_ = device;
        extentX_ = list.rawExtentX;
        extentY_ = list.rawExtentY;
        touchX_ = p->x;
        touchY_ = p->y;
        touchDown_ = fresh_ = true;
        return;
    }
    if (device != boundDevice_)
        return;
    if (!touchDown_) {
        const TouchPoint* p = firstDown();
        if (!p)
            return;
        trackedId_ = p->id;
        touchX_ = p->x;
        touchY_ = p->y;
        touchDown_ = fresh_ = true;
        return;
    }
    for (const TouchPoint* p = list.head; p; p = p->next) {
        if (p->state != 2 && p->id == trackedId_) {
            // Averages the old position with the new one to damp jitter: 1000 followed by 1010
            // gives 1005.
            touchX_ = (touchX_ + p->x) / 2;
            touchY_ = (touchY_ + p->y) / 2;
            return;
        }
    }
    // The tracked contact has ended. Another finger still down is picked up from the next list as
    // a new touch.
    touchDown_ = fresh_ = false;
}

void CalibrationSession::StepAnimations()
{
    prompt_.Step();
    for (CalButton& b : buttons_)
        b.Step();
    for (CalTarget& t : targets_)
        t.Step();
}

CalResult* CalibrationSession::FindResult(uint32_t device, bool create)
{
    for (CalResult& r : results_)
        if (r.device == device)
            return &r;
    if (!create)
        return nullptr;
    CalResult r;
    r.device = device;
    // The extents are stored once, when the device gets its result; later areas calibrated on the
    // same device reuse them.
    r.sample.extentX = extentX_;
    r.sample.extentY = extentY_;
    results_.push_front(r);
    return &results_.front();
}

CalibrationSession::TickAction CalibrationSession::TouchTick(uint32_t nowMs)
{
    {
        std::lock_guard lock(touchLock_);
        if (state_ == Running) {
            CalTarget& t = targets_[targetIndex_];
            if (touchDown_ && fresh_) {
                if (t.state == 3) {
                    bound_ = true;
                    if (targetIndex_ < 3) {
                        CalResult* r = FindResult(boundDevice_, true);
                        r->sample.x[targetIndex_] = int16_t(touchX_);
                        r->sample.y[targetIndex_] = int16_t(touchY_);
                        ++targetIndex_;
                        targets_[targetIndex_].active = true;
                        targets_[targetIndex_].dirty = true;
                        // The touch is used up: the next target stays in state 1 until this
                        // contact lifts and a new one arrives.
                        fresh_ = false;
                    } else {
                        MonitorEntry* m = monitors_.Find(x_ + width_ / 2, y_ + height_ / 2, false);
                        // No result is created here, since accepting the first target already made
                        // one for the bound device.
                        CalResult* r = FindResult(boundDevice_, false);
                        // The table holds 32 areas; a 33rd is not recorded.
                        if (m && r && r->count < kMaxCalRects) {
                            r->monitorId = m->deviceId.substr(0, 128);
                            CalSample& s = r->sample;
                            s.calRectIndex = r->count;
                            s.monitorIndex = m->index;
                            s.rotation = uint8_t(m->rotation / 90);
                            s.monitorX = m->x;
                            s.monitorY = m->y;
                            s.monitorWidth = m->width;
                            s.monitorHeight = m->height;
                            s.areaX = x_;
                            s.areaY = y_;
                            s.areaWidth = width_;
                            s.areaHeight = height_;
                            std::fill(std::begin(s.stretch), std::end(s.stretch), 0);
                            s.x[3] = int16_t(touchX_);
                            s.y[3] = int16_t(touchY_);
                            ComputeCalRect(s, r->rects[r->count]);
                            ++r->count;
                        }
                        NextArea();
                    }
                } else if (t.state == 1) {
                    t.state = 2;
                    t.dirty = true;
                }
            } else if (t.state != 1) {
                // Lifting before the target reaches state 3 sends it back to 1, so a short tap
                // records nothing.
                t.state = 1;
                t.dirty = true;
            }
        }
    }
    if (state_ == Finished) {
        if (!messageShown_) {
            messageShown_ = true;
            messageTime_ = nowMs;
            prompt_.SetText(149);
        } else if (uint32_t(nowMs - messageTime_) > kMessageMs) {
            return TickAction::Close;
        }
    } else if (state_ == Cancelled) {
        return TickAction::Close;
    }
    return TickAction::None;
}

void CalibrationSession::FullScreen()
{
    std::lock_guard lock(touchLock_);
    // Looks the monitor up by the centre of the area, which also works while the area covers just
    // part of it. The targets start over.
    if (MonitorEntry* m = monitors_.Find(x_ + width_ / 2, y_ + height_ / 2, false)) {
        SetRect(m->x, m->y, m->width, m->height);
        LayoutArea();
    }
}

void CalibrationSession::NextScreen()
{
    std::lock_guard lock(touchLock_);
    if (state_ != Running)
        return;
    if (monitors_.Find(x_ + width_ / 2, y_ + height_ / 2, false))
        NextArea();
}

bool CalibrationSession::GetResult(DeviceConfig& config, uint32_t device, std::u16string* monitorId) const
{
    std::lock_guard lock(touchLock_);
    for (const CalResult& r : results_) {
        if (r.device != device)
            continue;
        // Returning false leaves config and monitorId untouched. A device can have a result with
        // no areas when its fourth target was never accepted.
        if (r.count == 0)
            return false;
        config.CalRectCount = r.count;
        config.CalRects = r.rects;
        for (size_t i = 0; i < r.count; ++i) {
            CalRect& c = config.CalRects[i];
            // The rects come from ComputeCalRect without these fields, so each one takes them over
            // from the device's own configuration.
            c.TuioAddress = config.TuioAddress;
            c.TuioWord = config.TuioWord;
            c.FlashWord = config.FlashWord;
            c.Protocol = 5;
        }
        if (monitorId)
            *monitorId = r.monitorId.substr(0, 128);
        return true;
    }
    return false;
}

} // namespace panel
