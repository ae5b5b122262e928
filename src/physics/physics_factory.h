#pragma once
// A registered collision blob: the converted bodies, the region table, the mechas that group
// bodies into multi-body objects and the constraint links between them. The physics service
// keeps 64 factory slots that never move while a factory is registered.

#include "core/matrix44.h"
#include "physics/havok/havok_to_jolt.h"

#include <cstdint>
#include <memory>
#include <vector>

struct PhysicsContainer;

struct MechaPart {
    uint64_t key = 0; // the key of the body that forms the part
    std::vector<uint64_t> links;
};

struct Mecha {
    uint64_t key = 0;
    std::vector<MechaPart> parts;
};

struct FactoryRegion {
    uint64_t key = 0;
    uint32_t kind = 0;
};

struct FactoryContent {
    std::vector<FactoryBody> bodies;
    std::vector<BodyID> bodyIDs; // bodies made from the whole factory (static collision)
    std::vector<FactoryRegion> regions;
    std::vector<Mecha> mechas;
    std::vector<FactoryConstraintLink> links;
};

struct PhysicsFactory {
    static constexpr uint8_t kInUse = 1u << 0;

    uint8_t flags = 0;
    uint64_t key = 0;
    const void* blob = nullptr;
    std::unique_ptr<FactoryContent> content;

    bool InUse() const { return (flags & kInUse) != 0; }
    void Set(std::unique_ptr<FactoryContent> c, uint64_t k, const void* b)
    {
        flags |= kInUse;
        content = std::move(c);
        key = k;
        blob = b;
    }
    void Clear()
    {
        content.reset();
        flags = 0;
        key = 0;
        blob = nullptr;
    }
};

// A created body of a factory object and the link key it answers to.
struct FactoryObjectBody {
    uint64_t linkKey = 0;
    BodyID body;
};

struct PropCollisionRequest {
    std::vector<uint8_t> bytes;
    PhysicsFactory** cell = nullptr;
};

struct DeferredSceneryInstance {
    uint64_t owner = 0;
    uint64_t key = 0;
    Matrix44 transform;
    Vec4 pivot;
    Vec4 scale;
};

struct PlacedSceneryBody {
    uint64_t owner = 0;
    BodyID body;
};

// Appends the mechas of the container's mecha section to the content.
void ParseMechaBuffer(const PhysicsContainer& container, uint32_t regionCount, FactoryContent& content);

// The two hedge objects whose shapes are scaled with x and z exchanged.
constexpr uint64_t MechaNameKey(const char (&name)[9])
{
    uint64_t key = 0;
    for (int i = 7; i >= 0; --i)
        key = (key << 8) | uint8_t(name[i]);
    return key;
}
