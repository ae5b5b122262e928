// The interior scene: its bank name (the G/L/I rule, and codes that would leave the interior
// folder refused), its origin below the spot, the render detail saved and restored, the wait
// for the spot's sector placement with its warning after 600 updates, the fallback to the free
// camera, the showcase orbit and a second close.
#include "filesystem/file_settings.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/spots.h"
#include "game/scene_interior.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/camera/camera_path.h"
#include "core/name_hash.h"
#include "render/hierarchy_node.h"
#include "render/mng_reflection.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/mng_ocean.h"
#include "render/render_2db.h"
#include "render/vulkan/bitmap.h"
#include "render/render_instance.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "game/gm_scene.h"
#include "render/camera/camera_showcase.h"
#include "support/bnk_writer.h"
#include "support/entity_record_writer.h"
#include "support/camera_service_scope.h"
#include "support/log_capture.h"
#include "support/memory_bank_files.h"
#include "filesystem/bank.h"
#include "support/scenario_bank_writer.h"
#include "support/spot_table_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Sets up one current spot for SceneInterior, which is given no pointer to the rig and still finds
// its GSScenaric. The spot tables only point into the two vectors, and the vectors, declared after
// scenaric, are destroyed before it; the destructor therefore first sets the pointers to null and
// the counts to 0.
struct InteriorRig {
    GSScenaric scenaric;
    std::vector<uint8_t> table;
    std::vector<uint8_t> sectorTable;

    explicit InteriorRig(const char* code, bool withSectorSpot = false)
    {
        // One spot with key 0x1234 at x 100, z 300; the last value is its height, 20, which the
        // origin test reads back.
        table = testsupport::WriteMainSpotTable({{0x1234, code, 100.0f, 300.0f, 0, false, 0, 0, 20.0f}});
        scenaric.GetSpotTables().world.records = table.data();
        scenaric.GetSpotTables().world.count = 1;
        scenaric.currentSpotIndex = 0;
        if (withSectorSpot)
            AddSectorSpot();
    }
    // Gives the spot its sector placement under the same key, 0x1234. It is a separate step so
    // that a test can go through the wait without it and add it afterwards.
    void AddSectorSpot()
    {
        sectorTable = testsupport::WriteSectorSpotRecords({0x1234});
        scenaric.GetSpotTables().sectors.slots[0].records = sectorTable.data();
        scenaric.GetSpotTables().sectors.slots[0].count = 1;
    }
    ~InteriorRig()
    {
        scenaric.GetSpotTables().world.records = nullptr;
        scenaric.GetSpotTables().world.count = 0;
        scenaric.GetSpotTables().sectors.slots[0].records = nullptr;
        scenaric.GetSpotTables().sectors.slots[0].count = 0;
    }
};

} // namespace

TEST(SceneInterior, TheBankIsNamedAfterTheSpotCodeByMode)
{
    const std::string root = GetFileServiceSettings().ResourceRoot();
    {
        InteriorRig rig("RMFE0076");
        EXPECT_EQ(SceneInterior::GetBankPath(GM_GARAGE), root + "Interior/GMFE0076.bnk");
        EXPECT_EQ(SceneInterior::GetBankPath(GM_LIVING), root + "Interior/LMFE0076.bnk");
        EXPECT_EQ(SceneInterior::GetBankPath(GM_SHOP), root + "Interior/IMFE0076.bnk");
        EXPECT_EQ(SceneInterior::GetBankPath(GM_DRESSING), root + "Interior/IMFE0076.bnk");
    }
    // A code of exactly 8 characters: the ninth byte is not read.
    InteriorRig full("ABCDEFGHX");
    EXPECT_EQ(SceneInterior::GetBankPath(GM_SHOP), root + "Interior/IBCDEFGH.bnk");
}

TEST(SceneInterior, ACodeThatWouldLeaveTheInteriorFolderGivesNoPath)
{
    // The code goes into a file path, so a slash of either kind or a pair of dots is refused, even
    // in R..X, which has no slash. The buffer form reports this by false, the string form by an
    // empty string.
    for (const char* code : {"R../../x", "RA/B", "RA\\B", "R..X"}) {
        InteriorRig rig(code);
        char path[512] = {};
        EXPECT_FALSE(SceneInterior::GetBankPath(GM_SHOP, path, sizeof path)) << code;
        EXPECT_EQ(SceneInterior::GetBankPath(GM_SHOP), "") << code;
    }
    InteriorRig rig("RMFE0076");
    rig.scenaric.currentSpotIndex = -1;
    EXPECT_EQ(SceneInterior::GetBankPath(GM_SHOP), "") << "no current spot";
}

TEST(SceneInterior, TheOriginLiesFiftyBelowTheSpotInTheGarageAndTheDressingRoom)
{
    InteriorRig rig("RMFE0076");
    SceneInterior interior;
    const struct {
        int32_t mode;
        float y;
    } cases[] = {{GM_GARAGE, -30.0f}, {GM_DRESSING, -30.0f}, {GM_LIVING, 20.0f}, {GM_SHOP, 20.0f}};
    // The spot's height is 20: the garage and the dressing room take 50 off, the other two modes
    // use it as it is.
    for (const auto& c : cases) {
        const Vec4 o = interior.GetOrigin(c.mode);
        EXPECT_FLOAT_EQ(o.x, 100.0f);
        EXPECT_FLOAT_EQ(o.y, c.y) << c.mode;
        EXPECT_FLOAT_EQ(o.z, 300.0f);
        EXPECT_FLOAT_EQ(o.w, 1.0f);
    }
    rig.scenaric.currentSpotIndex = -1;
    const Vec4 o = interior.GetOrigin(GM_SHOP);
    EXPECT_FLOAT_EQ(o.y, 0.0f);
    EXPECT_FLOAT_EQ(o.w, 1.0f);
}

