// Trigger volumes and zones, spot meshes, traffic lights and weather descriptions: each shape
// on and off its boundary, the zone's lists inside the record, the spot mesh's free-ride
// messages and volumes, the traffic light's forced states, lamps and lamp materials.
#include "core/name_hash.h"
#include "game/gm_base.h"
#include "game/scenaric/entity/entity_mechanism_hooks.h"
#include "game/scenaric/entity/entity_node.h"
#include "game/scenaric/entity/entity_spot_mesh.h"
#include "game/scenaric/entity/entity_traffic_light.h"
#include "game/scenaric/entity/entity_volume.h"
#include "game/scenaric/entity/entity_weather_desc.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"
#include "game/vehicle/car_state.h"
#include "game_mode_table.h"
#include "render/hierarchy_node.h"
#include "render/material.h"
#include "render/render_2dm.h"
#include "render/render_instance.h"
#include "support/entity_record_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using testsupport::EntityRecordSpec;
using testsupport::EntityTypeCode;

namespace {

// Exercises entities in two ways: some are read from record bytes made by the test writers, others
// are bare objects wired to hand-built models, materials and a car. VolumeRead serves the record
// tests: it writes a record, reads it back and keeps service, bytes and entity together, with a
// null entity standing for a refused record. LightRig and SpotMeshRig instead surround one entity
// with the scene it needs and drive it through Update. Hooks and mode pointers installed on the
// way are global, so the code that sets them also takes them out before the next test runs.
struct VolumeRead {
    GSScenaric service;
    // Declared before entity and so destroyed after it: an entity may point into the record it was
    // read from, and these bytes have to outlast it.
    std::vector<uint8_t> bytes;
    std::unique_ptr<Entity> entity;
    // The same version goes to the service and to the writer, because ReadEntityRecord is given no
    // version of its own. It has to be set before the read.
    VolumeRead(const char (&code)[5], const std::vector<uint8_t>& payload, uint32_t version = 24)
    {
        service.formatVersion = version;
        EntityRecordSpec spec;
        spec.name = "Shape01";
        spec.typeCode = EntityTypeCode(code);
        bytes = testsupport::WriteEntityRecordWith(spec, payload, version);
        entity.reset(ReadEntityRecord(bytes.data(), bytes.size()));
    }
};

// With the identity as world-to-local matrix, the points in the shape table are already in the
// shape's own space, so its limits can be read straight from the numbers.
constexpr std::array<float, 16> kVolumeIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The w of 1 lets the translation row of a matrix act on the point. It also makes the result
// usable as such a translation row, as the spot rig does.
Vec4 VolumePoint(float x, float y, float z)
{
    return {x, y, z, 1.0f};
}

} // namespace

