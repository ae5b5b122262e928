#pragma once
// The boot data service: the small bank "Boot/Datas.bnk" below the resource root, read once
// at start-up, that answers by file name where a file's bytes are.

#include "filesystem/bank.h"
#include "game_system.h"

#include <cstdint>

class GSBootDatas : public GameSystem, public Bank, public BankBootSource {
public:
    GSBootDatas();
    ~GSBootDatas() override;

    const char* GetName() const override { return "BootDatas"; }
    bool Init(EngineInstance* engineInstance) override;
    void Release() override;

    // Reads and parses the boot bank (once).
    void Load();
    // The bytes of the file named by the last component of path, or null (size 0). The size
    // is the usable size: never more bytes than the bank holds for the entry.
    uint8_t* Find(const char* path, uint32_t* outSize);
    bool Find(const char* path, uint8_t** data, uint32_t* size) override;

    bool IsAvailable() const { return available; }

private:
    bool available = false;
};

extern GSBootDatas* gpBootDatas;