TEST(SceneInterior, TheLivingRoomSavesTheDetailWithoutLoweringItAndCloseRestoresOnlyASavedOne)
{
    GSRender* savedRender = gpRender;
    gpRender = reinterpret_cast<GSRender*>(&gKaRender); // only its presence is asked
    const float savedScale = gKaRender.detailScale;
    InteriorRig rig("RMFE0076");
    EngineInstance engine{nullptr, 0};
    // The mode requested from the engine picks the behaviour: both modes save 0.8, but only the
    // shop lowers the scale to 0.5.
    for (const auto& [mode, during] : {std::pair{GM_LIVING, 0.8f}, std::pair{GM_SHOP, 0.5f}}) {
        engine.RequestGameMode(mode);
        gKaRender.detailScale = 0.8f;
        SceneInterior interior;
        interior.Open(nullptr, false, true);
        EXPECT_FLOAT_EQ(interior.savedLodScale, 0.8f);
        EXPECT_FLOAT_EQ(gKaRender.detailScale, during) << mode;
        interior.Close();
        // The close sets 1.0, not the 0.8 that was saved; the saved value only decides whether the
        // close writes at all.
        EXPECT_FLOAT_EQ(gKaRender.detailScale, 1.0f);
        // A second close changes nothing.
        gKaRender.detailScale = 0.3f;
        interior.Close();
        EXPECT_FLOAT_EQ(gKaRender.detailScale, 0.3f);
    }
    // A saved scale of 0 or less is not replaced by 1.0 at the close.
    gKaRender.detailScale = 0.0f;
    {
        // The engine is still in shop mode. Opening raises the scale from 0 to 0.5, so the shop
        // sets the value outright instead of limiting it; the close then leaves 0.5 because the
        // saved value is 0.
        SceneInterior interior;
        interior.Open(nullptr, false, true);
        EXPECT_FLOAT_EQ(gKaRender.detailScale, 0.5f);
        interior.Close();
        EXPECT_FLOAT_EQ(gKaRender.detailScale, 0.5f);
    }
    gKaRender.detailScale = savedScale;
    gpRender = savedRender;
}

TEST(SceneInterior, TheBuildWaitsSixHundredUpdatesForTheSectorSpotCountingOnAcrossOpenings)
{
    InteriorRig rig("RMFE0076");
    SceneInterior interior;
    // With the last argument false the build is put off until Update, and without a sector spot it
    // stays in the waiting state.
    interior.Open(nullptr, false, false);
    EXPECT_EQ(interior.state, SceneInterior::kWaitingPlacement);
    for (int i = 0; i < 400; ++i)
        interior.Update();
    EXPECT_EQ(interior.state, SceneInterior::kWaitingPlacement);
    interior.Close();
    EXPECT_EQ(interior.state, SceneInterior::kClosed);
    // The count goes on: 200 more updates reach 600.
    interior.Open(nullptr, false, false);
    testsupport::StderrLog capture;
    // 400 updates before the close and 199 here make 599, one short of the limit; the next one
    // logs the warning and leaves the wait. The capture starts before them to catch that line.
    for (int i = 0; i < 199; ++i)
        interior.Update();
    EXPECT_EQ(interior.state, SceneInterior::kWaitingPlacement);
    interior.Update();
    const std::string log = capture.Stop();
    EXPECT_EQ(interior.state, SceneInterior::kBuilding);
    EXPECT_NE(log.find("[WARN]  game/scene_interior.cpp:"), std::string::npos) << log;
    EXPECT_NE(log.find("Spot 0x0000000000001234 has no sector spot after 600 ticks; the interior will be built unrotated"),
              std::string::npos)
        << log;
    // With the sector spot known the build starts at the first update.
    SceneInterior placed;
    rig.AddSectorSpot();
    testsupport::MemoryBankFiles files;
    files.files["interior.bnk"] = testsupport::WriteScenarioBank(testsupport::ScenarioBankSpec{});
    Bank bank;
    ASSERT_TRUE(bank.Load(&files, "interior.bnk"));
    placed.Open(&bank, false, false);
    placed.Update();
    EXPECT_EQ(placed.state, SceneInterior::kBuilt) << "built and its scenario ready in the same update";
    EXPECT_NE(placed.sectorSpot, nullptr);
}

// Opened to be built later, the interior has the world's next update end with every file it
// asked for read (the sectors and spot banks around the interior); built at once, it does not.
TEST(SceneInterior, AnInteriorBuiltLaterHasTheWorldsNextUpdateWaitForItsFiles)
{
    GSWorld* const savedWorld = gpWorld;
    // The streaming is a static shared by the whole test program, so it is released before the
    // test and again after it, and gpWorld is put back only once the local world is gone.
    StaticWorldStreaming()->Release();
    gpWorld = nullptr;
    {
        GSWorld world;
        world.SetFlags(uint8_t(world.GetFlags() | GSWorld::kFlagAcceptsStreamPosition));
        for (const bool buildNow : {false, true}) {
            SCOPED_TRACE(buildNow);
            SceneInterior interior;
            interior.Open(nullptr, false, buildNow);
            EXPECT_EQ((world.GetFlags() & GSWorld::kFlagWaitAfterUpdate) != 0, !buildNow);
            world.Update(0.0f, 0.016f);
            // The update clears the flag in both runs, so the second run starts without it and its
            // check is not upset by the first.
            EXPECT_EQ(world.GetFlags() & GSWorld::kFlagWaitAfterUpdate, 0) << "served by the update";
            interior.Close();
        }
    }
    gpWorld = savedWorld;
    StaticWorldStreaming()->Release();
}