TEST(EntityVolume, EachShapeOnAndOffItsBoundary)
{
    // The rows pin inclusive limits. Shape 1 ends at radius 1 and shape 2 at 0.5 along an axis.
    // Shape 3 is round in x and z: 0.8 and 0.61 give 0.64 + 0.3721 = 1.0121, just over 1. Shape 4
    // narrows from radius 1 at y -0.5 to a single point at y 0.5, so x 0.01 is already out there.
    // Shape 6 contains nothing, with or without a segment.
    struct Case {
        uint32_t shape;
        Vec4 point;
        // False passes a null second point. Shape 0 then answers false even for a point lying on
        // it, and it does the same for a segment of no length or one almost parallel to the plane.
        bool withSecond;
        Vec4 second;
        bool inside;
    } cases[] = {
        // The plane square is crossed only by a segment through it.
        {0, VolumePoint(0.0f, 0.0f, -1.0f), true, VolumePoint(0.0f, 0.0f, 1.0f), true},
        {0, VolumePoint(0.5f, -0.5f, -1.0f), true, VolumePoint(0.5f, -0.5f, 1.0f), true},
        {0, VolumePoint(0.51f, 0.0f, -1.0f), true, VolumePoint(0.51f, 0.0f, 1.0f), false},
        {0, VolumePoint(0.0f, 0.0f, 0.0f), false, {}, false},
        {0, VolumePoint(0.0f, 0.0f, 0.0f), true, VolumePoint(0.0f, 0.0f, 0.0f), false},
        {0, VolumePoint(-1.0f, 0.0f, 0.0f), true, VolumePoint(1.0f, 0.0f, 0.000009f), false},
        {0, VolumePoint(0.0f, 0.0f, 0.5f), true, VolumePoint(0.0f, 0.0f, 2.0f), false},
        {1, VolumePoint(0.0f, 1.0f, 0.0f), false, {}, true},
        {1, VolumePoint(0.0f, 1.01f, 0.0f), false, {}, false},
        {2, VolumePoint(0.5f, 0.5f, -0.5f), false, {}, true},
        {2, VolumePoint(0.0f, 0.0f, 0.51f), false, {}, false},
        {3, VolumePoint(1.0f, 0.5f, 0.0f), false, {}, true},
        {3, VolumePoint(0.0f, 0.51f, 0.0f), false, {}, false},
        {3, VolumePoint(0.8f, 0.0f, 0.61f), false, {}, false},
        {4, VolumePoint(1.0f, -0.5f, 0.0f), false, {}, true},
        {4, VolumePoint(0.0f, 0.5f, 0.0f), false, {}, true},
        {4, VolumePoint(0.01f, 0.5f, 0.0f), false, {}, false},
        {5, VolumePoint(0.0f, 0.0f, 0.5f), false, {}, true},
        {5, VolumePoint(0.0f, -0.51f, 0.0f), false, {}, false},
        {6, VolumePoint(0.0f, 0.0f, 0.0f), false, {}, false},
        {6, VolumePoint(0.0f, 0.0f, -1.0f), true, VolumePoint(0.0f, 0.0f, 1.0f), false},
    };
    for (const Case& c : cases) {
        // The shape number is part of the payload, so each row needs a record of its own.
        VolumeRead read("VELU", testsupport::WriteVolumePayload(kVolumeIdentity, c.shape));
        auto* volume = dynamic_cast<EntityVolume*>(read.entity.get());
        ASSERT_NE(volume, nullptr);
        EXPECT_EQ(volume->Contains(c.point, c.withSecond ? &c.second : nullptr), c.inside)
            << "shape " << c.shape << " at " << c.point.x << ", " << c.point.y << ", " << c.point.z;
    }
}

TEST(EntityVolume, TheRecordMatrixPlacesTheShapeAndMovesWithIt)
{
    // World-to-local: half scale and a shift of -10 on x, so the box spans x 9..11 (size 2).
    const std::array<float, 16> matrix = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, -5.0f, 0, 0, 1};
    VolumeRead read("VELU", testsupport::WriteVolumePayload(matrix, EntityVolume::kShapeBox));
    auto* volume = dynamic_cast<EntityVolume*>(read.entity.get());
    ASSERT_NE(volume, nullptr);
    volume->Instantiate();
    // The world matrix is the inverse of the stored one: local x 0 lies at world (0 + 5) / 0.5 =
    // 10, and a scale of 0.5 turns into 2.
    EXPECT_FLOAT_EQ(volume->world.row[3].x, 10.0f);
    EXPECT_FLOAT_EQ(volume->world.row[0].x, 2.0f);
    // In local space x is 10.9 * 0.5 - 5 = 0.45 and y is 0.45, both within 0.5. The next point
    // gives 0.55 on x and falls outside.
    EXPECT_TRUE(volume->Contains(VolumePoint(10.9f, 0.9f, 0.0f), nullptr));
    EXPECT_FALSE(volume->Contains(VolumePoint(11.1f, 0.0f, 0.0f), nullptr));
    // The move replaces the centre and keeps the scale: 0.9 still maps to 0.45. The old centre is
    // now 30 away on z, which is 15 in local units, so a stale world-to-local matrix would fail
    // the second check.
    volume->SetPositionAndNode(VolumePoint(0.0f, 0.0f, 30.0f), true);
    EXPECT_TRUE(volume->Contains(VolumePoint(0.9f, 0.0f, 30.0f), nullptr));
    EXPECT_FALSE(volume->Contains(VolumePoint(10.0f, 0.0f, 0.0f), nullptr));
    // The copy tests where its template does.
    std::unique_ptr<Entity> copy(volume->Clone());
    auto* copied = dynamic_cast<EntityVolume*>(copy.get());
    ASSERT_NE(copied, nullptr);
    EXPECT_TRUE(copied->Contains(VolumePoint(0.9f, 0.0f, 30.0f), nullptr));
    EXPECT_EQ(copied->shape, EntityVolume::kShapeBox);
    // A matrix cut short refuses the record.
    std::vector<uint8_t> cut = testsupport::WriteVolumePayload(matrix, 2);
    // Sixteen floats take 64 bytes, so 60 bytes cannot hold the whole matrix.
    cut.resize(60);
    EXPECT_EQ(VolumeRead("VELU", cut).entity, nullptr);
}

