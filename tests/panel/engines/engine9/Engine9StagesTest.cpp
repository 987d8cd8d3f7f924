#include "Engine9Rig.h"

#include <cstdio>

namespace engine9test {
namespace {

using namespace panel::engines::engine9;

TEST(Engine9Explore, Stages)
{
    Rig rig;
    ASSERT_TRUE(rig.loaded);
    State& s = rig.state();
    beamsim::FrameSynth synth(rig.pattern);
    for (int i = 0; i < 50; ++i)
        rig.Feed(synth);
    int learned = 0;
    for (int k = 0; k < s.beamCount; ++k)
        learned += !(rig.arena().at(s.beams)[k] & beam::kNotLearned);
    printf("learned %d of %d\n", learned, s.beamCount);
    for (ScanView* v = rig.arena().at(s.viewsX); v; v = rig.arena().at(v->next)) {
        printf("view type %d start %d %d entries:", v->type, v->start1, v->start2);
        for (uint32_t at = v->firstEntry; at <= v->lastEntry; at += 2) {
            const uint16_t w = uint16_t(rig.pattern.bytes[at] | rig.pattern.bytes[at + 1] << 8);
            const auto& b = rig.pattern.beams[w & 0x3FFF];
            printf(" %x:(%d,%d)-(%d,%d)", w >> 14, b.x0, b.y0, b.x1, b.y1);
        }
        printf("\n");
        break;
    }
    for (ScanView* v = rig.arena().at(s.viewsY); v; v = rig.arena().at(v->next)) {
        printf("view type %d start %d %d entries:", v->type, v->start1, v->start2);
        for (uint32_t at = v->firstEntry; at <= v->lastEntry; at += 2) {
            const uint16_t w = uint16_t(rig.pattern.bytes[at] | rig.pattern.bytes[at + 1] << 8);
            const auto& b = rig.pattern.beams[w & 0x3FFF];
            printf(" %x:(%d,%d)-(%d,%d)", w >> 14, b.x0, b.y0, b.x1, b.y1);
        }
        printf("\n");
        break;
    }
    beamsim::ScriptedTouch t;
    t.id = 1;
    t.radius = 60;
    t.path = {{500, 100, 50}, {1500, 100, 50}};
    synth.AddTouch(t);
    for (int f = 0; f < 3; ++f) {
        synth.Next(rig.frame);
        beamsim::ToScanFrame(rig.frame, rig.scan);
        ASSERT_TRUE(rig.host.FeedFrame(rig.scan));
        panel::engines::engine9::Run r(s);
        TouchEngine9::AgeTouches(r);
        TouchEngine9::UpdateBeams(r);
        int blocked = 0;
        for (int k = 0; k < s.beamCount; ++k)
            blocked += rig.arena().at(s.beams)[k] >= 0xC0000000u;
        s.candidates = {};
        const uint32_t low = r.a.low;
        TouchEngine9::FindAllShadows(r);
        int views = 0;
        for (ScanView* v = r.at(s.shadowViews); v; v = r.at(v->nextShadowView)) {
            ++views;
            Shadow* sh = r.at(v->firstShadow);
            printf(" view type %d shadows %d:", v->type, v->shadowCount);
            for (int i = 0; i < v->shadowCount; ++i)
                printf(" [%d %d | %d %d f%02x n%d]", sh[i].nearA, sh[i].farA, sh[i].nearB, sh[i].farB, sh[i].flags, sh[i].beamCount);
            printf("\n");
        }
        TouchEngine9::BuildPairCandidates(r);
        int n0 = 0;
        for (Candidate* c = r.at(s.candidates); c; c = r.at(c->next))
            ++n0;
        TouchEngine9::PruneCandidates(r);
        printf("frame %d blocked %d views %d candidates %d ->", f, blocked, views, n0);
        for (Candidate* c = r.at(s.candidates); c; c = r.at(c->next)) {
            const CandidatePoint* p = r.at(Ref<CandidatePoint>(c->area));
            printf(" (%d,%d m%d s%d x%d)", p->x, p->y, c->misses, c->strongCount, c->exclusiveCount);
        }
        printf("\n");
        TouchEngine9::AssociateTouches(r);
        TouchEngine9::MarkShadowBeams(r);
        TouchEngine9::ResolveGhosts(r);
        r.a.low = low;
        TouchEngine9::TrackTouches(r);
        TouchEngine9::UpdateTouches(r);
        printf("tracks %d\n", rig.TrackCount());
    }
}

} // namespace
} // namespace engine9test
