/*
 * Shows the drawing scene and feeds it strokes. Touch events arrive in viewportEvent, which gives
 * each contact a small slot number and passes its press, move or release to the scene; the mouse
 * handlers send the same three calls with slot 0 and size 0. Which input counts depends on
 * draw::touchMode and on the scene machine's touchOnly, so the two have to agree. The rest
 * forwards settings to the scene, keeps the background picture, and runs a context menu whose
 * choices mostly leave as signals.
 */
#include "J_DrawTest_View.h"

#include "DrawSettings.h"
#include "J_DrawTest_Scene.h"
#include "platform/files/AtomicFile.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTouchEvent>

#include <cstdio>

J_DrawTest_View::J_DrawTest_View(QWidget* parent) : QGraphicsView(parent), palette(draw::colorPalette())
{
    setGeometry(draw::windowRect);
    setWindowFlags(Qt::CustomizeWindowHint | Qt::FramelessWindowHint);
    // With DontSavePainterState the view does not restore the painter between items, so an item
    // that changes the pen or hints must save and restore them itself, as the grid item does.
    setOptimizationFlags(QGraphicsView::DontSavePainterState | QGraphicsView::IndirectPainting);
    setViewportUpdateMode(QGraphicsView::SmartViewportUpdate);
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    // The background is painted once into a pixmap and reused, which is why a change of picture
    // has to call resetCachedContent.
    setCacheMode(QGraphicsView::CacheBackground);

    // Created without a parent, and setScene takes no ownership, so the destructor has to delete
    // it.
    scene = new J_DrawTest_Scene;
    scene->setSceneRect(QRectF(geometry()));
    setScene(scene);

    actShow = new QAction(tr("Show Button"), this);
    actHide = new QAction(tr("Hide Button"), this);
    actClear = new QAction(tr("Clear"), this);
    actSet = new QAction(tr("Set up"), this);
    actExit = new QAction(tr("Exit"), this);
    // Signal-to-signal connections: the view only announces these choices and its owner acts on
    // them. Clear is the one handled here.
    connect(actShow, &QAction::triggered, this, &J_DrawTest_View::signal_showBtns);
    connect(actHide, &QAction::triggered, this, &J_DrawTest_View::signal_hideBtns);
    connect(actClear, &QAction::triggered, this, &J_DrawTest_View::clearCanvas);
    connect(actSet, &QAction::triggered, this, &J_DrawTest_View::signal_openSetView);
    connect(actExit, &QAction::triggered, this, &J_DrawTest_View::signal_closeProject);
    contextMenu = new QMenu(this);
    contextMenu->addActions({actShow, actHide, actClear, actSet, actExit});
}

J_DrawTest_View::~J_DrawTest_View()
{
    // Detached first, so the view holds no pointer to the scene while it is being destroyed.
    setScene(nullptr);
    delete scene;
}

void J_DrawTest_View::fitScene()
{
    // Makes the scene as large as the view and centres on it; a 1920 by 1080 view centres on (960,
    // 540). The mouse handlers use viewport positions as scene positions, so they rely on this
    // alignment.
    const QRect g = geometry();
    scene->setSceneRect(QRectF(g));
    centerOn(QPointF(g.width() / 2, g.height() / 2));
}

void J_DrawTest_View::initItems()
{
    fitScene();
    scene->initItems();
}

void J_DrawTest_View::setPenWidth(int w) { scene->setPenWidth(w); }
void J_DrawTest_View::setGridWidth(int w) { scene->setGridWidth(w); }
void J_DrawTest_View::setGridVisible(bool v) { scene->setGridVisible(v); }
void J_DrawTest_View::toggleLocus() { scene->toggleLocus(); }
void J_DrawTest_View::setUpFlag(bool on) { scene->machine.showUpMarkers = on; }
void J_DrawTest_View::clearCanvas() { scene->clearCanvas(); }
bool J_DrawTest_View::saveStrokeFile(const QString& path) { return scene->writeStrokeFile(path); }
int J_DrawTest_View::openStrokeFile(const QString& path) { return scene->readStrokeFile(path); }

