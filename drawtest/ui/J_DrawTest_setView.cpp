/*
 * Builds and runs the drawing settings dialog. Construction creates the widgets, copies the live
 * settings into members and then scales, labels and fills the form from those copies, in that
 * order. Clicks change the copies, and the Ok button sends them all out in one signal, so the
 * owner applies them; Cancel only asks to be closed. Smoothing and erase-as-you-write are the
 * exception: they are written straight to the shared settings when clicked. The slots are
 * connected by object name, so widget names and slot names must match.
 */
#include "J_DrawTest_setView.h"

#include "DrawSettings.h"
#include "DrawWidgets.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace draw;

namespace {

// Creates a child owned by its parent and gives it an object name. The name matters beyond
// debugging: connectSlotsByName uses it to find the slot, so btn_drawSet_ok needs
// on_btn_drawSet_ok_clicked.
template <typename T>
T* named(QWidget* parent, const char* name)
{
    auto* w = new T(parent);
    w->setObjectName(QLatin1String(name));
    return w;
}

QFrame* panel(QWidget* parent, const char* name)
{
    auto* f = named<QFrame>(parent, name);
    f->setFrameShape(QFrame::StyledPanel);
    f->setFrameShadow(QFrame::Raised);
    return f;
}

} // namespace

J_DrawTest_setView::J_DrawTest_setView(QWidget* parent) : QDialog(parent)
{
    // The order is fixed: readSettings already sets check marks on widgets made by buildForm, and
    // initView reads the copies that readSettings fills.
    buildForm();
    readSettings();
    initView();
}

