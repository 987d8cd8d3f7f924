// The drawing test's full-screen main window.
#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QPointer>

class QPushButton;
class QTimer;
class QTranslator;
class J_DrawTest_View;
class J_DrawTest_setView;
class J_DrawTest_ColorDlg;
class J_DrawTest_ThresholdDlg;

// Owns the view and buttons as child widgets, but deletes the three dialogs itself, because they
// have no parent.
class J_DrawTest : public QDialog {
    Q_OBJECT
public:
    explicit J_DrawTest(QWidget* parent = nullptr);
    ~J_DrawTest() override;

    void openSetView();
    void openColorView();
    void openThresholdView();
    void startEmptyCanvasTimer();
    QString askFileName(QWidget* parent, int kind);
    void savePicture(const QImage& image);
    void saveStrokes();
    void openStrokes();

    // The button names are also their object names, on which the on_..._clicked slots depend.
    QPushButton* btn_draw_clear = nullptr;
    QPushButton* btn_draw_set = nullptr;
    QPushButton* btn_draw_close = nullptr;
    J_DrawTest_View* graphicsView = nullptr;
    // Path given to loadDrawSettings, worked out once in the constructor.
    QString iniPath;
    // The three dialog pointers are null while their dialog is closed. The open methods fill them
    // and the closing slots reset them, so null means build a new one.
    J_DrawTest_setView* setViewDlg = nullptr;
    J_DrawTest_ColorDlg* colorDlg = nullptr;
    J_DrawTest_ThresholdDlg* thresholdDlg = nullptr;
    // Stays null until startEmptyCanvasTimer is called.
    QTimer* emptyCanvasTimer = nullptr;
    // Created even if no translation file is found; it is installed only after a successful load.
    QTranslator* translator = nullptr;

public slots:
    void slot_sendTabletActive(bool active);
    void slot_closeSetView();
    void slot_closeColorView();
    // Takes the thresholds in the units of fineValue and thickValue, not in stored form.
    void slot_closeThresholdView(float nFineValue, float nThickValue, int nEraseValue, QColor finePenColor,
                                 QColor thickPenColor);
    void slot_changeSetValue(int nPenWidth, int nGridWidth, int nTouchMode, int nGridFlag, int nUpFlag,
                             int nColorFlag, int nTrackFlag, int nThicknessFlag);
    void slot_changeColorIndex(int nColorIndex);
    void slot_resetBgColor();
    void slot_showBtns();
    void slot_hideBtns();
    void slot_timer_emptyCanvas();
    void on_btn_draw_clear_clicked();
    void on_btn_draw_set_clicked();
    void on_btn_draw_close_clicked();

protected:
    void keyReleaseEvent(QKeyEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void initScreenValues();
    void installTranslation();
    void initWindow();
    void setupDrawView();
    void layoutButtons();
    void applyLanguageTexts();
    void setButtonsHidden(bool hidden);
};

// The buttons' font, shared for the whole run.
QFont& buttonFont();
