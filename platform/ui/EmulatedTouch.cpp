/*
 * An application-wide event filter turns left-button mouse events on widgets into contacts: each
 * goes to the emulated bus first, and the place the bus answers with is where a touch event is
 * sent. One contact exists at a time, begun by a press, updated by moves and closed by End, and
 * its touches stay with the widget found at the press. Events that become touches are swallowed,
 * while the others go on as mouse input. Per-window predicates, kept in a shared map, can hold
 * presses back from this path.
 */
#include "EmulatedTouch.h"

#include "platform/hid/EmulatedBus.h"
#include "platform/hid/HidBackend.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTabBar>
#include <QTextEdit>
#include <QTouchDevice>
#include <QTouchEvent>
#include <QWidget>

#include <cstdlib>
#include <map>

namespace ui {

namespace {

// A finger's contact ellipse, in pixels; touch input of the frames in use
// carries one.
constexpr double kContactDiameter = 12.0;

bool enabled = false;

// Keyed by top-level window, since Handle looks up widget->window(). A window with no entry has no
// limit.
std::map<const QWidget*, std::function<bool(QPoint)>>& TouchAreas()
{
    static std::map<const QWidget*, std::function<bool(QPoint)>> areas;
    return areas;
}

// Built on the first touch and then shared by every touch event. One touch point is declared
// because SendTouch always sends a single point with id 0.
QTouchDevice* EmulatedScreen()
{
    static QTouchDevice* device = [] {
        auto* d = new QTouchDevice;
        d->setName(QStringLiteral("emulated frame"));
        d->setType(QTouchDevice::TouchScreen);
        d->setCapabilities(QTouchDevice::Position | QTouchDevice::Area);
        d->setMaximumTouchPoints(1);
        return d;
    }();
    return device;
}

// Climbs from the widget under the contact to the nearest one that accepts touches. The window
// itself is still tested before the loop stops, so a touch can't pass from a dialog to its parent
// window. Null in gives null out.
QWidget* TouchReceiver(QWidget* w)
{
    for (; w; w = w->parentWidget()) {
        if (w->testAttribute(Qt::WA_AcceptTouchEvents))
            return w;
        if (w->isWindow())
            break;
    }
    return nullptr;
}

// Controls a user clicks: the mouse stays a mouse on them, as a touch on a
// button is a click.
bool IsControl(QWidget* w)
{
    for (; w && !w->isWindow(); w = w->parentWidget())
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractSlider*>(w) || qobject_cast<QComboBox*>(w) ||
            qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) ||
            qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QAbstractItemView*>(w) || qobject_cast<QTabBar*>(w))
            return true;
    return false;
}

// Holds the state of the single contact. active_ means the frame has been told of a press that is
// not yet lifted; target_ may be null meanwhile, and then the frame gets the moves and the release
// while the widgets keep the plain mouse.
class MouseAsTouch final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // Installed on the application, this sees the events of every object, so isWidgetType()
        // has to come before the casts below. Hide and Close are only observed and still reach
        // their widget.
        const QEvent::Type t = e->type();
        // A contact ends when the window it began on goes away.
        if (active_ && (t == QEvent::Hide || t == QEvent::Close) && watched->isWidgetType() &&
            (static_cast<QWidget*>(watched) == window_.data() ||
             (target_ && static_cast<QWidget*>(watched) == target_->window())))
            End(last_, Qt::NoModifier);
        if (t != QEvent::MouseButtonPress && t != QEvent::MouseMove && t != QEvent::MouseButtonRelease &&
            t != QEvent::MouseButtonDblClick)
            return false;
        auto* me = static_cast<QMouseEvent*>(e);
        auto* widget = qobject_cast<QWidget*>(watched);
        // Mouse events that Qt synthesizes from touches are left alone, so a touch does not become
        // a second contact.
        if (!widget || me->source() != Qt::MouseEventNotSynthesized)
            return false;
        // The event travels up the parents: take it once, where it starts.
        if (t == seenType_ && me->timestamp() == seenTime_ && me->screenPos() == seenAt_ && seenWidget_ &&
            widget->isAncestorOf(seenWidget_)) {
            // Moves up with the event, so the next parent is compared with this one and gets the
            // same answer without another call to Handle.
            seenWidget_ = widget;
            return seenTaken_;
        }
        seenType_ = t;
        seenTime_ = me->timestamp();
        seenAt_ = me->screenPos();
        seenWidget_ = widget;
        seenTaken_ = Handle(t, me, widget);
        return seenTaken_;
    }

