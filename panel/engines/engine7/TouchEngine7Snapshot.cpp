// Snapshots of the type 7 engine's changing state: beam states, the frame
// counters, the status machine and its words, the tap memory, zone counters,
// and the tracked touches with their shapes, jump hypotheses, trails and
// output points.
#include "TouchEngine7.h"
#include "TouchEngine9Snapshot.h"

#include <cstddef>

namespace panel::engine::engine7 {

namespace {

constexpr uint32_t kHeaderBytes = 27;

} // namespace

void SaveState(State& s, SnapshotWriter& w)
{
    EngineArena& a = s.arena();
    WriteZonedState(
        w, s, s.tapHold,
        [&] {
            w.U16(s.statusCounter);
            w.U16(s.statusHold);
            w.U32(s.statusWord);
            w.U32(s.zoneMask);
        },
        [&] { return engine9::WriteTracks<TouchTrack, Partner>(w, a, s.touches); });
}

bool RestoreState(State& s, SnapshotReader& r)
{
    EngineArena& a = s.arena();
    return ReadZonedState(
        r, s, kHeaderBytes, s.tapHold,
        [&] {
            s.candidates = {};
            s.groups = {};
            s.pairings = {};
        },
        [&] {
            s.statusCounter = r.U16();
            s.statusHold = r.U16();
            s.statusWord = r.U32();
            s.zoneMask = r.U32();
        },
        [&](uint16_t tracks) {
            // The hypothesis's point word names its own point record; it
            // moves with the record.
            auto place = [&](Partner* p, uint32_t old) {
                if (p->pointRef)
                    p->pointRef = a.ref(p).off + (p->pointRef >= old && p->pointRef - old < sizeof(Partner)
                                                      ? p->pointRef - old
                                                      : uint32_t(offsetof(Partner, x)));
            };
            return engine9::ReadTracks<TouchTrack, Partner>(r, a, s.touches, tracks, place);
        });
}

} // namespace panel::engine::engine7
