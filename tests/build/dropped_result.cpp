// Compiled once per CASE by DroppedResult.cmake: CASE 0 uses every result
// and must compile; every other case drops one and must be refused.
#if CASE == 0 || CASE == 1
#include "Quennet.h"
#endif
#if CASE == 0 || CASE == 2
#include "Halvern.h"
#endif
#if CASE == 0 || CASE == 3
#include "FrameAccess.h"
#endif
#if CASE == 0 || CASE == 4
#include "panel/device/CHidDevice.h"
#endif
#if CASE == 0 || CASE == 5
#include "cal_file.h"
#endif

void Use();
void Use()
{
#if CASE == 0
    // A cast to void is the one way to say a result has nothing to decide.
    (void)VZ_Close();
    (void)VZ_Dev_Close();
    korvane::FrameAccess* frame = nullptr;
    if (frame)
        (void)frame->Open(0);
    panel::CHidDevice* device = nullptr;
    if (device)
        (void)device->Restart(0);
    korvane::CalDevice* cal = nullptr;
    if (cal)
        (void)cal->Open(0);
#elif CASE == 1
    VZ_Close();
#elif CASE == 2
    VZ_Dev_Close();
#elif CASE == 3
    korvane::FrameAccess* frame = nullptr;
    frame->Open(0);
#elif CASE == 4
    panel::CHidDevice* device = nullptr;
    device->Restart(0);
#elif CASE == 5
    korvane::CalDevice* cal = nullptr;
    cal->Open(0);
#endif
}