private:
    // Scales a global position to fractions of the primary screen: with a 1920 pixel wide screen
    // at x = 0, 960 becomes 0.5. Nothing is clamped, so a point on another screen falls outside 0
    // to 1. Placed does the reverse.
    platform::hid::ScreenContact Contact(QPointF global, bool down) const
    {
        platform::hid::ScreenContact c;
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect g = screen ? screen->geometry() : QRect(0, 0, 1, 1);
        const QRect d = screen ? screen->virtualGeometry() : g;
        c.x = (global.x() - g.x()) / std::max(1, g.width());
        c.y = (global.y() - g.y()) / std::max(1, g.height());
        c.desktopX = global.x();
        c.desktopY = global.y();
        c.desktop = {d.x(), d.y(), d.width(), d.height()};
        c.down = down;
        return c;
    }

    QPointF Placed(const platform::hid::ScreenPoint& p) const
    {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect g = screen ? screen->geometry() : QRect(0, 0, 1, 1);
        return QPointF(g.x() + p.x * g.width(), g.y() + p.y * g.height());
    }

    void SendTouch(QEvent::Type type, Qt::TouchPointState state, QPointF at, Qt::KeyboardModifiers modifiers)
    {
        QPointer<QWidget> target = target_;
        if (!target)
            return;
        QTouchEvent::TouchPoint tp(0);
        tp.setState(state);
        tp.setScreenPos(at);
        // mapFromGlobal takes whole pixels, so the rounded-off part is added back: 100.4 maps as
        // 100 and regains 0.4.
        tp.setPos(QPointF(target->mapFromGlobal(at.toPoint())) + (at - QPointF(at.toPoint())));
        tp.setStartScreenPos(start_);
        tp.setEllipseDiameters(QSizeF(kContactDiameter, kContactDiameter));
        tp.setPressure(state == Qt::TouchPointReleased ? 0.0 : 1.0);
        QTouchEvent touch(type, EmulatedScreen(), modifiers, state, {tp});
        touch.setTarget(target);
        QApplication::sendEvent(target, &touch);
    }

    // Lifts the contact: on the frame, and as the end of the touch.
    void End(QPointF global, Qt::KeyboardModifiers modifiers)
    {
        if (!active_)
            return;
        // Cleared before anything is sent, so a Hide or Close caused by the touch end does not
        // enter End again. target_ has to stay until SendTouch has used it.
        active_ = false;
        window_ = nullptr;
        const auto placed = platform::hid::EmulatedBus::instance().screenContact(Contact(global, false));
        // Without an answer from the bus the touch still ends, at the last known place.
        if (target_)
            SendTouch(QEvent::TouchEnd, Qt::TouchPointReleased, placed ? Placed(*placed) : placedLast_, modifiers);
        target_ = nullptr;
    }

    bool Handle(QEvent::Type t, QMouseEvent* me, QWidget* widget)
    {
        const QPointF global = me->screenPos();
        // Qt delivers the second press of a double click as MouseButtonDblClick, so it has to
        // start a contact too.
        const bool press = t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick;
        if (press) {
            if (me->button() != Qt::LeftButton)
                return false;
            // A contact whose release never came (its window closed under
            // the held button) ends before the next begins.
            End(last_, me->modifiers());
            if (IsControl(widget))
                return false;
            // The predicate gets the cursor position in window coordinates, before the bus has
            // placed the contact.
            const auto area = TouchAreas().find(widget->window());
            if (area != TouchAreas().end() && !area->second(widget->window()->mapFromGlobal(global.toPoint())))
                return false;
            auto c = Contact(global, true);
            c.plant = me->modifiers() & Qt::ShiftModifier;
            const auto placed = platform::hid::EmulatedBus::instance().screenContact(c);
            // With Shift held the contact is sent down but active_ stays false, so the release
            // sends no lift for it.
            if (!placed || c.plant)
                return false;
            active_ = true;
            window_ = widget->window();
            last_ = global;
            placedLast_ = start_ = Placed(*placed);
            // Looked up at the placed point, not under the cursor, so the receiver can be a
            // different widget from the one pressed.
            target_ = TouchReceiver(QApplication::widgetAt(placedLast_.toPoint()));
            if (!target_)
                return false; // plain mouse for everything that takes no touches
            SendTouch(QEvent::TouchBegin, Qt::TouchPointPressed, placedLast_, me->modifiers());
            return true;
        }
        if (!active_)
            return false;
        // Read before End clears target_. The release is swallowed only if the press was, which
        // keeps press and release paired for the widget.
        const bool hadTarget = target_ != nullptr;
        // The release, wherever it lands; a move without the button is one
        // whose release went elsewhere.
        if ((t == QEvent::MouseButtonRelease && me->button() == Qt::LeftButton) ||
            (t == QEvent::MouseMove && !(me->buttons() & Qt::LeftButton)) || !window_) {
            End(global, me->modifiers());
            return hadTarget && t != QEvent::MouseMove;
        }
        if (t != QEvent::MouseMove)
            return false;
        last_ = global;
        const auto placed = platform::hid::EmulatedBus::instance().screenContact(Contact(global, true));
        // If the bus gives no place, the update repeats the previous one.
        if (placed)
            placedLast_ = Placed(*placed);
        if (!target_)
            return false;
        SendTouch(QEvent::TouchUpdate, Qt::TouchPointMoved, placedLast_, me->modifiers());
        return true;
    }

    bool active_ = false;
    QPointer<QWidget> window_;
    QPointer<QWidget> target_;
    QPointF last_, placedLast_, start_;
    QEvent::Type seenType_ = QEvent::None;
    ulong seenTime_ = 0;
    QPointF seenAt_;
    QPointer<QWidget> seenWidget_;
    bool seenTaken_ = false;
};

MouseAsTouch* filter = nullptr;

} // namespace

void EnableEmulatedTouch()
{
    // Without an application object nothing is set, so a later call can still install the filter.
    if (filter || !qApp)
        return;
    filter = new MouseAsTouch(qApp);
    qApp->installEventFilter(filter);
    enabled = true;
}

void EnableEmulatedTouchFromEnvironment()
{
    if (platform::hid::FramesEmulated())
        EnableEmulatedTouch();
}

bool EmulatedTouchEnabled() { return enabled; }

void SetEmulatedTouchArea(QWidget* window, std::function<bool(QPoint)> isTouch)
{
    if (!window)
        return;
    if (!isTouch) {
        TouchAreas().erase(window);
        return;
    }
    // emplace gets a copy, so isTouch is still intact for the assignment below when the window
    // already has an entry. The cleanup is connected only on insertion; it keeps a later window at
    // the same address from inheriting the entry.
    if (TouchAreas().emplace(window, isTouch).second)
        QObject::connect(window, &QObject::destroyed, [window] { TouchAreas().erase(window); });
    else
        TouchAreas()[window] = std::move(isTouch);
}

} // namespace ui
