/*
 * Turns six channels of tube levels into fault lists, a verdict and the geometry of a bar graph.
 * Rebuild reads the board layout from a control block and maps each report position to a board and
 * tube; the list functions use these maps, so it should run before them. TubeGraph works apart
 * from the maps: Create, then Feed, then Draw. The remaining functions judge gains, parse them
 * from text, and fit panels and scale numbers to the screen.
 */
#include "TubeView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace korvane::tubeview {
namespace {

// Past the end of the block this gives 0, so a short block yields zero counts instead of a read
// out of bounds.
uint8_t At(std::span<const uint8_t> b, size_t i) { return i < b.size() ? b[i] : 0; }

// A report position beyond the channel's own length holds no level; it is
// never weak (a stale or zeroed buffer would list good tubes as bad).
bool WeakAt(const Reports& r, const Lengths& n, int ch, int i)
{
    int len = std::min({n[ch], kMaxReport, int(r[ch].size())});
    return i < len && IsWeak(r[ch][i]);
}

// Tells whether a pair has no place in the report. k counts within the board, i along the whole
// axis. Mode 3 drops odd i but spares five at each end: of 20 pairs it drops 5, 7, 9, 11 and 13.
// Other modes above 1 alternate by groups of 16 on the board: k 1, 3 to 15 go, then 18, 20 to 30,
// while `mode` positions at each axis end stay.
bool Dropped(int mode, int k, int i, int total)
{
    if (mode == 0 || mode == 1)
        return false;
    if (mode == 3)
        return i >= 5 && i < total - 5 && (i % 2) == 1;
    int r = k % 16, q = k / 16;
    bool candidate = (q % 2 == 0 && r % 2 == 1) || (q % 2 == 1 && r % 2 == 0 && r != 0);
    return candidate && i >= mode && i < total - mode;
}

std::vector<MapEntry> AxisMap(int mode, std::span<const uint8_t> pairs, int boards, int total, uint8_t axis)
{
    std::vector<MapEntry> map;
    int i = 0;
    for (int b = 0; b < boards; ++b) {
        int kept = 0;
        // i advances for dropped pairs too, while kept counts only those that stay. The entry
        // keeps the tube's own number k + 1, so the index in the map is the report position and
        // the tube number can skip.
        for (int k = 0; k < pairs[b]; ++k, ++i) {
            if (Dropped(mode, k, i, total))
                continue;
            map.push_back({axis, uint8_t(b + 1), uint8_t(kept++), uint8_t(k + 1)});
        }
    }
    return map;
}

} // namespace

BoardLayout LayoutFromBlock(std::span<const uint8_t> c, bool newGen)
{
    BoardLayout l;
    if (newGen) {
        l.xBoards = At(c, 26);
        l.yBoards = At(c, 27);
        // The block holds counts for six boards here; slots after them get 48.
        for (size_t b = 0; b < l.xPairs.size(); ++b)
            l.xPairs[b] = b < 6 ? At(c, 28 + b) : 48;
        for (size_t b = 0; b < l.yPairs.size(); ++b)
            l.yPairs[b] = b < 6 ? At(c, 40 + b) : 48;
    } else {
        l.xBoards = At(c, 20);
        l.yBoards = At(c, 21);
        for (size_t b = 0; b < l.xPairs.size(); ++b)
            l.xPairs[b] = b < 15 ? At(c, 22 + b) : At(c, 202 + (b - 15));
        for (size_t b = 0; b < l.yPairs.size(); ++b)
            l.yPairs[b] = b < 10 ? At(c, 37 + b) : At(c, 202 + (b - 10));
    }
    return l;
}

// Fills totals, counts and both maps for l.mode. More than 24 X boards, 15 Y boards or 64 pairs on
// a board leaves the maps empty and the counts 0. The totals are summed before mapping because
// Dropped needs the axis length to spare its far end.
void TubeBoardMap::BuildAxisMaps(BoardLayout& l)
{
    l.xTotal = l.yTotal = l.xCount = l.yCount = 0;
    x_.clear();
    y_.clear();
    if (l.xBoards > 24 || l.yBoards > 15)
        return;
    int xt = 0, yt = 0;
    for (int b = 0; b < l.xBoards; ++b) {
        if (l.xPairs[b] > 64)
            return;
        xt += l.xPairs[b];
    }
    l.xTotal = uint16_t(xt);
    for (int b = 0; b < l.yBoards; ++b) {
        if (l.yPairs[b] > 64)
            return;
        yt += l.yPairs[b];
    }
    l.yTotal = uint16_t(yt);
    x_ = AxisMap(l.mode, l.xPairs, l.xBoards, xt, 1);
    y_ = AxisMap(l.mode, l.yPairs, l.yBoards, yt, 0);
    l.xCount = uint16_t(x_.size());
    l.yCount = uint16_t(y_.size());
}

