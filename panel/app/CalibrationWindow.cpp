/*
 * Shows the calibration session as a frameless window and passes mouse and key input back to it. A
 * 33 ms timer drives everything: each tick advances the animations, repaints the changed parts
 * into an off-screen image and then lets the session judge the current contact and ask for
 * closing. Paint events merely copy that image. The singleton owns the session and outlives the
 * widget, which exists from a successful open until its close event. That event ends the session,
 * schedules the widget's deletion and posts the final state to the owner.
 */
#include "CalibrationWindow.h"

#include "LangStrings.h"
#include "platform/display/ScreenRotation.h"
#include "ui/Dialog.h"
#include "ui/EmulatedTouch.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <chrono>

namespace panel {

namespace {

QString qs(const std::u16string& s) { return QString::fromStdU16String(s); }

QFont arial(int pixels)
{
    QFont f(QStringLiteral("Arial"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixels);
    return f;
}

QColor black(int alpha) { return QColor(0, 0, 0, std::clamp(alpha, 0, 255)); }

// Milliseconds since the first call, from a monotonic clock. The 32-bit value wraps after about
// 49.7 days, so only differences between two readings mean anything.
uint32_t tickCount()
{
    static QElapsedTimer t = [] {
        QElapsedTimer e;
        e.start();
        return e;
    }();
    return uint32_t(t.elapsed());
}

// Draws around the target's centre, which the translation makes the origin. Every opacity is a
// fraction of the target's alpha, so the whole figure fades as one: at alpha 255 the leader line
// gets 150, at alpha 51 it gets 30.
void drawTarget(QPainter& p, const CalTarget& t, const QString& label)
{
    const int A = t.alpha, T = t.bracketAlpha;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.translate(t.x, t.y);
    p.setPen(QPen(black(A * 150 / 255), 1));
    p.drawLine(0, 0, 35, -35);
    p.drawLine(36, -35, 40, -35);
    p.setFont(arial(11));
    const QFontMetrics fm(p.font());
    // Distance from the wanted middle of the text down to its baseline. With an ascent of 10 and a
    // height of 13 it is 10 - 6 = 4.
    const int baseline = fm.ascent() - fm.height() / 2;
    // A fainter copy one pixel up and to the right goes first, so the label proper covers it and
    // leaves a soft edge.
    p.setPen(black(A * 50 / 255));
    p.drawText(41, -36 + baseline, label);
    p.setPen(black(A * 150 / 255));
    p.drawText(40, -35 + baseline, label);
    // Centre dot and ring.
    QRadialGradient g(0, 0, 8);
    g.setColorAt(0, black(A));
    g.setColorAt(1, black(A * 30 / 255));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(QRectF(-8, -8, 16, 16));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(black(A * 50 / 255), 5));
    p.drawEllipse(QRectF(-11, -11, 22, 22));
    p.setPen(QPen(black(A * 50 / 255), 3));
    p.drawEllipse(QRectF(-11, -11, 22, 22));
    if (T > 15) {
        // The corner brackets close in as they become opaque: c is 34 at T = 16 and 30 at T = 255.
        const int c = ((255 - T) * 10 / 255 + 60) / 2;
        p.setPen(QPen(black(T * A / 255), 2));
        for (int i = 0; i < 4; ++i) {
            p.drawLine(c - 10, c, c, c);
            p.drawLine(c, c - 10, c, c - 1);
            // Four quarter turns make a full circle, so the transform is back where it was for the
            // arcs that follow.
            p.rotate(90);
        }
    }
    // Clockwise arcs on screen: Qt's angles run the other way.
    p.save();
    // This rotation sits in its own save and restore, otherwise it would add to the tick ring's
    // angle below.
    p.rotate(t.arcAngle);
    p.setPen(QPen(black(A * 220 / 255), 2));
    for (int i = 0; i < 4; ++i) {
        // Qt counts arc angles in sixteenths of a degree. Each arc runs from 5 to 85 degrees of
        // its quarter, which leaves gaps of 10 degrees between neighbours.
        p.drawArc(QRectF(-18, -18, 36, 36), -5 * 16, -80 * 16);
        p.rotate(90);
    }
    p.restore();
    p.rotate(t.tickAngle);
    const int r = t.size / 2;
    for (int k = 0; k < 36; ++k) {
        // Of the 36 ticks, numbers 0, 9, 18 and 27 are longer and thicker and mark the quarters.
        if (k % 9 == 0) {
            p.setPen(QPen(black(A * 230 / 255), 2));
            p.drawLine(r - 10, 0, r, 0);
        } else {
            p.setPen(QPen(black(A * 230 / 255), 1));
            p.drawLine(r - 5, 0, r, 0);
        }
        p.rotate(10);
    }
    p.restore();
}

// The highlight sets how dark the body is. At 120 the flat fill has opacity 47 and the gradient
// 23; both grow with it until 250, from where they drop to a constant 20.
void drawButton(QPainter& p, const CalButton& b)
{
    const int A = 255, h = b.highlight;
    const QRect body(b.left + 2, b.top + 2, b.width - 5, b.height - 5);
    int solid, g;
    if (h >= 250) {
        solid = A * 20 / 255;
        g = A * 20 / 255;
    } else {
        solid = A * (h * 100 / 255) / 255;
        g = A * (h * 50 / 255) / 255;
    }
    p.fillRect(body, black(solid));
    QLinearGradient lg(b.left, b.top, b.left + b.width, b.top + b.height);
    lg.setColorAt(0, black(g));
    lg.setColorAt(1, QColor(255, 255, 255, g));
    p.fillRect(body, lg);
    p.setFont(arial(12));
    const QString text = qs(GetLangString(b.textId));
    p.setPen(black(A * 50 / 255));
    p.drawText(QRect(b.left + 1, b.top + 1, b.width, b.height), Qt::AlignCenter, text);
    p.setPen(black(A));
    p.drawText(QRect(b.left, b.top, b.width, b.height), Qt::AlignCenter, text);
    p.setBrush(Qt::NoBrush);
    // With A at 255 the three nested outlines get opacities 20, 40 and 255, so the frame fades
    // outwards. Each rectangle is two pixels smaller than the one around it.
    p.setPen(black((20 * A - 2600) / 125));
    p.drawRect(b.left, b.top, b.width - 1, b.height - 1);
    p.setPen(black((40 * A - 5200) / 125));
    p.drawRect(b.left + 1, b.top + 1, b.width - 3, b.height - 3);
    p.setPen(black(A));
    p.drawRect(b.left + 2, b.top + 2, b.width - 5, b.height - 5);
}

void drawNote(QPainter& p, const QRect& r, const QString& text)
{
    p.setFont(arial(14));
    p.setPen(QColor(0, 70, 160));
    p.drawText(r, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
}

void drawPrompt(QPainter& p, const CalPrompt& pr)
{
    p.setFont(arial(16));
    p.setPen(black(pr.fade * 255 / 255));
    p.drawText(QRect(pr.x, pr.y, pr.width, pr.height), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
               qs(GetLangString(pr.textId)));
}

} // namespace

CalibrationWindow& CalibrationWindow::Instance()
{
    static CalibrationWindow w;
    return w;
}

std::vector<MonitorInfo> CalibrationWindow::ScreenMonitors()
{
    std::vector<MonitorInfo> list;
    // Rotation from the display server: Qt reads 90 as 0 and 270 as 180 under X11.
    const auto outputs = platform::display::CurrentRandrOutputs();
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect g = s->geometry();
        MonitorInfo m{g.x(), g.y(), g.width(), g.height(), 0, s->name().toStdU16String()};
        m.rotation = platform::display::ScreenRotationDegrees(s, outputs);
        list.push_back(m);
    }
    return list;
}

// Returns false when a window is already up or the session finds no monitor; in both cases onDone
// is never called by this attempt's window.
bool CalibrationWindow::Open(ui::Dialog* owner, std::function<void(int)> onDone)
{
    if (widget_)
        return false;
    owner_ = owner;
    onDone_ = std::move(onDone);
    auto* w = new CalibrationWidget(session_);
    // Set before Begin so that a layout made while it runs reaches the widget. The lambda holds
    // the pointer itself because widget_ is still null at that time.
    session_.onLayout = [w] { w->Layout(); };
    if (!session_.Begin(monitorSource ? monitorSource() : ScreenMonitors())) {
        // The hook holds the raw pointer, so it must go before the widget does.
        session_.onLayout = nullptr;
        delete w;
        return false;
    }
    widget_ = w;
    // A frame picked in an earlier calibration is no choice for this one.
    picked_ = pickedArea_ = -1;
    // Touch reports are refused until here, when the session has begun and the widget is in place.
    open_ = true;
    w->show();
    w->raise();
    w->activateWindow();
    return true;
}

// False means no calibration is open and the report was not used.
bool CalibrationWindow::FeedTouches(const TouchList& list, uint32_t device)
{
    if (!open_)
        return false;
    session_.FeedTouches(list, device);
    return true;
}

bool CalibrationWindow::GetResult(DeviceConfig& config, uint32_t device, std::u16string* monitorId)
{
    return session_.GetResult(config, device, monitorId);
}

// Blocks until closed() has reset widget_. Events must keep running meanwhile, because the closing
// itself comes from the widget's timer and a queued call.
void CalibrationWindow::CloseCalWindow()
{
    session_.Cancel();
    while (widget_) {
        QEventLoop loop;
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 33);
    }
}

