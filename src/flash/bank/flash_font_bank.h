#pragma once
// A font bank of the flash service: the common bank's materials, bound by hashcode to the
// material characters of every movie, or a language bank's glyph movie with its textures.

#include "flash/implementation/flash_draw.h"

#include <cstdint>
#include <string>
#include <vector>

class FlashBankServices;
class GSFile;

class FlashFontBank {
public:
    enum : int32_t { kLoaded = 1, kMissing = 4, kRefused = 5, kUnreadable = 6 };

    FlashFontBank();
    ~FlashFontBank();
    FlashFontBank(const FlashFontBank&) = delete;
    FlashFontBank& operator=(const FlashFontBank&) = delete;

    void SetPaths(const char* folder, const char* file);
    // The file service and the render side (defaults: the installed ones) and the flash
    // service's file collection the bitmaps and materials join.
    void SetServices(GSFile* files, FlashBankServices* services, void* collection);

    // 1 loaded (also when it already was), 4 file missing, 5 asynchronous load refused or
    // the bank does not parse, 6 file present but unreadable.
    int32_t Load(bool async);
    void Unload();
    bool IsLoaded() const { return loaded_; }
    const std::string& Folder() const { return folder_; }
    const std::string& File() const { return file_; }
    // The data of a bank entry, none when not loaded or out of range.
    uint8_t* GetEntryData(int32_t index, uint32_t* size = nullptr) const;

    std::vector<FlashTextureBinding>& Bindings() { return bindings_; }

private:
    std::string folder_, file_;
    std::vector<FlashTextureBinding> bindings_;
    std::vector<void*> materialFiles_;
    std::vector<std::pair<uint8_t*, uint32_t>> materialImages_;
    std::vector<void*> bitmaps_;
    uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
    struct Parsed;
    Parsed* parsed_ = nullptr;
    GSFile* files_ = nullptr;
    FlashBankServices* services_ = nullptr;
    void* collection_ = nullptr;
    bool loaded_ = false;
};
