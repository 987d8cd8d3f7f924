/*
 * Edits the contact thresholds for fine pen, thick pen and eraser, and the two pen colours. A
 * threshold button selects which field the pad fills: each measured contact arrives in
 * slot_threshold and is written there as text. The colour buttons open a separate colour dialog
 * whose choice is held here. Nothing is stored by this dialog; Close emits the values and the
 * receiver saves them. Restore reloads the settings in effect.
 */
#include "J_DrawTest_ThresholdDlg.h"

#include "DrawLogic.h"
#include "DrawSettings.h"
#include "DrawWidgets.h"
#include "J_DrawTest_Area_GraphicsView.h"
#include "J_DrawTest_ColorDlg.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

using namespace draw;

namespace {

// Creates a child with its object name and design geometry. Coordinates are relative to the given
// parent and unscaled; layoutWidgets scales them later.
template <typename T>
T* place(QWidget* parent, const char* name, int x, int y, int w, int h)
{
    auto* widget = new T(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

// Shared by all instances of the dialog; layoutWidgets sets its size anew each time.
QFont& dialogFont()
{
    static QFont font;
    return font;
}

// The pattern must hold %1, %2 and %3 for red, green and blue: rgb(%1,%2,%3) with 10, 90, 205
// becomes rgb(10,90,205).
QString rgbStyle(const char* pattern, const QColor& c)
{
    return QString::fromLatin1(pattern).arg(c.red()).arg(c.green()).arg(c.blue());
}

} // namespace

// The steps build on each other: scaling needs the finished form, the pad is fitted to its scaled
// size, and the values are filled in last.
J_DrawTest_ThresholdDlg::J_DrawTest_ThresholdDlg(QWidget* parent) : QDialog(parent)
{
    buildForm();
    setGeometry(windowRect);
    setWindowFlags(Qt::CustomizeWindowHint | Qt::FramelessWindowHint);
    layoutWidgets();
    connectButtons();
    setUpPad();
    loadValues();
}

J_DrawTest_ThresholdDlg::~J_DrawTest_ThresholdDlg()
{
    // The colour dialog has no parent, so one still open must be deleted here.
    delete colorDlg;
}

// Widgets inside the group boxes use coordinates relative to their box, so moving a box moves its
// contents.
void J_DrawTest_ThresholdDlg::buildForm()
{
    setObjectName(QStringLiteral("J_DrawTest_ThresholdDlg"));
    resize(1061, 641);
    frame_area = place<QFrame>(this, "frame_area", 40, 90, 881, 531);
    frame_area->setFrameShape(QFrame::StyledPanel);
    frame_area->setFrameShadow(QFrame::Raised);
    graphicsView_area = place<J_DrawTest_Area_GraphicsView>(frame_area, "graphicsView_area", 50, 230, 611, 281);
    graphicsView_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    graphicsView_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    btn_area_close = place<QPushButton>(frame_area, "btn_area_close", 680, 440, 91, 61);
    label_area_tip = place<QLabel>(frame_area, "label_area_tip", 50, 190, 731, 31);
    groupBox_area_pen = place<QGroupBox>(frame_area, "groupBox_area_pen", 50, 10, 381, 181);
    lineEdit_area_erase = place<QLineEdit>(groupBox_area_pen, "lineEdit_area_erase", 260, 130, 71, 31);
    lineEdit_area_ThickPen = place<QLineEdit>(groupBox_area_pen, "lineEdit_area_ThickPen", 260, 80, 71, 31);
    lineEdit_area_finePen = place<QLineEdit>(groupBox_area_pen, "lineEdit_area_finePen", 260, 30, 71, 31);
    btn_area_pen1 = place<QPushButton>(groupBox_area_pen, "btn_area_pen1", 10, 30, 241, 41);
    btn_area_pen2 = place<QPushButton>(groupBox_area_pen, "btn_area_pen2", 10, 80, 241, 41);
    btn_area_erase = place<QPushButton>(groupBox_area_pen, "btn_area_erase", 10, 130, 241, 41);
    groupBox_area_color = place<QGroupBox>(frame_area, "groupBox_area_color", 480, 20, 301, 171);
    label_area_color1 = place<QLabel>(groupBox_area_color, "label_area_color1", 170, 30, 101, 31);
    label_area_color2 = place<QLabel>(groupBox_area_color, "label_area_color2", 170, 100, 101, 31);
    btn_area_pen1Color = place<QPushButton>(groupBox_area_color, "btn_area_pen1Color", 10, 30, 141, 61);
    btn_area_pen2Color = place<QPushButton>(groupBox_area_color, "btn_area_pen2Color", 10, 100, 141, 61);
    btn_area_restore = place<QPushButton>(frame_area, "btn_area_restore", 680, 250, 91, 71);

    btn_area_close->setText(tr("Close"));
    label_area_tip->setText(tr("Please modify the threshold in this area"));
    groupBox_area_pen->setTitle(tr("Threshold"));
    btn_area_pen1->setText(tr("Fine pen"));
    btn_area_pen2->setText(tr("Thick pen"));
    btn_area_erase->setText(tr("Eraser"));
    groupBox_area_color->setTitle(tr("Color"));
    btn_area_pen1Color->setText(tr("Fine pen"));
    btn_area_pen2Color->setText(tr("Thick pen"));
    btn_area_restore->setText(tr("Restore"));
    setWindowTitle(tr("Dialog"));
}

void J_DrawTest_ThresholdDlg::layoutWidgets()
{
    // Must run exactly once, since each call multiplies the current geometry again.
    scaleChildWidgets(this);
    QFont& font = dialogFont();
    font.setFamily(QStringLiteral("微软雅黑"));
    font.setWeight(75);
    // At scaleY 1.5 this gives 30 pixels. The lower limit of 1 is there because QFont rejects a
    // size of zero.
    font.setPixelSize(std::max(1, int(20 * scaleY)));
    for (QWidget* w : std::initializer_list<QWidget*>{groupBox_area_pen, groupBox_area_color, btn_area_pen1,
                                                      btn_area_pen2, btn_area_erase, btn_area_pen1Color,
                                                      btn_area_pen2Color, btn_area_restore, btn_area_close})
        w->setFont(font);
    // setFont() has copied the font, so this smaller size reaches the tip label alone.
    font.setPixelSize(std::max(1, int(18 * scaleY)));
    label_area_tip->setFont(font);
}

void J_DrawTest_ThresholdDlg::connectButtons()
{
    // The list serves twice: for the connections here and for the highlighting in
    // slot_btn_clicked. A new button must be added to it to get either.
    areaButtons = {btn_area_pen1,      btn_area_pen2,    btn_area_erase, btn_area_pen1Color,
                   btn_area_pen2Color, btn_area_restore, btn_area_close};
    for (QPushButton* b : areaButtons)
        connect(b, &QPushButton::clicked, this, &J_DrawTest_ThresholdDlg::slot_btn_clicked);
    for (QLineEdit* e : {lineEdit_area_finePen, lineEdit_area_ThickPen, lineEdit_area_erase})
        connect(e, &QLineEdit::textChanged, this, &J_DrawTest_ThresholdDlg::slot_lineEdit_textChanged);
}

void J_DrawTest_ThresholdDlg::setUpPad()
{
    // The frame was scaled in layoutWidgets, so centring now uses its final size.
    centreIn(frame_area, this);
    graphicsView_area->fitScene();
    connect(graphicsView_area, &J_DrawTest_Area_GraphicsView::signal_threshold, this,
            &J_DrawTest_ThresholdDlg::slot_threshold);
    // Numbers only: the pens take a positive decimal, the eraser a positive whole number.
    const QRegularExpression pen(penThresholdPattern());
    // Each validator has its field as parent and is deleted with it. Validators restrict typing;
    // text set by setText() is not checked.
    lineEdit_area_finePen->setValidator(new QRegularExpressionValidator(pen, lineEdit_area_finePen));
    lineEdit_area_ThickPen->setValidator(new QRegularExpressionValidator(pen, lineEdit_area_ThickPen));
    lineEdit_area_erase->setValidator(
        new QRegularExpressionValidator(QRegularExpression(eraserThresholdPattern()), lineEdit_area_erase));
}

// Copies the settings in effect into the working values, the fields and the colour labels. Restore
// calls it too, so it discards edits but does not bring back factory values.
void J_DrawTest_ThresholdDlg::loadValues()
{
    curEraseValue = earseValue;
    curFineValue = fineValue;
    curThickValue = thickValue;
    curFineColor = fineColor;
    curThickColor = thickColor;
    // Format 'g' with 6 significant digits drops trailing zeros: 12.5 appears as 12.5, not
    // 12.5000.
    lineEdit_area_finePen->setText(QString::number(double(curFineValue), 'g', 6));
    lineEdit_area_ThickPen->setText(QString::number(double(curThickValue), 'g', 6));
    lineEdit_area_erase->setText(QString::number(curEraseValue));
    label_area_color1->setStyleSheet(rgbStyle("QLabel{background-color:rgb(%1,%2,%3)}", curFineColor));
    label_area_color2->setStyleSheet(rgbStyle("QLabel{background-color:rgb(%1,%2,%3)}", curThickColor));
}

void J_DrawTest_ThresholdDlg::resetState()
{
    measureMode = -1;
    areaButtons.clear();
    colorDlg = nullptr;
}

// Runs when a measured contact lifts. Modes 0 to 2 fill the matching field; in any other mode, as
// after a colour button or Restore, the measurement is ignored.
void J_DrawTest_ThresholdDlg::slot_threshold(float nValue)
{
    switch (measureMode) {
    case 0: lineEdit_area_finePen->setText(penThresholdText(nValue)); break;
    case 1: lineEdit_area_ThickPen->setText(penThresholdText(nValue)); break;
    case 2: lineEdit_area_erase->setText(eraserThresholdText(nValue)); break;
    default: break;
    }
}

// One slot serves all the buttons and tells them apart by sender(), so it has to be reached
// through a signal; a direct call returns at once.
void J_DrawTest_ThresholdDlg::slot_btn_clicked()
{
    auto* button = qobject_cast<QPushButton*>(sender());
    if (!button)
        return;
    if (button == btn_area_pen1) {
        measureMode = 0;
    } else if (button == btn_area_pen2) {
        measureMode = 1;
    } else if (button == btn_area_erase) {
        measureMode = 2;
    } else if (button == btn_area_pen1Color) {
        // Modes 3 and 4 also stop the pad from changing a threshold while a colour is being
        // chosen.
        measureMode = 3;
        openColorDialog(curFineColor, 1);
    } else if (button == btn_area_pen2Color) {
        measureMode = 4;
        openColorDialog(curThickColor, 2);
    } else if (button == btn_area_restore) {
        measureMode = -1;
        loadValues();
    } else if (button == btn_area_close) {
        // An empty or invalid field keeps the setting in effect instead of storing 0.
        emit signal_area_close(penFieldValue(lineEdit_area_finePen->text(), fineValue),
                               penFieldValue(lineEdit_area_ThickPen->text(), thickValue),
                               eraserFieldValue(lineEdit_area_erase->text(), earseValue), curFineColor,
                               curThickColor);
    }
    // This still runs after Close was handled. The main window's slot drops the dialog with
    // deleteLater(), so the buttons exist until this returns; a direct delete there would break
    // the loop.
    for (QPushButton* b : areaButtons)
        b->setStyleSheet(b == button
                             ? QStringLiteral("QPushButton{background-color:rgb(10,90,205); border-radius:15px; color:#ffffff}")
                             : QStringLiteral("QPushButton{background-color:rgb(61,145,64); border-radius:15px; color:#ffffff}"));
}

// While a colour dialog is open, a further call only shows it again and ignores color and mode.
// Both count only when a new dialog is built.
void J_DrawTest_ThresholdDlg::openColorDialog(const QColor& color, int mode)
{
    if (!colorDlg) {
        // Modes 1 and 2 make the dialog answer with signal_changeColor instead of a palette index.
        colorDlg = new J_DrawTest_ColorDlg(color, mode, nullptr);
        connect(colorDlg, &J_DrawTest_ColorDlg::signal_changeColor, this, &J_DrawTest_ThresholdDlg::slot_changeColor);
        // Cancel closes it too, so the next colour button builds a fresh one in its own mode.
        connect(colorDlg, &J_DrawTest_ColorDlg::signal_closeColorView, this, &J_DrawTest_ThresholdDlg::closeColorDialog);
    }
    colorDlg->show();
}

// Reached from the dialog's own signals, so deletion waits until its handler has returned. The
// pointer is cleared at once so that the next colour button builds a new dialog.
void J_DrawTest_ThresholdDlg::closeColorDialog()
{
    if (colorDlg) {
        colorDlg->deleteLater();
        colorDlg = nullptr;
    }
}

// Mode 1 sets the fine pen, any other mode the thick pen. The colour stays in this dialog until
// Close sends it; Restore before that discards it.
void J_DrawTest_ThresholdDlg::slot_changeColor(int nMode, QColor color)
{
    if (nMode == 1) {
        curFineColor = color;
        label_area_color1->setStyleSheet(rgbStyle("QLabel{background:rgb(%1,%2,%3)}", color));
    } else {
        curThickColor = color;
        label_area_color2->setStyleSheet(rgbStyle("QLabel{background:rgb(%1,%2,%3)}", color));
    }
    closeColorDialog();
}

void J_DrawTest_ThresholdDlg::slot_lineEdit_textChanged(QString arg1)
{
    auto* edit = qobject_cast<QLineEdit*>(sender());
    if (edit == lineEdit_area_finePen)
        curFineValue = float(arg1.toInt());
    else if (edit == lineEdit_area_ThickPen)
        curThickValue = float(arg1.toInt());
    else if (edit == lineEdit_area_erase)
        curEraseValue = arg1.toInt();
}