// Counts the monitors with a non-zero doneCount, less one: two such entries give 1, none gives -1.
int CalibrationWindow::areaNumber() const
{
    const auto& list = session_.monitors().entries();
    return int(std::count_if(list.begin(), list.end(), [](const MonitorEntry& m) { return m.doneCount > 0; })) - 1;
}

// A pick holds only for the area it was made in. Once the area number changes it reads as -1, with
// nothing to reset.
int CalibrationWindow::pickedFrame() const { return pickedArea_ == areaNumber() ? picked_ : -1; }

// Runs inside the widget's close event. New reports are turned away first, then the layout hook is
// dropped, and only then does the session end.
void CalibrationWindow::closed()
{
    open_ = false;
    session_.onLayout = nullptr;
    const int state = session_.End();
    // The widget's own handler is still on the stack, so it may not be deleted directly.
    if (widget_)
        widget_->deleteLater();
    widget_ = nullptr;
    // The callback is taken out of the member before it is posted, so a new Open can store its own
    // without a clash. Without an owner it is dropped.
    auto done = std::move(onDone_);
    onDone_ = nullptr;
    if (owner_ && done)
        owner_->Post([done, state] { done(state); });
}

CalibrationWidget::CalibrationWidget(CalibrationSession& session) : QWidget(nullptr), s_(session)
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setObjectName(QStringLiteral("CalWindow"));
    setWindowTitle(QString::fromStdU16String(GetLangString(205)));
    // Promises Qt that every exposed pixel gets painted, so nothing is erased beforehand.
    // paintEvent must therefore cover its whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves would arrive only while a button is held, and neither hover states
    // nor resize cursors would work.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    timer_ = startTimer(33, Qt::PreciseTimer);
    ui::SetEmulatedTouchArea(this, [this](QPoint p) { return onTarget(p); });
}

