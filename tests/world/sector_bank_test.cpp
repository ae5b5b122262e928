// A sector bank built as the streaming builds it: its entries reach their owners in step
// order whatever their order in the bank (render files first, then the actors, the
// pedestrians, the resident state and last the physics), the bitmap and UV-animation caps of
// both sets, the actors' placement (heading, scale, node lists, buckets, the data after a
// record only when all of it lies in the entry) and the unload that takes it all back.
#include "world/sector.h"

#include "audio/gs_ambiance.h"
#include "core/name_hash.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "physics/collision_world_fixture.h"
#include "support/scenario_bank_writer.h"
#include "support/road_strip_writer.h"
#include "render/vulkan/bitmap.h"
#include "support/ambiance_classes.h"
#include "support/havok_writer.h"
#include "support/memory_bank_files.h"
#include "support/render_file_writer.h"
#include "support/shader_table_fixture.h"
#include "support/world_bank_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kBankCornerX = 6912, kBankCornerZ = 1536;
constexpr uint64_t kActorKey = 0xAC7011;

// The sector's spawned actors, held by the manager the scenario made with the sector (none:
// no actor).
uint32_t ActorCount(const Sector& sector)
{
    const MngActor* actors = SectorActorManager(sector.content);
    return actors ? actors->GetEntityCount() : 0;
}

// What the sector looked like when an entity was spawned.
struct SpawnProbe {
    int32_t state = -1;
    bool terrainBound = false;
    bool placementReady = false;
    size_t physicsBodies = 0;
    uint32_t actorsBefore = 0;
};

class ProbeActor : public Entity {
public:
    Entity* Clone() const override { return new ProbeActor(*this); }
    void Instantiate() override
    {
        if (watched)
            probes.push_back({watched->state, watched->content.terrain.heightMap != nullptr,
                              watched->content.IsPlacementSetReady(), gpPhysics->GetSectorBodies(watched).size(),
                              ActorCount(*watched)});
    }
    EntityAttributes* GetAttributes() override { return &attributes; }
    void SetIntValue(const uint8_t* data, uint32_t size) override { extra.assign(data, data + size); }

    EntityAttributes attributes;
    std::vector<uint8_t> extra;
    static inline Sector* watched = nullptr;
    static inline std::vector<SpawnProbe> probes;
};

std::vector<uint8_t> CollisionBlob(bool container)
{
    testsupport::HavokSceneWriter w;
    testsupport::HavokSceneWriter::BodyDesc body;
    body.shape = w.Box({1, 0.5f, 1, 0}, 0.05f, 3);
    body.position = {10, 2, 10, 0};
    w.Body(body);
    const std::vector<uint8_t> packfile = w.Write();
    return container ? testsupport::PhysicsContainerBytes({}, {}, {}, packfile) : packfile;
}

// The physics service of the collision tests, with a scenario service whose world bank holds
// the actors' template.
class SectorBankTest : public testsupport::CollisionWorldTest {
protected:
    void SetUp() override
    {
        CollisionWorldTest::SetUp();
        gpScenaric = &scenaric;
        testsupport::AddArrayElement(world.entities, kActorKey, &actor);
        scenaric.worldBank = &world;
        ProbeActor::watched = &sector;
        ProbeActor::probes.clear();
    }
    void TearDown() override
    {
        sector.Unload();
        ProbeActor::watched = nullptr;
        gpScenaric = nullptr;
        CollisionWorldTest::TearDown();
    }
    // Loads the bank into the sector as the manager requests it, and builds it.
    void Build(const std::vector<testsupport::BnkEntrySpec>& entries)
    {
        source.files["sector.bnk"] = testsupport::WriteBnk(entries);
        sector.cornerX = kBankCornerX;
        sector.cornerZ = kBankCornerZ;
        ASSERT_TRUE(sector.bank.Load(&source, "sector.bnk", sector.Buffer(), Sector::kBufferSize, true));
        sector.bank.desc.Set("Area-1/Area-1-0/Sector-1-0-1-2", 6144, 0, kBankCornerX, kBankCornerZ, 3.0f, 0);
        sector.state = Sector::kLoading;
        source.CompleteAll();
        sector.Poll();
    }
    ProbeActor* Actor(uint32_t n)
    {
        const MngActor* actors = SectorActorManager(sector.content);
        return static_cast<ProbeActor*>(actors ? actors->GetEntity(n) : nullptr);
    }

    testsupport::ShaderTableFixture shaders;
    testsupport::MemoryBankFiles source;
    GSScenaric scenaric;
    ScenaricBank world;
    ProbeActor actor;
    Sector sector;
};

