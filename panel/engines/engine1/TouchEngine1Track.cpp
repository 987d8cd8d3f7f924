// Stages 1, 5 and 6 of the type 1/2 engine: ageing, matching regions to
// tracked touches with their state machine and ids, output points, and the
// output word.
#include "PenFilter.h"
#include "TouchEngine1Regions.h"
#include "TouchEngine1Stages.h"
#include "TouchEngine1Variants.h"

#include <algorithm>
#include <cstdlib>

namespace panel::engine::engine1 {


// Matches each frame's regions to the tracked touches, advances every touch's state, appends its
// output points and builds the output word. TrackTouches drives the matching: Pairing lists nearby
// region-touch pairs sorted by distance, Assign links them in passes of falling strictness, and
// regions left without a touch start new ones. The links live in Candidate::links and
// TouchTrack::region and must agree. TouchTrack::pairs has two uses in a frame, first the head of
// the touch's pair list, later the first new output point. AgeTouches runs before this, since it
// sets the arena mark that TrackTouches falls back to.
struct MatchPair {
    // Squared distance, capped at 32 bits. Limits compared with it have to be squared too.
    uint32_t distance;
    Ref<Candidate> region;
    Ref<TouchTrack> touch;
    // Each pair sits in two lists at once, both nearest first: this one holds the pairs of one
    // touch, the next one those of all touches.
    Ref<MatchPair> nextInTouch;
    Ref<MatchPair> nextGlobal;
};
// TrackTouches divides the beam count by 20 to learn how many pairs fit in the depth bytes, so the
// size must not change alone.
static_assert(sizeof(MatchPair) == 20);


namespace {

// Bit in TouchTrack::flags, kept apart from the state: AdvanceConfirmed can set it while the touch
// is still in state 0, and clears it when the touch stays still too long or its area leaves the
// allowed range.
constexpr uint16_t kReported = 1;

TouchTrack* T(TouchEngine1State& st, Ref<TouchTrack> r) { return At(st, r); }

void FreePoints(TouchEngine1State& st, TouchTrack& t) { t.points = TrimPointRing(t.points, *st.arena, false); }


// Gives back what the touch owns before the record itself, because the record holds the references
// to its points, polygon and filter. It does not unlink the touch from st.touches.
void FreeTouch(TouchEngine1State& st, TouchTrack* t)
{
    EngineArena& ar = *st.arena;
    FreePoints(st, *t);
    if (Polygon* p = ar.at(t->polygon))
        FreeKeptPolygon(p, ar);
    if (t->filter)
        ar.Give(kKeptRecords, t->filter);
    ar.Give(kKeptRecords, ar.ref(t).off);
}

// Horizontal plus vertical gap between two bounding boxes, 0 when they overlap or touch. With
// a.maxX 10, b.minX 14 and overlapping rows the gap is 4.
int BoxGap(const Polygon& a, const Polygon& b)
{
    const int gx = std::max({0, b.minX - a.maxX, a.minX - b.maxX});
    const int gy = std::max({0, b.minY - a.maxY, a.minY - b.maxY});
    return gx + gy;
}

ReleasedPoint* FindReleased(int x, int y, TouchEngine1State& st)
{
    return FindReleasedPoint(st.releasedPoints, *st.arena, x, y, st.releasedRadius);
}

// The points form a ring: t.points refers to the newest node and its next is the oldest, so both
// ends are reached without a walk. When no node can be taken the point is dropped and the ring
// stays as it was.
void AppendTouchPoint(TouchTrack& t, int x, int y, TouchEngine1State& st)
{
    EngineArena& ar = *st.arena;
    const uint32_t off = ar.Take(kKeptVertices);
    if (!off)
        return;
    auto* n = reinterpret_cast<PointNode*>(ar.base() + off);
    n->x = int16_t(x);
    n->y = int16_t(y);
    if (PointNode* last = ar.at(t.points)) {
        // The new node takes over the link to the oldest point before the old last node is
        // redirected; the other order would lose the start of the ring.
        n->next = last->next;
        last->next = Ref<PointNode>(off);
    } else {
        // A lone node links to itself, which is also how the type 8 branch below recognises a
        // first point.
        n->next = Ref<PointNode>(off);
    }
    t.points = Ref<PointNode>(off);
    if (st.rules.type8Tracking) {
        // Type 8 starts a touch's ring with its first point twice and keeps
        // no overlay points.
        if (n->next.off == off)
            if (const uint32_t second = ar.Take(kKeptVertices)) {
                auto* m = reinterpret_cast<PointNode*>(ar.base() + second);
                *m = *n;
                // The ring becomes n, m, n while t.points stays on n. If the second node could not
                // be taken, the ring of one is still valid.
                n->next = Ref<PointNode>(second);
                m->next = Ref<PointNode>(off);
            }
        return;
    }
    if (st.overlay && st.overlay->detail >= 2 &&
        st.overlay->FindTouchItem(&t, t.id, t.state))
        st.overlay->AppendTrailPoint(x, y);
}

// ---- calibration areas


CalArea* FindCalArea(int x, int y, TouchEngine1State& st)
{
    const int m = st.calMargin;
    CalArea* best = nullptr;
    int near = 0;
    for (CalArea* a = At(st, st.calAreas); a; a = At(st, a->next)) {
        MapToCalArea(*a, x, y);
        if (!best || a->outside < best->outside)
            best = a;
        near += a->outside < m;
    }
    // Where areas meet, the mapped positions are blended, each weighted by how far it is inside
    // the margin. With a margin of 30 and outside values 0 and 20 the weights are 30 and 10, so
    // mapped 100 and 120 give 105. Each weight is at least 1, so the divisor cannot be 0.
    if (best && near >= 2) {
        int64_t sx = 0, sy = 0, sw = 0;
        for (CalArea* a = At(st, st.calAreas); a; a = At(st, a->next))
            if (a->outside < m) {
                const int w = m - a->outside;
                sx += int64_t(a->mappedX) * w;
                sy += int64_t(a->mappedY) * w;
                sw += w;
            }
        best->mappedX = int32_t(sx / sw);
        best->mappedY = int32_t(sy / sw);
    }
    return best;
}

// Sets calIndex to 0 for the plain area, 255 for no usable place, or the 1-based number of a
// button group, with buttonIndex then 1-based as well. TrackTouches lets only calIndex 0 report
// points. UpdatePosition calls this only until the touch is reported, so a reported touch keeps
// its area when it moves.
void AssignCalArea(TouchTrack& t, TouchEngine1State& st)
{
    t.calIndex = t.buttonIndex = 0;
    if (!st.rules.calAreas)
        return;
    const int m = st.calMargin;
    int gi = 0;
    for (ButtonGroup* g = At(st, st.buttonGroups); g; g = At(st, g->next)) {
        ++gi;
        CalArea& area = g->embedded;
        MapToCalArea(area, t.x, t.y);
        if (area.outside > m)
            continue;
        int bi = 0;
        for (ButtonRef* b = At(st, g->buttons); b; b = At(st, b->next)) {
            ++bi;
            // The button's edges are little-endian 16-bit values at bytes 4 to 11 of its entry,
            // read bytewise so that the entry needs no alignment. Both edges count as inside.
            const uint8_t* e = st.packedConfig + b->entry;
            const int16_t l = int16_t(e[4] | e[5] << 8), top = int16_t(e[6] | e[7] << 8);
            const int16_t r = int16_t(e[8] | e[9] << 8), bot = int16_t(e[10] | e[11] << 8);
            if (area.mappedX >= l && area.mappedX <= r && area.mappedY >= top && area.mappedY <= bot) {
                t.calIndex = uint8_t(gi);
                t.buttonIndex = uint8_t(bi);
                return;
            }
        }
        // The first group within the margin decides. A touch between its buttons gets 255 and is
        // not tried against later groups or the calibration areas.
        t.calIndex = 255;
        return;
    }
    const CalArea* a = FindCalArea(t.x, t.y, st);
    // The reach here is one and a half margins: with a margin of 30, a touch up to 45 outside the
    // best area still counts as plain.
    if (!a || a->outside > 3 * m / 2)
        t.calIndex = 255;
}

// ---- matching

struct Matcher {
    TouchEngine1State& st;
    EngineArena& ar;
    Ref<MatchPair> global;
    uint32_t inDepth = 0, depthCap = 0;
    uint32_t depthBase = 0;

