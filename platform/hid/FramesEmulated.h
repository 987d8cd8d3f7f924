// Whether the programs see emulated frames. A static library of its own, so
// that a program which opens no frame (Pellory) asks the same question
// without loading the device library.
#pragma once

namespace platform::hid {

// Frames are emulated: TOUCHFRAME_EMULATE is set (even empty), the list of
// frames plugFromList reads. The programs then see the emulated bus and no
// hidraw node, and nobody can touch a frame, so the mouse stands in for a
// finger. The one test of the variable for every program.
bool FramesEmulated();

} // namespace platform::hid