void TubeBoardMap::Rebuild(std::span<const uint8_t> newBlock, std::span<const uint8_t> oldBlock,
                           bool newGen, const Lengths& n)
{
    // Only the lengths decide whether to rebuild; with the same ones the blocks are not looked at
    // again.
    if (built_ && n == seen_)
        return;
    built_ = true;
    seen_ = n;
    if (newGen) {
        BoardLayout l = LayoutFromBlock(newBlock, true);
        l.mode = 1;
        BuildAxisMaps(l);
        mode_ = 1;
        return;
    }
    BoardLayout l = LayoutFromBlock(oldBlock, false);
    // The mode is found by trial: the first whose counts match the lengths of channels 1 and 4
    // wins. Order matters, since 20 pairs on one board leave 15 in both mode 3 and mode 5, and
    // then 3 is taken.
    for (int m : {0, 3, 5}) {
        l.mode = uint8_t(m);
        BuildAxisMaps(l);
        if (l.xCount == n[1] && l.yCount == n[4]) {
            mode_ = m;
            return;
        }
    }
    // No mode fits, so each axis is treated as a single board 1 with tubes numbered by report
    // position.
    mode_ = 16;
    auto oneBoard = [](int len, uint8_t axis) {
        std::vector<MapEntry> map;
        for (int i = 0; i < std::min(len, kMaxReport); ++i)
            map.push_back({axis, 1, uint8_t(i), uint8_t(i + 1)});
        return map;
    };
    x_ = oneBoard(n[1], 1);
    y_ = oneBoard(n[4], 0);
}

std::string TubeBoardMap::List(const Reports& r, const Lengths& n, int xa, int xb, int ya, int yb) const
{
    std::string out;
    auto section = [&](char axis, int a, int b, int straight, const std::vector<MapEntry>& map, int maxLines) {
        int lines = 0;
        int end = std::min(n[straight], kMaxReport);
        for (int i = 0; i < end && lines < maxLines; ++i) {
            // A position is listed only when it is weak in both channels of the pair.
            if (!WeakAt(r, n, a, i) || !WeakAt(r, n, b, i))
                continue;
            // A position the map does not cover has no known board: 0.
            int board = i < int(map.size()) ? map[i].board : 0;
            int tube = i < int(map.size()) ? map[i].tube : i + 1;
            char line[48];
            std::snprintf(line, sizeof line, "%c:%d(PCB)-%d\r\n", axis, board, tube);
            out += line;
            ++lines;
        }
        // Blank lines fill each section to five, so Y starts at the same line however few X faults
        // there are.
        for (; lines < 5; ++lines)
            out += "\r\n";
    };
    section('X', xa, xb, 1, x_, 5);
    section('Y', ya, yb, 4, y_, 6);
    return out;
}

std::string TubeBoardMap::ListEmitterFaults(const Reports& r, const Lengths& n) const
{
    return List(r, n, 1, 2, 4, 5);
}

std::string TubeBoardMap::ListReceiverFaults(const Reports& r, const Lengths& n) const
{
    return List(r, n, 0, 1, 3, 4);
}

std::string GainNote(std::span<const uint8_t, 6> agc)
{
    auto all = [&](int t) { return std::all_of(agc.begin(), agc.end(), [t](uint8_t a) { return a > t; }); };
    // The higher limit is tested first, since gains above 32 are above 10 too. One gain of 10 or
    // less is enough for an empty note.
    if (all(32))
        return kHighGainNote;
    if (all(10))
        return "AGC Over";
    return {};
}

Verdict Judge(int weakSum, std::span<const uint8_t, 6> agc)
{
    auto all = [&](int t) { return std::all_of(agc.begin(), agc.end(), [t](uint8_t a) { return a > t; }); };
    if (weakSum != 0 || all(32))
        return Verdict::Bad;
    return all(10) ? Verdict::FineHighGain : Verdict::Fine;
}

void TubeGraph::Create(int width, int height)
{
    w_ = std::max(0, width);
    h_ = std::max(0, height);
    shown_ = 0;
    barWidth = 3;
    barGap = 2;
}

void TubeGraph::Feed(std::span<const uint8_t> levels)
{
    // An overlong report is ignored and the previous levels stay; an empty one makes Draw return
    // false.
    if (levels.size() > size_t(kMaxReport))
        return;
    levels_.assign(levels.begin(), levels.end());
    shown_ = int(levels.size());
}

