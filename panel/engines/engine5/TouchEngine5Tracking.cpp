// TouchEngine5 tracking: ageing, matching regions to touches, the touch
// state machine, output points and ids from the free-id ring.
#include "TouchEngine5Tracking.h"

#include "DebugOverlay.h"
#include "PenFilter.h"
#include "ScanPattern.h"

#include <algorithm>
#include <cstdlib>

namespace panel::engine::engine5::tracking {

namespace {

// Bit 0 of TouchTrack::flags. While it is clear, UpdateTouchPosition snaps the touch to its
// region; once set, positions are averaged and the still timer runs. The type 5 id pass compares
// flags for equality with this value, so another bit in flags would keep a touch from getting an
// id.
constexpr uint16_t kReported = 1;

// One touch and one region within reach of each other. Each pair is linked into two lists sorted
// by distance: its touch's own list, headed by t.pairs, and the global list, headed by st.pairs.
// The memory is scratch, valid until TrackTouches puts the arena's low end back after
// AssignRegions.
struct MatchPair {
    uint32_t distance;
    Ref<Candidate> region;
    Ref<TouchTrack> touch;
    Ref<MatchPair> nextOfTouch;
    Ref<MatchPair> nextGlobal;
};
static_assert(sizeof(MatchPair) == 20);


struct PenFilter {
    Point16 p0, p1, p2;
    int16_t gain;
    int16_t count;           // the speed word once settled
    int32_t sumX, sumY;      // the path start once settled
    Point16 middle, end, last;
    uint16_t timer;
    uint16_t spare;          // kept 0
    uint8_t settled;
};
// Filters go back to kKeptRecords, the pool the 64-byte touches are taken from, so one must fit
// such a record. With 4-byte points the fields add up to 41 bytes, padded to 44, which matches
// kPenFilterBytes in the snapshot code; change the two together.
static_assert(sizeof(PenFilter) <= 64);

// Bundle passed through one tracking call. AgeTouches builds it with a null pattern, so nothing
// reached from there may call VectorLengthOf, which reads tables at offsets from that pointer.
struct Tracker {
    TouchEngine5State& st;
    EngineArena& a;
    const uint8_t* pattern;
    DebugOverlay* overlay;

