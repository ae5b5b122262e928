#pragma once
// A scenario bank: a BNK image whose entries hold entity, volume, scenery, path and sound
// arrays, the resource key tables that name its render files, skeletons, clips, animation
// sets, samples and cinematic data, and its static collision and physics data. The bank
// parses the image, turns it into objects, links its entities to a live entity list (spawning
// copies or registering its own), places them, answers lookups by key or name, and releases
// all of it again.

#include "core/matrix44.h"
#include "filesystem/bank.h"
#include "game/scenaric/entity/serialized_entities.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class AnimSet;
class BankFileSource;
class Entity;
class EntityCinematic;
class FileCollection2D;
class FileCollection3D;
class HierarchyNode;
class MngActor;
struct PhysicsFactory;
class Render3DD;
class Render3DG;
class Render2DM;
class Render2DB;
class UvAnimation;

// The root record of a scenario bank: the hierarchy node its scenery hangs from and the bank's
// placement.
struct ScenaricRoot {
    HierarchyNode* node = nullptr;
    Matrix44 placement;
    // The node's local matrix := the placement with the floating origin taken off its
    // translation, and the world matrices below it recomputed; nothing without a node.
    void ShiftOrigin(const Vec4& origin);
};

struct ScenaricBank {
public:
    // States.
    static constexpr int32_t kEmpty = -1;
    static constexpr int32_t kRequested = 0;
    static constexpr int32_t kRead = 1;
    static constexpr int32_t kParsed = 2;
    static constexpr int32_t kReady = 4;
    static constexpr int32_t kDeactivated = 6;
    // Flag bits.
    static constexpr uint8_t kFlagNoWorld = 1u << 0;
    static constexpr uint8_t kFlagExternalImage = 1u << 1;
    static constexpr uint8_t kFlagRegisterDirect = 1u << 2;
    // Header and key-table magics (little-endian words).
    static constexpr uint32_t kHeaderMagic = 0xB16B00B5u;
    static constexpr uint32_t kKeyTableMagic = 0x8A58C0DEu;
    static constexpr uint32_t kKeyLists = 11;
    // The key lists by resource.
    enum KeyList : uint32_t {
        kListBitmaps = 0,
        kListMaterials = 1,
        kListGeometries = 2,
        kListScenes = 3,
        kListSkeletons = 4,
        kListClips = 5,
        kListAnimSets = 6,
        kListSamples = 7,
        kListUvAnimations = 8,
        kListCinematicData = 9,
    };
    // The file load source (null: the file service).
    static inline BankFileSource* fileSource = nullptr;

    ScenaricBank();
    virtual ~ScenaricBank();
    ScenaricBank(const ScenaricBank&) = delete;
    ScenaricBank& operator=(const ScenaricBank&) = delete;

    // ---- loading
    // Asks for the file to be loaded by the next UpdateLoad (a ready bank is dropped first);
    // a path of 512 characters or more only clears the path.
    void RequestLoad(const char* file, MngActor* actorList, bool direct);
    // Uses an image held by the caller (kept alive until Unload): parsed at once, finished by
    // the next UpdateLoad. size is the bytes held (0: the image's own size word).
    void LoadFromMemory(uint8_t* bankImage, uint32_t size, uint64_t key, uint64_t loader, MngActor* actorList,
                        bool direct);
    void UpdateLoad();
    void SetPlacement(const Matrix44& matrix);
    void Parse();
    // Turns the parsed bank into objects and, with an actor list, activates it; ends ready.
    virtual void PostLoad();
    void Activate(MngActor* actorList);
    void Deactivate();
    void ReleasePhysics();
    void Unload();

    // ---- lookups (null when nothing matches; key 0 never matches)
    Entity* FindEntity(uint32_t typeCode, const char* name) const;
    Entity* FindEntityByType(uint32_t typeCode) const;
    // The first check point template of the kind whose variant (wide) flag matches, else
    // the last of the kind.
    Entity* FindCheckPoint(int32_t kind, int32_t variant) const;
    Entity* FindEntityByKey(uint64_t key) const;
    Entity* FindVolumeByKey(uint64_t key) const;
    void* FindPathByKey(uint64_t key) const;
    void* FindSoundByKey(uint64_t key) const;
    // The cinematic of that name (compared case-insensitively): those listed, then the bank's
    // entities of type "CINE".
    EntityCinematic* FindCinematic(const char* name) const;

