#pragma once
// One drawable object placed in the world: an instance of a 3DD scene's object with its
// world matrix, material bank, level-of-detail list, per-object setup nodes and visibility
// flags. The render module makes a fixed pool of them at start-up; the 3D file collections
// hand them out, initialised from the scenes' instance descriptors, and take them back.

#include "core/matrix44.h"
#include "render/setup_node.h"

#include <cstdint>
#include <vector>

class Camera;
struct Material;
struct RenderSection;
struct CollectionList;
struct CollectionEntry;

struct InstanceLevel {
    RenderSection* object = nullptr; // the 3DD "OBJ." (or "HMAP") section drawn at this level
    void* zero = nullptr;
    uint32_t marker0 = 0; // "0dap"
    uint32_t marker1 = 0; // "1dap"
    float threshold = 0.0f; // the level is drawn while the metric stays below it
    uint8_t kept[12] = {};
};
static_assert(sizeof(InstanceLevel) == 40, "an instance level is 40 bytes");

class RenderInstance {
public:
    // Flag bits.
    static constexpr uint32_t kFlagCullObjects = 1u << 0;
    static constexpr uint32_t kFlagAutoLevel = 1u << 1;
    static constexpr uint32_t kFlagHidden = 1u << 2;
    static constexpr uint32_t kFlagTintColours = 0x78; // bits 3 to 6: the colour tints materials
    static constexpr uint32_t kFlagMirrored = 1u << 7;
    // The current level of an instance beyond its last level.
    static constexpr uint32_t kNoLevel = 4;
    static constexpr uint32_t kFreedMarker = 0x46524545; // "FREE"

    // The pool constructor: a blank instance, not yet initialised from a descriptor.
    RenderInstance();

    // Initialises the instance from the body of a 3DD "INS." section (at most 4 levels).
    void InitFromDescriptor(const uint8_t* descriptor, uint64_t hashcode);
    // The largest length of the world matrix's first three rows, stored.
    float UpdateScale();
    // Stores the determinant; mirrored when it is not above 0.
    void UpdateMirrorFlag();
    // Chooses the level of detail for the camera's view.
    void SelectLevel(const Camera& camera);
    Vec4 GetPosition() const { return world.row[3]; }
    // The material of bank entry n; null without bank or past its entries.
    Material* GetMaterial(uint32_t n) const;
    uint32_t GetMaterialCount() const;
    uint32_t GetMaterialTableSize() const;
    // Copies the bank section (GetMaterialTableSize bytes) and answers the memory; null
    // without bank or memory.
    void* CopyMaterialTable(void* memory) const;
    void AddSetupNode(SetupNode* node) { setupList.Add(node); }
    void RemoveSetupNode(SetupNode* node) { setupList.Remove(node); }
    bool IsFreed() const;
    void MarkFreed();
    // What handing the instance back does before it returns to its pool: setup nodes
    // forgotten, marked freed.
    void Release();
    // The object drawn at the current level, null beyond the last level.
    RenderSection* GetCurrentObject() const;
    float GetLastLevelThreshold() const { return levelCount ? levels[levelCount - 1].threshold : 0.0f; }

    uint8_t reserved0[16] = {};
    uint64_t hashcode = 0;
    uint32_t flags = 0;
    RenderSection* materialBank = nullptr; // "MBNK" section: 16-byte entries from its body
    // Data a placement hands on to the instance (a road panel's text), null when none.
    const void* extraData = nullptr;
    Matrix44 world;
    // The night lights' window hook reads these on every draw, with the key and the matrix's
    // position: they follow the matrix, so that a draw reads few cache lines. The lit-window
    // constants made for this instance, valid while the profile below holds and they were made
    // at this lamp intensity and absolute position (the bits of L and of the position's x and
    // z; a new profile lookup forgets them).
    float windowValues[12] = {};
    uint32_t windowValuesLamps = 0;
    // The lit-window profile found for `hashcode`, kept with the key and the generation of the
    // profile table it was found in (generation 0: not looked up).
    uint32_t windowProfileGeneration = 0;
    uint64_t windowValuesPosition = 0;
    uint64_t windowProfileKey = 0;
    int32_t windowProfile = -1;
    bool windowLit = false; // the profile's intensity is not 0 or less
    // The spot test's answer with the spot generation it was found in (0: not asked), read
    // only while a spot radius is set.
    bool windowNearSpot = false;
    uint32_t windowSpotGeneration = 0;
    // Whether the material last drawn lies in a loaded spot bank, kept with that material and
    // the spot streamer's bank generation it was found at (0: not asked).
    bool windowInSpotBank = false;
    uint32_t windowSpotBankGeneration = 0;
    const Material* windowSpotBankMaterial = nullptr;
    float scale = 0.0f;
    float determinant = 0.0f;
    float distanceMetric = 0.0f;
    uint32_t levelCount = 0;
    uint32_t currentLevel = 0;
    uint64_t afterLevel = 0;
    uint32_t colour = 0x01010101;
    float uvTime = 0.0f;
    uint16_t uvTimeMode = 0;
    // Height maps: the three 18 x 18 detail tables the renderer reads, the error threshold
    // that chooses the detail, and a flag byte of the renderer.
    uint8_t* detailTables[3] = {};
    float errorThreshold = 0.00005f;
    uint8_t detailFlags = 0;
    InstanceLevel levels[kNoLevel];
    // The skin matrices a skinned model draws with (an animated character's pose), not owned;
    // null for none. A count of 0 reads every bone the geometry names.
    const Matrix44* bonePalette = nullptr;
    uint32_t numPaletteBones = 0;
    SetupNodeList setupList; // lights, shader parameters, clip planes
    const uint8_t* descriptor = nullptr;
    // The collection list that holds the instance and its entry there.
    CollectionList* ownerList = nullptr;
    CollectionEntry* ownerEntry = nullptr;
};