// Buttons take precedence where they overlap the target. The hit area is a circle: for a fullSize
// of 180 the limit is 8100, so a point 90 pixels from the centre still counts.
bool CalibrationWidget::onTarget(QPoint p) const
{
    for (const CalButton& b : s_.buttons())
        if (b.contains(p.x(), p.y()))
            return false;
    // The mask keeps the index within the four targets; 4 wraps to 0.
    const CalTarget& t = s_.targets()[s_.targetIndex() & 3];
    const QPoint d = p - QPoint(t.x, t.y);
    return d.x() * d.x() + d.y() * d.y() <= t.fullSize * t.fullSize / 4;
}

// Picks the screen for an area: an exact match, then the one holding its centre, then the first;
// -1 without screens. With two 1920 x 1080 screens side by side, a 600 x 400 area at x 1800, y 100
// has its centre near x 2099 and gives 1.
int CalibrationWindow::OutputForArea(const std::vector<QRect>& screens, const QRect& area)
{
    for (size_t i = 0; i < screens.size(); ++i)
        if (screens[i] == area)
            return int(i);
    for (size_t i = 0; i < screens.size(); ++i)
        if (screens[i].contains(area.center()))
            return int(i);
    return screens.empty() ? -1 : 0;
}

// The placeOnOutput hook, when set, overrides the platform check. The prefix test also accepts
// names such as "wayland-egl".
bool CalibrationWindow::PlacesOnOutput() const
{
    if (placeOnOutput)
        return placeOnOutput();
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void CalibrationWidget::placeOnOutput(const QRect& area)
{
    const auto screens = QGuiApplication::screens();
    std::vector<QRect> rects;
    for (const QScreen* s : screens)
        rects.push_back(s->geometry());
    const int i = CalibrationWindow::OutputForArea(rects, area);
    if (i < 0) {
        setGeometry(area);
        return;
    }
    // A layout can come before the first show(), when there is no native window yet to assign a
    // screen to.
    if (!windowHandle())
        create();
    windowHandle()->setScreen(screens[i]);
    setGeometry(screens[i]->geometry());
    showFullScreen();
}

void CalibrationWidget::Layout()
{
    // Wayland lets no client place its window: full screen on the output
    // that shows the area instead.
    if (CalibrationWindow::Instance().PlacesOnOutput())
        placeOnOutput(QRect(s_.x(), s_.y(), s_.width(), s_.height()));
    else
        setGeometry(s_.x(), s_.y(), s_.width(), s_.height());
    // A zero-sized QImage is null and cannot be painted on, hence at least one pixel each way.
    const QSize size(std::max(1, s_.width()), std::max(1, s_.height()));
    background_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
    compose_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
    // Both images start with undefined contents. The background has to be filled first, since the
    // full redraw copies it into the other.
    drawBackground();
    redraw(true);
}

void CalibrationWidget::drawBackground()
{
    QPainter p(&background_);
    const int w = background_.width(), h = background_.height();
    p.fillRect(0, 0, w, h, QColor(240, 240, 240, 255));
    p.setPen(QPen(QColor(200, 200, 200, 100), 1));
    // Half the remainder centres the grid: a width of 100 puts lines at 5, 35, 65 and 95.
    for (int x = (w % 30) / 2; x < w; x += 30)
        p.drawLine(x, 0, x, h - 1);
    for (int y = (h % 30) / 2; y < h; y += 30)
        p.drawLine(0, y, w - 1, y);
    p.setPen(QPen(QColor(150, 150, 150, 230), 1));
    p.drawRect(0, 0, w - 1, h - 1);
    p.setPen(QPen(QColor(255, 255, 255, 250), 1));
    p.drawRect(1, 1, w - 3, h - 3);
}

QRect CalibrationWidget::noteRect() const
{
    // Under the prompt's box, about as wide as two of them.
    const CalPrompt& pr = s_.prompt();
    return QRect(s_.width() / 2 - 400, pr.y + pr.height + 4, 800, 48);
}

QRect CalibrationWidget::limitRect() const
{
    // Under the frame note's place.
    const QRect note = noteRect();
    return QRect(note.left(), note.bottom() + 8, note.width(), 72);
}

QRect CalibrationWidget::targetRect(const CalTarget& t) const
{
    // The label reaches further right than the ring; pens reach a few
    // pixels past the ring's size.
    const int side = t.fullSize + 1 + 8;
    return QRect(t.x - side / 2, t.y - side / 2, side + 80, side);
}

// Restores the background under whatever changed, redraws the items there and schedules those
// rectangles for painting. With all set, the whole image is rebuilt.
void CalibrationWidget::redraw(bool all)
{
    // Stepping comes before the dirty flags are read, so a change it makes shows in this same
    // pass.
    s_.StepAnimations();
    QVector<QRect> rects;
    auto& targets = s_.targets();
    auto& buttons = s_.buttons();
    CalPrompt& prompt = s_.prompt();
    const QRect promptRect(prompt.x, prompt.y, prompt.width, prompt.height);
    if (all || prompt.dirty)
        rects.push_back(promptRect);
    for (const CalButton& b : buttons)
        if (all || b.dirty)
            rects.push_back(QRect(b.left, b.top, b.width, b.height));
    for (const CalTarget& t : targets)
        if (all || t.dirty)
            rects.push_back(targetRect(t));
    if (noteDirty_)
        rects.push_back(noteRect());
    noteDirty_ = false;
    if (all)
        rects = {compose_.rect()};
    {
        QPainter p(&compose_);
        // Copies the background as it is instead of blending it, which wipes the old strokes.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect& r : rects)
            p.drawImage(r.topLeft(), background_, r);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // Items overlapping a restored rectangle are drawn again as well.
        const auto touches = [&](const QRect& r) {
            return std::any_of(rects.begin(), rects.end(), [&](const QRect& x) { return x.intersects(r); });
        };
        // Text fades in from 5 after SetText, and stays undrawn until the fade reaches 16.
        if (prompt.fade >= 16 && touches(promptRect))
            drawPrompt(p, prompt);
        const auto& note = CalibrationWindow::Instance().frameNote;
        if (note && touches(noteRect()))
            drawNote(p, noteRect(), qs(note()));
        if (touches(limitRect())) {
            p.setFont(arial(12));
            p.setPen(QColor(0, 70, 160));
            p.drawText(limitRect(), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                       qs(GetLangString(kCalibrationModeLimitText)));
        }
        for (const CalButton& b : buttons)
            if (touches(QRect(b.left, b.top, b.width, b.height)))
                drawButton(p, b);
        const QString label = qs(GetLangString(151));
        for (const CalTarget& t : targets)
            if (t.alpha > 15 && touches(targetRect(t)))
                drawTarget(p, t, label);
    }
    prompt.dirty = false;
    for (CalButton& b : buttons)
        b.dirty = false;
    for (CalTarget& t : targets)
        t.dirty = false;
    for (const QRect& r : rects)
        update(r);
}

void CalibrationWidget::Tick()
{
    // The queued close has not run yet, and a further tick must not queue a second one.
    if (closing_)
        return;
    // Painting precedes the touch step, so what that step changes appears on the next tick.
    redraw(false);
    if (s_.TouchTick(tickCount()) == CalibrationSession::TickAction::Close) {
        closing_ = true;
        hide();
        // Queued so that the timer handler returns before the close event tears the session down;
        // hide() already takes the window off the screen.
        QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
    }
}

void CalibrationWidget::timerEvent(QTimerEvent* e)
{
    if (e->timerId() == timer_)
        Tick();
}

void CalibrationWidget::paintEvent(QPaintEvent* e)
{
    QPainter p(this);
    p.drawImage(e->rect().topLeft(), compose_, e->rect());
}

void CalibrationWidget::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        s_.NextScreen();
    else if (e->key() == Qt::Key_Escape)
        s_.Cancel();
    else if (e->key() >= Qt::Key_1 && e->key() <= Qt::Key_9 && ui::EmulatedTouchEnabled()) {
        // With emulated frames: the mouse drives this frame of the list here.
        auto& win = CalibrationWindow::Instance();
        // Stored from zero: key 3 picks frame 2.
        win.picked_ = e->key() - Qt::Key_1;
        win.pickedArea_ = win.areaNumber();
        // The note names the frame now chosen, from the next tick on.
        noteDirty_ = true;
    }
}

