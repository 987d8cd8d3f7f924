// Dialog resources as data: a size in dialog units and a table of controls
// {id, kind, text} with an optional rectangle, plus the dialog-unit
// arithmetic of the Windows dialog manager. No Qt here, so layout arithmetic is
// tested without a display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ui {

enum class Kind {
    PushButton,
    DefPushButton,
    Static,
    Icon,      // a picture; the dialog sets its pixmap
    Edit,
    MultiEdit, // multi-line edit, texts with "\r\n"
    CheckBox,
    Radio,     // radios of one group are exclusive; Flag::Group starts a group
    ComboList, // drop-down list
    ComboEdit, // drop-down with an edit field
    ListBox,
    GroupBox,  // in layout mode it holds the controls up to the next group box or push button
    Trackbar,
    Progress,
    Tab,
    Frame,     // an empty area the dialog fills or paints itself
};

enum Flag : unsigned {
    Hidden = 1u << 0,
    Disabled = 1u << 1,
    ReadOnly = 1u << 2,
    Group = 1u << 3,
    Vertical = 1u << 4, // trackbars and progress bars
    // Layout mode only: the control joins the row of the control before it,
    // and a control starts a new column of the dialog.
    SameRow = 1u << 5,
    NewColumn = 1u << 6,
    // Layout mode only: the control belongs to the group box before it,
    // push buttons too; the first control after such members without the
    // flag closes the group box.
    InGroup = 1u << 7,
};

struct DuRect {
    int x = 0, y = 0, cx = 0, cy = 0;
    bool empty() const { return cx <= 0 || cy <= 0; }
};

struct ControlSpec {
    int id = 0;
    Kind kind = Kind::Static;
    const char* text = ""; // UTF-8
    DuRect rect{};         // used when the dialog has a size in dialog units
    unsigned flags = 0;
};

struct DialogTemplate {
    int resourceId = 0;
    const char* caption = ""; // UTF-8
    int cx = 0, cy = 0;       // dialog units; 0: Qt layouts place the controls
    std::vector<ControlSpec> controls;

    bool absolute() const { return cx > 0 && cy > 0; }
};

// Rounded a * b / c, halves away from zero (the Windows MulDiv).
constexpr int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    int64_t p = int64_t(a) * b, d = c;
    if (d < 0) {
        p = -p;
        d = -d;
    }
    return int(p >= 0 ? (p + d / 2) / d : -((-p + d / 2) / d));
}

struct BaseUnits {
    int x = 0, y = 0;
};

// Base units from the dialog font: average width of the 52 letters, rounded
// as the toolkit does, and the font height.
constexpr BaseUnits baseUnitsFromFont(int widthOfAllLetters, int fontHeight)
{
    return {(widthOfAllLetters / 26 + 1) / 2, fontHeight};
}

struct PxRect {
    int x = 0, y = 0, w = 0, h = 0;
    int right() const { return x + w; } // exclusive, as Windows rectangles
    int bottom() const { return y + h; }
    bool operator==(const PxRect&) const = default;
};

constexpr PxRect mapDialogRect(const DuRect& r, BaseUnits b)
{
    const int l = MulDiv(r.x, b.x, 4), t = MulDiv(r.y, b.y, 8);
    return {l, t, MulDiv(r.x + r.cx, b.x, 4) - l, MulDiv(r.y + r.cy, b.y, 8) - t};
}

} // namespace ui
