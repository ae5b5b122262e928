#pragma once
// Avatar banks: the BNK banks under "Avatar/" that hold the meshes, materials, bitmaps and
// skeleton descriptions of the avatars. Once parsed, a bank binds the render files it holds
// (geometry and bitmaps when asked to, "_MAT" materials always) and answers lookups by name
// key or by path. Two common banks stay loaded for the whole run; the bank of the clothe being
// loaded goes through a one-slot cache. Everything runs on the main thread; an asynchronous
// load is read by the loader thread and parsed when the file service pumps it.

#include "filesystem/bank.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Render2DB;
class Render2DM;
class Render3DG;

// Where avatar banks read their files: the file service and the boot bank, unless a test
// installs its own.
class AvatarBankFiles {
public:
    virtual ~AvatarBankFiles() = default;
    virtual BankFileSource* Files();
    virtual BankBootSource* Boot();
    virtual bool Exists(const char* path);
    virtual bool SearchInBootFirst();
    // Waits for every pending file request.
    virtual void WaitAllRequests();
};
// The source avatar banks use; null: the file service.
inline AvatarBankFiles* gpAvatarBankFiles = nullptr;
// The source in use: the installed one, else the file service's.
AvatarBankFiles& GetAvatarBankFiles();

class AvatarBnk : public Bank {
public:
    static constexpr int32_t kMaxFiles = 64;
    static constexpr int32_t kStateNotLoaded = 0;
    static constexpr int32_t kStateLoading = 1;
    static constexpr int32_t kStateLoaded = 2;
    // Entry types of the bank.
    static constexpr int32_t kTypeScene = 0;
    static constexpr int32_t kTypeGeometry = 1;
    static constexpr int32_t kTypeMaterial = 2;
    static constexpr int32_t kTypeBitmap = 3;
    static constexpr int32_t kTypeSkeleton = 7;
    static constexpr const char* kNoName = "NoName";

    explicit AvatarBnk(bool bindRenderFiles = false);
    ~AvatarBnk() override;

    // Loads folder + name + ".bnk" (the folder ends with "/"), after waiting for a load in
    // flight and unloading what is loaded. Synchronous without a load buffer: through the
    // boot bank, parsed before it returns. Otherwise a file that exists is read into the load
    // buffer, asynchronously when asked. True when loaded or the read was accepted.
    bool Load(const char* folder, const char* name, bool async, int32_t unused, bool sync);
    // Binds the render files, then the content is ready (state 2).
    void loadContent() override;
    // Waits for a load in flight, unloads the bound files and the image; state 0.
    void Unload();

    // The bitmap file whose bitmap has the hashcode; null (logged) when none.
    Render2DB* FindBitmap(uint64_t hashcode);
    Render3DG* FindGeometryFile(uint64_t nameKey);
    Render2DM* FindMaterialFile(uint64_t nameKey);
    // The data of the first entry of the type whose base name has the key; null while not
    // parsed.
    uint8_t* FindEntryDataByKey(int32_t type, uint64_t nameKey, uint32_t* size = nullptr);
    // The data of the entry at name + extension when it has the type; null while not parsed.
    uint8_t* FindEntryData(const char* name, const char* extension, int32_t type, uint32_t* size = nullptr);
    uint8_t* FindMaterialImage(const char* name, uint32_t* size = nullptr);
    uint8_t* FindSceneImage(const char* name, uint32_t* size = nullptr);
    uint8_t* FindSkeleton(const char* name, uint32_t* size = nullptr);

    // An entry's path after its last "\" without its four-character extension; empty when
    // four characters or fewer remain.
    static std::string BaseName(const std::string& path);

    int32_t GetGeometryCount() const { return geometryCount; }
    int32_t GetBitmapCount() const { return bitmapCount; }
    int32_t GetMaterialCount() const { return materialCount; }
    uint64_t GetMaterialKey(int32_t n) const { return n >= 0 && n < materialCount ? materialKeys[n] : 0; }

    Render3DG* geometries = nullptr; // kMaxFiles
    int32_t geometryCount = 0;
    Render2DB* bitmaps = nullptr; // kMaxFiles
    int32_t bitmapCount = 0;
    uint64_t materialKeys[kMaxFiles] = {};
    Render2DM* materials = nullptr; // kMaxFiles
    int32_t materialCount = 0;
    int32_t state = kStateNotLoaded;
    bool asyncLoad = false;
    int32_t refCount = 0;
    bool contentReady = false;
    std::string name = kNoName;
    bool bindRenderFiles = false;
    void* loadBuffer = nullptr; // caller-owned
    uint32_t loadBufferSize = 0;
    AvatarBnk* next = nullptr;

private:
    void UnloadFiles();

    // The entries the lookups fill, kept from one lookup to the next: a clothe's assembly asks
    // for dozens of entries, and each fresh entry reserves its name and date texts anew.
    BankEntry lookupKind_;
    BankEntry lookupEntry_;
    // Each entry's type and the key of its base name, worked out at the first lookup by key
    // of a parsed image: an entry's name is built by walking the whole names tree, and every
    // lookup by key would do it again for every entry of its type. Dropped whenever the image
    // is parsed again or goes.
    struct EntryKey {
        int32_t type = -1;
        bool named = false; // read whole, with a base name
        uint64_t key = 0;
    };
    std::vector<EntryKey> entryKeys_;
    bool entryKeysMade_ = false;
};

// A one-slot cache of clothe banks, most recently used first.
class AvatarBnkCache {
public:
    static constexpr int32_t kSlots = 1;
    static constexpr int32_t kFound = 0;
    static constexpr int32_t kFailed = 1;
    static constexpr int32_t kNoSlot = 2;

    // 0: the bank of that name is loaded or loading (out set); 1: its load failed; 2: every
    // slot is in use (retry later). Evicts the least recently used unreferenced bank.
    int32_t Acquire(const char* folder, const char* name, bool async, bool late, AvatarBnk*& out);
    // Empties the list.
    void Clear() { head = nullptr; }

    AvatarBnk slots[kSlots];
    AvatarBnk* head = nullptr;
};

// The avatar service's banks: the two common banks, held the whole run, and the clothe cache.
struct AvatarBanks {
    static constexpr uint32_t kCacheBufferSize = 0x80000;

    // "COMMON_BODIES" from the data root + "Avatar/", "COMMON_CLOTHES" from + "Avatar/CLOTHES/",
    // both synchronously with their render files bound, each holding a reference; then the
    // cache slot's load buffer. True when both loaded.
    bool LoadCommonBanks();
    // Empties and unloads the cache and frees its buffer, then unloads both common banks.
    void ReleaseCommonBanks();

    AvatarBnk commonBodies{true};
    AvatarBnk commonClothes{true};
    AvatarBnkCache cache;
    void* cacheBuffer = nullptr;
};
