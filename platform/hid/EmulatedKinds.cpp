// The kinds of emulated frames TOUCHFRAME_EMULATE can name. A new emulator
// adds its row here and its sources to TfDevices.
#include "EmulatedBus.h"
#include "emulator/firstline/FirstLineFrame.h"

namespace platform::hid {

namespace {
constexpr EmulatedKind kKinds[] = {
    {"old", &emulator::firstline::makeOldFrame},
    {"new", &emulator::firstline::makeNewFrame},
};
}

std::span<const EmulatedKind> emulatedKinds()
{
    return kKinds;
}

} // namespace platform::hid
