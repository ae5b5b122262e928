#pragma once
// Avatar banks read from memory: the files the test puts in `memory`, no boot bank; a wait
// for the pending requests completes every queued read (and is counted).

#include "game/avatar/avatar_bnk.h"
#include "support/memory_bank_files.h"

namespace testsupport {

class MemoryAvatarBankFiles : public AvatarBankFiles {
public:
    BankFileSource* Files() override { return &memory; }
    BankBootSource* Boot() override { return nullptr; }
    bool Exists(const char* path) override { return memory.files.count(path) != 0; }
    bool SearchInBootFirst() override { return false; }
    void WaitAllRequests() override
    {
        ++waits;
        memory.CompleteAll();
    }

    MemoryBankFiles memory;
    int waits = 0;
};

} // namespace testsupport
