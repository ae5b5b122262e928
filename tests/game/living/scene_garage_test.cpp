// The garage scene over a garage, a fade and an interior of the test's own: the pages of the
// garage view, the page fade, the placements a page takes, the default bank and the camera's
// follow bit while the garage is open.
#include "filesystem/file_settings.h"
#include "flash/mng_fade.h"
#include "game/living/scene_garage.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "player_data/career_hooks.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_garage.h"
#include "render/camera/gs_camera.h"

#include "support/bnk_writer.h"
#include "support/camera_service_scope.h"
#include "support/memory_bank_files.h"
#include <gtest/gtest.h>

#include <memory>

namespace {

// A placement given and not applied yet (to apply, or as soon as the car is built).
bool IsPlacementPending(const SceneCarEntry& entry)
{
    return entry.placementState == 1 || entry.placementState == 3;
}

constexpr uint64_t kGarageHouse = 10;

// A house of 3 places whose garage holds `cars` cars (the test gives the house more slots
// than places, so that the view runs over several pages), the current one first.
struct GarageRig {
    Driver driver;
    Garage garage;
    MngFade fade;
    SceneGarage scene;
    Garage* savedGarage = gpGarage;

    explicit GarageRig(int32_t cars)
    {
        GetCareerHooks().housePlaces = [](uint64_t key) { return key == kGarageHouse ? 3 : -1; };
        garage.BindDriver(&driver);
        driver.Init("Ada", 1, 0, 0, 0, 0, 0, 0);
        driver.BindGarage(&garage);
        for (int32_t i = 0; i < cars; ++i) {
            garage.slots[i].houseKey.Set64(kGarageHouse);
            garage.slots[i].Assign(uint32_t(100 + i), 0, 0, 0, uint32_t(1 + i));
        }
        garage.RefreshCount();
        driver.SetCurrentHouse(kGarageHouse);
        driver.currentCar = 0;
        gpGarage = &garage;
        scene.SetFade(&fade);
    }
    ~GarageRig()
    {
        gpGarage = savedGarage;
        GetCareerHooks().housePlaces = nullptr;
    }
};

} // namespace

TEST(SceneGarage, AViewIndexLiesOnItsPageAtItsPosition)
{
    struct Case {
        int32_t view, places, page, position;
    } cases[] = {{0, 3, 0, 0}, {3, 3, 0, 3}, {4, 3, 1, 0}, {9, 3, 2, 1}, {5, 0, 5, 0}};
    for (const Case& c : cases) {
        const GaragePagePlace place = ComputeGaragePagePlace(c.view, c.places);
        EXPECT_EQ(place.page, c.page) << c.view << " of " << c.places;
        EXPECT_EQ(place.position, c.position) << c.view << " of " << c.places;
    }
}

TEST(SceneGarage, APageShowsPlacesPlusOneCarsOnNoMorePlacementsThanTheInteriorHas)
{
    GarageRig rig(6);
    ASSERT_EQ(rig.garage.CountCurrentHouseEntries(), 6);
    const Matrix44 placement = [] {
        Matrix44 m;
        m.row[3] = Vec4{5.0f, 0.0f, 1.0f, 1.0f};
        return m;
    }();
    rig.scene.carPlacements = {&placement, nullptr};
    rig.scene.ShowPage(0);
    SceneCar& ring = rig.scene.GetCarDisplay();
    ASSERT_EQ(ring.Count(), 4);
    EXPECT_TRUE(IsPlacementPending(ring.GetEntry(0)));
    EXPECT_FLOAT_EQ(ring.GetEntry(0).placement.row[3].x, 5.0f);
    EXPECT_TRUE(IsPlacementPending(ring.GetEntry(1))) << "a placement without a record is the identity";
    EXPECT_FLOAT_EQ(ring.GetEntry(1).placement.row[3].x, 0.0f);
    EXPECT_FALSE(IsPlacementPending(ring.GetEntry(2))) << "the interior has two placements";
    EXPECT_FALSE(IsPlacementPending(ring.GetEntry(3)));
    // The rig has no car-dealer bank to install.
    EXPECT_FALSE(ring.IsDealerInstalled());
    // Page 1 keeps empty entries before its cars, so that ring and view indices agree.
    rig.scene.ShowPage(1);
    ASSERT_EQ(ring.Count(), 6);
    EXPECT_EQ(ring.GetEntry(0).carId, -1);
    EXPECT_EQ(ring.GetEntry(4).desc, &rig.garage.GetCarInCurrentHouse(4));
    EXPECT_TRUE(IsPlacementPending(ring.GetEntry(4)));
    EXPECT_EQ(rig.scene.GetShownPage(), 1);
    // A page whose first car lies beyond the garage view is not shown.
    rig.scene.ShowPage(2);
    EXPECT_EQ(rig.scene.GetShownPage(), 1);
}

