// The frame driver of the type 3 engine: its beam update, then the type 5
// stages with type 3's rules.
#include "TouchEngine3.h"
#include "TouchEngine3Beams.h"
#include "TouchEngine3Groups.h"

#include "DebugOverlay.h"
#include "TouchEngine5Candidates.h"
#include "TouchEngine5Regions.h"
#include "TouchEngine5Tracking.h"

namespace panel::engine::engine3 {

void UpdateBeams(TouchEngine5State& s, const uint8_t* pattern)
{
    uint32_t* words = TouchEngine3::Words(s);
    uint8_t* levels = engine5::TouchEngine5::Depths(s);
    if (!s.beamCount || !levels)
        return;
    const BeamCounts n = TouchEngine3Beams::UpdateBeams(words, levels, s.beamCount, s.frameInterval, s.gradeThreshold);
    if (TouchEngine3Beams::RelearnStep(s.autoRelearn, n, s.frameInterval, words, s.beamCount)) {
        EngineArena& a = s.Arena();
        for (engine5::TouchTrack* t = engine5::tracking::FirstTouch(s); t; t = a.at(t->next)) {
            if (t->state <= 1)
                t->state = 255;
            else if (t->state == 2)
                t->state = 7;
        }
    }
    if (uint8_t* table = s.Arena().at(s.errorLedFirst); table && s.markerList)
        TouchEngine3Groups::Update(pattern, s.viewPart, s.markerList, table, words);
}

uint8_t TouchEngine3::ProcessFrame(EngineContext& c)
{
    State& s = *static_cast<State*>(c.state);
    EngineArena& a = s.Arena();
    DebugOverlay* o = s.Overlay();
    if (o) {
        if (o->detail == 4)
            o->StartArenaFigures(a);
        o->Clear();
    }
    engine5::tracking::AgeTouches(s);
    UpdateBeams(s, c.scanPattern);
    Base::FindShadows(s, c.scanPattern);
    s.regions = {};
    engine5::candidates::BuildCandidates(s);
    engine5::regions::BuildRegions(s, c.scanPattern);
    if (o && o->detail >= 3)
        for (engine5::Candidate* r = a.at(s.regions); r; r = a.at(r->next))
            o->AddPolygon(a.at(r->polygon), a, 0xFFFFFFFFu);
    engine5::tracking::TrackTouches(s, c.scanPattern);
    return s.freeIdCount == s.touchLimit ? engineresult::kNothing : engineresult::kOk;
}

} // namespace panel::engine::engine3
