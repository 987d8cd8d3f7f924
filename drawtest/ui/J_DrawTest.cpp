/*
 * Runs the drawing test's main window: a view filling the window, three buttons over it, and the
 * dialogs for settings, colour and thresholds. The constructor sets the screen values, builds the
 * widgets, loads the settings and lays everything out from them. Keys, buttons and view signals
 * lead to the same few actions, such as clearing the canvas or opening the settings. Choices come
 * back from the dialogs as signals; the slots compare them with the current settings, pass what
 * changed to the store, the view or both, and drop the dialog, which is built anew at the next
 * opening.
 */
#include "J_DrawTest.h"

#include "DrawLogic.h"
#include "DrawSettings.h"
#include "J_DrawTest_ColorDlg.h"
#include "J_DrawTest_Scene.h"
#include "J_DrawTest_ThresholdDlg.h"
#include "J_DrawTest_View.h"
#include "J_DrawTest_setView.h"
#include "StrokeFile.h"
#include "platform/files/AtomicFile.h"
#include "ini/ConfigHome.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>
#include <cmath>

using namespace draw;

// layoutButtons changes this object through the reference. setFont copies it, so a later change
// reaches a button only after another setFont.
QFont& buttonFont()
{
    static QFont font;
    return font;
}

// The order matters: the settings must be loaded before setupDrawView hands them to the view, and
// initWindow must fix the window's size before setupDrawView and layoutButtons read width() and
// height().
J_DrawTest::J_DrawTest(QWidget* parent) : QDialog(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("J_DrawTest"));
    // Provisional; initWindow replaces it with windowRect.
    resize(661, 629);
    btn_draw_clear = new QPushButton(this);
    btn_draw_clear->setObjectName(QStringLiteral("btn_draw_clear"));
    btn_draw_set = new QPushButton(this);
    btn_draw_set->setObjectName(QStringLiteral("btn_draw_set"));
    btn_draw_close = new QPushButton(this);
    btn_draw_close->setObjectName(QStringLiteral("btn_draw_close"));
    // The view needs the screen values at construction.
    initScreenValues();
    graphicsView = new J_DrawTest_View(this);
    graphicsView->setObjectName(QStringLiteral("graphicsView"));
    graphicsView->setFrameShape(QFrame::NoFrame);
    graphicsView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    graphicsView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Links the on_btn_draw_..._clicked slots through the object names, so it must follow the
    // setObjectName calls. Renaming a button or its slot breaks the link without a compile error.
    QMetaObject::connectSlotsByName(this);

    iniPath = drawIniPath(QCoreApplication::applicationDirPath(),
                          QString::fromStdString(platform::ini::UserConfigHome()));
    // Said once, after the window is up (a repair at load may fail already).
    drawStore().onSaveFailed = [this](const QString& path, int error) {
        // The zero timer leaves the box to the event loop; with this as its context, the call is
        // dropped if the window is destroyed first.
        QTimer::singleShot(0, this, [this, path, error] {
            const QString why = QString::fromLocal8Bit(platform::SystemErrorText(error).c_str());
            // Both values go into one arg() call, so a percent sign and digit inside the path are
            // not taken for a placeholder.
            auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Pellory"),
                                        tr("The settings cannot be saved to %1 (%2). Changes last until Pellory ends.")
                                            .arg(path, why),
                                        QMessageBox::Ok, this);
            // open() returns at once, so the box lives on the heap and deletes itself when closed.
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        });
    };
    loadDrawSettings(iniPath);
    installTranslation();
    initWindow();
    setupDrawView();
    layoutButtons();
}

J_DrawTest::~J_DrawTest()
{
    // A change a failed write left unsaved gets one more try.
    drawStore().sync();
    // The callback holds this, so it must not stay in the store once the window is gone. It is
    // cleared after sync(), which may still report a failure.
    drawStore().onSaveFailed = nullptr;
    // The dialogs are built without a parent, so the window has to delete any still open. Closed
    // ones are null here, and deleting null does nothing.
    delete setViewDlg;
    delete colorDlg;
    delete thresholdDlg;
}