TEST(EntityZone, BothListsMustLieInsideTheRecord)
{
    VolumeRead good("ZONE", testsupport::WriteZonePayload({0x11, 0x12}, {0x21}));
    auto* zone = dynamic_cast<EntityZone*>(good.entity.get());
    ASSERT_NE(zone, nullptr);
    EXPECT_EQ(ReferenceListCount(zone->listA), 2u);
    EXPECT_EQ(ReferenceListCount(zone->listB), 1u);
    // The ids of the two lists differ, so a slot taken from the first list would show up here as
    // 0x11 or 0x12.
    EXPECT_EQ(LoadReferenceSlot(ReferenceListSlot(zone->listB, 0)), 0x21u);
    // A copy reads the lists through its template.
    std::unique_ptr<Entity> copy(zone->Clone());
    auto* copied = dynamic_cast<EntityZone*>(copy.get());
    ASSERT_NE(copied, nullptr);
    // The copy refers to the template itself and not to lists of its own, so the template must
    // live longer. Here copy is declared after good and is destroyed first.
    EXPECT_EQ(copied->Lists(), zone);
    // A second count running past the record refuses it, as does a first one.
    EXPECT_EQ(VolumeRead("ZONE", testsupport::WriteZonePayload({0x11}, {0x21}, 5)).entity, nullptr);
    // This count multiplied by a slot size of four or eight bytes wraps to 0 in 32 bits. A bounds
    // check on such a product would accept it, so the refusal has to hold for huge counts as well
    // as for slightly wrong ones.
    EXPECT_EQ(VolumeRead("ZONE", testsupport::WriteZonePayload({}, {}, 0x40000000)).entity, nullptr);
    std::vector<uint8_t> firstCut = testsupport::WriteZonePayload({0x11, 0x12}, {});
    firstCut.resize(12);
    EXPECT_EQ(VolumeRead("ZONE", firstCut).entity, nullptr);
}

TEST(EntityWeatherDesc, ReadsItsName)
{
    VolumeRead read("WTHD", testsupport::WriteWeatherPayload("int_rain"));
    auto* weather = dynamic_cast<EntityWeatherDesc*>(read.entity.get());
    ASSERT_NE(weather, nullptr);
    EXPECT_STREQ(weather->GetTypeName(), "WeatherDesc");
    EXPECT_STREQ(weather->weatherName, "int_rain");
}

namespace {

// A light model of a root and the three lamp nodes.
struct LightRig {
    // One instance per node, because hiding a lamp sets a flag on its instance. Index 0 is the
    // pole, then red, amber and green.
    RenderInstance instances[4];
    HierarchyNode nodes[4];
    EntityTrafficLight light;
    LightRig()
    {
        const char* names[4] = {"Pole", "R", "O", "G"};
        for (int i = 0; i < 4; ++i) {
            // Only the hash of a name is stored, so the lamps can be told apart by nothing but the
            // keys of R, O and G.
            instances[i].hashcode = ComputeNameKey(names[i]);
            nodes[i].instance = &instances[i];
            if (i > 0)
                nodes[i].parent = &nodes[0];
            // The next links run through the whole model in order, root first, while the parent
            // links hang the three lamps under the root. The count of 3 set below leaves out the
            // root itself.
            if (i < 3)
                nodes[i].next = &nodes[i + 1];
        }
        nodes[0].descendantCount = 3;
        light.model.hierarchy = &nodes[0];
        light.state &= ~Entity::kStateInCell;
        // Comes last because the search walks the hierarchy, which must be linked and attached to
        // the light by then.
        light.FindLampNodes();
    }
    // The nodes are members of the rig and not the light's to release. A destructor body runs
    // before the members are destroyed, so the light goes with no hierarchy attached.
    ~LightRig() { light.model.hierarchy = nullptr; }
    bool Shown(int i) const { return (instances[i].flags & RenderInstance::kFlagHidden) == 0; }
};

// The function given to stateSource captures nothing, so the tests pass the wanted state through
// this variable.
int32_t gLightScripted = 0;

} // namespace

