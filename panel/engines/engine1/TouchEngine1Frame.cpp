// Frame start of the type 1/2 engine.
#include "TouchEngine1Stages.h"

namespace panel::engine::engine1 {

void AgeTouches(TouchEngine1State& st)
{
    EngineArena& ar = *st.arena;
    ResetClipFrame(*st.clip);
    // The shadows of the last frame sit above the shadow mark at the low end.
    if (ar.engineWord[0] >= ar.arenaStart && ar.engineWord[0] <= ar.low)
        ar.low = ar.engineWord[0];
}

void ReleaseTouchesForRelearn(TouchEngine1State&) {}

} // namespace panel::engine::engine1
