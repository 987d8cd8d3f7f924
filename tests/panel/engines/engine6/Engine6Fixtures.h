// Hand-made records and read-outs shared by the engine-6 tests.
#pragma once

#include "Engine6Pattern.h"
#include "TouchEngine6Group.h"

#include <algorithm>
#include <vector>

namespace engine6test {

// A rectangle polygon (corners in ring order) from the temporary lists.
inline panel::engine::Polygon* BoxPolygon(panel::engine::EngineArena& a, int x0, int y0, int x1, int y1) {
    using namespace panel::engine;
    Polygon* p = AllocPolygon(4, a);
    PolygonVertex* v = a.at(a.at(p->vertex)->next);
    const int xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
    for (int k = 0; k < 4; ++k, v = a.at(v->next)) {
        v->x = int16_t(xs[k]);
        v->y = int16_t(ys[k]);
    }
    *p = Polygon{int16_t(x0), int16_t(y0), int16_t(x1), int16_t(y1), p->vertex};
    return p;
}

// A shadow carved at the low end, referenced at the head of the candidate's list.
inline panel::engine::engine6::Shadow& AddShadow(panel::engine::EngineArena& a, panel::engine::engine6::Candidate& c,
                                                  const panel::engine::engine6::Shadow& value) {
    using namespace panel::engine;
    using namespace panel::engine::engine6;
    auto* sh = a.at(Ref<Shadow>(a.CarveLow(sizeof(Shadow))));
    *sh = value;
    auto* r = a.at(Ref<ShadowRef>(a.Take(kTempVertices)));
    *r = ShadowRef{a.ref(sh), c.shadows};
    c.shadows = a.ref(r);
    return *sh;
}

struct Reported {
    int id, x, y;
};

// The touches reported in this frame (state 3 with points from link), each
// at its last point, sorted by x.
inline std::vector<Reported> ReportedTouches(panel::engine::engine6::State& s) {
    using namespace panel::engine;
    using namespace panel::engine::engine6;
    EngineArena& a = s.arena();
    std::vector<Reported> out;
    for (TouchTrack* t = a.at(s.touches); t; t = a.at(t->next))
        if (t->state == 3 && t->link) {
            const OutputPoint* last = a.at(t->points);
            out.push_back({t->id, last->x, last->y});
        }
    std::sort(out.begin(), out.end(), [](const Reported& l, const Reported& r) { return l.x < r.x; });
    return out;
}

} // namespace engine6test
