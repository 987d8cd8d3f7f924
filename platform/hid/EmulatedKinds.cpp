// The kinds of emulated frames TOUCHFRAME_EMULATE can name. A new emulator
// adds its row here and its sources to TfDevices.
#include "EmulatedBus.h"
#include "emulator/firstline/FirstLineFrame.h"
#include "emulator/panel/PanelFrame.h"

namespace platform::hid {

namespace {
constexpr EmulatedKind kKinds[] = {
    {"old", &emulator::firstline::makeOldFrame},
    {"new", &emulator::firstline::makeNewFrame},
    {"panel", &emulator::panel::makePanelFrame},
};
}

std::span<const EmulatedKind> emulatedKinds()
{
    return kKinds;
}

} // namespace platform::hid