void J_DrawTest_View::setTouchMode(int mode)
{
    // An unknown mode leaves the current input setup untouched. This does not write
    // draw::touchMode, which viewportEvent reads, so the caller must keep the two in step.
    const draw::TouchModeAttributes a = draw::touchModeAttributes(mode);
    if (!a.valid)
        return;
    setAttribute(Qt::WA_AcceptTouchEvents, a.acceptTouch);
    // Touch events are delivered to the viewport, so the attribute is needed there as well as on
    // the view.
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents, a.acceptTouch);
    scene->machine.touchOnly = a.touchOnly;
}

void J_DrawTest_View::setColorIndex(int index)
{
    // An index outside the palette gives an invalid QColor rather than a failure.
    chosenColor = palette.value(index);
}

void J_DrawTest_View::setColorFlag(int flag)
{
    // A nonzero flag also reloads the chosen colour from draw::colorIndex; zero leaves the last
    // chosen colour in place.
    singleColor = flag;
    if (flag != 0)
        chosenColor = palette.value(draw::colorIndex);
}

void J_DrawTest_View::resetBackground()
{
    hasBackgroundImage = false;
    resetCachedContent();
}

void J_DrawTest_View::setBackgroundColor(const QColor& color)
{
    // No cache reset is needed here, because setBackgroundBrush invalidates the cached background
    // itself.
    hasBackgroundImage = false;
    setBackgroundBrush(QBrush(color, Qt::SolidPattern));
}

void J_DrawTest_View::loadBackgroundImage(const QString& path)
{
    // Through the capped loader: QImage's own open would block on a FIFO.
    constexpr size_t kMaxPictureBytes = 64u << 20;
    std::string bytes;
    const platform::ReadStatus st =
        platform::ReadFileCapped(QFile::encodeName(path).toStdString(), kMaxPictureBytes, bytes);
    if (st != platform::ReadStatus::Ok) {
        std::fprintf(stderr, "Pellory: the picture %s %s\n", QFile::encodeName(path).constData(),
                     platform::ReadStatusText(st, kMaxPictureBytes).c_str());
        return;
    }
    // Decoded into a local first, so an unreadable or undecodable file leaves the previous picture
    // and flag as they were. The int cast fits because the cap is 64 MiB, 67108864 bytes.
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size())))
        return;
    backgroundImage = image;
    resetCachedContent();
    hasBackgroundImage = true;
}

QImage J_DrawTest_View::grabImage()
{
    QImage image;
    if (hasBackgroundImage) {
        // The result takes the picture's size when there is one, otherwise the canvas size on
        // white. Painting goes into a copy, so the stored picture stays free of ink.
        image = backgroundImage.copy();
    } else {
        image = QImage(draw::canvasWidth, draw::canvasHeight, QImage::Format_RGB32);
        image.fill(QColor(255, 255, 255, 255));
    }
    QPainter painter(&image);
    // Empty rectangles mean the whole scene into the whole image. The smaller scale wins: a 1920
    // by 1080 scene in an 800 by 800 picture covers 800 by 450.
    scene->render(&painter, QRectF(), QRectF(), Qt::KeepAspectRatio);
    return image;
}

void J_DrawTest_View::retranslateMenu(int languageIndex)
{
    struct Row { const char* show; const char* hide; const char* clear; const char* set; const char* exit; };
    static const Row rows[] = {
        {"显示按钮", "隐藏按钮", "清除", "设置", "退出"},
        {"Показать кнопки", "Скрыть кнопки", "Очистить", "Настройки", "Выход"},
        {"ボタンの表示", "隠すボタン", "除去", "セットアップ", "出口"},
        {"단추 보이기", "단추 숨기기", "제거", "설정", "출구"},
        {"Exibe o botão", "Botão de ocultação", "apagar", "configuração", "Sair"},
        {"Show Button", "Hide Button", "Clear", "Setup", "Exit"},
    };
    // Indexes 0 to 4 pick their own row and anything else falls back to English, so -1 and 7 both
    // give 5. A new language needs its row before the last one and a change to both limits.
    const int i = languageIndex >= 0 && languageIndex <= 4 ? languageIndex : 5;
    const Row& r = rows[i];
    // Row 0 is used literally; the others go through tr(), which returns the text itself when no
    // translation is found.
    auto text = [i](const char* s) { return i == 0 ? QString::fromUtf8(s) : tr(s); };
    actShow->setText(text(r.show));
    actHide->setText(text(r.hide));
    actClear->setText(text(r.clear));
    actSet->setText(text(r.set));
    actExit->setText(text(r.exit));
}

