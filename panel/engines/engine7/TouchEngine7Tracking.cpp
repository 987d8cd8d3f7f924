// Stage 4: touches follow their candidates, coast with their group, get ids.
#include "TouchEngine7.h"

namespace panel::engine::engine7 {

void TrackTouches(State& s)
{
    // Candidates, pairings and groups live for the frame only.
    ResetClipFrame(*s.clip);
}

} // namespace panel::engine::engine7
