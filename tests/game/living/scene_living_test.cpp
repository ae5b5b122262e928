// The living room and the agency over a scenario service of the test's own: the bank of the
// current house spot, and the default interiors when no house spot is resolved.
#include "filesystem/file_settings.h"
#include "game/living/scene_estates.h"
#include "game/living/scene_living.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"
#include "render/camera/gs_camera.h"

#include "support/camera_service_scope.h"
#include "support/bnk_writer.h"
#include "support/log_capture.h"
#include "support/memory_bank_files.h"
#include "support/spot_table_writer.h"
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A scenario service whose world spot table holds the house "EPH_L1B" (or nothing).
struct LivingSpots {
    GSScenaric service;
    // Held as a member so the bytes handed to Attach as pointer and size outlive the constructor.
    std::vector<uint8_t> world;

    // With withSpots false no table is attached at all, which differs from an attached table with
    // current at -1: the first test expects a default bank only in the second case.
    explicit LivingSpots(bool withSpots, int32_t current)
    {
        if (withSpots) {
            testsupport::MainSpot house{0x42, "EPH_L1B", 10.0f, 20.0f, 0};
            world = testsupport::WriteSpotTableEntry(testsupport::WriteMainSpotTable({house}));
            service.GetSpotTables().world.Attach(world.data(), uint32_t(world.size()));
        }
        // Index 0 is the one house written above; -1 selects no spot.
        service.currentSpotIndex = current;
    }
};

std::string LivingRoot()
{
    return GetFileServiceSettings().ResourceRoot();
}

} // namespace

TEST(SceneLiving, TheHouseSpotNamesTheBankAndWithoutOneTheDefaultServesUnlessTheIslandHasNoSpots)
{
    testsupport::CameraServiceScope camera;
    {
        LivingSpots spots(true, 0);
        SceneLiving living;
        living.LoadBank();
        // The house name gives the file name with its first letter exchanged: "EPH_L1B" becomes
        // "LPH_L1B".
        EXPECT_EQ(living.GetBankPath(), LivingRoot() + "Interior/LPH_L1B.bnk");
    }
    {
        // The island has a spot table but no current spot, so Load warns and takes the default
        // bank.
        LivingSpots spots(true, -1);
        SceneLiving living;
        testsupport::StderrLog log;
        living.Load();
        const std::string text = log.Stop();
        EXPECT_NE(text.find("[WARN]  game/living/scene_living.cpp:"), std::string::npos) << text;
        EXPECT_NE(text.find("No house spot resolved; falling back to 'Interior/LPH_L3A.bnk'"), std::string::npos) << text;
        EXPECT_EQ(living.GetBankPath(), LivingRoot() + "Interior/LPH_L3A.bnk");
        // A bank that does not load leaves the living room closed.
        EXPECT_FALSE(living.GetInterior().IsOpen());
    }
    {
        LivingSpots spots(false, -1);
        SceneLiving living;
        testsupport::StderrLog log;
        living.Update();
        // Without any spots Update neither warns nor settles on a path.
        EXPECT_EQ(log.Stop().find("No house spot resolved"), std::string::npos);
        EXPECT_TRUE(living.GetBankPath().empty());
    }
}

TEST(SceneEstates, TheAgencyFallsBackToTheDefaultAgency)
{
    LivingSpots spots(true, -1);
    SceneEstates estates;
    estates.Load();
    EXPECT_EQ(estates.GetBankPath(), LivingRoot() + "Interior/ire_a.bnk");
    EXPECT_FALSE(estates.GetInterior().IsOpen());
}

TEST(SceneLiving, TheCameraStaysInTheLivingRoomWhileItIsOpen)
{
    // Declared before the scene, so the camera service is still there when the scene is destroyed.
    testsupport::CameraServiceScope camera;
    LivingSpots spots(true, 0);
    SceneLiving living;
    testsupport::MemoryBankFiles files;
    files.files["living.bnk"] = testsupport::WriteBnk({{"Interior\\room.dat", 1, 1, {1, 2, 3, 4}}});
    // The bank is filled from memory by hand, so that Load below can open the interior without a
    // file on disk.
    ASSERT_TRUE(living.GetBank().Load(&files, "living.bnk"));
    // Set beforehand so the test sees both halves: Load clears the flag and Close sets it again.
    camera->viewFlags |= GSCamera::kViewFollowPlayer;
    living.Load();
    EXPECT_TRUE(living.GetInterior().IsOpen());
    EXPECT_FALSE(camera->viewFlags & GSCamera::kViewFollowPlayer);
    living.Close();
    EXPECT_FALSE(living.GetInterior().IsOpen());
    EXPECT_TRUE(camera->viewFlags & GSCamera::kViewFollowPlayer);
}
