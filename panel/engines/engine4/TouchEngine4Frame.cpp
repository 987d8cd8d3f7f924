// The frame driver of the type-4 engine and its candidate stage.
#include "TouchEngine4.h"

namespace panel::engine::engine4 {

void BuildCandidates(Engine& e) {
    State& st = e.st;
    EngineArena& a = e.arena;
    DebugOverlay* o = e.Overlay();
    const bool draw4 = o && o->detail == 4;
    auto drawList = [&](Ref<Candidate> list, uint32_t colour) {
        if (draw4)
            for (Candidate* c = a.at(list); c; c = a.at(c->next))
                o->AddPolygon(a.at(c->polygon), a, colour);
    };
    CollectEnabledCells(e);
    st.xCandidates = st.yCandidates = {};
    if (st.viewList1 && st.viewList2) {
        ScanView* vx = BuildAxisCandidates(e, false);
        ScanView* vy = BuildAxisCandidates(e, true);
        // Pairing compares the unrefined lists of both axes, so it has to run after both are built
        // and before either is refined, because refining can free candidates.
        PairAxisCandidates(e);
        st.xCandidates = a.ref(RefineCandidates(e, vx, false));
        drawList(st.xCandidates, 0x9FFFFF00);
        st.yCandidates = a.ref(RefineCandidates(e, vy, true));
        drawList(st.yCandidates, 0x9F00FF00);
        BuildRegions(e);
    } else {
        ScanView* vx = BuildAxisCandidates(e, false);
        st.xCandidates = a.ref(RefineCandidates(e, vx, false));
        drawList(st.xCandidates, 0x9FFFFF00);
        BuildRegionsOneAxis(e);
    }
    // Runs for both branches. A chain head that resolves to null makes MarkLines enable every line
    // of that axis.
    MarkCoveredLines(e, a.at(st.xChain), a.at(st.yChain));
    if (o && o->detail >= 3)
        for (Candidate* r = a.at(st.regions); r; r = a.at(r->next))
            o->AddPolygon(a.at(r->polygon), a, 0xFFFFFFFF);
}


uint8_t TouchEngine4::ProcessFrame(EngineContext& c) {
    State& st = *static_cast<State*>(c.state);
    Engine e(st);
    if (DebugOverlay* o = e.Overlay()) {
        if (o->detail == 4)
            o->StartArenaFigures(e.arena);
        // Cleared every frame so that primitives never pile up.
        o->Clear();
        // UpdateOutput has not run yet, so the cells are drawn with the output mask left from
        // before this frame.
        DrawZoneCells(e);
    }
    AgeTouches(e);
    UpdateBeams(e);
    FindShadows(e);
    // Must come before UpdateOutput: through MarkCoveredLines it writes the enable bytes that
    // ComputeZoneMask reads when the output mask is built.
    BuildCandidates(e);
    TrackTouches(e);
    UpdateOutput(e);
    return st.freeIdCount == st.touchLimit ? engineresult::kNothing : engineresult::kOk;
}

} // namespace panel::engine::engine4
