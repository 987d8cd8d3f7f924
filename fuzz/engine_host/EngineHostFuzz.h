#pragma once
// One engine-host fuzz target's input, for its device type and kind (set-up
// or frames); the same type and kind on every call of a run.
#include <cstddef>
#include <cstdint>

int EngineHostFuzz(uint8_t type, bool setup, const uint8_t* data, size_t size);