TEST(SceneGarage, ACarOfAnotherPageFadesOutRebuildsAndFadesInACarOfThisPageMovesTheCamera)
{
    GarageRig rig(6);
    rig.scene.ShowPage(0);
    rig.scene.SelectCar(2);
    EXPECT_FALSE(rig.fade.IsFading());
    EXPECT_EQ(rig.scene.cameraCar, 2);
    EXPECT_EQ(rig.scene.GetSelectedCar(), 2);

    rig.scene.SelectCar(4);
    EXPECT_EQ(rig.scene.GetSelectedCar(), 4);
    ASSERT_TRUE(rig.fade.IsFading());
    EXPECT_FLOAT_EQ(rig.fade.duration, 0.5f);
    EXPECT_FALSE(rig.fade.flags & MngFade::kFlagFadeIn);
    EXPECT_EQ(rig.scene.GetShownPage(), 0) << "the page waits for the fade";
    // The fade runs out: page 1 is built, car 4 selected, the camera at its place, and the fade
    // back in starts.
    for (int frame = 0; frame < 20 && rig.scene.GetShownPage() == 0; ++frame)
        rig.fade.Update(0.05f, 0.0f);
    EXPECT_EQ(rig.scene.GetShownPage(), 1);
    EXPECT_EQ(rig.scene.GetCarDisplay().GetSteerIndex(), 4) << "the camera focuses car 4";
    EXPECT_EQ(rig.scene.cameraCar, 0);
    EXPECT_TRUE(rig.fade.IsFading());
    EXPECT_TRUE(rig.fade.flags & MngFade::kFlagFadeIn);
    EXPECT_FLOAT_EQ(rig.fade.duration, 0.5f);
}

TEST(SceneGarage, TheGarageFallsBackToTheDefaultBankAndHoldsTheCameraWhileOpen)
{
    testsupport::CameraServiceScope camera;
    // The interior's scenario installs through the scenario service.
    GSScenaric scenaric;
    GarageRig rig(2);
    rig.scene.Open(false);
    EXPECT_EQ(rig.scene.GetBankPath(), GetFileServiceSettings().ResourceRoot() + SceneGarage::kDefaultBank);
    EXPECT_FALSE(rig.scene.IsOpen()) << "the bank is not there";

    testsupport::MemoryBankFiles files;
    files.files["garage.bnk"] = testsupport::WriteBnk({{"Interior\\box.dat", 1, 1, {1, 2, 3, 4}}});
    ASSERT_TRUE(rig.scene.GetBank().Load(&files, "garage.bnk"));
    camera->viewFlags |= GSCamera::kViewFollowPlayer;
    rig.scene.Open(false);
    EXPECT_TRUE(rig.scene.IsOpen());
    EXPECT_FALSE(camera->viewFlags & GSCamera::kViewFollowPlayer);
    // Built over the next frames: page 0 is shown once the interior is built.
    for (int frame = 0; frame < 4; ++frame)
        rig.scene.Update();
    EXPECT_EQ(rig.scene.state, SceneInterior::kLive) << rig.scene.GetScenario().state;
    EXPECT_EQ(rig.scene.GetCarDisplay().Count(), 2);
    rig.scene.Close();
    EXPECT_FALSE(rig.scene.IsOpen());
    EXPECT_EQ(rig.scene.GetCarDisplay().Count(), 0);
    EXPECT_TRUE(camera->viewFlags & GSCamera::kViewFollowPlayer);
}
