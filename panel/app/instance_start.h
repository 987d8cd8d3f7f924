// Brelvik's single instance at start-up.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace platform {
class SingleInstance;
}

namespace panel {

// Takes the lock of `instance`, or asks the running copy to the front.
// Nothing when this start runs on; else the status it ends with. When the
// lock's holder does not answer (stopped, hung, or no Brelvik), stderr and
// a box say so first (status 9); when it cannot be reached at all (it has
// no socket), a box says that it runs and nothing was handed over (status 8).
std::optional<int> StartSingleInstance(platform::SingleInstance& instance);
// Before the QApplication is made (no display is needed): "--help" or
// "-h" among the arguments prints what Brelvik takes; its status (0), or
// nothing when neither is there.
std::optional<int> AnswerHelp(int argc, char** argv);
// Before the QApplication is made (which is given none of the arguments),
// the instance lock and any window: each argument, Qt's own options too, is
// named on stderr; status 2, or nothing when there is none.
std::optional<int> RefuseArguments(int argc, char** argv);
// No display answers: says so on stderr; the status the start ends with (10).
int SayNoDisplay();
// The language of the texts said at start-up, before the window picks one.
uint16_t StartLanguage();
// After a start that runs: why it runs without a lock (shown once the
// window runs), in `language`; empty when it holds the lock.
QString InstanceLockProblemText(const platform::SingleInstance& instance, uint16_t language);

} // namespace panel
