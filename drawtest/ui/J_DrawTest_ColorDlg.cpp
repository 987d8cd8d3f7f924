/*
 * Lets the user pick a palette colour and reports it by signal. A click on a colour button only
 * updates the choice and the preview; Ok sends the result and Cancel asks to be closed. The dialog
 * never closes itself: the owner connected to its signals does that. The mode decides both the
 * starting colour and which signal Ok emits.
 */
#include "J_DrawTest_ColorDlg.h"

#include "DrawSettings.h"
#include "DrawWidgets.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace draw;

// Builds the widgets at design coordinates, then calls initView, which scales them. nMode and
// initColor must be set before that call because initView reads them.
J_DrawTest_ColorDlg::J_DrawTest_ColorDlg(const QColor& color, int mode, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("J_DrawTest_ColorDlg"));
    resize(794, 571);
    const QFont font(QStringLiteral("Arial"), 14, 75);
    frame_colorView = new QFrame(this);
    frame_colorView->setObjectName(QStringLiteral("frame_colorView"));
    frame_colorView->setFrameShape(QFrame::StyledPanel);
    frame_colorView->setFrameShadow(QFrame::Raised);
    frame_colorView->setGeometry(20, 60, 671, 451);
    btn_color_cancel = new QPushButton(frame_colorView);
    btn_color_cancel->setObjectName(QStringLiteral("btn_color_cancel"));
    btn_color_cancel->setGeometry(400, 360, 111, 71);
    btn_color_cancel->setFont(font);
    btn_color_ok = new QPushButton(frame_colorView);
    btn_color_ok->setObjectName(QStringLiteral("btn_color_ok"));
    btn_color_ok->setGeometry(540, 360, 111, 71);
    btn_color_ok->setFont(font);
    label_color_pen = new QLabel(frame_colorView);
    label_color_pen->setObjectName(QStringLiteral("label_color_pen"));
    label_color_pen->setGeometry(200, 380, 151, 31);
    label_color_info = new QLabel(frame_colorView);
    label_color_info->setObjectName(QStringLiteral("label_color_info"));
    label_color_info->setGeometry(30, 370, 311, 41);
    label_color_info->setFont(font);
    btn_color_resetBk = new QPushButton(frame_colorView);
    btn_color_resetBk->setObjectName(QStringLiteral("btn_color_resetBk"));
    btn_color_resetBk->setGeometry(500, 40, 101, 71);
    btn_color_resetBk->setFont(font);
    frame_color = new QFrame(frame_colorView);
    frame_color->setObjectName(QStringLiteral("frame_color"));
    frame_color->setFrameShape(QFrame::StyledPanel);
    frame_color->setFrameShadow(QFrame::Raised);
    frame_color->setGeometry(20, 20, 461, 321);
    layoutWidget = new QWidget(frame_color);
    layoutWidget->setObjectName(QStringLiteral("layoutWidget"));
    layoutWidget->setGeometry(20, 10, 431, 301);
    auto* rows = new QVBoxLayout(layoutWidget);
    rows->setContentsMargins(0, 0, 0, 0);
    for (int r = 0; r < 5; ++r) {
        auto* row = new QHBoxLayout;
        for (int c = 0; c < 4; ++c) {
            // Buttons count from 1 along the rows while palette indexes start at 0: row 2, column
            // 3 gives k = 12, named btn_color_12, which selects index 11.
            const int k = 4 * r + c + 1;
            auto* b = new QPushButton(layoutWidget);
            b->setObjectName(QStringLiteral("btn_color_%1").arg(k));
            b->setMinimumSize(0, 40);
            b->setMaximumSize(16777215, 40);
            connect(b, &QPushButton::clicked, this, [this, k] { selectColor(k - 1); });
            row->addWidget(b);
            colorButtons.append(b);
        }
        rows->addLayout(row);
    }
    // Needs the object names set above; it connects the reset, Ok and Cancel slots.
    QMetaObject::connectSlotsByName(this);
    nMode = mode;
    initColor = color;
    initView();
}

void J_DrawTest_ColorDlg::initView()
{
    setGeometry(windowRect);
    setWindowFlags(Qt::CustomizeWindowHint | Qt::FramelessWindowHint);
    // Scaling comes first, since centring uses the frame's final size.
    scaleChildWidgets(this);
    centreIn(frame_colorView, this);
    // Stays hidden until the owner calls setResetBgVisible.
    btn_color_resetBk->hide();
    btn_color_cancel->setText(tr("Cancel"));
    btn_color_resetBk->setText(tr("Reset the background"));
    btn_color_ok->setText(tr("Ok"));
    setWindowTitle(tr("Drawing Test"));
    // Mode 0 starts from the colour index in effect, modes 1 and 2 from the colour given to the
    // constructor.
    switch (nMode) {
    case 0:
        nColorIndex = colorIndex;
        selectColor(colorIndex);
        label_color_info->setText(tr("Same Color"));
        break;
    case 1:
    case 2:
        curColor = initColor;
        label_color_info->setText(nMode == 1 ? tr("Fine pen") : tr("Thick pen"));
        showPreview();
        break;
    default: break;
    }
    // Indexed without a check, so the palette needs at least as many entries as there are buttons,
    // 20.
    const QVector<QColor>& palette = colorPalette();
    for (int i = 0; i < colorButtons.size(); ++i) {
        const QColor& c = palette[i];
        colorButtons[i]->setStyleSheet(
            QStringLiteral("background-color:rgb(%1,%2,%3);border:2px solid #3C80B1;border-radius:5px;color:white;")
                .arg(c.red())
                .arg(c.green())
                .arg(c.blue()));
    }
}

void J_DrawTest_ColorDlg::showPreview()
{
    label_color_pen->setStyleSheet(
        QStringLiteral("background-color:rgb(%1,%2,%3)").arg(curColor.red()).arg(curColor.green()).arg(curColor.blue()));
}

// value() returns an invalid QColor for an index outside the palette instead of failing; the
// preview then shows it as 0,0,0.
void J_DrawTest_ColorDlg::selectColor(int nIndex)
{
    nColorIndex = nIndex;
    curColor = colorPalette().value(nIndex);
    showPreview();
}

void J_DrawTest_ColorDlg::setResetBgVisible(bool visible)
{
    btn_color_resetBk->setVisible(visible);
}

// Takes effect at once, independent of Ok and Cancel, and leaves the dialog open.
void J_DrawTest_ColorDlg::on_btn_color_resetBk_clicked()
{
    emit signal_resetBg();
    btn_color_resetBk->hide();
}

// Modes 1 and 2 send the mode along with the colour, so the receiver knows which pen is meant.
void J_DrawTest_ColorDlg::on_btn_color_ok_clicked()
{
    if (nMode != 0)
        emit signal_changeColor(nMode, curColor);
    else
        emit signal_changeColorIndex(nColorIndex);
}

void J_DrawTest_ColorDlg::on_btn_color_cancel_clicked()
{
    emit signal_closeColorView();
}

void J_DrawTest_ColorDlg::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
}