void J_DrawTest::initScreenValues()
{
    // Without a primary screen, a 1920 by 1080 area at the origin is used.
    QScreen* screen = QGuiApplication::primaryScreen();
    // Every screen: the frame under test may be on any of them.
    setScreenValues(screen ? screen->virtualGeometry() : QRect(0, 0, 1920, 1080));
}

// A missing or unreadable translation file leaves the source texts in place, and Qt's own texts
// are tried only after the program's file has loaded.
void J_DrawTest::installTranslation()
{
    translator = new QTranslator(this);
    // applicationDirPath() normally ends without a slash, so translationFileName() has to supply
    // the separator.
    const QString path = QCoreApplication::applicationDirPath() + translationFileName(languageIndex());
    if (QFile::exists(path) && translator->load(path)) {
        QCoreApplication::installTranslator(translator);
        // Qt's own texts (buttons of its boxes and dialogs) follow.
        QTranslator* qt = new QTranslator(this);
        // Everything after the first underscore of the base name is the language: a name like
        // app_zh_CN.qm would give zh_CN and so load qtbase_zh_CN.
        if (qt->load("qtbase_" + QFileInfo(path).completeBaseName().section('_', 1),
                     QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(qt);
    }
}

// Qt hides a widget when its window flags change, so this belongs before the window is shown.
void J_DrawTest::initWindow()
{
    setGeometry(windowRect);
    setWindowFlags(Qt::CustomizeWindowHint | Qt::FramelessWindowHint);
    setWindowTitle(tr("Drawing Test"));
}

// Meant to run once, from the constructor: a second call would connect each view signal again and
// run its slot twice.
void J_DrawTest::setupDrawView()
{
    graphicsView->setGeometry(QRect(0, 0, width(), height()));
    // Items come before the settings: the scene's setGridWidth and setGridVisible do nothing until
    // its grid item exists.
    graphicsView->initItems();
    graphicsView->setGridWidth(gridWidth);
    graphicsView->setPenWidth(penWidth);
    graphicsView->setTouchMode(touchMode);
    graphicsView->setGridVisible(gridFlag != 0);
    graphicsView->setUpFlag(upFlag != 0);
    graphicsView->setColorIndex(colorIndex);
    graphicsView->setColorFlag(colorFlag);
    connect(graphicsView, &J_DrawTest_View::signal_showBtns, this, &J_DrawTest::slot_showBtns);
    connect(graphicsView, &J_DrawTest_View::signal_hideBtns, this, &J_DrawTest::slot_hideBtns);
    connect(graphicsView, &J_DrawTest_View::signal_openSetView, this, &J_DrawTest::openSetView);
    connect(graphicsView, &J_DrawTest_View::signal_closeProject, this, &QWidget::close);
}

void J_DrawTest::layoutButtons()
{
    const ButtonLayout l = buttonLayout(width(), height(), scaleX, scaleY);
    btn_draw_clear->setGeometry(l.clear);
    btn_draw_set->setGeometry(l.set);
    btn_draw_close->setGeometry(l.close);
    QFont& font = buttonFont();
    font.setFamily(QStringLiteral("微软雅黑"));
    font.setWeight(QFont::Bold);
    // QFont accepts only pixel sizes above zero, so a very small scale still gets 1.
    font.setPixelSize(std::max(1, l.fontPixelSize));
    btn_draw_clear->setFont(font);
    btn_draw_set->setFont(font);
    btn_draw_close->setFont(font);
    // The view was created after the buttons and fills the window, so without raise() it would
    // cover them.
    btn_draw_set->raise();
    btn_draw_clear->raise();
    btn_draw_close->raise();
    btn_draw_clear->setText(tr("Clear"));
    btn_draw_set->setText(tr("Set up"));
    btn_draw_close->setText(tr("Exit"));
}

// Qt sends LanguageChange to top-level windows after a translator is installed. The texts from
// layoutButtons are then replaced by those from applyLanguageTexts.
void J_DrawTest::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() != QEvent::LanguageChange)
        return;
    // The task bar and window switcher still name the program.
    setWindowTitle(tr("Drawing Test"));
    btn_draw_clear->setText(QString());
    btn_draw_set->setText(QString());
    btn_draw_close->setText(QString());
    applyLanguageTexts();
}

