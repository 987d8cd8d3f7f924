// TouchEngine6 touch update: blend toward the region, guard against jumps.
#include "TouchEngine6Group.h"

#include <algorithm>
#include <limits>

namespace panel::engine::engine6 {

// Weighted mean in which p weighs d and q weighs w. UpdateTouch passes the squared distance as d,
// so a region close to the prediction hardly moves it and a distant one wins: p 100, q 120, d 300,
// w 100 gives 105. With no weight at all the result is q.
int32_t Blend(int32_t p, int32_t q, int64_t d, int64_t w) {
    const int64_t den = d + w;
    return den > 0 ? int32_t((d * p + w * q) / den) : q;
}

namespace {

// Takes and returns 64 bits, so sums of squared differences do not overflow an int.
int64_t Sq(int64_t v) { return v * v; }

// Velocity from the step, smoothed with the previous motion.
void Velocity(int px, int py, int posX, int posY, int dt, int velX, int velY, int accX, int accY, bool overlapping,
              bool hits, int32_t& vx, int32_t& vy) {
    vx = (px - posX) * 32 / dt;
    vy = (py - posY) * 32 / dt;
    if (overlapping) {
        vx = (velX + accX * dt / 32 + vx) / 2;
        vy = (velY + accY * dt / 32 + vy) / 2;
    } else if (hits) {
        vx = (velX + accX * dt / 32 + 3 * vx) / 4;
        vy = (velY + accY * dt / 32 + 3 * vy) / 4;
    }
}

// The record itself sits inside the touch, so only its polygon has to be given back.
void DropPending(EngineArena& a, TouchTrack& t) {
    if (PendingJump* q = a.at(t.pending)) {
        FreeKeptPolygon(a.at(q->polygon), a);
        q->polygon = {};
    }
    t.pending = {};
}

// Splits a touch off at an unconfirmed jump's place; R goes to it.
void SplitAtJump(State& s, TouchTrack& t, PendingJump& q, Candidate& region, const RegionCentre& c) {
    EngineArena& a = s.arena();
    TouchTrack* record = NewTouchRecord(s);
    if (!record) {
        FreeKeptPolygon(a.at(q.polygon), a);
        return;
    }
    TouchTrack& n = *record;
    const uint32_t off = a.ref(record).off;
    // The jump's own region bytes; pass 0 so the grouping does not move it
    // again in this frame (its place is already a measurement).
    n.regionMisses = q.regionMisses;
    n.regionSolidShadows = q.regionSolidShadows;
    n.regionOwnShadows = q.regionOwnShadows;
    n.pass = 0;
    // The squared distance is 64 bits wide and is capped to fit the pair's 32-bit field.
    TouchPair* p = AddPair(s, int32_t(std::min<int64_t>(Sq(c.x - q.measuredX) + Sq(c.y - q.measuredY),
                                                        std::numeric_limits<int32_t>::max())),
                           n, region);
    if (!p) {
        a.Give(kKeptRecords, off);
        FreeKeptPolygon(a.at(q.polygon), a);
        return;
    }
    // UpdateTouch has already taken the jump's dt off this value, so it is the time since the
    // jump, which is where the new touch starts.
    n.sinceUpdate = t.sinceUpdate;
    n.anchorX = n.measuredX = n.prevX = n.posX = n.predX = q.measuredX;
    n.anchorY = n.measuredY = n.prevY = n.posY = n.predY = q.measuredY;
    n.width = q.width;
    n.height = q.height;
    n.area = q.area;
    n.polygon = q.polygon;
    n.match = a.ref(p).off;
    n.next = t.next;
    t.next = Ref<TouchTrack>(off);
    // The region now belongs to the new touch's pair; the caller has cleared t.match, so the old
    // touch is left without one.
    SetOwner(region, a.ref(p).off);
}

void TakeRegionBytes(TouchTrack& t, uint8_t misses, uint8_t solid, uint8_t own, uint8_t marks) {
    t.regionMisses = misses;
    t.regionSolidShadows = solid;
    t.regionOwnShadows = own;
    t.pass = marks;
}

} // namespace

void UpdateTouch(State& s, TouchTrack& t) {
    EngineArena& a = s.arena();
    TouchPair* pair = a.at(Ref<TouchPair>(t.match));
    if (!pair)
        return;
    Candidate& R = *a.at(pair->region);
    const RegionCentre& C = *CentreOf(s, R);
    // Many misses make the prediction count four times as much. With blendWeight 100 and distance
    // 400 the region's share falls from 80 to 50 percent.
    const int64_t w = int64_t(s.blendWeight) * (R.misses >= 64 ? 4 : 1);
    const int64_t D = pair->distance;
    int dt = t.sinceUpdate ? t.sinceUpdate : 1;  // a zero step cannot give a speed
    int32_t px = Blend(C.x, t.predX, D, w), py = Blend(C.y, t.predY, D, w);
    const Polygon* rp = a.at(R.polygon);
    const Polygon* tp = a.at(t.polygon);
    int32_t vx, vy;
    Velocity(px, py, t.posX, t.posY, dt, t.velocityX, t.velocityY, t.accelX, t.accelY,
             rp && tp && BoxGap(*rp, *tp) <= 0, t.hitCount > 1, vx, vy);
    int32_t dvx = vx - t.velocityX, dvy = vy - t.velocityY;
    // The allowed change grows with the touch's own speed; at rest only jumpLimitSq is left.
    // Passing this test also discards a waiting jump, since the touch has gone on as before.
    if (Sq(dvx) + Sq(dvy) < Sq(t.velocityX) + Sq(t.velocityY) + s.jumpLimitSq) {
        DropPending(a, t);
    } else if (!t.pending) {
        // A sudden jump waits one frame for confirmation.
        PendingJump& q = t.pendingJump;
        // The whole measurement is stored in the touch's own record, while its position and
        // sinceUpdate stay as they were. The next frame can then go on from either place.
        q.regionMisses = R.misses;
        q.regionSolidShadows = R.solidShadows;
        q.regionOwnShadows = R.ownShadows;
        q.regionMarks = R.marks;
        q.velocityX = int16_t(vx);
        q.velocityY = int16_t(vy);
        q.accelX = int16_t(dvx * 32 / dt);
        q.accelY = int16_t(dvy * 32 / dt);
        q.dt = uint16_t(dt);
        q.measuredX = C.x;
        q.measuredY = C.y;
        q.posX = int16_t(px);
        q.posY = int16_t(py);
        q.width = C.width;
        q.height = C.height;
        q.area = C.area;
        q.polygon = a.ref(rp ? KeepPolygon(rp, a) : nullptr);
        t.pending = a.ref(&q);
        return;
    } else {
        PendingJump& q = *a.at(t.pending);
        // Cleared first, so no way out of this branch leaves the jump waiting.
        t.pending = {};
        const int64_t D2 = Sq(C.x - q.predX) + Sq(C.y - q.predY);
        px = Blend(C.x, q.predX, D2, w);
        py = Blend(C.y, q.predY, D2, w);
        // Leaves only the time after the jump: 32 in all with a jump dt of 16 gives 16.
        t.sinceUpdate = uint16_t(t.sinceUpdate > q.dt ? t.sinceUpdate - q.dt : 0);
        dt = t.sinceUpdate ? t.sinceUpdate : 1;
        const Polygon* qp = a.at(q.polygon);
        Velocity(px, py, q.posX, q.posY, dt, q.velocityX, q.velocityY, q.accelX, q.accelY,
                 rp && qp && BoxGap(*rp, *qp) <= 0, t.hitCount > 1, vx, vy);
        dvx = vx - q.velocityX;
        dvy = vy - q.velocityY;
        // The region does not carry on the jump's motion either. The touch loses its match, and
        // the jump becomes a touch of its own if both outlines exist.
        if (Sq(vx) + Sq(vy) + s.jumpLimitSq <= Sq(dvx) + Sq(dvy)) {
            t.match = 0;
            if (qp && rp)
                SplitAtJump(s, t, q, R, C);
            else
                FreeKeptPolygon(a.at(q.polygon), a);
            q.polygon = {};
            return;
        }
        FreeKeptPolygon(a.at(q.polygon), a);
        q.polygon = {};
        // A confirmed jump yields two samples: its own place with its own dt here, then the
        // current place at the end of the function.
        TakeRegionBytes(t, q.regionMisses, q.regionSolidShadows, q.regionOwnShadows, q.regionMarks);
        if (!QueueSample(s, t, q.posX, q.posY, q.dt))
            return;
    }
    TakeRegionBytes(t, R.misses, R.solidShadows, R.ownShadows, R.marks);
    t.accelX = int16_t(dvx * 32 / dt);
    t.accelY = int16_t(dvy * 32 / dt);
    t.velocityX = int16_t(vx);
    t.velocityY = int16_t(vy);
    Polygon* k = rp ? KeepPolygon(rp, a) : nullptr;
    if (k) {
        // The last measured place still lies within the new outline's box, so the contact has
        // moved less than its own size and keeps only half the speed and acceleration.
        if (t.measuredX > k->minX && t.measuredX < k->maxX && t.measuredY > k->minY && t.measuredY < k->maxY) {
            t.accelX = int16_t(t.accelX / 2);
            t.accelY = int16_t(t.accelY / 2);
            t.velocityX = int16_t(t.velocityX / 2);
            t.velocityY = int16_t(t.velocityY / 2);
        }
        t.width = C.width;
        t.height = C.height;
        t.area = uint32_t((uint64_t(C.area) + t.area) / 2);
        // The old outline is freed only once the new copy exists. Without a copy the touch keeps
        // the old one, shifted along below.
        FreeKeptPolygon(a.at(t.polygon), a);
        t.polygon = a.ref(k);
    } else {
        MovePolygon(a, a.at(t.polygon), px - t.measuredX, py - t.measuredY);
    }
    // The anchor stays put until the touch is outside the radius, so slow drift adds up and in the
    // end also counts as movement.
    if (Sq(px - t.anchorX) + Sq(py - t.anchorY) > s.moveRadiusSq) {
        t.flags |= 0x8000;
        t.restTime = 0;
        t.anchorX = int16_t(px);
        t.anchorY = int16_t(py);
    }
    t.measuredX = C.x;
    t.measuredY = C.y;
    t.prevX = t.posX;
    t.prevY = t.posY;
    t.posX = int16_t(px);
    t.posY = int16_t(py);
    // If the sample is not queued, sinceUpdate is kept and the next step covers the longer time.
    if (QueueSample(s, t, px, py, t.sinceUpdate))
        t.sinceUpdate = 0;
}

void CoastTouch(State& s, TouchTrack& t) {
    EngineArena& a = s.arena();
    const int dt = t.sinceUpdate ? t.sinceUpdate : 1;
    DropPending(a, t);
    // Neighbours that found their regions carry this touch along.
    int64_t sumX = 0, sumY = 0;
    int n = 0;
    for (Ref<TouchPair> r = FirstPair(t); r; r = a.at(r)->nextOfTouch) {
        const Candidate& S = *a.at(a.at(r)->region);
        const TouchPair* o = a.at(Ref<TouchPair>(Owner(S)));
        if (!o || S.marks >= 0x80)
            continue;
        const TouchTrack& U = *a.at(o->touch);
        const int64_t ageGap = int64_t(U.age) - int64_t(t.age);
        // Only neighbours of similar age and speed count. One with a waiting jump is left out,
        // because its position was not moved.
        if (U.pending || ageGap >= 300 || ageGap <= -300 ||
            (Sq(U.velocityX - t.velocityX) + Sq(U.velocityY - t.velocityY)) / 4 >= s.groupToleranceSq)
            continue;
        // Applies the neighbour's last step to this touch. It is this frame's step only if
        // UpdateTouch has already run for the neighbour.
        sumX += t.posX + U.posX - U.prevX;
        sumY += t.posY + U.posY - U.prevY;
        ++n;
    }
    int32_t x, y;
    if (n) {
        // The touch's prediction and its old place have one vote each beside the neighbours. At
        // 100 with prediction 103 and one neighbour that moved 6, the mean is (106 + 103 + 100) /
        // 3 = 103.
        const int32_t mx = int32_t((sumX + t.predX + t.posX) / (n + 2));
        const int32_t my = int32_t((sumY + t.predY + t.posY) / (n + 2));
        const int64_t f = Sq(t.predX - mx) + Sq(t.predY - my);
        x = Blend(mx, t.predX, f, s.blendWeight);
        y = Blend(my, t.predY, f, s.blendWeight);
        const int32_t vx = (x - t.posX) * 32 / dt, vy = (y - t.posY) * 32 / dt;
        t.accelX = int16_t((vx - t.velocityX) * 32 / dt);
        t.accelY = int16_t((vy - t.velocityY) * 32 / dt);
        t.velocityX = int16_t(vx);
        t.velocityY = int16_t(vy);
    } else {
        // Without neighbours a touch coasts only if its last region was well supported. Otherwise
        // it stays in place, queues nothing and keeps its sinceUpdate.
        if (t.regionOwnShadows < t.regionSolidShadows || t.regionMisses >= 64)
            return;
        // Extrapolates over half the elapsed time only. With dt 16, speed 40 and acceleration 64
        // the step is 2 + 10 = 12.
        const int h = dt / 2;
        x = h * h * t.accelX / 2048 + h * t.velocityX / 32 + t.posX;
        y = h * h * t.accelY / 2048 + h * t.velocityY / 32 + t.posY;
    }
    // Must come before measuredX and measuredY are overwritten, since the shift is taken from the
    // old place.
    MovePolygon(a, a.at(t.polygon), x - t.measuredX, y - t.measuredY);
    t.prevX = t.posX;
    t.prevY = t.posY;
    t.measuredX = t.posX = int16_t(x);
    t.measuredY = t.posY = int16_t(y);
    QueueSample(s, t, x, y, dt);
    t.sinceUpdate = 0;
}

} // namespace panel::engine::engine6
