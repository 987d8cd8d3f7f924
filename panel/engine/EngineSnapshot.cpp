/*
 * Turns the arena's polygons, rings and linked lists into flat bytes and rebuilds them in records
 * taken from the arena's free lists. Writers follow the links and copy the data; readers make
 * fresh links, because a record may come back at another offset. Polygons and rings store their
 * own count, while a plain list leaves its count to the caller. Reads must follow the order of the
 * writes, and MovedTo knows just the last ring read.
 */
#include "EngineSnapshot.h"

namespace panel::engine {

// Layout: flag at 0, the four bounds at 1 to 8, vertex count at 13, then 4 bytes per vertex from
// 15, so 4 vertices take 31 bytes. Bytes 9 to 12 are neither written here nor read by ReadPolygon.
int32_t WritePolygon(const Polygon* p, const EngineArena& a, uint8_t* b)
{
    if (!p) {
        if (b)
            b[0] = 0;
        return 1;
    }
    const PolygonVertex* designated = a.at(p->vertex);
    uint16_t n = 0;
    if (designated) {
        const PolygonVertex* v = designated;
        do {
            ++n;
            v = a.at(v->next);
        } while (v && v != designated && n < 0xFFFF);
    }
    if (b) {
        b[0] = 1;
        std::memcpy(b + 1, &p->minX, 2);
        std::memcpy(b + 3, &p->minY, 2);
        std::memcpy(b + 5, &p->maxX, 2);
        std::memcpy(b + 7, &p->maxY, 2);
        std::memcpy(b + 13, &n, 2);
        // From the designated vertex along the ring.
        const PolygonVertex* v = designated;
        for (uint16_t i = 0; i < n; ++i) {
            std::memcpy(b + 15 + 4 * i, &v->x, 2);
            std::memcpy(b + 17 + 4 * i, &v->y, 2);
            v = a.at(v->next);
        }
    }
    return 15 + 4 * int32_t(n);
}

int32_t ReadPolygon(const uint8_t* b, int32_t remaining, Polygon*& out, EngineArena& a)
{
    out = nullptr;
    if (remaining <= 0 || !b)
        return -1;
    if (b[0] == 0)
        return 1;
    if (b[0] != 1 || remaining <= 15)
        return -1;
    uint16_t n;
    std::memcpy(&n, b + 13, 2);
    const int32_t size = 15 + 4 * int32_t(n);
    const uint32_t off = a.Take(kKeptPolygons);
    if (!off)
        return 0;
    if (size > remaining) {
        a.Give(kKeptPolygons, off);
        return -1;
    }
    auto* p = reinterpret_cast<Polygon*>(a.base() + off);
    std::memcpy(&p->minX, b + 1, 2);
    std::memcpy(&p->minY, b + 3, 2);
    std::memcpy(&p->maxX, b + 5, 2);
    std::memcpy(&p->maxY, b + 7, 2);
    p->vertex = {};
    uint32_t first = 0, prev = 0;
    for (uint16_t i = 0; i < n; ++i) {
        const uint32_t v = a.Take(kKeptVertices);
        if (!v) {
            // Out of room: everything taken goes back.
            for (uint32_t k = first; k;) {
                // The ring is already closed, so the walk ends at prev, the last vertex linked;
                // the link is read before the record goes back.
                uint32_t next = reinterpret_cast<PolygonVertex*>(a.base() + k)->next.off;
                a.Give(kKeptVertices, k);
                k = k == prev ? 0 : next;
            }
            a.Give(kKeptPolygons, off);
            // The full size with a null `out` lets the caller step past the polygon and carry on
            // without it.
            return size;
        }
        auto* pv = reinterpret_cast<PolygonVertex*>(a.base() + v);
        std::memcpy(&pv->x, b + 15 + 4 * i, 2);
        std::memcpy(&pv->y, b + 17 + 4 * i, 2);
        // A new vertex points to the first, or to itself when alone, so the ring is closed after
        // each pass and the undo above can walk it.
        pv->next = Ref<PolygonVertex>(first ? first : v);
        if (prev)
            reinterpret_cast<PolygonVertex*>(a.base() + prev)->next = Ref<PolygonVertex>(v);
        if (!first)
            first = v;
        prev = v;
    }
    // The first vertex read is the designated one again.
    p->vertex = Ref<PolygonVertex>(first);
    out = p;
    return size;
}

void SnapshotWriter::Ring(uint32_t designated, const EngineArena& a, uint32_t recordSize)
{
    const int32_t countAt = Mark();
    U16(0);
    if (!designated)
        return;
    uint16_t n = 0;
    uint32_t k = designated;
    // Steps to the successor before copying, so the designated record is written last. For A, B, C
    // with C designated, the saved links are B, C, A.
    do {
        uint32_t next;
        std::memcpy(&next, a.base() + k + recordSize - 4, 4);
        k = next;
        Bytes(a.base() + k, recordSize);
        ++n;
    } while (k != designated && k && n < 0xFFFF);
    PatchU16(countAt, n);
}

Ref<Polygon> SnapshotReader::Polygon(EngineArena& a)
{
    if (!ok_)
        return {};
    panel::engine::Polygon* p = nullptr;
    const int32_t used = ReadPolygon(data_ + pos_, length_ - pos_, p, a);
    if (used < 0) {
        ok_ = false;
        return {};
    }
    pos_ += used;
    return a.ref(p);
}

uint32_t SnapshotReader::Ring(EngineArena& a, FreeListId list, uint32_t recordSize)
{
    const uint16_t n = U16();
    uint32_t first = 0, last = 0;
    moved_ = 0;
    uint32_t oldOfFirst = 0, oldOfNext = 0;
    for (uint16_t i = 0; i < n && ok_; ++i) {
        const uint32_t r = a.Take(list);
        if (!r || !Bytes(a.base() + r, recordSize)) {
            if (r)
                a.Give(list, r);
            ok_ = false;
            break;
        }
        // Record i's old place is the link word saved with record i - 1.
        uint32_t savedLink;
        std::memcpy(&savedLink, a.base() + r + recordSize - 4, 4);
        // With saved links B, C, A, the link in A gives B's old offset one pass later, and the
        // link in C gives A's after the loop. A ring of 64 just fills the table: 63 pairs here,
        // one below.
        if (i > 0 && moved_ < kMoveSlots) {
            movedFrom_[moved_] = oldOfNext;
            movedTo_[moved_++] = r;
        }
        oldOfNext = savedLink;
        if (!first)
            first = r;
        if (last)
            std::memcpy(a.base() + last + recordSize - 4, &r, 4);
        last = r;
    }
    // The last record's saved link names the first record's old place.
    oldOfFirst = oldOfNext;
    if (first && moved_ < kMoveSlots) {
        movedFrom_[moved_] = oldOfFirst;
        movedTo_[moved_++] = first;
    }
    if (last)
        std::memcpy(a.base() + last + recordSize - 4, &first, 4);
    // The writer put the designated record last, so the last one read is designated again.
    return ok_ ? last : 0;
}

uint16_t WriteList(SnapshotWriter& w, const EngineArena& a, uint32_t head, uint32_t bytes)
{
    uint16_t n = 0;
    for (uint32_t p = head; p && n < 0xFFFF; ++n) {
        w.Bytes(a.base() + p, bytes);
        std::memcpy(&p, a.base() + p + bytes - 4, 4);
    }
    // The count is known only after the walk, so a caller that stores it ahead of the records has
    // to patch it in.
    return n;
}

bool ReadList(SnapshotReader& r, EngineArena& a, FreeListId list, uint32_t bytes, uint16_t count, uint32_t& head)
{
    head = 0;
    uint32_t* link = &head;
    for (uint16_t i = 0; i < count; ++i) {
        const uint32_t off = r.Record(a, list, bytes);
        if (!off)
            return false;
        // Clearing the link before hooking the record on keeps `head` a terminated list after each
        // pass, even if a later record fails.
        std::memset(a.base() + off + bytes - 4, 0, 4);
        *link = off;
        link = reinterpret_cast<uint32_t*>(a.base() + off + bytes - 4);
    }
    return r.ok();
}

uint32_t SnapshotReader::MovedTo(uint32_t oldOffset) const
{
    // Offset 0 means no record, so it is never looked up.
    for (int i = 0; oldOffset && i < moved_; ++i)
        if (movedFrom_[i] == oldOffset)
            return movedTo_[i];
    return 0;
}

uint32_t SnapshotReader::Record(EngineArena& a, FreeListId list, uint32_t n)
{
    // Checked before Take, so short input uses up no record and the copy below cannot fail. `n`
    // must not exceed the record size of `list`.
    if (!Has(n))
        return ok_ = false, 0;
    const uint32_t r = a.Take(list);
    if (!r)
        return ok_ = false, 0;
    Bytes(a.base() + r, n);
    return r;
}

} // namespace panel::engine