// Each row holds the texts for clear, set and close in that order, and the language index picks
// the row: index 2 takes the third. Any other index falls back to tr().
void J_DrawTest::applyLanguageTexts()
{
    static const char* const rows[5][3] = {
        {"清除", "设置", "退出"},
        {"Очистить", "Настройки", "Выход"},
        {"除去", "セットアップ", "出口"},
        {"제거", "설정", "출구"},
        {"apagar", "configuração", "Sair"},
    };
    const int index = languageIndex();
    // The upper bound is the last row of the table; a new row needs it raised too.
    if (index >= 0 && index <= 4) {
        btn_draw_clear->setText(QString::fromUtf8(rows[index][0]));
        btn_draw_set->setText(QString::fromUtf8(rows[index][1]));
        btn_draw_close->setText(QString::fromUtf8(rows[index][2]));
    } else {
        btn_draw_clear->setText(tr("Clear"));
        btn_draw_set->setText(tr("Set up"));
        btn_draw_close->setText(tr("Exit"));
    }
    graphicsView->retranslateMenu(index);
}

void J_DrawTest::setButtonsHidden(bool hidden)
{
    btn_draw_clear->setHidden(hidden);
    btn_draw_set->setHidden(hidden);
    btn_draw_close->setHidden(hidden);
}

void J_DrawTest::keyReleaseEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Space:
    case Qt::Key_C: graphicsView->clearCanvas(); break;
    case Qt::Key_E: close(); break;
    case Qt::Key_N:
        // toggleLocus only flips the state, so trackFlag must flip with it. slot_changeSetValue
        // compares against trackFlag to decide whether another flip is due.
        graphicsView->toggleLocus();
        trackFlag = trackFlag == 0 ? 1 : 0;
        break;
    case Qt::Key_S: openSetView(); break;
    default: break;
    }
}

// The dialog is built on first use and connected once. While it exists, a further call just shows
// it again, so its signals are never connected twice.
void J_DrawTest::openSetView()
{
    if (!setViewDlg) {
        setViewDlg = new J_DrawTest_setView(nullptr);
        connect(setViewDlg, &J_DrawTest_setView::signal_closeSetView, this, &J_DrawTest::slot_closeSetView);
        connect(setViewDlg, &J_DrawTest_setView::signal_changeSetValue, this, &J_DrawTest::slot_changeSetValue);
        connect(setViewDlg, &J_DrawTest_setView::signal_openColorView, this, &J_DrawTest::openColorView);
        connect(setViewDlg, &J_DrawTest_setView::signal_openAreaView, this, &J_DrawTest::openThresholdView);
    }
    setViewDlg->show();
}

void J_DrawTest::openColorView()
{
    if (!colorDlg) {
        // Mode 0 makes the dialog report a palette index. It starts from colorIndex, and the
        // colour passed here goes unused in that mode.
        colorDlg = new J_DrawTest_ColorDlg(QColor(0, 0, 0, 255), 0, nullptr);
        connect(colorDlg, &J_DrawTest_ColorDlg::signal_closeColorView, this, &J_DrawTest::slot_closeColorView);
        connect(colorDlg, &J_DrawTest_ColorDlg::signal_changeColorIndex, this, &J_DrawTest::slot_changeColorIndex);
        connect(colorDlg, &J_DrawTest_ColorDlg::signal_resetBg, this, &J_DrawTest::slot_resetBgColor);
    }
    // The dialog hides its reset button while being built, so this must come after construction.
    // It runs at each opening because the background may have changed.
    colorDlg->setResetBgVisible(graphicsView->hasBackgroundImage);
    colorDlg->show();
}