TEST(SceneInterior, WithoutShopDataOrLoopCinematicTheFreeCameraTakesOverAndTheReadyScenarioGoesLive)
{
    InteriorRig rig("RMFE0076", true);
    testsupport::ScenarioBankSpec spec;
    testsupport::MemoryBankFiles files;
    files.files["interior.bnk"] = testsupport::WriteScenarioBank(spec);
    Bank bank;
    ASSERT_TRUE(bank.Load(&files, "interior.bnk"));
    SceneInterior interior;
    testsupport::StderrLog capture;
    // Here the sector spot is known and the last argument asks for the build at once, so Open
    // itself installs the bank. The state still moves one step per update: building after Open,
    // built after the first update, live after the second.
    interior.Open(&bank, false, true);
    const std::string log = capture.Stop();
    EXPECT_NE(log.find("Interior scene has neither a camera entity nor a loop cinematic: falling back to freecam"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Interior scene installed: bank state 4"), std::string::npos) << log;
    EXPECT_EQ(interior.state, SceneInterior::kBuilding);
    interior.Update();
    EXPECT_EQ(interior.state, SceneInterior::kBuilt);
    interior.Update();
    EXPECT_EQ(interior.state, SceneInterior::kLive);
    interior.Close();
}

TEST(SceneInterior, AShowcaseCentreFarFromTheCarOrbitsTheCar)
{
    Vec4 centre;
    float radius = 0.0f;
    const Vec4 car{10.0f, 0.0f, 0.0f, 1.0f};
    // The arguments are the place's centre and radius, the car's centre and half its diagonal,
    // then the two results. The car is 3 away, more than 2, so its own centre is used; the
    // distance is then 0 and the radius is the larger of 4 and 2.5.
    SceneInterior::ShowcaseOrbit({13.0f, 0.0f, 0.0f, 1.0f}, 4.0f, car, 2.5f, centre, radius);
    EXPECT_FLOAT_EQ(centre.x, 10.0f) << "3 units away: the car's centre";
    EXPECT_FLOAT_EQ(radius, 4.0f);
    // 1.5 away, so the place's centre stays. Its radius of 1 would cut into the car: the orbit
    // needs 1.5 + 2.5 = 4 to pass around its far end.
    SceneInterior::ShowcaseOrbit({11.5f, 0.0f, 0.0f, 1.0f}, 1.0f, car, 2.5f, centre, radius);
    EXPECT_FLOAT_EQ(centre.x, 11.5f) << "within 2: the place's centre";
    EXPECT_FLOAT_EQ(radius, 4.0f) << "at least distance plus half diagonal";
}

TEST(SceneInterior, APlaceCameraLooksAlongItsZRowAndTheShowcaseOrbitsThePlaceOrTheCar)
{
    testsupport::CameraServiceScope service;
    {
        testsupport::StderrLog quiet;
        service->Init(nullptr);
    }
    SceneInterior interior;
    // Without the place nothing moves.
    interior.FocusPlace(0);
    EXPECT_EQ(service->requestedView, -1);

    InteriorPlace place;
    place.hasCamera = true;
    // Row 2 is the direction of view and row 3 the position. The camera looks at position plus row
    // 2, so the target is at x 4 + 1 = 5.
    place.camera.row[1] = {0.0f, 1.0f, 0.0f, 0.0f};
    place.camera.row[2] = {1.0f, 0.0f, 0.0f, 0.0f};
    place.camera.row[3] = {4.0f, 2.0f, -6.0f, 1.0f};
    place.hasShowcase = true;
    place.showcaseState = 1;
    // Row 0 carries the orbit's radius, so this place asks for 3 around (4.5, 0, -6).
    place.showcase.row[0] = {3.0f, 0.0f, 0.0f, 0.0f};
    place.showcase.row[3] = {4.5f, 0.0f, -6.0f, 1.0f};
    interior.places.push_back(place);
    interior.FocusPlace(0);
    const CameraGame* path = service->FindCamera(7, nullptr);
    ASSERT_NE(path, nullptr);
    EXPECT_FLOAT_EQ(path->position.x, 4.0f);
    EXPECT_FLOAT_EQ(path->position.z, -6.0f);
    EXPECT_FLOAT_EQ(path->target.x, 5.0f);
    EXPECT_FLOAT_EQ(path->world.row[3].x, 4.0f);
    EXPECT_EQ(service->requestedView, 7);
    interior.FocusPlace(1);
    EXPECT_EQ(interior.cameraCar, 0) << "a place beyond the list is not focused";

    // A car 1 from the place's showcase centre orbits that centre, at least 3 out; one far
    // from it (more than 2) orbits the car's own centre.
    Matrix44 box;
    box.row[3] = {5.5f, 0.0f, -6.0f, 1.0f};
    interior.FocusShowcase(0, nullptr, box, true);
    EXPECT_TRUE(interior.showcaseActive);
    EXPECT_FLOAT_EQ(interior.showcaseCentre.x, 4.5f);
    EXPECT_FLOAT_EQ(interior.showcaseRadius, 3.0f);
    EXPECT_EQ(service->requestedView, 6);
    EXPECT_EQ(service->requestedMode, 0u);
    auto* orbit = dynamic_cast<CameraShowcase*>(service->FindCamera(6, nullptr));
    ASSERT_NE(orbit, nullptr);
    EXPECT_FLOAT_EQ(orbit->maxDistance, 3.0f);
    EXPECT_EQ(orbit->avoidFlags, 0xBAu);
    EXPECT_FLOAT_EQ(orbit->minHeight, -std::numeric_limits<float>::max()) << "no mirror floor: no floor height";
    box.row[3] = {9.0f, 0.0f, -6.0f, 1.0f};
    interior.FocusShowcase(0, nullptr, box, false);
    EXPECT_FLOAT_EQ(interior.showcaseCentre.x, 9.0f);
    EXPECT_EQ(service->requestedMode, 1u);
    // Without a place the orbit is 10 around the car.
    interior.FocusShowcase(4, nullptr, box, false);
    EXPECT_FLOAT_EQ(interior.showcaseRadius, 10.0f);
}

TEST(SceneInterior, TheShopDataListsTheCarPlacesWithTheirCamerasAndPaths)
{
    using testsupport::EntityTypeCode;
    testsupport::CameraServiceScope service;
    {
        testsupport::StderrLog quiet;
        service->Init(nullptr);
    }
    InteriorRig rig("RMFE0076", true);
    testsupport::ScenarioBankSpec spec;
    // The same version goes to the bank and to each entity writer, so that the records are written
    // in the layout the bank announces. The lists entities and entityKeys run side by side: a key
    // pushed after an entity belongs to it.
    spec.version = 24;
    auto record = [](const char* name, uint32_t code, float x, float z) {
        return testsupport::EntityRecordAt(name, code, x, 0.0f, z);
    };
    // The shop data: its own camera (0x20), then three places: a positional camera with a
    // camera child and a path (0x30), a key that resolves to nothing (0x99), and a plain
    // entity without camera (0x40).
    spec.entities.push_back(testsupport::WriteEntityRecordWith(record("ShopData", EntityTypeCode("SHDA"), 0, 0),
                                                               testsupport::WriteShopDataPayload(0, 0x20, {0x30, 0x99, 0x40}),
                                                               spec.version));
    spec.entityKeys.push_back(0x10);
    spec.entities.push_back(testsupport::WriteEntityRecordWith(record("CAM_Shop", EntityTypeCode("_CAM"), 0, 0),
                                                               testsupport::WriteCameraPayload(0.9f, 1.5f), spec.version));
    spec.entityKeys.push_back(0x20);
    // The two keys name the path, 0x70, and the camera child, 0x50. Both are added to the spec
    // after this entity; the order does not matter, because references go by key.
    spec.entities.push_back(testsupport::WriteEntityRecordWith(record("Place0", EntityTypeCode("POCA"), 3.0f, 4.0f),
                                                               testsupport::WritePosCamPayload({0x70, 0x50}, 1, spec.version),
                                                               spec.version));
    spec.entityKeys.push_back(0x30);
    spec.entities.push_back(testsupport::WriteEntityRecordWith(record("CAM_Place0", EntityTypeCode("_CAM"), 1.0f, -2.0f),
                                                               testsupport::WriteCameraPayload(0.7f, 1.25f), spec.version));
    spec.entityKeys.push_back(0x50);
    spec.entities.push_back(testsupport::WriteEntityRecord(record("Place2", EntityTypeCode("_ENT"), -8.0f, 6.0f), spec.version));
    spec.entityKeys.push_back(0x40);
    const uint32_t words[3] = {1, 2, 3};
    spec.paths.push_back(testsupport::WritePathRecord(words, 1, 1));
    spec.pathKeys.push_back(0x70);

    testsupport::MemoryBankFiles files;
    files.files["interior.bnk"] = testsupport::WriteScenarioBank(spec);
    Bank bank;
    ASSERT_TRUE(bank.Load(&files, "interior.bnk"));
    SceneInterior interior;
    testsupport::StderrLog capture;
    interior.Open(&bank, false, true);
    const std::string log = capture.Stop();
    ASSERT_NE(interior.shopData, nullptr) << log;
    EXPECT_EQ(log.find("falling back to freecam"), std::string::npos) << log;
    EXPECT_TRUE(interior.hasShopCamera);
    EXPECT_FLOAT_EQ(interior.shopCameraFov[0], 0.9f);
    EXPECT_FLOAT_EQ(interior.shopCameraFov[1], 1.5f);
    // The path camera stands at the origin, is asked for at once and sees the whole shop.
    ASSERT_NE(interior.pathCamera, nullptr);
    EXPECT_EQ(service->requestedCamera, interior.pathCamera);
    EXPECT_FLOAT_EQ(interior.pathCamera->nearPlane, 0.3f);
    EXPECT_FLOAT_EQ(interior.pathCamera->farPlane, 5000.0f);
    // Only a range is checked, because the field of view is fitted and not taken over as stored:
    // it comes out no smaller than the camera's 0.9.
    EXPECT_GE(interior.pathCamera->fov, 0.9f);
    EXPECT_LT(interior.pathCamera->fov, 3.2f);
    EXPECT_FLOAT_EQ(interior.pathCamera->position.x, interior.GetOrigin(-1).x);

    // The places lie where their entities stand, moved with the interior to the spot.
    ASSERT_EQ(interior.places.size(), 3u);
    const Vec4 origin = interior.GetOrigin(-1);
    const Matrix44 placement = interior.GetPlacementMatrix(-1);
    // Works out by hand where a point of the interior ends up: x times row 0 plus z times row 2
    // plus the origin. Row 1 is left out because the entities here have a height of 0.
    auto placed = [&](float x, float z) {
        return Vec4{placement.row[0].x * x + placement.row[2].x * z + origin.x, origin.y,
                    placement.row[0].z * x + placement.row[2].z * z + origin.z, 1.0f};
    };
    const InteriorPlace& first = interior.places[0];
    EXPECT_NEAR(first.world.row[3].x, placed(3.0f, 4.0f).x, 1e-3f);
    EXPECT_NEAR(first.world.row[3].z, placed(3.0f, 4.0f).z, 1e-3f);
    ASSERT_TRUE(first.hasCamera);
    // The camera child's position counts from the interior and not from its parent: it is (1, -2)
    // placed directly, without the place's (3, 4) added.
    EXPECT_NEAR(first.camera.row[3].x, placed(1.0f, -2.0f).x, 1e-3f);
    EXPECT_FLOAT_EQ(first.fov[0], 0.7f);
    EXPECT_FLOAT_EQ(first.fov[1], 1.25f);
    ASSERT_NE(first.path, nullptr);
    EXPECT_EQ(first.path->words[0], 1u);
    EXPECT_EQ(interior.GetPlacePath(0), first.path);
    // An unresolved place keeps its index with the identity, the plain one has no camera.
    EXPECT_FALSE(interior.places[1].hasCamera);
    // The identity is left as it is and not moved to the spot: x is 0 here, where an entity at the
    // interior's own origin would stand at 100.
    EXPECT_FLOAT_EQ(interior.places[1].world.row[3].x, 0.0f);
    EXPECT_FLOAT_EQ(interior.places[1].world.row[0].x, 1.0f);
    EXPECT_FALSE(interior.places[2].hasCamera);
    EXPECT_EQ(interior.places[2].path, nullptr);
    EXPECT_NEAR(interior.places[2].world.row[3].z, placed(-8.0f, 6.0f).z, 1e-3f);
    // The modes park their cars at the places that resolved, and each place has its path.
    ASSERT_EQ(interior.carPlacements.size(), 3u);
    // The list points at the matrices inside places, so it is valid only as long as places keeps
    // its elements where they are. The null at 1 keeps the two lists on the same index.
    EXPECT_EQ(interior.carPlacements[0], &first.world);
    EXPECT_EQ(interior.carPlacements[1], nullptr);
    EXPECT_EQ(interior.carPlacements[2], &interior.places[2].world);
    // Counts the places, not the paths: only place 0 has one.
    EXPECT_EQ(interior.cameraPathCount, 3);
    // Out of range asks fall back to place 0.
    Matrix44 m;
    ASSERT_TRUE(interior.GetPlaceMatrix(7, m));
    EXPECT_FLOAT_EQ(m.row[3].x, first.world.row[3].x);
    EXPECT_EQ(interior.GetPlacePath(-1), first.path);

    // The place camera takes its own field of view, fitted.
    interior.FocusPlace(0);
    EXPECT_EQ(service->requestedView, 7);
    // The place's 0.7 is fitted as the shop's 0.9 was. Staying under 0.9 shows that the place's
    // value was used, since the shop's came out at 0.9 or more.
    EXPECT_GE(interior.pathCamera->fov, 0.7f);
    EXPECT_LT(interior.pathCamera->fov, 0.9f);

    interior.Close();
    EXPECT_TRUE(interior.places.empty());
    EXPECT_TRUE(interior.carPlacements.empty());
    EXPECT_EQ(interior.cameraPathCount, 0);
    // Asks beyond the list fall back to place 0, so with the list empty there is nothing left to
    // give and the call fails. The reference first and the pointers into the places must not be
    // used from here on.
    EXPECT_FALSE(interior.GetPlaceMatrix(0, m));
}

TEST(SceneInterior, TheCarCamerasMoveToAPlaceTurnedToItsCarOrbitTheShownCarAndReturn)
{
    testsupport::CameraServiceScope service;
    {
        testsupport::StderrLog quiet;
        service->Init(nullptr);
    }
    SceneInterior interior;
    InteriorPlace place;
    place.hasCamera = true;
    place.camera.row[3] = {4.0f, 2.0f, -6.0f, 1.0f};
    interior.places.push_back(place);
    interior.places.push_back(InteriorPlace{});
    auto* path = dynamic_cast<CameraPath*>(service->FindCamera(7, nullptr));
    ASSERT_NE(path, nullptr);

    // A place without camera (nor path) does not move the camera.
    interior.MoveCameraToCar(1);
    EXPECT_FALSE(path->IsActive());
    interior.MoveCameraToCar(0);
    EXPECT_TRUE(path->IsActive());
    // The place's rows are the identity, so the half turn towards the car shows as rows 0 and 2
    // negated with row 1 kept; the position is not changed.
    EXPECT_FLOAT_EQ(interior.blendTarget.row[0].x, -1.0f);
    EXPECT_FLOAT_EQ(interior.blendTarget.row[1].y, 1.0f);
    EXPECT_FLOAT_EQ(interior.blendTarget.row[2].z, -1.0f);
    EXPECT_FLOAT_EQ(interior.blendTarget.row[3].x, 4.0f);
    // After the second of the blend the camera stands at the place, looking back along -Z.
    for (int i = 0; i < 30; ++i)
        path->Update(0.05f, false, false);
    // 30 steps of 0.05 s are 1.5 s, beyond the one second of the blend, so the end pose is reached
    // and held.
    EXPECT_NEAR(path->world.row[3].x, 4.0f, 1e-3f);
    EXPECT_NEAR(path->world.row[3].z, -6.0f, 1e-3f);
    EXPECT_NEAR(path->world.row[2].z, -1.0f, 1e-3f);

    // The shown car's camera orbits it; ending it gives the place camera back.
    Matrix44 car;
    car.row[3] = {4.5f, 0.0f, -6.0f, 1.0f};
    interior.PlayCarCamera(car, nullptr, 0);
    EXPECT_TRUE(interior.showcaseActive);
    EXPECT_EQ(service->requestedView, 6);
    // Sets an unfinished blend by hand, so that the 1.0 below can only come from EndCarCamera: the
    // place camera returns at its end pose instead of moving there again.
    path->blendValue = 0.25f;
    interior.EndCarCamera();
    EXPECT_FALSE(interior.showcaseActive);
    EXPECT_EQ(service->requestedView, 7);
    EXPECT_FLOAT_EQ(path->blendValue, 1.0f);
    interior.PlaceCameraAtCar(0);
    EXPECT_FLOAT_EQ(path->position.x, 4.0f);
}

namespace {

// A key list as path records hold it: an i32 count, then keys of eight floats (time, value
// x, y, z, w, tension, continuity, bias).
std::vector<uint8_t> InteriorKeyList(const std::vector<std::array<float, 5>>& keys)
{
    // Each key takes 32 bytes after the 4 of the count, so key 1 starts at byte 36. Only time and
    // value are copied; the zeros from here remain as tension, continuity and bias.
    std::vector<uint8_t> out(4 + keys.size() * 32, 0);
    const int32_t count = int32_t(keys.size());
    std::memcpy(out.data(), &count, 4);
    for (size_t i = 0; i < keys.size(); ++i)
        std::memcpy(out.data() + 4 + i * 32, keys[i].data(), 5 * sizeof(float));
    return out;
}

} // namespace

TEST(SceneInterior, APlacePathPlaysAtTheInteriorAndAPlaceWithoutCameraBlendsToItsEnd)
{
    InteriorRig rig("RMFE0076");
    testsupport::CameraServiceScope service;
    {
        testsupport::StderrLog quiet;
        service->Init(nullptr);
    }
    SceneInterior interior;
    // Two seconds from the place to 3 along X, turning a quarter about Y.
    const float s = std::sqrt(0.5f);
    const std::vector<uint8_t> positions = InteriorKeyList({{0, 0, 0, 0, 0}, {2, 3, 0, 0, 0}});
    const std::vector<uint8_t> rotations = InteriorKeyList({{0, 0, 0, 0, 1}, {2, 0, s, 0, s}});
    const std::vector<uint8_t> none = InteriorKeyList({});
    ScenaricPath path;
    path.listA = positions.data();
    path.listB = rotations.data();
    ScenaricPath empty;
    empty.listA = empty.listB = none.data();
    // Three places for three cases: a path with keys, one with empty lists and none at all. Only
    // the first two get a path record, as without a path there is nothing to make one from.
    for (const ScenaricPath* p : {static_cast<const ScenaricPath*>(&path), static_cast<const ScenaricPath*>(&empty), static_cast<const ScenaricPath*>(nullptr)}) {
        InteriorPlace place;
        place.path = p;
        if (p)
            place.pathRecord = SceneInterior::MakePathRecord(*p);
        interior.places.push_back(place);
    }
    EXPECT_FLOAT_EQ(interior.places[0].pathRecord.duration, 2.0f) << "until the latest key";
    auto* camera = dynamic_cast<CameraPath*>(service->FindCamera(7, nullptr));
    ASSERT_NE(camera, nullptr);

    // Places whose path has no keys, that have none, or that do not exist play nothing.
    for (int32_t index : {1, 2, 3, -1}) {
        // Unlike GetPlacePath, which answers -1 with the path of place 0, playing does nothing for
        // 3 and -1; a fallback would start place 0's path here.
        interior.PlayCameraPath(index, 0, 0);
        EXPECT_FALSE(camera->IsActive()) << index;
    }

    // The path is placed at the interior's origin (the spot), forwards and in reverse.
    const Vec4 origin = interior.GetOrigin(-1);
    ASSERT_FLOAT_EQ(origin.x, 100.0f);
    for (bool reverse : {false, true}) {
        // The second argument picks the direction: 0 runs from x 100 to 103 and 1 from 103 back to
        // 100.
        interior.PlayCameraPath(0, reverse ? 1 : 0, 1);
        ASSERT_TRUE(camera->IsActive()) << reverse;
        camera->Update(0.0f, false, false);
        EXPECT_NEAR(camera->world.row[3].x, origin.x + (reverse ? 3.0f : 0.0f), 1e-3f) << reverse;
        for (int i = 0; i < 40; ++i)
            camera->Update(0.05f, false, false);
        EXPECT_NEAR(camera->world.row[3].x, origin.x + (reverse ? 0.0f : 3.0f), 1e-3f) << reverse;
        EXPECT_NEAR(camera->world.row[3].z, origin.z, 1e-3f) << reverse;
    }

    // Without a camera the blend goes to the path's end pose, turned half a turn about Y.
    interior.BlendCameraToPlace(0);
    EXPECT_TRUE(camera->IsActive());
    // The target is 3 and not 103: it is kept in the path's own space, without the interior's
    // origin. The quarter turn at the end has put rows 0 and 2 on each other's axis, and the half
    // turn then reverses both.
    EXPECT_FLOAT_EQ(interior.blendTarget.row[3].x, 3.0f);
    EXPECT_NEAR(interior.blendTarget.row[0].z, -1.0f, 1e-5f);
    EXPECT_NEAR(interior.blendTarget.row[2].x, 1.0f, 1e-5f);
    EXPECT_NEAR(interior.blendTarget.row[1].y, 1.0f, 1e-5f);
    // The blend above left the camera active; without the stop the next check could not tell
    // whether a place with nothing to show started it.
    camera->Stop();
    interior.BlendCameraToPlace(2);
    EXPECT_FALSE(camera->IsActive()) << "no camera and no path";
}

TEST(SceneInterior, TheWeatherDescriptorBecomesTheScenesOverride)
{
    InteriorRig rig("RMFE0076", true);
    testsupport::ScenarioBankSpec spec;
    spec.version = 24;
    testsupport::EntityRecordSpec weather;
    weather.name = "Weather";
    weather.typeCode = testsupport::EntityTypeCode("WTHD");
    spec.entities.push_back(
        testsupport::WriteEntityRecordWith(weather, testsupport::WriteWeatherPayload("int_rain"), spec.version));
    spec.entityKeys.push_back(0x10);
    testsupport::MemoryBankFiles files;
    files.files["interior.bnk"] = testsupport::WriteScenarioBank(spec);
    Bank bank;
    ASSERT_TRUE(bank.Load(&files, "interior.bnk"));
    // The using line makes weatherOverride public in this type, so the test can read it. The scene
    // is created before the interior opens, since Open sets its override without being given the
    // scene.
    struct WeatherScene : GameModeScene {
        using GameModeScene::weatherOverride;
    } scene;
    SceneInterior interior;
    testsupport::StderrLog capture;
    interior.Open(&bank, false, true);
    const std::string log = capture.Stop();
    EXPECT_NE(log.find("Interior weather descriptor: 'int_rain'"), std::string::npos) << log;
    EXPECT_STREQ(scene.weatherOverride, "int_rain");
    EXPECT_NE(scene.GetSceneFlags() & GameModeScene::kSceneReapplyWeather, 0);
    interior.Close();
}

TEST(SceneInterior, TheFocusBlurMovesTheInteriorToTheBlurSceneAndClosingTakesItBack)
{
    InteriorRig rig("RMFE0076", true);
    testsupport::ScenarioBankSpec spec;
    testsupport::MemoryBankFiles files;
    files.files["interior.bnk"] = testsupport::WriteScenarioBank(spec);
    Bank bank;
    ASSERT_TRUE(bank.Load(&files, "interior.bnk"));
    RenderScene scenes[4];
    // The row just below kSceneFakeDof is given a scene as well, because the blur turns on both of
    // them.
    const uint32_t rows[4] = {kSceneNear, kSceneFakeDof - 1, kSceneFakeDof, kSceneSun};
    RenderManagerAccess access;
    for (int i = 0; i < 4; ++i) {
        scenes[i].CreateContent(nullptr, nullptr, nullptr, 0, "scene");
        scenes[i].SetEnabled(i == 0 || i == 3);
        access.rows[rows[i]].scene = &scenes[i];
    }
    RenderManagerAccess* previous = gpRenderManagerAccess;
    gpRenderManagerAccess = &access;
    auto holds = [](RenderScene& scene, HierarchyNode* node) {
        const auto& list = scene.GetContent()->staticHierarchies;
        return std::find(list.begin(), list.end(), node) != list.end();
    };

    SceneInterior interior;
    {
        testsupport::StderrLog quiet;
        interior.Open(&bank, false, true);
    }
    // A node made by the test takes the place of the bank's hierarchy. It is put in the near scene
    // first, because the blur moves it from there.
    RenderInstance instance;
    HierarchyNode root;
    root.instance = &instance;
    interior.rootNode = &root;
    scenes[0].AddStaticHierarchy(&root);
    interior.EnableFocusBlur();
    EXPECT_TRUE(interior.blurred);
    EXPECT_FALSE(holds(scenes[0], &root));
    EXPECT_TRUE(holds(scenes[2], &root));
    EXPECT_TRUE(scenes[1].IsEnabled());
    EXPECT_TRUE(scenes[2].IsEnabled());
    EXPECT_FALSE(scenes[3].IsEnabled()) << "the sun scene runs only with a blur step on";
    interior.EnableFocusBlur();
    EXPECT_EQ(scenes[2].GetContent()->staticHierarchies.size(), 1u) << "a second enable changes nothing";

    // Closing the blurred interior leaves no scene holding the hierarchy its unload frees.
    {
        testsupport::StderrLog quiet;
        interior.Close();
    }
    EXPECT_FALSE(interior.blurred);
    EXPECT_FALSE(holds(scenes[2], &root));
    EXPECT_FALSE(scenes[1].IsEnabled());
    EXPECT_FALSE(scenes[2].IsEnabled());
    for (RenderScene& scene : scenes)
        scene.Shutdown();
    // The variable access is a local, so the global must not keep pointing at it after the test.
    gpRenderManagerAccess = previous;
}

TEST(SceneInterior, TheMirrorNodeSetsTheReflectionPlaneAndTheWaterNodeLowersTheSea)
{
    InteriorRig rig("RMFE0076", true);
    testsupport::ScenarioBankSpec spec;
    testsupport::MemoryBankFiles files;
    files.files["interior.bnk"] = testsupport::WriteScenarioBank(spec);
    Bank bank;
    ASSERT_TRUE(bank.Load(&files, "interior.bnk"));
    SceneInterior interior;
    {
        testsupport::StderrLog quiet;
        interior.Open(&bank, false, true);
    }
    // The interior's root, its mirror 2.5 up and its water.
    RenderInstance rootInstance, mirrorInstance, waterInstance;
    mirrorInstance.hashcode = ComputeNameKey("D_REFLECT");
    mirrorInstance.world.row[3] = {0.0f, 2.5f, 0.0f, 1.0f};
    waterInstance.hashcode = ComputeNameKey("D_OCEAN");
    HierarchyNode root, mirror, water;
    root.instance = &rootInstance;
    mirror.instance = &mirrorInstance;
    water.instance = &waterInstance;
    // The three nodes form a chain by next, which the interior searches from rootNode for the name
    // keys; that is how the mirror and the water are found.
    root.next = &mirror;
    mirror.next = &water;
    interior.rootNode = &root;
    EXPECT_FLOAT_EQ(interior.FloorHeight(), 2.5f);

    MngReflection reflection;
    reflection.SetPassEnabled(false);
    interior.SetUpReflection();
    EXPECT_TRUE(reflection.IsPassEnabled()) << "a mirror floor turns the reflection pass on";
    EXPECT_TRUE(reflection.IsEnabled());
    EXPECT_EQ(reflection.GetObjects(), std::vector<HierarchyNode*>{&root});
    EXPECT_FLOAT_EQ(reflection.GetNormal().y, 1.0f);
    // Mirroring a height y in a floor at h gives 2h - y, which is why the plane holds 2 * 2.5 = 5
    // beside its normal.
    EXPECT_FLOAT_EQ(reflection.GetPlaneValue(), 5.0f) << "twice the mirror's height";
    // Lit again after another scene took the mirror plane, the interior installs its own
    // reflection again, its hierarchy reflected once.
    reflection.SetPlane(Vec4{1.0f, 0.0f, 0.0f, 0.0f}, 9.0f);
    reflection.SetPassEnabled(false);
    interior.LightingOn();
    EXPECT_TRUE(reflection.IsPassEnabled());
    EXPECT_EQ(reflection.GetObjects(), std::vector<HierarchyNode*>{&root});
    EXPECT_FLOAT_EQ(reflection.GetNormal().y, 1.0f);
    EXPECT_FLOAT_EQ(reflection.GetPlaneValue(), 5.0f);

    // The sea (at -1.8, waves 1 high) comes down only to water below -2.3.
    MngOcean ocean;
    ocean.waveAmplitude = 1.0f;
    for (const auto& [height, level] : std::vector<std::pair<float, float>>{{-2.0f, -1.8f}, {-10.0f, -10.0f}}) {
        // Reset for each case, because a case can change it. The limit of -2.3 is -1.8 less half
        // the wave height: water at -2 is above it and leaves the sea alone, water at -10 becomes
        // the new level.
        ocean.waterLevel = -1.8f;
        waterInstance.world.row[3].y = height;
        interior.LiftOceanToFloor();
        EXPECT_FLOAT_EQ(ocean.waterLevel, level) << height;
    }

    // Without a mirror the pass is off; the dressing room turns the whole reflection off.
    mirrorInstance.hashcode = ComputeNameKey("D_OTHER");
    interior.SetUpReflection();
    EXPECT_FALSE(reflection.IsPassEnabled());
    EXPECT_TRUE(reflection.IsEnabled());
    // The override makes the interior behave as in the dressing room without an engine in that
    // mode; -1 takes it away again.
    interior.modeOverride = GM_DRESSING;
    interior.SetUpReflection();
    EXPECT_FALSE(reflection.IsEnabled());
    interior.modeOverride = -1;
    mirrorInstance.hashcode = ComputeNameKey("D_REFLECT");

    {
        testsupport::StderrLog quiet;
        interior.Close();
    }
    EXPECT_TRUE(reflection.GetObjects().empty()) << "the closed interior is no longer reflected";
}

TEST(SceneInterior, TheBanksBitmapsAreFoundByTheirHashcode)
{
    InteriorRig rig("RMFE0076", true);
    testsupport::ScenarioBankSpec spec;
    testsupport::MemoryBankFiles files;
    files.files["interior.bnk"] = testsupport::WriteScenarioBank(spec);
    Bank bank;
    ASSERT_TRUE(bank.Load(&files, "interior.bnk"));
    SceneInterior interior;
    {
        testsupport::StderrLog quiet;
        interior.Open(&bank, false, true);
    }
    RuntimeRender2DB cube, back;
    ASSERT_TRUE(cube.Create(4, 4, 1, 1, 3, kBitmapNoPixels, "CUBECAR"));
    ASSERT_TRUE(back.Create(4, 4, 1, 1, 3, kBitmapNoPixels, "CUBECARB"));
    auto& bitmaps = interior.GetScenario().bitmaps;
    // The numbers 1 and 2 are the bank's keys, kept apart from the hashcodes, so that looking up 2
    // below must fail.
    bitmaps.emplace_back(1, &cube);
    bitmaps.emplace_back(2, &back);
    // Looked up by the bitmap's own hashcode, not the bank's key of the file.
    EXPECT_EQ(interior.FindResource(back.GetBitmap()->hashcode), &back);
    EXPECT_EQ(interior.FindResource(cube.GetBitmap()->hashcode), &cube);
    EXPECT_EQ(interior.FindResource(2), nullptr);
    // The two bitmaps are locals of the test and not the bank's, so they are taken out of the list
    // before the interior closes.
    bitmaps.clear();
    {
        testsupport::StderrLog quiet;
        interior.Close();
    }
}