void J_DrawTest_setView::buildForm()
{
    setObjectName(QStringLiteral("J_DrawTest_setView"));
    // Sizes and positions here are for an 841 by 595 form; initView stretches the children to the
    // real window afterwards.
    resize(841, 595);
    frame_set_setView = panel(this, "frame_set_setView");
    frame_set_setView->setGeometry(50, 210, 761, 341);
    auto* outer = new QGridLayout(frame_set_setView);
    auto* row = new QHBoxLayout;
    outer->addLayout(row, 0, 0);

    QFrame* left = panel(frame_set_setView, "frame");
    row->addWidget(left);
    auto* leftGrid = new QGridLayout(left);
    leftGrid->setVerticalSpacing(6);
    // A margin of -1 keeps the style's default for that side, so only top and bottom are
    // tightened.
    leftGrid->setContentsMargins(-1, 2, -1, 2);
    auto* leftCol = new QVBoxLayout;
    leftGrid->addLayout(leftCol, 0, 0);

    groupBox_drawSet_line = named<QGroupBox>(left, "groupBox_drawSet_line");
    auto* lineGrid = new QGridLayout(groupBox_drawSet_line);
    btn_drawSet_lineSub = named<QPushButton>(groupBox_drawSet_line, "btn_drawSet_lineSub");
    btn_drawSet_lineAdd = named<QPushButton>(groupBox_drawSet_line, "btn_drawSet_lineAdd");
    for (QPushButton* b : {btn_drawSet_lineSub, btn_drawSet_lineAdd}) {
        b->setMinimumSize(20, 20);
        // 16777215 is Qt's QWIDGETSIZE_MAX, meaning no limit on the width; only the height is
        // capped.
        b->setMaximumSize(16777215, 80);
    }
    lineGrid->addWidget(btn_drawSet_lineSub, 0, 0);
    lineGrid->addWidget(btn_drawSet_lineAdd, 0, 1);
    leftCol->addWidget(groupBox_drawSet_line);

    groupBox_drawSet_grid = named<QGroupBox>(left, "groupBox_drawSet_grid");
    auto* gridGrid = new QGridLayout(groupBox_drawSet_grid);
    gridGrid->setVerticalSpacing(6);
    gridGrid->setContentsMargins(-1, 2, -1, 2);
    auto* gridCol = new QVBoxLayout;
    gridGrid->addLayout(gridCol, 0, 0);
    rbn_drawSet_grid = named<QRadioButton>(groupBox_drawSet_grid, "rbn_drawSet_grid");
    gridCol->addWidget(rbn_drawSet_grid);
    auto* gridRow = new QHBoxLayout;
    gridRow->setSpacing(6);
    btn_drawSet_gridSub = named<QPushButton>(groupBox_drawSet_grid, "btn_drawSet_gridSub");
    btn_drawSet_gridSub->setMinimumSize(0, 20);
    btn_drawSet_gridSub->setMaximumSize(1500, 80);
    btn_drawSet_gridAdd = named<QPushButton>(groupBox_drawSet_grid, "btn_drawSet_gridAdd");
    btn_drawSet_gridAdd->setMinimumSize(0, 20);
    btn_drawSet_gridAdd->setMaximumSize(16777215, 80);
    gridRow->addWidget(btn_drawSet_gridSub);
    gridRow->addWidget(btn_drawSet_gridAdd);
    gridCol->addLayout(gridRow);
    leftCol->addWidget(groupBox_drawSet_grid);

    QFrame* right = panel(frame_set_setView, "frame_2");
    row->addWidget(right);
    auto* rightGrid = new QGridLayout(right);
    auto* rightCol = new QVBoxLayout;
    rightGrid->addLayout(rightCol, 0, 0);

    groupBox_drawSet_touch = named<QGroupBox>(right, "groupBox_drawSet_touch");
    auto* touchCol = new QVBoxLayout(groupBox_drawSet_touch);
    auto* touchRow1 = new QHBoxLayout;
    auto* touchRow2 = new QHBoxLayout;
    touchRow1->setSpacing(3);
    touchRow2->setSpacing(3);
    rBtn_drawSet_mouse = named<QRadioButton>(groupBox_drawSet_touch, "rBtn_drawSet_mouse");
    rBtn_drawSet_touch = named<QRadioButton>(groupBox_drawSet_touch, "rBtn_drawSet_touch");
    rBtn_drawSet_all = named<QRadioButton>(groupBox_drawSet_touch, "rBtn_drawSet_all");
    rBtn_drawSet_ink = named<QRadioButton>(groupBox_drawSet_touch, "rBtn_drawSet_ink");
    rBtn_drawSet_ink->setText(tr("Win Ink"));
    touchRow1->addWidget(rBtn_drawSet_mouse);
    touchRow1->addWidget(rBtn_drawSet_touch);
    touchRow2->addWidget(rBtn_drawSet_all);
    touchRow2->addWidget(rBtn_drawSet_ink);
    touchCol->addLayout(touchRow1);
    touchCol->addLayout(touchRow2);
    rightCol->addWidget(groupBox_drawSet_touch);

    groupBox_drawSet_other = named<QGroupBox>(right, "groupBox_drawSet_other");
    auto* otherCol = new QVBoxLayout(groupBox_drawSet_other);
    cBtn_drawSet_release = named<QCheckBox>(groupBox_drawSet_other, "cBtn_drawSet_release");
    cBtn_drawSet_onlyColor = named<QCheckBox>(groupBox_drawSet_other, "cBtn_drawSet_onlyColor");
    cBtn_drawSet_track = named<QCheckBox>(groupBox_drawSet_other, "cBtn_drawSet_track");
    cBtn_drawSet_smooth = named<QCheckBox>(groupBox_drawSet_other, "cBtn_drawSet_smooth");
    cBtn_drawSet_thickness = named<QCheckBox>(groupBox_drawSet_other, "cBtn_drawSet_thickness");
    cBtn_drawSet_writeErase = named<QCheckBox>(groupBox_drawSet_other, "cBtn_drawSet_writeErase");
    // Each pair becomes one line of two check boxes. Only the first line gets its spacing set; the
    // others keep the layout's default.
    const QList<QPair<QCheckBox*, QCheckBox*>> rows = {{cBtn_drawSet_release, cBtn_drawSet_onlyColor},
                                                      {cBtn_drawSet_track, cBtn_drawSet_smooth},
                                                      {cBtn_drawSet_thickness, cBtn_drawSet_writeErase}};
    for (int i = 0; i < rows.size(); ++i) {
        auto* r = new QHBoxLayout;
        if (i == 0)
            r->setSpacing(3);
        r->addWidget(rows[i].first);
        r->addWidget(rows[i].second);
        otherCol->addLayout(r);
    }
    rightCol->addWidget(groupBox_drawSet_other);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->setContentsMargins(2, 0, 2, -1);
    btn_drawSet_color = named<QPushButton>(right, "btn_drawSet_color");
    btn_drawSet_area = named<QPushButton>(right, "btn_drawSet_area");
    btn_drawSet_cancel = named<QPushButton>(right, "btn_drawSet_cancel");
    btn_drawSet_ok = named<QPushButton>(right, "btn_drawSet_ok");
    for (QPushButton* b : {btn_drawSet_color, btn_drawSet_area, btn_drawSet_cancel, btn_drawSet_ok}) {
        // Colour and thickness get a minimum height of 50, cancel and ok 20; all four stop growing
        // at 80.
        b->setMinimumSize(100, b == btn_drawSet_color || b == btn_drawSet_area ? 50 : 20);
        b->setMaximumSize(16777215, 80);
        buttons->addWidget(b);
    }
    rightCol->addLayout(buttons);

    frame_drawSet_keyInfo = panel(this, "frame_drawSet_keyInfo");
    frame_drawSet_keyInfo->setGeometry(150, 10, 631, 201);
    label_drawSet_keyTitle = named<QLabel>(frame_drawSet_keyInfo, "label_drawSet_keyTitle");
    label_drawSet_keyTitle->setGeometry(120, 10, 341, 41);
    QFont titleFont(QStringLiteral("Aharoni"), 14, 75);
    label_drawSet_keyTitle->setFont(titleFont);
    label_drawSet_keyTitle->setAlignment(Qt::AlignCenter);
    label_drawSet_keyTitle->setWordWrap(true);
    label_drawSet_keyInfo = named<QLabel>(frame_drawSet_keyInfo, "label_drawSet_keyInfo");
    label_drawSet_keyInfo->setGeometry(10, 50, 621, 151);
    label_drawSet_keyInfo->setFont(QFont(QStringLiteral("Arial"), 12, 75));

    // Must come after every widget has been created and named, because it searches the existing
    // children; a widget added later would not be connected.
    QMetaObject::connectSlotsByName(this);
}