// Follows the same pattern as openSetView; slot_closeThresholdView stores the results and drops
// the dialog.
void J_DrawTest::openThresholdView()
{
    if (!thresholdDlg) {
        thresholdDlg = new J_DrawTest_ThresholdDlg(nullptr);
        connect(thresholdDlg, &J_DrawTest_ThresholdDlg::signal_area_close, this, &J_DrawTest::slot_closeThresholdView);
    }
    thresholdDlg->show();
}

void J_DrawTest::slot_sendTabletActive(bool) {}

// Called from the dialog's own signal, so deleteLater() lets that handler finish first. Clearing
// the pointer at once makes the next openSetView build a new dialog and keeps the destructor from
// deleting this one again.
void J_DrawTest::slot_closeSetView()
{
    if (setViewDlg) {
        setViewDlg->deleteLater();
        setViewDlg = nullptr;
    }
}

void J_DrawTest::slot_closeColorView()
{
    if (colorDlg) {
        colorDlg->deleteLater();
        colorDlg = nullptr;
    }
}

// Receives the dialog's final values and writes those that differ from the settings in effect.
// Entries 0 to 2 of AreaInfo are the fine, thick and eraser thresholds, 3 and 4 the two pen
// colours.
void J_DrawTest::slot_closeThresholdView(float nFineValue, float nThickValue, int nEraseValue,
                                         QColor finePenColor, QColor thickPenColor)
{
    // A second close signal, arriving while the dialog waits for deletion, is ignored.
    if (!thresholdDlg)
        return;
    DrawStore& store = drawStore();
    // Pen thresholds are converted to their stored form by contactValueToStored; the eraser value
    // is written as it is.
    if (!(nFineValue == fineValue))
        store.writeDrawSetting(0, contactValueToStored(nFineValue), AreaInfo);
    if (!(nThickValue == thickValue))
        store.writeDrawSetting(1, contactValueToStored(nThickValue), AreaInfo);
    if (nEraseValue != earseValue)
        store.writeDrawSetting(2, nEraseValue, AreaInfo);
    if (finePenColor != fineColor)
        store.writeDrawColor(3, finePenColor, AreaInfo);
    if (thickPenColor != thickColor)
        store.writeDrawColor(4, thickPenColor, AreaInfo);
    thresholdDlg->deleteLater();
    thresholdDlg = nullptr;
}

// Applies the settings dialog's result. Each value is compared with the one in effect, so an
// unchanged setting causes neither a write nor a call to the view.
void J_DrawTest::slot_changeSetValue(int nPenWidth, int nGridWidth, int nTouchMode, int nGridFlag, int nUpFlag,
                                     int nColorFlag, int nTrackFlag, int nThicknessFlag)
{
    // Copied first, so that every comparison uses the values at entry, whatever the calls below
    // change.
    const int oldPen = penWidth, oldGrid = gridWidth, oldMode = touchMode, oldGridFlag = gridFlag,
              oldUp = upFlag, oldColorFlag = colorFlag, oldTrack = trackFlag, oldThick = thicknessFlag;
    DrawStore& store = drawStore();
    if (nPenWidth != oldPen) {
        graphicsView->setPenWidth(nPenWidth);
        store.writeDrawSetting(0, nPenWidth, DrawInfo);
    }
    if (nGridWidth != oldGrid) {
        graphicsView->setGridWidth(nGridWidth);
        store.writeDrawSetting(1, nGridWidth, DrawInfo);
    }
    if (nTouchMode != oldMode) {
        // The view reads the setting while handling touches; store first.
        store.writeDrawSetting(2, nTouchMode, DrawInfo);
        graphicsView->setTouchMode(nTouchMode);
    }
    if (nGridFlag != oldGridFlag) {
        graphicsView->setGridVisible(nGridFlag != 0);
        store.writeDrawSetting(3, nGridFlag, DrawInfo);
    }
    if (nUpFlag != oldUp) {
        graphicsView->setUpFlag(nUpFlag != 0);
        store.writeDrawSetting(4, nUpFlag, DrawInfo);
    }
    if (nThicknessFlag != oldThick)
        store.writeDrawSetting(5, nThicknessFlag, DrawInfo);
    if (nColorFlag != oldColorFlag) {
        graphicsView->setColorFlag(nColorFlag);
        store.writeDrawSetting(0, nColorFlag, ColorInfo);
    }
    // The locus can only be toggled, hence the comparison: going from 0 to 1 toggles once, 1 to 1
    // not at all. Unlike the other values, this flag is not written to the store here.
    if (nTrackFlag != oldTrack) {
        graphicsView->toggleLocus();
        trackFlag = nTrackFlag;
    }
    if (setViewDlg) {
        setViewDlg->deleteLater();
        setViewDlg = nullptr;
    }
}

