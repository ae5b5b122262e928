#pragma once
// Materials in the runtime layout of a 2DM: the Material record (body of a "MAT." section),
// its layers (bodies of "PAR." sections), their texture-slot sets (bodies of "LAY." sections)
// and the slot tables that lead to UV-animation links. Every structure is read in place in the
// loaded image; the pointers are absolute (the upgrader or the in-memory builder wrote them).
//
// Loops over slots stop at kMaxTextureSlots and loops over the sets of a texture list at
// kMaxTextureSets, whatever the counts in the record say.

#include <cstddef>
#include <cstdint>

struct RenderSection;
struct Bitmap;
struct Material;
class Render2DB;
class UvAnimation;
class VertexShader;
class PixelShader;

constexpr uint32_t kMaxTextureSlots = 8;
constexpr uint32_t kMaxTextureSets = 8;
constexpr uint32_t kMaxMaterialShaderSlots = 8;

// Layer kinds.
constexpr uint32_t kLayerTextureList = 1;   // height maps: several slot sets
constexpr uint32_t kLayerSingleTexture = 2; // one slot set and a parameter block

// The parameter hashcode of a material without layers and of the default shader pair.
constexpr uint64_t kDefaultParameterHashcode = 0xB9BAE7F43DAFE4F6ull;

struct UvAnimationLink {
    uint64_t hashcode;
    UvAnimation* animation; // null until linked
};
static_assert(sizeof(UvAnimationLink) == 16, "a UV-animation link is 16 bytes");

struct SlotTableEntry {
    uint32_t kind; // 0: the target is a UvAnimationLink
    uint32_t zero;
    void* target;
    uint64_t reserved;
};
static_assert(sizeof(SlotTableEntry) == 24, "a slot-table entry is 24 bytes");

struct SlotTable {
    uint32_t count;
    uint8_t reserved[12];
    SlotTableEntry* Entries() { return reinterpret_cast<SlotTableEntry*>(this + 1); }
    // The target of the first entry of that kind, null when none.
    static void* FindEntry(SlotTable* table, uint32_t kind);
};
static_assert(sizeof(SlotTable) == 16, "the slot-table head is 16 bytes");

struct TextureSlot {
    uint64_t name; // eight characters, e.g. "SHADOW"
    uint64_t hashcode; // of the bitmap; 0 = empty slot
    RenderSection* bitmap; // the linked "BMAP" section, null until linked
    uint8_t settings[7]; // slot bytes 24 to 30
    uint8_t zero;
    SlotTable* table;
};
static_assert(sizeof(TextureSlot) == 40, "a texture slot is 40 bytes");

struct TextureSlotSet {
    uint32_t word0;
    uint32_t word4;
    uint32_t word8;
    uint8_t slotCount;
    uint8_t byte13;
    uint8_t pad[2];
    TextureSlot slots[kMaxTextureSlots];

    uint32_t GetSlotCount() const { return slotCount < kMaxTextureSlots ? slotCount : kMaxTextureSlots; }
};
static_assert(sizeof(TextureSlotSet) == 336, "a texture-slot set is 336 bytes");

// Number of slots below the slot count whose bitmap hashcode is not 0.
uint32_t CountUsedSlots(const TextureSlotSet* set);

struct MaterialParameterEntry {
    uint32_t id; // the constant register
    uint32_t value;
    uint32_t dataSize; // bytes
    uint8_t stage;     // 0 vertex-shader constants, else pixel-shader constants
    uint8_t kept[3];

    // An entry of a material built in memory: `bytes` of constants at register `constantId`
    // of the stage, with the value the builder gives every entry.
    void Set(uint32_t constantId, uint32_t bytes, uint8_t constantStage)
    {
        id = constantId;
        value = 2;
        dataSize = bytes;
        stage = constantStage;
    }
};
static_assert(sizeof(MaterialParameterEntry) == 16, "a parameter entry is 16 bytes");

