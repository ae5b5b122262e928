#pragma once
// Fixed-capacity pools of render objects: one contiguous, 16-byte aligned array of objects,
// each constructed once when the pool is made, and one entry per object on a free list.
// Taking from an empty pool and returning an object that is not the pool's, or is already
// free, end the process: either means the render structures are corrupt.
//
// The pools take no lock of their own: their users (the 3D file collections) hold one lock
// across every pool operation.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

class FreeListPool {
public:
    // One entry per object: the object, a free marker (the entry's own address while free,
    // null in use) and the next free entry.
    struct Entry {
        void* object = nullptr;
        Entry* freeMarker = nullptr;
        Entry* next = nullptr;
    };

    FreeListPool() = default;
    FreeListPool(const FreeListPool&) = delete;
    FreeListPool& operator=(const FreeListPool&) = delete;
    ~FreeListPool();

    uint64_t Capacity() const { return capacity; }
    uint64_t InUse() const { return inUse; }
    bool Contains(const void* object) const;

protected:
    // Lays out capacity objects of objectSize bytes (a multiple of 16), all free.
    void* Create(uint64_t count, size_t size);
    void Destroy();
    void* TakeRaw();
    void ReturnRaw(void* object);
    unsigned char* Objects() const { return objects; }

private:
    unsigned char* objects = nullptr;
    std::unique_ptr<Entry[]> entries;
    Entry* freeHead = nullptr;
    uint64_t inUse = 0;
    uint64_t capacity = 0;
    size_t objectSize = 0;
};

template <class T>
class ObjectPool : public FreeListPool {
public:
    static constexpr size_t kStride = (sizeof(T) + 15) & ~size_t(15);

    ~ObjectPool() { Release(); }

    // Constructs count objects; a pool made again first destroys its old objects.
    void Init(uint64_t count)
    {
        Release();
        unsigned char* base = static_cast<unsigned char*>(Create(count, kStride));
        for (uint64_t i = 0; i < count; ++i)
            new (base + i * kStride) T();
    }

    void Release()
    {
        if (unsigned char* base = Objects()) {
            for (uint64_t i = 0; i < Capacity(); ++i)
                reinterpret_cast<T*>(base + i * kStride)->~T();
        }
        Destroy();
    }

    // The next free object, as it was left when returned.
    T* Take() { return static_cast<T*>(TakeRaw()); }
    void Return(T* object) { ReturnRaw(object); }
    T* At(uint64_t index) const { return reinterpret_cast<T*>(Objects() + index * kStride); }
};
