// Picks one of the 20 palette colours: an index (mode 0) or a pen colour (modes 1, 2).
#pragma once

#include <QColor>
#include <QDialog>
#include <QList>

class QFrame;
class QLabel;
class QPushButton;

class J_DrawTest_ColorDlg : public QDialog {
    Q_OBJECT
public:
    J_DrawTest_ColorDlg(const QColor& color, int nMode, QWidget* parent = nullptr);

    // Call it after construction, which always hides the button.
    void setResetBgVisible(bool visible);
    void selectColor(int nIndex);

    // In palette order: the button at position i selects palette index i.
    QList<QPushButton*> colorButtons;
    // The current choice, shown in the preview and sent by Ok in modes 1 and 2.
    QColor curColor;
    QColor initColor;
    // Sent by Ok in mode 0. A click updates it in every mode.
    int nColorIndex = 0;
    int nMode = 0;

    QFrame* frame_colorView;
    QFrame* frame_color;
    QWidget* layoutWidget;
    QPushButton* btn_color_cancel;
    QPushButton* btn_color_ok;
    QPushButton* btn_color_resetBk;
    QLabel* label_color_pen;
    QLabel* label_color_info;

signals:
    void signal_closeColorView();
    void signal_changeColorIndex(int nColorIndex);
    // Carries nMode 1 for the fine pen or 2 for the thick pen.
    void signal_changeColor(int nMode, QColor color);
    void signal_resetBg();

public slots:
    void on_btn_color_resetBk_clicked();
    void on_btn_color_ok_clicked();
    void on_btn_color_cancel_clicked();

protected:
    void changeEvent(QEvent* e) override;

private:
    void initView();
    void showPreview();
};
