/*
 * Three allocators carve blocks out of larger chunks and differ in how freed room comes back.
 * BlockHeap puts a size header before each block and lists freed blocks by size; FixedPool has
 * equal blocks without headers; ChunkArena counts the live blocks of a chunk and sets it aside for
 * reuse when none is left. Reset and Clear keep memory for the next round but end the blocks
 * handed out before. Nothing here takes a lock, so threads sharing an allocator must serialise
 * their calls.
 */
#include "Allocators.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace platform::memory {

namespace {

constexpr int32_t kHeader = 4;

int32_t RoundUp8(int64_t v) { return static_cast<int32_t>((v + 7) & ~int64_t(7)); }

int32_t ReadHeader(const uint8_t* header) {
    int32_t v;
    std::memcpy(&v, header, 4);
    return v;
}
void WriteHeader(uint8_t* header, int32_t v) { std::memcpy(header, &v, 4); }

// Free blocks link through their first payload word.
uint8_t* NextFree(const uint8_t* header) {
    uint8_t* p;
    std::memcpy(&p, header + kHeader, sizeof p);
    return p;
}
void SetNextFree(uint8_t* header, uint8_t* next) { std::memcpy(header + kHeader, &next, sizeof next); }

// Total block size for a request: the header plus the payload, at least 16.
int32_t BlockBytes(int32_t size) {
    // The floor of 16 leaves a freed block room for its 4-byte header and an 8-byte list link. A
    // request for 20 bytes takes 24; one for 0 or less takes 16.
    int64_t n = std::max<int64_t>(size, 0) + kHeader;
    return std::max(RoundUp8(n), 16);
}

// Frees every chunk of the list.
void FreeChunkList(HeapChunk*& chunks)
{
    while (chunks) {
        HeapChunk* next = chunks->next;
        delete[] chunks->memory;
        delete chunks;
        chunks = next;
    }
}

// Frees every chunk after the first; the capacity of all of them together.
int64_t FreeChunksAfterFirst(HeapChunk& first)
{
    int64_t sum = first.capacity;
    for (HeapChunk* c = first.next; c;) {
        sum += c->capacity;
        HeapChunk* next = c->next;
        delete[] c->memory;
        delete c;
        c = next;
    }
    first.next = nullptr;
    return sum;
}

} // namespace

// ---------------------------------------------------------------- BlockHeap

HeapChunk* BlockHeap::NewChunk(int32_t capacity) {
    auto* c = new HeapChunk;
    c->capacity = capacity;
    // The first header sits 4 bytes in so payloads are 8-aligned.
    c->memory = new uint8_t[static_cast<size_t>(capacity) + kHeader];
    c->used = 0;
    c->next = chunks_;
    chunks_ = c;
    systemAllocs_ += 2;
    return c;
}

void* BlockHeap::Alloc(int32_t size) { return AllocImpl(size); }

void BlockHeap::Reserve() {
    if (!chunks_)
        NewChunk(hostRules_ ? kMinChunk : defaultChunkSize_);
}

void* BlockHeap::AllocImpl(int32_t size) {
    const int32_t n = BlockBytes(size);

    uint8_t* prev = nullptr;
    // The list is sorted by size, so the first block large enough is also the smallest that fits.
    for (uint8_t* b = freeList_; b; prev = b, b = NextFree(b)) {
        const int32_t have = ReadHeader(b);
        if (have < n)
            continue;
        // The rules differ only for a block of exactly twice the need: with n = 24 and a free
        // block of 48, host rules hand out all 48, the others split it into 24 and 24.
        const bool whole = hostRules_ ? have <= 2 * n : have - n < n;
        if (whole) {
            uint8_t* next = NextFree(b);
            if (prev)
                SetNextFree(prev, next);
            else
                freeList_ = next;
            return b + kHeader;
        }
        // Shrink in place and carve the new block from the tail.
        WriteHeader(b, have - n);
        // The rest is at least n, and the blocks before it in the list are smaller than n, so it
        // keeps its place without breaking the size order.
        uint8_t* nb = b + (have - n);
        WriteHeader(nb, n);
        return nb + kHeader;
    }

    for (HeapChunk* c = chunks_; c; c = c->next) {
        // Summed in 64 bits, as used plus n could overflow an int32_t.
        if (int64_t(c->used) + n <= c->capacity) {
            uint8_t* b = c->memory + kHeader + c->used;
            c->used += n;
            WriteHeader(b, n);
            return b + kHeader;
        }
    }

    const int32_t minChunk = hostRules_ ? kMinChunk : defaultChunkSize_;
    HeapChunk* c = NewChunk(std::max(minChunk, n));
    c->used = n;
    uint8_t* b = c->memory + kHeader;
    WriteHeader(b, n);
    return b + kHeader;
}

