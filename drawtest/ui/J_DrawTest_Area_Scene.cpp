/*
 * Shows contact sizes in a text item 20 units inside the scene rect's corner; showSize does
 * nothing before addSizeText.
 */
#include "J_DrawTest_Area_Scene.h"

#include <QGraphicsTextItem>

void J_DrawTest_Area_Scene::addSizeText()
{
    sizeText = addText(QString(), QFont(QStringLiteral("微软雅黑"), 20, 1, false));
    sizeText->setPos(sceneRect().x() + 20, sceneRect().y() + 20);
}

void J_DrawTest_Area_Scene::showSize(int width, int height)
{
    if (sizeText)
        sizeText->setPlainText(QStringLiteral("%1 * %2").arg(width).arg(height));
}
