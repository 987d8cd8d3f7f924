// The frame of the type 3 engine: the type 5 stages with its own beam update.
#include "TouchEngine3.h"
#include "TouchEngine3Beams.h"
#include "TouchEngine3Groups.h"

#include "TouchEngine5Tracking.h"

namespace panel::engine::engine3 {

void UpdateBeams(TouchEngine5State& s, const uint8_t* pattern)
{
    uint32_t* words = TouchEngine3::Words(s);
    uint8_t* levels = engine5::TouchEngine5::Depths(s);
    if (!s.beamCount || !levels)
        return;
    // Depths overwrite the levels in place, so a second run on the same frame would grade depths
    // as levels.
    const BeamCounts n = TouchEngine3Beams::UpdateBeams(words, levels, s.beamCount, s.frameInterval, s.gradeThreshold);
    if (TouchEngine3Beams::RelearnStep(s.autoRelearn, n, s.frameInterval, words, s.beamCount)) {
        EngineArena& a = s.Arena();
        // Only the state is written, so the list stays intact during the walk; touches in State 3
        // and up are kept.
        for (engine5::TouchTrack* t = engine5::tracking::FirstTouch(s); t; t = a.at(t->next)) {
            if (t->state <= 1)
                t->state = 255;
            else if (t->state == 2)
                t->state = 7;
        }
    }
    // Comes last because it reads the shadow flags set above. After a re-learn these are clear, so
    // groups of two or more beams restart at counter 0.
    if (uint8_t* table = s.Arena().at(s.errorLedFirst); table && s.markerList)
        TouchEngine3Groups::Update(pattern, s.viewPart, s.markerList, table, words, s.beamCount);
}

uint8_t TouchEngine3::ProcessFrame(EngineContext& c) { return Base::ProcessFrameWith(c, UpdateBeams); }

} // namespace panel::engine::engine3
