#pragma once
// A loaded scenario bank as far as its neighbours need it: its four tables of (reference,
// loaded file) pairs, one for each kind of render file, which the bank loader fills; its
// entities (keyed templates, and the cinematics found by name); and, for a bank that shows
// a spot, its state, placement, spot record, sector and the image it was attached to.

#include "core/matrix44.h"

#include <cstdint>
#include <utility>
#include <vector>

class BinaryArray;
class Entity;
class EntityCinematic;
class FileCollection3D;
class MngActor;
class Render3DD;
class Render3DG;
class Render2DM;
class Render2DB;

struct ScenaricBank {
    // States.
    static constexpr int32_t kFree = 0;
    static constexpr int32_t kLoading = 1;
    static constexpr int32_t kLoaded = 2;
    static constexpr int32_t kFailed = 3;
    // Flag bits.
    static constexpr uint8_t kFlagSpot = 1u << 0;
    static constexpr uint8_t kFlagPlaced = 1u << 1;

    std::vector<std::pair<uint64_t, Render3DD*>> sceneFiles;
    std::vector<std::pair<uint64_t, Render3DG*>> geometryFiles;
    std::vector<std::pair<uint64_t, Render2DM*>> materialFiles;
    std::vector<std::pair<uint64_t, Render2DB*>> bitmapFiles;
    // Template entities by key, and the bank's cinematics.
    std::vector<std::pair<uint64_t, Entity*>> entities;
    std::vector<EntityCinematic*> cinematics;
    // The 3D collection the bank's actor models are instantiated from (the bank loader's;
    // null: the world's).
    FileCollection3D* modelFiles = nullptr;
    // The keyed tables of paths, sounds and second-table entities (null until read).
    const BinaryArray* pathTable = nullptr;
    const BinaryArray* soundTable = nullptr;
    const BinaryArray* secondEntityTable = nullptr;

    int32_t state = kFree;
    uint8_t flags = 0;
    Matrix44 placement;
    const uint8_t* spotRecord = nullptr;
    void* sector = nullptr;
    const uint8_t* image = nullptr;
    uint32_t imageSize = 0;
    MngActor* owner = nullptr;

    // The file of the first pair with that reference; null when none.
    template <typename File>
    static File* Find(const std::vector<std::pair<uint64_t, File*>>& table, uint64_t reference)
    {
        for (const auto& [key, file] : table)
            if (key == reference)
                return file;
        return nullptr;
    }
    Render3DD* FindSceneFile(uint64_t reference) const { return Find(sceneFiles, reference); }
    Render3DG* FindGeometryFile(uint64_t reference) const { return Find(geometryFiles, reference); }
    Render2DM* FindMaterialFile(uint64_t reference) const { return Find(materialFiles, reference); }
    Render2DB* FindBitmapFile(uint64_t reference) const { return Find(bitmapFiles, reference); }
    Entity* FindTemplate(uint64_t key) const { return Find(entities, key); }
    // The first entity of the type code in the bank's entity table; null when none.
    Entity* FindEntityByType(uint32_t typeCode) const;
    // The element of that key in the path, sound or second entity table; null when none.
    void* FindPath(uint64_t key) const;
    void* FindSound(uint64_t key) const;
    void* FindSecondaryEntity(uint64_t key) const;
    // The cinematic of that name (compared case-insensitively); null when none.
    EntityCinematic* FindCinematic(const char* name) const;

    bool IsFreeOrFailed() const { return state == kFree || state == kFailed; }
    // Uses the image instead of streaming a file, with the manager as owner of the entities
    // it spawns; the bank then waits for its load steps.
    void AttachImage(const uint8_t* bankImage, uint32_t size, MngActor* entityOwner);
    // One load step.
    void UpdateLoad();
    // Stores the placement and marks the bank placed.
    void SetPlacement(const Matrix44& matrix);
    // Forgets the image, the spot and the placement (the files and entities stay with their
    // loader).
    void Clear();
};
