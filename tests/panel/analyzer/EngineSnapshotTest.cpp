#include <gtest/gtest.h>

#include "EngineSnapshot.h"

#include "FrameSynth.h"
#include "ScanPatternBuilder.h"
#include "TouchEngine7.h"
#include "TouchEngineHost.h"

#include <cstddef>

#include <vector>

using namespace panel::engine;

namespace {

struct Output {
    uint32_t header[4];
    uint8_t flags;
    std::vector<uint8_t> fixedPart;  // beam states and header of a snapshot: no link words
    std::vector<std::array<int, 4>> touches;
    bool operator==(const Output& o) const
    {
        return std::equal(header, header + 4, o.header) && flags == o.flags && fixedPart == o.fixedPart &&
               touches == o.touches;
    }
};

// Frames of two touches that come down, move and lift while others stay.
std::vector<beamsim::SynthFrame> Frames(const beamsim::BuiltPattern& p, int n)
{
    beamsim::FrameSynth synth(p);
    const int16_t cx = int16_t(p.touchX + p.touchWidth / 2), cy = int16_t(p.touchY + p.touchHeight / 2);
    const int16_t dx = int16_t(p.touchWidth / 4), dy = int16_t(p.touchHeight / 4);
    beamsim::ScriptedTouch a{1, int16_t(std::max(dx / 4, 40)), {{300, int16_t(cx - dx), cy}, {900, int16_t(cx + dx), int16_t(cy + dy)}}};
    beamsim::ScriptedTouch b{2, int16_t(std::max(dx / 5, 30)), {{500, cx, int16_t(cy - dy)}, {1400, int16_t(cx - dx), int16_t(cy + dy / 2)}}};
    synth.AddTouch(a);
    synth.AddTouch(b);
    std::vector<beamsim::SynthFrame> out(static_cast<size_t>(n));
    for (auto& f : out)
        synth.Next(f);
    return out;
}

Output Step(TouchEngineHost& h, beamsim::SynthFrame& f, uint32_t fixedBytes)
{
    ScanFrame frame;
    beamsim::ToScanFrame(f, frame);
    h.FeedFrame(frame);
    h.ProcessFrame();
    Output o{};
    std::copy(frame.header, frame.header + 4, o.header);
    o.flags = frame.flags;
    std::vector<uint8_t> snap(size_t(h.SaveEngineState(nullptr)));
    h.SaveEngineState(snap.data());
    o.fixedPart.assign(snap.begin(), snap.begin() + std::min<size_t>(fixedBytes, snap.size()));
    for (const TouchItem* t = h.Overlay()->items; t; t = t->next) {
        const TrailSample* s = t->samples;
        o.touches.push_back({t->state1, t->state2, s ? s->x : -1, s ? s->y : -1});
    }
    return o;
}

// A host with the engine of `type` on a 40 x 24 frame (type 9: its own size).
std::unique_ptr<TouchEngineHost> Loaded(uint8_t type, beamsim::BuiltPattern& p)
{
    beamsim::PatternSpec spec = beamsim::ScanPatternBuilder::Typical(type);
    if (type != 9) {
        spec.a = 40;
        spec.b = 24;
    }
    p = beamsim::ScanPatternBuilder(spec).Build();
    auto h = std::make_unique<TouchEngineHost>();
    EngineOptions o;
    o.workBufferRequest = -1;
    o.touchLimit = 10;
    if (!h->LoadScanPattern(p.bytes.data(), p.bytes.size(), &o))
        return nullptr;
    h->Overlay()->detail = 2;
    return h;
}

} // namespace