void J_DrawTest_setView::readSettings()
{
    // The unprefixed names are the live settings and the n-prefixed ones this dialog's working
    // copies. Later edits go to the copies, so leaving without Ok does not change the live values
    // behind them.
    nPenWidth = penWidth;
    nGridWidth = gridWidth;
    nTouchMode = touchMode;
    nGridFlag = gridFlag;
    nUpFlag = upFlag;
    nColorFlag = colorFlag;
    nTrackFlag = trackFlag;
    nThickness = thicknessFlag;
    // A lone radio button that is auto-exclusive cannot be unchecked by clicking it. Turning that
    // off makes it work as an on/off switch.
    rbn_drawSet_grid->setAutoExclusive(false);
    rbn_drawSet_grid->setChecked(gridFlag != 0);
    // setChecked does not emit clicked, so filling the form never runs the on_..._clicked slots or
    // alters the copies.
    cBtn_drawSet_onlyColor->setChecked(colorFlag != 0);
    cBtn_drawSet_thickness->setChecked(thicknessFlag != 0);
}

void J_DrawTest_setView::initView()
{
    setGeometry(windowRect);
    setWindowFlags(Qt::CustomizeWindowHint | Qt::FramelessWindowHint);
    // Scaling comes before centring and before the fonts, since both centring and fitPanels work
    // from the scaled sizes.
    scaleChildWidgets(this);
    centreIn(frame_set_setView, this);
    frame_drawSet_keyInfo->move((width() - frame_drawSet_keyInfo->width()) / 2, int(20 * scaleY));

    QFont font(QStringLiteral("微软雅黑"));
    // 75 is QFont::Bold on the 0 to 99 weight scale.
    font.setWeight(75);
    // One font object is reused, so each call changes only the pixel size. The floor of 1 matters
    // for tiny scales: int(20 * 0.04) is 0, and a pixel size must be above zero.
    auto apply = [&font](int px, std::initializer_list<QWidget*> widgets) {
        font.setPixelSize(std::max(1, px));
        for (QWidget* w : widgets)
            w->setFont(font);
    };
    apply(int(20 * scaleY), {groupBox_drawSet_line, groupBox_drawSet_grid, groupBox_drawSet_touch,
                             groupBox_drawSet_other, btn_drawSet_lineSub, btn_drawSet_lineAdd, btn_drawSet_gridSub,
                             btn_drawSet_gridAdd, btn_drawSet_color, btn_drawSet_area, btn_drawSet_cancel,
                             btn_drawSet_ok});
    apply(int(18 * scaleY),
          {rbn_drawSet_grid, rBtn_drawSet_mouse, rBtn_drawSet_touch, rBtn_drawSet_all, rBtn_drawSet_ink});
    apply(int(16 * scaleY), {cBtn_drawSet_release, cBtn_drawSet_onlyColor, cBtn_drawSet_track,
                             cBtn_drawSet_smooth, cBtn_drawSet_thickness, cBtn_drawSet_writeErase});

    updateTouchMode();
    updatePenButtons();
    updateGridButtons();
    // A flag other than 0 or 1 leaves the box as it was built, unchecked, while the copy keeps its
    // odd value and is sent on by Ok.
    if (nUpFlag == 1 || nUpFlag == 0)
        cBtn_drawSet_release->setChecked(nUpFlag == 1);
    if (nTrackFlag == 1 || nTrackFlag == 0)
        cBtn_drawSet_track->setChecked(nTrackFlag == 1);
    // These two read the shared settings directly, as they have no working copy.
    cBtn_drawSet_smooth->setChecked(smoothFlag);
    cBtn_drawSet_writeErase->setChecked(writeEraseFlag);

    label_drawSet_keyInfo->setText(tr(" The E key to exit the program") + QStringLiteral("\r\n") +
                                   tr(" The C and space keys clear the data") + QStringLiteral("\r\n") +
                                   tr(" The S key sets the form") + QStringLiteral("\r\n") +
                                   tr(" The N key displays the touch point track") + QStringLiteral("\r\n"));

    setWindowTitle(tr("Drawing Test"));
    btn_drawSet_cancel->setText(tr("Cancel"));
    btn_drawSet_ok->setText(tr("Ok"));
    btn_drawSet_color->setText(tr("Color"));
    btn_drawSet_area->setText(tr("Thickness"));
    cBtn_drawSet_onlyColor->setText(tr("Same Color"));
    cBtn_drawSet_release->setText(tr("Check Pen Up"));
    cBtn_drawSet_thickness->setText(tr("Thick and Thin"));
    cBtn_drawSet_track->setText(tr("Locus of point"));
    cBtn_drawSet_smooth->setText(tr("Smoothing"));
    cBtn_drawSet_writeErase->setText(tr("Erase as one writes"));
    rbn_drawSet_grid->setText(tr("The Grid Display"));
    rBtn_drawSet_mouse->setText(tr("Mouse"));
    rBtn_drawSet_touch->setText(tr("Touch"));
    rBtn_drawSet_all->setText(tr("All"));
    btn_drawSet_gridSub->setText(QStringLiteral("<-"));
    btn_drawSet_lineSub->setText(QStringLiteral("<-"));
    btn_drawSet_gridAdd->setText(QStringLiteral("->"));
    btn_drawSet_lineAdd->setText(QStringLiteral("->"));
    groupBox_drawSet_other->setTitle(tr("Other"));
    label_drawSet_keyTitle->setText(tr("Shortcut key introduction"));
    setGroupTitle(0, nPenWidth);
    setGroupTitle(1, nGridWidth);
    // The touch title shows no number, so the value passed is ignored.
    setGroupTitle(2, 0);
    // With the button hidden a user cannot pick mode 3 by clicking; a stored 3 is shown as All by
    // updateTouchMode.
    rBtn_drawSet_ink->hide();
    // Has to run last, because it measures the final texts in the final fonts.
    fitPanels();
}

