/*
 * Loads avatar .bnk banks and finds their entries by name, by name key or, for bitmaps, by hash
 * code. Load starts the read, loadContent then binds geometry, bitmap and material entries to
 * render objects, and the Find methods search either those objects or the bank's own entry table.
 * Unload undoes both, waiting first for a read in flight. The cache keeps its banks in a list with
 * the most recently used first and reuses the last one when no slot is free. LoadCommonBanks must
 * run before the cache slots have a load buffer, and ReleaseCommonBanks takes it away again.
 */
#include "game/avatar/avatar_bnk.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_boot_datas.h"
#include "filesystem/gs_file.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/render_3dg.h"
#include "render/vulkan/bitmap.h"

#include <cstdlib>
#include <cstring>

namespace {

AvatarBankFiles gAvatarDefaultBankFiles;

AvatarBankFiles& AvatarFiles()
{
    return GetAvatarBankFiles();
}

// The name must be longer than the suffix: "HEAD_MAT" has 8 characters and matches at offset 4,
// while a bare "_MAT" is refused.
bool AvatarBaseNameIsMaterial(const std::string& base)
{
    return base.size() > 4 && base.compare(base.size() - 4, 4, "_MAT") == 0;
}

} // namespace

BankFileSource* AvatarBankFiles::Files()
{
    return gpFile;
}

BankBootSource* AvatarBankFiles::Boot()
{
    return gpBootDatas;
}

bool AvatarBankFiles::Exists(const char* path)
{
    return gpFile && gpFile->Exists(path);
}

bool AvatarBankFiles::SearchInBootFirst()
{
    return GetFileServiceSettings().searchInBootFirst;
}

void AvatarBankFiles::WaitAllRequests()
{
    if (gpFile)
        gpFile->WaitAllRequests();
}

// An installed gpAvatarBankFiles replaces the default source for all avatar banks. It is looked up
// on each call, so a change takes effect at the next load.
AvatarBankFiles& GetAvatarBankFiles()
{
    return gpAvatarBankFiles ? *gpAvatarBankFiles : gAvatarDefaultBankFiles;
}

// ---------------------------------------------------------------------------------------

AvatarBnk::AvatarBnk(bool bind)
    : geometries(new Render3DG[kMaxFiles]), bitmaps(new Render2DB[kMaxFiles]), materials(new Render2DM[kMaxFiles]),
      bindRenderFiles(bind)
{
}

// Unload has to come first, because it walks the three arrays that are deleted after it.
AvatarBnk::~AvatarBnk()
{
    Unload();
    delete[] geometries;
    delete[] bitmaps;
    delete[] materials;
}

// Only a backslash counts as a folder separator, and the last four characters are dropped without
// checking that they are an extension. "A\BODY.3DG" becomes "BODY.3DG" and then "BODY"; a file
// part of four characters or fewer gives an empty name.
std::string AvatarBnk::BaseName(const std::string& path)
{
    const size_t slash = path.rfind('\\');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.size() <= 4)
        return std::string();
    base.resize(base.size() - 4);
    return base;
}

bool AvatarBnk::Load(const char* folder, const char* bankName, bool async, int32_t, bool sync)
{
    AvatarBankFiles& files = AvatarFiles();
    // After the wait a pending bank may have become loaded, so the loaded state is tested second;
    // the old content is then released before the new read.
    if (state == kStateLoading)
        files.WaitAllRequests();
    if (state == kStateLoaded)
        Unload();
    // Load clears the count and never raises it, so a user must add its reference after Load
    // returns.
    refCount = 0;
    contentReady = false;
    // The parts are joined without a separator, so the folder must bring its own: "Avatar/" and
    // "COMMON_BODIES" give "Avatar/COMMON_BODIES.bnk".
    const std::string path = std::string(folder ? folder : "") + (bankName ? bankName : "") + ".bnk";
    // A bank with its own load buffer skips the boot data path even when sync is asked for.
    if (sync && !loadBuffer) {
        state = kStateLoading;
        if (LoadWithBootDatas(files.Files(), files.Boot(), path.c_str(), files.SearchInBootFirst())) {
            name = bankName ? bankName : "";
            return true;
        }
        state = kStateNotLoaded;
        LOG_WARN("Failed to load avatar bank '%s'\n", path.c_str());
        return false;
    }
    if (!files.Exists(path.c_str())) {
        LOG_WARN("bank %s doesnt exist\n", path.c_str());
        return false;
    }
    // Set before the read starts, because loadContent moves the state to loaded and a later
    // assignment could overwrite that.
    state = kStateLoading;
    asyncLoad = async;
    if (Bank::Load(files.Files(), path.c_str(), loadBuffer, loadBufferSize, async)) {
        // The name is set once the read is accepted, so an asynchronous bank can be found by name
        // before its content is ready.
        name = bankName ? bankName : "";
        return true;
    }
    state = kStateNotLoaded;
    return false;
}