void CalibrationWidget::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // Resizing measures from the rectangle at the press, which keeps the opposite edge fixed
    // during the whole drag.
    downRect_ = geometry();
    grab_ = e->pos();
    mouseDown_ = true;
    dragMode_ = 0;
    bool onButton = false;
    for (CalButton& b : s_.buttons()) {
        if (b.contains(e->pos().x(), e->pos().y())) {
            onButton = true;
            if (b.state != 2) {
                b.state = 2;
                b.dirty = true;
            }
        }
    }
    // A button inside a resize zone is still a button: the drag mode stays 0.
    if (onButton)
        return;
    // With emulated frames a press on the target is a finger, no drag.
    if (ui::EmulatedTouchEnabled() && onTarget(e->pos()))
        return;
    dragMode_ = HitZone(e->pos().x(), e->pos().y(), width(), height(), CalibrationSession::kMargin);
}

void CalibrationWidget::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint g = e->globalPos();
    if (mouseDown_ && dragMode_) {
        if (dragMode_ == 1) {
            // The grabbed point stays under the cursor: cursor at 500, 300 and grab at 20, 10 give
            // an origin of 480, 290.
            const QPoint origin = g - grab_;
            s_.SetRect(origin.x(), origin.y(), width(), height());
            move(origin);
            s_.RestartTargets();
            return;
        }
        // Starts from the current rectangle, so an axis that would fall below the minimum keeps
        // its last value.
        int x = s_.x(), y = s_.y(), w = s_.width(), h = s_.height();
        bool horizontal = false;
        const int right = downRect_.x() + downRect_.width(), bottom = downRect_.y() + downRect_.height();
        // With the right edge at 800, a cursor at 650 gives x 650 and width 150; at 750 only 50
        // would remain, so the move is ignored.
        if ((dragMode_ & 2) && right - g.x() >= CalibrationSession::kMinSize) {
            x = g.x();
            w = right - g.x();
            horizontal = true;
        }
        if ((dragMode_ & 4) && g.x() - downRect_.x() >= CalibrationSession::kMinSize) {
            w = g.x() - downRect_.x();
            horizontal = true;
        }
        if ((dragMode_ & 8) && bottom - g.y() >= CalibrationSession::kMinSize) {
            // Carries any horizontal change along, so a corner drag causes a single layout.
            s_.SetRect(x, g.y(), w, bottom - g.y());
            s_.LayoutArea();
            return;
        }
        if ((dragMode_ & 16) && g.y() - downRect_.y() >= CalibrationSession::kMinSize) {
            s_.SetRect(x, y, w, g.y() - downRect_.y());
            s_.LayoutArea();
            return;
        }
        // Reached by side drags, and by corner drags whose height would be too small.
        if (horizontal) {
            s_.SetRect(x, y, w, h);
            s_.LayoutArea();
        }
        return;
    }
    bool onButton = false;
    for (CalButton& b : s_.buttons()) {
        const bool in = b.contains(e->pos().x(), e->pos().y());
        onButton |= in;
        // Only the normal state turns into hover; a pressed button keeps its state while the mouse
        // moves.
        if (in && b.state == 1) {
            b.state = 3;
            b.dirty = true;
        } else if (!in && b.state == 3) {
            b.state = 1;
            b.dirty = true;
        }
    }
    if (onButton)
        return;
    // Corners are sums of edge bits: 10 is left and top, 20 right and bottom, 18 left and bottom,
    // 12 right and top. The move zone keeps the plain arrow.
    switch (HitZone(e->pos().x(), e->pos().y(), width(), height(), CalibrationSession::kMargin)) {
    case 10:
    case 20: setCursor(Qt::SizeFDiagCursor); break;
    case 18:
    case 12: setCursor(Qt::SizeBDiagCursor); break;
    case 2:
    case 4: setCursor(Qt::SizeHorCursor); break;
    case 8:
    case 16: setCursor(Qt::SizeVerCursor); break;
    default: setCursor(Qt::ArrowCursor); break;
    }
}

// A button acts only when it was pressed and the mouse is released over it; dragging off first
// cancels the click.
void CalibrationWidget::mouseReleaseEvent(QMouseEvent* e)
{
    mouseDown_ = false;
    dragMode_ = 0;
    for (int i = 0; i < 2; ++i) {
        CalButton& b = s_.buttons()[size_t(i)];
        if (!b.contains(e->pos().x(), e->pos().y())) {
            if (b.state != 1) {
                b.state = 1;
                b.dirty = true;
            }
            continue;
        }
        // Read before the hover state overwrites it.
        const bool pressed = b.state == 2;
        b.state = 3;
        b.dirty = true;
        if (pressed) {
            if (i == 0)
                s_.FullScreen();
            else
                s_.NextScreen();
        }
    }
}

// The common end of every close, whether a tick or the window system asked for it. The timer stops
// first, so no tick reaches an ended session.
void CalibrationWidget::closeEvent(QCloseEvent* e)
{
    killTimer(timer_);
    timer_ = 0;
    e->accept();
    CalibrationWindow::Instance().closed();
}

} // namespace panel