// Save, feed more frames, restore, feed them again: the same output.
TEST(EngineSnapshot, RoundTripPerEngine)
{
    struct Case {
        uint8_t type;
        uint32_t fixedBytesPerBeam, headerBytes, trackCountAt;  // from the header's end
    };
    for (const Case c : {Case{1, 4, 32, 4}, Case{2, 4, 32, 4}, Case{3, 4, 16, 4}, Case{4, 4, 35, 4}, Case{5, 6, 32, 4}, Case{6, 4, 36, 2},
                         Case{7, 4, 27, 2}, Case{9, 4, 14, 2}}) {
        SCOPED_TRACE(int(c.type));
        beamsim::BuiltPattern p;
        auto host = Loaded(c.type, p);
        ASSERT_TRUE(host);
        TouchEngineHost& h = *host;
        auto frames = Frames(p, 160);
        const uint32_t fixed = h.Geometry().beamCount * c.fixedBytesPerBeam + c.headerBytes;
        for (int i = 0; i < 60; ++i)
            Step(h, frames[size_t(i)], fixed);
        // Mid-gesture: tracks, trails and shapes are live.
        std::vector<uint8_t> snapshot(size_t(h.SaveEngineState(nullptr)));
        ASSERT_GT(snapshot.size(), fixed);
        ASSERT_EQ(h.SaveEngineState(snapshot.data()), int32_t(snapshot.size()));
        std::vector<Output> first;
        for (int i = 60; i < 160; ++i)
            first.push_back(Step(h, frames[size_t(i)], fixed));
        ASSERT_EQ(h.RestoreEngineState(snapshot.data(), int32_t(snapshot.size())), 1);
        int touched = 0;
        for (int i = 60; i < 160; ++i) {
            const Output again = Step(h, frames[size_t(i)], fixed);
            EXPECT_TRUE(again == first[size_t(i - 60)]) << "frame " << i;
            // Tracked touches, as the snapshot's header counts them.
            touched += again.fixedPart[fixed - c.trackCountAt] | again.fixedPart[fixed - c.trackCountAt + 1];
        }
        EXPECT_GT(touched, 20);
        // One byte short fails.
        EXPECT_EQ(h.RestoreEngineState(snapshot.data(), int32_t(snapshot.size()) - 1), 0);
    }
}

// Type 4: a restored snapshot saves again to the same state (beam states,
// counters, ids, zone counters, tracks without their link words).
TEST(EngineSnapshot, Type4RestoresItsState)
{
    beamsim::BuiltPattern p;
    auto host = Loaded(4, p);
    ASSERT_TRUE(host);
    TouchEngineHost& h = *host;
    auto frames = Frames(p, 60);
    const uint32_t fixed = h.Geometry().beamCount * 4 + 35;
    for (auto& f : frames)
        Step(h, f, fixed);
    std::vector<uint8_t> snapshot(size_t(h.SaveEngineState(nullptr)));
    h.SaveEngineState(snapshot.data());
    ASSERT_EQ(h.RestoreEngineState(snapshot.data(), int32_t(snapshot.size())), 1);
    std::vector<uint8_t> again(size_t(h.SaveEngineState(nullptr)));
    h.SaveEngineState(again.data());
    ASSERT_EQ(again.size(), snapshot.size());
    // Up to the first track record nothing holds a link word.
    EXPECT_TRUE(std::equal(snapshot.begin(), snapshot.begin() + fixed, again.begin()));
    const uint16_t tracks = uint16_t(snapshot[fixed - 4] | snapshot[fixed - 3] << 8);
    EXPECT_GT(tracks, 0);
    EXPECT_EQ(h.RestoreEngineState(snapshot.data(), int32_t(snapshot.size()) - 1), 0);
}