void J_DrawTest_setView::fitPanels()
{
    // The scaled panels may be smaller than their texts in the scaled fonts
    // need (small screens, longer translations): grow them, title above the
    // key list, and keep the settings panel below the key panel.
    QFont title = label_drawSet_keyTitle->font();
    // The title and key list are given pixel sizes here, replacing the point sizes from buildForm,
    // so that they follow the screen scale.
    title.setPixelSize(std::max(1, int(22 * scaleY)));
    label_drawSet_keyTitle->setFont(title);
    QFont info = label_drawSet_keyInfo->font();
    info.setPixelSize(std::max(1, int(18 * scaleY)));
    label_drawSet_keyInfo->setFont(info);
    const int gap = std::max(4, int(10 * scaleY));
    // The title is made wide enough for its text on one line plus 8 pixels, but never narrower
    // than it already is. Its height is then taken for that width.
    const int titleWidth = std::max(label_drawSet_keyTitle->width(),
                                    label_drawSet_keyTitle->fontMetrics().horizontalAdvance(label_drawSet_keyTitle->text()) + 8);
    label_drawSet_keyTitle->resize(titleWidth, label_drawSet_keyTitle->heightForWidth(titleWidth));
    label_drawSet_keyInfo->adjustSize();
    // QRect::bottom() is the last row inside the rectangle, so a title at y 10 with height 41 ends
    // at 50, and a gap of 10 puts the key list at y 60.
    label_drawSet_keyInfo->move(label_drawSet_keyInfo->x(), label_drawSet_keyTitle->geometry().bottom() + gap);
    QRect inner = label_drawSet_keyTitle->geometry() | label_drawSet_keyInfo->geometry();
    // expandedTo lets the panel grow to cover both labels plus the gap but never shrink below its
    // scaled size.
    frame_drawSet_keyInfo->resize(frame_drawSet_keyInfo->size().expandedTo(
        QSize(inner.right() + gap, inner.bottom() + gap)));
    // The panel may have become wider, so the title is centred in it again, and then the panel in
    // the window.
    label_drawSet_keyTitle->move((frame_drawSet_keyInfo->width() - label_drawSet_keyTitle->width()) / 2,
                                 label_drawSet_keyTitle->y());
    frame_drawSet_keyInfo->move((width() - frame_drawSet_keyInfo->width()) / 2, frame_drawSet_keyInfo->y());

    // The minimum size hint comes from the panel's layout and so reflects the fonts and texts
    // already set; the panel grows to it if the scaled size is smaller.
    frame_set_setView->resize(frame_set_setView->size().expandedTo(frame_set_setView->minimumSizeHint()));
    centreIn(frame_set_setView, this);
    const int below = frame_drawSet_keyInfo->geometry().bottom() + gap;
    // Centring may place the settings panel over the key panel. With the key panel ending at 210
    // and a gap of 10, a centred y of 180 is pushed down to 220, while 300 would stay.
    if (frame_set_setView->y() < below)
        frame_set_setView->move(frame_set_setView->x(), below);
}

