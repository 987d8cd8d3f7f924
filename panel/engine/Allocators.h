// The engines' names for the shared chunked allocators, which live below the
// engine core so that file writers can use them too.
#pragma once

#include "platform/memory/Allocators.h"

namespace panel::engine {
using platform::memory::BlockHeap;
using platform::memory::ChunkArena;
using platform::memory::FixedPool;
using platform::memory::HeapChunk;
using platform::memory::HostHeap;
} // namespace panel::engine