void AvatarBnk::loadContent()
{
    entryKeys_.clear();
    entryKeysMade_ = false;
    BankEntry entry;
    const uint32_t count = view_.GetEntryCount();
    for (uint32_t i = 0; i < count; ++i) {
        if (view_.GetEntry(int32_t(i), entry) != BankData::kOk || !entry.data)
            continue;
        // bindRenderFiles switches off geometry and bitmaps only; materials are bound either way.
        // A count rises only when Load succeeds, so a failed entry leaves its place to the next
        // one, and entries beyond kMaxFiles are passed over.
        if (entry.type == kTypeGeometry && bindRenderFiles) {
            if (geometryCount < kMaxFiles && geometries[geometryCount].Load(entry.data, entry.usableSize))
                ++geometryCount;
        } else if (entry.type == kTypeBitmap && bindRenderFiles) {
            if (bitmapCount < kMaxFiles && bitmaps[bitmapCount].Load(entry.data, entry.usableSize))
                ++bitmapCount;
        } else if (entry.type == kTypeMaterial) {
            // The key is made from the name without folder and extension, so FindMaterialFile
            // expects a key such as that of "HEAD_MAT".
            const std::string base = BaseName(entry.name);
            if (AvatarBaseNameIsMaterial(base) && materialCount < kMaxFiles &&
                materials[materialCount].Load(entry.data, entry.usableSize))
                materialKeys[materialCount++] = ComputeNameKey(base.c_str());
        }
    }
    contentReady = true;
    state = kStateLoaded;
}

void AvatarBnk::UnloadFiles()
{
    for (int32_t i = 0; i < materialCount; ++i) {
        materials[i].Unload();
        materialKeys[i] = 0;
    }
    for (int32_t i = 0; i < bitmapCount; ++i)
        bitmaps[i].Unload();
    for (int32_t i = 0; i < geometryCount; ++i)
        geometries[i].Unload();
    materialCount = bitmapCount = geometryCount = 0;
}

void AvatarBnk::Unload()
{
    entryKeys_.clear();
    entryKeysMade_ = false;
    // Waiting can turn the state into loaded, which the next test must see so that the render
    // files are released as well.
    if (state == kStateLoading)
        AvatarFiles().WaitAllRequests();
    if (state == kStateLoaded) {
        // The render files were loaded from the bank's entry data, so they are unloaded before the
        // bank itself.
        UnloadFiles();
        Bank::Unload();
        name = kNoName;
        contentReady = false;
    } else if (Image() || IsLoadPending()) {
        // A read that never parsed: its image goes too.
        Bank::Unload();
    }
    state = kStateNotLoaded;
}

// Searches bound bitmaps only, so a bank created without binding finds none. Unlike the other
// lookups, a miss is logged as an error.
Render2DB* AvatarBnk::FindBitmap(uint64_t hashcode)
{
    for (int32_t i = 0; i < bitmapCount; ++i)
        if (bitmaps[i].GetBitmapSection() && bitmaps[i].GetBitmap()->hashcode == hashcode)
            return &bitmaps[i];
    LOG_ERROR("The 2db ( %llu ) is not found in bank: %s\n", (unsigned long long)hashcode, name.c_str());
    return nullptr;
}

Render3DG* AvatarBnk::FindGeometryFile(uint64_t nameKey)
{
    for (int32_t i = 0; i < geometryCount; ++i)
        if (geometries[i].FindGeometry(nameKey))
            return &geometries[i];
    return nullptr;
}

Render2DM* AvatarBnk::FindMaterialFile(uint64_t nameKey)
{
    for (int32_t i = 0; i < materialCount; ++i)
        if (materialKeys[i] == nameKey && materials[i].IsBound())
            return &materials[i];
    return nullptr;
}

// The first call builds a table of type and key for each entry index, and later calls compare
// numbers instead of resolving names. The table fits one loaded image only, which is why
// loadContent and Unload discard it. With duplicates the first readable match wins; on a miss size
// is left untouched.
uint8_t* AvatarBnk::FindEntryDataByKey(int32_t type, uint64_t nameKey, uint32_t* size)
{
    if (!IsLoaded())
        return nullptr;
    BankEntry& entry = lookupEntry_;
    const uint32_t count = view_.GetEntryCount();
    if (!entryKeysMade_) {
        // The type is looked at first: only the entries of the types looked up by key (all
        // of them, once) need their names.
        BankEntry& kind = lookupKind_;
        kind.resolveNames = false;
        entryKeys_.assign(count, EntryKey{});
        for (uint32_t i = 0; i < count; ++i) {
            if (view_.GetEntry(int32_t(i), kind) != BankData::kOk)
                continue;
            EntryKey& made = entryKeys_[i];
            made.type = kind.type;
            if (view_.GetEntry(int32_t(i), entry) != BankData::kOk)
                continue;
            const std::string base = BaseName(entry.name);
            made.named = !base.empty();
            if (made.named)
                made.key = ComputeNameKey(base.c_str());
        }
        entryKeysMade_ = true;
    }
    for (uint32_t i = 0; i < count && i < entryKeys_.size(); ++i) {
        const EntryKey& known = entryKeys_[i];
        if (known.type != type || !known.named || known.key != nameKey)
            continue;
        if (view_.GetEntry(int32_t(i), entry) != BankData::kOk)
            continue;
        if (size)
            *size = entry.usableSize;
        return entry.data;
    }
    return nullptr;
}

