// What the Sensors Performance view draws, on QImage surfaces: the static
// picture of the frame (bands, cells, group brackets), the information and
// status panel, the per-frame cell bars, the scan lines, the verdict box and
// the failure marks. The frame thread draws; the window shows copies.
#pragma once

#include "panel/analyzer/CellVerdict.h"
#include "panel/analyzer/SensorAnalyzer.h"
#include "panel/analyzer/ViewTextTables.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QRegion>
#include <QString>
#include <utility>
#include <vector>

namespace panel {

namespace viewcolour {
inline const QColor Fail(255, 0, 0), Pass(0, 200, 0), Check(0, 0, 200), Error(255, 128, 0);
inline const QColor Grey(150, 150, 150), Text(62, 62, 62), BadCell(200, 0, 0), Outline(230, 0, 0);
inline const QColor ButtonFace(240, 240, 240);
} // namespace viewcolour

// The frame's glass: the area between the bands' inner edges (the top
// band's length when there are no side bands). The engine overlay and the
// tracks are drawn only there, never over the bands or past them.
QRect GlassArea(const engine::SensorAnalyzer& a);

// An overlay colour as the view shows it on `background`: an opaque colour
// that would hardly differ from it (the engines' white touch marks on the
// light grey) becomes dark, keeping its alpha; faint fills stay as they are.
QRgb ShownOverlayColour(QRgb argb, const QColor& background);

// Where a label of `size` goes for its point `at`: beside it when that is
// clear, else the nearest place inside `bounds` that meets none of `avoid`
// (texts, other labels) and whose leader to the point crosses none of them
// but those under the point; failing that the nearest clear place, and
// with no clear place the one that covers the least of them. A label never
// covers its own point.
QRect PlaceLabel(const QPoint& at, const QSize& size, const QRect& bounds, const std::vector<QRect>& avoid);
// Where the leader of a label placed at `box` for its point `at` ends; the
// same point when the label is close enough to need none.
QPoint LeaderEnd(const QPoint& at, const QRect& box);
// A track's label: the id the engine reports for its touch, the same number
// the engine's own label shows; nothing while the touch has none.
inline QString TrackLabel(const engine::AnalyzerTrack& t)
{
    return t.engineId() >= 0 ? QString::number(t.engineId()) : QString();
}

class SensorViewDrawing {
public:
    void Create(int width, int height);
    int width() const { return picture.width(); }
    // How far the group counts reach above the top band (unrotated).
    int CountReach() const;
    int height() const { return picture.height(); }

    // A whole surface with one centred line (waiting, refused, no device).
    void DrawCentred(const QString& text, const QColor& colour);
    // The last centred line, until the frame's picture replaces it.
    QString centredText;
    // Static picture and the information lines, once per device load.
    void DrawStaticPicture(const engine::SensorAnalyzer& a, bool rotated, const QString& serial,
                           const std::vector<std::u16string>& infoLines);
    // Panel of a device without scan pattern: information, status, ERROR.
    void DrawNoPatternPanel(const QString& serial, const std::vector<std::u16string>& infoLines,
                            const std::vector<engine::StatusLine>* status, const engine::ViewTextTables& t);
    // Every second: picture → panel, then the status section below the
    // information lines.
    // Outlines the circles of the controllers the status names as failing.
    void DrawControllerRings(const engine::DeviceStatus& status);
    void DrawStatus(const std::vector<engine::StatusLine>& lines);
    // Each frame: panel → composition, then bars, scan lines and verdict.
    void BeginFrame();
    void DrawBars(const engine::SensorAnalyzer& a, const std::vector<engine::CellVisit>& visits);
    // The followed touches: engine samples as a thin line, the output path
    // thicker. A record the engine does not report as a touch is drawn
    // grey only. Both stay off the texts, which read the same over any path.
    void DrawTracks(const engine::SensorAnalyzer& a);
    // The labels, once the texts are drawn: first the engine overlay's own
    // labels, then the id of each reported touch near its newest point;
    // each clear of the frame's texts and of the labels placed before it.
    void DrawTrackLabels(const engine::SensorAnalyzer& a);
    // What the engine drew into its debug overlay this frame (strips,
    // triangles, lines and markers) over the frame's glass, around the
    // texts already there; its labels wait for DrawTrackLabels.
    void DrawOverlay(engine::SensorAnalyzer& a);
    void DrawScanLines(const QString& heading, const QString& numbers, const QString& touches = {});
    void DrawNotice(const QString& text);
    void DrawResult(engine::TestResult r, const engine::ViewTextTables& t);
    void DrawFailure(const engine::SensorAnalyzer& a, const engine::FrameJudge& j,
                     const std::vector<engine::CellVisit>& visits, const QString& serial);

    QImage picture, panel, composition;

    // Layout records.
    QRect panelFrame, infoColumn, scanColumn;
    int infoCursor = 0, savedCursor = 0, scanCursor = 0, resultTop = 0;
    int cellPitch = 1;
    struct Bracket {
        QRect rect;
        uint8_t group;
    };
    std::vector<Bracket> brackets[4];  // by band role
    // Controller circles (only with the USB group on the bottom or left band).
    std::vector<engine::ControllerCircle> emCircles, pdCircles;
    char modelLetter = 0;  // K exchanges the two lists
    QRect sideRects[4];                // by band role

    QFont font20, font16, font36, font48;

    // Where texts are on the picture, the panel and this frame's
    // composition; the labels of the tracks keep clear of them.
    std::vector<QRect> pictureText, panelText, frameText;
    // The lines this frame added to the scan column (scan lines, notices).
    std::vector<QString> frameLines;
    // Each drawn label of a track: its id, its rectangle on the composition
    // and the point it labels.
    struct PlacedLabel {
        int id = 0;
        QRect box;
        QPoint at;
    };
    std::vector<PlacedLabel> labels;
    // The engine overlay's labels of this frame: where the engine put them,
    // and where they are drawn.
    struct OverlayLabel {
        QPoint at;
        QString text;
        QColor colour;
    };
    std::vector<OverlayLabel> overlayLabels;
    std::vector<PlacedLabel> engineLabels;  // id 0

    // Bar region of a judged cell (along its band, between outer edge and squares).
    QRect BarRegion(const engine::SensorAnalyzer& a, int role, int position) const;

private:
    int LineHeight(const QFont& f) const;
    // The glass less the texts drawn so far this frame: where the tracks,
    // the leaders and the engine overlay may draw.
    QRegion GlassOffTexts(const engine::SensorAnalyzer& a) const;
    // Draws a line at the cursor and returns where its text is (empty
    // without text).
    QRect TextLine(QImage& img, int& cursor, const QRect& column, const QString& text, const QFont& f,
                   const QColor& c);
};

} // namespace panel
