// Snapshots of the type 6 engine's changing state: beam states, the frame
// counters, view request and zone mask, the tap memory, zone counters, and
// the tracked touches with their shapes, pending jumps, output filters,
// queued samples and output points.
#include "EngineSnapshot.h"
#include "TouchEngine6Group.h"

#include <cstddef>

namespace panel::engine::engine6 {

namespace {

constexpr uint32_t kTrackBytes = offsetof(TouchTrack, outputFilter);  // 92, the link last
constexpr uint32_t kJumpBytes = sizeof(PendingJump);                  // 40
constexpr uint32_t kFilterBytes = sizeof(OutputFilter);               // 72
constexpr uint32_t kSampleBytes = sizeof(TouchSample);                // 12: 8 bytes, then the link
constexpr uint32_t kPointBytes = sizeof(OutputPoint);                 // 8
static_assert(kTrackBytes == 92 && offsetof(TouchTrack, next) == kTrackBytes - 4);

} // namespace

void SaveState(State& s, SnapshotWriter& w)
{
    EngineArena& a = s.arena();
    WriteZonedState(
        w, s, s.tapWindow,
        [&] {
            w.U16(s.outputHold);
            w.U16(s.viewHold);
            w.U8(s.requestedViewMask);
            w.Bytes(s.zoneMask, 16);
        },
        [&] {
            uint16_t tracks = 0;
            for (TouchTrack* t = a.at(s.touches); t; t = a.at(t->next), ++tracks) {
                w.Bytes(t, kTrackBytes);
                w.Polygon(a.at(t->polygon), a);
                if (const PendingJump* j = a.at(t->pending)) {
                    w.Bytes(j, kJumpBytes);
                    w.Polygon(a.at(j->polygon), a);
                }
                if (const OutputFilter* f = a.at(t->output))
                    w.Bytes(f, kFilterBytes);
                w.Ring(t->samples.off, a, kSampleBytes);
                w.Ring(t->points.off, a, kPointBytes);
            }
            return tracks;
        });
}

bool RestoreState(State& s, SnapshotReader& r)
{
    EngineArena& a = s.arena();
    return ReadZonedState(
        r, s, 36, s.tapWindow, [&] { s.regions = {}; },
        [&] {
            s.outputHold = r.U16();
            s.viewHold = r.U16();
            s.requestedViewMask = r.U8();
            r.Bytes(s.zoneMask, 16);
        },
        [&](uint16_t tracks) {
            Ref<TouchTrack>* tail = &s.touches;
            for (uint16_t i = 0; i < tracks && r.ok(); ++i) {
                TouchTrack* t = ReadListRecord(r, a, kKeptRecords, kTrackBytes, tail, &TouchTrack::next);
                if (!t)
                    return false;
                t->match = 0;
                const uint32_t firstToReport = t->link;
                t->polygon = r.Polygon(a);
                // The sub-records live inside the touch record.
                if (t->pending) {
                    r.Bytes(&t->pendingJump, kJumpBytes);
                    t->pendingJump.polygon = r.Polygon(a);
                    t->pending = a.ref(&t->pendingJump);
                }
                if (t->output) {
                    r.Bytes(&t->outputFilter, kFilterBytes);
                    t->output = a.ref(&t->outputFilter);
                }
                t->samples = Ref<TouchSample>(r.Ring(a, kKeptPolygons, kSampleBytes));
                t->points = Ref<OutputPoint>(r.Ring(a, kKeptVertices, kPointBytes));
                // After output the word names the first point to report.
                t->link = r.MovedTo(firstToReport);
            }
            return true;
        });
}

} // namespace panel::engine::engine6
