// TouchEngine7 set-up: scan pattern parsers, parameter reset and load, frame
// hand-over and the frame pipeline.
#include "TouchEngine7.h"

#include "EngineMath.h"
#include "EngineSetup.h"
#include "ScanSetup.h"

#include <algorithm>
#include <new>

namespace panel::engine::engine7 {

namespace r = engineresult;
using setup::S16;
using setup::S32;
using setup::U16;

namespace {

// The value is put together byte by byte, lowest byte first, so p needs no alignment. Each byte is
// widened to 32 bits before the shift, which keeps a p[3] of 0x80 or more out of the sign bit of
// an int.
uint32_t U32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

template <class T>
T* Permanent(EngineArena& a, uint32_t size = sizeof(T))
{
    const uint32_t off = a.AllocPermanent(size);
    return off ? reinterpret_cast<T*>(a.base() + off) : nullptr;
}

// Squares of lengths derived from the pitch; saturate instead of wrapping.
uint32_t Sq(int64_t v) { return uint32_t(std::min<int64_t>(v * v, UINT32_MAX)); }

// Compares the view's start (start1, start2) and its end (p1, p2, as reached by the walk in
// ParseViews) with the active area. The type goes into both edge bytes; 0x40 is added to startEdge
// and 0x80 to endEdge where that end counts as an edge.
void SetEdgeFlags(ScanView& v, const State& s, uint32_t index, int p1, int p2)
{
    const int16_t a1 = v.start1, a2 = v.start2;
    // The ends are cut to 16 bits so that they compare at the same width as the start fields.
    const int16_t q1 = int16_t(p1), q2 = int16_t(p2);
    bool first = false, last = false;
    switch (v.type) {
    case 1: case 4:
        break;
    // For these types, as for the default case, the view with index 0 gets neither flag, wherever
    // it lies.
    case 5: case 6:
        first = index > 0 && (a1 > s.activeY0 || a2 > s.activeY0);
        last = index > 0 && (q1 < s.activeY1 || q2 < s.activeY1);
        break;
    // Types 7 to 10 ignore the index: one end is flagged without a test, the other is tested with
    // one coordinate against X and the other against Y. Type 9 runs its second coordinate
    // backwards and type 10 its first, so the comparison for that coordinate is turned round.
    case 7:
        first = a1 > s.activeX0 || a2 > s.activeY0;
        last = true;
        break;
    case 8:
        first = true;
        last = q1 < s.activeY1 || q2 < s.activeX1;
        break;
    case 9:
        first = true;
        last = q1 < s.activeX1 || q2 > s.activeY0;
        break;
    case 10:
        first = a1 < s.activeY1 || a2 > s.activeX0;
        last = true;
        break;
    default:  // 2, 3 and above 10
        first = index > 0 && (a1 > s.activeX0 || a2 > s.activeX0);
        last = index > 0 && (q1 < s.activeX1 || q2 < s.activeX1);
        break;
    }
    v.startEdge = uint8_t(v.type | (first ? 0x40 : 0));
    v.endEdge = uint8_t(v.type | (last ? 0x80 : 0));
}

} // namespace

uint8_t ParseScanGroups(const uint8_t* section, uint32_t length, EngineContext& context, State& s)
{
    // Sixteen-byte records with a beam count and two lists, the first ending
    // in 0 and the second in 0xFFFFFFFF; a beam index has 14 bits in the
    // view entries.
    const uint64_t head = 4 + 16 * uint64_t(length >= 4 ? section[3] : 0);
    return setup::ParseScanGroupList<ScanGroup>(
        section, length, 16, 0x3FFF, context, s, [&](const uint8_t* rec, ScanGroup& g, uint32_t& count) {
            // Held in 64 bits, so the sums in the range checks below can't wrap however large the
            // offsets in the record are.
            const uint64_t c = U16(rec + 12);
            g.count = uint16_t(c);
            count = uint32_t(c);
            const uint64_t l1 = U32(rec + 4), l2 = U32(rec + 8);
            const uint64_t listBytes = 4 * c + 4;
            // The lists must lie behind the record table, in order and without overlap. With one
            // record and c = 3, head is 20 and each list takes 16 bytes, so lists at 20 and 36
            // need a section of at least 52 bytes.
            if (l1 < head || l1 + listBytes > l2 || l2 < head || l2 + listBytes > length)
                return false;
            // Readable only because the range check has passed. Finding each end mark exactly c
            // words in proves that the count and the lists agree.
            if (U32(section + l1 + 4 * c) != 0 || U32(section + l2 + 4 * c) != 0xFFFFFFFFu)
                return false;
            // The record counts from the start of the section; the stored offsets count from the
            // start of the whole pattern.
            g.list1 = uint32_t(section - s.pattern + l1);
            g.list2 = uint32_t(section - s.pattern + l2);
            return true;
        });
}

uint8_t ParseFrameGeometry(const uint8_t* h, uint32_t length, State& s)
{
    return setup::ParseFrameGeometry(h, length, s, setup::GeometryRules{10, true});
}

uint8_t ParseZoneCells(const uint8_t* table, uint32_t L, State& s)
{
    return setup::ParseZoneCells(table, L, s.pattern, s, s.arena(), 28);
}

// The read lambda parses one view: a ten-byte header, then two-byte entries up to 0xFFFF. It walks
// the entries once to check beam indices, count positions and follow both coordinates to the
// view's far end, and leaves `at` on the next view.
uint8_t ParseViews(const uint8_t* part, uint32_t length, State& s)
{
    s.maxViewLevel = 0;
    const uint32_t base = uint32_t(part - s.pattern);
    EngineArena& a = s.arena();
    const auto read = [&](int, uint32_t i, uint32_t& at, ScanView& view, uint32_t* beams) -> uint8_t {
        ScanView* v = &view;
        std::memset(static_cast<void*>(v), 0, sizeof *v);
        const uint8_t* rec = part + at;
        v->flags = rec[0];
        v->type = rec[1];
        v->start1 = S16(rec + 4);
        v->start2 = S16(rec + 6);
        // The low three bits of the byte become the top three of the level, the rest is shifted
        // out: 3 gives 0x60000000.
        v->level = uint32_t(rec[2]) << 29;
        s.maxViewLevel = std::max(s.maxViewLevel, v->level);
        // The word 0xFFFE right before the entries is also the front stop for MarkShadowBeams,
        // which walks back no further than entries - 2.
        if ((v->flags & 0x80) || U16(rec + 8) != 0xFFFE)
            return r::kOutOfRange;
        v->positions = 0;
        v->entries = base + at + 10;
        const bool halfStep = v->flags & 0x06;
        // Without an extraStep, step and stepExtra add up to the pitch even when it is odd: a
        // pitch of 51 with half steps gives 26 + 25 and an offset of 12. With an extraStep the
        // flags don't matter here and the sum is the pitch plus that step.
        if (s.extraStep) {
            v->step = s.pitch;
            v->stepExtra = s.extraStep;
            v->stepOffset = 0;
        } else if (halfStep) {
            v->stepExtra = uint16_t(s.pitch / 2);
            v->step = uint16_t(s.pitch - s.pitch / 2);
            v->stepOffset = int16_t((s.pitch / 2) / 2);
        } else {
            v->step = s.pitch;
            v->stepExtra = 0;
            v->stepOffset = 0;
        }
        v->tmpl = setup::ViewTemplate(v->type, s);
        // The strip reference names the tmpl field inside this very view, as an arena offset. A
        // copy of the view would still refer to the original's field.
        v->strip = Ref<ShadowStrip>(a.ref(v).off + uint32_t(offsetof(ScanView, tmpl)));

        const int inc = v->step + v->stepExtra;
        int inc1 = inc, inc2 = inc, off1 = v->stepOffset, off2 = v->stepOffset;
        if (v->type == 10) {
            inc1 = -inc1;
            off1 = -off1;
        } else if (v->type == 9) {
            inc2 = -inc2;
            off2 = -off2;
        }
        // The offset is added once here and once more after the walk. With a pitch of 50, half
        // steps, type 2 and start1 = 0, three 00 entries lead to 12 + 150 + 12 = 174.
        int p1 = v->start1 + off1, p2 = v->start2 + off2;
        uint32_t e = at + 10;
        // A result of -1 means the entry would reach past the section. Real entries are 0 to
        // 0xFFFF, so the two can't be confused.
        auto entryAt = [&](uint32_t o) -> int {
            if (o + 2 > length)
                return -1;
            return U16(part + o);
        };
        // A view needs at least one entry; an end mark straight away is refused.
        int w = entryAt(e);
        if (w < 0 || w == 0xFFFF)
            return r::kOutOfRange;
        int prevCode = -1;
        // The low 14 bits of an entry are the beam, the top two a code: 0x8005 is code 2 for beam
        // 5. The end mark would read as code 3, so it has to be tested before the entry is split.
        while (w != 0xFFFF) {
            const uint32_t index = uint32_t(w) & 0x3FFF;
            const int code = w >> 14;
            // Must come before the write to beams below, which uses the index unchecked.
            if (index >= s.beamCount)
                return r::kOutOfRange;
            if (code == 1)
                return r::kOutOfRange;  // an extra beam only right after a 00 entry
            beams[index] &= ~beam::kInNoView;
            ++v->positions;
            // Code 0 moves both coordinates, code 2 only the first and code 3 only the second.
            if (code == 0) {
                p1 += inc1;
                p2 += inc2;
            } else if (code == 2) {
                p1 += inc1;
            } else {
                p2 += inc2;
            }
            // Updated for extra beams too, so it ends on the word right before 0xFFFF.
            // MarkShadowBeams relies on that when it takes lastEntry + 2 as its stop.
            v->lastEntry = base + e;
            e += 2;
            w = entryAt(e);
            if (w < 0)
                return r::kOutOfRange;
            if (code == 0 && (w >> 14) == 1 && w != 0xFFFF) {
                uint32_t run = 0;
                while (w >= 0 && w != 0xFFFF && (w >> 14) == 1) {
                    if (uint32_t(w & 0x3FFF) >= s.beamCount)
                        return r::kOutOfRange;
                    beams[w & 0x3FFF] &= ~beam::kInNoView;
                    ++run;
                    v->lastEntry = base + e;
                    e += 2;
                    w = entryAt(e);
                }
                if (w < 0)
                    return r::kOutOfRange;
                // Once a run of extra beams has begun, its length must fit the flags: two with
                // flag 4, otherwise one with flag 2, otherwise none. A 00 entry without extras
                // doesn't get here.
                const uint32_t want = (v->flags & 4) ? 2 : (v->flags & 2) ? 1 : 0;
                if (run != want)
                    return r::kOutOfRange;
                // The run counts as one position, whatever its length. The coordinates stay put,
                // because the increment of the 00 entry already contains stepExtra.
                ++v->positions;
            }
            prevCode = code;
        }
        (void)prevCode;
        p1 += off1;
        p2 += off2;
        SetEdgeFlags(*v, s, i, p1, p2);
        v->nextShadowView = {};
        v->next = {};
        // Steps over the end mark.
        at = e + 2;
        return r::kOk;
    };
    return setup::ParseViewLists<ScanView>(part, length, s, beam::kInNoView, 12, read, [](int, const ScanView&) {});
}

void MakeCalArea(CalArea& out, const uint8_t* c, const State& s)
{
    setup::MakeCalArea(out, c, setup::MappingOf(s));
    out.unused = 0;
}

void MapTouchRect(const uint8_t* t, State& s)
{
    setup::MapTouchRect(t, s, s.arena(), setup::TouchRectForm::Plain);
}

// Handed by Init to LoadParamsAndFinish. It uses context.state without a check, so Init must have
// set it before.
void FinishInit(EngineContext& context)
{
    State& s = *static_cast<State*>(context.state);
    s.lastFrameTime = 0;
    // Holds until Feed sees two time stamps close enough together to measure an interval.
    s.frameInterval = 10;
    s.lastTouchId = 0;
    s.candidates = {};
    s.touches = {};
    RelearnBeams(s);
    for (FrameBuffer* f : {context.currentFrame, context.spareFrame}) {
        f->length = s.frameBeamCount;
        f->status = s.statusWord | s.zoneMask;
        std::memset(f->Bytes(), 0, s.frameBeamCount);
    }
}

// The scan pattern's sections, read in this order by the shared Init start.
static constexpr setup::SectionParsers<State> kParsers{ParseScanGroups, ParseFrameGeometry, ParseZoneCells, ParseViews};

uint8_t TouchEngine7::Init(EngineContext& context, uint8_t* buffer, int32_t size)
{
    // Stays null until the state and both frame buffers are in place, so LoadParams answers
    // kNoRoom after an Init that failed half way.
    context.state = nullptr;
    State* state = nullptr;
    if (const uint8_t rc = setup::StartInit<State, TouchTrack>(context, buffer, size, kParsers, state))
        return rc;
    State& s = *state;
    s.frameBeamCount = s.beamCount;
    if (!setup::CarveFrameBuffers(s.arena(), s.frameBeamCount, context))
        return r::kNoRoom;
    for (FrameBuffer* f : {context.currentFrame, context.spareFrame}) {
        f->flags = 0;
        f->timeStamp = 0;
        f->status = 0;
        f->deviceWords[0] = f->deviceWords[1] = f->deviceWords[2] = 0;
    }
    // Gives frameLevels a valid target before the first Feed points it at a delivered frame.
    s.frameLevels = context.currentFrame->data;
    s.tapX = s.tapY = 0;
    s.tapHold = 0;
    s.overlay = nullptr;
    // Has to precede the call below, since LoadParams and FinishInit both reach the state through
    // the context.
    context.state = &s;

    return setup::LoadParamsAndFinish<TouchEngine7>(context, s, FinishInit);
}

void TouchEngine7::Reset(State& s)
{
    setup::ResetArena(s);
    s.minArea = s.minArea2 = 0;
    s.maxArea = s.maxArea2 = -1;
    s.killTime = -1;
    s.relearnHoldOff = 5000;
    s.touchLimit = 0;
    // On by default; LoadParams switches each one off when its function bit is clear.
    s.axisMaskOn = s.areaMaskOn = s.rightButtonOn = 0xFF;
    s.blockThreshold = 64;
    s.superResponse = 0;
    s.smoothSteps = 6;
    s.reportBuffer = {};
    s.reportBufferSize = 0;
    // LoadParams puts new areas in front of whatever this list holds, so it must start empty or
    // the old areas would be chained on behind.
    s.calAreas = {};
    s.touchRects = {};
    s.candidates = {};
    s.touches = {};
    s.groups = {};
    s.pairings = {};
    const int32_t A = s.pitch, d = s.pitchTenths;  // both non-zero after set-up
    // Scales k by A / d: with A = 60 and d = 50, s16(100) is 120. The product is cut to 16 bits
    // before the division, so k * A has to stay within 32767, which for k = 100 means a pitch of
    // at most 327.
    auto s16 = [&](int32_t k) { return int32_t(int16_t(k * A)) / d; };
    // The rounding of each division counts: a pitch of 50 gives 75 - 2 * 16 = 43.
    s.minShadowWidth = uint16_t((3 * A) / 2 - 2 * (A / 3));
    s.shadowMargin = uint16_t(A / 3);
    s.pitch5 = uint16_t(5 * A);
    s.halfPitch2 = uint16_t(A / 2);
    s.tenPitch = uint16_t(10 * A);
    s.minCertainArea = uint32_t(2 * A * A);
    s.blobArea = uint32_t(((3 * A) >> 1) * 3 * A);
    s.dist100 = uint16_t(s16(100));
    s.clusterRadius = uint32_t(1000 * A / d);
    // The division comes before the squaring: A = 60 and d = 50 give 240, stored as 57600.
    s.rigidToleranceSq = Sq(200 * A / d);
    s.searchRadiusSq = Sq(800 * A / d);
    s.jumpRadius = uint16_t(int32_t(uint16_t(300 * A)) / d);
    s.twoThirdsPitch = uint16_t(2 * A / 3);
    s.quarterPitchSq = Sq(A >> 2);
    s.moveRadiusSq = Sq(200 * A / d);
    s.stillSpeedSq = Sq(60 * A / d);
    s.movingSpeedSq = Sq(120 * A / d);
    s.doubleTapRadius2Sq = Sq(80 * A / d);
    s.doubleTapRadiusSq = Sq(100 * A / d);
    s.tapDist = uint16_t(s16(80));
    s.tapDist2 = uint16_t(s16(100));
    s.nearDist = uint16_t(s16(30));
    s.filterRadiusSq = Sq(100 * A / d);
    // Speeds are in 1/32 distance units per millisecond, the scale FillLeash uses. With A = 60 and
    // d = 50 this is 10800 * 32 / 1000 = 345.
    s.fastSpeed = uint32_t((9000 * A / d) * 32 / 1000);
    s.slowSpeed = uint16_t((2000 * A / d) * 32 / 1000);
    // With A = 60 and d = 50 this is 36 and maxLeash is 90, so LeashAt allows a touch at speed 18
    // a lag of 45.
    s.leashSpeed = uint16_t(s16(30));
    s.maxLeash = uint16_t((3 * A) >> 1);
    s.minLeash = uint16_t(A >> 1);
    s.catchUpDist = uint16_t((3 * A) >> 1);
    s.dist15 = uint16_t(s16(15));
    s.calMargin = uint16_t(3 * A);
}

// Starts from Reset's defaults, so settings from an earlier load don't linger. An invalid
// calibration record is skipped and reported by the final return code while the rest still loads;
// running out of arena ends the load at once.
uint8_t TouchEngine7::LoadParams(EngineContext& context)
{
    if (!context.state)
        return r::kNoRoom;
    State& s = *static_cast<State*>(context.state);
    Reset(s);
    const setup::LoadStart start = setup::BeginLoadParams(context, s, s.reportBuffer, s.reportBufferSize);
    if (start.rc)
        return start.rc;
    const uint8_t* P = start.P;
    const setup::ConfigCounts& n = start.n;
    const uint32_t c = n.calRects, fun = n.fun;
    EngineArena& a = s.arena();
    const int64_t A = s.pitch, d = s.pitchTenths;
    uint8_t result = r::kOk;
    // Zero keeps the default. With A = 60, d = 50 and mn = 2, the inner step gives 24 and m
    // becomes 288; as that is below A * A = 3600, minArea2 is twice m, 576.
    if (const uint32_t mn = U16(P + 14)) {
        const uint32_t m = uint32_t(A * int64_t(uint16_t(mn * A * 10 / d)) * 10 / d);
        s.minArea = uint16_t(m);
        s.minArea2 = uint16_t(uint32_t(A * A) < m ? m + uint32_t(A * A) : 2 * m);
    }
    const uint32_t mx = U16(P + 12);
    // With function bit 20 set, or a value of 0 or 0xFFFF, both maxima keep the -1 from Reset.
    if (!(fun & (1u << 20)) && mx != 0 && mx != 0xFFFF) {
        const uint32_t M = uint32_t(A * (mx * A * 10 / d) * 10 / d);
        s.maxArea = int32_t(M);
        s.maxArea2 = int32_t(M > uint32_t(2 * A * A) ? M - uint32_t(A * A) : M / 2);
    }
    if (!(fun & (1u << 8)))
        s.axisMaskOn = 0;
    if (!(fun & (1u << 9)))
        s.areaMaskOn = 0;
    setup::ApplySharedFunctions(s, P, fun);
    if (!(fun & 1u))
        s.rightButtonOn = 0;
    if (fun & (1u << 24))
        s.doubleTapRadiusSq = 0;
    s.smoothSteps = P[24];

    // Start value for the minimum below; it remains if calibration is off or no record is valid.
    s.calScale = 0xFFFF;
    if ((fun & (1u << 11)) && c > 0) {
        auto valid = [&](const uint8_t* cr) {
            return cr[11] <= 3 && S32(cr + 20) >= 50 && S32(cr + 24) >= 50 && S32(cr + 36) >= 50 &&
                   S32(cr + 40) >= 50;
        };
        uint32_t n = 0;
        // A pass of its own, so that MakeCalArea, which is handed s, never runs with a minimum
        // taken over only some of the records.
        for (uint32_t i = 0; i < c; ++i) {
            const uint8_t* cr = P + 28 + 60 * i;
            if (!valid(cr)) {
                if (result == r::kOk)
                    result = r::kBadCalRect;
                continue;
            }
            ++n;
            s.calScale = std::min(s.calScale, setup::CalRectScale(cr));
        }
        for (uint32_t i = 0; i < c; ++i) {
            const uint8_t* cr = P + 28 + 60 * i;
            if (!valid(cr))
                continue;
            const uint32_t off = a.AllocFrameLifetime(sizeof(CalArea));
            if (!off)
                return r::kNoRoom;
            auto* area = reinterpret_cast<CalArea*>(a.base() + off);
            std::memset(static_cast<void*>(area), 0, sizeof *area);
            MakeCalArea(*area, cr, s);
            // Each area goes in front, so the list runs against the record order: valid records 0,
            // 1, 2 are met as 2, 1, 0.
            area->next = s.calAreas;
            s.calAreas = Ref<CalArea>(off);
        }
        (void)n;
    }
    setup::ForEachTouchRectAndItem(
        P, n, [&](const uint8_t* tr) { MapTouchRect(tr, s); },
        [&](uint8_t tag, uint32_t data, uint32_t len) { setup::ApplyCommonItem(tag, P + data, len, s, context.touchLimit); });
    return result;
}

// Takes the filled spare buffer as the current frame and gives the previous one back as the spare.
// ProcessFrame then works on the levels set here.
uint8_t TouchEngine7::Feed(EngineContext& context)
{
    State& s = *static_cast<State*>(context.state);
    FrameBuffer* B = context.spareFrame;
    // Only a step of 1 to 254 is taken as an interval, which also fits the byte: 1000 to 1008
    // gives 8, while 1000 to 1300 or a clock running backwards keeps the old value.
    if (B->timeStamp > s.lastFrameTime && B->timeStamp - s.lastFrameTime < 255)
        s.frameInterval = uint8_t(B->timeStamp - s.lastFrameTime);
    s.lastFrameTime = B->timeStamp;
    s.frameLevels = B->data;
    // The top three bits are the device status and bits 1 to 28 the zone mask; bit 0 is dropped.
    s.deviceStatus = B->status & 0xE0000000u;
    s.deviceZoneMask = B->status & 0x1FFFFFFEu;
    // Written before the swap, so it lands in the buffer that becomes the spare and not in the
    // frame just received.
    context.currentFrame->status = s.statusWord | s.zoneMask;
    context.spareFrame = context.currentFrame;
    context.currentFrame = B;
    return r::kOk;
}

void DrawZoneCells(State& s)
{
    if (s.detail() != 4)
        return;
    EngineArena& a = s.arena();
    // The cells lie side by side in the arena, with zoneCellsEnd just past the last.
    for (ZoneCell* c = a.at(s.zoneCells); c && c < a.at(s.zoneCellsEnd); ++c) {
        const uint8_t* rec = s.pattern + c->record;
        // The shift brings bit 1 of the device's mask onto bit 0 of the record's word.
        if (U32(rec) & (s.deviceZoneMask >> 1))
            s.overlay->AddRect(S16(rec + 16), S16(rec + 18), S16(rec + 20), S16(rec + 22), 0xD0FFFF00u);
    }
}

void DrawTouchRects(State& s)
{
    if (s.detail() < 2)
        return;
    EngineArena& a = s.arena();
    for (const TouchRectArea* t = a.at(s.touchRects); t; t = a.at(t->next)) {
        s.overlay->AddNumber(t->maxContacts, t->left, t->top, 0xFF00FF00u);
        s.overlay->AddRect(t->left, t->top, t->right, t->bottom, 0xFF00FF00u);
    }
}

// The stages build on each other: beams are updated before shadows and candidates are sought,
// tracking follows, and UpdateTouches turns the trails into output points.
uint8_t TouchEngine7::ProcessFrame(EngineContext& context)
{
    State& s = *static_cast<State*>(context.state);
    EngineArena& a = s.arena();
    if (DebugOverlay* o = s.overlay) {
        // Read before this frame's stages run, so the figures show the arena as earlier work left
        // it. Both are the arena size less a free span.
        if (o->detail == 4) {
            o->arenaSize = a.arenaSize;
            o->fixedUse = int32_t(a.arenaSize - (a.frameMark - a.arenaStart));
            o->peakUse = int32_t(a.arenaSize - (a.high - a.low));
        }
        // Must come before the drawing calls below, or it would wipe what they add.
        o->Clear();
    }
    DrawZoneCells(s);
    DrawTouchRects(s);
    AgeTouches(s);
    UpdateBeams(s);
    FindShadowsAndCandidates(s);
    TrackTouches(s);
    UpdateTouches(s);
    UpdateStatus(s);
    return r::kNothing;
}

void TouchEngine7::ReadGeometry(const State& s, EngineGeometry& g)
{
    setup::CopyGeometry(s, s.frameBeamCount, g);
}

} // namespace panel::engine::engine7
