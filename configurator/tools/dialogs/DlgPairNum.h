// The tube-count and board-layout tool: the whole pair block of either
// generation, edited, repaired, written with a frame restart, and saved or
// loaded as .upar (or its pen-width part as .wpar).
#pragma once

#include "FrameControl.h"
#include "PairParamBlock.h"
#include "ToolsEnv.h"
#include "ui/Dialog.h"

#include <array>

namespace korvane::tools {

// Declares a dialog that holds two zero-initialised byte blocks side by side, one per generation,
// so both exist whichever layout is on screen. The isNew argument of the layout, fill and collect
// methods says which generation a call concerns, and working() turns the same flag into a view of
// the matching block. The layout flag is stored separately in layoutNew_ and reported by
// layoutIsNew().
class DlgPairNum : public ui::Dialog {
    Q_OBJECT
public:
    enum : int {
        IDD = 174,
        XCount = 1057, XCountLabel = 1129, YCount = 1128, YCountLabel = 1130,
        XMinus = 1046, XPlus = 1048, YMinus = 1049, YPlus = 1050,
        ScreenSize = 1186, Preset65 = 1014, Preset75 = 1015, Preset86 = 1016,
        LongAngle = 1006, ShortAngle = 1007, Sparse = 1194,
        Linear = 1254, Threshold = 1253, SingleEraser = 1255,
        VendorId = 1202, ProductId = 1201, PresetM7 = 1203, PresetK3R = 1204, PresetVelmora = 1131,
        OldCorners = 1264, J2 = 1372, ReadButton = 1012, WriteButton = 1002, LoadButton = 1003,
        SaveButton = 1004, ResetButton = 1191, WparExport = 1367, WparImport = 1127, Progress = 1193, Status = 1198,
    };
    static constexpr int WatchTimer = 100;
    // The bounds are fixed here and differ between generations, so an index that fits OldXTubes (0
    // to 23) can overrun the six-entry tables.
    static const int NewXTubes[6], NewXTails[6], NewYTubes[6], NewYTails[6], OldXTubes[24], OldYTubes[10];

    explicit DlgPairNum(ToolsEnv env, QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void OnTimer(int id) override;

    bool WorkingIsNew();
    void ApplyLayout(bool isNew);
    void Refresh(bool isNew);
    void Fill(bool isNew);
    void Collect(bool isNew);
    void Read();
    void Write();
    void Preset(int inches);
    void ResetAll();
    void LoadUparFile();
    void SaveUpar();
    void ExportWpar();
    void ImportWpar();

    // The span is a writable view of the member array, not a copy: writes change the dialog's
    // state, and its length depends on isNew.
    std::span<uint8_t> working(bool isNew) { return isNew ? std::span<uint8_t>(pair_) : std::span<uint8_t>(oldPair_); }
    bool layoutIsNew() const { return layoutNew_; }
    int progress() const;

private:
    void stepCount(int slider, int delta);
    void countReleased(int slider);

    ToolsEnv env_;
    ToolFrame tool_; // the frame this tool works on
    std::array<uint8_t, PairBlockSize> pair_{};
    std::array<uint8_t, OldPairBlockSize> oldPair_{};
    bool j2_ = false;
    bool readDone_ = false;
    bool layoutNew_ = false;
};

} // namespace korvane::tools
