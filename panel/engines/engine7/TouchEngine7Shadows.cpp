// Stage 3, first half: shadows of every view that takes part in the frame,
// with their edges placed between beams by the depths around them, and the
// chain of views for the candidate search.
#include "TouchEngine7.h"

#include <algorithm>

namespace panel::engine::engine7 {

namespace {

constexpr uint32_t kShadowed = beam::kBlocked | beam::kDeep;

struct Cursor {
    State& s;
    const ScanView& v;
    uint32_t count;
    uint32_t beamAt(uint32_t k) const { return s.Word(v.entries + 2 * k) & 0x3FFFu; }
    uint32_t word(uint32_t k) const { return s.Beams()[beamAt(k)]; }
    bool shadowed(uint32_t k) const { return (word(k) & kShadowed) == kShadowed; }
    bool dark(uint32_t k) const { return word(k) >= 0xE0000000u; }
    int32_t d(uint32_t k) const { return s.Levels()[beamAt(k)]; }
};

// Shift of a position by the part of a pitch a depth sum leaves uncovered.
int32_t Part(int32_t amount, int32_t a) { return (amount * a) >> 7; }

Shadow* NewShadow(EngineArena& a)
{
    const uint32_t off = a.CarveLow(sizeof(Shadow));
    if (!off)
        return nullptr;
    auto* sh = reinterpret_cast<Shadow*>(a.base() + off);
    *sh = Shadow{};
    return sh;
}

void SetB(const ScanView& v, Shadow& sh)
{
    const int16_t shift = int16_t(v.start2 - v.start1);
    sh.nearB = int16_t(sh.nearA + shift);
    sh.farB = int16_t(sh.farA + shift);
}

// Widening from the last shadow back: each by the margin (more for narrow
// ones), limited by a quarter of the gap to each neighbour.
void Widen(State& s, ScanView& v, Shadow* first, uint32_t n, int32_t m, bool narrowRule)
{
    int32_t R = 0x7FFF;
    for (uint32_t i = n; i-- > 0;) {
        Shadow& sh = first[i];
        const bool hasQ = i > 0;
        const int32_t q = hasQ ? (int32_t(sh.nearA) - first[i - 1].farA) >> 2 : 0x7FFF;
        int32_t amount = m;
        const int32_t width = sh.farA - sh.nearA;
        if (narrowRule && width < s.minShadowWidth)
            amount = m + (s.minShadowWidth - width) / 2;
        amount = std::min(amount, R);
        if (hasQ)
            amount = std::min(amount, q);
        sh.nearA = int16_t(sh.nearA - amount);
        sh.farA = int16_t(sh.farA + amount);
        if (sh.flags & shadowflag::kOpenStart)
            v.marginStartA = int16_t(amount);
        if (sh.flags & shadowflag::kOpenEnd)
            v.marginEndA = int16_t(amount);
        SetB(v, sh);
        R = q;
    }
}

} // namespace

bool FindShadowsGeneral(State& s, ScanView& v)
{
    EngineArena& a = s.arena();
    if (!v.entries || !v.lastEntry)
        return false;
    Cursor c{s, v, (v.lastEntry - v.entries) / 2 + 1};
    const int32_t step = v.step;
    auto pos = [&](uint32_t k) { return int32_t(v.start1) + int32_t(k) * step; };
    v.shadowCount = 0;
    v.firstShadow = v.lastShadow = {};

    uint32_t e = 0, lead = 0, leadDark = 0;
    while (e < c.count && c.shadowed(e)) {
        leadDark += c.dark(e);
        ++lead;
        ++e;
    }
    if (e == c.count)
        return false;
    v.firstShadow = Ref<Shadow>(a.low);
    Shadow* first = nullptr;
    uint32_t n = 0;
    auto add = [&](int32_t nearA, int32_t farA, uint8_t flags, uint16_t beams, PatternOff entry) -> Shadow* {
        Shadow* sh = NewShadow(a);
        if (!sh)
            return nullptr;
        if (!first)
            first = sh;
        sh->nearA = int16_t(nearA);
        sh->farA = int16_t(farA);
        sh->flags = flags;
        sh->beamCount = beams;
        sh->firstEntry = entry;
        SetB(v, *sh);
        ++n;
        return sh;
    };
    Shadow* open = nullptr;
    int32_t t = 0, u = 0;
    auto closeWith = [&](int32_t vsum) {
        if (vsum > 128)
            open->farA = int16_t(open->farA + Part(vsum - 128, step));
        else
            open->farA = int16_t(open->farA - Part(128 - vsum, step));
        SetB(v, *open);
        open = nullptr;
    };
    if (lead) {
        const bool weak = (lead - leadDark) <= leadDark;
        open = add(v.start1, pos(e), uint8_t(v.startEdge | (weak ? shadowflag::kWeak : 0)), uint16_t(lead),
                   v.entries);
        t = c.d(e);
        u = c.d(e - 1);
    } else if (v.startEdge & shadowflag::kOpenStart) {
        open = add(v.start1, pos(e), uint8_t(v.startEdge | shadowflag::kWeak), 0, v.entries + 2 * e);
        t = c.d(e);
        u = 128;
    }
    if ((lead || (v.startEdge & shadowflag::kOpenStart)) && !open)
        return false;  // the arena ran out

    bool inRun = false;
    uint32_t runStart = 0, runCount = 0, runDark = 0;
    int32_t runEdge = 0;
    uint32_t sinceOpen = 1;  // unshadowed entries after the open shadow's end
    for (uint32_t k = e + 1; k < c.count; ++k) {
        if (c.shadowed(k)) {
            if (!inRun) {
                inRun = true;
                runStart = k;
                runCount = runDark = 0;
                int32_t w;
                if (open) {
                    const int32_t h = t / 2;
                    closeWith(u + h);
                    w = c.d(k) + h;
                } else {
                    w = c.d(k - 1) + c.d(k);
                }
                runEdge = w > 128 ? pos(k) - Part(w - 128, step) : pos(k) + Part(128 - w, step);
            }
            ++runCount;
            runDark += c.dark(k);
        } else if (inRun) {
            inRun = false;
            const bool weak = (runCount - runDark) <= runDark;
            open = add(runEdge, pos(k), uint8_t(v.type | (weak ? shadowflag::kWeak : 0)), uint16_t(runCount),
                       v.entries + 2 * runStart);
            if (!open)
                return false;
            u = c.d(k - 1);
            t = c.d(k);
            sinceOpen = 1;
        } else if (open) {
            if (++sinceOpen == 2)
                closeWith(u + t);
        }
    }
    const int32_t P = pos(c.count);
    if (inRun) {
        const bool weak = (runCount - runDark) <= runDark;
        if (!add(runEdge, P, uint8_t(v.endEdge | (weak ? shadowflag::kWeak : 0)), uint16_t(runCount),
                 v.entries + 2 * runStart))
            return false;
    } else if (v.endEdge & shadowflag::kOpenEnd) {
        int32_t hh;
        if (open) {
            closeWith(u + t / 2);
            hh = t / 2;
        } else {
            hh = c.d(c.count - 1);
        }
        if (!add(P - Part(hh, step), P, uint8_t(v.endEdge | shadowflag::kWeak), 0, 0))
            return false;
    } else if (open) {
        closeWith(u + t);
    }
    v.shadowCount = uint16_t(n);
    v.lastShadow = n ? Ref<Shadow>(v.firstShadow.off + uint32_t(sizeof(Shadow)) * (n - 1)) : Ref<Shadow>{};
    if (!n)
        v.firstShadow = {};
    v.marginStartA = v.marginEndA = 0;
    if (n)
        Widen(s, v, first, n, s.shadowMargin, true);
    v.marginStartB = v.marginStartA;
    v.marginEndB = v.marginEndA;
    return true;
}

void FindAllShadows(State& s)
{
    EngineArena& a = s.arena();
    s.shadowViewsX = s.shadowViewsY = 0;
    s.shadowViews = {};
    ScanView* tail = nullptr;
    auto takesPart = [&](const ScanView& v) { return v.level <= s.deviceStatus; };
    // The mirrored and half-step searches are not built yet: such views
    // stay out of the chain.
    auto search = [&](ScanView& v) {
        if (v.flags != 0 || v.type == 9 || v.type == 10)
            return false;
        return FindShadowsGeneral(s, v);
    };
    auto append = [&](ScanView* v) {
        v->nextShadowView = {};
        if (tail)
            tail->nextShadowView = a.ref(v);
        else
            s.shadowViews = a.ref(v);
        tail = v;
    };
    ScanView* x = a.at(s.viewsX);
    ScanView* y = a.at(s.viewsY);
    for (; x && x->type <= 3; x = a.at(x->next)) {
        if (!takesPart(*x) || !search(*x))
            continue;
        append(x);
        ++s.shadowViewsX;
        for (; y; y = a.at(y->next)) {
            if (takesPart(*y) && search(*y)) {
                append(y);
                ++s.shadowViewsY;
                y = a.at(y->next);
                break;
            }
        }
    }
    for (; y; y = a.at(y->next))
        if (takesPart(*y) && search(*y)) {
            append(y);
            ++s.shadowViewsY;
        }
    for (; x; x = a.at(x->next))
        if (takesPart(*x) && search(*x)) {
            append(x);
            ++s.shadowViewsX;
        }
}

} // namespace panel::engine::engine7
