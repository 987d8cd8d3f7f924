/*
 * Converts the control block's raw bytes to dialog choices and back, and moves the block between
 * the frame and a copy in memory. OptionsModel holds a copy per generation, and newGeneration
 * selects the copy, field offsets and library call, so it must be right before Read, Get or Set.
 * Write sends a whole block, so Read has to fill the copy first or unrelated settings are
 * overwritten.
 */
#include "OptionsLogic.h"

#include "Quennet.h"

namespace korvane {

namespace {
// Four turns return to the start: 0, 6, 3, 5, 0 and 1, 4, 2, 7, 1.
constexpr uint8_t RotateTable[8] = {6, 4, 7, 5, 2, 0, 3, 1};
// Its own inverse: toggles flip X without the swap bit (0 and 2), flip Y with it (4 and 5).
constexpr uint8_t FlipTable[8] = {2, 3, 0, 1, 5, 4, 7, 6};
constexpr int BitmapTable[8] = {178, 184, 182, 180, 185, 181, 179, 183};
} // namespace

uint8_t RotateAxis(uint8_t axis) { return axis >= 15 ? 6 : RotateTable[axis & 7]; }
uint8_t FlipAxis(uint8_t axis) { return FlipTable[axis & 7]; }
int OrientationBitmap(uint8_t axis) { return axis >= 15 ? 178 : BitmapTable[axis & 7]; }

AxisBoxes BoxesOf(uint8_t axis)
{
    if (axis > 15)
        return {};
    return {bool(axis & 4), bool(axis & 2), bool(axis & 1)};
}

uint8_t CollectAxis(uint8_t, AxisBoxes b) { return uint8_t((b.swap ? 4 : 0) | (b.flipX ? 2 : 0) | (b.flipY ? 1 : 0)); }
// Keeps bits 1 to 5, clears bit 6 and sets bit 7, the pattern ThinPenOff tests: 0x46 with the box
// checked becomes 0x87, and 0x87 & 0xC1 is 0x81.
uint8_t CollectFlags(uint8_t flags, bool thinPenOff) { return uint8_t((flags & 0x3E) | 0x80 | (thinPenOff ? 1 : 0)); }
bool ThinPenOff(uint8_t flags) { return (flags & 0xC1) == 0x81; }

// Modes 1 and 2 trade radios between generations; WorkModeForRadio must mirror this. An unknown
// mode shows as multi-touch, which maps back to 0.
int RadioForWorkMode(bool newGeneration, uint8_t mode)
{
    if (mode == 1)
        return newGeneration ? RadioSecond : RadioMouse;
    if (mode == 2)
        return newGeneration ? RadioMouse : RadioSecond;
    return RadioMultiTouch;
}

uint8_t WorkModeForRadio(bool newGeneration, int radio)
{
    if (radio == RadioSecond)
        return newGeneration ? 1 : 2;
    if (radio == RadioMouse)
        return newGeneration ? 2 : 1;
    return 0;
}

int OptionsModel::ReadGeneration()
{
    uint8_t isNew = 0;
    const int r = VZ_IsNewVersion(&isNew);
    if (r == 0)
        newGeneration = isNew != 0;
    return r;
}

int OptionsModel::Read()
{
    if (newGeneration)
        return VZ_GetControlParam(newCopy.bytes.data());
    return VZ_OLD_GetControlParam(oldCopy.bytes.data());
}

int OptionsModel::Write()
{
    // Reports success though nothing was sent.
    if (!ready)
        return 0;
    return newGeneration ? VZ_SetControlParam(newCopy.bytes.data()) : VZ_OLD_SetControlParam(oldCopy.bytes.data());
}

uint16_t OptionsModel::Get(OptionField f) const
{
    if (newGeneration)
        return f.wide ? newCopy.u16(f.newOffset) : newCopy.bytes[f.newOffset];
    return f.wide ? oldCopy.u16(f.oldOffset) : oldCopy.bytes[f.oldOffset];
}

void OptionsModel::Set(OptionField f, uint16_t v)
{
    if (newGeneration) {
        if (f.wide)
            newCopy.setU16(f.newOffset, v);
        else
            newCopy.bytes[f.newOffset] = uint8_t(v);
    } else {
        if (f.wide)
            oldCopy.setU16(f.oldOffset, v);
        else
            oldCopy.bytes[f.oldOffset] = uint8_t(v);
    }
}

int OptionsModel::WriteChecked(OptionField f)
{
    // Saved first because Read replaces the whole copy, this field included.
    const uint16_t wanted = Get(f);
    if (const int r = Write())
        return r;
    // The frame took the write; a read back that fails tells nothing more,
    // and the copy stays as written.
    const OptionsModel written = *this;
    if (Read() != 0) {
        *this = written;
        return 0;
    }
    if (Get(f) == wanted)
        return 0;
    // The retry sends the block just read with only f changed, and is not read back.
    Set(f, wanted);
    return Write();
}

int OptionsModel::ResetCalibration()
{
    uint8_t isNew = 0;
    if (int r = VZ_IsNewVersion(&isNew))
        return r;
    return isNew ? VZ_SetTouchCalibrate(nullptr, 0) : VZ_OLD_SetTouchCalibrate(nullptr, 0);
}

KorvaneOutcome OptionsModel::EnableTouchForTest()
{
    uint8_t isNew = 0;
    OptionsModel block, now;
    uint8_t held = 0; // the touch-off byte as read
    KorvaneSteps steps;
    steps.Add(kTouchOnFailed.id, [&] { return VZ_IsNewVersion(&isNew); });
    steps.Add(kTouchOnFailed.id, [&] {
        block.newGeneration = now.newGeneration = isNew != 0;
        // Without ready, Write would return 0 and send nothing.
        block.ready = now.ready = true;
        const int r = block.Read();
        held = uint8_t(block.Get(field::TouchOff));
        return r;
    });
    AddWrite(
        steps, kTouchOnFailed.id,
        [&] {
            block.Set(field::TouchOff, 0);
            return block.Write();
        },
        [&] {
            // Only a switch the frame took goes back.
            if (const int r = now.Read(); r != 0 || now.Get(field::TouchOff) == held)
                return r;
            // Changes a fresh read, so the other bytes go back as the frame now holds them.
            now.Set(field::TouchOff, held);
            return now.Write();
        });
    return steps.Execute();
}

} // namespace korvane