testsupport::PmiSpec ActorPlacements()
{
    testsupport::PmiSpec pmi;
    pmi.minHeight = 0.0f;
    pmi.maxHeight = 256.0f;
    testsupport::PmiGroupSpec group;
    group.key = kActorKey;
    group.dataSize = 16;
    testsupport::PmiRecordSpec a;
    a.x = 100.0f, a.height = 12.0f, a.z = 300.0f;
    a.scale[0] = 1.5f;
    a.angles[1] = 1.0f;
    a.node = 19;
    a.extra = std::vector<uint8_t>(16, 0xAB);
    testsupport::PmiRecordSpec b = a;
    b.x = 700.0f, b.z = -100.0f;
    b.node = 409; // no node of the tree
    group.records = {a, b};
    pmi.groups = {group};
    return pmi;
}

TEST_F(SectorBankTest, EntriesReachTheirOwnersInStepOrderWhateverTheirOrderInTheBank)
{
    // The pedestrian spots of entry 5/13: without the pedestrian data pack nobody stands there.
    testsupport::PmiSpec spots;
    testsupport::PmiGroupSpec spotGroup;
    spotGroup.key = ComputeNameKey("S_TNS");
    spotGroup.records = {testsupport::PmiRecordSpec{}};
    spots.groups = {spotGroup};

    // Collision and actors come first in the bank, the render files last.
    std::vector<testsupport::BnkEntrySpec> entries = {
        {"collision.hkx", 5, Sector::kCollision1, CollisionBlob(false)},
        {"collision.cnt", 5, Sector::kCollision0, CollisionBlob(true)},
        {"road.sr2", 5, Sector::kRoadGround, testsupport::RoadStripBytes({testsupport::RoadStripDesc{}})},
        {"actors.pmi", 5, Sector::kActors, testsupport::WritePmi(ActorPlacements())},
        {"spots.pmi", 5, Sector::kLayer1, testsupport::WritePmi(spots)},
    };
    for (auto& e : testsupport::PlacementSetEntries({{0xE1}, {{0xA1, 0x1234}}}))
        entries.push_back(e);
    testsupport::TerrainSetSpec terrain;
    terrain.heightField = testsupport::IslandHeightField(kBankCornerX, kBankCornerZ);
    for (auto& e : testsupport::TerrainSetEntries(terrain))
        entries.push_back(e);
    Build(entries);

    ASSERT_EQ(sector.state, Sector::kResident);
    // Both actors were spawned while the sector was still loading, after its render files
    // were bound and before the physics received anything; the "S_TNS" spot stays empty.
    ASSERT_EQ(ProbeActor::probes.size(), 2u);
    for (const SpawnProbe& probe : ProbeActor::probes) {
        EXPECT_EQ(probe.state, Sector::kLoading);
        EXPECT_TRUE(probe.terrainBound);
        EXPECT_TRUE(probe.placementReady);
        EXPECT_EQ(probe.physicsBodies, 0u);
    }

    // The physics received both collision blobs, the road ground (a body and the strip's
    // curve) and the height field last.
    EXPECT_EQ(service->GetSectorBodies(&sector).size(), 3u);
    ASSERT_EQ(service->GetRoadCurves().size(), 1u);
    EXPECT_EQ(service->GetRoadCurves()[0].sector, &sector);
    EXPECT_FALSE(service->GetHeightFieldBody(0).IsInvalid());

    sector.Unload();
    EXPECT_TRUE(service->GetSectorBodies(&sector).empty());
    EXPECT_TRUE(service->GetRoadCurves().empty());
    EXPECT_TRUE(service->GetHeightFieldBody(0).IsInvalid());
    EXPECT_EQ(ActorCount(sector), 0u);
    EXPECT_FALSE(sector.content.IsActorGridBuilt());
    EXPECT_EQ(sector.state, Sector::kEmpty);
}

