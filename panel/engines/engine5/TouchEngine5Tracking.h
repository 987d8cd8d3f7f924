// Tracking of the type-5 family: stage 1 (ageing) and stage 5 (matching,
// states, output points, ids).
#pragma once

#include "TouchEngine5Regions.h"

namespace panel::engine::engine5::tracking {

// Length of (x, y) through the pattern's angle tables.
int VectorLength(int x, int y, const uint8_t* pattern, const TouchEngine5State& st);
void AppendTrackPoint(TouchTrack& t, EngineArena& a, int x, int y);
void AgeTouches(TouchEngine5State& st);
void TrackTouches(TouchEngine5State& st, const uint8_t* pattern);

inline TouchTrack* FirstTouch(TouchEngine5State& st) { return st.Arena().at(Ref<TouchTrack>(st.touches.off)); }

} // namespace panel::engine::engine5::tracking