TEST(EngineSnapshot, PolygonRecords)
{
    alignas(8) uint8_t buffer[4096] = {};
    EngineArena* a = EngineArena::Init(buffer, sizeof buffer, 68);
    ASSERT_NE(a, nullptr);
    // No polygon: one byte.
    uint8_t out[64];
    EXPECT_EQ(WritePolygon(nullptr, *a, out), 1);
    EXPECT_EQ(out[0], 0);
    Polygon* p = nullptr;
    EXPECT_EQ(ReadPolygon(out, 1, p, *a), 1);
    EXPECT_EQ(p, nullptr);
    // A square, written from its designated vertex and read back with the
    // same ring and designated vertex.
    Polygon* sq = NewPolygon(*a);
    for (auto [x, y] : {std::pair{0, 0}, {100, 0}, {100, 100}, {0, 100}})
        AddPolygonVertex(x, y, sq, *a);
    const int32_t n = WritePolygon(sq, *a, out);
    EXPECT_EQ(n, 15 + 4 * 4);
    EXPECT_EQ(ReadPolygon(out, n - 1, p, *a), -1);  // the record runs past the end
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(ReadPolygon(out, n, p, *a), n);
    ASSERT_NE(p, nullptr);
    uint8_t again[64];
    EXPECT_EQ(WritePolygon(p, *a, again), n);
    EXPECT_EQ(std::vector<uint8_t>(out + 1, out + 9), std::vector<uint8_t>(again + 1, again + 9));
    EXPECT_EQ(std::vector<uint8_t>(out + 13, out + n), std::vector<uint8_t>(again + 13, again + n));
    // An empty ring: 15 bytes, and reading needs more than 15.
    Polygon empty{1, 2, 3, 4, {}};
    EXPECT_EQ(WritePolygon(&empty, *a, out), 15);
    EXPECT_EQ(ReadPolygon(out, 15, p, *a), -1);
    EXPECT_EQ(ReadPolygon(out, 16, p, *a), 15);
    // Malformed lead byte.
    out[0] = 7;
    EXPECT_EQ(ReadPolygon(out, 40, p, *a), -1);
}

// Saved early, mid-gesture and after lifts, with every overlay figure drawn:
// the restored engine goes on exactly as the engine it was saved from did.
TEST(EngineSnapshot, RoundTripAtAnyFrame)
{
    for (const uint8_t type : {1, 2, 3, 4, 5, 6, 7, 9}) {
        for (const int at : {10, 35, 85, 130}) {
            SCOPED_TRACE(testing::Message() << "type " << int(type) << " saved before frame " << at);
            beamsim::BuiltPattern p;
            auto host = Loaded(type, p);
            ASSERT_TRUE(host);
            TouchEngineHost& h = *host;
            h.Overlay()->detail = 4;
            const uint32_t fixed = h.Geometry().beamCount * (type == 5 ? 6u : 4u);  // the beam states
            auto frames = Frames(p, 170);
            for (int i = 0; i < at; ++i)
                Step(h, frames[size_t(i)], fixed);
            std::vector<uint8_t> snapshot(size_t(h.SaveEngineState(nullptr)));
            ASSERT_FALSE(snapshot.empty());
            h.SaveEngineState(snapshot.data());
            std::vector<Output> first;
            for (int i = at; i < 170; ++i)
                first.push_back(Step(h, frames[size_t(i)], fixed));
            ASSERT_EQ(h.RestoreEngineState(snapshot.data(), int32_t(snapshot.size())), 1);
            for (int i = at; i < 170; ++i)
                ASSERT_TRUE(Step(h, frames[size_t(i)], fixed) == first[size_t(i - at)]) << "frame " << i;
        }
    }
}