TEST(EntityTrafficLight, CinematicMessagesForceTheLamps)
{
    EntityTrafficLight light;
    // The letters add up as bits: r is 1, o is 2 and g is 4, so "rg" gives 5. An unknown letter
    // such as x adds nothing. With no letters, or with another prefix, the earlier value stays.
    struct Case {
        const char* text;
        int32_t forced;
    } cases[] = {{"trfl:rg", 5}, {"trfl:rx", 1}, {"trfl:o", 2}, {"trfl:", 3}, {"trfx:g", 3}};
    for (const Case& c : cases) {
        // No text in the table parses to 3, so finding 3 afterwards means that the message changed
        // nothing.
        light.forcedState = 3;
        CinematicMessage message;
        message.text = c.text;
        // The answer is false for a text that was applied as well as for one that was ignored, so
        // the return value says nothing about whether the lamps were forced.
        EXPECT_FALSE(light.OnCinematicMessage(message)) << c.text;
        EXPECT_EQ(light.forcedState, c.forced) << c.text;
    }
}

TEST(EntityTrafficLight, AFreshLightAppliesItsFirstStateAndShowsItsLamps)
{
    EntityTrafficLight::stateSource = [](int32_t) { return gLightScripted; };
    LightRig rig;
    // -1 equals no real state. That is why the first row, state 0, still counts as a change and
    // hides the lamps.
    EXPECT_EQ(rig.light.appliedState, -1);
    ASSERT_NE(rig.light.lampRed, nullptr);
    ASSERT_NE(rig.light.lampGreen, nullptr);
    struct Case {
        int32_t state;
        bool red, amber, green;
    } cases[] = {{0, false, false, false}, {1, true, false, false}, {2, false, true, false}, {4, false, false, true},
                 {5, true, false, true}};
    for (const Case& c : cases) {
        gLightScripted = c.state;
        rig.light.Update(nullptr, 0.02f, 0.0);
        EXPECT_EQ(rig.light.appliedState, c.state);
        EXPECT_EQ(rig.Shown(1), c.red) << c.state;
        EXPECT_EQ(rig.Shown(2), c.amber) << c.state;
        EXPECT_EQ(rig.Shown(3), c.green) << c.state;
        EXPECT_TRUE(rig.Shown(0));
    }
    // An unchanged state is not applied again: a lamp hidden by hand stays hidden.
    rig.instances[3].flags |= RenderInstance::kFlagHidden;
    // The scripted state is still 5, which includes green. If the update applied it again, lamp 3
    // would come back.
    rig.light.Update(nullptr, 0.02f, 0.0);
    EXPECT_FALSE(rig.Shown(3));
    // Driven by a cinematic, the forced state counts.
    rig.light.forcedState = 2;
    // The script goes on asking for 5, red and green, while the forced state is 2. Amber on and
    // red off can therefore only come from the forced state.
    rig.light.SetCinematicBegun(true);
    rig.light.Update(nullptr, 0.02f, 0.0);
    EXPECT_TRUE(rig.Shown(2));
    EXPECT_FALSE(rig.Shown(1));
    // The source is static and would otherwise stay in place for lights made by later tests.
    EntityTrafficLight::stateSource = nullptr;
}

