// The settings dialog: a working copy of eight settings, handed back on OK.
#pragma once

#include <QDialog>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

// Holds plain ints that the slots work on and signal_changeSetValue carries out, so the receiver
// needs no access to the widgets. The slot names follow the on_<object>_<signal> pattern that
// QMetaObject::connectSlotsByName() matches against child object names. Where that call makes the
// connections, renaming a widget or a slot alone drops one without a compile error.
class J_DrawTest_setView : public QDialog {
    Q_OBJECT
public:
    explicit J_DrawTest_setView(QWidget* parent = nullptr);

    int nPenWidth = 0;
    int nGridWidth = 0;
    int nTouchMode = 0;
    int nGridFlag = 0;
    int nUpFlag = 0;
    int nColorFlag = 0;
    int nTrackFlag = 0;
    int nThickness = 0;

    QFrame* frame_set_setView;
    QFrame* frame_drawSet_keyInfo;
    QGroupBox* groupBox_drawSet_line;
    QGroupBox* groupBox_drawSet_grid;
    QGroupBox* groupBox_drawSet_touch;
    QGroupBox* groupBox_drawSet_other;
    QPushButton* btn_drawSet_lineSub;
    QPushButton* btn_drawSet_lineAdd;
    QPushButton* btn_drawSet_gridSub;
    QPushButton* btn_drawSet_gridAdd;
    QPushButton* btn_drawSet_color;
    QPushButton* btn_drawSet_area;
    QPushButton* btn_drawSet_cancel;
    QPushButton* btn_drawSet_ok;
    // Radio buttons exclude each other among siblings of one parent by default, so the parent
    // given to each decides which choices form a set.
    QRadioButton* rbn_drawSet_grid;
    QRadioButton* rBtn_drawSet_mouse;
    QRadioButton* rBtn_drawSet_touch;
    QRadioButton* rBtn_drawSet_all;
    QRadioButton* rBtn_drawSet_ink;
    QCheckBox* cBtn_drawSet_release;
    QCheckBox* cBtn_drawSet_onlyColor;
    QCheckBox* cBtn_drawSet_track;
    QCheckBox* cBtn_drawSet_smooth;
    QCheckBox* cBtn_drawSet_thickness;
    QCheckBox* cBtn_drawSet_writeErase;
    QLabel* label_drawSet_keyTitle;
    QLabel* label_drawSet_keyInfo;

signals:
    void signal_closeSetView();
    void signal_openColorView();
    void signal_openAreaView();
    // Eight ints in a row, in the order of the fields above: a swapped pair still compiles, so
    // keep the emit and the receiving slots in this order.
    void signal_changeSetValue(int nPenWidth, int nGridWidth, int nTouchMode, int nGridFlag, int nUpFlag,
                               int nColorFlag, int nTrackFlag, int nThickness);

public slots:
    void on_btn_drawSet_lineSub_clicked();
    void on_btn_drawSet_lineAdd_clicked();
    void on_btn_drawSet_gridSub_clicked();
    void on_btn_drawSet_gridAdd_clicked();
    void on_btn_drawSet_color_clicked();
    void on_btn_drawSet_cancel_clicked();
    void on_btn_drawSet_ok_clicked();
    void on_rbn_drawSet_grid_clicked();
    void on_rBtn_drawSet_mouse_clicked();
    void on_rBtn_drawSet_touch_clicked();
    // QAbstractButton emits clicked() for user clicks and click(), not for setChecked(), so
    // filling the form from code does not trigger a slot connected to it.
    void on_cBtn_drawSet_release_clicked();
    void on_cBtn_drawSet_onlyColor_clicked();
    void on_cBtn_drawSet_track_clicked();
    void on_rBtn_drawSet_all_clicked();
    void on_rBtn_drawSet_ink_clicked();
    void on_btn_drawSet_area_clicked();
    void on_cBtn_drawSet_thickness_clicked();
    void on_cBtn_drawSet_smooth_clicked();
    void on_cBtn_drawSet_writeErase_clicked();

protected:
    // Qt calls this for changes of state such as language, font or enabled.
    void changeEvent(QEvent* e) override;

private:
    void buildForm();
    void readSettings();
    void initView();
    void fitPanels();
    void updateTouchMode();
    void updatePenButtons();
    void updateGridButtons();
    void setGroupTitle(int nType, int nValue);
};