struct MaterialLayer {
    uint32_t kind;
    uint32_t setCount; // texture list: number of slot sets
    uint64_t parameterHashcode;
    uint8_t options[48]; // layer bytes 16 to 63
    uint32_t parameterCount;
    uint32_t word68;
    RenderSection* slotSet; // single texture: its "LAY." section
    uint64_t word80;

    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this); }
    // Layer byte n (offsets 16 to 63 are the shader option bytes).
    uint8_t& Byte(uint32_t n) { return Bytes()[n]; }
    // Texture list: the "LAY." section of set n (n below 8).
    RenderSection*& SetSection(uint32_t n) { return reinterpret_cast<RenderSection**>(Bytes() + 96)[n]; }
    MaterialParameterEntry* Entries() { return reinterpret_cast<MaterialParameterEntry*>(Bytes() + 88); }
    // The "PAR." section whose body this is.
    RenderSection* Section() { return reinterpret_cast<RenderSection*>(Bytes() - 16); }

    // Parameters. Entries and data are read only where the layer's section holds them: an
    // entry table or data running past the section is not there.
    uint32_t GetParameterCount();
    // The first entry with that id (its index into *index when given), or null.
    MaterialParameterEntry* FindParameterEntry(uint32_t id, uint32_t* index = nullptr);
    // Entry n; n must be below the count.
    MaterialParameterEntry* GetParameterEntry(uint32_t n) { return Entries() + n; }
    int32_t GetLastParameterEntry() { return int32_t(parameterCount) - 1; }
    // The data of entry n, null when n is not below the count.
    uint8_t* GetParameterData(uint32_t n);
    uint8_t* FindParameterData(uint32_t id);
    // The same data, only when its entry holds at least `bytes` bytes: a file's entry may hold
    // fewer than its users write or read there (a register's four floats), and what lies behind
    // it belongs to the next entry or section.
    uint8_t* GetParameterDataHolding(uint32_t n, uint32_t bytes);
    uint8_t* FindParameterDataHolding(uint32_t id, uint32_t bytes);
    // Like FindParameterData, but the data of entry 0 when the id is absent.
    uint8_t* FindParameterDataOrFirst(uint32_t id);
    // The first entry with that id whose stage is the vertex stage (0) or the pixel stage (non-zero).
    uint8_t* FindParameterDataForStage(uint32_t id, uint8_t stage);
    // Bytes of the body: 88 + 16 x count + the data sizes, rounded up to 16.
    uint64_t GetBodySize();

    // The shader constants the parameters write when the layer is bound: register = id, length
    // = data size / 16 vectors, the vertex stage for stage byte 0. An entry whose registers
    // would pass the 256 of a stage, or whose data is not in the layer, is skipped and reported
    // once per layer. Answers how many were written into `out` (at most `max`).
    uint32_t CollectShaderConstants(struct MaterialConstantWrite* out, uint32_t max);

    // Set n of a texture list (null at or beyond its set count), the set of a single-texture
    // layer for n = 0, else null; the result is the "LAY." body.
    TextureSlotSet* GetTextureSlot(uint32_t n);
    // Single texture layer: writes the parameters into the shader constants and, unless the
    // pass draws no colour, binds the slots' bitmaps (a missing one as the missing-texture
    // bitmap, reported once per material slot) with their samplers.
    void Bind(Material* material, uint32_t passFlags);
    // Texture list (height maps): the grid constant and the first slot of each set on its
    // texture unit.
    void BindTextureList();
    // Number of slot sets the layer's own pointers reach: up to 8 for a texture list, 1 for a
    // single texture layer with a set, else 0.
    uint32_t GetSlotSetCount();
};

// The run-time record of one material (body of a "MAT." section).
struct Material {
    uint16_t bucketId;
    uint16_t layerCount;
    uint8_t flags; // bit 1 alpha reference without alpha test, bit 2 no depth writes, bit 3 hidden
    uint8_t pad5[3];
    uint8_t depthShaderFlags; // bit 0: the depth-only passes use the second fixed vertex shader
    uint8_t pad9[7];
    void* link16;
    uint8_t depthMode;
    uint8_t depthWriteMode;
    uint8_t byte26;
    uint8_t cullMode;
    uint8_t fillMode;
    uint8_t alphaTestMode; // 0 on, 1 off
    uint8_t byte30;
    uint8_t alphaRef;
    uint8_t blendSrc;
    uint8_t blendDst;
    uint8_t blendOp; // 6: no blending
    uint8_t colourWriteMask;
    uint32_t word36;
    uint8_t stencilMode;
    uint8_t pad41[15];
    uint8_t frontStencil[4]; // fail, depth fail, pass, compare
    uint32_t stencilRef;
    uint32_t stencilReadMask;
    uint32_t stencilWriteMask;
    uint8_t backStencil[4];
    uint32_t word76;
    uint32_t word80;
    uint32_t word84;
    VertexShader* vertexShaders[kMaxMaterialShaderSlots];
    PixelShader* pixelShaders[kMaxMaterialShaderSlots];
    uint64_t word216;
    float colours[4][4];

