#pragma once
// Resources that are loaded on the main thread but turned into usable objects on the
// resource worker thread, so that the frame does not stall.

#include <cstdint>

class Thread;

class StreamedResource {
public:
    static constexpr uint8_t kFlagPending = 1u << 0;

    StreamedResource() = default;
    StreamedResource(const StreamedResource& other) : flags(uint8_t(other.flags & kFlagPending) | kFlagPending) {}
    StreamedResource& operator=(const StreamedResource&) = default;
    virtual ~StreamedResource() = default;

    virtual void instanciate(Thread* thread);
    virtual void instanciate();

    bool IsPending() const { return (flags & kFlagPending) != 0; }
    void ClearPending() { flags = uint8_t(flags & ~kFlagPending); }

protected:
    uint8_t flags = kFlagPending; // bits above 0 belong to the derived class
};
