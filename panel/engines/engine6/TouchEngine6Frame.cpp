// TouchEngine6 frame pipeline.
#include "TouchEngine6.h"

namespace panel::engine {

using namespace engine6;

uint8_t TouchEngine6::ProcessFrame(EngineContext& context) {
    State& s = *static_cast<State*>(context.state);
    EngineArena& a = s.arena();
    if (DebugOverlay* o = s.overlay) {
        if (o->detail == 4) {
            o->arenaSize = a.arenaSize;
            o->fixedUse = a.arenaSize - int32_t(a.frameMark - a.arenaStart);
            o->peakUse = a.arenaSize - int32_t(a.high - a.low);
        }
        o->Clear();
        DrawZoneCells(s, o);
        DrawTouchRects(s, o);
    }
    // Per-frame records of the high end die here until the grouping stage
    // releases them itself.
    ResetClipFrame(*s.clip);
    UpdateBeams(s);
    BuildCandidateMatrix(s);
    UpdateOutput(s);
    return s.regions ? engineresult::kOk : engineresult::kNothing;
}

} // namespace panel::engine
