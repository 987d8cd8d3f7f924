// State record, set-up from the scan pattern, parameters and the frame.
#include "TouchEngine9.h"

#include "EngineMath.h"
#include "EngineSetup.h"
#include "ScanSetup.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace panel::engine::engine9 {

using namespace panel::engine;
namespace res = panel::engine::engineresult;

namespace {

// Turns a scan pattern and a packed configuration into the arena-held state that the frame steps
// work on. Init checks the pattern, builds beams, views and two frame buffers in permanent arena
// space, then goes on to the parameter load and FinishInit. LoadParams starts from the defaults of
// Reset, which derive from the pitch, so the geometry has to be parsed before either runs.
// ProcessFrame wraps the state in a Run and calls the stages in a fixed order, leaving their
// results in the state. Views and buffers are linked by arena offsets, while tables and view
// entries are byte offsets into the pattern.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
int16_t S16(const uint8_t* p) { return int16_t(U16(p)); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
int32_t S32(const uint8_t* p) { return int32_t(U32(p)); }

// Squares of lengths from the pattern; a pitch from outside can make them
// exceed 32 bits, so they saturate instead of wrapping.
uint32_t Sq(int64_t v) { return uint32_t(std::min<int64_t>(v * v, UINT32_MAX)); }

} // namespace

// Resolves the state's references to plain pointers for the steps of one call. Arena and clip
// context are dereferenced here and must be set; the overlay may be null.
Run::Run(State& st)
    : RunOf(st, *st.arena.get(), st.pattern.get(), st.overlay.get(), *st.arena.get()->at(st.clip))
{
}

int16_t VectorLength(int dx, int dy, const uint8_t* pattern, uint32_t cosTable, uint32_t angleTable)
{
    // An axis-parallel vector is its own length; a zero cosine from the
    // pattern means no correction.
    if (dx == 0 || dy == 0)
        return int16_t(std::abs(dx) + std::abs(dy));
    return int16_t(panel::engine::VectorLength(dx, dy, pattern + cosTable, pattern + angleTable, 16384));
}

// Direction in whole degrees, with +x at 0 and +y at 90; a zero vector gives 0x7FFF. The table
// yields the angle from the nearer axis, and the signs then pick the quadrant.
int VectorAngle(int dx, int dy, const uint8_t* angleTable)
{
    if (dx == 0 && dy == 0)
        return 0x7FFF;
    const int a = std::abs(dx), b = std::abs(dy);
    int t = 45;
    if (a > b) {
        // The index is the shorter side over the longer in 1/256 steps; for (-3, 10) it is 3 * 256
        // / 10 = 76 and the result is 90 + angleTable[76]. Ratios above 251 count as the diagonal
        // and do not read the table.
        const int i = b * 256 / a;
        t = i > 251 ? 45 : angleTable[i];
    } else if (a < b) {
        const int i = a * 256 / b;
        t = i > 251 ? 45 : angleTable[i];
    }
    if (dx == 0)
        return dy > 0 ? 90 : 270;
    if (dy == 0)
        return dx > 0 ? 0 : 180;
    if (dx > 0 && dy > 0)
        return a > b ? t : a < b ? 90 - t : 45;
    if (dx < 0 && dy > 0)
        return a > b ? 180 - t : a < b ? 90 + t : 135;
    if (dx < 0 && dy < 0)
        return a > b ? 180 + t : a < b ? 270 - t : 225;
    return a > b ? 360 - t : a < b ? 270 + t : 315;
}

void TouchEngine9::ReadGeometry(const State& s, EngineGeometry& g)
{
    setup::CopyGeometry(s, s.frameBeamCount, g);
}

// Validates before it builds, and publishes the state in the context only once views and frame
// buffers exist, so a failure before that point leaves c.state null.
uint8_t TouchEngine9::Init(EngineContext& c, uint8_t* buffer, int32_t size)
{
    // A state left from an earlier engine must not pass for this one.
    c.state = nullptr;
    const uint8_t* p = c.scanPattern;
    const uint32_t have = c.scanPatternLength;
    if (!p || have < 30)
        return res::kOutOfRange;
    if (p[0] != 7 || p[1] != 1)
        return res::kBadTag;
    const uint64_t total = U32(p + 2);
    // Offsets and lengths are held in 64 bits so that the sums in the test below cannot wrap.
    // Section 3 may not begin before section 2 ends.
    const uint64_t s2o = U32(p + 14), s2l = U32(p + 18), s3o = U32(p + 22), s3l = U32(p + 26);
    // The stated total must also lie inside the copy we were given.
    if (total < 30 || total > have || s2o < 30 || s2l < 4 || s2o + s2l > total || s3o < s2o + s2l || s3l < 4 ||
        s3o + s3l > total)
        return res::kOutOfRange;
    EngineArena* a = nullptr;
    State* s = nullptr;
    if (const uint8_t r = setup::StartArena(buffer, size, int32_t(kTrackSize), a, s))
        return r;
    s->arena.set(a);
    s->pattern.set(p);
    s->patternLength = have;
    s->overlay.set(nullptr);
    ClipContext* clip = setup::NewClipContext(*a);
    if (!clip)
        return res::kNoRoom;
    s->clip = a->ref(clip);
    // Fields no later step sets before they are read.
    s->lastTouchId = 0;
    s->tapX = s->tapY = 0;
    s->tapHold = 0;
    s->calScale = 0xFFFF;
    s->frameInterval = 10;
    s->lastFrameTime = 0;

    // Section 2. Fewer than 6 bytes would give a negative beam count.
    if (s2l & 1)
        return res::kOutOfRange;
    if (s2l < 6)
        return res::kOutOfRange;
    const uint8_t* s2 = p + s2o;
    c.sectionWords[0] = s2[0];
    c.sectionWords[1] = s2[1];
    c.sectionParams[0] = s2[2];
    c.sectionParams[1] = s2[3];
    c.beamWords = s2 + 4;
    // Section 2 is 4 leading bytes, one word per beam and a closing 0xFFFF, so 26 bytes mean (26 -
    // 6) / 2 = 10 beams. The limit fits the 14-bit beam index of the view entries.
    const uint64_t beamCount = (s2l - 6) / 2;
    if (U16(s2 + s2l - 2) != 0xFFFF || beamCount > 0x3FFF)
        return res::kOutOfRange;
    s->beamCount = uint16_t(beamCount);

    // Section 3.
    const uint8_t* s3 = p + s3o;
    uint32_t h = 0, L = 0;
    if (const uint8_t r = setup::ReadGeometrySection(s3, s3l, h, L))
        return r;
    // Has to precede ParseViews, which reads the pitch, the extra step and the active bounds from
    // the state.
    if (const uint8_t r = ParseFrameGeometry(s3 + 4, h, *s))
        return r;
    if (const uint8_t r = setup::CheckTablePart(s3 + 4 + h, L))
        return r;
    // Both tables are kept as offsets from the pattern start, the form VectorLength takes; the
    // angle table follows 92 bytes after the cosines.
    s->cosTable = uint32_t(s3o + 4 + h + 2);
    s->angleTable = s->cosTable + 92;
    if (const uint8_t r = ParseViews(uint32_t(s3o + 4 + h + L), uint32_t(s3l - 4 - h - L), *s))
        return r;

    s->frameBeamCount = s->beamCount;
    // A buffer is a 28-byte header plus one level byte per beam, rounded up to 4 so that the
    // second header is aligned too: 10 beams give 38, rounded to 40.
    const uint32_t one = (28u + s->frameBeamCount + 3u) & ~3u;
    const uint32_t fo = a->AllocPermanent(2 * one);
    if (!fo)
        return res::kNoRoom;
    for (int i = 0; i < 2; ++i) {
        auto* f = reinterpret_cast<FrameBuffer*>(a->base() + fo + i * one);
        f->marker = kFrameBufferMarker;
        f->data = Ref<uint8_t>(fo + i * one + 28);
    }
    c.currentFrame = reinterpret_cast<FrameBuffer*>(a->base() + fo);
    c.spareFrame = reinterpret_cast<FrameBuffer*>(a->base() + fo + one);
    s->frameLevels = c.currentFrame->data;
    // LoadParams and FinishInit reach the state through the context, so it must be set before the
    // call below.
    c.state = s;

    return setup::LoadParamsAndFinish<TouchEngine9>(c, *s, FinishInit);
}

uint8_t TouchEngine9::ParseFrameGeometry(const uint8_t* g, uint32_t length, State& s)
{
    return setup::ParseFrameGeometry(g, length, s, setup::GeometryRules{0, false});
}

// Builds the beam words and the X and Y view lists from n bytes at pattern offset base. A view is
// linked before its record is fully checked, so after an error the lists are partial and must not
// be used.
uint8_t TouchEngine9::ParseViews(uint32_t base, uint32_t n, State& s)
{
    EngineArena& a = *s.arena.get();
    const uint8_t* p = s.pattern.get();
    if (n < 4)
        return res::kOutOfRange;
    if (U16(p + base) != s.beamCount)
        return res::kOutOfRange;
    // At least one word is taken, so that the first and last beam references are valid even with
    // no beams.
    const uint32_t bo = a.AllocPermanent(4u * std::max<uint32_t>(s.beamCount, 1));
    if (!bo)
        return res::kNoRoom;
    auto* beams = reinterpret_cast<uint32_t*>(a.base() + bo);
    // Beams start out as belonging to no view; the entry loop clears the bit for those that a view
    // names.
    for (uint32_t i = 0; i < s.beamCount; ++i)
        beams[i] = beam::kInNoView;
    s.beams = Ref<uint32_t>(bo);
    s.beamsLast = Ref<uint32_t>(bo + 4 * (s.beamCount ? s.beamCount - 1 : 0));
    s.viewsX = s.viewsY = {};
    const int counts[2] = {p[base + 2], p[base + 3]};
    const int e = s.extraStep / 2;
    const int step = s.pitch + s.extraStep;
    uint32_t off = 4;
    for (int list = 0; list < 2; ++list) {
        Ref<ScanView>* link = list == 0 ? &s.viewsX : &s.viewsY;
        for (int k = 0; k < counts[list]; ++k) {
            // A record needs 10 header bytes and one entry. When off has passed n the unsigned
            // difference wraps to a large value, which is why the second test is there.
            if (n - off < 12 || off > n)
                return res::kOutOfRange;
            const uint8_t* rec = p + base + off;
            const uint32_t vo = a.AllocPermanent(sizeof(ScanView));
            if (!vo)
                return res::kNoRoom;
            auto* v = new (a.base() + vo) ScanView{};
            *link = Ref<ScanView>(vo);
            // Appending through the link keeps the views in pattern order, which FindAllShadows
            // depends on.
            link = &v->next;
            v->flags = rec[0];
            v->type = rec[1];
            if (v->type >= 7)
                return res::kOutOfRange;
            v->start1 = S16(rec + 4);
            v->start2 = S16(rec + 6);
            if (U16(rec + 8) != 0xFFFE)
                return res::kOutOfRange;
            v->firstEntry = base + off + 10;
            v->strip = Ref<ShadowStrip>(vo + uint32_t(offsetof(ScanView, tmpl)));
            v->tmpl = setup::ViewTemplate(v->type <= 3 ? 1 : 4, s);
            if (U16(rec + 10) == 0xFFFF)
                return res::kOutOfRange;
            // Follows both sides of the view along its entries, starting half a gap before the
            // first beam. FindViewShadows repeats this walk, so the two must step alike.
            int p1 = v->start1 - e, p2 = v->start2 - e;
            uint32_t at = off + 10;
            for (;;) {
                if (at + 2 > n)
                    return res::kOutOfRange;
                const uint16_t w = U16(p + base + at);
                if (w == 0xFFFF)
                    break;
                const uint32_t idx = w & 0x3FFF;
                if (idx >= s.beamCount)
                    return res::kOutOfRange;
                beams[idx] &= ~beam::kInNoView;
                // The top two bits say which sides move on by one step: 0 both, 2 the first, 3 the
                // second. Since 1 is refused here, later walks can treat it like 0.
                switch (w >> 14) {
                case 0: p1 += step; p2 += step; break;
                case 2: p1 += step; break;
                case 3: p2 += step; break;
                default: return res::kOutOfRange;
                }
                v->lastEntry = base + at;
                at += 2;
            }
            off = at + 2;
            // Types stay below 7, which leaves bits 0x40 and 0x80 free to mark a view that starts
            // or ends inside the active area. The first view of a list and types 1 and 4 do not
            // get them.
            v->startEdge = v->endEdge = v->type;
            if (k > 0 && v->type != 1 && v->type != 4) {
                const bool xv = v->type <= 3;
                const int16_t lo = xv ? s.activeX0 : s.activeY0, hi = xv ? s.activeX1 : s.activeY1;
                if (v->start1 > lo || v->start2 > lo)
                    v->startEdge |= 0x40;
                // Taking off e once more removes the gap after the last beam. With pitch 60, extra
                // step 4, start 0 and three beams on both sides, p1 is -2 + 3 * 64 = 190 and the
                // end is 188, three pitches and two gaps.
                if (int16_t(p1 - e) < hi || int16_t(p2 - e) < hi)
                    v->endEdge |= 0x80;
            }
        }
    }
    return res::kOk;
}

// Puts the run-time side into its starting condition: no touches or candidates, beams relearned,
// and both frame buffers blank with their length set to the beam count.
void TouchEngine9::FinishInit(EngineContext& c)
{
    State& s = *static_cast<State*>(c.state);
    s.lastFrameTime = 0;
    s.frameInterval = 10;
    s.candidates = {};
    s.touches = {};
    Run r(s);
    RelearnBeams(r);
    for (FrameBuffer* f : {c.currentFrame, c.spareFrame}) {
        f->length = s.frameBeamCount;
        f->flags = 0xFF;
        f->timeStamp = 0;
        f->status = 0xFFFFFFFFu;
        for (uint32_t& w : f->deviceWords)
            w = 0xFFFFFFFFu;
        std::memset(r.a.base() + f->data.off, 0, s.frameBeamCount);
    }
}

// Restores the defaults that LoadParams then adjusts. References to parameter and frame data are
// cleared together with the arena resets, so nothing keeps pointing at space that is given out
// again.
void TouchEngine9::Reset(State& s)
{
    EngineArena& a = *s.arena.get();
    a.ResetParameters();
    a.ResetKeptEnd();
    // k * p / d converts a length k from the unit of pitchTenths to coordinates. With p = 64 and d
    // = 50, 200 becomes 256 and its square 65536. A pitchTenths of 0 is replaced by 1 to keep the
    // divisions defined.
    const int32_t p = s.pitch, d = s.pitchTenths ? s.pitchTenths : 1;
    const uint32_t ud = uint32_t(d);
    // Works with shadowWiden: a shadow raised to this width and widened by p / 2 on both sides is
    // one full step wide. For p = 65 and extra step 3 that is 4 + 2 * 32 = 68.
    s.minShadowWidth = uint16_t(s.extraStep + (p & 1));
    s.shadowWiden = uint16_t(p / 2);
    s.halfPitch2 = uint16_t(p / 2);
    s.minCertainArea = uint32_t(2 * p * p);
    s.blobArea = uint32_t(((3 * p) >> 1) * 3 * p);
    s.clusterRadius = uint32_t(1000 * p / d);
    s.rigidToleranceSq = uint32_t(Sq(200 * p / d));
    s.searchRadiusSq = uint32_t(Sq(800 * p / d));
    s.jumpRadiusSq = uint32_t(Sq(300 * p / d));
    s.velocityKneeSq = uint32_t(Sq(100 * p / d));
    s.halfPitchSq = uint32_t(Sq(p / 2));
    s.moveRadiusSq = uint32_t(Sq(200 * p / d));
    s.doubleTapRadiusSq = uint32_t(Sq(100 * p / d));
    s.tapDist = uint16_t(int16_t(100 * p) / d);
    s.tapDist2 = s.tapDist;
    s.nearDist = uint16_t(int16_t(30 * p) / d);
    s.filterRadiusSq = uint32_t(Sq(100 * p / d));
    // Multiplying by 32 before dividing by 1000 keeps five fractional bits; p = 64 and d = 50 give
    // 11520 * 32 / 1000 = 368.
    s.fastSpeed = (uint32_t(9000 * p) / ud) * 32 / 1000;
    s.slowSpeed = uint16_t((uint32_t(2000 * p) / ud) * 32 / 1000);
    s.twoThirdsPitch = uint16_t(2 * p / 3);
    s.calMargin = uint16_t(3 * p);
    s.minArea = s.minArea2 = 0;
    s.maxArea = s.maxArea2 = 0xFFFFFFFFu;
    s.relearnHoldOff = 5000;
    s.killTime = 0xFFFFFFFFu;
    s.touchLimit = 0;
    s.blockThreshold = 64;
    s.smoothSteps = 6;
    s.reportBuffer = {};
    s.reportBufferSize = 0;
    s.zero = 0;
    s.calAreas = 0;
    s.candidates = {};
    s.touches = {};
    s.groups = {};
    s.pairings = {};
    s.shadowViews = {};
}

void TouchEngine9::MakeCalArea(CalArea& o, const uint8_t* c, State& s)
{
    setup::MakeCalArea(o, c, setup::MappingOf(s));
}

// Resets first, so a repeated load does not inherit old settings. A missing or malformed block
// returns an error with the defaults and the context's touch limit in force.
uint8_t TouchEngine9::LoadParams(EngineContext& c)
{
    if (!c.state)
        return res::kNoRoom;
    State& s = *static_cast<State*>(c.state);
    EngineArena& a = *s.arena.get();
    Reset(s);
    s.touchLimit = c.touchLimit;
    const uint8_t* q = c.packedConfig;
    const uint32_t have = q ? c.packedConfigLength : 0;
    if (have < 3 || q[2] != 0xB2)
        return res::kBadMarker;
    if (have < 28)
        return res::kBadCounts;
    const uint32_t fun = U32(q + 4);
    const int32_t p = s.pitch, d = s.pitchTenths;
    // The tests run from small to large, so the last matching bit decides the size: 0x80 gives 5 *
    // 43 = 215 bytes, 0x80 with 0x800000 gives 660.
    if (fun & 0x70800080u) {
        int e = 10;
        if (fun & 0x80u) e = 43;
        if (fun & 0x8000u) e = 67;
        if (fun & 0x800000u) e = 132;
        const uint32_t o = a.AllocFrameLifetime(uint32_t(5 * e));
        if (!o)
            return res::kNoRoom;
        s.reportBuffer = Ref<uint8_t>(o);
        s.reportBufferSize = uint16_t(5 * e);
    }
    const uint32_t cal = q[25], touch = q[26];
    // The stated length must also lie inside the copy.
    const uint32_t total = std::min<uint32_t>(U16(q), have);
    if (cal > 32 || touch > 32 || total < 28 + 60 * cal + 9 * touch)
        return res::kBadCounts;
    if (const uint32_t mn = U16(q + 14)) {
        const uint16_t m = uint16_t(int32_t(mn) * p * 10 / d);
        s.minArea = uint16_t(int32_t(m) * p * 10 / d);
        // Adds the smaller of p * p and minArea itself. With p = 64 a minArea of 652 gives 1304.
        s.minArea2 = uint16_t(uint16_t(p * p) < s.minArea ? s.minArea + p * p : 2 * s.minArea);
    }
    const uint32_t mx = U16(q + 12);
    // Bit 20, a 0 or 0xFFFF leaves the unlimited defaults from Reset in place.
    if (!(fun & (1u << 20)) && mx != 0 && mx != 0xFFFF) {
        s.maxArea = (mx * uint32_t(p) * 10 / uint32_t(d)) * uint32_t(p) * 10 / uint32_t(d);
        // The two forms meet at 2 * p * p, where both give p * p. With p = 64, d = 50 and mx =
        // 100, maxArea is 16384 and maxArea2 is 12288.
        s.maxArea2 = s.maxArea > uint32_t(2 * p * p) ? s.maxArea - uint32_t(p * p) : s.maxArea / 2;
    }
    if (!(fun & (1u << 10)))
        s.relearnHoldOff = -1;
    if (fun & (1u << 24))
        s.doubleTapRadiusSq = 0;
    s.smoothSteps = q[24];
    s.blockThreshold = GradeThreshold(q[10], 89, 51);

    uint8_t result = res::kOk;
    s.calScale = 0xFFFF;
    if ((fun & (1u << 11)) && cal) {
        // One pass counts the usable records and takes the smallest scale, a second one fills a
        // single block of that many areas. Both must apply the same test or the block would not
        // match the count. A bad record is skipped and reported in the result, while the others
        // still load.
        int valid = 0;
        for (uint32_t i = 0; i < cal; ++i) {
            const uint8_t* r = q + 28 + 60 * i;
            const bool ok = r[11] <= 3 && S32(r + 20) >= 50 && S32(r + 24) >= 50 && S32(r + 36) >= 50 &&
                            S32(r + 40) >= 50 && (S16(r + 52) || S16(r + 54)) && (S16(r + 56) || S16(r + 58));
            if (!ok) {
                if (result == res::kOk)
                    result = res::kBadCalRect;
                continue;
            }
            ++valid;
            s.calScale = std::min(s.calScale, setup::CalRectScale(r));
        }
        if (valid) {
            const uint32_t o = a.AllocFrameLifetime(uint32_t(sizeof(CalArea)) * uint32_t(valid));
            if (!o)
                return res::kNoRoom;
            uint32_t at = o;
            for (uint32_t i = 0; i < cal; ++i) {
                const uint8_t* r = q + 28 + 60 * i;
                const bool ok = r[11] <= 3 && S32(r + 20) >= 50 && S32(r + 24) >= 50 && S32(r + 36) >= 50 &&
                                S32(r + 40) >= 50 && (S16(r + 52) || S16(r + 54)) && (S16(r + 56) || S16(r + 58));
                if (!ok)
                    continue;
                auto* area = new (a.base() + at) CalArea{};
                MakeCalArea(*area, r, s);
                // Areas are pushed at the front, so the chain runs from the last usable record to
                // the first; offset 0 ends it.
                area->next = s.calAreas;
                s.calAreas = at;
                at += uint32_t(sizeof(CalArea));
            }
        }
    }
    uint32_t pos = 28 + 60 * cal + 9 * touch;
    // Items run to the stated end: the writer puts nothing after the last one.
    while (pos + 2 <= total) {
        // Tags from 0x80 up carry a 16-bit length, lower ones a single byte. Items with an unknown
        // tag or an unexpected length are stepped over, and one that runs past the end stops the
        // loop without an error.
        const uint8_t tag = q[pos];
        uint32_t len, data;
        if (tag >= 0x80) {
            if (pos + 3 > total)
                break;
            len = U16(q + pos + 1);
            data = pos + 3;
        } else {
            len = q[pos + 1];
            data = pos + 2;
        }
        if (data + len > total)
            break;
        if (tag == 2 && len == 2) {
            s.killTime = uint32_t(U16(q + data)) * 1000u;
        } else if (tag == 4 && len == 1) {
            const uint8_t v = q[data];
            // The item can lower the limit but not raise it, and 0 is ignored. The context is
            // changed too, so a later load starts from the lowered value unless the caller sets it
            // again.
            if (v && v < s.touchLimit) {
                s.touchLimit = v;
                c.touchLimit = v;
            }
        }
        pos = data + len;
    }
    return result;
}

// Runs one frame over the state and returns kNothing with or without one; the outcome is read from
// the state.
uint8_t TouchEngine9::ProcessFrame(EngineContext& c)
{
    if (!c.state)
        return res::kNothing;
    State& s = *static_cast<State*>(c.state);
    Run r(s);
    if (r.ov) {
        if (r.ov->detail == 4) {
            // Taken before the stages start; FindShadowsAndCandidates raises the peak later in the
            // frame.
            r.ov->arenaSize = r.a.arenaSize;
            r.ov->fixedUse = r.a.arenaSize - int32_t(r.a.frameMark - r.a.arenaStart);
            r.ov->peakUse = r.a.arenaSize - int32_t(r.a.high - r.a.low);
        }
        r.ov->Clear();
    }
    AgeTouches(r);
    // Must come before the shadow search, which reads the beam words. The marks that search leaves
    // in them are met here in the next frame.
    UpdateBeams(r);
    FindShadowsAndCandidates(r);
    TrackTouches(r);
    UpdateTouches(r);
    return res::kNothing;
}

} // namespace panel::engine::engine9
