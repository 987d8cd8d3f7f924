// Brelvik's single instance at start-up.
#pragma once

#include <optional>

namespace platform {
class SingleInstance;
}

namespace panel {

// Takes the lock of `instance`, or asks the running copy to the front.
// Nothing when this start runs on; else the status it ends with. When the
// lock's holder does not answer (stopped, hung, or no Brelvik), stderr and
// a box say so first.
std::optional<int> StartSingleInstance(platform::SingleInstance& instance);

} // namespace panel
