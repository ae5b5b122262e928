#pragma once
// 2DM material files: for each material a "MAT." record, its layers ("PAR."), their
// texture-slot sets ("LAY.") and a hashcode table ("HASH") through which materials are found.
// Render2DM upgrades a retail image (native layout) into the runtime layout, registers each
// material while relocating, links bitmaps and UV animations into the texture slots by
// hashcode and answers lookups. Materials made at run time are built directly in the runtime
// layout in caller memory.

#include "render/render_file.h"

#include <cstddef>
#include <cstdint>

struct Material;
class Render2DB;
class UvAnimation;

constexpr uint32_t kRender2DMMagic = MakeRenderTag('.', '2', 'D', 'M');
constexpr uint32_t kRenderTagLayerSets = MakeRenderTag('L', 'A', 'Y', 'A');
constexpr uint32_t kRenderTagLayerSet = MakeRenderTag('L', 'A', 'Y', '.');
constexpr uint32_t kRenderTagLayers = MakeRenderTag('P', 'A', 'R', 'A');
constexpr uint32_t kRenderTagLayer = MakeRenderTag('P', 'A', 'R', '.');
constexpr uint32_t kRenderTagMaterials = MakeRenderTag('M', 'A', 'T', 'A');
constexpr uint32_t kRenderTagMaterial = MakeRenderTag('M', 'A', 'T', '.');
constexpr uint32_t kHashcodesMagic = MakeRenderTag('H', 'A', 'S', 'H');

struct MaterialHashEntry {
    uint64_t hashcode;
    RenderSection* material; // the "MAT." section
    uint64_t zero;
};
static_assert(sizeof(MaterialHashEntry) == 24, "a runtime hashcode entry is 24 bytes");

class Render2DM : public RenderFile {
public:
    Render2DM() = default;
    ~Render2DM() override;

    // Loads a 2DM file image of `size` bytes: magic ".2DM", upgraded from the native layout
    // into a block of its own, then relocated. A file claiming the runtime layout (flags bit
    // 31) is refused: only the upgrader and the builders below make runtime images.
    bool Load(void* image, size_t size);
    // Loads a runtime image built in this process (BuildInMemory, BuildInMemoryLayers).
    bool LoadBuilt(void* image, size_t size);
    void Unload() override;
    bool OnSection(RenderSection* section) override;
    void OnSectionUnload(RenderSection* section) override;

    MaterialHashEntry* GetHashcodeTable() const;
    uint32_t GetMaterialCount() const;
    Material* GetMaterial(uint32_t index) const;
    uint64_t GetMaterialHashcode(uint32_t index) const;
    RenderSection* FindMaterialSection(uint64_t hashcode) const;
    Material* FindMaterialByName(const char* name) const;

    // Links the 2DB into every slot whose bitmap hashcode is its bitmap's.
    void LinkBitmap(Render2DB* file);
    // Links the animation into every slot-table link that names its hashcode.
    void LinkUvAnimation(UvAnimation* animation);

    RenderSection* GetLayerSets() const { return layerSets; }
    RenderSection* GetLayers() const { return layers; }
    RenderSection* GetMaterials() const { return materials; }
    const uint8_t* GetUpgradedBlock() const { return upgraded; }

    // Size of the image BuildInMemory writes.
    static size_t ComputeBuildSize(uint32_t parameterCount, uint32_t parameterBytes);
    // Writes a complete one-material runtime image (a single-texture layer with `slots`
    // placeholder slots, at most 8, and `parameterCount` parameter entries followed by
    // `parameterBytes` of data) into 16-byte aligned caller memory; returns its material.
    static Material* BuildInMemory(void* buffer, uint64_t hashcode, uint32_t slots, uint32_t parameterCount,
                                   uint32_t parameterBytes, uint8_t layerFlag);
    // Size of the image BuildInMemoryLayers writes for `sets` sets (at most 8).
    static size_t ComputeLayersBuildSize(uint32_t sets);
    // Writes a one-material image whose layer is a texture list of `sets` one-slot sets.
    static Material* BuildInMemoryLayers(void* buffer, uint64_t hashcode, uint32_t sets);
    // The one material made from a key (an opaque built-in material carrying the key),
    // made on the key's first call and registered once with the render context, as soon as
    // one can select its shaders; it lives to exit. Its user may set its first field and render states.
    static Material* CreateKeyedMaterial(uint64_t key);

private:
    bool LoadImage(void* image, size_t size, bool built);
    void Forget();

    RenderSection* materials = nullptr;
    RenderSection* hashcodes = nullptr;
    RenderSection* layers = nullptr;
    RenderSection* layerSets = nullptr;
    uint8_t* upgraded = nullptr;
};

// A built-in material in a buffer of its own (the default materials, effect materials).
class StaticMaterial {
public:
    static constexpr size_t kBufferSize = 896;

    StaticMaterial() = default;
    StaticMaterial(uint8_t blendFlag, uint64_t hashcode) { Init(blendFlag, hashcode); }
    StaticMaterial(const StaticMaterial&) = delete;
    StaticMaterial& operator=(const StaticMaterial&) = delete;

    // Builds the one-material image, opaque or blended, with the next material id.
    void Init(uint8_t blendFlag, uint64_t hashcode);
    Material* GetMaterial() const { return material; }
    uint8_t* GetImage() { return buffer; }

private:
    alignas(16) uint8_t buffer[kBufferSize] = {};
    Material* material = nullptr;
};
