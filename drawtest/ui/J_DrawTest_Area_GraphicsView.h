// The measuring pad: reports the contact size of the first touch when it lifts.
#pragma once

#include "DrawLogic.h"

#include <QGraphicsView>

class J_DrawTest_Area_Scene;

class J_DrawTest_Area_GraphicsView : public QGraphicsView {
    Q_OBJECT
public:
    explicit J_DrawTest_Area_GraphicsView(QWidget* parent = nullptr);
    ~J_DrawTest_Area_GraphicsView() override;

    void fitScene();

    // Set at the press and emitted at the release; moves change the displayed text but not this
    // value.
    float contactSize = 0.0f;
    J_DrawTest_Area_Scene* areaScene = nullptr;

signals:
    void signal_threshold(float nValue);

protected:
    // Empty on purpose of input: mouse presses, releases and moves do not reach the scene, so
    // touch alone drives the measurement.
    void mousePressEvent(QMouseEvent*) override {}
    void mouseReleaseEvent(QMouseEvent*) override {}
    void mouseMoveEvent(QMouseEvent*) override {}
    void resizeEvent(QResizeEvent* e) override;
    bool viewportEvent(QEvent* e) override;

private:
    void fitRect();
    draw::TouchIdMapper idMapper;
};
