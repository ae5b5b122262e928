#pragma once
// Files of banks held in memory, served to banks as the file service and the boot data would
// serve them (synchronous reads only: asynchronous requests are refused). Every path asked for
// is recorded.

#include "filesystem/bank.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

class MemoryBankSource : public BankFileSource, public BankBootSource {
public:
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<std::string> requested;

    bool LoadInto(const char* path, void** image, uint32_t* size, uint32_t capacity) override
    {
        requested.push_back(path);
        auto it = files.find(path);
        if (it == files.end())
            return false;
        if (!*image)
            *image = std::malloc(it->second.size() + 1);
        else if (capacity < it->second.size())
            return false;
        std::memcpy(*image, it->second.data(), it->second.size());
        *size = uint32_t(it->second.size());
        return true;
    }
    bool LoadBankAsync(const char*, void**, uint32_t*, Bank*, BankLoadCallback, uint32_t) override { return false; }
    bool LoadFile(const char* path, void** image, uint32_t* size) override
    {
        *image = nullptr;
        return LoadInto(path, image, size, 0);
    }
    bool Find(const char*, uint8_t**, uint32_t*) override { return false; }
};

} // namespace testsupport
