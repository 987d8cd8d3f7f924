// The measuring pad's scene: shows the contact's width and height.
#pragma once

#include <QGraphicsScene>

class QGraphicsTextItem;

class J_DrawTest_Area_Scene : public QGraphicsScene {
    Q_OBJECT
public:
    explicit J_DrawTest_Area_Scene(QObject* parent = nullptr) : QGraphicsScene(parent) {}
    ~J_DrawTest_Area_Scene() override { clear(); }

    void addSizeText();
    void showSize(int width, int height);

    QGraphicsTextItem* sizeText = nullptr;
};
