// "工厂测试-对管查看": every infrared tube pair of the attached frame, read
// ten times a second, as six bar graphs with the bad tubes and a verdict.
#pragma once

#include "TubeView.h"
#include "FrameControl.h"
#include "ToolsEnv.h"
#include "ui/Dialog.h"

#include <QImage>
#include <QRect>
#include <QWidget>
#include <array>
#include <memory>
#include <vector>

namespace korvane::tools {

// One channel's panel: shows the picture the viewer last drew into it.
class TubePanel : public QWidget {
public:
    using QWidget::QWidget;
    QImage image;
protected:
    void paintEvent(QPaintEvent*) override;
};

class CTouch_TestDlg : public ui::Dialog {
    Q_OBJECT
public:
    enum : int {
        IDD = 103,
        Header = 1047, GroupX = 1048, GroupY = 1049, Panel0 = 1050, Label0 = 1156,
        TouchOff = 1015, TestMode = 1018, Agc = 1106, AgcLabel = 1107, FaultLabel = 1119, Faults = 1118,
        ScanTimer = 0,
    };

    explicit CTouch_TestDlg(ToolsEnv env, QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void OnTimer(int id) override;

    uint32_t restart() const { return restart_; }
    const tubeview::TubeGraph& graph(int ch) const { return graphs_[ch]; }
    const TubePanel& panel(int ch) const { return *panels_[ch]; }
    int tubeSlots() const { return slots_; }
    // Where each number under the panel's scale was drawn, in panel pixels.
    const std::vector<QRect>& scaleLabels(int ch) const { return scaleLabels_[ch]; }
    tubeview::Verdict verdict() const { return verdict_; }

private:
    void LayoutPanels();
    void BuildHeader();
    void ReadAgcValues();
    // The header says that another program holds the frame when the status
    // tells so; false otherwise.
    bool ShowFrameBusy(int status);
    void OnAgcTextChanged();
    void OnTouchOffClicked();
    void BuildPanels(int width, int height);
    void SettleLayout();
    int NaturalHeight() const;
    void UpdateFaultReport();
    void DrawPanel(int ch);
    void DrawVerdictMark(int weakSum);
    std::span<uint8_t, 6> agc();
    QString Text(int id, const char* builtIn) const;

    ToolsEnv env_;
    ToolFrame tool_; // the frame the viewer shows
    std::array<std::vector<uint8_t>, tubeview::kChannels> reports_;
    tubeview::Lengths lengths_{};
    std::array<tubeview::TubeGraph, tubeview::kChannels> graphs_;
    std::array<QImage, tubeview::kChannels> backgrounds_;
    std::array<TubePanel*, tubeview::kChannels> panels_{};
    std::array<std::vector<QRect>, tubeview::kChannels> scaleLabels_;
    tubeview::TubeBoardMap map_;
    std::vector<uint8_t> newBlock_, oldBlock_;
    bool isNew_ = true;
    float s_ = 1, v_ = 1;
    int m1_ = 35, m2_ = 130, m3_ = 60, barWidth_ = 3, barGap_ = 2, sw_ = 1920, sh_ = 1080;
    int perColumn_ = 1, sx_ = 0, sy_ = 0, xTotal_ = 0, yTotal_ = 0, slots_ = 0;
    bool headerBuilt_ = false, busy_ = false, testMode_ = false, agcSuppressed_ = true;
    int ticks_ = 0;
    uint32_t restart_ = 0;
    tubeview::Verdict verdict_ = tubeview::Verdict::Fine;
};

} // namespace korvane::tools
