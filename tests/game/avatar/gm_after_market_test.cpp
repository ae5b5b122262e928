// The after-market interior over a scenario service and bank files of the test's own: the
// default interior without a spot, the two parked cars of a spot's placements, and their
// placements.
#include "filesystem/file_settings.h"
#include "game/avatar/gm_after_market.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"
#include "render/camera/gs_camera.h"

#include "support/bnk_writer.h"
#include "support/camera_service_scope.h"
#include "support/memory_bank_files.h"
#include "support/spot_table_writer.h"
#include <gtest/gtest.h>

#include <vector>

// Opens the after-market interior first without a spot, then at a shop from a spot table.
// OpenInterior picks the bank path from the current spot, or the default without one, and with a
// loaded bank opens the interior and fills the carousel; PlaceCars then moves the cars to the
// interior's placements. Spot, bank and placements are therefore set up before OpenInterior runs.
TEST(AfterMarket, WithoutASpotTheDefaultInteriorIsAskedForAndNoCarIsParked)
{
    GSScenaric service;
    GMAfterMarket mode;
    mode.OpenInterior();
    EXPECT_EQ(mode.GetBankPath(), GetFileServiceSettings().ResourceRoot() + "Interior/IAM_E.bnk");
    EXPECT_EQ(mode.GetCars().Count(), 0);
    EXPECT_FALSE(mode.GetInterior().IsOpen());
}

TEST(AfterMarket, TheSpotsFirstTwoPlacementsParkTheTwoCarsOnce)
{
    testsupport::CameraServiceScope camera;
    GSScenaric service;
    const testsupport::MainSpot shop{0x51, "EAM_T01", 1.0f, 2.0f, 8};
    const std::vector<uint8_t> world = testsupport::WriteSpotTableEntry(testsupport::WriteMainSpotTable({shop}));
    service.GetSpotTables().world.Attach(world.data(), uint32_t(world.size()));
    // Selects the shop, the table's only entry, so its index is 0.
    service.currentSpotIndex = 0;

    GMAfterMarket mode;
    testsupport::MemoryBankFiles files;
    files.files["shop.bnk"] = testsupport::WriteBnk({{"Interior\\box.dat", 1, 1, {1, 2, 3, 4}}});
    // The interior opens from this bank; the test above loads none and its interior stays closed.
    ASSERT_TRUE(mode.GetBank().Load(&files, "shop.bnk"));
    Matrix44 placements[3];
    // Row 3 gets x = 10, 20 and 30 to tell the placements apart, and w = 0, so the w of 1 checked
    // at the end must come from PlaceCars.
    for (int i = 0; i < 3; ++i)
        placements[i].row[3] = Vec4{float(10 * (i + 1)), 0.0f, 0.0f, 0.0f};
    mode.GetInterior().carPlacements = {&placements[0], &placements[1], &placements[2]};
    // Set beforehand so that the later check proves OpenInterior clears it.
    camera->viewFlags |= GSCamera::kViewFollowPlayer;

    mode.OpenInterior();
    // The spot's name gives the file name with its leading E turned into I: EAM_T01 becomes
    // IAM_T01.
    EXPECT_EQ(mode.GetBankPath(), GetFileServiceSettings().ResourceRoot() + "Interior/IAM_T01.bnk");
    EXPECT_TRUE(mode.GetInterior().IsOpen());
    SceneCar& cars = mode.GetCars();
    ASSERT_EQ(cars.Count(), 2) << "a third placement is never used";
    EXPECT_EQ(cars.GetEntry(0).carId, 118);
    EXPECT_EQ(cars.GetEntry(1).carId, 114);
    EXPECT_TRUE(cars.closed);
    EXPECT_EQ(cars.GetWindow()[0], 0);
    EXPECT_FALSE(camera->viewFlags & GSCamera::kViewFollowPlayer);
    mode.OpenInterior();
    EXPECT_EQ(cars.Count(), 2) << "a prepared carousel takes no more cars";

    mode.PlaceCars();
    EXPECT_FLOAT_EQ(cars.GetEntry(0).placement.row[3].x, 10.0f);
    EXPECT_FLOAT_EQ(cars.GetEntry(1).placement.row[3].x, 20.0f);
    EXPECT_FLOAT_EQ(cars.GetEntry(1).placement.row[3].w, 1.0f);
}
