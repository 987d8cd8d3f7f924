// TouchEngine6 set-up: scan pattern parsers, parameter reset and load, frame
// hand-over and the frame pipeline.
#include "TouchEngine6.h"

#include "EngineMath.h"
#include "EngineSetup.h"
#include "ScanSetup.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace panel::engine {

using namespace engine6;
namespace r = engineresult;

namespace engine6 {

namespace {

constexpr uint32_t kGroupEntrySize = 22;

template <class T>
T* Permanent(EngineArena& a, uint32_t size = sizeof(T)) {
    const uint32_t off = a.AllocPermanent(size);
    return off ? reinterpret_cast<T*>(a.base() + off) : nullptr;
}

// Returns null when the arena has no room. The memory comes without set fields, so the caller must
// fill in each one.
template <class T>
T* Parameter(EngineArena& a, uint32_t size = sizeof(T)) {
    const uint32_t off = a.AllocFrameLifetime(size);
    return off ? reinterpret_cast<T*>(a.base() + off) : nullptr;
}

} // namespace

uint8_t ParseScanGroups(const uint8_t* section, uint32_t length, EngineContext& context, State& s) {
    // Eight-byte records naming a list of 22-byte entries up to an end
    // mark; the beam index is 16 bits wide.
    return setup::ParseScanGroupList<ScanGroup>(
        section, length, 8, 0xFFFF, context, s, [&](const uint8_t* rec, ScanGroup& g, uint32_t& count) {
            // The sums are 64 bits wide so that a large offset cannot wrap past the length check:
            // 0xFFFFFFF0 plus 22 would be 6 in 32 bits. The end mark's entry must itself fit in
            // the section, and an empty list is refused.
            const uint64_t list = U32(rec + 4);
            for (count = 0;; ++count) {
                const uint64_t entry = list + uint64_t(kGroupEntrySize) * count;
                if (entry + kGroupEntrySize > length)
                    return false;
                if (U16(section + entry + 2) == 0xFFFF)
                    break;
            }
            if (count == 0)
                return false;
            g.count = uint16_t(count);
            // Stored relative to the whole pattern, not to this section, as are the view entries.
            g.entries = uint32_t(section - s.pattern) + uint32_t(list);
            return true;
        });
}

uint8_t ParseFrameGeometry(const uint8_t* h, uint32_t length, State& s) {
    return setup::ParseFrameGeometry(h, length, s, setup::GeometryRules{20, true});
}

uint8_t ParseZoneCells(const uint8_t* table, uint32_t L, State& s) {
    return setup::ParseZoneCells(table, L, s.pattern, s, s.arena(), 128);
}

// The shared list parser calls read for a view; read checks it, fills it in and moves at behind
// its end mark. The two enable masks start at 0 because linked only adds bits.
uint8_t ParseViews(const uint8_t* part, uint32_t length, State& s) {
    s.viewsInX = s.viewsInY = 0;
    const uint32_t partOff = uint32_t(part - s.pattern);
    EngineArena& a = s.arena();
    const auto read = [&](int, uint32_t i, uint32_t& at, View& view, uint32_t* words) -> uint8_t {
        View* v = &view;
        const uint8_t* rec = part + at;
        v->flags = rec[0];
        v->type = rec[1];
        v->enableMask = rec[2];
        v->unused = 0;
        v->marginStartA = v->marginEndA = v->marginStartB = v->marginEndB = 0;
        v->shadowCount = 0;
        v->firstShadow = v->lastShadow = {};
        v->next = v->nextShadowView = {};
        // Points at the template inside this same view, so the reference holds only while the view
        // stays where it is in the arena.
        v->strip = Ref<ShadowStrip>(a.ref(v).off + uint32_t(offsetof(View, tmpl)));
        if (!(v->flags & 0x80))
            return r::kOutOfRange;
        if (!((v->type >= 1 && v->type <= 7) || v->type == 10))
            return r::kOutOfRange;
        v->tmpl = setup::ViewTemplate(v->type, s);
        // The 36 bytes are the 20-byte head plus the first entry up to its beam word, at bytes 14
        // and 15, which is read just below.
        if (length - at < 36 || U16(rec + 18) != 0xFFFE)
            return r::kOutOfRange;
        uint32_t e = at + 20;
        v->firstEntry = partOff + e;
        // A view needs at least one beam: the shadow finders start from it.
        if (U16(part + e + 14) == 0xFFFF)
            return r::kOutOfRange;
        for (;;) {
            if (uint64_t(e) + kViewEntrySize > length)
                return r::kOutOfRange;
            const uint16_t beam = U16(part + e + 14);
            if (beam == 0xFFFF)
                break;
            if (beam >= s.beamCount)
                return r::kOutOfRange;
            // The beam index was checked against beamCount first, because it indexes words. Beams
            // that no view names keep the bit.
            words[beam] &= ~kInNoView;
            e += kViewEntrySize;
        }
        // e stands on the end mark, so the last beam is one entry back. With three beams that is
        // the third; the earlier check for at least one beam keeps it from falling before
        // firstEntry.
        v->lastEntry = partOff + e - kViewEntrySize;
        at = e + kViewEntrySize;
        const ViewEntry first = ReadViewEntry(s.pattern + v->firstEntry);
        const ViewEntry last = ReadViewEntry(s.pattern + v->lastEntry);
        bool open1 = false, open2 = false;
        switch (v->type) {
        case 5: case 6:
            // An end is open when the view's outermost beam stops short of the active area on side
            // A or B. The first view of the list, i = 0, keeps both ends closed for these types.
            open1 = i > 0 && (first.lowA > s.activeY0 || first.lowB > s.activeY0);
            open2 = i > 0 && (last.highA < s.activeY1 || last.highB < s.activeY1);
            break;
        case 7:
            open1 = first.lowA > s.activeX0 || first.lowB > s.activeX0;
            open2 = true;
            break;
        case 10:
            open1 = first.lowA < s.activeY1 || first.lowB > s.activeX0;
            open2 = true;
            break;
        case 2: case 3:
            open1 = i > 0 && (first.lowA > s.activeX0 || first.lowB > s.activeX0);
            open2 = i > 0 && (last.highA < s.activeX1 || last.highB < s.activeX1);
            break;
        default:
            break;
        }
        // The type sits in the low bits, with 0x40 for an open start and 0x80 for an open end.
        // Type 7, whose end is open in any case, gets an endEdge of 0x87.
        v->startEdge = uint8_t(v->type | (open1 ? 0x40 : 0));
        v->endEdge = uint8_t(v->type | (open2 ? 0x80 : 0));
        return r::kOk;
    };
    // A view's enable bits count once a later view of its list follows it.
    const auto linked = [&](int list, const View& prev) { (list == 0 ? s.viewsInX : s.viewsInY) |= prev.enableMask; };
    return setup::ParseViewLists<View>(part, length, s, kInNoView, 4, read, linked);
}

uint16_t CalRectScale(const uint8_t* c) {
    return setup::CalRectScale(c);
}

void MakeCalArea(CalArea& out, const uint8_t* c, const State& s) {
    setup::MakeCalArea(out, c, setup::MappingOf(s));
    out.unused = 0;
}

void MapTouchRect(const uint8_t* t, State& s) {
    setup::MapTouchRect(t, s, s.arena(), setup::TouchRectForm::ReachPastEdge);
}

// Checks the 24-byte head, links a new group with its embedded area record, then walks the button
// records. The group is linked before the walk, so it stays in the list with the buttons read so
// far if a record fails.
uint8_t ParseButtonGroup(const uint8_t* item, uint32_t length, const uint8_t* config, State& s) {
    if (length < 24)
        return r::kBadCounts;
    const uint16_t w = U16(item + 4), h = U16(item + 6), mw = U16(item + 8), mh = U16(item + 10);
    if (w < 50 || h < 50 || mw < w || mh < h)
        return r::kBadCalRect;
    // Each of the two axis vectors needs a component other than zero, or it would give no
    // direction.
    if ((S16(item + 16) == 0 && S16(item + 18) == 0) || (S16(item + 20) == 0 && S16(item + 22) == 0))
        return r::kBadCalRect;
    EngineArena& a = s.arena();
    auto* g = Parameter<ButtonGroup>(a);
    if (!g)
        return r::kNoButtonRoom;
    g->buttons = {};
    g->area = Ref<CalArea>(a.ref(g).off + uint32_t(offsetof(ButtonGroup, areaRecord)));
    g->next = s.buttonGroups;
    s.buttonGroups = a.ref(g);
    CalArea& c = g->areaRecord;
    c.next = {};
    setup::CopyAxes(c, setup::MakeCalAxes(S16(item + 12), S16(item + 14), S16(item + 16), S16(item + 18),
                                          S16(item + 20), S16(item + 22), setup::MappingOf(s)));
    c.centreX = c.extentLeft = c.extentRight = mw / 2;
    c.centreY = c.extentBottom = c.extentTop = mh / 2;
    c.monitorX = c.monitorY = 0;
    c.monitorWidth = mw;
    c.monitorHeight = mh;
    c.rotate = 0;
    c.unused = 0;
    uint32_t at = 24;
    const uint32_t records = uint32_t(item[2]) * item[3];
    for (uint32_t k = 0; k < records; ++k) {
        if (at + 12 > length)
            return r::kBadCounts;
        const uint8_t flag = item[at];
        // Bit 1 is tested before bit 2, so a flag of 6 means 20 bytes, not 24. Records without bit
        // 0 make no node, but their size still counts towards the next position.
        const uint32_t size = (flag & 2) ? 20 : (flag & 4) ? 24 : 12;
        if (flag & 1) {
            auto* node = Parameter<ButtonNode>(a);
            if (!node)
                return r::kNoButtonRoom;
            // Kept as an offset from the start of the configuration, so it has to be read together
            // with packedConfig. Nodes go in at the front, which reverses the record order.
            node->entry = uint32_t(item + at - config);
            node->next = g->buttons;
            g->buttons = a.ref(node);
        }
        at += size;
    }
    return r::kOk;
}

// Needs context.state, both frame buffers and the masks set by Init. It prepares both buffers
// alike, because the first Feed swaps them and either may then be read.
void FinishInit(EngineContext& context) {
    State& s = *static_cast<State*>(context.state);
    s.lastFrameTime = 0;
    s.frameInterval = 10;
    s.lastTouchId = 0;
    s.touches = {};
    s.tapWindow = 0;
    RelearnBeams(s);
    for (FrameBuffer* f : {context.currentFrame, context.spareFrame}) {
        f->length = s.bufferBeams;
        f->flags = s.requestedViewMask;
        for (int i = 0; i < 4; ++i)
            SetZoneWord(*f, i, s.zoneMask[i]);
        std::memset(f->Bytes(), 0, s.bufferBeams);
    }
}

} // namespace engine6

