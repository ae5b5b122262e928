/*
 * Hands out fixed-size slots of one array through a free list kept in a separate entry array,
 * where slot and entry share an index. TakeRaw and ReturnRaw work at the list's head, so the slot
 * returned last is taken first. Create and Destroy handle raw memory only; constructing and
 * destroying the objects is left to ObjectPool.
 */
#include "render/object_pool.h"

#include "core/logger.h"

#include <cstdlib>

FreeListPool::~FreeListPool()
{
    Destroy();
}

void* FreeListPool::Create(uint64_t count, size_t size)
{
    // Releases any earlier array first, so slots taken from it must no longer be in use.
    Destroy();
    objectSize = size;
    capacity = count;
    if (count == 0)
        return nullptr;
    objects = static_cast<unsigned char*>(::operator new(size_t(count) * size, std::align_val_t(16)));
    entries.reset(new Entry[size_t(count)]);
    // Linked in address order, so the first object taken is the first of the array.
    for (uint64_t i = 0; i < count; ++i) {
        Entry& entry = entries[size_t(i)];
        entry.object = objects + i * size;
        entry.freeMarker = &entry;
        entry.next = i + 1 < count ? &entries[size_t(i + 1)] : nullptr;
    }
    freeHead = &entries[0];
    inUse = 0;
    return objects;
}

void FreeListPool::Destroy()
{
    if (objects)
        ::operator delete(objects, std::align_val_t(16));
    objects = nullptr;
    entries.reset();
    freeHead = nullptr;
    inUse = 0;
    capacity = 0;
}

bool FreeListPool::Contains(const void* object) const
{
    const auto* bytes = static_cast<const unsigned char*>(object);
    if (!objects || bytes < objects)
        return false;
    const size_t offset = size_t(bytes - objects);
    // A pointer into the middle of a slot is refused: with 48-byte slots, offset 96 is slot 2
    // while offset 100 belongs to none.
    return offset % objectSize == 0 && offset / objectSize < capacity;
}

void* FreeListPool::TakeRaw()
{
    if (!freeHead)
        FATAL("Pool is exhausted (%llu/%llu in use)!", static_cast<unsigned long long>(inUse),
              static_cast<unsigned long long>(capacity));
    Entry* entry = freeHead;
    freeHead = entry->next;
    entry->freeMarker = nullptr;
    entry->next = nullptr;
    ++inUse;
    return entry->object;
}

void FreeListPool::ReturnRaw(void* object)
{
    if (!Contains(object))
        LogFatal("[ERROR] %s:%u >> Tried to free %p, which does not belong to this pool!\n", __FILE__,
                 unsigned(__LINE__), object);
    Entry& entry = entries[size_t(static_cast<unsigned char*>(object) - objects) / objectSize];
    // The marker is null only while the slot is out, so a set one means it was already returned;
    // linking it again would make the list circular.
    if (entry.freeMarker)
        LogFatal("[ERROR] %s:%u >> Double free of pooled block %p!\n", __FILE__, unsigned(__LINE__), object);
    --inUse;
    entry.freeMarker = &entry;
    entry.next = freeHead;
    freeHead = &entry;
}
