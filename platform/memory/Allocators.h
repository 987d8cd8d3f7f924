// Small chunked allocators for code that makes many small blocks and throws
// them away together. None is thread-safe; each has one owner. The touch
// engines use them through panel/engine/Allocators.h; file writers (the
// diagnosis recorder) use them here, without the engine core.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::memory {

// Chunk record shared by BlockHeap, FixedPool and the host heap.
struct HeapChunk {
    int32_t used = 0;      // bump offset
    int32_t capacity = 0;
    uint8_t* memory = nullptr;
    HeapChunk* next = nullptr;
};

// Blocks carry a 4-byte size header (total size, header included). Sizes are
// rounded up to 8 and every chunk's first header sits 4 bytes in, so payloads
// are 8-aligned and can hold native pointers; the smallest block is 16 bytes
// so that a freed one holds its 8-byte free-list link.
class BlockHeap {
public:
    static constexpr int32_t kMinChunk = 1048576;

    explicit BlockHeap(int32_t defaultChunkSize = kMinChunk) : defaultChunkSize_(defaultChunkSize) {}
    ~BlockHeap() { FreeAll(); }
    BlockHeap(const BlockHeap&) = delete;
    BlockHeap& operator=(const BlockHeap&) = delete;

    void* Alloc(int32_t size);
    void Free(void* block);
    // Makes the first chunk now (when there is none), so that the first
    // Alloc does not call the system.
    void Reserve();
    // Keeps one chunk big enough for everything the chunks held.
    void Reset();
    void FreeAll();

    int32_t defaultChunkSize() const { return defaultChunkSize_; }
    void setDefaultChunkSize(int32_t s) { defaultChunkSize_ = s; }
    const HeapChunk* chunks() const { return chunks_; }
    // Total header size of a handed-out block (the split rule tests read it).
    static int32_t BlockSize(const void* block);
    // Number of system allocations made so far (chunks and their memory).
    uint64_t systemAllocations() const { return systemAllocs_; }

protected:
    // The host heap differs only in its split rule and minimum chunk.
    BlockHeap(int32_t defaultChunkSize, bool hostRules) : defaultChunkSize_(defaultChunkSize), hostRules_(hostRules) {}
    void* AllocImpl(int32_t size);

private:
    int32_t defaultChunkSize_;
    bool hostRules_ = false;
    uint8_t* freeList_ = nullptr;   // header address of the first free block
    HeapChunk* chunks_ = nullptr;   // newest first
    uint64_t systemAllocs_ = 0;

    HeapChunk* NewChunk(int32_t capacity);
};

// The engine host's built-in heap: splits a free block only when it is more
// than twice the request, and never makes a chunk below 1 MiB.
class HostHeap : public BlockHeap {
public:
    HostHeap() : BlockHeap(kMinChunk, true) {}
    void* AllocBlock(int32_t size) { return Alloc(size); }
    void FreeBlock(void* block) { Free(block); }
    void Release() { FreeAll(); }
};

// Blocks of one size without headers. The block size is rounded up to a
// multiple of 8 so the free-list link and the caller's pointers stay aligned.
class FixedPool {
public:
    FixedPool(int32_t blockSize, int32_t chunkSize);
    ~FixedPool() { FreeAll(); }
    FixedPool(const FixedPool&) = delete;
    FixedPool& operator=(const FixedPool&) = delete;

    void* Alloc();
    void Free(void* block);
    void Reset();
    void FreeAll();

    int32_t blockSize() const { return blockSize_; }
    const HeapChunk* chunks() const { return chunks_; }

private:
    int32_t blockSize_;
    int32_t chunkSize_;
    uint8_t* freeList_ = nullptr;
    HeapChunk* chunks_ = nullptr;
};

// Blocks that know their chunk; a chunk whose blocks are all freed goes to a
// spare list for reuse. The 4-byte block header is the block's distance from
// its chunk record, which sits at the start of the chunk's memory.
class ChunkArena {
public:
    struct Chunk {
        int32_t live = 0;
        uint8_t* bump = nullptr;
        uint8_t* start = nullptr;
        uint8_t* end = nullptr;
        Chunk* older = nullptr;
        Chunk* newer = nullptr;   // also the spare-list link
    };

    explicit ChunkArena(int32_t defaultChunkSize) : defaultChunkSize_(defaultChunkSize) {}
    ~ChunkArena() { FreeAll(); }
    ChunkArena(const ChunkArena&) = delete;
    ChunkArena& operator=(const ChunkArena&) = delete;

    void* Alloc(int32_t size);
    void Free(void* block);
    // Every chunk goes to the spare list; nothing is given back.
    void Clear();
    void FreeAll();

    int64_t total() const { return total_; }
    const Chunk* oldest() const { return oldest_; }
    const Chunk* newest() const { return newest_; }
    const Chunk* spare() const { return spare_; }

private:
    int64_t total_ = 0;
    int32_t defaultChunkSize_;
    Chunk* oldest_ = nullptr;
    Chunk* newest_ = nullptr;
    Chunk* spare_ = nullptr;

    void LinkNewest(Chunk* c);
};

} // namespace platform::memory