// ------------------------------------------------------------ entry points

// The scan pattern's sections, read in this order by the shared Init start.
static constexpr setup::SectionParsers<State> kParsers{ParseScanGroups, ParseFrameGeometry, ParseZoneCells, ParseViews};

// The order matters: the pattern sections give beamCount, which sizes the frame buffers, and the
// parameters are loaded last, into a state that is already reachable through the context.
uint8_t TouchEngine6::Init(EngineContext& context, uint8_t* buffer, int32_t size) {
    State* state = nullptr;
    if (const uint8_t rc = setup::StartInit<State, TouchTrack>(context, buffer, size, kParsers, state))
        return rc;
    State& s = *state;
    s.packedConfig = nullptr;
    s.bufferBeams = s.beamCount;
    if (!setup::CarveFrameBuffers(s.arena(), s.bufferBeams, context))
        return r::kNoRoom;
    for (FrameBuffer* f : {context.currentFrame, context.spareFrame}) {
        f->flags = 0xFF;
        f->timeStamp = 0;
        f->status = f->deviceWords[0] = f->deviceWords[1] = f->deviceWords[2] = 0xFFFFFFFFu;
    }
    // The current frame's levels until the first Feed.
    s.frameLevels = context.currentFrame->data;
    // LoadParams and FinishInit take the state from the context, so this must come before the last
    // call.
    context.state = &s;
    // Fields the parameter reset does not set.
    s.regions = {};
    s.clusters = s.pairs = 0;
    s.matrix = s.matrixEnd = {};
    s.shadowViews = {};
    s.shadowTotal = 0;
    s.requestedViewMask = 0xFF;
    s.viewEnableMask = 0xFF;
    for (int i = 0; i < 4; ++i)
        s.zoneMask[i] = s.deviceZoneMask[i] = 0xFFFFFFFFu;
    s.tapX = s.tapY = 0;
    s.overlay = nullptr;

    return setup::LoadParamsAndFinish<TouchEngine6>(context, s, FinishInit);
}