void J_DrawTest_setView::updateTouchMode()
{
    // Every mode from 2 up is shown as All. Only the button changes: a stored 3 stays 3 and goes
    // back out with Ok unless the user clicks another mode. A negative mode checks nothing.
    if (nTouchMode == 0)
        rBtn_drawSet_mouse->setChecked(true);
    else if (nTouchMode == 1)
        rBtn_drawSet_touch->setChecked(true);
    else if (nTouchMode >= 2)
        rBtn_drawSet_all->setChecked(true);
}

void J_DrawTest_setView::updatePenButtons()
{
    // Keeps the width within 1 to 30 by disabling the button that would leave the range: going
    // from 29 to 30 disables the increase button, and stepping back to 29 enables it again. A
    // value outside the range matches no branch and leaves both buttons as they are.
    if (nPenWidth == 1) {
        btn_drawSet_lineSub->setEnabled(false);
        btn_drawSet_lineAdd->setEnabled(true);
    } else if (nPenWidth >= 2 && nPenWidth <= 29) {
        btn_drawSet_lineSub->setEnabled(true);
        btn_drawSet_lineAdd->setEnabled(true);
    } else if (nPenWidth == 30) {
        btn_drawSet_lineSub->setEnabled(true);
        btn_drawSet_lineAdd->setEnabled(false);
    }
}

void J_DrawTest_setView::updateGridButtons()
{
    // The same scheme for the grid, with limits of 5 and 100.
    if (nGridWidth == 5) {
        btn_drawSet_gridSub->setEnabled(false);
        btn_drawSet_gridAdd->setEnabled(true);
    } else if (nGridWidth >= 6 && nGridWidth <= 99) {
        btn_drawSet_gridSub->setEnabled(true);
        btn_drawSet_gridAdd->setEnabled(true);
    } else if (nGridWidth == 100) {
        btn_drawSet_gridSub->setEnabled(true);
        btn_drawSet_gridAdd->setEnabled(false);
    }
}

void J_DrawTest_setView::setGroupTitle(int nType, int nValue)
{
    // nType 0 is the line box, 1 the grid box and 2 the touch box; any other value does nothing.
    if (nType == 0)
        groupBox_drawSet_line->setTitle(tr("Line Width:") + QString::number(nValue));
    else if (nType == 1)
        groupBox_drawSet_grid->setTitle(tr("Grid Width:") + QString::number(nValue));
    else if (nType == 2)
        groupBox_drawSet_touch->setTitle(tr("Touch Mode"));
}

