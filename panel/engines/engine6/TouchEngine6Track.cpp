// TouchEngine6 tracking: the touch state machine and touch ids.
#include "TouchEngine6Group.h"

namespace panel::engine::engine6 {

// A count of 64 or more misses is a veto. After that one of three proofs is enough: a miss-free
// region with at least 4 solid shadows and no fewer own ones, 3 hits by age 34, or a large region.
// With misses present the last one needs own above half of solid, so solid 6 asks for own 4.
bool IsCertain(const State& s, const TouchTrack& t) {
    const int misses = t.regionMisses, solid = t.regionSolidShadows, own = t.regionOwnShadows;
    if (misses >= 64)
        return false;
    if (misses == 0 && solid >= 4 && own >= solid)
        return true;
    if (t.age >= 34 && t.hitCount >= 3)
        return true;
    return solid >= 6 && own != 0 && int64_t(t.area) >= s.certainArea && (misses == 0 || own > solid / 2) &&
           (t.hitCount != 0 || own >= solid);
}

namespace {

// UpdateTouch sets restTime back to 0 when the touch leaves its rest radius, so killTime bounds
// the stay in one place, not the touch's whole life.
bool BeyondLimits(const State& s, const TouchTrack& t) {
    // Unsigned: -1 stands for no limit.
    return uint32_t(t.restTime) > uint32_t(s.killTime) || t.area > uint32_t(s.maxTouchArea) ||
           t.area < s.minTouchArea;
}

// More misses ask for more proof. Without misses a majority will do: solid 5 needs own 3. From 64
// misses on, the shadow counts cannot confirm by themselves; age must pass 66 too. AdvanceState
// asks only when there is at least one own shadow, so even the age-only cases need one.
bool ConfirmNow(const TouchTrack& t) {
    const int misses = t.regionMisses, solid = t.regionSolidShadows, own = t.regionOwnShadows;
    if (misses == 0)
        return own >= solid / 2 + 1 || t.age > 50;
    if (misses < 64)
        return (solid >= 3 && own >= solid) || (t.age > 50 && own > (solid + misses) / 2);
    return t.age > 132 || (t.age > 66 && own > solid / 2 + 1);
}

} // namespace

void AdvanceState(State& s, TouchTrack& t) {
    if (!t.match) {
        if (t.state > 6)
            return;
        if (t.state <= 1) {
            if (t.flags & 1) {
                ++t.missCount;
                t.state = 2;
            } else {
                t.state = 255;
            }
            return;
        }
        // missCount is tested before it grows, so two misses in a row are tolerated and the third
        // moves the touch on. With shadowTotal 0 the first miss already does.
        if (t.missCount > 1 || s.shadowTotal == 0) {
            // Only states 2 to 6 get here, so the first two entries are never read. State 2 goes
            // straight to 255, while 3 and 4 both end in 7.
            static constexpr uint8_t kLost[7] = {0, 0, 255, 7, 7, 8, 9};
            t.state = kLost[t.state];
        }
        ++t.missCount;
        return;
    }
    t.missCount = 0;
    if (t.hitCount < 255)
        ++t.hitCount;
    t.age += s.frameInterval;
    t.restTime += s.frameInterval;
    if (s.superResponse && t.state <= 1 && t.regionOwnShadows > t.regionMisses && t.regionOwnShadows >= 6) {
        t.flags |= 0x4001;
        t.state = 2;
        return;
    }
    // The order of these steps lets a touch pass from 0 through 1 to 2 in one call. One that gains
    // bit 1 below while still in state 0 waits for its next match or for PropagateConfirm.
    if (t.state == 0 &&
        ((t.regionMisses == 0 && t.regionOwnShadows >= t.regionSolidShadows) || (t.flags & 1) || t.age > 33))
        t.state = 1;
    if (!(t.flags & 1) && t.regionOwnShadows && ConfirmNow(t))
        t.flags |= 1;
    if (t.state == 3 && BeyondLimits(s, t))
        t.state = 4;
    if (t.state == 1 && (t.flags & 1)) {
        t.flags |= 0x4000;
        t.state = 2;
    }
}

// One fresh member, in state 2 with 0x4000, lifts the cluster's state 0 touches that carry bit 1
// themselves. They are not given 0x4000 here, so they do not count as fresh in turn.
void PropagateConfirm(State& s) {
    EngineArena& a = s.arena();
    for (Ref<TouchCluster> c(s.clusters); c; c = a.at(c)->next) {
        bool fresh = false;
        for (Ref<ClusterMember> m = a.at(c)->members; m && !fresh; m = a.at(m)->next) {
            const TouchTrack& t = *a.at(a.at(m)->touch);
            fresh = t.state == 2 && (t.flags & 0x4000);
        }
        if (!fresh)
            continue;
        for (Ref<ClusterMember> m = a.at(c)->members; m; m = a.at(m)->next) {
            TouchTrack& t = *a.at(a.at(m)->touch);
            if (t.state == 0 && (t.flags & 1))
                t.state = 2;
        }
    }
}

// Goes round the ids 1 to touchLimit, starting after the last one given: with limit 5 and last id
// 5 the next try is 1. A touch still in the list blocks its id whatever its state. The id found is
// left in lastTouchId for the caller to copy.
bool AllocTouchId(State& s) {
    EngineArena& a = s.arena();
    for (int tries = 0; tries < s.touchLimit; ++tries) {
        s.lastTouchId = s.lastTouchId < s.touchLimit ? uint8_t(s.lastTouchId + 1) : uint8_t(1);
        bool used = false;
        for (Ref<TouchTrack> t = s.touches; t && !used; t = a.at(t)->next)
            used = a.at(t)->id == s.lastTouchId;
        if (!used)
            return true;
    }
    return false;
}

namespace {

struct RectNode {
    uint32_t item;  // a TouchRectArea or a TouchTrack
    uint32_t next;
};
static_assert(sizeof(RectNode) == 8);

bool Holds(const TouchRectArea& r, int x, int y) {
    return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
}

} // namespace

void AssignIds(State& s) {
    EngineArena& a = s.arena();
    const uint32_t lowMark = a.low;
    for (Ref<TouchTrack> t = s.touches; t; t = a.at(t)->next) {
        // For the length of this function link heads a list of the rects that hold the touch, and
        // pass 0xFF means not yet tried for an id.
        a.at(t)->link = 0;
        a.at(t)->pass = 0xFF;
    }
    auto node = [&](uint32_t off) { return a.at(Ref<RectNode>(off)); };
    for (Ref<TouchRectArea> rr = s.touchRects; rr; rr = a.at(rr)->next) {
        TouchRectArea& R = *a.at(rr);
        R.inside = 0;
        const uint32_t highMark = a.high;
        uint32_t inside = 0, list = 0;
        for (Ref<TouchTrack> tr = s.touches; tr; tr = a.at(tr)->next) {
            TouchTrack& t = *a.at(tr);
            if (!Holds(R, t.posX, t.posY) || (t.state != 2 && t.state != 3))
                continue;
            // State 3 nodes serve this rect alone, so they go to the high end, which is reset
            // after each rect. State 2 nodes must last until the ids are given out and go to the
            // low end.
            const uint32_t off = t.state == 3 ? a.CarveHigh(8) : a.CarveLow(8);
            if (!off)
                break;
            if (t.state == 3) {
                ++inside;
                *node(off) = RectNode{tr.off, list};
                list = off;
            } else {
                *node(off) = RectNode{rr.off, t.link};
                t.link = off;
            }
        }
        // Over the limit: first those that just came in, then any.
        for (uint32_t n = list; n && inside > R.maxContacts; n = node(n)->next) {
            TouchTrack& t = *a.at(Ref<TouchTrack>(node(n)->item));
            // The edges are strict here, unlike in Holds, so a touch that was on the border before
            // counts as having just come in.
            if (!(t.prevX > R.left && t.prevX < R.right && t.prevY > R.top && t.prevY < R.bottom)) {
                t.state = 4;
                --inside;
            }
        }
        for (uint32_t n = list; n && inside > R.maxContacts; n = node(n)->next) {
            TouchTrack& t = *a.at(Ref<TouchTrack>(node(n)->item));
            if (t.state == 3) {
                t.state = 4;
                --inside;
            }
        }
        R.inside = uint8_t(inside > 255 ? 255 : inside);
        a.high = highMark;
    }
    for (;;) {
        TouchTrack* best = nullptr;
        for (Ref<TouchTrack> tr = s.touches; tr; tr = a.at(tr)->next) {
            TouchTrack& t = *a.at(tr);
            // The oldest waiting touch goes first; among equal ages the earlier one in the list
            // wins.
            if (t.pass && t.state == 2 && (!best || t.age > best->age))
                best = &t;
        }
        if (!best)
            break;
        // Cleared before the checks, so a refused touch is not picked again and the loop ends. It
        // stays in state 2.
        best->pass = 0;
        if (BeyondLimits(s, *best))
            continue;
        bool full = false;
        for (uint32_t n = best->link; n && !full; n = node(n)->next) {
            const TouchRectArea& R = *a.at(Ref<TouchRectArea>(node(n)->item));
            full = R.inside >= R.maxContacts;
        }
        if (full)
            continue;
        if (!AllocTouchId(s))
            break;
        best->id = s.lastTouchId;
        best->state = 3;
        // Takes the place at once: with maxContacts 2 and inside 1, the older of two waiting
        // touches gets in and the younger then finds the rect full.
        for (uint32_t n = best->link; n; n = node(n)->next) {
            TouchRectArea& R = *a.at(Ref<TouchRectArea>(node(n)->item));
            if (R.inside < 255)
                ++R.inside;
        }
    }
    // The low-end nodes end here; no touch's link may point at them.
    for (Ref<TouchTrack> t = s.touches; t; t = a.at(t)->next)
        a.at(t)->link = 0;
    a.low = lowMark;
}

} // namespace panel::engine::engine6