TEST(EntityTrafficLight, ReturningToRestFindsTheLampsOfTheNewModel)
{
    LightRig rig;
    const uint32_t code = EntityTrafficLight::kTypeTrafficLight;
    uint8_t record[EntityRecordHeader::kSize] = {};
    // The record is a bare header, zero but for the type code in its first four bytes.
    std::memcpy(record, &code, 4);
    rig.light.record = record;
    rig.light.entityNode = new EntityNode();
    rig.light.entityNode->Bind(&rig.light);
    // What the light held of its released model.
    rig.light.lampRed = rig.light.lampGreen = rig.light.lampAmber = &rig.nodes[0];
    rig.light.appliedState = 4;
    // Nothing here calls FindLampNodes directly: syncing the node has to lead the light to search
    // again and to forget its applied state.
    rig.light.entityNode->SyncTransform();
    EXPECT_EQ(rig.light.lampRed, &rig.nodes[1]);
    EXPECT_EQ(rig.light.lampAmber, &rig.nodes[2]);
    EXPECT_EQ(rig.light.lampGreen, &rig.nodes[3]);
    EXPECT_EQ(rig.light.appliedState, -1) << "the next update shows the state on them";
    // The record is a local array declared after the rig, so it is gone before the light is
    // destroyed. The pointer is cleared first.
    rig.light.record = nullptr;
}

TEST(EntityTrafficLight, LampMaterialsGlow)
{
    alignas(16) static uint8_t lamp[4096];
    alignas(16) static uint8_t other[4096];
    // The materials are built inside the caller's buffers, so the size is checked before anything
    // is written. One check does for both, as they have equal sizes and equal build arguments.
    ASSERT_LE(Render2DM::ComputeBuildSize(1, 16), sizeof lamp);
    Material* lampMaterial = Render2DM::BuildInMemory(lamp, 0x1111, 1, 1, 16, 0);
    Material* otherMaterial = Render2DM::BuildInMemory(other, 0x2222, 1, 1, 16, 0);
    ASSERT_NE(lampMaterial, nullptr);
    ASSERT_NE(otherMaterial, nullptr);
    // Both materials get the same parameter id and the same start values. They differ only in the
    // hashcode set after the loop, so that alone decides which one glows. The start values 1 and 7
    // are unlike the expected 0 and 40.
    for (Material* m : {lampMaterial, otherMaterial}) {
        MaterialLayer* layer = m->GetLayer(0);
        ASSERT_NE(layer, nullptr);
        layer->GetParameterEntry(0)->id = EntityTrafficLight::kLampParameter;
        m->depthWriteMode = 1;
        m->alphaRef = 7;
    }
    lampMaterial->GetLayer(0)->parameterHashcode = EntityTrafficLight::kLampHashcode;
    EXPECT_TRUE(EntityTrafficLight::GlowLampMaterial(lampMaterial));
    EXPECT_FALSE(EntityTrafficLight::GlowLampMaterial(otherMaterial));
    const float* glow =
        reinterpret_cast<const float*>(lampMaterial->GetLayer(0)->FindParameterData(EntityTrafficLight::kLampParameter));
    ASSERT_NE(glow, nullptr);
    EXPECT_FLOAT_EQ(glow[0], 2.0f);
    EXPECT_FLOAT_EQ(glow[1], 25.0f);
    EXPECT_FLOAT_EQ(glow[2], 2.0f);
    EXPECT_FLOAT_EQ(glow[3], 0.004f);
    EXPECT_EQ(lampMaterial->depthWriteMode, 0);
    EXPECT_EQ(lampMaterial->alphaRef, 40);
    // A material of another first-layer hashcode is left alone.
    EXPECT_EQ(otherMaterial->alphaRef, 7);
    EXPECT_EQ(otherMaterial->depthWriteMode, 1);
    const float* untouched =
        reinterpret_cast<const float*>(otherMaterial->GetLayer(0)->FindParameterData(EntityTrafficLight::kLampParameter));
    ASSERT_NE(untouched, nullptr);
    EXPECT_NE(untouched[1], 25.0f);
}