int32_t BlockHeap::BlockSize(const void* block) {
    return ReadHeader(static_cast<const uint8_t*>(block) - kHeader);
}

// Neighbouring free blocks are not merged, so a block once split stays split until Reset or
// FreeAll.
void BlockHeap::Free(void* block) {
    if (!block)
        return;
    uint8_t* h = static_cast<uint8_t*>(block) - kHeader;
    const int32_t size = ReadHeader(h);
    // After every block of the same size, so equal sizes keep the order freed.
    uint8_t* prev = nullptr;
    uint8_t* b = freeList_;
    while (b && ReadHeader(b) <= size) {
        prev = b;
        b = NextFree(b);
    }
    SetNextFree(h, b);
    if (prev)
        SetNextFree(prev, h);
    else
        freeList_ = h;
}

void BlockHeap::Reset() {
    if (!chunks_)
        return;
    // The first chunk is the newest. If older ones existed, its memory is replaced by one piece as
    // large as all together, so a similar round can fit in one chunk: 4096 kept and 8192 freed
    // give 12288.
    const int64_t sum = FreeChunksAfterFirst(*chunks_);
    if (chunks_->capacity < sum) {
        const int32_t cap = static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX - 8));
        delete[] chunks_->memory;
        chunks_->memory = new uint8_t[static_cast<size_t>(cap) + kHeader];
        chunks_->capacity = cap;
        ++systemAllocs_;
    }
    freeList_ = nullptr;
    chunks_->used = 0;
}

void BlockHeap::FreeAll() {
    FreeChunkList(chunks_);
    freeList_ = nullptr;
}

// ---------------------------------------------------------------- FixedPool

FixedPool::FixedPool(int32_t blockSize, int32_t chunkSize)
    : blockSize_(std::max(RoundUp8(blockSize), 8)), chunkSize_(chunkSize) {}

void* FixedPool::Alloc() {
    if (freeList_) {
        uint8_t* b = freeList_;
        std::memcpy(&freeList_, b, sizeof freeList_);
        return b;
    }
    for (HeapChunk* c = chunks_; c; c = c->next) {
        if (int64_t(c->used) + blockSize_ <= c->capacity) {
            uint8_t* b = c->memory + c->used;
            c->used += blockSize_;
            return b;
        }
    }
    auto* c = new HeapChunk;
    c->capacity = std::max(chunkSize_, blockSize_);
    c->memory = new uint8_t[static_cast<size_t>(c->capacity)];
    c->used = blockSize_;
    c->next = chunks_;
    chunks_ = c;
    return c->memory;
}

void FixedPool::Free(void* block) {
    if (!block)
        return;
    // The link overwrites the start of the block, and the last block freed is the first handed out
    // again.
    std::memcpy(block, &freeList_, sizeof freeList_);
    freeList_ = static_cast<uint8_t*>(block);
}

void FixedPool::Reset() {
    if (!chunks_)
        return;
    const int64_t sum = FreeChunksAfterFirst(*chunks_);
    // Half the sum here, not the whole sum as in BlockHeap::Reset.
    const int64_t half = sum / 2;
    // Three chunks of 1024 sum to 3072, so the kept one grows to 1536; with two, half is 1024 and
    // it stays as it is.
    if (half > chunks_->capacity) {
        const int32_t cap = static_cast<int32_t>(std::min<int64_t>(half, INT32_MAX));
        delete[] chunks_->memory;
        chunks_->memory = new uint8_t[static_cast<size_t>(cap)];
        chunks_->capacity = cap;
    }
    freeList_ = nullptr;
    chunks_->used = 0;
}