    MatchPair* P(Ref<MatchPair> r) { return ar.at(r); }
    Candidate* R(Ref<Candidate> r) { return ar.at(r); }
    TouchTrack* Holder(const Candidate& r) { return ar.at(Ref<TouchTrack>(r.links)); }

    // Uses up the depth bytes first, then carves from the arena. Returns null when the arena is
    // full too.
    MatchPair* NewPair()
    {
        if (inDepth < depthCap)
            return reinterpret_cast<MatchPair*>(ar.base() + depthBase + sizeof(MatchPair) * inDepth++);
        const uint32_t off = ar.CarveLow(sizeof(MatchPair));
        return off ? reinterpret_cast<MatchPair*>(ar.base() + off) : nullptr;
    }
    // The <= puts a new pair behind those of equal distance, so ties keep the order in which
    // Pairing met the touches and regions.
    static void InsertSorted(EngineArena& ar, Ref<MatchPair>& head, MatchPair* p, bool global)
    {
        Ref<MatchPair>* link = &head;
        for (MatchPair* c = ar.at(*link); c && c->distance <= p->distance; c = ar.at(*link))
            link = global ? &c->nextGlobal : &c->nextInTouch;
        (global ? p->nextGlobal : p->nextInTouch) = *link;
        *link = ar.ref(p);
    }
    // Reads the touch's pairs word as a pair reference. This holds only between Pairing and the
    // point where TrackTouches zeroes the word.
    Ref<MatchPair>& Pairs(TouchTrack& t) { return reinterpret_cast<Ref<MatchPair>&>(t.pairs); }
    // Writes both directions of the link but does not release earlier partners. Callers must call
    // Unmatch first if either side is taken, or a stale one-way link remains.
    void Match(TouchTrack& t, Candidate& r)
    {
        t.region = ar.ref(&r);
        r.links = ar.ref(&t).off;
    }
    void Unmatch(TouchTrack& t)
    {
        if (Candidate* r = R(t.region))
            r->links = 0;
        t.region = {};
    }
    // How near a free region the current holder must have before it has to give way to t: twice
    // t's nearest distance, or the distance of t's own first free region if that is less. With a
    // nearest distance of 100 and a free region at 150 the result is 150. The touch must have at
    // least one pair.
    uint32_t Limit(TouchTrack& t)
    {
        MatchPair* first = P(Pairs(t));
        uint32_t limit = 2 * first->distance;
        for (MatchPair* p = first; p; p = P(p->nextInTouch))
            if (!R(p->region)->links) {
                limit = std::min(limit, p->distance);
                break;
            }
        return limit;
    }
    // u moves to the first free region of its pairs closer than the limit.
    bool MoveTo(TouchTrack& u, uint32_t limit, int minOwn)
    {
        for (MatchPair* p = P(Pairs(u)); p && p->distance < limit; p = P(p->nextInTouch)) {
            Candidate* r = R(p->region);
            if (!r->links && r->ownCount > minOwn) {
                Unmatch(u);
                Match(u, *r);
                return true;
            }
        }
        return false;
    }
};

void Pairing(Matcher& m)
{
    TouchEngine1State& st = m.st;
    const int a = st.pitch;
    const bool type8 = st.rules.type8Tracking;
    for (TouchTrack* t = T(st, st.touches); t; t = T(st, t->next)) {
        if (t->state >= 7 && !type8)
            continue;
        t->region = {};
        t->pairs = 0;
        // With one or two regions the window grows with the touch's speed: pitch 10 and speed 4
        // give 5 * 4 + 90 = 110. With more regions a fixed window limits wrong pairs between
        // neighbouring fingers.
        int r = st.regionCount < 3 ? 5 * t->speed + 9 * a : st.a15 + st.a3;
        const bool fromPred = st.regionCount < 7;
        if (type8) {
            // Window and distance both from the predicted position; a young
            // touch next to a released point looks twice as far.
            r = st.a15 + st.a3;
            if (t->age < 100 && FindReleased(t->predX, t->predY, st))
                r *= 2;
        }
        // Below seven regions the window is centred on the current position and the distance
        // measured from the predicted one; from seven on the two swap roles.
        const int wx = fromPred && !type8 ? t->x : t->predX, wy = fromPred && !type8 ? t->y : t->predY;
        const int dx0 = fromPred || type8 ? t->predX : t->x, dy0 = fromPred || type8 ? t->predY : t->y;
        for (Candidate* c = At(st, st.regions); c; c = At(st, c->next)) {
            const RegionShape& s = *ShapeOf(*c, st);
            if (std::abs(s.centreX - wx) > r || std::abs(s.centreY - wy) > r)
                continue;
            MatchPair* p = m.NewPair();
            // Out of room: this touch goes on with the pairs it already has.
            if (!p)
                break;
            const int64_t dx = s.centreX - dx0, dy = s.centreY - dy0;
            // Offsets of 30 and 40 give 2500. The sum is built in 64 bits and capped, so a far
            // region cannot wrap round to a small distance.
            p->distance = uint32_t(std::min<int64_t>(dx * dx + dy * dy, 0xFFFFFFFF));
            p->region = RefOf(st, c);
            p->touch = RefOf(st, t);
            p->nextInTouch = p->nextGlobal = {};
            Matcher::InsertSorted(m.ar, m.Pairs(*t), p, false);
            Matcher::InsertSorted(m.ar, m.global, p, true);
        }
    }
}

// Runs from the surest links to the most tentative, and each pass mostly fills what earlier ones
// left open. The order matters: later passes may displace a holder, which can then win another
// region only in what follows.
void Assign(Matcher& m)
{
    TouchEngine1State& st = m.st;
    const int a = st.pitch;
    const uint32_t D2 = uint32_t(st.a3) * uint32_t(st.a3);
    const uint32_t ownPlace2 = uint32_t(3 * a) * uint32_t(3 * a);
    const bool type8 = st.rules.type8Tracking;
    const auto reported = [](const TouchTrack& t) { return (t.flags & kReported) != 0; };
    // Takes pairs nearest first. A touch accepts its own nearest region at any distance, but a
    // farther choice only within a3, so losing its nearest region does not make it jump across the
    // panel. With stateLimit, touches in state 4 and above wait for the second run.
    const auto globalPass = [&](bool stateLimit) {
        for (MatchPair* p = m.P(m.global); p; p = m.P(p->nextGlobal)) {
            TouchTrack& t = *T(st, p->touch);
            Candidate& r = *m.R(p->region);
            if (t.region || r.links || (stateLimit && t.state >= 4))
                continue;
            if (m.Pairs(t) == m.ar.ref(p) || p->distance < D2)
                m.Match(t, r);
        }
    };
    globalPass(true);
    for (TouchTrack* t = T(st, st.touches); t; t = T(st, t->next)) {
        if (t->region || !reported(*t) || t->state >= 7 || !t->pairs)
            continue;
        MatchPair* nearest = m.P(m.Pairs(*t));
        Candidate& r = *m.R(nearest->region);
        TouchTrack* u = m.Holder(r);
        if (!u) {
            m.Match(*t, r);
            continue;
        }
        // The holder is asked to move only if this region is its nearest too.
        const bool uNearest = u->pairs && m.P(m.Pairs(*u))->region == nearest->region;
        uint32_t limit;
        if (type8) {
            // u gives way once when it sits further from the region than a
            // third of this touch's distance.
            limit = nearest->distance / 3;
            if (uNearest && m.P(m.Pairs(*u))->distance > limit && m.MoveTo(*u, 0xFFFFFFFFu, -1))
                m.Match(*t, r);
        } else {
            limit = m.Limit(*t);
            if (uNearest && m.MoveTo(*u, limit, -1))
                m.Match(*t, r);
        }
        // Neither side could move, so age decides: the holder loses the region if it is less than
        // half as old. A touch of age 900 displaces one younger than 450, which is then left free
        // for the later passes.
        if (!t->region && limit <= D2 && u->age < t->age / 2 && m.Holder(r) == u) {
            m.Unmatch(*u);
            m.Match(*t, r);
        }
    }
    globalPass(false);
    for (TouchTrack* t = T(st, st.touches); t; t = T(st, t->next)) {
        Candidate* r = m.R(t->region);
        // Only a reported touch on a weak region, with an ownCount of 0 or 1, looks for a better
        // one.
        if (!r || !reported(*t) || t->state >= 7 || r->ownCount >= 2)
            continue;
        for (MatchPair* p = m.P(m.Pairs(*t)); p; p = m.P(p->nextInTouch)) {
            Candidate* o = m.R(p->region);
            // A stronger region at the touch's own place, not another
            // finger's: a finger put down a few pitches away took the id of
            // the touch held there, which lived on as a new touch. 3a for
            // every type: type 8's near distance 5a still reached the next
            // finger (docs/engine1.md, the spacing sweep).
            if (o->links || o->ownCount < r->ownCount + 2 || p->distance >= ownPlace2 ||
                BoxGap(*At(st, o->polygon), *At(st, r->polygon)) >= 4 * a)
                continue;
            // The weak region becomes free here and can still be taken by a later pass.
            m.Unmatch(*t);
            m.Match(*t, *o);
            break;
        }
    }
    for (TouchTrack* t = T(st, st.touches); t; t = T(st, t->next)) {
        // A touch in state 3 older than 1000 may push the holder of its nearest region to another
        // one, but only to a region with an ownCount of at least 2, so the holder does not end up
        // on a weak one.
        if (t->region || t->state != 3 || !t->pairs || t->age <= 1000)
            continue;
        Candidate& r = *m.R(m.P(m.Pairs(*t))->region);
        TouchTrack* u = m.Holder(r);
        if (!u || !u->pairs)
            continue;
        if (m.MoveTo(*u, type8 ? 2 * m.P(m.Pairs(*t))->distance : m.Limit(*t), 1))
            m.Match(*t, r);
    }
    for (TouchTrack* t = T(st, st.touches); t; t = T(st, t->next)) {
        if (t->region || !reported(*t) || t->state >= 7 || !t->pairs)
            continue;
        // The reach shrinks with each missed frame: at pitch 10 it is 90 at first and 30 after
        // three misses, so the squared distance must then be below 900. It applies only when
        // taking a region from a holder of non-zero quality, and not for type 8.
        const int64_t mm = t->misses ? 9 * a / t->misses : 9 * a;
        for (MatchPair* p = m.P(m.Pairs(*t)); p; p = m.P(p->nextInTouch)) {
            Candidate& r = *m.R(p->region);
            if (!r.ownCount)
                continue;
            TouchTrack* u = m.Holder(r);
            if (!u) {
                m.Match(*t, r);
                break;
            }
            // Only a holder that is unreported and at most in state 2 can lose its region here, so
            // no reported touch is broken off.
            if (!reported(*u) && u->state <= 2 && (type8 || u->quality == 0 || int64_t(p->distance) < mm * mm)) {
                m.Unmatch(*u);
                m.Match(*t, r);
                break;
            }
        }
    }
    // At pitch 10 the boxes may be up to 90 apart, or 45 once there are more than three regions.
    int gapLimit = 9 * a;
    if (st.regionCount > 3)
        gapLimit /= 2;
    for (Candidate* r = At(st, st.regions); r; r = At(st, r->next)) {
        // The last pass takes strong regions measured along both axes that would otherwise start a
        // new touch.
        if (r->links || r->missCount >= 0x40 || r->ownCount <= 3 || r->viewCount <= 3)
            continue;
        TouchTrack* only = nullptr;
        int count = 0;
        for (TouchTrack* t = T(st, st.touches); t; t = T(st, t->next)) {
            const Polygon* tp = At(st, t->polygon);
            if (t->region || t->age <= 100 || !tp || t->state >= 4 || FindReleased(t->x, t->y, st) ||
                (type8 ? BoxGap(*tp, *At(st, r->polygon)) / 2 >= st.a15 + st.a3
                       : BoxGap(*tp, *At(st, r->polygon)) >= gapLimit))
                continue;
            only = t;
            ++count;
        }
        // With two or more possible touches the choice would be a guess, so the region stays free
        // and becomes a new touch.
        if (count == 1)
            m.Match(*only, *r);
    }
}

// Until it is reported, a touch takes over the region's position without smoothing. After that its
// average, speed and prediction follow the movement.
void UpdatePosition(TouchTrack& t, const Candidate& r, const RegionShape& s, TouchEngine1State& st)
{
    if (!(t.flags & kReported)) {
        t.x = t.anchorX = t.avgX = t.predX = s.centreX;
        t.y = t.anchorY = t.avgY = t.predY = s.centreY;
        t.width = s.width;
        t.height = s.height;
        t.area = s.area;
        AssignCalArea(t, st);
    } else {
        // Bit 0x80 marks a region that measures x only, bit 0x40 without it one that measures y
        // only. In both cases the touch keeps its former area.
        const bool xOnly = r.missCount & 0x80, yOnly = (r.missCount & 0x40) && !xOnly;
        // Along the axis the region does not measure, keep the touch's span
        // unless the region's span clips it.
        const auto across = [](int16_t& pos, int16_t& size, int centre, int regionSize) {
            const int rs = centre - regionSize / 2, re = rs + regionSize;
            const int ts = pos - size / 2, te = ts + size;
            // The region covers the whole span and so says nothing new about this axis.
            if (rs <= ts && re >= te)
                return;
            if (rs < ts && re < te)
                pos = int16_t((std::max(rs, ts + 2 * (re - te)) + re) / 2);
            else if (rs > ts && re > te)
                pos = int16_t((rs + std::min(re, te + 2 * (rs - ts))) / 2);
            else {
                pos = int16_t((pos + centre) / 2);
                size = int16_t((size + regionSize) / 2);
            }
        };
        if (xOnly) {
            t.x = s.centreX;
            t.width = s.width;
            across(t.y, t.height, s.centreY, s.height);
        } else if (yOnly) {
            t.y = s.centreY;
            t.height = s.height;
            across(t.x, t.width, s.centreX, s.width);
        } else {
            t.x = s.centreX;
            t.y = s.centreY;
            t.width = s.width;
            t.height = s.height;
            t.area = s.area;
        }
        // The average has to be updated first, as speed and prediction are taken from it. With
        // avgX 100 and x 120 the average becomes 110 and predX 130.
        t.avgX = int16_t((t.avgX + t.x) / 2);
        t.avgY = int16_t((t.avgY + t.y) / 2);
        t.speed = int16_t((VectorLength(t.x - t.avgX, t.y - t.avgY, st) + t.speed) / 2);
        t.predX = int16_t(2 * t.x - t.avgX);
        t.predY = int16_t(2 * t.y - t.avgY);
    }
    // A move counts as still while it stays within a3Half of the anchor, measured as the sum of
    // both axes. Slow drift adds up against the fixed anchor and ends the still time in the end.
    if (std::abs(t.x - t.anchorX) + std::abs(t.y - t.anchorY) <= st.a3Half) {
        if (t.stillTime < st.deadContactsKillTime)
            t.stillTime += st.frameInterval;
    } else {
        t.anchorX = t.x;
        t.anchorY = t.y;
        t.stillTime = 0;
    }
}

// At detail 2 and above every new or updated touch leaves a sample in its
// overlay item.
void AddTrailSample(TouchTrack& t, TouchEngine1State& st)
{
    DebugOverlay* ov = st.overlay;
    if (ov && ov->detail >= 2 && ov->FindTouchItem(&t, t.id, t.state))
        ov->AppendTrailSample(t.x, t.y, st.frameInterval);
}

void CreateOrUpdateTouch(Candidate& r, TouchEngine1State& st)
{
    EngineArena& ar = *st.arena;
    const RegionShape& s = *ShapeOf(r, st);
    // ownCount in the low bits, with 0x80 added when no more views see the region than are its
    // own. An ownCount of 5 with a viewCount of 4 gives 0x85, which outranks any quality without
    // that bit.
    const uint8_t quality = uint8_t(r.ownCount | (r.viewCount <= r.ownCount ? 0x80 : 0));
    TouchTrack* t = ar.at(Ref<TouchTrack>(r.links));
    if (!t) {
        const uint32_t off = ar.Take(kKeptRecords);
        // Without a free record the region gets no touch in this frame, and the other touches are
        // unaffected.
        if (!off)
            return;
        t = reinterpret_cast<TouchTrack*>(ar.base() + off);
        StartTouch(*t, r, s, quality, ar);
        AssignCalArea(*t, st);
        // Linking the region back marks it as taken, as Matcher::Match does for existing touches.
        r.links = off;
        t->next = st.touches;
        st.touches = Ref<TouchTrack>(off);
        AddTrailSample(*t, st);
        return;
    }
    UpdatePosition(*t, r, s, st);
    t->quality = quality;
    t->regionKind = r.missCount;
    if (t->hits < 255)
        ++t->hits;
    t->misses = 0;
    // Growth stops at 0x7FFF, well before the 16-bit age could wrap and make an old touch look
    // new.
    if (t->age < 0x7FFF)
        t->age = uint16_t(std::min<uint32_t>(t->age + st.frameInterval, 0xFFFF));
    // The old polygon goes back before its reference is overwritten, since nothing else leads to
    // it.
    if (Polygon* old = ar.at(t->polygon))
        FreeKeptPolygon(old, ar);
    t->polygon = ar.ref(KeepPolygon(At(st, r.polygon), ar));
    AddTrailSample(*t, st);
}

// For a touch with a region: state 0 becomes 1 when confirmed, 1 becomes 2 once reported, and 2 or
// 3 becomes 4 when the report is withdrawn. A touch can go from 0 to 2 in one call and receive its
// id in the same frame.
void AdvanceConfirmed(TouchTrack& t, TouchEngine1State& st)
{
    // True when the region was measured along both axes; such regions need less evidence below.
    const bool link = t.regionKind < 0x40;
    const bool type8 = st.rules.type8Tracking;
    const bool seasoned = Confirms(false, t.age, t.hits);
    if (t.state == 0 && (st.superResponse || seasoned ||
                         (!type8 && link && (t.quality & 0x7F) > 5 && st.regionCount < 2)))
        t.state = 1;
    // A touch too small or too large is not reported, and loses an earlier report once it has left
    // state 0.
    const bool sized = t.area >= st.smallestArea && t.area <= st.largestArea;
    const uint32_t kill = st.deadContactsKillTime;
    // A kill time of 0 switches the still-time test off.
    if (!(t.flags & kReported) && (kill == 0 || t.stillTime < kill) && sized) {
        bool report;
        if (!st.superResponse && type8)
            report = link && (seasoned ? t.quality != 0 : t.quality > 3);
        else if (!st.superResponse)
            report = ((t.age > 50 || (t.quality & 0x0F) >= 5) && t.hits >= 3) ||
                     (link && t.quality > 3 && (t.quality >= 0x80 || t.regionKind == 0 || t.hits >= 3));
        else
            report = t.quality != 0 && (t.regionKind == 0 || (link && t.age > 20 && t.hits >= 3) ||
                                        (!link && t.age > 60 && t.hits >= 6));
        if (report)
            t.flags |= kReported;
    }
    if ((kill != 0 && t.stillTime >= kill) || (t.state != 0 && !sized))
        t.flags &= uint16_t(~kReported);
    if (t.state == 1 && (t.flags & kReported))
        t.state = 2;
    else if ((t.state == 2 || t.state == 3) && !(t.flags & kReported))
        t.state = 4;
}

// For a touch without a region in this frame; TrackTouches calls it for states up to 3.
void AdvanceUnconfirmed(TouchTrack& t, TouchEngine1State& st)
{
    if (t.state >= 1 && t.state <= 3) {
        // The test comes before the count goes up, so a touch ends on its third missed frame in a
        // row, or already on the second if its age is below 50.
        if ((t.age < 50 && t.misses != 0) || t.misses >= 2)
            t.state = 7;
        if (t.misses < 255)
            ++t.misses;
        return;
    }
    if (t.state != 0)
        return;
    // A touch that was never reported is dropped at its first miss.
    if (!(t.flags & kReported)) {
        t.state = 255;
        return;
    }
    // A reported touch lost while still in state 0 moves on to 2, so that a short tap gets an id.
    // If it was brief and more than two other touches lie within a15, it is dropped instead.
    t.state = 2;
    if (t.hits < 3 || t.age < 50) {
        const Polygon* p = At(st, t.polygon);
        int crowd = 0;
        for (TouchTrack* o = At(st, st.touches); o && p; o = At(st, o->next))
            if (o != &t && At(st, o->polygon) && BoxGap(*p, *At(st, o->polygon)) < st.a15)
                ++crowd;
        if (crowd > 2)
            t.state = 255;
    }
}

// Reuses the pairs word for the first point of this frame. If the ring was empty before, that is
// the oldest node; if nothing was appended, the word refers to the previous last point.
void SetFirstNewPoint(TouchTrack& t, Ref<PointNode> before, TouchEngine1State& st)
{
    PointNode* last = At(st, t.points);
    if (!last) {
        t.pairs = 0;
        return;
    }
    // The first point appended this frame follows the last one from before.
    PointNode* b = At(st, before);
    t.pairs = (b && b != last) ? b->next.off : (b ? before.off : last->next.off);
}

struct PenFilter {
    Point16 p0, p1, p2;
    int16_t gain;
    int16_t count;  // after settling: the speed word
    int32_t sumX, sumY;  // after settling: the path start
    Point16 middle, end, last;
    uint16_t timer, spare;  // spare kept 0
    uint8_t settled;
};
// Filters are taken from and returned to the same pool as touch records, whose slots hold 64 bytes
// and a 4-byte link. The snapshot code passes 44 bytes as the filter size, so a change of layout
// has to be carried over there.
static_assert(sizeof(PenFilter) <= 68);

// The pen filter's view of this engine.
struct PenOps {
    TouchTrack& t;
    TouchEngine1State& st;
    int Length(int x, int y) const { return VectorLength(x, y, st); }
    void Append(int x, int y) { AppendTouchPoint(t, x, y, st); }
    ReleasedPoint* Released(int x, int y) { return FindReleased(x, y, st); }
};

void OutputPoints(TouchTrack& t, TouchEngine1State& st)
{
    EngineArena& ar = *st.arena;
    if (!st.smoothSteps) {
        AppendTouchPoint(t, t.x, t.y, st);
        return;
    }
    const int a = st.pitch;
    // The interval is 0 after a failed or fresh restore, and the next line divides by it.
    const int interval = std::max<int>(1, st.frameInterval);
    // Movement per 16 time units, so that filter thresholds do not depend on the frame rate: speed
    // 10 at an interval of 8 gives 20.
    const int16_t v = int16_t(t.speed * 16 / interval);
    const pen::Rules rules{a, a / 2, st.frameInterval, st.smoothSteps, st.frameInterval, true, false, false, false};
    PenOps ops{t, st};
    auto* f = t.filter ? reinterpret_cast<PenFilter*>(ar.base() + t.filter) : nullptr;
    const bool live = t.state >= 1 && t.state <= 3 && (t.flags & kReported);
    if (!live) {
        pen::Finish<PenFilter>(t.filter, ar, t, ops, rules);
        return;
    }
    if (!f) {
        f = pen::Start<PenFilter>(ar, t.filter, t.x, t.y);
        // If no filter record is available, the touch still outputs its unfiltered position.
        if (!f)
            AppendTouchPoint(t, t.x, t.y, st);
        else
            f->last = {t.x, t.y};
        return;
    }
    // A missed frame leaves this engine's filter as it is.
    if (t.misses || pen::Run(*f, t, ops, v, rules))
        return;
    const int moved = VectorLength(f->p0.x - f->end.x, f->p0.y - f->end.y, st);
    // Type 8 settles sooner, but waits up to 200 ms next to a released point.
    const bool type8 = st.rules.type8Tracking;
    const bool near = type8 && f->count > 0 && FindReleased(f->sumX / f->count, f->sumY / f->count, st);
    // Type 8 needs a quarter of the pitch and the agreement of PenSettles; the other types need
    // a3Half alone.
    const bool far = type8 ? 2 * moved >= a / 2 && PenSettles(moved, uint8_t(a), f->timer, near)
                           : moved >= st.a3Half;
    if (far) {
        pen::SettleOnPath(*f, v);
        pen::Emit(*f, ops, rules);
        return;
    }
    pen::Accumulate(*f, rules);
    // A touch that hardly moves settles by time instead, on its averaged position, and that one
    // point is output.
    if (type8 ? PenSettles(0, uint8_t(a), f->timer, near) : f->timer >= 60) {
        pen::SettleOnAverage(*f, v);
        AppendTouchPoint(t, f->last.x, f->last.y, st);
    }
}

void DrawTouches(TouchEngine1State& st)
{
    DebugOverlay* ov = st.overlay;
    if (!ov || ov->detail < 2)
        return;
    for (TouchTrack* t = At(st, st.touches); t; t = At(st, t->next)) {
        ov->AppendMarker(t->x, t->y, 5, 0, -5, 0, 0xFFFFFFFFu);
        ov->AppendMarker(t->x, t->y, 0, 5, 0, -5, 0xFFFFFFFFu);
        // Type 8 labels each cross with the touch id, coloured by state.
        if (st.rules.type8Tracking) {
            const uint32_t colour = (t->state == 0 || t->flags == 0) ? 0xFFB0B0B0u
                                    : (t->state == 2 || t->state == 3) ? 0xFF00FF00u
                                    : t->state == 255                  ? 0xFFFFFF00u
                                                                       : 0xFFFF0000u;
            ov->AddNumber(t->id, t->x, t->y, colour);
        }
        ov->current = ov->FindTouchItem(t, t->id, t->state);
    }
    if (ov->detail < 4)
        return;
    for (TouchTrack* t = At(st, st.touches); t; t = At(st, t->next)) {
        ov->AppendMarker(t->predX, t->predY, 5, 0, -5, 0, 0xFFFF0000u);
        ov->AppendMarker(t->predX, t->predY, 0, 5, 0, -5, 0xFFFF0000u);
    }
}

} // namespace

// Projects a position onto the area's two axes and scales it to the area's coordinates, with a
// separate scale for each side of the centre. The results, including outside, are written into the
// area.
void MapToCalArea(CalArea& area, int x, int y)
{
    // Signed offsets from the two axis lines, in frame units.
    const auto offset = [](int px, int py, int ox, int oy, int vx, int vy, int len) {
        // The cross product divided by the line's length is the signed distance from the line. An
        // origin of (100, 0), a vector of (0, 10) and px 125 give 250 / 10 = 25.
        const int64_t cross = int64_t(px - ox) * vy - int64_t(py - oy) * vx;
        return len ? int32_t(cross / len) : 0;
    };
    const int32_t u = offset(x, y, area.vOriginX, area.vOriginY, area.vVecX, area.vVecY, area.vLength);
    const int32_t v = offset(x, y, area.hOriginX, area.hOriginY, area.hVecX, area.hVecY, area.hLength);
    // At least 1, because both are divisors below.
    const int32_t hh = std::max<int32_t>(1, area.hHalf), vh = std::max<int32_t>(1, area.vHalf);
    // With centreX 500, right 100 and hHalf 50, an offset of 25 maps to 550. An offset of 60 maps
    // to 620 and adds 10 to outside: positions past the edge are extrapolated, not clamped.
    area.mappedX = int32_t(area.centreX + int64_t(u) * (u < 0 ? area.left : area.right) / hh);
    area.mappedY = int32_t(area.centreY + int64_t(v) * (v < 0 ? area.bottom : area.top) / vh);
    area.outside = std::max(0, std::abs(u) - hh) + std::max(0, std::abs(v) - vh);
}

// Hands out ids 1 to touchLimit in turn, starting after the last one given, so an id just released
// is not reused at once while others are free. Returns 255 when every id is held by a touch in the
// list.
uint8_t AllocTouchId(TouchEngine1State& st)
{
    const int limit = st.touchLimit;
    for (int tries = 0; tries < limit; ++tries) {
        st.touchIdCounter = uint8_t(st.touchIdCounter >= limit ? 1 : st.touchIdCounter + 1);
        bool used = false;
        for (TouchTrack* t = At(st, st.touches); t && !used; t = At(st, t->next))
            used = t->id == st.touchIdCounter;
        if (!used)
            return st.touchIdCounter;
    }
    return 255;
}

void AgeTouches(TouchEngine1State& st)
{
    EngineArena& ar = *st.arena;
    struct Hooks {
        TouchEngine1State& st;
        bool releasedNeedsId = true;
        static bool Unreported(const TouchTrack& t) { return !(t.flags & kReported); }
        // Nothing to return: AllocTouchId finds free ids by searching the touch list.
        static void ReturnId(TouchTrack&) {}
        static void Waiting(TouchTrack&) {}
        void Free(TouchTrack& t) { FreeTouch(st, &t); }
    } hooks{st};
    if (AgeTouchList(st.touches, st.releasedPoints, ar, st.frameInterval, hooks))
        ar.engineWord[0] = ar.low;
    ResetClipFrame(*st.clip);
}

void TrackTouches(TouchEngine1State& st)
{
    EngineArena& ar = *st.arena;
    Matcher m{st, ar, {}};
    // The first pairs go into the frame's depth bytes, which stage 5 no
    // longer needs.
    m.depthBase = st.currentBeams.off;
    // One depth byte per beam and 20 bytes per pair, so 100 beams hold five pairs.
    m.depthCap = st.beamCount / 20;
    Pairing(m);
    Assign(m);
    // The pairs lie in scratch memory that the next step gives up, and the word must be empty
    // before it takes a point reference.
    for (TouchTrack* t = At(st, st.touches); t; t = At(st, t->next))
        t->pairs = 0;
    ar.low = ar.engineWord[0];
    for (Candidate* r = At(st, st.regions); r; r = At(st, r->next))
        CreateOrUpdateTouch(*r, st);

    for (TouchTrack* t = At(st, st.touches); t; t = At(st, t->next)) {
        // Has to be read before OutputPoints appends, or the first new point cannot be told from
        // older ones.
        const Ref<PointNode> before = t->points;
        if (t->region)
            AdvanceConfirmed(*t, st);
        else if (t->state <= 3 && st.rules.type8Tracking) {
            // A quarter of the predicted step, then the missed-frame rules.
            Coast c{t->avgX, t->avgY, t->predX, t->predY, t->x, t->y};
            CoastQuarterStep(c);
            t->avgX = int16_t(c.avgX);
            t->avgY = int16_t(c.avgY);
            t->predX = int16_t(c.predX);
            t->predY = int16_t(c.predY);
            t->x = int16_t(c.x);
            t->y = int16_t(c.y);
            t->state = MissedState(t->state, (t->flags & kReported) != 0, t->misses, t->age);
        } else if (t->state <= 3) {
            AdvanceUnconfirmed(*t, st);
            if (t->state <= 3) {
                // Coasts two thirds of the way to the prediction, then moves the prediction by the
                // same step. From x 100 and predX 130 the touch goes to 120 and the prediction to
                // 150, so the gap stays 30 and the next missed frame takes an equal step.
                const int fx = 2 * (t->predX - t->x) / 3, fy = 2 * (t->predY - t->y) / 3;
                t->x = int16_t(t->x + fx);
                t->y = int16_t(t->y + fy);
                t->avgX = int16_t((t->avgX + t->x) / 2);
                t->avgY = int16_t((t->avgY + t->y) / 2);
                t->predX = int16_t(t->predX + fx);
                t->predY = int16_t(t->predY + fy);
            }
        }
        OutputPoints(*t, st);
        SetFirstNewPoint(*t, before, st);
    }
    // Ids go to the touches in state 2 by quality, then by area, so the best ones are served when
    // ids run short. Each round moves one touch to state 3, which ends the loop; those left over
    // stay in state 2 and try again in the next frame.
    for (;;) {
        TouchTrack* best = nullptr;
        for (TouchTrack* t = At(st, st.touches); t; t = At(st, t->next))
            if (t->state == 2 &&
                (!best || t->quality > best->quality || (t->quality == best->quality && t->area > best->area)))
                best = t;
        if (!best)
            break;
        const uint8_t id = AllocTouchId(st);
        if (id == 255)
            break;
        best->id = id;
        best->state = 3;
    }
    // Only touches with an id on the plain area report points.
    for (TouchTrack* t = At(st, st.touches); t; t = At(st, t->next))
        if (t->id == 255 || t->calIndex != 0)
            t->pairs = 0;
    DrawTouches(st);
}

void ReleaseTouchesForRelearn(TouchEngine1State& st)
{
    // Touches in state 3 and above are left as they are.
    for (TouchTrack* t = At(st, st.touches); t; t = At(st, t->next)) {
        if (t->state <= 1)
            t->state = 255;
        else if (t->state == 2)
            t->state = 7;
    }
}

// Returns the bits of the zones in use. A cell counts as used while its counter runs, or when both
// its column and row enable bytes are set.
uint32_t UpdateZoneCells(TouchEngine1State& st)
{
    ZoneCell* cells = At(st, st.firstCell);
    if (!cells)
        return 0;
    const uint8_t* en = At(st, st.enableBytes);
    uint32_t bits = 0;
    for (ZoneCell* z = cells; z != At(st, st.cellEnd); ++z) {
        // A touch present arms the counter with 1, enough for this frame alone, so it is armed
        // anew each frame. A touch in state 8 sets 10, which at an interval of 4 runs 10, 6, 2, 0
        // and keeps the bit for three frames. Higher counts run down without a look at the
        // touches.
        if (z->counter < 10) {
            bool any = false, lifted = false;
            for (TouchTrack* t = At(st, st.touches); t; t = At(st, t->next))
                if (t->predX >= z->x0 && t->predX <= z->x1 && t->predY >= z->y0 && t->predY <= z->y1) {
                    any = true;
                    lifted = lifted || t->state == 8;
                }
            if (lifted)
                z->counter = 10;
            else if (z->counter == 0 && any)
                z->counter = 1;
        }
        if (z->counter) {
            z->counter = uint16_t(z->counter > st.frameInterval ? z->counter - st.frameInterval : 0);
            bits |= z->bit;
        } else if (en && At(st, z->columnEnable) && At(st, z->rowEnable) && *At(st, z->columnEnable) &&
                   *At(st, z->rowEnable)) {
            bits |= z->bit;
        }
    }
    return bits;
}

// The top three bits carry the view level and the lower ones the zones. A word at or above kAll
// has all three top bits set.
void UpdateOutput(TouchEngine1State& st)
{
    constexpr uint32_t kAll = 0xE0000000u;
    if (!st.areaMask) {
        st.zoneBits = 0x1FFFFFFEu;
        st.outputWord = st.viewLevel | 0x1FFFFFFEu;
        return;
    }
    bool idle = true;
    if (st.outputHoldOff == 0) {
        const uint32_t z = UpdateZoneCells(st);
        st.zoneBits = z;
        if (z) {
            idle = false;
            if (st.viewLevel >= kAll) {
                st.outputWord = z | kAll;
            } else {
                // The limit doubles while the last output was at full level, which keeps it from
                // flickering: a speedLimit of 40 lets the level rise at speeds up to 20 and holds
                // it up to 40. outputWord is still the previous frame's here.
                int32_t limit = st.speedLimit >> 1;
                if (st.outputWord >= kAll)
                    limit *= 2;
                bool old = false, fast = false;
                for (TouchTrack* t = At(st, st.touches); t; t = At(st, t->next))
                    if (t->age > 300) {
                        old = true;
                        fast = fast || t->speed > limit;
                    }
                // Full level needs at least one touch older than 300 and none of those faster than
                // the limit.
                st.outputWord = (old && !fast) ? (z | kAll) : (st.viewLevel | z);
            }
        }
    } else {
        st.outputHoldOff = uint16_t(st.outputHoldOff > st.frameInterval ? st.outputHoldOff - st.frameInterval : 0);
        // Called only to keep the counters running; during the hold-off the zone bits from before
        // it stay in force.
        UpdateZoneCells(st);
        if (st.zoneBits) {
            st.idleCountdown = 50;
            st.outputWord = st.viewLevel | st.zoneBits;
            idle = false;
        }
    }
    if (!idle)
        return;
    if (!st.axisMask) {
        st.outputWord = 0xFFFFFFFFu;
    } else if (st.idleCountdown) {
        st.outputWord = 0x1FFFFFFFu;
        --st.idleCountdown;
    } else {
        st.idleCountdown = 10;
        st.outputWord = 0xFFFFFFFFu;
    }
}

} // namespace panel::engine::engine1
