#pragma once
// The seven object layers of the physics world, the three broad-phase layers they fall into,
// the pair table of which layers meet, the query filters, and the contact rules the service
// installs: the wheel-sphere filter, the asphalt normal rule and the friction and restitution
// combines.

#include "physics/backend/physics_backend.h"

#include <cstdint>

namespace Layers {
constexpr ObjectLayer kStatic = 0;       // terrain, sector and static meshes, fixed scenery
constexpr ObjectLayer kMoving = 1;       // props, physics objects, the probe sphere
constexpr ObjectLayer kSensor = 2;       // road phantoms
constexpr ObjectLayer kRoad = 3;         // static road collision
constexpr ObjectLayer kVehicle = 4;      // chassis in normal collision mode, attached parts
constexpr ObjectLayer kRoadGround = 5;   // road ground strips: no contact at all
constexpr ObjectLayer kGhostVehicle = 6; // chassis in ghost collision mode
constexpr ObjectLayer kCount = 7;
} // namespace Layers

namespace BroadPhaseLayers {
constexpr BroadPhaseLayer kNonMoving{0};
constexpr BroadPhaseLayer kMoving{1};
constexpr BroadPhaseLayer kSensor{2};
constexpr uint32_t kCount = 3;
} // namespace BroadPhaseLayers

// Body tags: the low byte of a body's user data.
namespace BodyTags {
constexpr uint8_t kRoadGround = 1;
constexpr uint8_t kMeshA = 2;
constexpr uint8_t kMeshB = 3;
constexpr uint8_t kTerrain = 4;
constexpr uint8_t kStaticMesh = 7;
constexpr uint8_t kChassis = 9;
constexpr uint8_t kRoadPhantom = 16;
constexpr uint8_t kRider = 17;
} // namespace BodyTags

// A wheel sphere: a chassis sub-shape whose user data carries this in its upper 32 bits.
constexpr uint32_t kWheelShapeTag = 0x57484C53u;
constexpr int32_t kWheelClassInactive = 15;
constexpr int32_t kWheelClassActive = 5;

// Whether two object layers meet; a layer outside the table meets nothing.
bool LayersCollide(ObjectLayer a, ObjectLayer b);

class KRVBPLayerInterface : public BroadPhaseLayerInterface {
public:
    uint32_t GetNumBroadPhaseLayers() const override { return BroadPhaseLayers::kCount; }
    BroadPhaseLayer GetBroadPhaseLayer(ObjectLayer layer) const override;
    const char* GetBroadPhaseLayerName(BroadPhaseLayer layer) const override;
};

class KRVObjectLayerPairFilter : public ObjectLayerPairFilter {
public:
    bool ShouldCollide(ObjectLayer a, ObjectLayer b) const override { return LayersCollide(a, b); }
};

class KRVObjectVsBroadPhaseLayerFilter : public ObjectVsBroadPhaseLayerFilter {
public:
    bool ShouldCollide(ObjectLayer layer, BroadPhaseLayer broadPhase) const override;
};

class StaticOrRoadLayerFilter : public ObjectLayerFilter {
public:
    bool ShouldCollide(ObjectLayer layer) const override { return layer == Layers::kStatic || layer == Layers::kRoad; }
};

class NonSensorLayerFilter : public ObjectLayerFilter {
public:
    bool ShouldCollide(ObjectLayer layer) const override
    {
        return layer != Layers::kSensor && layer != Layers::kRoadGround;
    }
};

class NonTerrainBodyFilter : public BodyFilter {
public:
    bool ShouldCollideLocked(const Body& body) const override
    {
        return body.GetShape() && body.GetShape()->GetSubType() != EShapeSubType::HeightField;
    }
};

// The wheel class of a body's slot: the physics service's vehicle slots answer it.
using WheelClassLookup = int32_t (*)(BodyID chassis);

class WheelSphereFilter : public SimShapeFilter {
public:
    explicit WheelSphereFilter(WheelClassLookup lookup = nullptr) : lookup_(lookup) {}
    bool ShouldCollide(const Body& body1, const Shape* shape1, SubShapeID id1, const Body& body2, const Shape* shape2,
                       SubShapeID id2) const override;
    int32_t GetBodyClass(const Body& body, bool wheelSphere) const;
    static bool IsWheelShape(const Shape* shape)
    {
        return shape && uint32_t(shape->GetUserData() >> 32) == kWheelShapeTag;
    }

private:
    WheelClassLookup lookup_;
};

// The body-versus-body routine: contacts on material 0 of mesh collision (tags 2 and 3) take
// the road face's normal, made horizontal on steep faces.
void SimCollideAsphalt(const Body& body1, const Body& body2, const Vec4& baseOffset, const CollideShapeResult& hit,
                       CollideShapeCollector& collector);

class AsphaltNormalCollector : public CollideShapeCollector {
public:
    AsphaltNormalCollector(CollideShapeCollector& inner, const Body& body1, const Body& asphalt, bool asphaltIsBody2);
    void AddHit(const CollideShapeResult& hit) override;
    void Reset() override;

private:
    void PassOn(const CollideShapeResult& hit);

    CollideShapeCollector& inner_;
    const Body& body1_;
    const Body& asphalt_;
    bool asphaltIsBody2_;
};

// The surface normal rule alone: |n.y| < 0.75 flattens it to the horizontal; the result is
// normalised, zero when nothing is left.
Vec4 AsphaltContactNormal(const Vec4& faceNormal);

float CombineFriction(const Body& body1, SubShapeID id1, const Body& body2, SubShapeID id2);
float CombineRestitution(const Body& body1, SubShapeID id1, const Body& body2, SubShapeID id2);
// The quantisations of the two combines: sqrt(a b) to 1/256 (16-bit wrap) and 1/128 (8-bit wrap).
float QuantiseFriction(float a, float b);
float QuantiseRestitution(float a, float b);
