// Free ride's spot markers: the placement table of a resident sector gives one marker per
// unlocked spot from the template of its kind, turned by the marker heading with its two
// volumes; none outside free ride; the marker filter, the cinematics' hiding and the removal
// act on the sector's markers; and a streamed spot's rotated, placed "Spot_Detection" box
// answers whether a point lies in it.
#include "core/matrix44.h"
#include "game/gm_world.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/entity/entity_spot_mesh.h"
#include "game/scenaric/entity/entity_volume.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "game/scenaric/spots.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "support/scenario_bank_writer.h"
#include "support/spot_table_writer.h"
#include "world/sector.h"
#include "world/streaming_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using testsupport::MainSpot;
using testsupport::SectorSpotSpec;

namespace {

constexpr uint64_t kMarkerDealer = 0x11, kMarkerClub = 0x22, kMarkerHouse = 0x33;
constexpr uint32_t kMarkerShown = Entity::kStateVisible | Entity::kStateActive;

// An entity's record: its type code first.
struct MarkerRecord {
    uint8_t bytes[64] = {};
    explicit MarkerRecord(const char (&code)[5])
    {
        const uint32_t type = EntityCodeOf(code);
        std::memcpy(bytes, &type, 4);
    }
};

// A marker template of (kind, sub-kind).
struct MarkerTemplate {
    MarkerRecord record{"SPTM"};
    int32_t selector[2];
    EntitySpotMesh mesh;
    MarkerTemplate(int32_t kind, int32_t sub) : selector{kind, sub}
    {
        mesh.record = record.bytes;
        mesh.selector = reinterpret_cast<const uint8_t*>(selector);
    }
};

class SpotMarkersTest : public testing::Test {
protected:
    void SetUp() override
    {
        savedHooks = gSpotTestSeam;
        gSpotTestSeam.shopOffersCars = [](uint64_t key) { return key == kMarkerDealer; };
        gSpotTestSeam.ownsHouse = [](uint64_t) { return false; };
        gpStreamingManager = &streaming;
        engine.RequestGameMode(GM_FREE_RIDE);
        mode = std::make_unique<GameModeWorld>();

        // The world table (sorted by key) and the sector's placements.
        std::vector<MainSpot> main = {{kMarkerDealer, "DEALER", 100, 200, 1},
                                      {kMarkerClub, "CLUB", 150, 200, 5},
                                      {kMarkerHouse, "HOUSE", 300, 400, 0}};
        worldTable = testsupport::WriteMainSpotTable(main);
        SpotTable& world = scenaric.GetSpotTables().world;
        world.records = worldTable.data();
        world.count = uint32_t(main.size());
        SectorSpotSpec dealer, club, house;
        dealer.key = kMarkerDealer;
        dealer.position[0] = 100, dealer.position[1] = 5, dealer.position[2] = 200;
        dealer.markerHeading = 1.5707963f;
        const float footprint[16] = {12, 0, 0, 0, 0, 12, 0, 0, 0, 0, 12, 0, 100, 5, 200, 1};
        std::copy(std::begin(footprint), std::end(footprint), dealer.signMatrix);
        club.key = kMarkerClub;
        club.position[0] = 150;
        house.key = kMarkerHouse;
        house.position[0] = 300, house.position[2] = 400;
        placements = testsupport::WriteSectorSpots({dealer, club, house});

        sector = &streaming.GetSector(0);
        sector->state = Sector::kResident;
        sector->cornerX = 0;
        sector->cornerZ = 0;
        slot = &scenaric.GetSpotTables().sectors.slots[0];
        slot->entry = placements.data();
        slot->records = placements.data();
        slot->count = 3;
        slot->sector = sector;

        // The templates: the dealer's exactly, two of the houses' kind (the last one wins for a
        // sub-kind none has), and one without parameters.
        for (auto [kind, sub] : {std::pair{1, -1}, {0, 0}, {0, 1}, {5, 5}})
            templates.push_back(std::make_unique<MarkerTemplate>(kind, sub));
        std::vector<std::pair<uint64_t, void*>> elements;
        for (size_t i = 0; i < templates.size(); ++i)
            elements.push_back({0x700 + i, &templates[i]->mesh});
        testsupport::SetArrayElements(scenaric.spotsBank->entities, elements);
    }
    void TearDown() override
    {
        scenaric.GetSpotTables().sectors.RemoveAllMarkers();
        scenaric.GetSpotTables().sectors = SectorSpotTable();
        testsupport::SetArrayElements(scenaric.spotsBank->entities, {});
        mode.reset();
        gpStreamingManager = nullptr;
        gSpotTestSeam = savedHooks;
    }
    std::vector<EntitySpotMesh*> Markers() const
    {
        std::vector<EntitySpotMesh*> found;
        for (Entity* entity : SectorActorManager(sector->content)->Entities())
            if (auto* mesh = dynamic_cast<EntitySpotMesh*>(entity))
                found.push_back(mesh);
        return found;
    }
    EntitySpotMesh* MarkerOf(uint64_t key) const
    {
        for (EntitySpotMesh* mesh : Markers())
            if (mesh->spotData && SpotData::Key(mesh->spotData) == key)
                return mesh;
        return nullptr;
    }
    bool Shown(uint64_t key) const { return (MarkerOf(key)->state & kMarkerShown) == kMarkerShown; }

