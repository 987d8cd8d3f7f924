// The infrared tube viewer's logic: which board and tube each report
// position is, which tubes are bad, what the gains say and what each panel
// draws. No drawing here; the dialog paints what these tell it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace korvane::tubeview {

constexpr int kChannels = 6;
constexpr int kMaxReport = 2048;  // the transport's answer limit
constexpr int kWeakLevel = 63;    // a level below this is weak
constexpr int kUpperLevel = 127;
constexpr int kMaxWeakList = 128;
constexpr uint32_t RestartRequestValue = 0x1234abcd;
constexpr std::array<int, kChannels> kSelectors{0, 7, 14, 15, 22, 29};

constexpr size_t kNewBlockSize = 768;
constexpr size_t kOldBlockSize = 1140;
constexpr size_t kAgcOffsetNew = 156;
constexpr size_t kAgcOffsetOld = 318;
constexpr size_t kTouchOffNew = 148;
constexpr size_t kTouchOffOld = 0;

using Lengths = std::array<int, kChannels>;
using Reports = std::array<std::span<const uint8_t>, kChannels>;

inline bool IsWeak(uint8_t level) { return level < kWeakLevel; }

struct BoardLayout {
    uint8_t mode = 0;
    uint8_t xBoards = 0;
    uint8_t yBoards = 0;
    std::array<uint8_t, 24> xPairs{};
    std::array<uint8_t, 15> yPairs{};
    uint16_t xTotal = 0, yTotal = 0, xCount = 0, yCount = 0;
};

struct MapEntry {
    uint8_t axis = 0;   // 1 = X, 0 = Y
    uint8_t board = 0;  // from 1
    uint8_t kept = 0;   // positions kept before this one on the board
    uint8_t tube = 0;   // from 1
};

// The board layout the control block describes (boards beyond the table
// default to 48 pairs). Blocks shorter than their generation's size read
// as zero where they end.
BoardLayout LayoutFromBlock(std::span<const uint8_t> block, bool newGen);

class TubeBoardMap {
public:
    // Builds the maps of `layout` by its mode; fills its totals and counts.
    void BuildAxisMaps(BoardLayout& layout);
    // Rebuilds when a report length changed since the last rebuild.
    void Rebuild(std::span<const uint8_t> newBlock, std::span<const uint8_t> oldBlock,
                 bool newGen, const Lengths& lengths);
    std::string ListEmitterFaults(const Reports& reports, const Lengths& lengths) const;
    std::string ListReceiverFaults(const Reports& reports, const Lengths& lengths) const;

    int mode() const { return mode_; }
    const std::vector<MapEntry>& xMap() const { return x_; }
    const std::vector<MapEntry>& yMap() const { return y_; }

private:
    std::string List(const Reports& r, const Lengths& n, int xa, int xb, int ya, int yb) const;
    Lengths seen_{};
    bool built_ = false;
    int mode_ = 16;
    std::vector<MapEntry> x_, y_;
};

// Gain note of the fault report: "增益过高", "AGC Over" or empty.
std::string GainNote(std::span<const uint8_t, 6> agc);
// The high-gain note is translated (key and built-in text); "AGC Over" is not.
inline constexpr int kHighGainTextId = 101000;
inline constexpr const char* kHighGainNote = "增益过高";

enum class Verdict { Bad, FineHighGain, Fine };  // red ×, (200,200,0) √, green √
Verdict Judge(int weakSum, std::span<const uint8_t, 6> agc);

// One panel's picture: levels fed, bars and the weak positions of the last draw.
class TubeGraph {
public:
    struct Bar { int x, top; bool weak; };
    void Create(int width, int height);
    void DrawBackground() { shown_ = kMaxReport; }
    void Feed(std::span<const uint8_t> levels);
    // Recomputes bars and the weak list; false while nothing is to draw.
    bool Draw();

    int width() const { return w_; }
    int height() const { return h_; }
    int base() const { return h_ - 16; }
    int pitch() const { return barWidth + barGap; }
    int y127() const { return (h_ * 128 - 2048) / 255; }
    int y63() const { return (h_ * 192 - 3072) / 255; }
    int lengthShown() const { return shown_; }
    int weakCount() const { return weakCount_; }
    const std::vector<int>& weakList() const { return weak_; }
    const std::vector<Bar>& bars() const { return bars_; }

    int barWidth = 3;
    int barGap = 2;
    // Tubes sharing one bar (wide frames on narrow screens): the bar shows
    // the worst of them, so a weak tube always shows red.
    int perColumn = 1;

private:
    int w_ = 0, h_ = 0, shown_ = 0, weakCount_ = 0;
    std::vector<uint8_t> levels_;
    std::vector<int> weak_;
    std::vector<Bar> bars_;
};

// Writes up to six numbers, each ended by a space, into agc; returns the count.
int ParseAgcText(const std::string& text, std::span<uint8_t, 6> agc);

// Panel geometry: bar width and gap fitted to the screen width. The first
// rule narrows the bars at most three times; when the window is then still
// wider than `room` (the screen's free width less the window frame; 0: no
// limit), bars go to one pixel with no gap, then several tubes a bar,
// leaving `free` pixels right of the bars for the count and the verdict mark.
struct PanelFit { int barWidth, barGap, panelWidth, windowWidth, perColumn = 1; };
PanelFit FitPanels(int slots, int screenWidth, int barWidth, int barGap, int m1, int m2, int m3, int room = 0,
                   int free = 80);

// The slot numbers under a panel's scale: x of each number's left edge and
// the slot it names; textWidth gives a number's drawn width.
struct ScaleLabel { int x, slot; };
constexpr int kScaleTick = 10;  // slots between the scale's dotted lines
std::vector<ScaleLabel> ScaleLabels(int panelWidth, int pitch, const std::function<int(int)>& textWidth, int perColumn = 1);

} // namespace korvane::tubeview
