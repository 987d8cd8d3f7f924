// Sets the contact-size thresholds (by measuring) and the two pen colours.
#pragma once

#include <QColor>
#include <QDialog>
#include <QList>

class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class J_DrawTest_Area_GraphicsView;
class J_DrawTest_ColorDlg;

// One signal, signal_area_close, carries the three sizes and both pen colours together, so a
// receiver gets a full set in a single call. The fine and thick sizes travel as floats and the
// eraser size as an int.
class J_DrawTest_ThresholdDlg : public QDialog {
    Q_OBJECT
public:
    explicit J_DrawTest_ThresholdDlg(QWidget* parent = nullptr);
    ~J_DrawTest_ThresholdDlg() override;

    void loadValues();
    void resetState();

    int measureMode = -1;
    float curFineValue = 0.0f;
    float curThickValue = 0.0f;
    // An int beside two floats: a float measurement assigned here loses its fraction, so 12.7
    // becomes 12.
    int curEraseValue = 0;
    // Both colours start as invalid QColors until something assigns them.
    QColor curFineColor;
    QColor curThickColor;
    QList<QPushButton*> areaButtons;
    // Starts null, so it can be tested before use. The widget pointers below have no initial value
    // and must be assigned before anything reads them.
    J_DrawTest_ColorDlg* colorDlg = nullptr;

    QFrame* frame_area;
    J_DrawTest_Area_GraphicsView* graphicsView_area;
    QPushButton* btn_area_close;
    QLabel* label_area_tip;
    QGroupBox* groupBox_area_pen;
    QLineEdit* lineEdit_area_erase;
    QLineEdit* lineEdit_area_ThickPen;
    QLineEdit* lineEdit_area_finePen;
    QPushButton* btn_area_pen1;
    QPushButton* btn_area_pen2;
    QPushButton* btn_area_erase;
    QGroupBox* groupBox_area_color;
    QLabel* label_area_color1;
    QLabel* label_area_color2;
    QPushButton* btn_area_pen1Color;
    QPushButton* btn_area_pen2Color;
    QPushButton* btn_area_restore;

signals:
    void signal_area_close(float nFineValue, float nThickValue, int nEraseValue, QColor finePenColor,
                           QColor thickPenColor);

private slots:
    void slot_btn_clicked();
    void slot_threshold(float nValue);
    void slot_changeColor(int nMode, QColor color);
    void slot_lineEdit_textChanged(QString arg1);

private:
    void buildForm();
    void layoutWidgets();
    void connectButtons();
    void setUpPad();
    void openColorDialog(const QColor& color, int mode);
    void closeColorDialog();
};