// Type 7: a touch with a jump hypothesis, a trail and output points comes
// back whole; the hypothesis's point word and the first point of the frame
// follow their records to their new places.
TEST(EngineSnapshot, Type7TouchWithPartnerComesBack)
{
    namespace e7 = panel::engine::engine7;
    beamsim::BuiltPattern p;
    auto host = Loaded(7, p);
    ASSERT_TRUE(host);
    TouchEngineHost& h = *host;
    beamsim::FrameSynth quiet(p);
    for (int i = 0; i < 40; ++i) {
        beamsim::SynthFrame f = quiet.Next();
        Step(h, f, 0);
    }
    auto& s = *static_cast<e7::State*>(h.Context()->state);
    EngineArena& a = s.arena();
    auto take = [&](FreeListId list) { return a.Take(list); };
    auto square = [&](int x, int y) {
        Polygon* q = NewPolygon(a);
        for (auto [dx, dy] : {std::pair{0, 0}, {40, 0}, {40, 40}, {0, 40}})
            AddPolygonVertex(x + dx, y + dy, q, a);
        return a.ref(KeepPolygon(q, a));
    };
    // Allocated in an order a restore does not follow, so every record moves.
    const uint32_t partnerOff = take(kKeptRecords);
    const uint32_t trackOff = take(kKeptRecords);
    ASSERT_TRUE(partnerOff && trackOff);
    auto* t = reinterpret_cast<e7::TouchTrack*>(a.base() + trackOff);
    auto* r = reinterpret_cast<e7::Partner*>(a.base() + partnerOff);
    std::memset(t, 0, sizeof *t);
    std::memset(r, 0, sizeof *r);
    t->state = 3;
    t->id = 4;
    t->baseX = 120;
    t->baseY = -80;
    t->polygon = square(100, -100);
    t->partner = Ref<e7::Partner>(partnerOff);
    r->x = 700;
    r->y = 300;
    r->pointRef = partnerOff + uint32_t(offsetof(e7::Partner, x));
    r->polygon = square(680, 280);
    // Rings: the designated record is the newest, its link the oldest.
    uint32_t trail[3], points[3];
    for (uint32_t& n : points)
        n = take(kKeptVertices);
    for (uint32_t& n : trail)
        n = take(kKeptPolygons);
    for (int i = 0; i < 3; ++i) {
        auto* tn = reinterpret_cast<e7::TrailNode*>(a.base() + trail[i]);
        *tn = {int16_t(10 * i), int16_t(-10 * i), 10, 0, 1, Ref<e7::TrailNode>(trail[(i + 1) % 3])};
        auto* pn = reinterpret_cast<e7::OutPoint*>(a.base() + points[i]);
        *pn = {int16_t(100 + i), int16_t(200 + i), Ref<e7::OutPoint>(points[(i + 1) % 3])};
    }
    t->trail = Ref<e7::TrailNode>(trail[2]);
    t->points = Ref<e7::OutPoint>(points[2]);
    t->offers = points[1];  // two points offered this frame
    t->next = s.touches;
    s.touches = Ref<e7::TouchTrack>(trackOff);

    std::vector<uint8_t> snapshot(size_t(h.SaveEngineState(nullptr)));
    ASSERT_EQ(h.SaveEngineState(snapshot.data()), int32_t(snapshot.size()));
    ASSERT_EQ(h.RestoreEngineState(snapshot.data(), int32_t(snapshot.size())), 1);
    const e7::TouchTrack* back = a.at(s.touches);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->next.off, 0u);
    EXPECT_EQ(back->id, 4);
    EXPECT_EQ(back->baseX, 120);
    const e7::Partner* rb = a.at(back->partner);
    ASSERT_NE(rb, nullptr);
    EXPECT_EQ(rb->pointRef, back->partner.off + uint32_t(offsetof(e7::Partner, x)));
    EXPECT_EQ(rb->x, 700);
    ASSERT_NE(a.at(rb->polygon), nullptr);
    EXPECT_EQ(a.at(rb->polygon)->minX, 680);
    ASSERT_NE(a.at(back->polygon), nullptr);
    EXPECT_EQ(a.at(back->polygon)->maxY, -60);
    const e7::OutPoint* offered = a.at(Ref<e7::OutPoint>(back->offers));
    ASSERT_NE(offered, nullptr);
    EXPECT_EQ(offered->x, 101);
    EXPECT_EQ(a.at(offered->next), a.at(back->points));
    EXPECT_EQ(a.at(back->points)->x, 102);
    const e7::TrailNode* oldest = a.at(a.at(back->trail)->next);
    EXPECT_EQ(oldest->x, 0);
    EXPECT_EQ(a.at(a.at(oldest->next)->next), a.at(back->trail));
    // Saved again and restored again: the same bytes.
    std::vector<uint8_t> again(size_t(h.SaveEngineState(nullptr)));
    h.SaveEngineState(again.data());
    ASSERT_EQ(again.size(), snapshot.size());
    ASSERT_EQ(h.RestoreEngineState(again.data(), int32_t(again.size())), 1);
    std::vector<uint8_t> third(again.size());
    h.SaveEngineState(third.data());
    EXPECT_EQ(third, again);
    // The engine goes on from it.
    beamsim::SynthFrame f = quiet.Next();
    Step(h, f, 0);
}
