// "直径测试": a full-screen picture of the contacts of the latest touch
// message, each as an ellipse of its reported size or, without a size, as a
// 30-pixel square.
#pragma once

#include "EditValues.h"
#include "ToolsEnv.h"
#include "ui/Dialog.h"

#include <QImage>
#include <vector>

namespace korvane::tools {

class DlgWidthTest : public ui::Dialog {
    Q_OBJECT
public:
    enum : int { IDD = 143 };
    // Label of a contact without a size; the text has no key of its own.
    static constexpr int kNoSizeText = 101003;

    explicit DlgWidthTest(ToolsEnv env, QWidget* parent = nullptr);
    ~DlgWidthTest() override;

    bool OnInitDialog() override;
    void OnTouch(const std::vector<ui::TouchContact>& contacts) override;

    // What the latest message drew, and the picture shown.
    const std::vector<WidthTestShape>& shapes() const { return shapes_; }
    const QImage& picture() const { return shown_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ToolsEnv env_;
    QImage back_, shown_;
    std::vector<WidthTestShape> shapes_;
};

} // namespace korvane::tools