// Sets the defaults that LoadParams then changes. The list heads are cleared right after the arena
// reset, so none still refers to a block handed out before it.
void TouchEngine6::Reset(State& s) {
    setup::ResetArena(s);
    s.regions = {};
    s.touches = {};
    s.calAreas = {};
    s.buttonGroups = {};
    s.touchRects = {};
    s.reportBlock = {};
    s.reportBlockSize = 0;
    // Both come from the scan pattern, and d must not be 0, as per divides by it. The 16-bit
    // product shows at large factors: 1000 times a pitch of 32 fits, while 33 gives 33000, which
    // becomes -32536.
    const int32_t A = s.pitch, d = s.pitchTenths;
    // k × a / d with the product taken as signed 16-bit, as the device does.
    auto per = [&](int32_t k) { return int32_t(int16_t(k * A)) / d; };
    s.minShadowWidth = int16_t(3 * A - 2 * (A / 3));
    s.shadowWiden = uint16_t(A / 3);
    s.alignReach = int16_t(5 * A);
    s.mergeGap = int16_t(A / 2);
    s.neighbourReach = int16_t(20 * A);
    s.mergeSlack = A * A;
    s.bigArea = 16 * A * A;
    s.certainArea = 2 * A * A;
    s.nearTouchDistance = int16_t(per(100));
    s.zoneWiden = int16_t(per(400));
    s.rematchRadiusSq = per(300) * per(300);
    s.viewSpeedSq = per(60) * per(60);
    s.viewSpeedSqAll = per(120) * per(120);
    s.clusterRadius = per(1000);
    s.jumpLimitSq = per(300) * per(300);
    s.searchRadiusSq = per(800) * per(800);
    s.groupToleranceSq = per(200) * per(200);
    s.blendWeight = (A / 2) * (A / 2);
    s.moveRadiusSq = per(200) * per(200);
    s.holdRadiusSq = per(100) * per(100);
    s.tapDistance2 = per(100) * per(100);
    s.jitterLimit = (A / 2) * (A / 2);
    s.deadRadiusStart = int16_t((2 * A) / 3);
    s.deadSpeedBias = 4 * A * A;
    // The start radius times deadSpeedBias, so the two must change together: a pitch of 30 gives
    // 20 * 3600 = 72000, and dividing by the bias gives 20 back.
    s.deadRadiusScale = ((2 * A) / 3) * 4 * A * A;
    s.catchUpBias = (A / 2) * (A / 2);
    s.stepLength = int16_t(3 * A);
    s.calMargin = int16_t(3 * A);
    s.calScale = 0xFFFF;
    s.minTouchArea = 0;
    s.maxTouchArea = -1;
    s.killTime = -1;
    s.relearnHoldOff = 5000;
    s.touchLimit = 0;
    s.axisMask = 0xFF;
    s.zoneOutput = 0xFF;
    s.blockThreshold = 64;
    s.superResponse = 0;
    s.smoothing = 6;
}

