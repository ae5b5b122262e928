/*
 * Reads one small bank whole into memory through the file service and answers later lookups by
 * bare file name with pointers to entry data. Load needs gpFile to exist and has to run before
 * Find, which gives null until the bank has been parsed. The returned bytes belong to the bank, so
 * a caller must not free them.
 */
#include "filesystem/gs_boot_datas.h"

#include "core/logger.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_file.h"

#include <cstdlib>
#include <string>

GSBootDatas* gpBootDatas = nullptr;

GSBootDatas::GSBootDatas()
{
    ASSERT(gpBootDatas == nullptr);
    gpBootDatas = this;
}

GSBootDatas::~GSBootDatas()
{
    if (gpBootDatas == this)
        gpBootDatas = nullptr;
}

bool GSBootDatas::Init(EngineInstance* engineInstance)
{
    SetDisabled(false);
    available = false;
    instance = engineInstance;
    return true;
}

void GSBootDatas::Release()
{
    if (IsLoaded() || Image())
        Unload();
    available = false;
}

void GSBootDatas::Load()
{
    if (available)
        return;
    const std::string path = GetFileServiceSettings().ResourceRoot() + "Boot/Datas.bnk";
    if (!IsLoaded()) {
        parseFailed_ = false;
        external_ = false;
        image_ = nullptr;
        imageSize_ = 0;
        void* image = nullptr;
        uint32_t size = 0;
        // Capacity 0 together with a null pointer makes LoadInto allocate the block. A failed read
        // can leave that block set, which is why it is freed on this path.
        if (!gpFile || !gpFile->LoadInto(path.c_str(), &image, &size, 0)) {
            std::free(image);
            LOG_WARN("BootDatas bank not found; file lookup will be done on HDD directly\n");
            return;
        }
        image_ = static_cast<uint8_t*>(image);
        imageSize_ = size;
        // The bank is only useful parsed: every lookup answers from its view.
        Parse();
    }
    available = IsLoaded();
}

uint8_t* GSBootDatas::Find(const char* path, uint32_t* outSize)
{
    if (outSize)
        *outSize = 0;
    if (!available || !IsLoaded() || !path)
        return nullptr;
    // Both separators count, so "EURO\BNK/a.bin" is looked up as "a.bin".
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    BankEntry entry;
    if (view_.GetEntryByName(name, entry) != BankData::kOk || !entry.data)
        return nullptr;
    if (outSize)
        *outSize = entry.usableSize;
    return entry.data;
}

bool GSBootDatas::Find(const char* path, uint8_t** data, uint32_t* size)
{
    uint8_t* found = Find(path, size);
    if (data)
        *data = found;
    return found != nullptr;
}
