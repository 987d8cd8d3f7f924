// The hot-key dialogs: the chord editor, the key test, the bar page, the
// four-bar editor with its .hck file, and the quick set.
#pragma once

#include "HotKeyLogic.h"
#include "ui/Dialog.h"

#include <array>
#include <functional>
#include <vector>

class QLineEdit;
class QPushButton;
class QLabel;

namespace korvane {

// Resource 136: four usage codes, typed or picked from the usage list.
class DialogHotBtn : public ui::Dialog {
    Q_OBJECT
public:
    enum : int { Code1 = 1020, UsageList = 1082 };
    explicit DialogHotBtn(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void OnOK() override;
    // Double click on row (-1: outside the rows).
    void OnListDoubleClick(int row);
    void SetFocusIndex(int j) { focus_ = j; }

    std::array<uint8_t, 4> codes{};

private:
    bool eventFilter(QObject* watched, QEvent* e) override;
    int focus_ = 0;
};

// Resource 142: the held keys' names, and the frame's touch output switch.
class DlgHotkeyTest : public ui::Dialog {
    Q_OBJECT
public:
    enum : int { HeldText = 1100, Label = 1104, DisableTouch = 1102, Reference = 1103 };
    explicit DlgHotkeyTest(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    bool PreTranslateKeyDown(int key, bool autoRepeat) override;
    bool PreTranslateKeyUp(int key, bool autoRepeat) override;
    const HeldKeys& held() const { return held_; }

private:
    void CentreBlock();
    void OnDisableTouch();
    HeldKeys held_;
};

// Resource 135: one bar as a page of the hot-key dialog.
class DlgHotKeyCal : public ui::Dialog {
    Q_OBJECT
public:
    enum : int { SwitchedOn = 1015, Group1 = 1073, Group2 = 1074, Relocate = 1075, Progress = 1081, FirstEdit = 2300 };
    static constexpr int RelocationTimer = 1;
    explicit DlgHotKeyCal(int index, QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void OnTimer(int id) override;
    bool PreTranslateKeyDown(int key, bool autoRepeat) override;
    void BuildKeyRows();
    void UpdateKeyRows();
    void EditHotKey(int k);
    // Rereads the bar from the frame and shows it.
    void Refresh();
    // Shows `bar` as the frame's, without reading it.
    void Show(const HotKeyBar& bar);
    bool Relocating() const { return TimerInterval(RelocationTimer) >= 0; }
    const HotKeyBar& bar() const { return bar_; }
    QString RowText(int k) const;
    bool RowShown(int k) const;

    // The chord editor's run; tests put their own.
    std::function<bool(std::array<uint8_t, 4>& codes)> chooseChord;

private:
    // Writes bar_; a lost answer is read back. Not taken, the page shows
    // what the frame holds (`before` when it cannot be read) and says so.
    void SayBarWrite(const HotKeyBar& before);
    void OnSwitch();
    void OnRelocate();
    void FinishRelocation();

    int index_;
    HotKeyBar bar_;
    ContactSampler sampler_{HotKeyBar::MaxKeys};
    int savedCount_ = 0;
    struct Row {
        QLabel* label = nullptr;
        QLineEdit* edit = nullptr;
        QPushButton* button = nullptr;
    };
    std::array<Row, HotKeyBar::MaxKeys> rows_{};
};

// Resource 133: the four bars in tabs, file save/load, clear all, key test.
class DlgHotKeyConfig : public ui::Dialog {
    Q_OBJECT
public:
    enum : int { Tabs = 1077, Save = 1078, Load = 1079, ClearAll = 1171, KeyTest = 1002 };
    explicit DlgHotKeyConfig(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void SaveHotKeyFile();
    void LoadHotKeyFile();
    void ClearAllHotKeys();
    void SendBars(const HckImage& image);
    DlgHotKeyCal& page(int i) { return *pages_[size_t(i)]; }

private:
    void ShowPage(int i);
    void RefreshPages();
    std::array<DlgHotKeyCal*, 4> pages_{};
};

// Resource 134: moves a switched-on bar to two touched corners.
class DlgHotKeyQuickSet : public ui::Dialog {
    Q_OBJECT
public:
    enum : int { Bar1 = 1002, Bar2 = 1003, Bar3 = 1004, Bar4 = 1012, Details = 1011, KeyTest = 1092, Prompt = 1080,
                 Progress = 1081, Picture = 1105 };
    static constexpr int CaptureTimer = 1;
    static constexpr int BarButtons[4] = {Bar1, Bar2, Bar3, Bar4};
    explicit DlgHotKeyQuickSet(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void OnTimer(int id) override;
    void StartCornerCapture(int i);
    bool details() const { return details_; }

private:
    bool details_ = false;
    HckImage bars_{};
    int bar_ = 0;
    ContactSampler sampler_{2};
};

// Button 1001 and "-hotkey": the quick set, then the editor when asked.
void RunHotKeyDialogs(QWidget* owner);
// The name the key test shows for a Qt key code.
QString KeyTestName(int qtKey);

} // namespace korvane
