// The mouse as an emulated frame's finger, against a frame that records the
// contacts it is handed: a contact ends at the release wherever it lands and
// when its window closes under the held button, and buttons stay buttons.
#include <gtest/gtest.h>

#include "ui/EmulatedTouch.h"

#include "platform/hid/EmulatedBus.h"
#include "../../support/TestApp.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

using namespace platform::hid;

namespace {

void App()
{
    tf_test::TestApp("emulated-touch-tests");
}

// A frame that senses touches: its touch input puts a contact where it is.
class RecordingFrame final : public EmulatedEndpoint {
public:
    RecordingFrame() : EmulatedEndpoint(DeviceInfo{}) {}
    void onOutputReport(std::span<const uint8_t>) override {}
    std::optional<ScreenPoint> onScreenContact(const ScreenContact& c) override
    {
        contacts.push_back(c);
        down = c.down;
        return ScreenPoint{c.x, c.y};
    }
    std::vector<ScreenContact> contacts;
    bool down = false;
};

// A window that takes touch input and counts its touches.
class TouchWindow : public QWidget {
public:
    TouchWindow()
    {
        setAttribute(Qt::WA_AcceptTouchEvents);
        setGeometry(100, 100, 400, 300);
    }
    int begins = 0, ends = 0;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::TouchBegin)
            ++begins;
        if (e->type() == QEvent::TouchEnd)
            ++ends;
        if (e->type() == QEvent::TouchBegin || e->type() == QEvent::TouchUpdate || e->type() == QEvent::TouchEnd)
            return true;
        return QWidget::event(e);
    }
};

class EmulatedTouch : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        ui::EnableEmulatedTouch();
        frame = std::make_shared<RecordingFrame>();
        EmulatedBus::instance().plug(frame);
    }
    void TearDown() override { EmulatedBus::instance().unplugAll(); }
    std::shared_ptr<RecordingFrame> frame;
};

} // namespace

// A calibration screen that closes when its last target is done, with the
// button still held: the release goes to whatever lies under the pointer
// then. The contact ends, and the next press on a touch window is a touch.
TEST_F(EmulatedTouch, ContactEndsWhenItsWindowClosesUnderTheHeldButton)
{
    QWidget below;
    below.setGeometry(0, 0, 800, 600);
    below.show();
    auto* screen = new TouchWindow;
    screen->show();
    screen->raise();
    QTest::mousePress(screen, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(screen->begins, 1);
    EXPECT_TRUE(frame->down);
    screen->hide();
    delete screen;
    EXPECT_FALSE(frame->down) << "the window closed: the finger is lifted";
    QTest::mouseRelease(&below, Qt::LeftButton, {}, QPoint(150, 150));

    TouchWindow next; // the next calibration, the width test, ...
    next.show();
    const size_t before = frame->contacts.size();
    QTest::mousePress(&next, Qt::LeftButton, {}, QPoint(60, 40));
    EXPECT_EQ(next.begins, 1);
    EXPECT_GT(frame->contacts.size(), before);
    QTest::mouseRelease(&next, Qt::LeftButton, {}, QPoint(60, 40));
    EXPECT_EQ(next.ends, 1);
    EXPECT_FALSE(frame->down);
}

// The release lands on another window (a screen that moved away, another
// program's window): the contact ends all the same.
TEST_F(EmulatedTouch, ReleaseAnywhereEndsTheContact)
{
    TouchWindow pad;
    pad.show();
    QWidget other;
    other.setGeometry(600, 100, 100, 100);
    other.show();
    QTest::mousePress(&pad, Qt::LeftButton, {}, QPoint(30, 30));
    ASSERT_TRUE(frame->down);
    QTest::mouseRelease(&other, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(frame->down);
    EXPECT_EQ(pad.ends, 1);
    QTest::mousePress(&pad, Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_EQ(pad.begins, 2);
    QTest::mouseRelease(&pad, Qt::LeftButton, {}, QPoint(40, 40));
}

// A full-screen touch window's Exit button is clicked, not touched.
TEST_F(EmulatedTouch, ButtonsOfATouchWindowStayButtons)
{
    TouchWindow pad;
    auto* exit = new QPushButton(QStringLiteral("Exit"), &pad);
    exit->setGeometry(300, 250, 80, 30);
    int clicked = 0;
    QObject::connect(exit, &QPushButton::clicked, [&] { ++clicked; });
    pad.show();
    QTest::mouseClick(exit, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(clicked, 1);
    EXPECT_EQ(pad.begins, 0);
    EXPECT_TRUE(frame->contacts.empty());
    // Beside the button the window is touched.
    QTest::mouseClick(&pad, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(pad.begins, 1);
}

// Shift plants a still finger: the press goes to the frame as such and the
// window keeps the mouse.
TEST_F(EmulatedTouch, ShiftPressIsAPlantedFinger)
{
    TouchWindow pad;
    pad.show();
    QTest::mouseClick(&pad, Qt::LeftButton, Qt::ShiftModifier, QPoint(50, 50));
    ASSERT_EQ(frame->contacts.size(), 1u);
    EXPECT_TRUE(frame->contacts[0].plant);
    EXPECT_EQ(pad.begins, 0);
    EXPECT_DOUBLE_EQ(frame->contacts[0].desktopX, 150.0);
    EXPECT_DOUBLE_EQ(frame->contacts[0].desktopY, 150.0);
}
