#pragma once
// A value that the main thread writes and the audio thread reads without the audio mutex
// (node volume and pitch, mute flags, ducking, pending instance parameters): each store and
// load is a relaxed atomic, so a block sees either the old or the new value of the field.

#include <atomic>

template <class T>
class RelaxedAtomic {
public:
    RelaxedAtomic(T value = T()) : value_(value) {}
    RelaxedAtomic(const RelaxedAtomic& other) : value_(other.load()) {}
    RelaxedAtomic& operator=(const RelaxedAtomic& other)
    {
        store(other.load());
        return *this;
    }
    RelaxedAtomic& operator=(T value)
    {
        store(value);
        return *this;
    }
    operator T() const { return load(); }
    T load() const { return value_.load(std::memory_order_relaxed); }
    void store(T value) { value_.store(value, std::memory_order_relaxed); }

private:
    std::atomic<T> value_;
};
