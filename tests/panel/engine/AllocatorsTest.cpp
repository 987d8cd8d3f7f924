#include "Allocators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

using namespace panel::engine;

TEST(BlockHeap, SmallRequestsShareTheSmallestBlock) {
    BlockHeap h(4096);
    for (int size : {0, 1, 3, 4, 12})
        EXPECT_EQ(BlockHeap::BlockSize(h.Alloc(size)), 16) << size;
    EXPECT_EQ(BlockHeap::BlockSize(h.Alloc(13)), 24);
    void* p = h.Alloc(100);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
}

// A free block of exactly twice the request: BlockHeap splits it, the host heap
// hands it out whole.
TEST(BlockHeap, TwiceTheRequestSplitsOnlyInBlockHeap) {
    BlockHeap heap(4096);
    HostHeap host;
    for (BlockHeap* h : {&heap, static_cast<BlockHeap*>(&host)}) {
        const bool isHost = h == &host;
        void* big = h->Alloc(60);          // 64-byte block
        void* fence = h->Alloc(4);         // keeps the bump away
        ASSERT_EQ(BlockHeap::BlockSize(big), 64);
        h->Free(big);
        void* a = h->Alloc(28);            // 32 = half of 64
        if (isHost) {
            EXPECT_EQ(a, big);
            EXPECT_EQ(BlockHeap::BlockSize(a), 64);
        } else {
            EXPECT_EQ(BlockHeap::BlockSize(a), 32);
            EXPECT_EQ(static_cast<uint8_t*>(a), static_cast<uint8_t*>(big) + 32);  // the tail
            EXPECT_EQ(BlockHeap::BlockSize(big), 32);                             // shrunk in place
            EXPECT_EQ(h->Alloc(28), big);
        }
        // Below twice: both hand it out whole.
        h->Free(a);
        (void)fence;
    }
    BlockHeap h2(4096);
    HostHeap host2;
    for (BlockHeap* h : {&h2, static_cast<BlockHeap*>(&host2)}) {
        void* big = h->Alloc(52);  // 56
        h->Alloc(4);
        h->Free(big);
        void* a = h->Alloc(28);    // 56 - 32 < 32: whole
        EXPECT_EQ(a, big);
        EXPECT_EQ(BlockHeap::BlockSize(a), 56);
    }
    EXPECT_GE(host.chunks()->capacity, BlockHeap::kMinChunk);
}

TEST(BlockHeap, EqualSizesKeepTheOrderFreedAndSmallerComeFirst) {
    BlockHeap h(4096);
    void* a = h.Alloc(20);
    void* b = h.Alloc(20);
    void* big = h.Alloc(40);
    void* c = h.Alloc(20);
    h.Alloc(4);
    h.Free(big);
    h.Free(b);
    h.Free(a);
    h.Free(c);
    // Free list: b, a, c (24 bytes, order freed), then big.
    EXPECT_EQ(h.Alloc(20), b);
    EXPECT_EQ(h.Alloc(20), a);
    EXPECT_EQ(h.Alloc(20), c);
    EXPECT_EQ(h.Alloc(20), static_cast<uint8_t*>(big) + 24);  // split from the 48-byte block's tail
}

TEST(BlockHeap, ResetKeepsOneChunkOfTheSummedSize) {
    BlockHeap h(1024);
    for (int i = 0; i < 3; ++i)
        h.Alloc(1000);
    ASSERT_NE(h.chunks()->next, nullptr);
    h.Reset();
    ASSERT_EQ(h.chunks()->next, nullptr);
    EXPECT_EQ(h.chunks()->capacity, 3 * 1024);
    const uint64_t before = h.systemAllocations();
    for (int i = 0; i < 3; ++i)
        h.Alloc(1000);
    EXPECT_EQ(h.systemAllocations(), before);  // the same load fits without a new chunk
    h.FreeAll();
    EXPECT_EQ(h.chunks(), nullptr);
    h.Reset();  // nothing to do on an empty heap
}

