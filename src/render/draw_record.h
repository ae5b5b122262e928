#pragma once
// What the render context and the render buckets read of what they draw: a primitive with its
// draw record, an object of a render instance, the instance itself and the content of a draw
// list. The geometry files, the render instances and the draw lists fill these records (or
// derive from them); the draw code reads nothing else of them.

#include "core/matrix44.h"

#include <cstdint>

struct Material;
struct RenderSection;
struct StreamBuffer;
struct VulkanBuffer;
struct VertexLayout;
class SetupNodeList;
class RenderView;
class RenderInstance;

constexpr uint32_t kNumStreamDescriptors = 13;
constexpr uint32_t kMaxVertexStreams = 16;
// Descriptors of kinds 0 to 8 are vertex streams; the others are not bound.
constexpr uint32_t kLastBoundStreamKind = 8;

// One stream descriptor of a primitive: its kind, its element count and the vertex format of
// its elements.
struct StreamDescriptor {
    uint32_t kind = 0;
    uint32_t elementCount = 0;
    uint32_t format = 0;
};

// A primitive ("PRIM" body) or a height map, with its draw record.
struct DrawRecord {
    uint32_t numVertices = 0;
    bool uploaded = false;
    VulkanBuffer* vertexBuffer = nullptr;
    VulkanBuffer* indexBuffer = nullptr;
    StreamBuffer* vertexStream = nullptr; // flushed before the buffers are bound (may be null)
    StreamBuffer* indexStream = nullptr;
    StreamDescriptor descriptors[kNumStreamDescriptors];
    uint32_t streamOffsets[kMaxVertexStreams] = {}; // per bound element
    VertexLayout* layout = nullptr;
    bool hasHeightStream = false;
    VulkanBuffer* heightStream = nullptr; // a height map's heights, one float a grid vertex

    // The draw: primitive type 0 point list, 1 line list, 2 line strip, 3 triangle list,
    // 4 triangle strip, 5 triangle fan, 6 quad list, 7 nothing.
    uint32_t type = 3;
    uint32_t firstVertex = 0;
    uint32_t vertexCount = 0;
    uint32_t firstIndex = 0;
    uint32_t indexCount = 0;
    const uint16_t* bones = nullptr; // indices into the current object's bone palette
    uint32_t numBones = 0;

    // What the render buckets remember of the geometry until they flush.
    void* bucketEntry = nullptr;
    void* bucketGroup = nullptr;

    // The owner's operations; without one the step succeeds and does nothing.
    bool (*upload)(DrawRecord* record, void* argument) = nullptr;
    VertexLayout* (*createLayout)(DrawRecord* record) = nullptr;
    bool (*createHeightStream)(DrawRecord* record) = nullptr;
    void* owner = nullptr;
    // Set once the render context warned that the layout needs streams the record lacks.
    bool missingStreamsReported = false;
};

// The tags of the objects of a level of detail.
constexpr uint32_t kDrawObjectTag = 0x2E4A424Fu;    // "OBJ."
constexpr uint32_t kDrawHeightmapTag = 0x50414D48u; // "HMAP"
constexpr uint16_t kNoMaterialIndex = 0xFFFF;

// The object of one level of detail of an instance.
struct DrawObject {
    uint32_t tag = kDrawObjectTag;
    Vec4 sphere{0, 0, 0, 0}; // bounding-sphere centre (w = 1 when transformed) and radius
    float radius = 0;
    Vec4 centre{0, 0, 0, 1}; // reference point of depth sorting, in object space
    DrawRecord* const* primitives = nullptr;
    const uint16_t* materialIndices = nullptr;
    uint32_t numPrimitives = 0;
    DrawRecord* heightmap = nullptr; // "HMAP"
    uint16_t heightmapMaterialIndex = kNoMaterialIndex;
    RenderSection* heightmapSection = nullptr; // the "HMAP" section with the error pyramid
};

// A render instance as the draw code reads it.
struct DrawInstance {
    static constexpr uint32_t kFlagCull = 0x01;
    static constexpr uint32_t kFlagSelectLevel = 0x02;
    static constexpr uint32_t kFlagHidden = 0x04;
    static constexpr uint32_t kFlagColour0 = 0x08; // the instance colour tints material colours 0, 1, 2
    static constexpr uint32_t kFlagColour1 = 0x10;
    static constexpr uint32_t kFlagColour2 = 0x20;
    static constexpr uint32_t kFlagModulate = 0x40;
    static constexpr uint32_t kFlagMirrored = 0x80;
    static constexpr uint32_t kNumLevels = 4;

    Matrix44 world;
    uint32_t flags = 0;
    uint32_t colour = 0xFFFFFFFFu; // red in the low byte, then green, blue, alpha
    float scale = 1.0f;
    const Matrix44* bonePalette = nullptr;
    uint32_t numPaletteBones = 0;
    float uvTime = 0.0f;
    uint16_t uvTimeMode = 1;
    const SetupNodeList* setupNodes = nullptr;
    uint32_t objectCount = 0;
    uint32_t level = 0; // 4 or more: beyond the last switch distance
    const DrawObject* levels[kNumLevels] = {};
    void* levelEntries = nullptr; // handed to the height-map draw
    Material* const* materials = nullptr;
    RenderInstance* owner = nullptr; // the render instance a draw adapter made this view of
    uint32_t numMaterials = 0;
    // Keyframe times of an animated object: count, current key and current time.
    const float* keyTimes = nullptr;
    uint32_t numKeys = 0;
    uint32_t keyIndex = 0;
    float keyTime = 0.0f;
    // Height maps: the tile-detail grid kept for the instance (18 x 18 entries, may be absent)
    // and whether it holds this frame's levels, the detail threshold and the stitch mask
    // (18 x 18 entries, may be absent).
    uint8_t* tileDetail = nullptr;
    bool tileDetailValid = false;
    float tileDetailThreshold = 5e-5f;
    const uint8_t* stitchMask = nullptr;
    // Chooses `level` from the view (instances with kFlagSelectLevel).
    void (*selectLevel)(DrawInstance* instance, const RenderView* view) = nullptr;
};

// The primitives of a draw list as its submission reads them.
struct DrawListContent {
    uint32_t numPrimitives = 0;
    Material* const* materials = nullptr; // null entries draw with the blended default material
    const Matrix44* matrices = nullptr;
    DrawRecord* const* primitives = nullptr;
    const SetupNodeList* const* setupLists = nullptr;
    void* list = nullptr; // the draw list itself, made current while its items draw
};

// Where the render instances, the instanced draws and the objects of hierarchies connect
// to the draw code. Unset hooks leave those draws out.
struct DrawHooks {
    DrawInstance* (*instanceView)(RenderInstance* instance) = nullptr;
    void (*submitObjectPair)(RenderInstance* instance, void* data) = nullptr;
    void (*selectBatchLayout)(DrawRecord* geometry) = nullptr;
    // Adds an instance to the batch; false when the batch must be drawn now.
    bool (*addToBatch)(DrawInstance* instance, const Matrix44& matrix, bool flush) = nullptr;
    void (*endBatch)() = nullptr;
};
extern DrawHooks gDrawHooks;

// The lamp glows of the world's lights, which the world service installs: the constants of an
// instance and of the current material before its draw, and their reset after it. Unset: the
// draws carry no lamp glow.
struct LampGlowDrawHooks {
    void (*applyLampGlows)(DrawInstance* instance) = nullptr;
    void (*resetLampGlow)() = nullptr;
};
extern LampGlowDrawHooks gLampGlowDrawHooks;
