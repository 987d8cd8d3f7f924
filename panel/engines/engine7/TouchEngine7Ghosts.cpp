// Beams under used shadows are kept from re-learning; candidates without a
// shadow of their own are removed, the best explained first.
#include "TouchEngine7.h"

namespace panel::engine::engine7 {

void MarkShadowBeams(State& s)
{
    EngineArena& a = s.arena();
    uint32_t* beams = s.Beams();
    auto mark = [&](PatternOff at) {
        uint32_t& b = beams[s.Word(at) & 0x3FFF];
        b = (b & ~0x00FF0000u) | beam::kQuiet;
    };
    for (ScanView* v = a.at(s.shadowViews); v; v = a.at(v->nextShadowView)) {
        Shadow* sh = a.at(v->firstShadow);
        const int k = (v->flags & 4) ? 9 : (v->flags & 2) ? 6 : 3;
        // The entries lie between the 0xFFFE before the first and the 0xFFFF after the last.
        const PatternOff before = v->entries - 2, after = v->lastEntry + 2;
        for (uint32_t i = 0; sh && i < v->shadowCount; ++i) {
            Shadow& x = sh[i];
            if (x.useCount > 0) {
                if (x.firstEntry) {
                    PatternOff at = x.firstEntry;
                    for (int n = 0; n < k && at - 2 > before; ++n) {
                        at -= 2;
                        mark(at);
                    }
                    at = x.firstEntry;
                    for (uint32_t n = 0; n < x.beamCount && at < after; ++n, at += 2)
                        mark(at);
                    for (int n = 0; n < k && at < after; ++n, at += 2)
                        mark(at);
                } else if (x.flags >= 0x80) {
                    PatternOff at = v->lastEntry;
                    for (int n = 0; n < k && at > before; ++n, at -= 2)
                        mark(at);
                } else {
                    PatternOff at = v->entries;
                    for (int n = 0; n < k && at < after; ++n, at += 2)
                        mark(at);
                }
            }
        }
        for (uint32_t i = 0; sh && i < v->shadowCount; ++i)
            sh[i].firstEntry = 0;
    }
}

void ResolveGhosts(State& s)
{
    engine9::ResolveGhostCandidates(s.arena(), s.candidates, bool(s.viewsX), bool(s.viewsY));
}

} // namespace panel::engine::engine7
