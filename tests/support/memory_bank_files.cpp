/*
 * Answers bank loads from a map of paths to bytes. Immediate and queued reads both end in
 * LoadInto. A queued request keeps the caller's image and size pointers, which must stay valid
 * until CompleteOne or CancelPending takes it off the queue.
 */
#include "support/memory_bank_files.h"

#include <cstdlib>
#include <cstring>

namespace testsupport {

bool MemoryBankFiles::LoadInto(const char* path, void** image, uint32_t* size, uint32_t capacity)
{
    // Recorded before the lookup, so missing files show up too; a queued path is recorded only
    // when it completes.
    requested.push_back(path);
    auto it = files.find(path);
    if (it == files.end())
        return false;
    // A null image asks for a buffer, allocated here with one byte more for the terminator; a
    // given buffer must hold the whole file.
    if (!*image)
        *image = std::malloc(it->second.size() + 1);
    else if (capacity < it->second.size())
        return false;
    if (!it->second.empty())
        std::memcpy(*image, it->second.data(), it->second.size());
    // A caller's buffer that the file fills exactly has no room for the terminator.
    if (!capacity || capacity > it->second.size())
        static_cast<uint8_t*>(*image)[it->second.size()] = 0;
    *size = uint32_t(it->second.size());
    return true;
}

bool MemoryBankFiles::LoadBankAsync(const char* path, void** image, uint32_t* size, Bank* bank,
                                    BankLoadCallback callback, uint32_t capacity)
{
    if (!acceptAsync || refusedAsync.count(path))
        return false;
    pending.push_back({path, image, size, bank, callback, capacity});
    return true;
}

bool MemoryBankFiles::LoadFile(const char* path, void** image, uint32_t* size)
{
    *image = nullptr;
    return LoadInto(path, image, size, 0);
}

void MemoryBankFiles::CancelPending(const Bank* bank)
{
    for (auto it = pending.begin(); it != pending.end(); ++it)
        if (it->bank == bank) {
            // Erasing invalidates the iterator, so the search ends at the first match.
            pending.erase(it);
            return;
        }
}

bool MemoryBankFiles::CompleteOne()
{
    if (pending.empty())
        return false;
    // Copied and taken off the queue first, so the callback may queue or cancel requests itself. A
    // failed read still calls back, with 0.
    const Pending request = pending.front();
    pending.erase(pending.begin());
    const bool read = LoadInto(request.path.c_str(), request.image, request.size, request.capacity);
    if (request.callback)
        request.callback(request.bank, Bank::kLoadDone, read ? 1 : 0);
    return true;
}

} // namespace testsupport