    template <typename File>
    static File* Find(const std::vector<std::pair<uint64_t, File*>>& table, uint64_t reference)
    {
        for (const auto& [key, file] : table)
            if (key == reference)
                return file;
        return nullptr;
    }
    Render3DD* FindScene(uint64_t key) const { return Find(scenes, key); }
    Render3DG* FindGeometry(uint64_t key) const { return Find(geometries, key); }
    Render2DM* FindMaterial(uint64_t key) const { return Find(materials, key); }
    Render2DB* FindBitmap(uint64_t key) const { return Find(bitmaps, key); }
    const uint8_t* FindSkeleton(uint64_t key) const;
    const uint8_t* FindClip(uint64_t key) const;
    AnimSet* FindAnimSet(uint64_t key) const { return Find(animSets, key); }
    Render2DB* FindBitmapByHashcode(uint64_t hashcode) const;
    // The data and declared size of the entry listed under the key in a key list.
    const uint8_t* FindRawResource(uint32_t list, uint64_t key, uint32_t* size) const;
    const uint8_t* FindSample(uint64_t key, uint32_t* size) const { return FindRawResource(kListSamples, key, size); }
    const uint8_t* FindCinematicData(uint64_t key, uint32_t* size) const
    {
        return FindRawResource(kListCinematicData, key, size);
    }
    const uint8_t* FindClipByName(const char* name) const;
    // The ready pool bank of the streamed spot that this placement record placed; null when
    // none is (or the scenario service is missing).
    static const ScenaricBank* FindSpotBank(const uint8_t* placement);
    // The "CINE" entity of the name (any case) in the ready bank of the streamed spot that
    // this placement placed, with that bank in out when given; null otherwise.
    static Entity* FindSectorCinematic(const uint8_t* placement, const char* name, const ScenaricBank** out);

    // The entry count and entry i of a key list (0 / false outside it).
    uint32_t KeyListCount(uint32_t list) const;
    bool KeyListEntry(uint32_t list, uint32_t i, uint32_t* entryIndex, uint64_t* key) const;

    bool IsReady() const { return state == kReady; }
    // Between a request and ready.
    bool IsLoading() const { return state >= kRequested && state < kReady; }
    bool IsEmpty() const { return state == kEmpty; }
    bool NoWorld() const { return flags & kFlagNoWorld; }

    std::string path;
    uint64_t ownerKey = 0;
    uint64_t loaderValue = 0;
    uint32_t ownerKey32 = 0xFFFFFFFFu;
    int32_t state = kEmpty;
    uint8_t* image = nullptr;
    uint32_t imageSize = 0;
    BankData view;
    MngActor* actors = nullptr;
    // The sector placement record that placed the bank (its first u64 is the spot key) and
    // the world sector owning it.
    const uint8_t* placingRecord = nullptr;
    void* placingOwner = nullptr;

    SerializedEntity entities;
    SceneryBinArray scenery;
    PathBinArray paths;
    SerializedEntity volumes;
    SerializedEntity extraEntities;
    SoundBinArray sounds;
    struct KeyListView {
        const uint8_t* count = nullptr; // followed by the entry indices
        const uint8_t* keys = nullptr;
    };
    KeyListView keyLists[kKeyLists];
    PhysicsFactory* staticCollision = nullptr;
    std::unique_ptr<FileCollection2D> collection2D;
    std::unique_ptr<FileCollection3D> collection3D;
    std::vector<std::pair<uint64_t, Render3DD*>> scenes;
    std::vector<std::pair<uint64_t, Render3DG*>> geometries;
    std::vector<std::pair<uint64_t, Render2DM*>> materials;
    std::vector<std::pair<uint64_t, Render2DB*>> bitmaps;
    std::vector<std::pair<uint64_t, UvAnimation*>> uvAnimations;
    std::vector<std::pair<uint64_t, const uint8_t*>> skeletons;
    std::vector<std::pair<uint64_t, const uint8_t*>> clips;
    std::vector<std::pair<uint64_t, AnimSet*>> animSets;
    std::vector<HierarchyNode*> hierarchies;
    uint32_t version = 0;
    ScenaricScenery* sceneryRoot = nullptr;
    uint8_t flags = 0;
    bool activated = false;
    bool instantiated = false;
    bool placed = false;
    Matrix44 placement;
    ScenaricRoot root;

    // The bank's cinematics by name (entities of type "CINE", collected at instantiation; a
    // caller may list cinematics of its own).
    std::vector<EntityCinematic*> cinematics;
    // The 3D collection the bank's actor models are instantiated from (null: the world's).
    FileCollection3D* modelFiles = nullptr;

private:
    void ReadArrays(const BankEntry& entry);
    void ReadKeyLists(const BankEntry& entry);
    void MakeResources();
    void InstantiateArrays();
    void LinkArray(SerializedEntity& array);
    void ClearArrays();
    // Objects the parse made (entities of the arrays); arrays filled by hand are not deleted.
    bool ownsElements = false;
};