// Handles Ok in the colour dialog. The dialog goes away even if the same index was picked again.
void J_DrawTest::slot_changeColorIndex(int nColorIndex)
{
    if (nColorIndex != colorIndex) {
        drawStore().writeDrawSetting(1, nColorIndex, ColorInfo);
        graphicsView->setColorIndex(nColorIndex);
    }
    if (colorDlg) {
        colorDlg->deleteLater();
        colorDlg = nullptr;
    }
}

void J_DrawTest::slot_resetBgColor() { graphicsView->resetBackground(); }
void J_DrawTest::slot_showBtns() { setButtonsHidden(false); }
void J_DrawTest::slot_hideBtns() { setButtonsHidden(true); }
void J_DrawTest::slot_timer_emptyCanvas() { graphicsView->clearCanvas(); }
// This slot and the two below are connected by name in the constructor, not by connect().
void J_DrawTest::on_btn_draw_clear_clicked() { graphicsView->clearCanvas(); }
void J_DrawTest::on_btn_draw_set_clicked() { openSetView(); }
void J_DrawTest::on_btn_draw_close_clicked() { close(); }

// The timer repeats: the canvas is cleared every 40000 ms, that is 40 seconds, until the timer is
// stopped or the window is destroyed.
void J_DrawTest::startEmptyCanvasTimer()
{
    emptyCanvasTimer = new QTimer(this);
    connect(emptyCanvasTimer, &QTimer::timeout, this, &J_DrawTest::slot_timer_emptyCanvas);
    emptyCanvasTimer->start(40000);
}

// kind 0 opens a picture, 1 opens a stroke file and 2 saves one. An empty result means the user
// cancelled or kind is unknown, so callers must test for it.
QString J_DrawTest::askFileName(QWidget* parent, int kind)
{
    const QString home = QDir::homePath();
    switch (kind) {
    case 0: return QFileDialog::getOpenFileName(parent, tr("Open Picture"), home, QStringLiteral("(Image *.png)"));
    case 1: return QFileDialog::getOpenFileName(parent, tr("Open File"), home, QStringLiteral("(File *.ptg)"));
    case 2: return QFileDialog::getSaveFileName(parent, tr("Save File"), home, QStringLiteral("(File *.ptg)"));
    default: return QString();
    }
}

void J_DrawTest::savePicture(const QImage& image)
{
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Save Picture"), QDir::homePath(), QStringLiteral("(Image *.png)"));
    // Written whole or not at all; a failure is said, never passed over.
    if (!path.isEmpty() && !draw::savePictureFile(path, image))
        QMessageBox::warning(this, tr("Save Picture"), tr("The picture could not be saved to %1.").arg(path));
}

void J_DrawTest::saveStrokes()
{
    // With no strokes there is nothing to write, so no file dialog appears.
    if (!graphicsView->scene->hasStrokes())
        return;
    const QString path = askFileName(this, 2);
    if (!path.isEmpty() && !graphicsView->saveStrokeFile(path))
        QMessageBox::warning(this, tr("Save File"), tr("The file could not be saved to %1.").arg(path));
}

void J_DrawTest::openStrokes()
{
    const QString path = askFileName(this, 1);
    if (path.isEmpty())
        return;
    // Cleared only once a file is chosen, so cancelling the dialog keeps the current drawing.
    graphicsView->clearCanvas();
    graphicsView->openStrokeFile(path);
}
