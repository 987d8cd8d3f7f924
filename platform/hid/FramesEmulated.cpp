/*
 * Answers from the environment at each call, without caching the result.
 */
#include "FramesEmulated.h"

#include <cstdlib>

namespace platform::hid {

bool FramesEmulated() { return std::getenv("TOUCHFRAME_EMULATE") != nullptr; }

} // namespace platform::hid