    RenderSection** Layers() { return reinterpret_cast<RenderSection**>(this + 1); }
    // The layer body of layer n; null without layers.
    MaterialLayer* GetLayer(uint32_t n);

    // The default values of a material built in memory.
    void InitDefault();
    // Links the 2DB's bitmap into the matching slots of the first layer's own slot sets.
    void LinkBitmap(Render2DB* file);
    // Classifies the material, resolves its shaders for slot 0 and counts it (a "MAT." section
    // being relocated).
    static void Register(uint32_t* liveMaterials, RenderSection* section);

    // The render bucket of the render service's table (0 to 44). The first call settles the
    // material: state bytes, layer option bytes and slot hashcodes that its shader family
    // cannot use are rewritten, so later calls answer the same.
    uint32_t GetBucket();
    // Classifies the material again after its state bytes changed: the shader kind (first
    // word) becomes its bucket (a texture-list first layer gives 11 opaque without alpha test,
    // 12 opaque with it, 13 blended).
    uint16_t ComputeShaderKind();

    // Sets the render state, the shader pair of the current scene's pass, the shader
    // parameters and the textures; false when the material cannot be drawn in this pass.
    bool Apply();

    // The "MAT." section whose body this is.
    RenderSection* Section() { return reinterpret_cast<RenderSection*>(reinterpret_cast<uint8_t*>(this) - 16); }
    // The bitmap section linked in that slot of the first layer; null when out of range or not linked.
    RenderSection* GetTextureBitmap(uint32_t set, uint32_t slot);
    // The sum of the set counts (u32 at layer offset 4) of all layers.
    uint32_t GetTextureListCount();
    // Copies the render state (not the shaders or layers) into another material.
    void CopyRenderState(Material* destination) const;

    // Cloning into caller memory (16-byte aligned). Only a material with one single-texture
    // layer of one set clones: mode 0 the "MAT." section (sharing the layer), mode 1 also the
    // layer (sharing its set), mode 2 also the set. 0 / null for any other material.
    uint32_t GetCloneSize(int32_t mode);
    Material* Clone(void* memory, int32_t mode);
    // A material with one texture-list layer: its sets (at most 8), the layer and the material.
    uint32_t GetTextureListCloneSize();
    Material* CloneTextureList(void* memory);
};
static_assert(sizeof(Material) == 288, "the material record is 288 bytes before its layer pointers");

// One shader-constant write of a layer's parameter.
struct MaterialConstantWrite {
    bool pixelStage;
    uint32_t first;  // register
    uint32_t count;  // vec4 registers
    const float* data;
};
constexpr uint32_t kMaterialShaderRegisters = 256;

// The sampler key of a texture slot: bytes 0 and 1 the address modes of slot bytes 28 and 29
// (through the mode table 0, 0, 2, 1, 3), byte 2 = 2, bytes 3 and 4 slot byte 26, byte 5 slot
// byte 27.
void BuildSlotSamplerKey(const TextureSlot& slot, uint8_t key[8]);
// Whether the missing-texture warning for this material slot is due: logs it the first time
// for each material and slot, and answers true then.
bool ReportMissingTexture(const Material* material, uint32_t slot, const TextureSlot& texture);
// Forgets which warnings were given (tests, module restart).
void ResetMaterialReports();

// The bitmap that texture slots named "SHADOW" draw with: the exterior shadow map of the world
// resources, set by them (null: the missing-texture bitmap is bound instead).
void SetMaterialShadowBitmap(Bitmap* bitmap);
Bitmap* GetMaterialShadowBitmap();

// Material::GetBucket as the render module's bucket selector.
uint32_t SelectMaterialBucket(const Material* material);

// The engine's own bucket selector (five-entry engine table): 0 opaque, 1 opaque without depth
// writes, 3 blended, 4 blended without depth writes.
uint16_t SelectEngineBucket(const Material* material);

// The count of live materials of every relocated 2DM.
extern uint32_t gNumRegisteredMaterials;
