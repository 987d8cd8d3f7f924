#include "EmulatedTouch.h"

#include "platform/hid/EmulatedBus.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTouchDevice>
#include <QTouchEvent>
#include <QWidget>

#include <cstdlib>

namespace ui {

namespace {

// A finger's contact ellipse, in pixels; touch input of the frames in use
// carries one.
constexpr double kContactDiameter = 12.0;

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

class MouseAsTouch final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        const QEvent::Type t = e->type();
        if (t != QEvent::MouseButtonPress && t != QEvent::MouseMove && t != QEvent::MouseButtonRelease &&
            t != QEvent::MouseButtonDblClick)
            return false;
        auto* me = static_cast<QMouseEvent*>(e);
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || me->source() != Qt::MouseEventNotSynthesized)
            return false;
        const bool press = t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick;
        if (press ? me->button() != Qt::LeftButton
                  : t == QEvent::MouseMove ? !(me->buttons() & Qt::LeftButton) || !down_
                                           : me->button() != Qt::LeftButton || !down_)
            return false;
        // The event travels up the parents; take it once, where it starts.
        if (press && down_)
            return target_ != nullptr;
        if (!press && widget != origin_)
            return target_ != nullptr;

        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen)
            return false;
        const QRect g = screen->geometry();
        const QPointF global = me->screenPos();
        platform::hid::ScreenContact c;
        c.x = (global.x() - g.x()) / std::max(1, g.width());
        c.y = (global.y() - g.y()) / std::max(1, g.height());
        c.down = t != QEvent::MouseButtonRelease;
        const auto placed = platform::hid::EmulatedBus::instance().screenContact(c);
        if (press) {
            down_ = true;
            origin_ = widget;
        }
        if (!c.down) {
            down_ = false;
            origin_ = nullptr;
        }
        if (!placed) {
            target_ = nullptr;
            return false;
        }
        const QPointF at(g.x() + placed->x * g.width(), g.y() + placed->y * g.height());
        if (press)
            target_ = TouchReceiver(QApplication::widgetAt(at.toPoint()));
        QPointer<QWidget> target = target_;
        if (!c.down)
            target_ = nullptr;
        if (!target)
            return false; // plain mouse for everything that takes no touches

        QTouchEvent::TouchPoint tp(0);
        tp.setState(press ? Qt::TouchPointPressed : c.down ? Qt::TouchPointMoved : Qt::TouchPointReleased);
        tp.setScreenPos(at);
        tp.setPos(QPointF(target->mapFromGlobal(at.toPoint())) + (at - QPointF(at.toPoint())));
        tp.setStartScreenPos(press ? at : start_);
        tp.setEllipseDiameters(QSizeF(kContactDiameter, kContactDiameter));
        tp.setPressure(c.down ? 1.0 : 0.0);
        if (press)
            start_ = at;
        const QEvent::Type type = press ? QEvent::TouchBegin : c.down ? QEvent::TouchUpdate : QEvent::TouchEnd;
        QTouchEvent touch(type, EmulatedScreen(), me->modifiers(), tp.state(), {tp});
        touch.setTarget(target);
        QApplication::sendEvent(target, &touch);
        return true;
    }

private:
    bool down_ = false;
    QPointer<QWidget> origin_;
    QPointer<QWidget> target_;
    QPointF start_;
};

} // namespace

void EnableEmulatedTouch()
{
    static MouseAsTouch* filter = nullptr;
    if (filter || !qApp)
        return;
    filter = new MouseAsTouch(qApp);
    qApp->installEventFilter(filter);
}

void EnableEmulatedTouchFromEnvironment()
{
    const char* list = std::getenv("TOUCHFRAME_EMULATE");
    if (list && *list)
        EnableEmulatedTouch();
}

} // namespace ui