void J_DrawTest_View::resizeEvent(QResizeEvent* e)
{
    fitScene();
    QGraphicsView::resizeEvent(e);
}

void J_DrawTest_View::contextMenuEvent(QContextMenuEvent* e)
{
    contextMenu->exec(e->globalPos());
}

bool J_DrawTest_View::viewportEvent(QEvent* e)
{
    const QEvent::Type type = e->type();
    if (draw::touchMode == 0)
        return QGraphicsView::viewportEvent(e);
    if (type == QEvent::TouchCancel) {
        // A cancelled touch ends like a lifted one, so its stroke is not left pending.
        scene->cancelTouches();
        idMapper.reset();
        return true;
    }
    if (type != QEvent::TouchBegin && type != QEvent::TouchUpdate && type != QEvent::TouchEnd)
        return QGraphicsView::viewportEvent(e);

    const QList<QTouchEvent::TouchPoint> points = static_cast<QTouchEvent*>(e)->touchPoints();
    for (const QTouchEvent::TouchPoint& tp : points) {
        // Folds the mapped id into 128 slots, so 130 becomes 2. The remainder keeps its sign in
        // C++, so a negative id stays negative and is skipped below.
        const int id = idMapper.map(tp.id()) % 128;
        if (id < 0)
            continue;
        QPointF point = mapToScene(QPoint(int(tp.pos().x()), int(tp.pos().y())));
        // Only a press passes the colour on, so a stroke keeps the one it started with.
        QColor color = draw::touchColor(id, singleColor, chosenColor, draw::colorIndex, palette);
        const QSizeF d = tp.ellipseDiameters();
        const float size = draw::contactSize(d.width(), d.height());
        switch (tp.state()) {
        case Qt::TouchPointPressed: scene->touchPress(point, color, size, id); break;
        case Qt::TouchPointMoved: scene->touchMove(point, size, id); break;
        case Qt::TouchPointReleased: scene->touchRelease(point, id); break;
        default: break;
        }
    }
    // Ids are released only after every point has been handled, so a slot freed by a lifted finger
    // cannot be reused within the same event.
    for (const QTouchEvent::TouchPoint& tp : points)
        if (tp.state() == Qt::TouchPointReleased)
            idMapper.release(tp.id());
    if (type == QEvent::TouchEnd)
        idMapper.reset();
    return true;
}

bool J_DrawTest_View::mouseIgnored(QMouseEvent* e) const
{
    // Mouse events synthesized from touches are dropped, otherwise a finger handled in
    // viewportEvent would draw a second time.
    if (e->source() != Qt::MouseEventNotSynthesized)
        return true;
    if (!scene->machine.touchOnly)
        return false;
    // On a release buttons() no longer holds the lifted button, and on a move button() is empty,
    // so both are combined to recognise the left button through the whole stroke.
    return !mouseIsFinger || !((e->buttons() | e->button()) & Qt::LeftButton);
}

void J_DrawTest_View::mousePressEvent(QMouseEvent* e)
{
    if (mouseIgnored(e))
        return;
    // As a finger it takes the first finger's colour.
    QColor color = scene->machine.touchOnly ? draw::touchColor(0, singleColor, chosenColor, draw::colorIndex, palette)
                                            : chosenColor;
    // The mouse has no contact size and occupies slot 0, the same slot number a touch can be
    // given.
    scene->touchPress(QPointF(e->pos()), color, 0.0f, 0);
}

void J_DrawTest_View::mouseMoveEvent(QMouseEvent* e)
{
    if (mouseIgnored(e))
        return;
    QPointF p(e->pos());
    scene->touchMove(p, 0.0f, 0);
}

void J_DrawTest_View::mouseReleaseEvent(QMouseEvent* e)
{
    if (mouseIgnored(e))
        return;
    QPointF p(e->pos());
    scene->touchRelease(p, 0);
}
