// "Width Config": the pen-diameter fields, USB ids and preset protocol of a
// new-generation frame's pair block, written with the pen-width repair and
// exported or imported as .wpar files.
#pragma once

#include "FrameControl.h"
#include "PairParamBlock.h"
#include "ToolsEnv.h"
#include "ui/Dialog.h"

#include <array>

namespace korvane::tools {

class DialogWidthConfig : public ui::Dialog {
    Q_OBJECT
public:
    enum : int {
        IDD = 190,
        Linear = 1254, Threshold = 1253, SingleEraser = 1014,
        ScaleA = 1200, ScaleB = 1072, ThresholdC = 1205, EraserD = 1206,
        VendorId = 1202, ProductId = 1201, PresetM7 = 1227, PresetK3R = 1228, PresetVelmora = 1370,
        Protocol = 1369, ProtocolLabel = 1368, WriteButton = 1263, ExportButton = 1365, ImportButton = 1366,
    };
    static constexpr int RefusedCode = -25772; // the pen-width repair refused the block

    explicit DialogWidthConfig(ToolsEnv env, QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void Collect();
    void Write();
    void ExportWparFile();
    void ImportWparFile();

    const std::array<uint8_t, PairBlockSize>& working() const { return pair_; }

private:
    void fill();
    void setTexts();

    ToolsEnv env_;
    ToolFrame tool_; // the frame this tool works on
    std::array<uint8_t, 768> control_{};
    std::array<uint8_t, PairBlockSize> pair_{};
};

} // namespace korvane::tools