TEST_F(SectorBankTest, ActorsArePlacedIntoNodesAndBucketsAndGetTheirRecordsData)
{
    testsupport::PmiSpec pmi = ActorPlacements();
    std::vector<uint8_t> file = testsupport::WritePmi(pmi);
    // A copy whose last record's data runs past the entry's end.
    std::vector<uint8_t> cut = file;
    cut.resize(testsupport::PmiRecordOffset(pmi, 0, 1) + 40);
    Build({{"actors.pmi", 5, Sector::kActors, file}});

    ASSERT_EQ(ActorCount(sector), 2u);
    ProbeActor* first = Actor(0);
    EXPECT_NEAR(first->attributes.heading, 1.0f, 1e-4f);
    EXPECT_NEAR(first->attributes.scale, 1.5f, 1e-4f);
    EXPECT_NEAR(first->world.row[3].x, float(kBankCornerX) + 100.0f, 0.02f);
    EXPECT_NEAR(first->world.row[3].y, 12.0f, 0.01f);
    EXPECT_NEAR(first->world.row[3].z, float(kBankCornerZ) + 300.0f, 0.02f);
    EXPECT_EQ(first->extra, std::vector<uint8_t>(16, 0xAB));
    EXPECT_EQ(first->node, 19u);
    EXPECT_EQ(first->state & Entity::kStateInCell, Entity::kStateInCell);
    EXPECT_EQ(first->placementFlags & Entity::kStateMoving, 0);
    EXPECT_EQ(sector.content.nodeEntities[19], std::vector<SectorActor*>{first});
    // Node 409 belongs to no list and leaves the state alone.
    ProbeActor* second = Actor(1);
    EXPECT_EQ(second->node, 409u);
    EXPECT_EQ(second->state, Entity::kInitialState);
    // Buckets of 64 units from the corner less 128: (228 / 64, 428 / 64) and (828 / 64 -> 12, 28 / 64).
    EXPECT_EQ(sector.content.buckets[3 + 16 * 6], std::vector<SectorActor*>{first});
    EXPECT_EQ(sector.content.buckets[12 + 16 * 0], std::vector<SectorActor*>{second});
    SectorActor* found[4];
    const Vec4 near{float(kBankCornerX) + 100.0f, 0.0f, float(kBankCornerZ) + 300.0f, 1.0f};
    EXPECT_EQ(sector.content.FindActorsNear(near, 1, -1, found, 4), 1u);
    EXPECT_EQ(sector.content.FindActorsNear(near, 1, Entity::kTypeBoat, found, 4), 0u);

    sector.Unload();
    Build({{"actors.pmi", 5, Sector::kActors, cut}});
    ASSERT_EQ(ActorCount(sector), 2u);
    EXPECT_EQ(Actor(0)->extra.size(), 16u);
    EXPECT_TRUE(Actor(1)->extra.empty()); // its data would end past the entry
}

TEST_F(SectorBankTest, A257thBitmapAndA129thUvAnimationAreIgnored)
{
    testsupport::TerrainSetSpec terrain;
    terrain.heightMap = false;
    for (uint64_t b = 0; b < 257; ++b)
        terrain.bitmaps.push_back(0xB000 + b);
    std::vector<testsupport::BnkEntrySpec> entries = testsupport::TerrainSetEntries(terrain);
    for (auto& e : testsupport::PlacementSetEntries({{0xE1}, {{0xA1, 0x1234}}}))
        entries.push_back(e);
    for (uint64_t b = 0; b < 257; ++b) {
        testsupport::Bitmap2DBSpec bitmap;
        bitmap.name = "placed" + std::to_string(b);
        bitmap.hashcode = 0xC000 + b;
        entries.push_back({"placed" + std::to_string(b) + ".2db", 5, 3, testsupport::Write2DB(bitmap)});
    }
    for (uint64_t u = 0; u < 129; ++u)
        entries.push_back({"anim" + std::to_string(u) + ".uva", 5, Sector::kUvAnimation,
                           testsupport::WriteSimpleUva(0xD000 + u)});
    Build(entries);

    ASSERT_EQ(sector.state, Sector::kResident);
    EXPECT_EQ(sector.content.terrain.bitmapCount, 256u);
    EXPECT_EQ(sector.content.terrain.bitmaps[255].GetBitmap()->hashcode, 0xB000u + 255);
    EXPECT_EQ(sector.content.placementBitmapCount, 256u);
    EXPECT_EQ(sector.content.placementBitmaps[255].GetBitmap()->hashcode, 0xC000u + 255);
    EXPECT_EQ(sector.content.placementUvCount, 128u);
    // Without a height map the physics receives no terrain.
    EXPECT_TRUE(service->GetHeightFieldBody(0).IsInvalid());
}

} // namespace

TEST_F(SectorBankTest, TheAmbianceZonesOfTheBankComeAndGoWithTheSector)
{
    GSAmbiance ambiance;
    testsupport::AmbianceClasses classes(ambiance);
    Build({{"zones.esdz", Sector::kAmbianceType, 0,
            testsupport::WriteAmbianceZones(
                {testsupport::AmbianceSquare(2, 0.0f, 0.0f, 5.0f), testsupport::AmbianceSquare(3, 10.0f, 0.0f, 5.0f)})}});
    ASSERT_EQ(ambiance.GetUsedEmitters(), 2);
    EXPECT_EQ(ambiance.GetEmitter(0).owner, &sector);
    EXPECT_EQ(ambiance.GetEmitter(1).environment, &ambiance.GetEnvironments()[3]);
    sector.Unload();
    EXPECT_EQ(ambiance.GetUsedEmitters(), 0);
}
