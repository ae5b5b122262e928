#pragma once
// Writers of the retail collision blobs: Havok packfiles (32-bit layout) built object by
// object with their fixup tables and class names, physics containers around them, mecha
// records, and the height-map input of a sector's terrain.

#include "core/vec4.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

class HavokSceneWriter {
public:
    // The root physics system at data offset 0.
    HavokSceneWriter();

    // An object of a class (registered with a virtual fixup) or a plain array; the data
    // offset of its first byte. Objects are 16-byte aligned.
    int32_t Object(const std::string& className, size_t size);
    int32_t Array(size_t size);
    void U8(int32_t at, uint8_t v);
    void U16(int32_t at, uint16_t v);
    void U32(int32_t at, uint32_t v);
    void F32(int32_t at, float v);
    void Vec3(int32_t at, const Vec4& v);
    // A pointer field: a local fixup from `at` to `target`, or a global one into a section.
    void Pointer(int32_t at, int32_t target);
    void GlobalPointer(int32_t at, int32_t section, int32_t target);

    // Shapes of the converter's table; the user data's low byte is the surface id.
    int32_t Box(const Vec4& halfExtent, float radius, uint32_t userData = 0);
    int32_t Sphere(float radius, uint32_t userData = 0);
    int32_t Capsule(const Vec4& a, const Vec4& b, float radius, uint32_t userData = 0);
    int32_t Transform(int32_t child, const Vec4& x, const Vec4& y, const Vec4& z, const Vec4& translation);
    int32_t List(const std::vector<int32_t>& children);
    int32_t Tree(int32_t child, const std::string& className = "hkMoppBvTreeShape");
    struct MeshPart {
        std::vector<Vec4> vertices;
        uint32_t vertexStriding = 12;
        std::vector<uint32_t> indices;
        uint8_t indexType = 1; // 1: 16-bit, 2: 32-bit
        uint32_t indexStriding = 6;
        int32_t triangleCount = 0;
    };
    int32_t Mesh(const std::vector<MeshPart>& parts, const Vec4& scaling = {1, 1, 1, 0},
                 const std::string& className = "hkMeshShape");
    int32_t SimpleMesh(const std::vector<Vec4>& vertices, const std::vector<int32_t>& triangleIndices);
    struct Storage {
        std::vector<Vec4> vertices;
        std::vector<uint16_t> indices16;
        std::vector<uint32_t> indices32;
        std::vector<uint8_t> triangleMaterials;
        std::vector<uint32_t> materialIds;
    };
    int32_t StorageMesh(const std::vector<Storage>& storages, const Vec4& scaling = {1, 1, 1, 0});
    int32_t ConvexVertices(const std::vector<Vec4>& points, uint32_t userData = 0);

    // A rigid body with its motion (none when `motionClass` is empty) and region property
    // (none for -1), listed in the root's body array.
    struct BodyDesc {
        int32_t shape = -1;
        std::string motionClass = "hkKeyframedRigidMotion";
        Vec4 columns[3] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
        Vec4 position;
        float inverseMass = 0.0f;
        int32_t region = -1;
        float friction = 0.5f;
        float restitution = 0.4f;
    };
    int32_t Body(const BodyDesc& desc);
    // A constraint instance between two bodies, breakable above `threshold` when > 0.
    int32_t Constraint(int32_t bodyA, int32_t bodyB, float threshold = 0.0f);

    std::string dataTag = "__data__";
    std::vector<uint8_t> Write() const;

private:
    int32_t ClassName(const std::string& name);

    std::vector<uint8_t> data_;
    std::vector<uint8_t> names_;
    std::vector<int32_t> locals_;  // source, target
    std::vector<int32_t> globals_; // source, section, target
    std::vector<int32_t> virtuals_; // object, section, name
    std::vector<int32_t> bodies_;
    std::vector<int32_t> constraints_;
};

struct ContainerRegionDesc {
    uint64_t key = 0;
    uint32_t kind = 0;
};

std::vector<uint8_t> PhysicsContainerBytes(const std::vector<ContainerRegionDesc>& regions,
                                           const std::vector<uint8_t>& side, const std::vector<uint8_t>& mecha,
                                           const std::vector<uint8_t>& havok, uint8_t major = 2, uint8_t minor = 2);

struct MechaRecordDesc {
    uint32_t region = 0;
    uint32_t marker = 0xFFFFFFFFu; // the field at 16
    std::vector<uint64_t> parts;
    struct Link {
        uint64_t key;
        uint32_t part;
    };
    std::vector<Link> links;
    bool extra = false;
    uint32_t extraA = 0, extraB = 0;
};
std::vector<uint8_t> MechaBufferBytes(const std::vector<MechaRecordDesc>& records);

// A sector's terrain as the sector bank hands it over: stride x stride heights, the tile
// table (five floats a tile; first 0.5 and fifth 0 unless set) and its dimensions.
struct TerrainHeightInput {
    int32_t samplesPerTile = 0;
    int32_t tilesPerRow = 0;
    int32_t tileRows = 0;
    int32_t stride = 0;
    float spacing = 1.0f;
    std::vector<float> heights;
    std::vector<float> tiles;
    float* Tile(int32_t tx, int32_t ty) { return &tiles[5 * (size_t(ty) * size_t(tilesPerRow) + size_t(tx))]; }
};
TerrainHeightInput MakeTerrainHeights(int32_t tilesPerRow, int32_t samplesPerTile, float spacing,
                                      const std::function<float(int32_t x, int32_t z)>& height);

} // namespace testsupport
