/*
 * Draws the contacts of one touch message as outlines with a text beside each, on a window that
 * fills the screen. OnInitDialog has to run first, because it makes the empty background in back_
 * that OnTouch copies. OnTouch paints on a fresh copy, records the geometry in shapes_ and stores
 * the result in shown_; the paint event only puts shown_ on the window. Nothing carries over
 * between messages, so one without contacts clears the picture.
 */
#include "DlgWidthTest.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <cmath>

namespace korvane::tools {

namespace {
const ui::DialogTemplate kTemplate{DlgWidthTest::IDD, "直径测试", 0, 0, {{ui::IDOK, ui::Kind::DefPushButton, "退出"}}};
const QColor kBackground(230, 255, 230);
} // namespace

DlgWidthTest::DlgWidthTest(ToolsEnv env, QWidget* parent) : ui::Dialog(kTemplate, parent), env_(std::move(env)) {}

DlgWidthTest::~DlgWidthTest() { unsetCursor(); }

bool DlgWidthTest::OnInitDialog()
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setGeometry(screen);
    setWindowState(Qt::WindowFullScreen);
    back_ = QImage(screen.size(), QImage::Format_RGB32);
    back_.fill(kBackground);
    // A paint that comes before the first touch then shows the plain background.
    shown_ = back_;
    EnableTouch(true); // cannot fail under Qt
    setCursor(Qt::BlankCursor);
    if (env_.Translated()) {
        // The caption has no key of its own: the button's that opens it.
        SetWindowText(env_.Text(100263, "直径测试"));
        SetDlgItemText(ui::IDOK, env_.Text(80001, "退出"));
    }
    return true;
}

void DlgWidthTest::OnTouch(const std::vector<ui::TouchContact>& contacts)
{
    QImage front = back_;
    QPainter p(&front);
    p.setBrush(Qt::NoBrush);
    p.setPen(Qt::black);
    QFont font("Arial");
    font.setPixelSize(10);
    p.setFont(font);
    shapes_.clear();
    const std::string noSize = env_.Text(kNoSizeText, "无直径").toStdString();
    int i = 0;
    for (const auto& c : contacts) {
        const bool area = !c.size.isEmpty();
        // Positions and sizes go to ContactShape as whole hundredths, rounded to the nearest:
        // 12.346 becomes 1235.
        const auto hundredths = [](double v) { return int32_t(std::lround(v * 100)); };
        const WidthTestShape s = ContactShape(i++, hundredths(c.screenPos.x()), hundredths(c.screenPos.y()),
                                              area ? uint32_t(hundredths(c.size.width())) : 0,
                                              area ? uint32_t(hundredths(c.size.height())) : 0, area, noSize);
        if (s.hasArea) {
            p.drawEllipse(QRect(QPoint(int(s.left), int(s.top)), QPoint(int(s.right), int(s.bottom))));
        } else {
            p.drawLine(int(s.left), int(s.top), int(s.left), int(s.bottom));
            p.drawLine(int(s.right), int(s.top), int(s.right), int(s.bottom));
            p.drawLine(int(s.left), int(s.bottom), int(s.right), int(s.bottom));
            p.drawLine(int(s.left), int(s.top), int(s.right), int(s.top));
        }
        // drawText takes the baseline of the text, so the font's 10 pixels are added to textY.
        p.drawText(QPoint(int(s.textX), int(s.textY) + 10), QString::fromUtf8(s.text));
        shapes_.push_back(s);
    }
    // The painter has to let go of front before the image is handed to shown_.
    p.end();
    shown_ = front; // the next message starts again from the empty background
    update();
}

void DlgWidthTest::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(0, 0, shown_);
}

} // namespace korvane::tools
