// Acts on a window the code under test opens, once it is shown. A one-shot
// timer set before the window opens fires in whichever event loop runs first:
// on a loaded machine that is often a wait for the frame before the window
// (its opening read on the device worker), which finds nothing to act on and
// leaves the modal window open for ever. This polls from every event loop
// until `find` gives a shown window, then acts once.
#pragma once

#include <QObject>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

namespace tf_test {

class WhenShown {
public:
    WhenShown(std::function<QWidget*()> find, std::function<void(QWidget&)> act)
        : find_(std::move(find)), act_(std::move(act))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* w = find_();
            if (!w || !w->isVisible())
                return;
            timer_.stop();
            done_ = true;
            act_(*w);
        });
        timer_.start(5);
    }
    WhenShown(const WhenShown&) = delete;
    WhenShown& operator=(const WhenShown&) = delete;

    // Whether it has acted.
    bool done() const { return done_; }

private:
    std::function<QWidget*()> find_;
    std::function<void(QWidget&)> act_;
    QTimer timer_;
    bool done_ = false;
};

} // namespace tf_test