bool TubeGraph::Draw()
{
    if (shown_ == 0)
        return false;
    weak_.clear();
    bars_.clear();
    const int p = pitch();
    const int b = base();
    const size_t k = size_t(std::max(1, perColumn));
    for (size_t i = 0; i < levels_.size(); ++i)
        if (IsWeak(levels_[i]) && weak_.size() < size_t(kMaxWeakList))
            weak_.push_back(int(i));
    for (size_t c = 0; c * k < levels_.size(); ++c) {
        const auto first = levels_.begin() + std::ptrdiff_t(c * k);
        // A column shows its lowest level, so one weak tube is not hidden by its neighbours. The
        // last column may be short: 10 levels at 4 a column give 4, 4 and 2.
        const uint8_t l = *std::min_element(first, first + std::ptrdiff_t(std::min(k, levels_.size() - c * k)));
        // The height is counted from the top: 255 gives 0 and level 0 gives b. With b 200, level
        // 51 gives 204 * 200 / 255 = 160.
        bars_.push_back({int(c) * p + 2, (255 - l) * b / 255, IsWeak(l)});
    }
    weakCount_ = int(weak_.size());
    return true;
}

int ParseAgcText(const std::string& text, std::span<uint8_t, 6> agc)
{
    int count = 0;
    size_t pos = 0;
    // Six at most: further numbers would land on the scales after the gains.
    while (count < 6 && pos < text.size()) {
        size_t sp = text.find(' ', pos);
        // A number counts only when a space follows it: "12 34 56" gives 2, and 56 is not stored.
        if (sp == std::string::npos)
            break;
        unsigned v = 0;
        for (size_t i = pos; i < sp && text[i] >= '0' && text[i] <= '9'; ++i)
            v = v * 10 + unsigned(text[i] - '0');
        // Just the low eight bits are kept, so 300 becomes 44.
        agc[count++] = uint8_t(v & 0xFF);
        pos = sp + 1;
    }
    return count;
}

PanelFit FitPanels(int slots, int sw, int bw, int gap, int m1, int m2, int m3, int room, int free)
{
    // At most three rounds take a pixel off bar and gap, neither going below 1. With 100 slots,
    // bar 3, gap 2, no margins and sw 400, the widths are 700, 420 and 280, so two rounds are
    // enough.
    for (int t = 0; t < 3 && (bw + gap) * (slots + 40) + m1 + m2 + m3 >= sw; ++t) {
        if (bw > 1)
            --bw;
        if (gap > 1)
            --gap;
    }
    const int margins = 2 * m1 + m2 + m3;
    int panel = (bw + gap) * (slots + 40);
    // A room of 0 or less means no limit.
    if (room <= 0 || panel + margins <= room)
        return {bw, gap, panel, panel + margins};
    // Every tube stays on screen at once (no scrolling hides a bad one): one
    // pixel a bar, then as few tubes a bar as fit; nothing drawn at the
    // right covers a bar.
    const int bars = std::max(1, room - margins - free - 2); // bars start 2 pixels in
    // Rounded up, so the bars always suffice: 300 slots in 140 bars give 3 tubes a bar and 100
    // bars.
    const int k = std::clamp((slots + bars - 1) / bars, 1, std::max(1, slots));
    panel = 2 + (slots + k - 1) / k + free;
    return {1, 0, panel, panel + margins, k};
}

std::vector<ScaleLabel> ScaleLabels(int panelWidth, int pitch, const std::function<int(int)>& textWidth, int perColumn)
{
    std::vector<ScaleLabel> out;
    if (pitch <= 0 || panelWidth <= 0 || perColumn <= 0)
        return out;
    // The division comes first, so a number stands at the start of the column holding its slot.
    const auto at = [&](int slot) { return slot / perColumn * pitch; };
    // The widest number is the last dotted line's; the step between numbers
    // (10, 20, 50, 100, ... slots) leaves it a gap of at least 4 pixels.
    const int last = (panelWidth - 1) / pitch * perColumn / kScaleTick * kScaleTick;
    const int room = textWidth(last) + 4;
    int step = kScaleTick;
    // The cap on step ends the search even when no step gives enough room.
    for (int i = 0; at(step) < room && step < 1000000; ++i)
        step = kScaleTick * (i % 3 == 0 ? 2 : i % 3 == 1 ? 5 : 10) * int(std::pow(10, i / 3)); // 20, 50, 100, 200 ...
    for (int slot = 0; at(slot) < panelWidth; slot += step)
        if (at(slot) + textWidth(slot) <= panelWidth)
            out.push_back({at(slot), slot});
    return out;
}

} // namespace korvane::tubeview