// Starts from Reset, so a setting the configuration leaves out keeps its default. An unusable
// calibration rectangle is noted in result and skipped, and the loading goes on.
uint8_t TouchEngine6::LoadParams(EngineContext& context) {
    State& s = *static_cast<State*>(context.state);
    Reset(s);
    const setup::LoadStart start = setup::BeginLoadParams(context, s, s.reportBlock, s.reportBlockSize);
    const uint8_t* P = start.P;
    s.packedConfig = P;
    if (start.rc)
        return start.rc;
    const setup::ConfigCounts& n = start.n;
    const uint32_t c = n.calRects, fun = n.fun;
    EngineArena& a = s.arena();
    const int32_t A = s.pitch, d = s.pitchTenths;
    uint8_t result = r::kOk;
    // Size 0 keeps the default of 0. The size is scaled twice by 10 * A / d, then raised by one
    // pitch squared, or doubled if small; the two rules meet at A * A. With a pitch of 10, l = 100
    // gives 200 and 150 gives 250.
    if (const uint32_t mn = U16(P + 14)) {
        const int64_t l = int64_t(uint16_t(mn * A * 10 / d)) * A * 10 / d;
        s.minTouchArea = uint16_t(A * A < l ? l + A * A : 2 * l);
    }
    const uint32_t mx = U16(P + 12);
    // Function bit 20 and the sizes 0 and 0xFFFF leave maxTouchArea at -1.
    if (!(fun & (1u << 20)) && mx != 0 && mx != 0xFFFF) {
        const int64_t l = int64_t(uint32_t(mx * A * 10 / d)) * A * 10 / d;
        // Below 2a² the rule "2l" would jump above the larger sizes' l - a²;
        // half of l keeps the limit growing with the size and meets l - a² at 2a².
        s.maxTouchArea = int32_t(l > 2 * A * A ? l - A * A : l / 2);
    }
    if (!(fun & (1u << 8)) || !s.viewsX || !s.viewsY)
        s.axisMask = 0;
    if (!(fun & (1u << 9)))
        s.zoneOutput = 0;
    setup::ApplySharedFunctions(s, P, fun);
    // Comes after the shared functions, so that the 0 stands whatever they set.
    if (fun & (1u << 24))
        s.tapDistance2 = 0;
    s.smoothing = SmoothSteps(P[24]);

    s.calScale = 0xFFFF;
    const bool calCoord = fun & (1u << 11);
    // Works in two passes: the first checks the rectangles and counts the good ones, the second
    // fills a single block of exactly that many areas. With none valid, calAreas stays empty.
    if (calCoord && c > 0) {
        uint32_t valid = 0;
        bool ok[32] = {};
        for (uint32_t i = 0; i < c; ++i) {
            const uint8_t* cr = P + 28 + 60 * i;
            ok[i] = cr[11] <= 3 && int32_t(U32(cr + 20)) >= 50 && int32_t(U32(cr + 24)) >= 50 &&
                    int32_t(U32(cr + 36)) >= 50 && int32_t(U32(cr + 40)) >= 50 &&
                    !(S16(cr + 52) == 0 && S16(cr + 54) == 0) && !(S16(cr + 56) == 0 && S16(cr + 58) == 0);
            if (!ok[i]) {
                if (result == r::kOk)
                    result = r::kBadCalRect;
                continue;
            }
            ++valid;
            // The smallest scale of the valid rectangles serves for all of them, starting from
            // 0xFFFF.
            s.calScale = std::min(s.calScale, CalRectScale(cr));
        }
        if (valid) {
            const uint32_t off = a.AllocFrameLifetime(uint32_t(sizeof(CalArea)) * valid);
            if (!off)
                return r::kNoRoom;
            auto* areas = reinterpret_cast<CalArea*>(a.base() + off);
            uint32_t k = 0;
            for (uint32_t i = 0; i < c; ++i) {
                if (!ok[i])
                    continue;
                MakeCalArea(areas[k], P + 28 + 60 * i, s);
                areas[k].next = s.calAreas;
                // Added at the front, so the last valid rectangle heads the list.
                s.calAreas = a.ref(&areas[k]);
                ++k;
            }
        }
    }
    setup::ForEachTouchRectAndItem(P, n, [&](const uint8_t* tr) { MapTouchRect(tr, s); }, [&](uint8_t tag, uint32_t data, uint32_t len) {
        if (setup::ApplyCommonItem(tag, P + data, len, s, context.touchLimit))
            return;
        if (tag == 0x80 && calCoord) {
            const uint32_t groups = P[27];
            // The directory of up to four groups starts at byte 4 with four bytes each, an offset
            // and a length from the start of the item. A group reaching past the item ends the
            // loop, so later ones are not read.
            if (groups >= 1 && groups <= 4 && 4 * groups + 4 < len) {
                for (uint32_t k = 0; k < groups; ++k) {
                    const uint32_t go = U16(P + data + 4 + 4 * k), gl = U16(P + data + 6 + 4 * k);
                    if (go + gl > len)
                        break;
                    const uint8_t rc = ParseButtonGroup(P + data + go, gl, P, s);
                    if (rc != r::kOk && result != r::kOk)
                        result = rc;
                }
            }
        }
    });
    return result;
}