TEST(FixedPool, ResetKeepsHalfTheSum) {
    FixedPool p(28, 0x40000);
    EXPECT_EQ(p.blockSize(), 32);
    const int perChunk = 0x40000 / 32;
    std::vector<void*> blocks;
    for (int i = 0; i < 3 * perChunk; ++i)
        blocks.push_back(p.Alloc());
    EXPECT_NE(p.chunks()->next->next, nullptr);
    p.Free(blocks[5]);
    EXPECT_EQ(p.Alloc(), blocks[5]);  // the free list comes first
    p.Reset();
    EXPECT_EQ(p.chunks()->next, nullptr);
    EXPECT_EQ(p.chunks()->capacity, 0x60000);
    EXPECT_EQ(p.chunks()->used, 0);
}

TEST(ChunkArena, EmptiedChunkGoesSpareAndIsReused) {
    ChunkArena a(256);
    void* x = a.Alloc(100);   // 104 each
    void* y = a.Alloc(100);
    EXPECT_EQ(a.total(), 208);
    void* z = a.Alloc(100);   // second chunk
    const ChunkArena::Chunk* second = a.newest();
    EXPECT_NE(second, a.oldest());
    a.Free(z);
    EXPECT_EQ(a.spare(), second);
    EXPECT_EQ(a.newest(), a.oldest());
    EXPECT_EQ(a.total(), 208);
    void* w = a.Alloc(100);   // first chunk full: takes the spare one
    EXPECT_EQ(w, z);
    EXPECT_EQ(a.spare(), nullptr);
    a.Free(x);
    a.Free(y);                // the oldest chunk empties; the newest stays
    EXPECT_EQ(a.oldest(), second);
    EXPECT_EQ(a.total(), 104);
    void* huge = a.Alloc(1000);  // spare too small: a new chunk of its own size
    EXPECT_NE(a.spare(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(huge) % 8, 0u);
    a.FreeAll();
    EXPECT_EQ(a.newest(), nullptr);
    EXPECT_EQ(a.spare(), nullptr);
}

// Random traffic against a map of live blocks: no two live blocks overlap,
// and a block keeps its contents until it is freed.
TEST(Allocators, RandomTrafficNeverOverlaps) {
    std::mt19937 rng(7);
    BlockHeap heap(2048);
    HostHeap host;
    ChunkArena arena(2048);
    struct Live { uint8_t* p; int size; uint8_t tag; };
    auto run = [&](auto alloc, auto release, auto blockSpan) {
        std::vector<Live> live;
        std::map<uintptr_t, uintptr_t> spans;
        for (int i = 0; i < 4000; ++i) {
            if (!live.empty() && rng() % 3 == 0) {
                const size_t k = rng() % live.size();
                Live l = live[k];
                for (int j = 0; j < l.size; ++j)
                    ASSERT_EQ(l.p[j], l.tag);
                spans.erase(reinterpret_cast<uintptr_t>(l.p));
                release(l.p);
                live[k] = live.back();
                live.pop_back();
                continue;
            }
            const int size = static_cast<int>(rng() % 200);
            auto* p = static_cast<uint8_t*>(alloc(size));
            const uintptr_t b = reinterpret_cast<uintptr_t>(p);
            const uintptr_t e = b + std::max(blockSpan(p, size), 1);
            auto it = spans.lower_bound(b);
            if (it != spans.end()) {
                ASSERT_LE(e, it->first);
            }
            if (it != spans.begin()) {
                ASSERT_LE(std::prev(it)->second, b);
            }
            spans[b] = e;
            const uint8_t tag = static_cast<uint8_t>(rng());
            std::memset(p, tag, static_cast<size_t>(size));
            live.push_back({p, size, tag});
        }
    };
    auto headerSpan = [](uint8_t* p, int) { return BlockHeap::BlockSize(p) - 4; };
    run([&](int s) { return heap.Alloc(s); }, [&](void* p) { heap.Free(p); }, headerSpan);
    run([&](int s) { return host.AllocBlock(s); }, [&](void* p) { host.FreeBlock(p); }, headerSpan);
    run([&](int s) { return arena.Alloc(s); }, [&](void* p) { arena.Free(p); }, [](uint8_t*, int s) { return s; });
}
