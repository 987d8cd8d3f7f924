/*
 * Draws the view of a sensor frame in three images of equal size: picture holds the bands,
 * brackets and fixed texts, panel adds status lines and controller rings, and composition is the
 * frame being shown. After Create, DrawStaticPicture sets the geometry and cell pitch that later
 * steps read, DrawStatus rebuilds panel from picture, and BeginFrame copies panel into
 * composition. Bars, tracks, overlay and texts are then painted on top. Texts record their
 * rectangles in frameText; tracks and overlay are clipped around them and labels are placed to
 * avoid them, so labels come after the frame's other texts.
 */
#include "SensorViewDrawing.h"

#include <QFontMetrics>
#include <QLineF>
#include <QPainter>
#include <QRegion>
#include <algorithm>

namespace panel {

using namespace engine;

namespace {

// The size is in pixels, so the layout does not follow the screen's dots per inch; the style hint
// picks another sans serif face where Arial is missing.
QFont ArialFont(int pixels, bool bold)
{
    QFont f(QStringLiteral("Arial"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

QString qs(const std::u16string& s) { return QString::fromStdU16String(s); }

// x1 and y1 are the last pixels inside, as are the corners QRect takes: x0 10 and x1 19 make a
// width of 10.
QRect FromPixel(const PixelRect& r) { return QRect(QPoint(r.x0, r.y0), QPoint(r.x1, r.y1)); }

// ResultRow has the same cases. DrawResult takes the colour from here and the words from there, so
// a new result has to be added to both; a value without a case shows as Error.
QColor ResultColour(TestResult r)
{
    switch (r) {
    case TestResult::Pass: return viewcolour::Pass;
    case TestResult::Check: return viewcolour::Check;
    case TestResult::Fail: return viewcolour::Fail;
    default: return viewcolour::Error;
    }
}

int ResultRow(TestResult r)
{
    switch (r) {
    case TestResult::Pass: return label::Pass;
    case TestResult::Check: return label::Check;
    case TestResult::Fail: return label::Fail;
    default: return label::Error;
    }
}

} // namespace

QRect GlassArea(const SensorAnalyzer& a)
{
    const SideBand &top = a.role(BandTop), &bottom = a.role(BandBottom), &left = a.role(BandLeft),
                   &right = a.role(BandRight);
    // Without a top or a bottom band nothing bounds the glass, so the analyzer's whole surface is
    // taken, at least one pixel each way.
    if (top.cells.empty() || bottom.cells.empty())
        return QRect(0, 0, std::max(a.width(), 1), std::max(a.height(), 1));
    // Where a side band is missing, the glass reaches as far as the top band does on that side.
    const int x0 = left.cells.empty() ? top.rect.x0 : left.rect.x1 + 1;
    const int x1 = right.cells.empty() ? top.rect.x1 : right.rect.x0 - 1;
    return QRect(QPoint(x0, top.rect.y1 + 1), QPoint(x1, bottom.rect.y0 - 1));
}

// Keeps an overlay colour that stands out once blended with the background; otherwise swaps in a
// contrasting one at the same alpha.
QRgb ShownOverlayColour(QRgb argb, const QColor& background)
{
    const int alpha = qAlpha(argb);
    // Fills the engines draw faint on purpose stay faint.
    if (alpha < 0x80)
        return argb;
    auto over = [&](int c, int b) { return (c * alpha + b * (255 - alpha)) / 255; };
    // The largest change in one channel decides. Alpha 128 with a channel of 200 over 240 blends
    // to (200 * 128 + 240 * 127) / 255 = 219, only 21 away; if no channel reaches 64, the colour
    // is replaced.
    const int diff = std::max({std::abs(over(qRed(argb), background.red()) - background.red()),
                               std::abs(over(qGreen(argb), background.green()) - background.green()),
                               std::abs(over(qBlue(argb), background.blue()) - background.blue())});
    if (diff >= 64)
        return argb;
    const QColor dark = background.lightness() >= 128 ? viewcolour::Text : QColor(Qt::white);
    return qRgba(dark.red(), dark.green(), dark.blue(), alpha);
}

namespace {

// Whether the segment from a to b meets the rectangle.
bool SegmentMeets(const QPoint& a, const QPoint& b, const QRect& r)
{
    // A segment wholly inside the rectangle crosses none of its edges, so the ends are tested
    // first.
    if (r.contains(a) || r.contains(b))
        return true;
    const QLineF s(a, b);
    // The pixels' outer edges: a segment along a row of the rectangle meets it.
    const QRectF f(QPointF(r.left() - 0.5, r.top() - 0.5), QPointF(r.right() + 0.5, r.bottom() + 0.5));
    const QLineF edges[4] = {{f.topLeft(), f.topRight()}, {f.topRight(), f.bottomRight()},
                             {f.bottomRight(), f.bottomLeft()}, {f.bottomLeft(), f.topLeft()}};
    for (const QLineF& e : edges)
        if (s.intersects(e, nullptr) == QLineF::BoundedIntersection)
            return true;
    return false;
}

} // namespace

// Returns the pixel of the box nearest the point, or the point itself when that pixel is at most 8
// away along both axes. Callers read the point itself as "no leader needed".
QPoint LeaderEnd(const QPoint& at, const QRect& box)
{
    const QPoint near(std::clamp(at.x(), box.left(), box.right()), std::clamp(at.y(), box.top(), box.bottom()));
    return std::max(std::abs(near.x() - at.x()), std::abs(near.y() - at.y())) > 8 ? near : at;
}

// Finds the rectangle for a label of this size near the point. The search keeps the best of three
// grades: clear of texts with a clear leader, clear but with a leader crossing a text, and least
// covered. They are preferred in that order.
QRect PlaceLabel(const QPoint& at, const QSize& size, const QRect& bounds, const std::vector<QRect>& avoid)
{
    const int w = size.width(), h = size.height();
    // The gap stays under the 8 pixels of LeaderEnd, so a label in the first place needs no
    // leader. With the point at (100, 100) and a label 20 high, the box starts at (106, 75) and
    // its last row is 94.
    constexpr int kGap = 6;
    // Beside the point first (above right), then places on a grid of half a
    // label's size around it, ring by ring; of the clear places found in a
    // ring and the few after it, the nearest. A grid finds the place just
    // past the end of a text line or above a block of lines, where rows and
    // columns through the point alone would not.
    const QPoint base(at.x() + kGap, at.y() - kGap - h + 1);
    // The floor of 2 keeps the places apart for a label one pixel wide or high, whose half would
    // be 0.
    const int sx = std::max(2, w / 2), sy = std::max(2, h / 2);
    // Ring k has 8 * k places, so a search that finds nothing clear tries 121 * 121 = 14641 of
    // them.
    constexpr int kRings = 60, kMoreRings = 3;
    // Squared distance from the point to the box, with 0 on an axis where the point lies within
    // the box's span.
    auto distance = [&](const QRect& r) {
        const long long dx = std::max({r.left() - at.x(), at.x() - r.right(), 0});
        const long long dy = std::max({r.top() - at.y(), at.y() - r.bottom(), 0});
        return dx * dx + dy * dy;
    };
    // Where rectangles of avoid overlap, the shared area counts once for each of them. That only
    // weighs in the choice between covered places; 0 still means clear.
    auto covered = [&](const QRect& r) {
        long long area = 0;
        for (const QRect& o : avoid)
            if (const QRect i = r & o; !i.isEmpty())
                area += (long long)i.width() * i.height();
        return area;
    };
    // The leader may cross only the texts under the point itself.
    auto leaderClear = [&](const QRect& r) {
        const QPoint end = LeaderEnd(at, r);
        // A label this near gets no leader, so there is nothing to cross.
        if (end == at)
            return true;
        for (const QRect& o : avoid)
            if (!o.contains(at) && SegmentMeets(at, end, o))
                return false;
        return true;
    };
    QRect best, crossing, least;
    // -1 means none found yet, as real distances and areas are not negative.
    long long bestD = -1, crossingD = -1, leastCovered = -1, leastD = -1;
    int lastRing = kRings;
    auto consider = [&](int i, int j) {
        // For a label 40 by 20, i = 1 and j = -1 move the first place 20 to the right and 10 up.
        const QRect r(base + QPoint(i * sx, j * sy), size);
        // The box grown by 2 pixels must also miss the point, so a candidate does not hide the
        // spot it names.
        if (!bounds.contains(r) || r.adjusted(-2, -2, 2, 2).contains(at))
            return;
        const long long d = distance(r);
        if (const long long c = covered(r); c > 0) {
            // The smaller covered area wins; distance decides only between equal areas.
            if (leastCovered < 0 || c < leastCovered || (c == leastCovered && d < leastD)) {
                least = r;
                leastCovered = c;
                leastD = d;
            }
        } else if (!leaderClear(r)) {
            if (crossingD < 0 || d < crossingD) {
                crossing = r;
                crossingD = d;
            }
        } else if (bestD < 0 || d < bestD) {
            best = r;
            bestD = d;
        }
    };
    // Each pass walks the edge of a square of places: the first loop takes its top and bottom
    // rows, the second the columns between them, so corners are not tried twice. Ring 0 is the
    // single place beside the point.
    for (int k = 0; k <= lastRing; ++k) {
        for (int i = -k; i <= k; ++i) {
            consider(i, -k);
            if (k)
                consider(i, k);
        }
        for (int j = -k + 1; j <= k - 1; ++j) {
            consider(-k, j);
            consider(k, j);
        }
        if (k == 0 && bestD >= 0)
            return best;  // beside the point
        // Only the first ring with a clear place shortens the search. If that is ring 2, rings 3
        // to 5 are still tried, because steps differ across and down and a later ring can hold a
        // nearer place.
        if (bestD >= 0 && lastRing == kRings)
            lastRing = std::min(kRings, k + kMoreRings);
    }
    if (bestD >= 0)
        return best;
    if (crossingD >= 0)
        return crossing;
    if (leastCovered >= 0)
        return least;
    // A point in a corner too small for any place: beside it, kept inside.
    QRect r(base, size);
    // The inner max keeps the upper limit from falling below the lower one, which std::clamp
    // requires. A label larger than bounds starts at their left or top edge and runs out at the
    // far side.
    r.moveLeft(std::clamp(r.left(), bounds.left(), std::max(bounds.left(), bounds.right() - w + 1)));
    r.moveTop(std::clamp(r.top(), bounds.top(), std::max(bounds.top(), bounds.bottom() - h + 1)));
    return r;
}

// Has to run before the other steps, which paint into these images with these fonts. The floor of
// 1 matters because a QImage with a zero side is null and cannot be painted on.
void SensorViewDrawing::Create(int w, int h)
{
    picture = QImage(std::max(w, 1), std::max(h, 1), QImage::Format_RGB32);
    panel = picture;
    // Assigning a QImage shares its pixels; this gives panel its own.
    panel.detach();
    // BeginFrame copies raw bytes from panel, so the two have to keep the same size and format.
    composition = QImage(picture.size(), QImage::Format_RGB32);
    picture.fill(viewcolour::ButtonFace);
    panel.fill(viewcolour::ButtonFace);
    composition.fill(viewcolour::ButtonFace);
    font20 = ArialFont(20, true);
    font16 = ArialFont(16, false);
    font36 = ArialFont(36, true);
    font48 = ArialFont(48, true);
}

int SensorViewDrawing::LineHeight(const QFont& f) const
{
    const QFontMetrics m(f);
    return m.height() + m.leading();
}

// Draws one line at cursor and moves cursor down by a line, also for an empty text, which leaves a
// blank row and returns an empty rectangle. Otherwise the result covers just the text, cut to the
// column, so that overlay and labels can be held off it.
QRect SensorViewDrawing::TextLine(QImage& img, int& cursor, const QRect& column, const QString& text, const QFont& f,
                                  const QColor& c)
{
    const int h = LineHeight(f);
    QRect used;
    if (!text.isEmpty()) {
        QPainter p(&img);
        p.setFont(f);
        p.setPen(c);
        const QRect line(column.left(), cursor, column.width(), h);
        constexpr int kFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
        used = p.boundingRect(line, kFlags, text) & line;
        // On its own background: readable over the engine overlay.
        p.fillRect(used, viewcolour::ButtonFace);
        p.drawText(line, kFlags, text);
    }
    cursor += h;
    return used;
}

// Replaces the whole composition with one message. The text stays in centredText until
// DrawStaticPicture or DrawNoPatternPanel clears it.
void SensorViewDrawing::DrawCentred(const QString& text, const QColor& colour)
{
    centredText = text;
    composition.fill(viewcolour::ButtonFace);
    QPainter p(&composition);
    p.setFont(font20);
    p.setPen(colour);
    p.drawText(composition.rect(), Qt::AlignCenter | Qt::TextWordWrap, text);
}

// The room for one cell's bar: between two separators lengthwise, and between the band's outer
// outline and the line along the cell squares.
QRect SensorViewDrawing::BarRegion(const SensorAnalyzer& a, int role, int position) const
{
    const PixelRect r = a.role(role).rect;
    const int sq = a.squareSize;
    const bool horizontal = role == BandTop || role == BandBottom;
    const int start = horizontal ? r.x0 : r.y0, end = horizontal ? r.x1 : r.y1;
    // With start 100 and a pitch of 10, position 2 gives p0 = 121 and p1 = 130. The region runs
    // from 121 to 129, between the separators at 120 and 130.
    const int p0 = start + cellPitch * position + 1;
    const int p1 = std::min(p0 + cellPitch - 1, end);
    switch (role) {
    case BandTop: return QRect(QPoint(p0, r.y0 + 1), QPoint(p1 - 1, r.y1 - sq - 2));
    case BandBottom: return QRect(QPoint(p0, r.y0 + sq + 2), QPoint(p1 - 1, r.y1 - 1));
    case BandLeft: return QRect(QPoint(r.x0 + 1, p0), QPoint(r.x1 - sq - 2, p1 - 1));
    default: return QRect(QPoint(r.x0 + sq + 2, p0), QPoint(r.x1 - 1, p1 - 1));
    }
}

// Besides painting picture and panel, this sets the pitch, side rectangles, brackets, circles and
// columns that the frame steps read, so it has to run before them and again when the layout
// changes.
void SensorViewDrawing::DrawStaticPicture(const SensorAnalyzer& a, bool rotated, const QString& serial,
                                          const std::vector<std::u16string>& infoLines)
{
    centredText.clear();
    picture.fill(viewcolour::ButtonFace);
    // Cells, brackets and BarRegion all count in this whole pixel pitch. The floor of 1 keeps
    // cells from landing on one another when size and gap are cut down to 0.
    cellPitch = std::max(1, int(a.cellSize + a.cellGap));
    const int cs = std::max(1, int(a.cellSize));
    const int sq = a.squareSize;
    QPainter p(&picture);
    p.setPen(viewcolour::Grey);
    // Controller circles go with a USB group on the bottom or the left band.
    int usbRole = -1;
    // With USB groups on several bands, the last band in role order decides.
    for (int role = 0; role < 4; ++role)
        for (const GroupMark& g : a.role(role).groups)
            if (g.usb)
                usbRole = role;
    emCircles.clear();
    pdCircles.clear();
    // Gives the list a band's circles go to, or null when the USB group is on neither the bottom
    // nor the left band; no circles are drawn then.
    auto circlesOf = [&](int role) -> std::vector<ControllerCircle>* {
        if (usbRole != BandBottom && usbRole != BandLeft)
            return nullptr;
        const bool em = usbRole == BandBottom ? (role == BandBottom || role == BandRight)
                                              : (role == BandLeft || role == BandTop);
        // Model K has them the other way round on the bottom.
        const bool swap = usbRole == BandBottom && modelLetter == 'K';
        return em != swap ? &emCircles : &pdCircles;
    };
    for (int role = 0; role < 4; ++role) {
        const SideBand& band = a.role(role);
        const PixelRect r = band.rect;
        // Stored for a band without cells too, and its brackets are cleared, so nothing of an
        // earlier layout is left for DrawFailure.
        sideRects[role] = FromPixel(r);
        brackets[role].clear();
        const int n = int(band.cells.size());
        if (!n)
            continue;
        const bool horizontal = role == BandTop || role == BandBottom;
        const int start = horizontal ? r.x0 : r.y0;
        // Cell squares at the inner edge: white for role-1 nodes.
        for (int j = 0; j < n; ++j) {
            // j is a place along the band, not the index of a cell; CellAt turns one into the
            // other.
            const SideCell& c = band.cells[size_t(band.CellAt(j))];
            const bool role1 = a.Nodes()[c.node].flags & nodeflag::kRole1;
            const int along = start + j * cellPitch;
            QRect sqr;
            switch (role) {
            case BandTop: sqr = QRect(along, r.y1 - sq, cs, sq); break;
            case BandBottom: sqr = QRect(along, r.y0 + 1, cs, sq); break;
            case BandLeft: sqr = QRect(r.x1 - sq, along, sq, cs); break;
            default: sqr = QRect(r.x0 + 1, along, sq, cs); break;
            }
            p.fillRect(sqr, role1 ? Qt::white : Qt::black);
        }
        // The line along the squares' outer edge, the band outline and the
        // separators between cells.
        p.setBrush(Qt::NoBrush);
        p.drawRect(sideRects[role]);
        for (int j = 1; j < n; ++j) {
            const int along = start + j * cellPitch;
            if (horizontal)
                p.drawLine(along, r.y0, along, r.y1);
            else
                p.drawLine(r.x0, along, r.x1, along);
        }
        switch (role) {
        case BandTop: p.drawLine(r.x0, r.y1 - sq - 1, r.x1, r.y1 - sq - 1); break;
        case BandBottom: p.drawLine(r.x0, r.y0 + sq + 1, r.x1, r.y0 + sq + 1); break;
        case BandLeft: p.drawLine(r.x1 - sq - 1, r.y0, r.x1 - sq - 1, r.y1); break;
        default: p.drawLine(r.x0 + sq + 1, r.y0, r.x0 + sq + 1, r.y1); break;
        }
        // Group brackets outside the band with their node counts.
        const int legNear = rotated ? 4 : 2, legFar = rotated ? 12 : 8;
        // Above and below a band the count box is at least a line of text
        // high, so the count is never cut.
        const int boxFar = std::max(rotated ? ((role == BandLeft || role == BandRight) ? 28 : 22) : 18,
                                    horizontal ? legNear + QFontMetrics(font16).height() : 0);
        QPen pen(rotated ? QColor(30, 30, 30) : viewcolour::Grey, rotated ? 2 : 1);
        int offset = 0;
        for (const GroupMark& g : band.groups) {
            const int len = g.count * cellPitch;
            // Groups follow one another by their counts. With a pitch of 10, counts 3 and 2 and a
            // band from 0 to 100, the spans are 0 to 30 and 30 to 50; in a reversed band they are
            // 70 to 100 and 50 to 70.
            int s0 = band.reversed ? (horizontal ? r.x1 : r.y1) - offset - len : start + offset;
            offset += len;
            const int s1 = s0 + len;
            QRect box;
            p.setPen(pen);
            auto seg = [&](int a0, int b0, int a1, int b1) { p.drawLine(a0, b0, a1, b1); };
            switch (role) {
            case BandTop:
                seg(s0, r.y0 - legNear, s0, r.y0 - legFar);
                seg(s1, r.y0 - legNear, s1, r.y0 - legFar);
                seg(s0, r.y0 - legFar, s1, r.y0 - legFar);
                box = QRect(QPoint(s0, r.y0 - boxFar), QPoint(s1, r.y0 - legNear));
                break;
            case BandBottom:
                seg(s0, r.y1 + legNear, s0, r.y1 + legFar);
                seg(s1, r.y1 + legNear, s1, r.y1 + legFar);
                seg(s0, r.y1 + legFar, s1, r.y1 + legFar);
                box = QRect(QPoint(s0, r.y1 + legNear), QPoint(s1, r.y1 + boxFar));
                break;
            case BandLeft:
                seg(r.x0 - legNear, s0, r.x0 - legFar, s0);
                seg(r.x0 - legNear, s1, r.x0 - legFar, s1);
                seg(r.x0 - legFar, s0, r.x0 - legFar, s1);
                box = QRect(QPoint(r.x0 - boxFar, s0), QPoint(r.x0 - legNear, s1));
                break;
            default:
                seg(r.x1 + legNear, s0, r.x1 + legFar, s0);
                seg(r.x1 + legNear, s1, r.x1 + legFar, s1);
                seg(r.x1 + legFar, s0, r.x1 + legFar, s1);
                box = QRect(QPoint(r.x1 + legNear, s0), QPoint(r.x1 + boxFar, s1));
                break;
            }
            // Counts are drawn on their own background over the bracket's bar.
            p.setFont(font16);
            p.setPen(viewcolour::Text);
            p.setBackgroundMode(Qt::OpaqueMode);
            p.setBackground(viewcolour::ButtonFace);
            p.drawText(box, Qt::AlignCenter, QString::number(g.count));
            p.setBackgroundMode(Qt::TransparentMode);
            QRect span = horizontal ? QRect(QPoint(s0, r.y0), QPoint(s1, r.y1)) : QRect(QPoint(r.x0, s0), QPoint(r.x1, s1));
            // DrawFailure looks a group up by these low four bits of its board number. A group
            // past the 32nd of a band is drawn but not kept, so it cannot be outlined on its own.
            if (brackets[role].size() < 32)
                brackets[role].push_back({span, uint8_t(g.board & 0x0F)});
            if (auto* list = circlesOf(role); list && list->size() < 32) {
                // On the band's middle line, one cell inside the group from its first node,
                // reaching one pixel past the band: clear of the brackets and counts outside it.
                const int half = (horizontal ? r.y1 - r.y0 : r.x1 - r.x0) / 2 + 1;
                // In a reversed band the group's first node lies at the s1 end.
                const int along = band.reversed ? s1 - cs : s0 + cs;
                const int mid = horizontal ? (r.y0 + r.y1) / 2 : (r.x0 + r.x1) / 2;
                const int cx = horizontal ? along : mid, cy = horizontal ? mid : along;
                // The whole board number is kept here, not just four bits; DrawControllerRings
                // compares it with the controller to ring.
                list->push_back({cx - half, cy - half, cx + half, cy + half, g.board, 0, false});
                p.setPen(pen);
                p.drawEllipse(QRect(QPoint(cx - half, cy - half), QPoint(cx + half, cy + half)));
            }
            if (g.usb) {
                // "USB" in the corner square where this band meets its neighbour.
                const PixelRect L = a.role(BandLeft).rect, T = a.role(BandTop).rect, R = a.role(BandRight).rect,
                                B = a.role(BandBottom).rect;
                QRect corner;
                int align = Qt::AlignCenter;
                // The bottom and left bands share the lower left corner. A USB group on the top
                // band uses the upper left corner, one on the right band the upper right.
                if (role == BandBottom || role == BandLeft) {
                    corner = QRect(QPoint(L.x0, B.y0), QPoint(L.x1, B.y1));
                    align = Qt::AlignHCenter | Qt::AlignBottom;
                } else if (role == BandTop) {
                    corner = QRect(QPoint(L.x0 - 20, T.y0), QPoint(L.x1, T.y1));
                } else {
                    corner = QRect(QPoint(R.x0, T.y0), QPoint(R.x1, T.y1));
                }
                p.setPen(viewcolour::Text);
                p.drawText(corner, align, QStringLiteral("USB"));
            }
        }
        // Brackets and counts have changed the pen; the next band's outline and separators need
        // the grey one again.
        p.setPen(viewcolour::Grey);
    }
    // Numbered only now, when every band has added its circles.
    NumberControllerCircles(emCircles);
    NumberControllerCircles(pdCircles);
    // Panel inside the bands: information on the left, scan lines and the
    // verdict on the right.
    const QRect top = sideRects[BandTop];
    int y0 = sideRects[BandLeft].top() + 5, y1 = sideRects[BandLeft].bottom();
    // A left band without cells cannot give the panel its height, so the panel goes between the
    // top and bottom bands with 10 pixels to spare.
    if (a.role(BandLeft).cells.empty()) {
        y0 = top.bottom() + 10;
        y1 = sideRects[BandBottom].top() - 10;
    }
    panelFrame = QRect(QPoint(top.left() + 10, y0), QPoint(top.right() - 10, y1));
    // A frame starting at 100 and 401 wide has its middle at 300: the information column runs from
    // 100 to 300 and the right column starts at 310.
    const int mid = panelFrame.left() + panelFrame.width() / 2;
    infoColumn = QRect(QPoint(panelFrame.left(), panelFrame.top()), QPoint(mid, panelFrame.bottom()));
    scanColumn = QRect(QPoint(mid + 10, panelFrame.top() + 38), QPoint(panelFrame.right(), panelFrame.bottom()));
    // A starting value; DrawScanLines moves it to the end of its lines.
    resultTop = panelFrame.top() + 38;
    infoCursor = panelFrame.top();
    // TextLine opens its own painter on picture, and Qt allows only one active painter on an
    // image.
    p.end();
    pictureText.clear();
    pictureText.push_back(TextLine(picture, infoCursor, infoColumn, serial, font36, viewcolour::Pass));
    for (const auto& line : infoLines)
        pictureText.push_back(TextLine(picture, infoCursor, infoColumn, qs(line), font16, viewcolour::Text));
    // Blank lines gave empty rectangles, which cover nothing that has to be kept clear.
    std::erase_if(pictureText, [](const QRect& r) { return r.isEmpty(); });
    // DrawStatus starts its lines here, just below the information.
    savedCursor = infoCursor;
    panel = picture.copy();
    panelText = pictureText;
}

// Paints straight into composition with fixed margins, without picture, panel or BeginFrame. The
// status lines are optional and follow the information in the same column.
void SensorViewDrawing::DrawNoPatternPanel(const QString& serial, const std::vector<std::u16string>& infoLines,
                                           const std::vector<StatusLine>* status, const ViewTextTables& t)
{
    centredText.clear();
    const int w = composition.width(), h = composition.height();
    composition.fill(viewcolour::ButtonFace);
    panelFrame = QRect(QPoint(200, 50), QPoint(w - 200, h - 80));
    // In a composition 1000 wide this column runs from 230 to 500 and the right one from 510 to
    // 740, inside a frame from 200 to 800.
    infoColumn = QRect(QPoint(230, 80), QPoint((w - 400) / 2 + 200, h - 80));
    scanColumn = QRect(QPoint((w - 400) / 2 + 210, 88), QPoint(w - 260, h - 80));
    resultTop = 88;
    int cursor = 80;
    TextLine(composition, cursor, infoColumn, serial, font36, viewcolour::Pass);
    for (const auto& line : infoLines)
        TextLine(composition, cursor, infoColumn, qs(line), font16, viewcolour::Text);
    if (status)
        for (const StatusLine& l : *status)
            TextLine(composition, cursor, infoColumn, qs(l.text), font16,
                     l.tone == LineTone::Fail ? viewcolour::Fail : l.tone == LineTone::Pass ? viewcolour::Pass : viewcolour::Text);
    // DrawResult keeps its box below scanCursor, which may still hold a place from an earlier
    // frame. With 88 here the box starts at 88 + 44 = 132, or higher on a surface too low for it.
    scanCursor = resultTop;
    DrawResult(TestResult::Error, t);
    // Opened only now, because TextLine and DrawResult use painters of their own on composition.
    QPainter p(&composition);
    p.setPen(QPen(QColor(100, 100, 100), 10));
    p.setBrush(Qt::NoBrush);
    p.drawRect(panelFrame);
}

// The rings go into panel, so each later BeginFrame carries them along. DrawStatus rebuilds panel
// from picture and wipes them, so they have to be drawn after it.
void SensorViewDrawing::DrawControllerRings(const DeviceStatus& status)
{
    QPainter p(&panel);
    p.setPen(QPen(QColor(250, 0, 0), 3));
    p.setBrush(Qt::NoBrush);
    for (const bool pd : {false, true}) {
        // A negative number means this list gets no ring.
        const int ringed = RingedController(status, pd);
        for (const ControllerCircle& c : pd ? pdCircles : emCircles)
            if (ringed >= 0 && c.controller == ringed)
                p.drawEllipse(QRect(QPoint(c.x0, c.y0), QPoint(c.x1, c.y1)));
    }
}

// Starts from the picture without status, so the former lines disappear together with their
// rectangles in panelText.
void SensorViewDrawing::DrawStatus(const std::vector<StatusLine>& lines)
{
    panel = picture.copy();
    panelText = pictureText;
    int cursor = savedCursor;
    for (const StatusLine& l : lines) {
        const QColor c = l.tone == LineTone::Fail ? viewcolour::Fail : l.tone == LineTone::Pass ? viewcolour::Pass : viewcolour::Text;
        // A line that would pass the column's bottom is dropped, and so are those after it.
        if (cursor + LineHeight(font16) > infoColumn.bottom())
            break;
        if (const QRect r = TextLine(panel, cursor, infoColumn, qs(l.text), font16, c); !r.isEmpty())
            panelText.push_back(r);
    }
}

// How far the counts above and below a band reach outside it when the view is not rotated. It is
// the same sum as boxFar in DrawStaticPicture with legNear 2, so the two have to change together;
// a font 19 high gives 21.
int SensorViewDrawing::CountReach() const
{
    return std::max(18, 2 + QFontMetrics(font16).height());
}

// Comes before the frame's other steps, as it overwrites the whole composition and empties the
// lists they add to. resultTop is not reset here: it holds its value until DrawScanLines sets it.
void SensorViewDrawing::BeginFrame()
{
    // Same size and format: a plain copy of the bytes, no new allocation.
    std::copy_n(panel.constBits(), panel.sizeInBytes(), composition.bits());
    scanCursor = scanColumn.top();
    frameText = panelText;
    frameLines.clear();
    labels.clear();
    overlayLabels.clear();
    engineLabels.clear();
}

void SensorViewDrawing::DrawBars(const SensorAnalyzer& a, const std::vector<CellVisit>& visits)
{
    QPainter p(&composition);
    for (const CellVisit& v : visits) {
        const QRect region = BarRegion(a, v.role, v.position);
        if (region.isEmpty())
            continue;
        const bool horizontal = v.role == BandTop || v.role == BandBottom;
        // Averages from -255 to 245 spread over this depth. At a depth of 40, an average of 0
        // gives 40 * 255 / 500 = 20 pixels and 245 gives all 40. The bar grows outward from the
        // cell squares.
        const int depth = horizontal ? region.height() : region.width();
        // An average above 245 would overrun the region.
        const int len = std::min(depth, depth * (int(v.average) + 255) / 500);
        QRect bar;
        switch (v.role) {
        case BandTop: bar = QRect(region.left(), region.bottom() - len + 1, region.width(), len); break;
        case BandBottom: bar = QRect(region.left(), region.top(), region.width(), len); break;
        case BandLeft: bar = QRect(region.right() - len + 1, region.top(), len, region.height()); break;
        default: bar = QRect(region.left(), region.top(), len, region.height()); break;
        }
        p.fillRect(bar, viewcolour::Pass);
    }
}

// Cuts out only the texts in frameText at the time of the call. Scan lines, notices and the
// verdict added later are not cut out; they paint their own background over what is there.
QRegion SensorViewDrawing::GlassOffTexts(const SensorAnalyzer& a) const
{
    QRegion clip(GlassArea(a));
    for (const QRect& r : frameText)
        clip -= r;
    return clip;
}

void SensorViewDrawing::DrawTracks(const SensorAnalyzer& a)
{
    if (a.tracks().empty())
        return;
    QPainter p(&composition);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRegion(GlassOffTexts(a));
    QPolygon line;
    auto draw = [&](const TrackRing& ring, const QPen& pen) {
        line.resize(int(ring.size()));
        for (size_t i = 0; i < ring.size(); ++i)
            line.setPoint(int(i), ring.at(i).sx, ring.at(i).sy);
        p.setPen(pen);
        // A polyline needs two points, so a trail of one is shown as a dot.
        if (line.size() > 1)
            p.drawPolyline(line);
        else if (line.size() == 1)
            p.drawPoint(line.point(0));
    };
    // The thin line through the points goes first, so a reported track's path lies over it.
    for (const AnalyzerTrack& t : a.tracks()) {
        draw(t.points, QPen(viewcolour::Grey, 1));
        if (t.reported)
            draw(t.path, QPen(viewcolour::Check, 2));
    }
}

// Has to follow the frame's other texts, since labels avoid only what frameText holds by now. Both
// result lists are emptied before the early return, so a frame with nothing to label keeps no old
// ones.
void SensorViewDrawing::DrawTrackLabels(const SensorAnalyzer& a)
{
    labels.clear();
    engineLabels.clear();
    if (a.tracks().empty() && overlayLabels.empty())
        return;
    QPainter p(&composition);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font16);
    const QFontMetrics m(font16);
    const QRect glass = GlassArea(a);
    // A copy: each label placed below is added to it and pushes later labels away, while frameText
    // stays as it was.
    std::vector<QRect> avoid = frameText;
    const QRegion offTexts = GlassOffTexts(a);
    // A label moved away from its point is tied to it by a thin line; each
    // is drawn on its own background, readable over strips and trails.
    auto draw = [&](const QPoint& at, const QString& text, const QColor& colour) {
        const QRect box = PlaceLabel(at, QSize(m.horizontalAdvance(text) + 2, m.height()), glass, avoid);
        if (const QPoint end = LeaderEnd(at, box); end != at) {
            // Aliased, point by point: a leader placed clear of the texts
            // stays off them, and from a point under a text it starts at the
            // text's edge (a clip region did not hold aliased lines back).
            const int steps = std::max(std::abs(end.x() - at.x()), std::abs(end.y() - at.y()));
            // steps is above 8 here, since LeaderEnd returns another point only beyond that, so
            // the division never meets 0. From (100, 100) to (112, 94) it is 12, which gives 13
            // points, one for each pixel along the longer axis.
            QPolygon dots;
            for (int i = 0; i <= steps; ++i)
                if (const QPoint q = at + (end - at) * i / steps; offTexts.contains(q))
                    dots << q;
            p.setRenderHint(QPainter::Antialiasing, false);
            p.setPen(QPen(viewcolour::Grey, 1));
            p.drawPoints(dots);
            p.setRenderHint(QPainter::Antialiasing);
        }
        p.fillRect(box, viewcolour::ButtonFace);
        p.setPen(colour);
        p.drawText(box, Qt::AlignCenter, text);
        avoid.push_back(box);
        return box;
    };
    // The engine's own labels first, where it put them when that is clear.
    for (const OverlayLabel& l : overlayLabels)
        engineLabels.push_back({0, draw(l.at, l.text, l.colour), l.at});
    for (const AnalyzerTrack& t : a.tracks()) {
        // The label hangs on the newest point of the track's path, or of its points while the path
        // is empty.
        const TrackRing& last = t.path.empty() ? t.points : t.path;
        if (!t.reported || last.empty())
            continue;
        const QPoint at(last.newest().sx, last.newest().sy);
        const QString text = TrackLabel(t);
        if (text.isEmpty())
            continue;
        labels.push_back({t.id(), draw(at, text, viewcolour::Text), at});
    }
}

// Triangles come first, so that segments and markers lie over the fills. The texts are not drawn
// here but kept in overlayLabels for DrawTrackLabels.
void SensorViewDrawing::DrawOverlay(SensorAnalyzer& a)
{
    const DebugOverlay* o = a.Overlay();
    if (!o)
        return;
    QPainter p(&composition);
    p.setRenderHint(QPainter::Antialiasing);
    // On the glass, around the information and status texts: the strips of
    // the higher details washed them out.
    p.setClipRegion(GlassOffTexts(a));
    auto at = [&](int x, int y) {
        const TrackPoint s = a.Screen(x, y);
        return QPoint(s.sx, s.sy);
    };
    auto packed = [&](uint32_t v) { return at(PointX(v), PointY(v)); };
    auto colour = [](uint32_t argb) { return QColor::fromRgba(ShownOverlayColour(argb, viewcolour::ButtonFace)); };
    // Bounded walks: a frame's lists are the engine's, never trusted to end.
    constexpr int kMost = 100000;
    p.setPen(Qt::NoPen);
    int n = 0;
    // The count stops the walk even if the list leads back into itself.
    for (const OverlayTriangle* t = o->triangles.head; t && n < kMost; t = t->next, ++n) {
        const QPoint corners[3] = {packed(t->p0), packed(t->p1), packed(t->p2)};
        p.setBrush(colour(t->colour));
        p.drawPolygon(corners, 3);
    }
    n = 0;
    for (const OverlaySegment* s = o->segments.head; s && n < kMost; s = s->next, ++n) {
        p.setPen(QPen(colour(s->colour), 1));
        p.drawLine(packed(s->a), packed(s->b));
    }
    n = 0;
    for (const OverlayMarker* m = o->markers.head; m && n < kMost; m = m->next, ++n) {
        // Marker offsets are in logical units like the anchor.
        p.setPen(QPen(colour(m->colour), 1));
        p.drawLine(at(m->x + m->dx1, m->y + m->dy1), at(m->x + m->dx2, m->y + m->dy2));
    }
    // The labels are placed once every text of the frame is known.
    n = 0;
    // Far lower than for shapes, because DrawTrackLabels searches a place for each text and may
    // try thousands.
    constexpr int kMostLabels = 64;
    // Without a length, fromUtf16 reads up to a zero, so each text has to end with one.
    for (const OverlayText* t = o->texts.head; t && n < kMostLabels; t = t->next, ++n)
        overlayLabels.push_back({at(t->x, t->y), QString::fromUtf16(t->text), colour(t->colour)});
}

void SensorViewDrawing::DrawScanLines(const QString& heading, const QString& numbers, const QString& touches)
{
    const int h = LineHeight(font20);
    for (const QString& s : {heading, numbers, touches}) {
        // An empty string takes no row. One that would pass the column's bottom is skipped and
        // does not enter frameLines either.
        if (s.isEmpty() || scanCursor + h > scanColumn.bottom())
            continue;
        frameText.push_back(TextLine(composition, scanCursor, scanColumn, s, font20, viewcolour::Text));
        frameLines.push_back(s);
    }
    // DrawResult measures from here; a notice drawn afterwards moves only scanCursor.
    resultTop = scanCursor;
}

// Runs between DrawScanLines and DrawResult: it writes at scanCursor and moves it on, and the
// verdict box then keeps below it.
void SensorViewDrawing::DrawNotice(const QString& text)
{
    const int h = LineHeight(font20);
    QPainter p(&composition);
    p.setFont(font20);
    p.setPen(viewcolour::Error);
    // As many lines as the text takes, at most three.
    const QRect room(scanColumn.left(), scanCursor, scanColumn.width(), 3 * h);
    const QRect used = p.fontMetrics().boundingRect(room, Qt::AlignLeft | Qt::TextWordWrap, text);
    p.fillRect(used & room, viewcolour::ButtonFace);  // readable over the overlay
    p.drawText(room, Qt::AlignLeft | Qt::TextWordWrap, text);
    frameText.push_back(used & room);
    frameLines.push_back(text);
    // Moves on by the height used, held between one and three lines, plus a quarter line: with h =
    // 24 and a text 48 high, by 48 + 6 = 54.
    scanCursor += std::min(std::max(used.height(), h), 3 * h) + h / 4;
}

void SensorViewDrawing::DrawResult(TestResult r, const ViewTextTables& t)
{
    // The box starts half as far down again as the scan lines ended: 160 gives 240. Notices can
    // push it lower, and the surface's height has the last word.
    const int t0 = resultTop;
    const int lh = LineHeight(font48);
    int top = t0 + t0 / 2;
    // Below any notice lines drawn under the scan lines.
    top = std::max(top, scanCursor + 4);
    // The box stays on the surface however low the scan lines ended.
    top = std::min(top, composition.height() - 2 * lh - 4);
    const QRect box(QPoint(scanColumn.left(), top), QPoint(scanColumn.right() + 10, top + 2 * lh));
    const QColor c = ResultColour(r);
    QPainter p(&composition);
    p.fillRect(box, viewcolour::ButtonFace);  // readable over the overlay
    p.setFont(font48);
    p.setPen(c);
    p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, QString::fromStdU16String(t.labels[ResultRow(r)]));
    p.setPen(QPen(c, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(box);
    // One pixel more on each side takes in the outline, which is 2 wide, so labels stay off it as
    // well.
    frameText.push_back(box.adjusted(-1, -1, 1, 1));
}

// Comes after DrawBars, since the fill of a bad cell covers its whole bar region. The outlines use
// the brackets and side rectangles DrawStaticPicture stored.
void SensorViewDrawing::DrawFailure(const SensorAnalyzer& a, const FrameJudge& j, const std::vector<CellVisit>& visits,
                                    const QString& serial)
{
    QPainter p(&composition);
    for (const CellVisit& v : visits)
        if (v.bad)
            p.fillRect(BarRegion(a, v.role, v.position), viewcolour::BadCell);
    // The serial is the first line of the information column; its row is blanked and written again
    // in the failure colour.
    p.fillRect(QRect(infoColumn.left(), infoColumn.top(), infoColumn.width(), LineHeight(font36)), viewcolour::ButtonFace);
    p.setFont(font36);
    p.setPen(viewcolour::Fail);
    p.drawText(QRect(infoColumn.left(), infoColumn.top(), infoColumn.width(), LineHeight(font36)),
               Qt::AlignLeft | Qt::AlignVCenter, serial);
    p.setPen(QPen(viewcolour::Outline, 3));
    p.setBrush(Qt::NoBrush);
    // The judge counts sides as top, bottom, left, right, while brackets and sideRects are indexed
    // by band role.
    constexpr int kRoleOfSide[4] = {BandTop, BandBottom, BandLeft, BandRight};
    for (int side = 0; side < 4; ++side) {
        if (!(j.sideMask & SideMaskBit(side)))
            continue;
        const int role = kRoleOfSide[side];
        bool any = false;
        for (const auto& b : brackets[role]) {
            const auto& groups = j.badGroups[side];
            if (std::find(groups.begin(), groups.end(), b.group) != groups.end()) {
                p.drawRect(b.rect);
                any = true;
            }
        }
        // When none of the side's bad groups has a stored bracket, the whole band is outlined, so
        // the side is still marked.
        if (!any)
            p.drawRect(sideRects[role]);
    }
}

} // namespace panel