// The incoming masks and time are taken over, then the engine's requested masks go into the buffer
// that returns to the host.
uint8_t TouchEngine6::Feed(EngineContext& context) {
    State& s = *static_cast<State*>(context.state);
    // The host fills the spare slot; the swap makes it current and hands the
    // other buffer, with the engine's words, back to the host.
    FrameBuffer& in = *context.spareFrame;
    s.viewEnableMask = in.flags;
    for (int i = 0; i < 4; ++i)
        s.deviceZoneMask[i] = ZoneWord(in, i);
    const uint32_t t = in.timeStamp;
    // The interval changes only if time moved forward by less than 255, so it fits in a byte: 1000
    // to 1008 gives 8, 1000 to 1300 keeps the old value. The time itself is stored regardless.
    if (t > s.lastFrameTime && t - s.lastFrameTime < 255)
        s.frameInterval = uint8_t(t - s.lastFrameTime);
    s.lastFrameTime = t;
    // Points into the host's buffer without copying; the swap below makes that buffer current, and
    // the next Feed hands it back.
    s.frameLevels = in.data;
    FrameBuffer& out = *context.currentFrame;
    out.flags = s.requestedViewMask;
    for (int i = 0; i < 4; ++i)
        SetZoneWord(out, i, s.zoneMask[i]);
    std::swap(context.currentFrame, context.spareFrame);
    return r::kOk;
}

void TouchEngine6::ReadGeometry(const State& s, EngineGeometry& g) {
    setup::CopyGeometry(s, s.bufferBeams, g);
}

} // namespace panel::engine
