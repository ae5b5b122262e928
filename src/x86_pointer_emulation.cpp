#include "x86_pointer_emulation.h"

#include "core/logger.h"

#include <bitset>
#include <cstring>
#include <deque>

uint32_t gPointerRegisterBackIndex = 1;

namespace {

// Zero-initialised static storage: the system maps its pages only once they are written,
// so a register that hands out few handles costs little memory.
void* gPointerRegister[kPointerRegisterSize];

// One bit per handle: set while the handle is free. The queue may hold entries whose
// handle was taken back by a registration into a field still holding it; such entries
// have their bit clear and are skipped.
std::bitset<kPointerRegisterSize> gPointerRegisterFree;
uint32_t gPointerRegisterFreeCount = 0;

std::deque<uint32_t>& FreeQueue()
{
    static std::deque<uint32_t> queue;
    return queue;
}

bool IsValid(uint32_t handle)
{
    return handle >= 1 && handle < kPointerRegisterSize;
}

} // namespace

void PointerRegister_Register(uint32_t* handleField, void* pointer)
{
    uint32_t handle = *handleField;
    if (IsValid(handle)) {
        // A field may still hold a handle that was freed: it is in use again, so it must
        // not be handed to anyone else.
        if (gPointerRegisterFree.test(handle)) {
            gPointerRegisterFree.reset(handle);
            --gPointerRegisterFreeCount;
        }
    } else {
        std::deque<uint32_t>& queue = FreeQueue();
        while (!queue.empty() && !gPointerRegisterFree.test(queue.front()))
            queue.pop_front();
        if (!queue.empty()) {
            handle = queue.front();
            queue.pop_front();
            gPointerRegisterFree.reset(handle);
            --gPointerRegisterFreeCount;
        } else {
            ASSERT_FATAL(gPointerRegisterBackIndex < kPointerRegisterSize);
            handle = gPointerRegisterBackIndex++;
        }
        *handleField = handle;
    }
    gPointerRegister[handle] = pointer;
}

void* PointerRegister_Resolve(uint32_t handle)
{
    return IsValid(handle) ? gPointerRegister[handle] : nullptr;
}

void PointerRegister_Free(uint32_t handle)
{
    if (!IsValid(handle))
        return;
    if (handle >= gPointerRegisterBackIndex || gPointerRegisterFree.test(handle)) {
        LOG_ERROR("Pointer register handle %u is not in use: free ignored\n", handle);
        return;
    }
    gPointerRegisterFree.set(handle);
    ++gPointerRegisterFreeCount;
    FreeQueue().push_back(handle);
}

void PointerRegister_Reset()
{
    gPointerRegister[0] = nullptr;
}

void PointerRegister_Clear()
{
    std::memset(gPointerRegister, 0, sizeof(void*) * gPointerRegisterBackIndex);
    gPointerRegisterFree.reset();
    gPointerRegisterFreeCount = 0;
    FreeQueue().clear();
    gPointerRegisterBackIndex = 1;
}

uint32_t PointerRegister_FreeCount()
{
    return gPointerRegisterFreeCount;
}