void FixedPool::FreeAll() {
    FreeChunkList(chunks_);
    freeList_ = nullptr;
}

// ---------------------------------------------------------------- ChunkArena

namespace {
// Chunk record at the start of the memory, then 4 bytes of padding so that
// every payload (after its 4-byte header) is 8-aligned.
constexpr size_t kArenaLead = (sizeof(ChunkArena::Chunk) + 7) / 8 * 8 + 4;
} // namespace

void ChunkArena::LinkNewest(Chunk* c) {
    c->older = newest_;
    c->newer = nullptr;
    if (newest_)
        newest_->newer = c;
    else
        oldest_ = c;
    newest_ = c;
}

void* ChunkArena::Alloc(int32_t size) {
    const int32_t n = RoundUp8(int64_t(std::max(size, 0)) + kHeader);
    total_ += n;

    auto place = [n](Chunk* c, uint8_t* at) {
        // A user may have poisoned a block it dropped; the bytes are handed out afresh.
        ASAN_UNPOISON_MEMORY_REGION(at, size_t(n));
        // The header holds the distance back to the chunk record, not a size; Free subtracts it to
        // find the chunk.
        const uint32_t dist = static_cast<uint32_t>(at + kHeader - reinterpret_cast<uint8_t*>(c));
        std::memcpy(at, &dist, 4);
        return at + kHeader;
    };

    if (newest_ && newest_->end - newest_->bump >= n) {
        uint8_t* at = newest_->bump;
        newest_->bump += n;
        ++newest_->live;
        return place(newest_, at);
    }
    // Only the first spare chunk is looked at; if it is too small, a new chunk is made and the
    // spare one stays listed.
    if (spare_ && spare_->end - spare_->start >= n) {
        Chunk* c = spare_;
        spare_ = c->newer;
        c->bump = c->start + n;
        c->live = 1;
        LinkNewest(c);
        return place(c, c->start);
    }
    const size_t cap = static_cast<size_t>(std::max(defaultChunkSize_, n));
    auto* mem = static_cast<uint8_t*>(::operator new(kArenaLead + cap, std::align_val_t(16)));
    auto* c = new (mem) Chunk;
    c->start = mem + kArenaLead;
    c->end = c->start + cap;
    c->bump = c->start + n;
    c->live = 1;
    LinkNewest(c);
    return place(c, c->start);
}

void ChunkArena::Free(void* block) {
    if (!block)
        return;
    auto* b = static_cast<uint8_t*>(block);
    uint32_t dist;
    std::memcpy(&dist, b - kHeader, 4);
    auto* c = reinterpret_cast<Chunk*>(b - dist);
    // Until a chunk's last block goes, no room comes back and total_ stays. With two blocks of 24,
    // the first Free changes nothing in total_ and the second takes off 48.
    if (--c->live > 0)
        return;
    total_ -= c->bump - c->start;
    if (c->older)
        c->older->newer = c->newer;
    else
        oldest_ = c->newer;
    if (c->newer)
        c->newer->older = c->older;
    else
        newest_ = c->older;
    c->older = nullptr;
    c->newer = spare_;
    spare_ = c;
}

// Empties chunks whatever their live count, so a block from before must not be passed to Free
// afterwards: the count no longer includes it.
void ChunkArena::Clear() {
    while (newest_) {
        Chunk* c = newest_;
        newest_ = c->older;
        c->older = nullptr;
        c->live = 0;
        c->bump = c->start;
        c->newer = spare_;
        spare_ = c;
    }
    oldest_ = nullptr;
    total_ = 0;
}

void ChunkArena::FreeAll() {
    // Chunks in use go in front of the spare list, then everything is freed.
    while (newest_) {
        Chunk* c = newest_;
        newest_ = c->older;
        c->newer = spare_;
        spare_ = c;
    }
    oldest_ = nullptr;
    while (spare_) {
        // Read before the delete, because the record lies inside the memory being freed. Placement
        // new built it there, hence the explicit destructor call.
        Chunk* next = spare_->newer;
        spare_->~Chunk();
        ::operator delete(static_cast<void*>(spare_), std::align_val_t(16));
        spare_ = next;
    }
}

} // namespace platform::memory