void J_DrawTest_setView::changeEvent(QEvent* e)
{
    // Qt sends LanguageChange when a translator is installed or removed. The ink button's text is
    // set in buildForm, apart from the labels in initView, and is renewed here.
    QWidget::changeEvent(e);
    if (e->type() == QEvent::LanguageChange)
        rBtn_drawSet_ink->setText(tr("Win Ink"));
}

void J_DrawTest_setView::on_btn_drawSet_lineSub_clicked()
{
    // There is no range check here: the step relies on updatePenButtons having disabled the button
    // at width 1. Any new way of changing the width must call updatePenButtons too.
    --nPenWidth;
    updatePenButtons();
    setGroupTitle(0, nPenWidth);
}

void J_DrawTest_setView::on_btn_drawSet_lineAdd_clicked()
{
    // Likewise bounded only by the disabled button at 30.
    ++nPenWidth;
    updatePenButtons();
    setGroupTitle(0, nPenWidth);
}

void J_DrawTest_setView::on_btn_drawSet_gridSub_clicked()
{
    // Bounded by updateGridButtons, which disables this button at 5.
    --nGridWidth;
    updateGridButtons();
    setGroupTitle(1, nGridWidth);
}

void J_DrawTest_setView::on_btn_drawSet_gridAdd_clicked()
{
    // The upper limit of 100 is kept the same way, so the refresh must follow every change.
    ++nGridWidth;
    updateGridButtons();
    setGroupTitle(1, nGridWidth);
}

void J_DrawTest_setView::on_btn_drawSet_color_clicked() { emit signal_openColorView(); }
// Does not close the dialog itself; whoever receives the signal has to.
void J_DrawTest_setView::on_btn_drawSet_cancel_clicked() { emit signal_closeSetView(); }
void J_DrawTest_setView::on_btn_drawSet_area_clicked() { emit signal_openAreaView(); }

void J_DrawTest_setView::on_btn_drawSet_ok_clicked()
{
    // Sends the copies without storing them or closing the dialog; the receiver does both.
    // Smoothing and erase-as-you-write are not in the argument list because their slots have
    // already written them.
    emit signal_changeSetValue(nPenWidth, nGridWidth, nTouchMode, nGridFlag, nUpFlag, nColorFlag, nTrackFlag,
                               nThickness);
}

// The flag follows the button's new state, as Qt updates the check mark before it emits clicked.
void J_DrawTest_setView::on_rbn_drawSet_grid_clicked() { nGridFlag = rbn_drawSet_grid->isChecked() ? 1 : 0; }
void J_DrawTest_setView::on_rBtn_drawSet_mouse_clicked() { nTouchMode = 0; }
void J_DrawTest_setView::on_rBtn_drawSet_touch_clicked() { nTouchMode = 1; }
// Stores 2 exactly, so a larger stored mode that was shown as All becomes 2 once All is clicked.
void J_DrawTest_setView::on_rBtn_drawSet_all_clicked() { nTouchMode = 2; }
void J_DrawTest_setView::on_rBtn_drawSet_ink_clicked() { nTouchMode = 3; }
void J_DrawTest_setView::on_cBtn_drawSet_release_clicked() { nUpFlag = cBtn_drawSet_release->isChecked() ? 1 : 0; }
void J_DrawTest_setView::on_cBtn_drawSet_onlyColor_clicked() { nColorFlag = cBtn_drawSet_onlyColor->isChecked() ? 1 : 0; }
void J_DrawTest_setView::on_cBtn_drawSet_track_clicked() { nTrackFlag = cBtn_drawSet_track->isChecked() ? 1 : 0; }
void J_DrawTest_setView::on_cBtn_drawSet_thickness_clicked() { nThickness = cBtn_drawSet_thickness->isChecked() ? 1 : 0; }
// Writes the shared setting at once, so Cancel does not take it back. The next slot works the same
// way.
void J_DrawTest_setView::on_cBtn_drawSet_smooth_clicked() { smoothFlag = cBtn_drawSet_smooth->isChecked(); }
void J_DrawTest_setView::on_cBtn_drawSet_writeErase_clicked() { writeEraseFlag = cBtn_drawSet_writeErase->isChecked(); }
