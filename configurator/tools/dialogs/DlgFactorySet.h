// "工厂设定": the factory fields of the frame's pair block of either
// generation (USB ids, touch lock, LEDs, axes, scale and centre, touch
// points, old width scales), read when a frame appears and written on request.
#pragma once

#include "FrameControl.h"
#include "PairParamBlock.h"
#include "Quennet.h"
#include "ToolsEnv.h"
#include "ui/Dialog.h"

#include <array>

namespace korvane::tools {

class DlgFactorySet : public ui::Dialog {
    Q_OBJECT
public:
    enum : int {
        IDD = 188,
        VendorId = 1202, ProductId = 1201, PresetM7 = 1227, PresetK3R = 1228,
        TouchLock = 1229, LedsOff = 1016, SwapXY = 1239, FlipX = 1017, FlipY = 1018,
        LongScale = 1242, LongCentre = 1243, ShortScale = 1246, ShortCentre = 1247,
        SerialWidth = 1233, SerialWidthLabel = 1230, UsbWidth = 1232, UsbWidthLabel = 1231,
        MaxTouch = 1249, MaxTouchLabel = 1251, SysTouch = 1250, SysTouchLabel = 1252,
        OnePoint = 1339, TwentyPoints = 1340, ReadButton = 1236, WriteButton = 1237,
        Progress = 1248, Status = 1238,
    };
    static constexpr int WatchTimer = 100;

    explicit DlgFactorySet(ToolsEnv env, QWidget* parent = nullptr);

    bool OnInitDialog() override;
    void OnTimer(int id) override;

    // The frame's block into the fields; the failed call's status, or 0.
    // A failed read leaves repaired defaults in the fields: no frame's block.
    [[nodiscard]] int Read();
    void Fill();
    void Collect();
    // touchPoints 0: a plain write, which closes the frame afterwards.
    void Write(int touchPoints);

    bool connected() const { return connected_; }
    int progress() const;

private:
    std::span<uint8_t> pair();
    void setConnected(bool on);
    void markConnected();

    ToolsEnv env_;
    ToolFrame tool_; // the frame this tool works on
    bool connected_ = false; // the fields hold the block a read took from the frame
    bool readTried_ = false;  // the watch read this frame once
    int readStatus_ = VZ_E_NO_DEVICE; // of the last read
    bool isNew_ = false;
    std::array<uint8_t, PairBlockSize> pair_{};
    std::array<uint8_t, OldPairBlockSize> oldPair_{};
};

} // namespace korvane::tools
