// "高级选项": the open frame's control block options, the language, and the
// entry to the calibration and factory tools.
#pragma once

#include <optional>

#include "FrameChanges.h"
#include "OptionsLogic.h"
#include "ReadBack.h"
#include "ui/Dialog.h"
#include "ui/DeviceWorker.h"

namespace korvane {

class DialogOption : public ui::Dialog {
    Q_OBJECT
public:
    enum : int {
        SwapXY = 1018, FlipX = 1019, FlipY = 1021, Rotate = 1212, Mirror = 1213, Picture = 1214, ThinPenOff = 1028,
        PenDown = 1099, PenDownLabel = 1015, RightClick = 1008, RightClickLabel = 1009, LongScaleEdit = 1094,
        LongOffsetEdit = 1095, ShortScaleEdit = 1096, ShortOffsetEdit = 1097, SerialScaleEdit = 1217,
        UsbScaleEdit = 1218, SerialDiameterEdit = 1221, UsbDiameterEdit = 1224, AutoTouchOff = 1120,
        GridColumns = 1010, GridRows = 1022, ColumnsLabel = 1072, RowsLabel = 1073, TotalLabel = 1074,
        Language = 1125, DoubleClick = 1002, TabletPc = 1003, PenAndTouch = 1004, HotKeyTest = 1092,
        WidthTest = 1014, Store = 1013, Calibrate9 = 1012, CalibrateOld = 1016, ResetCalNew = 1023,
        ResetCalOld = 1017, CalMove = 1029, WidthConfig = 1030, FactorySet = 1226, Serial = 1126,
        ExportCal = 1123, ImportCal = 1122,
    };
    static constexpr int ReconnectTimer = 0;

    explicit DialogOption(QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void OnTimer(int id) override;
    // Reads the block into its copy and shows it: 0, or the read's status.
    [[nodiscard]] int LoadControls();
    void ApplyGenerationLayout();
    void SetupLanguage();
    void TranslateTexts();
    void ShowOrientation(bool setBoxes);
    // The calibration reset (1023, 1017 and "-resetcal"); asks first.
    // True when the frame's calibration was cleared.
    bool OnResetCalibration(bool oldButton);

    OptionsModel& model() { return model_; }
    int shownBitmap() const { return bitmap_; }
    bool connected = false;

private:
    // The controls of the block as its copy holds them.
    void ShowCopy();
    // True when the block's command `status` went through, or when the
    // frame, read back after a write's lost answer (the one read-back step,
    // ReadBack.h), holds what was written. Otherwise the copy and its
    // controls go back to what the frame holds (read back; `held` when
    // nothing reached the frame or the read fails too), and a box says so:
    // busy, or that the block could not be read, or that the setting was not
    // written, or may be held.
    bool Applied(const OptionsModel& held, int status);
    bool Applied(const OptionsModel& held, const WriteBack& w, bool write);
    // Writes the copy (only `checked` when one is named, read back to check)
    // and applies the outcome as above.
    bool Commit(const OptionsModel& held, std::optional<OptionField> checked = std::nullopt);
    void CollectOptionBoxes();
    void OnAxisBox();
    void OnThinPen();
    void OnWorkMode(int radio);
    void OnRotateOrFlip(bool rotate);
    void OnPenDown();
    void OnRightClick();
    void OnGrid(int id);
    void OnScaleEdit(int id, OptionField f);
    void OnStep(int edit, int delta);
    void OnPenEdit(int id, OptionField f);
    void OnExportCal();
    void OnImportCal();
    void OnSerial();
    void OnLanguage();

    OptionsModel model_;
    // Runs a library call on the device worker, the dialog repainting.
    template <class F> [[nodiscard]] auto dev(F f)
    {
        ++deviceBusy_;
        // Filled by the call itself: an outcome has no empty value.
        std::optional<decltype(f())> r;
        ui::deviceWorker().run([&] { r.emplace(f()); });
        --deviceBusy_;
        return std::move(*r);
    }
    int deviceBusy_ = 0;
    // A handler that opens a tool or waits for the frame on its own: the
    // reconnect tick, which reads the frame and may write what it shows,
    // waits meanwhile, so nothing of this dialog reaches the frame while the
    // tool has it (nor after the user cancelled the tool's wait).
    template <class F> std::function<void()> AsTool(F f)
    {
        return [this, f = std::move(f)] {
            ++deviceBusy_;
            f();
            --deviceBusy_;
        };
    }
    bool saidGone_ = false; // the removal was said for this removal
    FrameChanges changes_;  // a frame came or went: the tick asks the frame
    bool showingFrame_ = false; // the edits' handlers write nothing meanwhile
    int bitmap_ = 178;
};

void InstallOptionsTools();

} // namespace korvane