    SpotTestSeam savedHooks;
    EngineInstance engine{nullptr, 0};
    StreamingManager streaming;
    GSScenaric scenaric;
    std::unique_ptr<GameModeWorld> mode;
    std::vector<uint8_t> worldTable, placements;
    std::vector<std::unique_ptr<MarkerTemplate>> templates;
    Sector* sector = nullptr;
    SectorSpotTable::Slot* slot = nullptr;
};

TEST_F(SpotMarkersTest, UnlockedSpotsGetTheMarkerOfTheirKindTurnedAndPlaced)
{
    SectorSpotTable& table = scenaric.GetSpotTables().sectors;
    table.SpawnMarkers(*slot, true);
    EXPECT_TRUE(slot->markersSpawned);
    ASSERT_EQ(Markers().size(), 2u) << "the club is locked";
    EntitySpotMesh* dealer = MarkerOf(kMarkerDealer);
    EntitySpotMesh* house = MarkerOf(kMarkerHouse);
    ASSERT_NE(dealer, nullptr);
    ASSERT_NE(house, nullptr);
    EXPECT_EQ(dealer->templateEntity, &templates[0]->mesh);
    EXPECT_EQ(house->templateEntity, &templates[2]->mesh) << "a house not owned takes sub-kind 1";
    EXPECT_EQ(dealer->spotRecord, placements.data());
    EXPECT_EQ(house->spotRecord, placements.data() + 2 * SectorSpot::kSize);

    // Turned a quarter about Y, at the placement.
    EXPECT_NEAR(dealer->world.row[0].x, 0.0f, 1e-5f);
    EXPECT_NEAR(dealer->world.row[0].z, -1.0f, 1e-5f);
    EXPECT_NEAR(dealer->world.row[2].x, 1.0f, 1e-5f);
    EXPECT_EQ(dealer->world.row[3].x, 100.0f);
    EXPECT_EQ(dealer->world.row[3].y, 5.0f);
    EXPECT_EQ(dealer->world.row[3].z, 200.0f);
    EXPECT_EQ(dealer->world.row[3].w, 1.0f);
    EXPECT_TRUE(Shown(kMarkerDealer));
    // Volume A the 25 m ellipsoid at the placement, B the sign's footprint box.
    EXPECT_TRUE(dealer->volumeA.Contains({120, 5, 200, 1}, nullptr));
    EXPECT_FALSE(dealer->volumeA.Contains({130, 5, 200, 1}, nullptr));
    EXPECT_TRUE(dealer->volumeB.Contains({105, 5, 204, 1}, nullptr));
    EXPECT_FALSE(dealer->volumeB.Contains({108, 5, 200, 1}, nullptr));

    // The sector files them in its cells on its next update.
    EXPECT_EQ(sector->content.movingEntities.size(), 2u);

    // Spawning again finds the slot done.
    table.SpawnAllMarkers();
    EXPECT_EQ(Markers().size(), 2u);
    table.RemoveAllMarkers();
    EXPECT_TRUE(Markers().empty());
    EXPECT_TRUE(sector->content.movingEntities.empty());
    EXPECT_FALSE(slot->markersSpawned);
    table.SpawnAllMarkers();
    EXPECT_EQ(Markers().size(), 2u) << "the slot spawns again";
}

TEST_F(SpotMarkersTest, NoMarkersOutsideFreeRideOrWithoutADrivingMode)
{
    SectorSpotTable& table = scenaric.GetSpotTables().sectors;
    engine.RequestGameMode(GM_SHOP);
    slot->markersSpawned = true;
    table.SpawnMarkers(*slot, true);
    EXPECT_FALSE(slot->markersSpawned);
    EXPECT_TRUE(Markers().empty());

    // In free ride before its driving mode exists nothing happens: the mode spawns them.
    engine.RequestGameMode(GM_FREE_RIDE);
    mode.reset();
    table.SpawnMarkers(*slot, true);
    EXPECT_FALSE(slot->markersSpawned);
    EXPECT_TRUE(Markers().empty());
    mode = std::make_unique<GameModeWorld>();
    table.SpawnAllMarkers();
    EXPECT_EQ(Markers().size(), 2u);
}

TEST_F(SpotMarkersTest, TheFilterAndTheCinematicsShowAndHideTheSectorsMarkers)
{
    SectorSpotTable& table = scenaric.GetSpotTables().sectors;
    const uint8_t* houseSpot = scenaric.GetSpotTables().world.Find(kMarkerHouse);
    const uint8_t* dealerSpot = scenaric.GetSpotTables().world.Find(kMarkerDealer);
    // A filter set before the spawn hides the others at once.
    table.ShowOnly(houseSpot);
    table.SpawnMarkers(*slot, true);
    EXPECT_TRUE(Shown(kMarkerHouse));
    EXPECT_FALSE(Shown(kMarkerDealer));

    table.ShowOnly(dealerSpot);
    EXPECT_TRUE(Shown(kMarkerDealer));
    EXPECT_FALSE(Shown(kMarkerHouse));
    table.ShowMarkers(false);
    EXPECT_FALSE(Shown(kMarkerDealer));
    table.ShowMarkers(true);
    EXPECT_TRUE(Shown(kMarkerDealer));
    EXPECT_FALSE(Shown(kMarkerHouse));

    // A cinematic or a photo hides every marker and leaves the filter's choice after it.
    SetSpotMeshesVisible(false);
    EXPECT_FALSE(Shown(kMarkerDealer));
    SetSpotMeshesVisible(true);
    EXPECT_TRUE(Shown(kMarkerDealer));
    EXPECT_FALSE(Shown(kMarkerHouse));

    table.ShowOnly(nullptr);
    EXPECT_TRUE(Shown(kMarkerDealer));
    EXPECT_TRUE(Shown(kMarkerHouse));

    // Without the world manager nothing is touched.
    mode.reset();
    table.ShowMarkers(false);
    mode = std::make_unique<GameModeWorld>();
    EXPECT_TRUE(Shown(kMarkerDealer));
}

TEST(MngActorSpotDetection, ARotatedPlacedDetectionBoxHoldsThePointsInside)
{
    GSScenaric scenaric;
    MarkerRecord record("VELU");
    EntityVolume detection, other;
    detection.record = other.record = record.bytes;
    detection.name = "Spot_Detection";
    other.name = "spot_detection"; // names are exact
    // The box 10 units along its x, 4 high and 2 deep, as its record reads it (world to local).
    Matrix44 shape;
    shape.row[0] = {10, 0, 0, 0};
    shape.row[1] = {0, 4, 0, 0};
    shape.row[2] = {0, 0, 2, 0};
    detection.recordMatrix = other.recordMatrix = MatrixInverted(shape);
    ScenaricBank& bank = scenaric.GetSpotBank(0);
    testsupport::SetArrayElements(bank.entities, {{1, &other}, {2, &detection}});
    const uint8_t placing[8] = {};
    bank.placingRecord = placing;
    bank.state = ScenaricBank::kReady;
    // Placed a quarter turn about Y at (100, 0, 200): its x runs along the world's z.
    Matrix44 placement;
    RotateY(placement, 1.5707963f);
    placement.row[3] = {100, 0, 200, 1};
    bank.placement = placement;

    const struct {
        float x, z;
        bool inside;
    } cases[] = {{100, 200, true}, {100, 204, true}, {100, 196, true}, {104, 200, false}, {100, 206, false}};
    for (const auto& c : cases) {
        Matrix44 at;
        at.row[3] = {c.x, 1, c.z, 1};
        EXPECT_EQ(MngActor::IsInSpotDetection(&at), c.inside) << c.x << ", " << c.z;
    }
    // A bank not ready yet is not looked at.
    bank.state = ScenaricBank::kReady - 1;
    Matrix44 centre;
    centre.row[3] = {100, 1, 200, 1};
    EXPECT_FALSE(MngActor::IsInSpotDetection(&centre));
    testsupport::SetArrayElements(bank.entities, {});
}

} // namespace