namespace {

struct SpotRecorder {
    std::vector<int32_t> messages;
};
// The hooks are lambdas without captures, so they reach the recorder of the running rig through
// this pointer.
SpotRecorder* gSpotRecorder = nullptr;

struct SpotMeshRig {
    GSScenaric service;
    GameMode mode;
    CarState car;
    SpotRecorder recorder;
    // A copy of the hooks taken by the member initialiser, before the constructor body replaces
    // any of them.
    EntityMechanismHooks saved = gEntityMechanismHooks;
    EntitySpotMesh mesh;
    SpotMeshRig()
    {
        mode.SetModeId(GM_FREE_RIDE);
        gpGameMode = &mode;
        gSpotRecorder = &recorder;
        // What this hook returns comes back as the context of handleMessage, where it is cast to
        // SpotRecorder again. The two hooks have to agree on that type.
        gEntityMechanismHooks.currentMechanism = []() -> void* { return gSpotRecorder; };
        gEntityMechanismHooks.handleMessage = [](void* context, void*, int32_t type, int32_t*) {
            static_cast<SpotRecorder*>(context)->messages.push_back(type);
            return true;
        };
        service.localPlayer.carState = &car;
        mesh.state &= ~Entity::kStateInCell;
        Matrix44 footprint; // a unit box at the spot
        footprint.row[3] = VolumePoint(100.0f, 0.0f, 100.0f);
        mesh.SetupVolumes(VolumePoint(100.0f, 0.0f, 100.0f), footprint);
    }
    // Runs while the members are still alive, and takes their addresses out of the service and the
    // globals before they go.
    ~SpotMeshRig()
    {
        service.localPlayer.carState = nullptr;
        gEntityMechanismHooks = saved;
        gpGameMode = nullptr;
        gSpotRecorder = nullptr;
    }
    void DriveTo(float x, float z)
    {
        // The old position must be saved before the new one is written. One call stands for one
        // frame: the car moves, then the mesh updates once and sees where it was and where it is.
        car.motion.previousWorldTransform = car.motion.worldTransform;
        car.motion.worldTransform.row[3] = VolumePoint(x, 0.0f, z);
        mesh.Update(nullptr, 0.02f, 0.0);
    }
};

} // namespace

TEST(EntitySpotMesh, InFreeRideACarInsideSendsFourEachFrameAndSevenOnLeaving)
{
    SpotMeshRig rig;
    rig.DriveTo(0.0f, 0.0f);
    EXPECT_TRUE(rig.recorder.messages.empty());
    // The ellipsoid reaches 25 from the spot in x and z. The car is 10 and then 20 away, which
    // gives two 4s; at 30 it has left, which gives one 7; at 40 nothing more is sent. The unit
    // footprint box plays no part, since 10 is far outside it.
    rig.DriveTo(110.0f, 100.0f);
    rig.DriveTo(120.0f, 100.0f);
    EXPECT_TRUE(rig.mesh.inside);
    rig.DriveTo(130.0f, 100.0f);
    rig.DriveTo(140.0f, 100.0f);
    EXPECT_EQ(rig.recorder.messages, (std::vector<int32_t>{4, 4, 7}));
    EXPECT_FALSE(rig.mesh.inside);
    // Spot detection off: no message, and leaving is told once.
    rig.recorder.messages.clear();
    rig.DriveTo(100.0f, 100.0f);
    rig.car.spotDetectionOff = 1;
    // The car is only 1 away and still within the ellipsoid, so the 7 comes from the flag and not
    // from its position.
    rig.DriveTo(100.0f, 101.0f);
    EXPECT_EQ(rig.recorder.messages, (std::vector<int32_t>{4, 7}));
    rig.car.spotDetectionOff = 0;
    // Deactivated while inside: 9.
    rig.recorder.messages.clear();
    rig.DriveTo(100.0f, 100.0f);
    rig.mesh.Deactivate();
    EXPECT_EQ(rig.recorder.messages, (std::vector<int32_t>{4, 9}));
    EXPECT_FALSE(rig.mesh.inside);
}

