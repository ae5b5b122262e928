#pragma once
// 3DD scene files: what to draw. Objects ("OBJ.", and "HMAP" height-map objects) name a
// geometry of a 3DG file, instance descriptors ("INS.") place an object with its materials and
// levels of detail, hierarchy records arrange instances in trees, and material banks ("MBNK")
// name the materials of a 2DM by hashcode. Render3DD upgrades a retail image into the runtime
// layout, links geometry and materials by hashcode and answers lookups; the 3D file
// collections make pooled instances and hierarchy nodes from its descriptors and records.

#include "render/render_file.h"

#include <cstddef>
#include <cstdint>

struct Material;
class Render2DM;
class Render3DG;

constexpr uint32_t kRenderTagMaterialBanks = MakeRenderTag('M', 'B', 'N', 'A');
constexpr uint32_t kMaterialBankMagic = MakeRenderTag('M', 'B', 'N', 'K');
constexpr uint32_t kRenderTagObjects = MakeRenderTag('O', 'B', 'J', 'A');
constexpr uint32_t kRenderTagObject = MakeRenderTag('O', 'B', 'J', '.');
constexpr uint32_t kRenderTagHeightMapObject = MakeRenderTag('H', 'M', 'A', 'P');
constexpr uint32_t kRenderTagInstances = MakeRenderTag('I', 'N', 'S', 'A');
constexpr uint32_t kRenderTagInstance = MakeRenderTag('I', 'N', 'S', '.');
constexpr uint32_t kRenderTagHierarchies = MakeRenderTag('H', 'I', 'E', 'A');

constexpr uint32_t kSceneObjectBodySize = 48;
constexpr uint32_t kInstanceDescriptorBodySize = 184;
constexpr uint32_t kHierarchyRecordBodySize = 32;
constexpr uint32_t kMaxInstanceLevels = 4;

// A 16-byte entry of "HASH" and "MBNK" sections.
struct SceneHashEntry {
    uint64_t hashcode;
    RenderSection* section;
};
static_assert(sizeof(SceneHashEntry) == 16, "a scene hashcode entry is 16 bytes");

// Body of an "OBJ." section (and the head of an "HMAP" one).
struct SceneObject {
    uint32_t word0;
    uint32_t pad4;
    RenderSection* geometry;       // the 3DG geometry section, null until linked
    RenderSection* firstPrimitive; // geometry + 16
    uint32_t primitiveCount;
    uint32_t pad28;
    float sphere[4]; // centre x, y, z, radius
};
static_assert(sizeof(SceneObject) == kSceneObjectBodySize, "an object body is 48 bytes");

struct InstanceDescriptorLevel {
    RenderSection* object; // an "OBJ." or "HMAP" section
    float threshold;       // the level's metric threshold
    uint8_t kept[12];
};
static_assert(sizeof(InstanceDescriptorLevel) == 24, "a descriptor level is 24 bytes");

// Body of an "INS." section.
struct InstanceDescriptor {
    float world[16];
    uint32_t word64;
    uint32_t pad68;
    RenderSection* materialBank; // an "MBNK" section
    uint32_t colour;
    uint16_t word84;
    uint16_t levelCount;
    InstanceDescriptorLevel levels[kMaxInstanceLevels];
};
static_assert(sizeof(InstanceDescriptor) == kInstanceDescriptorBodySize, "a descriptor body is 184 bytes");

// Body of a hierarchy record (a child of "HIEA").
struct HierarchyRecord {
    uint32_t flags;
    uint32_t pad4;
    RenderSection* instance; // the "INS." section the node instantiates
    uint16_t subtreeCount;   // records of the subtree that follow in depth-first order
    uint16_t word18;
    uint32_t pad20;
    RenderSection* parent; // the parent record's section, null for a root
};
static_assert(sizeof(HierarchyRecord) == kHierarchyRecordBodySize, "a hierarchy record body is 32 bytes");

class Render3DD : public RenderFile {
public:
    Render3DD() = default;
    ~Render3DD() override;

    // Loads a 3DD file image of `size` bytes, upgraded from the native layout into a block of
    // its own and relocated. A file claiming the runtime layout (flags bit 31) is refused.
    bool Load(void* image, size_t size);
    void Unload() override;
    bool OnSection(RenderSection* section) override;

    void LinkGeometry(Render3DG* geometry);
    void LinkMaterials(Render2DM* materials);
    void SetMaterialByHashcode(uint64_t hashcode, RenderSection* material);
    void ReplaceMaterial(uint64_t hashcode, Material* material);

    RenderSection* FindInstance(uint64_t hashcode) const;
    uint64_t GetInstanceHashcode(const RenderSection* instance) const;
    RenderSection* GetInstance(uint32_t index) const;
    uint32_t GetInstanceCount() const;
    RenderSection* FindHierarchy(uint64_t hashcode) const;
    RenderSection* GetHierarchy(uint32_t index) const;
    uint64_t GetHierarchyHashcode(uint32_t index) const;
    uint32_t GetHierarchyCount() const;

    RenderSection* GetMaterialBanks() const { return materialBanks; }
    RenderSection* GetObjects() const { return objects; }
    RenderSection* GetInstances() const { return instances; }
    RenderSection* GetHierarchies() const { return hierarchies; }
    const uint8_t* GetUpgradedBlock() const { return upgraded; }

    // Whether a section is a hierarchy record of this file's "HIEA" (its records are read
    // through HierarchyRecord).
    bool IsHierarchyRecord(const RenderSection* section) const;

private:
    void Forget();

    RenderSection* materialBanks = nullptr;
    RenderSection* objects = nullptr;
    RenderSection* instances = nullptr;
    RenderSection* hierarchies = nullptr;
    uint8_t* upgraded = nullptr;
};

// The hashcode table (first child) of a container, with its entry count; null when the
// container is missing or its first child is not "HASH" (asserted).
SceneHashEntry* GetSceneHashEntries(RenderSection* container, uint32_t* count);
