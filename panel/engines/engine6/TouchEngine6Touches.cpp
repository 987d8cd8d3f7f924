// TouchEngine6 touch records: queued samples, output points, ageing.
#include "TouchEngine6Group.h"

namespace panel::engine::engine6 {

namespace {

// The sample and point nodes share the kept lists of their sizes.
constexpr FreeListId kSampleList = kKeptPolygons;  // 12 bytes
constexpr FreeListId kPointList = kKeptVertices;   // 8 bytes
// Nodes are taken from and given back to lists of fixed-size blocks, so a type that changes size
// can no longer share them.
static_assert(sizeof(TouchSample) == kPolygonSize && sizeof(OutputPoint) == kVertexSize);

// The reference names the newest node and that node's next is the oldest, so appending needs no
// walk. A first node points to itself. The offset must be that of a node already taken.
template <class T>
void AppendCircular(EngineArena& a, Ref<T>& last, uint32_t off) {
    T* n = a.at(Ref<T>(off));
    if (T* l = a.at(last)) {
        n->next = l->next;
        l->next = Ref<T>(off);
    } else {
        n->next = Ref<T>(off);
    }
    last = Ref<T>(off);
}

// Gives back every node of a circular list but the last one when keepLast.
template <class T>
void FreeCircular(EngineArena& a, Ref<T>& last, FreeListId list, bool keepLast) {
    T* l = a.at(last);
    if (!l)
        return;
    // Starts at the oldest node and stops before the newest; in a ring of one the loop does not
    // run. Each next is read before its node goes back to the list.
    Ref<T> n = l->next;
    while (n != last) {
        const Ref<T> next = a.at(n)->next;
        a.Give(list, n.off);
        n = next;
    }
    if (keepLast) {
        // The kept node must close the ring on itself, as its old successor has been given back.
        l->next = last;
    } else {
        a.Give(list, last.off);
        last = {};
    }
}

// Position after time t, in integers: velocity counts in 1/32 and acceleration in 1/1024, halved.
// With t = 16, accel = 64, velocity = 20 and pos = 100 it gives 8 + 10 + 100 = 118.
int16_t Predict(int t, int accel, int velocity, int pos) {
    return int16_t(t * t * accel / 2048 + t * velocity / 32 + pos);
}

} // namespace

bool QueueSample(State& s, TouchTrack& touch, int x, int y, int dt) {
    EngineArena& a = s.arena();
    const uint32_t off = a.Take(kSampleList);
    if (!off)
        return false;
    *a.at(Ref<TouchSample>(off)) =
        TouchSample{int16_t(x), int16_t(y), uint16_t(dt), uint16_t(IsCertain(s, touch) ? 0 : 1), {}};
    AppendCircular(a, touch.samples, off);
    if (s.overlay && s.overlay->detail >= 2 && s.overlay->FindTouchItem(&touch, touch.id, touch.state))
        s.overlay->AppendTrailSample(x, y, uint16_t(dt));
    return true;
}

// Without a free node the point is dropped and the caller is not told, unlike in QueueSample.
void AppendOutputPoint(State& s, int x, int y, TouchTrack& touch) {
    EngineArena& a = s.arena();
    const uint32_t off = a.Take(kPointList);
    if (!off)
        return;
    *a.at(Ref<OutputPoint>(off)) = OutputPoint{int16_t(x), int16_t(y), {}};
    AppendCircular(a, touch.points, off);
    if (s.overlay && s.overlay->detail >= 2)
        s.overlay->AppendTrailPoint(x, y);
}

void ResetOutputFilter(TouchTrack& t) {
    t.outputFilter.ringCount = 0;
    t.outputFilter.curvePos = 0xFFFF;
    t.outputFilter.curveLen = 0;
}

// Does not unlink the touch, so the caller must save its next first. The record goes last because
// it holds the references to everything else freed here.
void FreeTouch(State& s, TouchTrack& t) {
    EngineArena& a = s.arena();
    if (PendingJump* j = a.at(t.pending))
        FreeKeptPolygon(a.at(j->polygon), a);
    FreeKeptPolygon(a.at(t.polygon), a);
    FreeCircular(a, t.samples, kSampleList, false);
    FreeCircular(a, t.points, kPointList, false);
    a.Give(kKeptRecords, a.ref(&t).off);
}

void AgeTouches(State& s) {
    EngineArena& a = s.arena();
    const int frame = s.frameInterval;
    s.tapWindow = uint16_t(s.tapWindow > frame ? s.tapWindow - frame : 0);
    // Points at the reference that leads to the current touch, so a removal needs no previous
    // record.
    Ref<TouchTrack>* link = &s.touches;
    while (*link) {
        TouchTrack& t = *a.at(*link);
        // Each call moves a touch on by one step: 4, 5, 6 and back to 2 as a fresh touch, or 7, 8,
        // 9 and then freed.
        switch (t.state) {
        case 0: case 1: case 2: case 3:
            t.flags &= ~0x4000u;
            break;
        case 4: case 5:
            ++t.state;
            break;
        case 6:
            t.flags &= 0x1;
            t.state = 2;
            t.id = 0;
            ResetOutputFilter(t);
            break;
        case 7:
            t.state = 8;
            if (const OutputPoint* p = a.at(t.points);
                p && t.age < 200 && !(t.flags & 0x8000) && s.tapDistance2 > 0) {
                // A short tap: a second one ending on the same point closes the window.
                if (p->x == s.tapX && p->y == s.tapY) {
                    s.tapWindow = 0;
                } else {
                    s.tapX = p->x;
                    s.tapY = p->y;
                    s.tapWindow = 700;
                }
            }
            break;
        case 8:
            t.state = 9;
            break;
        default: {
            const Ref<TouchTrack> next = t.next;
            FreeTouch(s, t);
            *link = next;
            // Skips the rest of the loop body, since t is gone; link already leads to the
            // following touch.
            continue;
        }
        }
        // Uses the state just assigned: a touch returned to 2 loses all its points, one above 2
        // keeps its newest.
        FreeCircular(a, t.points, kPointList, t.state > 2);
        int dt = frame;
        if (PendingJump* q = a.at(t.pending)) {
            q->predX = Predict(frame, q->accelX, q->velocityX, q->posX);
            q->predY = Predict(frame, q->accelY, q->velocityY, q->posY);
            // Must come before sinceUpdate advances. With a frame of 10 and 20 since the update,
            // the prediction spans 10 + 20 / 2 = 20.
            dt = frame + t.sinceUpdate / 2;
        }
        // Saturates: a wrapped time would turn a long gap into a tiny one.
        t.sinceUpdate = uint16_t(t.sinceUpdate + frame > 0xFFFF ? 0xFFFF : t.sinceUpdate + frame);
        t.predX = Predict(dt, t.accelX, t.velocityX, t.posX);
        t.predY = Predict(dt, t.accelY, t.velocityY, t.posY);
        link = &t.next;
    }
    // With no touch left the low end of the arena is rewound. The kept lists must be emptied with
    // it, or their blocks could be handed out twice.
    if (!s.touches) {
        a.low = a.arenaStart;
        a.freeList[kKeptVertices] = a.freeList[kKeptPolygons] = a.freeList[kKeptRecords] = 0;
    }
    ResetClipFrame(*s.clip);
}

} // namespace panel::engine::engine6
