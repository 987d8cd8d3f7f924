// TouchEngine6 frame pipeline.
#include "TouchEngine6Group.h"

namespace panel::engine::engine6 {

// The overlay is drawn before the stages run, so it shows the touches as the previous frame left
// them. After that the order is fixed: BuildCandidateMatrix fills s.regions, GroupCandidates uses
// them up, and the output stages work on the updated touches.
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
    AgeTouches(s);
    UpdateBeams(s);
    BuildCandidateMatrix(s);
    // Only whether the frame had regions outlives the grouping.
    const bool regions = bool(s.regions);
    GroupCandidates(s);
    TrackTouches(s);
    UpdateOutput(s);
    return regions ? engineresult::kOk : engineresult::kNothing;
}

} // namespace panel::engine::engine6
