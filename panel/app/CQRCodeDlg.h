// The QR code of the Status page's code string, drawn with a two-module
// quiet zone; a double-click changes the module size, a right click closes.
#pragma once

#include "StatusReport.h"
#include "ui/Dialog.h"

#include <QImage>
#include <optional>

namespace panel {

class CQRCodeDlg : public ui::Dialog {
public:
    static constexpr int kResourceId = 267;

    explicit CQRCodeDlg(QWidget* parent = nullptr);

    // False for an empty text or when encoding fails.
    bool SetText(const std::u16string& text);
    bool OnInitDialog() override;
    void OnDoubleClick();

    int moduleSize() const { return moduleSize_; }
    const std::optional<QrSymbol>& symbol() const { return symbol_; }
    const QImage& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void draw();

    std::optional<QrSymbol> symbol_;
    QImage image_;
    int moduleSize_ = 8;
    bool drawn_ = false;
};

// The symbol on white with a quiet zone of two modules, `size` pixels each.
QImage RenderQr(const QrSymbol& s, int size);

} // namespace panel