    TouchTrack* Touches() { return a.at(Ref<TouchTrack>(st.touches.off)); }
    ReleasedPoint* Released() { return a.at(Ref<ReleasedPoint>(st.released.off)); }
    Candidate* Holder(TouchTrack& t) { return a.at(t.region); }
    // During matching r.links holds the offset of the touch that owns the region, and 0 means the
    // region is free. It mirrors t.region, so the two are changed together through Match and
    // Unmatch.
    TouchTrack* MatchedTouch(Candidate& r) { return a.at(Ref<TouchTrack>(r.links)); }
    const RegionShape& Shape(const Candidate& r) { return *regions::ShapeOf(r, a); }
    MatchPair* Pair(Ref<MatchPair> p) { return a.at(p); }
    MatchPair* FirstPair(TouchTrack& t) { return a.at(Ref<MatchPair>(t.pairs)); }
};

int VectorLengthOf(int x, int y, const Tracker& k) { return VectorLength(x, y, k.pattern, k.st); }

// Type 3 keeps per-touch overlay items from detail 2: its steps and its
// output points (type 5 records neither).
DebugOverlay* Type3Items(Tracker& k)
{
    return Type3(k.st) && k.overlay && k.overlay->detail >= 2 ? k.overlay : nullptr;
}

void AppendOutputPoint(TouchTrack& t, Tracker& k, int x, int y)
{
    AppendTrackPoint(t, k.a, x, y);
    if (DebugOverlay* o = Type3Items(k)) {
        o->FindTouchItem(&t, t.id, t.state);
        o->AppendTrailPoint(x, y);
    }
}

// ---- free-id ring

void ReturnId(TouchEngine5State& st, uint8_t id)
{
    uint8_t* ring = st.Arena().at(st.freeIdRing);
    // 255 means the touch had no id. The count test refuses a full ring and also catches a
    // touchLimit of 0, which would otherwise divide by zero below. With a limit of 10, head 8 and
    // count 3, the id lands in slot (8 + 3) % 10 = 1.
    if (!ring || id == 255 || st.freeIdCount >= st.touchLimit)
        return;
    ring[(st.freeIdHead + st.freeIdCount) % st.touchLimit] = id;
    ++st.freeIdCount;
}

uint8_t TakeId(TouchEngine5State& st)
{
    uint8_t* ring = st.Arena().at(st.freeIdRing);
    if (!ring || !st.freeIdCount)
        return 255;
    // Ids leave at the head and come back at the tail, so a freed id is reused after the ones
    // already waiting.
    const uint8_t id = ring[st.freeIdHead];
    st.freeIdHead = uint8_t((st.freeIdHead + 1) % st.touchLimit);
    --st.freeIdCount;
    return id;
}

// ---- point lists

void FreePoints(TouchTrack& t, EngineArena& a, bool keepLast)
{
    t.points = TrimPointRing(Ref<PointNode>(t.points), a, keepLast).off;
}

void FreeTouch(TouchTrack& t, Tracker& k)
{
    // The polygon, points and filter are found through the touch, so its own record goes back
    // last. The id is not returned here; that is the separate ReturnId hook in AgeTouches.
    FreeKeptPolygon(k.a.at(t.polygon), k.a);
    t.polygon = {};
    FreePoints(t, k.a, false);
    k.a.Give(kKeptRecords, t.filter);
    t.filter = 0;
    k.a.Give(kKeptRecords, k.a.ref(&t).off);
}

ReleasedPoint* FindReleased(int x, int y, Tracker& k)
{
    // The released-point radius is 2a.
    return FindReleasedPoint(Ref<ReleasedPoint>(k.st.released.off), k.a, x, y, k.st.tracking[7]);
}

bool IsNearOtherTouch(TouchTrack& t, Tracker& k)
{
    // Measured as |dx| + |dy|, not as a true length. AdvanceConfirmed uses it to hold back the
    // reporting of a touch up to 20 old that lies within 16 pitches of another.
    const int limit = 16 * k.st.pitch;
    for (TouchTrack* o = k.Touches(); o; o = k.a.at(o->next))
        if (o != &t && std::abs(o->x - t.x) + std::abs(o->y - t.y) < limit)
            return true;
    return false;
}

// ---- output points

// The pen filter's view of this engine.
struct PenOps {
    TouchTrack& t;
    Tracker& k;
    int Length(int x, int y) const { return VectorLengthOf(x, y, k); }
    void Append(int x, int y) { AppendOutputPoint(t, k, x, y); }
    ReleasedPoint* Released(int x, int y) { return FindReleased(x, y, k); }
};

void UpdatePenFilter(TouchTrack& t, Tracker& k)
{
    TouchEngine5State& st = k.st;
    EngineArena& a = k.a;
    const int pitch = st.pitch, half = st.halfPitch;
    if (st.smoothing == 0) {
        AppendOutputPoint(t, k, t.x, t.y);
        return;
    }
    const int interval = std::max<int>(st.frameInterval, 1);  // a restored state may hold 0
    // Speed per unit of frame time, scaled by 16 to keep some fraction in integers: speed 20 over
    // an interval of 8 gives 40.
    const int v = t.speed * 16 / interval;
    const pen::Rules rules{pitch, half, st.frameInterval, st.smoothing, uint16_t(interval), false, true, true, false};
    PenOps ops{t, k};
    PenFilter* f = a.at(Ref<PenFilter>(t.filter));
    // TrackTouches skips touches that were already above state 3, so a touch arrives here with
    // such a state in the very frame it ends, and its filter is finished once.
    if (t.state > 3) {
        pen::Finish<PenFilter>(t.filter, a, t, ops, rules);
        return;
    }
    if (!f) {
        // The first position waits in the filter and is not output yet. If no filter can be had,
        // the raw point is appended instead, so the touch still has a trail.
        f = pen::Start<PenFilter>(a, t.filter, t.x, t.y);
        if (!f)
            AppendOutputPoint(t, k, t.x, t.y);
        else
            f->middle = f->last = {t.x, t.y};
        return;
    }
    if (pen::Run(*f, t, ops, v, rules))
        return;
    const int move = ops.Length(f->p0.x - f->end.x, f->p0.y - f->end.y);
    // Type 3 settles on a move of 2a, else after 50 ms (timer's low bit
    // ignored).
    const bool type3 = Type3(st);
    // A small move counts as resting: the positions are accumulated and averaged until the timer
    // runs out. Type 5 tests for less than half of halfPitch, so with a halfPitch of 20 a move of
    // 9 rests and a move of 10 does not.
    if (type3 ? move < 2 * pitch : 2 * move < half) {
        pen::Accumulate(*f, rules);
        if (type3 ? (f->timer & ~1u) < 50 : f->timer < 25)
            return;
        const int n = std::max<int>(f->count, 1);
        // An average that falls near a recently released point is held back until the timer
        // reaches 200, which keeps a contact returning to the same spot from putting out a point
        // at once.
        if (FindReleased(f->sumX / n, f->sumY / n, k) && f->timer < 200)
            return;
        pen::SettleOnAverage(*f, int16_t(v / 2));
        AppendOutputPoint(t, k, f->last.x, f->last.y);
        return;
    }
    // A larger move settles at once, without the wait or the released-point test that a resting
    // touch goes through.
    pen::SettleOnPath(*f, int16_t((f->count + v) / 2));
    f->timer = 0;
    pen::Emit(*f, ops, rules);
}

// ---- matching

void CollectMatchPairs(Tracker& k)
{
    TouchEngine5State& st = k.st;
    EngineArena& a = k.a;
    // Pairs are first written over the current frame data, then carved from the arena's low end.
    // The frame data is therefore gone after this, and nothing later in the frame may read it.
    const uint32_t inBuffer = st.frameDataBytes / sizeof(MatchPair);
    uint32_t used = 0;
    Ref<MatchPair> global;
    const int cap = st.pitch10, base = st.pitch3;
    for (Candidate* r = a.at(st.regions); r; r = a.at(r->next))
        r->links = 0;
    for (TouchTrack* t = k.Touches(); t; t = a.at(t->next)) {
        t->region = {};
        t->pairs = 0;
    }
    for (TouchTrack* t = k.Touches(); t; t = a.at(t->next)) {
        // The reach grows with speed up to the cap, and touches with fewer than 4 hits get a wider
        // one because their prediction rests on little history. With cap 100, base 30 and speed 5:
        // at 1 hit, (75 + 40) / 2 + 30 = 87; from 4 hits on, 40 + 30 = 70.
        int r = std::min(8 * int(t->speed), cap);
        if (t->hits < 4)
            r = (((4 - t->hits) * cap) / 4 + r) / 2 + base;
        else
            r += base;
        for (Candidate* g = a.at(st.regions); g; g = a.at(g->next)) {
            const RegionShape& s = k.Shape(*g);
            const int dx = s.centreX - t->predX, dy = s.centreY - t->predY;
            // Reach is tested on |dx| + |dy|, but the pair stores the squared distance. Later
            // comparisons of p->distance must therefore use squared limits.
            if (std::abs(dx) + std::abs(dy) >= r)
                continue;
            uint32_t off = 0;
            if (used < inBuffer)
                off = st.currentData.off + sizeof(MatchPair) * used++;
            else
                off = a.CarveLow(sizeof(MatchPair));
            // Out of memory ends the search for this touch; the pairs already linked stay usable.
            if (!off)
                break;
            auto* p = reinterpret_cast<MatchPair*>(a.base() + off);
            *p = MatchPair{uint32_t(dx * dx + dy * dy), a.ref(g), a.ref(t), {}, {}};
            auto insert = [&](Ref<MatchPair>& head, auto nextOf) {
                Ref<MatchPair>* link = &head;
                while (MatchPair* q = a.at(*link)) {
                    // Passing over equal distances keeps pairs of the same distance in the order
                    // they were found, so matching gives the same result for the same input.
                    if (q->distance > p->distance)
                        break;
                    link = &nextOf(*q);
                }
                nextOf(*p) = *link;
                *link = Ref<MatchPair>(off);
            };
            Ref<MatchPair> own(t->pairs);
            insert(own, [](MatchPair& q) -> Ref<MatchPair>& { return q.nextOfTouch; });
            t->pairs = own.off;
            insert(global, [](MatchPair& q) -> Ref<MatchPair>& { return q.nextGlobal; });
        }
    }
    st.pairs = Ref<uint8_t>(global.off);
}

void Match(TouchTrack& t, Candidate& r, Tracker& k)
{
    // Both sides must be free at this point. The passes in AssignRegions check that or call
    // Unmatch first; otherwise a stale back link would leave two touches claiming one region.
    t.region = k.a.ref(&r);
    r.links = k.a.ref(&t).off;
}
void Unmatch(TouchTrack& t, Tracker& k)
{
    if (Candidate* r = k.Holder(t))
        r->links = 0;
    t.region = {};
}

void AssignRegions(Tracker& k)
{
    EngineArena& a = k.a;
    // Squared, to compare with MatchPair::distance. A pair closer than this may be matched even
    // when it is not the touch's nearest.
    const uint32_t d2 = uint32_t(k.st.pitch3) * k.st.pitch3;
    auto globalPass = [&](bool anyState) {
        for (MatchPair* p = a.at(Ref<MatchPair>(k.st.pairs.off)); p; p = a.at(p->nextGlobal)) {
            TouchTrack& t = *a.at(p->touch);
            Candidate& r = *a.at(p->region);
            if ((!anyState && t.state >= 4) || t.region || k.MatchedTouch(r))
                continue;
            if (k.FirstPair(t) == p || p->distance < d2)
                Match(t, r, k);
        }
    };
    auto own = [](const Candidate& r) { return r.ownCount; };
    // Passes run from the clearest claims to the weakest. Touches below state 4 choose first,
    // nearest pairs leading; ending touches get what is left in the second global pass, after
    // state 3 touches have had a chance to take their nearest region.
    globalPass(false);
    for (TouchTrack* t = k.Touches(); t; t = a.at(t->next)) {
        MatchPair* p = k.FirstPair(*t);
        if (t->state != 3 || t->region || !p)
            continue;
        Candidate& r = *a.at(p->region);
        TouchTrack* u = k.MatchedTouch(r);
        if (!u) {
            // A state 3 touch may take its nearest region from a touch less than half its age, if
            // it is at most 4 times as far as that touch's nearest pair (16 when squared). Ages
            // 400 and 150 with distances 30 and 10 pass: 900 <= 1600. The 64-bit factor prevents
            // overflow.
            Match(*t, r, k);
        } else if (MatchPair* up = k.FirstPair(*u); up && p->distance <= 16ull * up->distance && u->age < t->age / 2) {
            Unmatch(*u, k);
            Match(*t, r, k);
        }
    }
    globalPass(true);
    for (TouchTrack* t = k.Touches(); t; t = a.at(t->next)) {
        Candidate* r = k.Holder(*t);
        if (t->state != 3 || !r || own(*r) >= 2)
            continue;
        const Polygon& rp = *a.at(r->polygon);
        for (MatchPair* p = k.FirstPair(*t); p; p = a.at(p->nextOfTouch)) {
            Candidate& r2 = *a.at(p->region);
            // A state 3 touch on a region with ownCount below 2 moves to a free one whose count is
            // at least 2 higher, so from 1 it needs 3. The list is sorted, so the nearest suitable
            // region wins.
            if (&r2 == r || k.MatchedTouch(r2) || own(r2) <= own(*r) + 1)
                continue;
            const Polygon& q = *a.at(r2.polygon);
            // Gap between the two bounding boxes, 0 when they overlap on that axis: spans 10..20
            // and 26..40 give 6.
            const int gx = std::max({0, q.minX - rp.maxX, rp.minX - q.maxX});
            const int gy = std::max({0, q.minY - rp.maxY, rp.minY - q.maxY});
            if (gx + gy >= 4 * k.st.pitch)
                continue;
            Unmatch(*t, k);
            Match(*t, r2, k);
            break;
        }
    }
    for (TouchTrack* t = k.Touches(); t; t = a.at(t->next)) {
        MatchPair* p = k.FirstPair(*t);
        if (t->state != 3 || t->region || !p || t->age <= 1000)
            continue;
        Candidate& r = *a.at(p->region);
        TouchTrack* u = k.MatchedTouch(r);
        if (!u)
            continue;
        for (MatchPair* q = k.FirstPair(*u); q; q = a.at(q->nextOfTouch)) {
            Candidate& r2 = *a.at(q->region);
            // The older touch gets its nearest region only if the present holder can move to
            // another free one not much farther away, so neither touch ends up without a region.
            // The holder is released first, which frees r for the last Match.
            if (q->distance < 2ull * p->distance && !k.MatchedTouch(r2) && own(r2) > 1) {
                Unmatch(*u, k);
                Match(*u, r2, k);
                Match(*t, r, k);
                break;
            }
        }
    }
    for (TouchTrack* t = k.Touches(); t; t = a.at(t->next)) {
        if (t->state != 3 || t->region || t->age <= 1000)
            continue;
        for (MatchPair* p = k.FirstPair(*t); p; p = a.at(p->nextOfTouch)) {
            Candidate& r = *a.at(p->region);
            // Last resort for long-lived touches: the nearest free region in reach, provided its
            // ownCount is above 2.
            if (!k.MatchedTouch(r) && own(r) > 2) {
                Match(*t, r, k);
                break;
            }
        }
    }
}

// ---- touches

void TakeRegionSize(TouchTrack& t, const RegionShape& s)
{
    t.width = s.width;
    t.height = s.height;
    t.area = s.area;
}

// Fits a touch's span [c - h/2, c - h/2 + h] to a region's span along one axis.
void FitSpan(int16_t& c, int16_t& h, int rc, int rh)
{
    const int rs = rc - rh / 2, re = rs + rh;
    const int ts = c - h / 2, te = ts + h;
    // A region that covers the whole touch says nothing about where the touch lies inside it, so
    // the span stays. A region that does not overlap the touch also changes nothing, as no case
    // below applies.
    if (rs <= ts && re >= te)
        return;
    if (rs < ts && re > ts && re <= te) {
        // The region's near edge is trusted, its far edge only up to a limit, so a long merged
        // region cannot drag the touch away. Touch 40..60 with region 10..50: lo = max(10, 40 -
        // 20) = 20, and the centre becomes 35. The size is kept.
        const int lo = std::max(rs, ts + 2 * (re - te));
        c = int16_t((lo + re) / 2);
    } else if (rs >= ts && rs < te && re > te) {
        const int hi = std::min(re, te + 2 * (rs - ts));
        c = int16_t((rs + hi) / 2);
    } else if (rs >= ts && re <= te) {
        c = int16_t((c + rc) / 2);
        h = int16_t((h + rh) / 2);
    }
}

void ResetToRegion(TouchTrack& t, const RegionShape& s)
{
    t.stillTime = 0;
    // Anchor, average and prediction all start at the same place; a leftover difference would show
    // up as movement in the next frame.
    t.anchorX = t.x = t.avgX = t.predX = s.centreX;
    t.anchorY = t.y = t.avgY = t.predY = s.centreY;
    t.speed = 0;
    TakeRegionSize(t, s);
}

void UpdateTouchPosition(const Candidate& r, TouchTrack& t, Tracker& k)
{
    const RegionShape& s = k.Shape(r);
    if (!(t.flags & kReported)) {
        const uint32_t still = t.stillTime;
        ResetToRegion(t, s);
        if (Type3(k.st)) {
            // Type 3 keeps the still time and moves a waiting filter along.
            t.stillTime = still;
            if (PenFilter* f = k.a.at(Ref<PenFilter>(t.filter))) {
                f->p0 = f->p1 = f->p2 = f->end = f->middle = f->last = {s.centreX, s.centreY};
                // The sums are scaled by the count so that the average taken in UpdatePenFilter
                // comes out at the new centre: count 3 at 100 gives 300, and 300 / 3 = 100.
                f->sumX = s.centreX * std::max<int>(f->count, 1);
                f->sumY = s.centreY * std::max<int>(f->count, 1);
            }
        }
        return;
    }
    // The value picks which axes can be taken over directly. Below 0x40 both are; with bit 0x40
    // set y is taken and x is only fitted; otherwise x is taken and y fitted.
    const uint8_t kind = r.missCount;
    if (kind < 0x40) {
        t.x = s.centreX;
        t.y = s.centreY;
        TakeRegionSize(t, s);
    } else if (kind & 0x40) {
        t.y = s.centreY;
        t.height = s.height;
        FitSpan(t.x, t.width, s.centreX, s.width);
    } else {
        t.x = s.centreX;
        t.width = s.width;
        FitSpan(t.y, t.height, s.centreY, s.height);
    }
    // The averages must be updated before speed and prediction, which are built on the remaining
    // lag. From average 100 and a new x of 120, the average becomes 110 and the prediction 2 * 120
    // - 110 = 130.
    t.avgX = int16_t((t.avgX + t.x) / 2);
    t.avgY = int16_t((t.avgY + t.y) / 2);
    t.speed = int16_t(std::min(32767, (VectorLengthOf(t.x - t.avgX, t.y - t.avgY, k) + t.speed) / 2));
    t.predX = int16_t(2 * t.x - t.avgX);
    t.predY = int16_t(2 * t.y - t.avgY);
    // Movement is measured from a fixed anchor rather than the last frame, so slow drift adds up
    // and restarts the timer. Counting stops once deadKillTime is reached, which is enough for the
    // >= tests and keeps the timer from growing without end.
    if (std::abs(t.x - t.anchorX) + std::abs(t.y - t.anchorY) <= k.st.tracking[2]) {
        if (t.stillTime < k.st.deadKillTime)
            t.stillTime += k.st.frameInterval;
    } else {
        t.anchorX = t.x;
        t.anchorY = t.y;
        t.stillTime = 0;
    }
}

void CreateOrUpdateTouch(Candidate& r, Tracker& k)
{
    EngineArena& a = k.a;
    TouchTrack* t = k.MatchedTouch(r);
    if (!t) {
        const uint32_t off = a.Take(kKeptRecords);
        // With the record pool empty, the region simply gets no touch in this frame.
        if (!off)
            return;
        t = reinterpret_cast<TouchTrack*>(a.base() + off);
        StartTouch(*t, r, k.Shape(r), r.ownCount, a);
        r.links = off;
        t->next = Ref<TouchTrack>(k.st.touches.off);
        k.st.touches = Ref<uint8_t>(off);
        if (DebugOverlay* o = Type3Items(k)) {
            o->FindTouchItem(t, t->id, t->state);
            o->AppendTrailSample(t->x, t->y, k.st.frameInterval);
        }
        return;
    }
    UpdateTouchPosition(r, *t, k);
    t->quality = r.ownCount;
    t->regionKind = r.missCount;
    if (t->hits != 255)
        ++t->hits;
    t->misses = 0;
    if (t->age < 32767)
        t->age = uint16_t(t->age + k.st.frameInterval);
    // The region's polygon is dropped with the frame's high end, so the touch holds its own. The
    // old one is freed first, leaving its storage available for the new one.
    FreeKeptPolygon(a.at(t->polygon), a);
    t->polygon = a.ref(KeepPolygon(a.at(r.polygon), a));
    if (DebugOverlay* o = Type3Items(k)) {
        o->FindTouchItem(t, t->id, t->state);
        o->AppendTrailSample(t->x, t->y, k.st.frameInterval);
    }
}

// Type 3's confirmation and reporting, with its state numbers (State 2
// waits for an id).
void AdvanceConfirmedType3(TouchTrack& t, Tracker& k)
{
    const TouchEngine5State& st = k.st;
    const uint32_t kill = st.deadKillTime;
    // A deadKillTime of 0 switches the still limit off; without that test every touch would count
    // as still.
    const bool still = kill && t.stillTime >= kill;
    const bool sized = int64_t(t.area) >= st.smallestArea && t.area <= st.largestArea;
    const uint8_t q = t.quality, kind = t.regionKind;
    const bool sr = st.superResponse;
    // The tests run in order on the updated state, so one call can take a touch from 0 through 1
    // to 2: with superResponse state 0 becomes 1 here, the flag may be set below, and the last
    // test then moves it on to wait for an id.
    if (t.state == 0 && (sr || (t.hits >= 2 && (t.age > 20 || t.hits >= 3))))
        t.state = 1;
    if (t.flags & kReported) {
        if (still || (t.state != 0 && !sized))
            t.flags &= ~kReported;
    } else if (!still && sized && q != 0) {
        bool report;
        if (sr)
            report = kind == 0 || (kind < 0x40 && t.age > 20 && t.hits >= 3) || (kind >= 0x40 && t.age > 60 && t.hits >= 6);
        else
            report = (q >= 5 && kind < 0x40) || (kind == 0 && (q >= 3 || (t.hits > 3 && t.age > 20))) ||
                     (kind != 0 && t.hits > 3 && q > 2 && (kind < 0x40 || t.age > 60));
        if (report)
            t.flags |= kReported;
    }
    if (t.state == 1 && (t.flags & kReported))
        t.state = 2;
    else if ((t.state == 2 || t.state == 3) && !(t.flags & kReported))
        t.state = 4;
}

void AdvanceConfirmed(TouchTrack& t, Tracker& k)
{
    if (Type3(k.st)) {
        AdvanceConfirmedType3(t, k);
        return;
    }
    const uint32_t kill = k.st.deadKillTime;
    const bool stillTooLong = kill && t.stillTime >= kill;
    const uint8_t q = t.quality, kind = t.regionKind;
    if (t.flags & kReported) {
        if (stillTooLong) {
            // Once cleared for resting too long, the flag cannot come back until the touch leaves
            // its anchor, because setting it requires a still time below the limit.
            t.flags &= ~kReported;
            if (t.state == 2 || t.state == 3)
                t.state = 4;
            return;
        }
    } else if (!stillTooLong && !(t.age <= 20 && IsNearOtherTouch(t, k))) {
        if ((q > 5 && kind < 0x40) || (kind == 0 && q > 2) || (kind == 0 && t.hits > 3 && q && t.age > 20) ||
            (kind && t.hits > 3 && q > 2))
            t.flags |= kReported;
    }
    // The size limits sit in the else branch, so a touch that reaches state 1 now is first checked
    // against them in the next frame.
    if (t.state == 0 && ((q > 5 && kind == 0) || (t.age > 20 && t.hits >= 3)))
        t.state = 1;
    else if (t.state >= 1 && t.state <= 3 &&
             (int64_t(t.area) < k.st.smallestArea || t.area > k.st.largestArea))
        t.state = 4;
}

PointNode* Newest(TouchTrack& t, EngineArena& a) { return a.at(Ref<PointNode>(t.points)); }

void DrawTouches(Tracker& k, bool labels)
{
    // Called twice per frame: before matching for the predicted positions at detail 4, and after
    // the ids are given out for the labels at detail 2.
    DebugOverlay* o = k.overlay;
    if (!o || o->detail < (labels ? 2 : 4))
        return;
    // Type 3 marks each touch (as engine 4) instead of labelling it.
    if (labels && Type3(k.st)) {
        const int A = k.st.pitch;
        for (TouchTrack* t = k.Touches(); t; t = k.a.at(t->next)) {
            o->AppendMarker(t->x, t->y, A, 0, 0, A, 0xFFFFFFFFu);
            o->FindTouchItem(t, t->id, t->state);
        }
        return;
    }
    for (TouchTrack* t = k.Touches(); t; t = k.a.at(t->next)) {
        if (!labels) {
            o->AppendMarker(t->predX, t->predY, 5, 5, 5, -5, 0xFFFF00FFu);
            continue;
        }
        o->AppendMarker(t->x, t->y, 5, 0, 0, 5, 0xFFFFFFFFu);
        const uint32_t colour = (t->state == 0 || t->flags == 0) ? 0xFFB0B0B0u
                                : (t->state == 2 || t->state == 3) ? 0xFF00FF00u
                                : t->state == 255                  ? 0xFFFFFF00u
                                                                   : 0xFFFF0000u;
        o->AddNumber(t->id, t->x, t->y, colour);
    }
}

} // namespace

int VectorLength(int x, int y, const uint8_t* pattern, const TouchEngine5State& st)
{
    // Init refuses zero cosines and angle bytes above 45.
    return panel::engine::VectorLength(x, y, pattern + st.cosineTable, pattern + st.angleTable);
}

void AppendTrackPoint(TouchTrack& t, EngineArena& a, int x, int y)
{
    PointNode* newest = a.at(Ref<PointNode>(t.points));
    // The points form a ring: t.points is the newest and its next is the oldest. An empty ring
    // gets two nodes at the same place, A linked to itself and then B put in after it, leaving B
    // newest and B.next = A.
    const int count = newest ? 1 : 2;
    for (int i = 0; i < count; ++i) {
        const uint32_t off = a.Take(kKeptVertices);
        if (!off)
            return;
        auto* n = reinterpret_cast<PointNode*>(a.base() + off);
        n->x = int16_t(x);
        n->y = int16_t(y);
        if (newest) {
            n->next = newest->next;
            newest->next = Ref<PointNode>(off);
        } else {
            n->next = Ref<PointNode>(off);
        }
        newest = n;
        t.points = off;
    }
}

void AgeTouches(TouchEngine5State& st)
{
    EngineArena& a = st.Arena();
    Tracker k{st, a, nullptr, st.Overlay()};
    struct Hooks {
        Tracker& k;
        bool releasedNeedsId = true;
        static bool Unreported(const TouchTrack& t) { return !(t.flags & kReported); }
        void ReturnId(TouchTrack& t) { tracking::ReturnId(k.st, t.id); }
        // Type 3's State 2 waits for an id.
        void Waiting(TouchTrack& t)
        {
            // A type 5 touch already received its id when it entered state 2, so it can move
            // straight on.
            if (!Type3(k.st))
                t.state = 3;
        }
        void Free(TouchTrack& t) { FreeTouch(t, k); }
    } hooks{k};
    // The state keeps both heads untyped: typed copies go in and come back
    // (the hooks read neither head meanwhile).
    Ref<TouchTrack> touches(st.touches.off);
    Ref<ReleasedPoint> released(st.released.off);
    // Released points are kept 800 ms.
    const bool emptied = AgeTouchList(touches, released, a, st.frameInterval, hooks);
    st.touches = Ref<uint8_t>(touches.off);
    st.released = Ref<uint8_t>(released.off);
    if (emptied)
        st.frameLowMark = a.arenaStart;
}

void TrackTouches(TouchEngine5State& st, const uint8_t* pattern)
{
    EngineArena& a = st.Arena();
    Tracker k{st, a, pattern, st.Overlay()};
    DrawTouches(k, false);
    a.low = st.frameLowMark;
    CollectMatchPairs(k);
    AssignRegions(k);
    if (k.overlay && k.overlay->detail >= 4)
        k.overlay->RaisePeakUse(a);
    // Drops the carved pairs. From here on t->pairs no longer heads a pair list; the loop below
    // reuses it for the offset of the first trail point to put out for this frame, 0 for none.
    a.low = st.frameLowMark;
    st.pairs = {};
    for (Candidate* r = a.at(st.regions); r; r = a.at(r->next))
        CreateOrUpdateTouch(*r, k);
    if (k.overlay && k.overlay->detail >= 4)
        k.overlay->RaisePeakUse(a);
    // Candidates, regions and their polygons go with the high end.
    if (ClipContext* clip = a.at(st.clip))
        ResetClipFrame(*clip);

    for (TouchTrack* t = k.Touches(); t; t = a.at(t->next)) {
        // Read before clearing: the candidates are discarded by now, and a region offset left in
        // the touch would point into reused memory.
        const bool matched = bool(t->region);
        t->region = {};
        if (t->state > 3) {
            PointNode* n = Newest(*t, a);
            t->pairs = t->id == 255 || !n ? 0 : a.ref(n).off;
            continue;
        }
        if (!matched) {
            // A touch without a region coasts: it advances by a quarter of its lead while the lead
            // itself is kept. Average 100 and prediction 120 become 105 and 125, so the next frame
            // moves it another 5.
            const int dx = t->predX - t->avgX, dy = t->predY - t->avgY;
            t->avgX = int16_t(t->avgX + dx / 4);
            t->avgY = int16_t(t->avgY + dy / 4);
            t->x = t->avgX;
            t->y = t->avgY;
            t->predX = int16_t(t->avgX + dx);
            t->predY = int16_t(t->avgY + dy);
            if (Type3(st)) {
                if (t->state == 0) {
                    t->state = (t->flags & kReported) ? 2 : 255;
                } else {
                    // Type 3 tests before counting and type 5 counts before testing, with the same
                    // outcome: a touch younger than 100 ends on its second missed frame in a row,
                    // an older one on its fourth.
                    if (t->age < 100 ? t->misses != 0 : t->misses >= 3)
                        t->state = 7;
                    if (t->misses < 255)
                        ++t->misses;
                }
            } else {
                switch (t->state) {
                case 3:
                    ++t->misses;
                    if ((t->age < 100 && t->misses > 1) || (t->age >= 100 && t->misses > 3))
                        t->state = 7;
                    break;
                case 1:
                    t->state = 255;
                    break;
                case 0:
                    t->state = (t->flags & kReported) ? 1 : 255;
                    break;
                default:
                    break;
                }
            }
        } else {
            AdvanceConfirmed(*t, k);
        }
        const uint32_t before = t->points;
        UpdatePenFilter(*t, k);
        PointNode* n = Newest(*t, a);
        if (t->id == 255 || !n)
            t->pairs = 0;
        else if (t->points == before)
            t->pairs = t->points;  // nothing appended: the newest
        else
            t->pairs = before ? a.at(Ref<PointNode>(before))->next.off : n->next.off;
    }

    // Ids, first in first out.
    // Type 3: a reported touch waits in State 2 and gets State 3 with its id,
    // without the flags or area test.
    const bool type3 = Type3(st);
    while (st.freeIdCount) {
        TouchTrack* best = nullptr;
        for (TouchTrack* t = k.Touches(); t; t = a.at(t->next)) {
            if (type3 ? t->state != 2 || t->id != 255
                      : t->state != 1 || t->id != 255 || t->flags != kReported || int64_t(t->area) < st.idMinArea ||
                            t->area > st.idMaxArea)
                continue;
            // Highest quality wins, then largest area; on a full tie the touch nearer the list
            // head stays. Each round changes the winner's state, so it is not picked again and the
            // loop ends.
            if (!best || t->quality > best->quality || (t->quality == best->quality && t->area > best->area))
                best = t;
        }
        if (!best)
            break;
        best->state = type3 ? 3 : 2;
        best->id = TakeId(st);
        PointNode* n = Newest(*best, a);
        // Without an id the touch had nothing to put out, so it now starts at the oldest point and
        // its whole trail so far is delivered.
        best->pairs = n ? n->next.off : 0;
    }
    DrawTouches(k, true);
}

} // namespace panel::engine::engine5::tracking
