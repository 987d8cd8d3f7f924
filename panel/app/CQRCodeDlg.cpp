/*
 * Shows a text as a QR code in a window sized to the picture. SetText encodes the text and marks
 * the cached picture stale; draw renders it, fixes the window to its size and centres it on the
 * primary screen. paintEvent copies the cached image and calls draw first when it is stale.
 */
#include "CQRCodeDlg.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace panel {

QImage RenderQr(const QrSymbol& s, int size)
{
    // A 21-module symbol at size 8 gives (21 + 4) * 8 = 200 pixels a side, and its module (0, 0)
    // starts at pixel 16.
    const int side = (s.width + 4) * size;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    for (int i = 0; i < s.width; ++i)
        for (int j = 0; j < s.width; ++j)
            if (s.dark(i, j))
                p.fillRect(size * (j + 2), size * (i + 2), size, size, Qt::black);
    return image;
}

CQRCodeDlg::CQRCodeDlg(QWidget* parent) : ui::Dialog({kResourceId, "QR Code", 0, 0, {}}, parent) {}

bool CQRCodeDlg::SetText(const std::u16string& text)
{
    moduleSize_ = 8;
    drawn_ = false;
    symbol_ = EncodeQr(text);
    return symbol_.has_value();
}

bool CQRCodeDlg::OnInitDialog()
{
    draw();
    return true;
}

void CQRCodeDlg::draw()
{
    if (!symbol_)
        return;
    // Larger module sizes would leave the screen: draw with the largest that fits.
    int size = moduleSize_;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const int room = std::min(screen->availableGeometry().width(), screen->availableGeometry().height());
        // Shrinks just the local size; moduleSize_ keeps the requested one, and the next
        // double-click steps on from that.
        while (size > 1 && (symbol_->width + 4) * size > room)
            --size;
    }
    image_ = RenderQr(*symbol_, size);
    setFixedSize(image_.size());
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(image_.width() / 2, image_.height() / 2));
    // Without this the repaint queued by update() would call draw again, and so on without end.
    drawn_ = true;
    update();
}

void CQRCodeDlg::OnDoubleClick()
{
    moduleSize_ = NextModuleSize(moduleSize_);
    drawn_ = false;
    draw();
}

void CQRCodeDlg::paintEvent(QPaintEvent*)
{
    if (!drawn_)
        draw();
    QPainter p(this);
    p.drawImage(0, 0, image_);
}

void CQRCodeDlg::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        OnDoubleClick();
}

void CQRCodeDlg::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::RightButton)
        OnCancel();
    else
        ui::Dialog::mouseReleaseEvent(e);
}

} // namespace panel