TEST(EntitySpotMesh, OtherModesSendNothingAndClearInside)
{
    SpotMeshRig rig;
    rig.DriveTo(100.0f, 100.0f);
    ASSERT_TRUE(rig.mesh.inside);
    rig.recorder.messages.clear();
    rig.mode.SetModeId(GM_MISSION);
    // The car has not left the ellipsoid; the change of mode is what clears inside, and it does so
    // without a 7.
    rig.DriveTo(100.0f, 101.0f);
    EXPECT_FALSE(rig.mesh.inside);
    rig.DriveTo(300.0f, 300.0f);
    // Set by hand because the update has already cleared it. Deactivate then meets a mesh that
    // counts as occupied and must still hold back the 9 outside free ride.
    rig.mesh.inside = true;
    rig.mesh.Deactivate();
    EXPECT_TRUE(rig.recorder.messages.empty());
}

TEST(EntitySpotMesh, SetupVolumesMakesTheEllipsoidAndTheFootprintBox)
{
    uint8_t challenge[SpotData::kSize] = {};
    // Byte 28 of the spot data holds the kind. The other buffer stays zero and stands for a spot
    // that is no challenge.
    challenge[28] = SpotData::kChallenge;
    uint8_t house[SpotData::kSize] = {};
    Matrix44 footprint;
    // A first row of length 4 makes the unit box 4 wide in x. Centred on 10 it spans 8 to 12,
    // while z keeps its half-width of 0.5.
    footprint.row[0] = {4.0f, 0.0f, 0.0f, 0.0f};
    footprint.row[3] = {10.0f, 0.0f, 0.0f, 1.0f};
    for (const uint8_t* spot : {challenge, house}) {
        EntitySpotMesh mesh;
        mesh.spotData = spot;
        // The spot data is attached beforehand, as its kind decides the shape of volumeB.
        mesh.SetupVolumes(VolumePoint(0.0f, 0.0f, 0.0f), footprint);
        EXPECT_EQ(mesh.volumeA.shape, EntityVolume::kShapeSphere);
        EXPECT_TRUE(mesh.volumeA.Contains(VolumePoint(24.9f, 0.0f, 0.0f), nullptr));
        EXPECT_TRUE(mesh.volumeA.Contains(VolumePoint(0.0f, 4.9f, 0.0f), nullptr));
        EXPECT_FALSE(mesh.volumeA.Contains(VolumePoint(0.0f, 5.1f, 0.0f), nullptr));
        EXPECT_FALSE(mesh.volumeA.Contains(VolumePoint(0.0f, 0.0f, 25.1f), nullptr));
        const bool isChallenge = spot == challenge;
        EXPECT_EQ(mesh.volumeB.shape, isChallenge ? EntityVolume::kShapeSphere : EntityVolume::kShapeBox);
        EXPECT_TRUE(mesh.volumeB.Contains(VolumePoint(11.9f, 0.0f, 0.0f), nullptr));
        // This point is outside the box on both x and z, yet inside the sphere that a challenge
        // uses, so it tells the two shapes apart by behaviour as well as by number.
        EXPECT_EQ(mesh.volumeB.Contains(VolumePoint(0.0f, 0.0f, 20.0f), nullptr), isChallenge);
    }
}

TEST(EntitySpotMesh, ReadsItsSpotSelector)
{
    GSScenaric service;
    service.formatVersion = 24;
    EntityRecordSpec spec;
    spec.typeCode = EntityTypeCode("SPTM");
    // A spot mesh is stored as an actor record with its own payload at the end, so it goes through
    // the actor writer and not through VolumeRead. The values 7 and 2 differ, so swapped fields
    // would show.
    const std::vector<uint8_t> bytes = testsupport::WriteActorRecordWith(spec, {}, testsupport::WriteSpotMeshPayload(7, 2), 24);
    std::vector<uint8_t> data = bytes;
    std::unique_ptr<Entity> entity(ReadEntityRecord(data.data(), data.size()));
    auto* mesh = dynamic_cast<EntitySpotMesh*>(entity.get());
    ASSERT_NE(mesh, nullptr);
    EXPECT_STREQ(mesh->GetTypeName(), "SpotMesh");
    EXPECT_EQ(mesh->SpotKind(), 7);
    EXPECT_EQ(mesh->SpotVariant(), 2);
}