// Unlike the lookup by key, this passes the whole name plus extension to the bank, and an entry of
// another type counts as not found.
uint8_t* AvatarBnk::FindEntryData(const char* entryName, const char* extension, int32_t type, uint32_t* size)
{
    if (!IsLoaded() || !entryName)
        return nullptr;
    const std::string path = std::string(entryName) + (extension ? extension : "");
    BankEntry& entry = lookupEntry_;
    if (view_.GetEntryByName(path.c_str(), entry) != BankData::kOk || entry.type != type)
        return nullptr;
    if (size)
        *size = entry.usableSize;
    return entry.data;
}

uint8_t* AvatarBnk::FindMaterialImage(const char* entryName, uint32_t* size)
{
    if (!entryName || !*entryName)
        return nullptr;
    return FindEntryData(entryName, ".2DM", kTypeMaterial, size);
}

uint8_t* AvatarBnk::FindSceneImage(const char* entryName, uint32_t* size)
{
    return FindEntryData(entryName, ".3DD", kTypeScene, size);
}

uint8_t* AvatarBnk::FindSkeleton(const char* entryName, uint32_t* size)
{
    return FindEntryData(entryName, ".XSB", kTypeSkeleton, size);
}

// ---------------------------------------------------------------------------------------

int32_t AvatarBnkCache::Acquire(const char* folder, const char* bankName, bool async, bool, AvatarBnk*& out)
{
    // Cleared first, so the caller gets null with kNoSlot and kFailed.
    out = nullptr;
    const std::string wanted = bankName ? bankName : "";
    AvatarBnk** link = &head;
    // A hit moves to the front of the list; if it is already the head, the three assignments leave
    // the order as it was. The bank may still be loading, and its reference count is not changed
    // here.
    for (AvatarBnk* b = head; b; link = &b->next, b = b->next)
        if (b->name == wanted) {
            *link = b->next;
            b->next = head;
            head = b;
            out = b;
            return kFound;
        }

    AvatarBnk* slot = nullptr;
    for (AvatarBnk& candidate : slots)
        if (candidate.refCount <= 0 && candidate.name == AvatarBnk::kNoName) {
            slot = &candidate;
            break;
        }
    if (!slot) {
        // Walks to the link that holds the last bank: with C, B, A it stops at B's next, and A is
        // the candidate. Only this least recently used bank is considered, so a reference on it
        // means kNoSlot.
        AvatarBnk** tailLink = &head;
        while (*tailLink && (*tailLink)->next)
            tailLink = &(*tailLink)->next;
        AvatarBnk* tail = *tailLink;
        if (!tail || tail->refCount > 0)
            return kNoSlot;
        *tailLink = nullptr;
        tail->Unload();
        slot = tail;
    }
    // A free slot may still sit in the list (unloaded by its user): take it out first.
    for (AvatarBnk** l = &head; *l; l = &(*l)->next)
        if (*l == slot) {
            *l = slot->next;
            break;
        }
    slot->next = nullptr;
    // The slot is out of the list by now, so a failed load leaves no entry for later searches to
    // meet.
    if (!slot->Load(folder, bankName, async, 0, false))
        return kFailed;
    slot->next = head;
    head = slot;
    out = slot;
    return kFound;
}

// ---------------------------------------------------------------------------------------

bool AvatarBanks::LoadCommonBanks()
{
    // A common bank that fails does not stop the other one or the buffer setup; it only turns the
    // result false. Since Load zeroes the count, a repeated call leaves a loaded bank at 1, not 2.
    const std::string avatarRoot = GetFileServiceSettings().ResourceRoot() + "Avatar/";
    bool loaded = true;
    if (commonBodies.Load(avatarRoot.c_str(), "COMMON_BODIES", false, 0, true))
        ++commonBodies.refCount;
    else
        loaded = false;
    if (commonClothes.Load((avatarRoot + "CLOTHES/").c_str(), "COMMON_CLOTHES", false, 0, true))
        ++commonClothes.refCount;
    else
        loaded = false;
    // A buffer from an earlier call is kept. It must be released with std::free, as it comes from
    // std::aligned_alloc.
    if (!cacheBuffer)
        cacheBuffer = std::aligned_alloc(16, kCacheBufferSize);
    for (AvatarBnk& slot : cache.slots) {
        slot.loadBuffer = cacheBuffer;
        slot.loadBufferSize = cacheBuffer ? kCacheBufferSize : 0;
    }
    return loaded;
}

void AvatarBanks::ReleaseCommonBanks()
{
    cache.Clear();
    // The slots are unloaded before the buffer is freed, since Unload waits for pending reads that
    // could still write into it. Clearing the pointers keeps a later Load from using freed memory.
    for (AvatarBnk& slot : cache.slots) {
        slot.Unload();
        slot.next = nullptr;
        slot.loadBuffer = nullptr;
        slot.loadBufferSize = 0;
    }
    std::free(cacheBuffer);
    cacheBuffer = nullptr;
    commonBodies.Unload();
    commonClothes.Unload();
}
