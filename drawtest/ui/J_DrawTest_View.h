// Full-screen view of the drawing: turns touch and mouse input into strokes.
#pragma once

#include "DrawLogic.h"
#include "platform/hid/FramesEmulated.h"

#include <QGraphicsView>
#include <QImage>

#include <cstdlib>

class J_DrawTest_Scene;
class QAction;
class QMenu;

// Owns the scene and the input state around it. Menu choices other than clearing leave through the
// signals, so the owner must connect them. Call setTouchMode whenever draw::touchMode changes,
// since the view reads both that setting and the attributes set by the call.
class J_DrawTest_View : public QGraphicsView {
    Q_OBJECT
public:
    explicit J_DrawTest_View(QWidget* parent = nullptr);
    ~J_DrawTest_View() override;

    void initItems();
    void setPenWidth(int w);
    void setGridWidth(int w);
    void setGridVisible(bool v);
    void toggleLocus();
    void setUpFlag(bool on);
    void setTouchMode(int mode);
    void setColorIndex(int index);
    void setColorFlag(int flag);
    void clearCanvas();
    void resetBackground();
    void retranslateMenu(int languageIndex);
    bool saveStrokeFile(const QString& path);
    int openStrokeFile(const QString& path);
    void setBackgroundColor(const QColor& color);
    void loadBackgroundImage(const QString& path);
    QImage grabImage();

    J_DrawTest_Scene* scene = nullptr;
    QMenu* contextMenu = nullptr;
    QAction* actShow = nullptr;
    QAction* actHide = nullptr;
    QAction* actClear = nullptr;
    QAction* actSet = nullptr;
    QAction* actExit = nullptr;
    // Hides QWidget::palette(), so inside this class the name means the stroke colours and not the
    // widget's palette.
    QVector<QColor> palette;
    QColor chosenColor{"#CD0000"};
    // An int used as a flag: nonzero means one colour for all contacts. It is handed to
    // draw::touchColor with the chosen colour.
    int singleColor = 0;
    QImage backgroundImage;
    // Decides whether grabImage uses the picture; when it is false backgroundImage may still hold
    // an old one.
    bool hasBackgroundImage = false;
    // Emulated frames: in the touch modes the left button is a finger.
    bool mouseIsFinger = platform::hid::FramesEmulated();

signals:
    void signal_showBtns();
    void signal_hideBtns();
    void signal_openSetView();
    void signal_closeProject();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    bool viewportEvent(QEvent* e) override;

private:
    void fitScene();
    bool mouseIgnored(QMouseEvent* e) const;
    // Carries contact ids across events, so it is reset when a touch sequence ends or is
    // cancelled.
    draw::TouchIdMapper idMapper;
};
