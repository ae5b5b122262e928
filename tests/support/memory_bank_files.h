#pragma once
// Files served from memory to bank loads. Synchronous reads are answered at once; asynchronous
// ones are queued and complete when the test (or the code under test, through WaitAllLoads)
// asks. Every path asked for is recorded, in order.

#include "filesystem/bank.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

class MemoryBankFiles : public BankFileSource {
public:
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<std::string> requested;
    // Asynchronous requests are refused while this is false, or for the paths listed here.
    bool acceptAsync = true;
    std::set<std::string> refusedAsync;

    bool LoadInto(const char* path, void** image, uint32_t* size, uint32_t capacity) override;
    bool LoadBankAsync(const char* path, void** image, uint32_t* size, Bank* bank, BankLoadCallback callback,
                       uint32_t capacity) override;
    bool LoadFile(const char* path, void** image, uint32_t* size) override;
    void CancelPending(const Bank* bank) override;
    void WaitAllLoads() override { CompleteAll(); }

    // Completes the oldest queued request; false when none is queued.
    bool CompleteOne();
    void CompleteAll()
    {
        while (CompleteOne()) {
        }
    }
    size_t PendingCount() const { return pending.size(); }

private:
    struct Pending {
        std::string path;
        void** image;
        uint32_t* size;
        Bank* bank;
        BankLoadCallback callback;
        uint32_t capacity;
    };
    std::vector<Pending> pending;
};

} // namespace testsupport
