// The shop mode's car selection on a carousel of four offered cars: a camera move within a
// room, a fade (with "/:lockChca") to another room or over a wrap of more than two cars, the
// jump during a move, the rental agency's one-second move, "/:Price_var" in reservation shops,
// prices below 1, the first-person validation and the option generator.
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/mng_flash_localize.h"
#include "game/shop/gm_shop.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/vehicle_car.h"
#include "game_mode_table.h"
#include "player_data/achievement_checks.h"
#include "player_data/achievements_data.h"
#include "player_data/player_save.h"
#include "world/weather/gs_weather.h"
#include "render/camera/camera_showcase.h"
#include "support/camera_service_scope.h"
#include "support/flash_movies.h"
#include "support/log_capture.h"
#include "support/flash_test_player.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>
#include <string>

namespace {

// Runs the shop mode on small service functions and an empty Flash movie, and reads the outcome
// from its fields and from movie variables. The fixture installs the services, puts cars 10 to 13
// in slots 0 to 3 and clears the services afterwards. A selection passes from GMShop to its scene,
// which either moves the camera or fades, and the result is written to the movie. A move or a held
// skip stays in the scene's two times, so tests that select again set both to -1 first when the
// next choice must start from rest. Tests outside the fixture that need services install and clear
// them themselves.
int32_t gGmsOfferedSlots = 4;
// Points at a save owned by the running test, so it has to return to null before that save is
// destroyed.
PlayerSave* gGmsCareer = nullptr;

// The slots on sale run from 0 up to the count: with 4, slot 3 is offered and slot 40 is refused.
bool GmsOffers(int32_t slot) { return slot < gGmsOfferedSlots; }
IPlayerData* GmsCareer() { return gGmsCareer; }
// Car 13 costs less than 1, which the panel writes as dashes. The other price has seven digits, so
// its text must show two thousands separators.
float GmsPrice(uint32_t carId, int32_t, int32_t, int32_t) { return carId == 13 ? 0.5f : 1234567.0f; }

class ShopModeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The count is a global that the wrap test leaves at 2, so it is set again before each
        // test.
        gGmsOfferedSlots = 4;
        gGmsCareer = &career;
        ShopServices services;
        services.shopOffers = &GmsOffers;
        services.career = &GmsCareer;
        services.carPrice = &GmsPrice;
        GetShopServices() = services;
        shop.useOverrides = true;
        shop.SetMovie(movie.player);
        shop.SetLogic(std::make_unique<ShopLogicDealer>());
        // The shop's list, the carousel and the scene's slots are matched by index, so the three
        // are filled together. The car expected in a slot is 10 plus its index.
        for (int32_t i = 0; i < 4; ++i) {
            shop.carIds[i] = 10 + i;
            shop.GetCarousel().AddCar(10 + i, 0, 0, 0);
            ShopDataSlot slot;
            // Differs from the 1 second of a rental agency and from the 0 of a jump, so a test can
            // tell which time was taken.
            slot.transitionTime = 0.75f;
            shop.GetScene().slots.push_back(slot);
        }
    }
    void TearDown() override
    {
        // Runs before the fixture's members are destroyed, so no service can hand out the career
        // once it is gone.
        GetShopServices() = {};
        gGmsCareer = nullptr;
    }
    void CompleteFades()
    {
        // At most 40 steps of 0.1, or four seconds, so a fade that does not end cannot hang the
        // test.
        for (int i = 0; i < 40 && shop.GetFade().IsFading(); ++i)
            shop.GetFade().Update(0.1f, 0.0f);
    }
    std::string Text(const char* path)
    {
        char text[128] = {};
        // Keeps a variable that was not set, "(none)", apart from one holding an empty string; the
        // validation test depends on the difference.
        return movie.player->GetVariableText(path, text, sizeof text) ? text : "(none)";
    }

    // Members are destroyed in reverse order, so the shop goes first, while the movie and the
    // career it was connected to still exist.
    PlayerSave career;
    testsupport::FlashTestPlayer movie{testsupport::FlashEmptyMovie()};
    GMShop shop;
};

} // namespace

TEST_F(ShopModeTest, ACarInTheSameRoomMovesTheCameraAndOneInAnotherFades)
{
    ASSERT_EQ(shop.CountAvailableCars(), 4);
    // Slot 2 alone leaves the default room, so going from 0 to 1 stays within a room and going
    // from 0 to 2 changes it.
    shop.slotRooms[2] = 2;
    shop.SelectCar(1);
    EXPECT_EQ(shop.currentSlot, 1);
    EXPECT_EQ(shop.currentCarId, 11);
    EXPECT_FALSE(shop.GetFade().IsFading());
    EXPECT_FLOAT_EQ(shop.GetScene().transitionTime, 0.75f);
    EXPECT_EQ(movie.player->GetVariableInt("/:skipCine"), 1);

    // A choice during the move jumps at once and holds "/:skipCine" for half a second.
    shop.SelectCar(0);
    EXPECT_FLOAT_EQ(shop.GetScene().transitionTime, 0.0f);
    EXPECT_FLOAT_EQ(shop.GetScene().skipTime, 0.5f);
    // Puts the scene at rest, so the next choice is not taken as one made during a move.
    shop.GetScene().transitionTime = shop.GetScene().skipTime = -1.0f;

    shop.SelectCar(2);
    EXPECT_EQ(shop.currentSlot, 2);
    EXPECT_TRUE(shop.GetFade().IsFading());
    EXPECT_EQ(movie.player->GetVariableInt("/:lockChca"), 1);
    // The lock holds while the fade runs; both its release and the new viewpoint are checked after
    // the fade has ended.
    CompleteFades();
    EXPECT_EQ(movie.player->GetVariableInt("/:lockChca"), 0);
    EXPECT_EQ(shop.GetScene().viewpointIndex, 2);
}

TEST_F(ShopModeTest, TheWrapFromFirstToLastFadesOverMoreThanTwoCars)
{
    // With four cars the step from slot 0 to slot 3 is a wrap and fades. With two, the last car is
    // slot 1, which is also the plain next one, so the camera moves instead.
    for (int32_t offered : {4, 2}) {
        gGmsOfferedSlots = offered;
        shop.currentSlot = 0;
        shop.GetScene().transitionTime = shop.GetScene().skipTime = -1.0f;
        shop.SelectCar(offered - 1);
        EXPECT_EQ(shop.GetFade().IsFading(), offered > 2) << offered << " cars";
        CompleteFades();
    }
}

TEST_F(ShopModeTest, ARentalAgencyMovesInOneSecondWithTheCinematicSkipped)
{
    shop.GetScene().rental = true;
    // The same pair of slots fades as a wrap in the dealer's shop. Here the camera moves, and the
    // agency's one second replaces the slot's own 0.75.
    shop.GetScene().MoveToSlot(0, 3);
    EXPECT_FLOAT_EQ(shop.GetScene().transitionTime, 1.0f);
    EXPECT_FLOAT_EQ(shop.GetScene().skipTime, 0.0f);
    EXPECT_EQ(movie.player->GetVariableInt("/:skipCine"), 1);
    EXPECT_FALSE(shop.GetFade().IsFading());
}

TEST_F(ShopModeTest, PriceVariationOnlyInReservationShopsAndSmallPricesShowDashes)
{
    shop.SelectCar(0);
    // Must be read before the shop becomes a reservation shop, because the variable stays in the
    // movie once written.
    EXPECT_EQ(Text("/:Price_var"), "(none)");
    EXPECT_EQ(Text("/:TotalPrice"), "1,234,567");
    // The cast holds because SetUp gave the shop a ShopLogicDealer.
    static_cast<ShopLogicDealer*>(shop.GetLogic())->reservationShop = true;
    std::set<int32_t> seen;
    // The drawn values are not fixed by the test, so it collects 200 of them and checks their
    // range and that at least two differ. The scene is put at rest in each pass, so no selection
    // counts as a choice during a move.
    for (int i = 0; i < 200; ++i) {
        shop.GetScene().transitionTime = shop.GetScene().skipTime = -1.0f;
        shop.SelectCar(i % 2);
        seen.insert(movie.player->GetVariableInt("/:Price_var"));
    }
    for (int32_t v : seen)
        EXPECT_TRUE(v >= 0 && v <= 2) << v;
    EXPECT_GE(seen.size(), 2u);
    EXPECT_EQ(movie.player->GetVariableInt("/:IsCarInStock"), 0);

    // The car of a slot is held both here and in the carousel, and the two must agree. 13 is the
    // car priced at 0.5.
    shop.carIds[3] = 13;
    shop.GetCarousel().GetEntry(3).carId = 13;
    shop.GetScene().transitionTime = shop.GetScene().skipTime = -1.0f;
    shop.SelectCar(3);
    EXPECT_EQ(Text("/:TotalPrice"), "--");
    EXPECT_EQ(Text("/:current_price"), "--");
}

TEST_F(ShopModeTest, AFirstPersonChoiceWaitsForTheMovieToUnlockForThreeSeconds)
{
    movie.player->SetVariableInt("/:lockChca", 1);
    shop.validateTimeout = GMShop::kFirstPersonValidate;
    // Ten steps of 0.1 use up one of the three seconds. The movie is still locked, so nothing is
    // validated, but the choice stays pending and the first step after the unlock carries it out.
    for (int i = 0; i < 10; ++i)
        shop.StepValidation(0.1f);
    EXPECT_EQ(Text("/:AfterValid"), "(none)");
    movie.player->SetVariableInt("/:lockChca", 0);
    shop.StepValidation(0.1f);
    EXPECT_EQ(Text("/:AfterValid"), "car_action");
    EXPECT_FLOAT_EQ(shop.validateTimeout, 0.0f);

    // Past the three seconds nothing is validated any more.
    movie.player->SetVariableString("/:AfterValid", "");
    movie.player->SetVariableInt("/:lockChca", 1);
    shop.validateTimeout = GMShop::kFirstPersonValidate;
    // 31 steps make 3.1 seconds, one step beyond the limit, so rounding in the repeated
    // subtraction cannot leave a remainder. The unlock that follows comes too late.
    for (int i = 0; i < 31; ++i)
        shop.StepValidation(0.1f);
    movie.player->SetVariableInt("/:lockChca", 0);
    shop.StepValidation(0.1f);
    EXPECT_EQ(Text("/:AfterValid"), "");
}

TEST_F(ShopModeTest, TheCarAimedAtInFirstPersonFillsThePanelAndAChosenOneIsSelectedAndValidated)
{
    // The panel has a movie pointer of its own, which is set before the selection that makes it
    // write.
    shop.specs.movie = movie.player;
    shop.SelectCar(0);
    ASSERT_EQ(shop.specs.GetSource(), &shop.configuredCar);
    shop.ShowFirstPersonSlot(2);
    EXPECT_EQ(shop.specs.GetSource(), &shop.firstPersonCar);
    EXPECT_EQ(shop.firstPersonCar.GetCarId(), 12u);
    // Aiming at another car keeps the panel's own car to give back.
    shop.ShowFirstPersonSlot(1);
    EXPECT_EQ(shop.firstPersonCar.GetCarId(), 11u);
    // -1 means that no car is aimed at. Had the second aim saved the panel's source again,
    // firstPersonCar would come back here instead of configuredCar.
    shop.ShowFirstPersonSlot(-1);
    EXPECT_EQ(shop.specs.GetSource(), &shop.configuredCar);
    EXPECT_FALSE(shop.specsRedirected);

    // A slot not on sale is no choice; a car on sale becomes the current one, to validate.
    shop.TakeFirstPersonChoice(40);
    EXPECT_FLOAT_EQ(shop.validateTimeout, 0.0f);
    EXPECT_EQ(shop.currentSlot, 0);
    shop.TakeFirstPersonChoice(3);
    // The movie counts cars from 1, so slot 3 is written as "4".
    EXPECT_EQ(Text("/:num_car"), "4");
    EXPECT_EQ(shop.currentSlot, 3);
    EXPECT_EQ(shop.currentCarId, 13);
    EXPECT_FLOAT_EQ(shop.validateTimeout, GMShop::kFirstPersonValidate);
    shop.specs.DetachNotifier();
}

TEST(ShopModeRandom, TheOptionGeneratorFollowsItsRecurrence)
{
    GMShop shop;
    EXPECT_EQ(shop.randomState, 12345u);
    // The product and sum are kept modulo 2 to the 32nd. The full value becomes the next state and
    // only the returned option is reduced, so the range asked for does not affect later draws.
    const uint32_t next = 12345u * GMShop::kRandomMultiplier + GMShop::kRandomIncrement;
    EXPECT_EQ(shop.DrawOption(7), next % 7);
    EXPECT_EQ(shop.randomState, next);
}

TEST_F(ShopModeTest, WithoutADetailTargetNoDetailViewIsSetUpOrDrawn)
{
    // No render device: the bitmap gets no target, and nothing of the view exists.
    SceneShop& scene = shop.GetScene();
    EXPECT_FALSE(scene.SetUpDetailView());
    EXPECT_EQ(scene.detailTarget, nullptr);
    EXPECT_EQ(scene.detailMaterial, nullptr);
    EXPECT_FALSE(scene.DetailViewShown()) << "no view cinematic plays";
    // Has no result to check: the call just has to get through with the target and the material
    // both null.
    scene.AddRenderObjects();
}

TEST_F(ShopModeTest, TheSpecsPanelShowsTheSelectedCarAndFollowsItsOptions)
{
    // Static because the lambda below captures nothing and can therefore name only objects of
    // static storage.
    static FlashCarFigures figures;
    figures.displayName = "Alpha Roadster";
    gFlashCarFiguresOf = [](uint32_t carId) -> const FlashCarFigures* { return carId == 12 ? &figures : nullptr; };
    shop.specs.movie = movie.player;
    ASSERT_NE(gpMngFlashLocalize, nullptr);
    shop.SelectCar(2);
    ASSERT_EQ(shop.configuredCar.GetCarId(), 12u);
    EXPECT_EQ(shop.specs.GetSource(), &shop.configuredCar);
    EXPECT_EQ(Text("/:Current_car"), "Alpha Roadster");
    // An option change is told to the panel, which writes the car again.
    movie.player->SetVariableString("/:Current_car", "");
    // The name was emptied just before, so its return shows that the notification alone made the
    // panel write.
    shop.configuredCar.Notify(0);
    EXPECT_EQ(Text("/:Current_car"), "Alpha Roadster");
    // The hook is global and would otherwise still answer for car 12 in later tests.
    gFlashCarFiguresOf = nullptr;
    shop.specs.DetachNotifier();
}

TEST_F(ShopModeTest, ReservingAndCancellingRefreshTheStockState)
{
    auto* dealer = static_cast<ShopLogicDealer*>(shop.GetLogic());
    dealer->reservationShop = true;
    shop.SelectCar(1);
    // The message carries no car; the movie names it here, counted from 1, so "2" is slot 1 with
    // car 11.
    movie.player->SetVariableString("/:num_car", "2");
    ASSERT_TRUE(shop.OnFlashMessage(FlashCode("rese"), movie.player));
    EXPECT_EQ(career.GetCarReserve().reservedCar, 11u);
    EXPECT_EQ(movie.player->GetVariableInt("/:IsReservedCar"), 1);
    EXPECT_EQ(movie.player->GetVariableInt("/:IsCarInStock"), 1) << "the reserved car";
    shop.GetScene().transitionTime = shop.GetScene().skipTime = -1.0f;
    ASSERT_TRUE(shop.OnFlashMessage(FlashCode("unre"), movie.player));
    EXPECT_EQ(movie.player->GetVariableInt("/:IsReservedCar"), 0);
    // The career has no stock entry for car 11. It counted as in stock through the reservation
    // alone, so both flags fall together.
    EXPECT_EQ(movie.player->GetVariableInt("/:IsCarInStock"), 0);
}

TEST(ShopModeSlots, TheInteriorsCarPlacesBecomeTheCarSlotsAndTheCarsStandOnThem)
{
    GMShop shop;
    shop.useOverrides = true;
    testsupport::FlashTestPlayer movie{testsupport::FlashEmptyMovie()};
    shop.SetMovie(movie.player);
    shop.SetLogic(std::make_unique<ShopLogicDealer>());
    shop.carIds[0] = 10;
    shop.carIds[1] = 11;
    shop.carIds[2] = 12;
    SceneShop& scene = shop.GetScene();
    // Two places: the third offered car finds no slot.
    for (float x : {5.0f, -7.0f}) {
        InteriorPlace place;
        // The w of 0 is deliberate: the carousel's placement must come out with 1, as a row with w
        // 0 would be a direction and not a position.
        place.world.row[3] = {x, 1.0f, 2.0f, 0.0f};
        // The place at 5 has a camera and the one at -7 has none, which must carry over to
        // hasViewpoint.
        place.hasCamera = x > 0.0f;
        scene.GetInterior().places.push_back(place);
    }
    // The car ids and the places have to be set before this call, which builds the slots and fills
    // the carousel from them.
    scene.OnInteriorReady();
    ASSERT_EQ(scene.slots.size(), 2u);
    EXPECT_FLOAT_EQ(scene.slots[1].transform.row[3].x, -7.0f);
    EXPECT_TRUE(scene.slots[0].hasViewpoint);
    EXPECT_FALSE(scene.slots[1].hasViewpoint);
    ASSERT_EQ(scene.GetCarousel().Count(), 2);
    for (int32_t i = 0; i < 2; ++i) {
        const SceneCarEntry& entry = scene.GetCarousel().GetEntry(i);
        EXPECT_EQ(entry.carId, 10 + i);
        EXPECT_FLOAT_EQ(entry.placement.row[3].x, i == 0 ? 5.0f : -7.0f);
        EXPECT_FLOAT_EQ(entry.placement.row[3].w, 1.0f) << "a place is a point";
    }
}

TEST(ShopModeSlots, AReservationShopShowsAStockCarWithTheStockEntrysOptions)
{
    PlayerSave career;
    gGmsCareer = &career;
    ShopServices services;
    services.career = &GmsCareer;
    GetShopServices() = services;
    SavedCarReserve& reserve = career.GetCarReserve();
    // Car 11 is in stock entry 3 but in shop slot 1, so its options are found only if the entry is
    // looked up by car id and not by slot.
    reserve.stockCars[3] = 11;
    reserve.present[3] = true;
    reserve.colour[3] = 2;
    reserve.rim[3] = 1;
    reserve.interior[3] = 3;
    GMShop shop;
    shop.useOverrides = true;
    auto dealer = std::make_unique<ShopLogicDealer>();
    dealer->reservationShop = true;
    shop.SetLogic(std::move(dealer));
    shop.carIds[0] = 10;
    shop.carIds[1] = 11;
    SceneShop& scene = shop.GetScene();
    for (int i = 0; i < 2; ++i)
        scene.GetInterior().places.push_back(InteriorPlace{});
    scene.OnInteriorReady();
    ASSERT_EQ(scene.GetCarousel().Count(), 2);
    // Car 10 has no stock entry and keeps option 0 throughout.
    const SceneCarEntry& plain = scene.GetCarousel().GetEntry(0);
    EXPECT_EQ(plain.colour, 0);
    EXPECT_EQ(plain.rim, 0);
    EXPECT_EQ(plain.interior, 0);
    const SceneCarEntry& stocked = scene.GetCarousel().GetEntry(1);
    EXPECT_EQ(stocked.colour, 2);
    EXPECT_EQ(stocked.rim, 1);
    EXPECT_EQ(stocked.interior, 3);
    GetShopServices() = {};
    gGmsCareer = nullptr;
}

TEST(ShopModeWeather, TheShopTakesTheWeatherListedForItsModeAndLeavesWithModeZerosOne)
{
    GSWeather weather;
    weather.SetModeConfigName(GM_SHOP, "shop_inside");
    weather.SetModeConfigName(0, "island");
    std::vector<std::string> applied;
    GetSceneWeatherTestSeam().setConfig = [&applied](const char* name) { applied.emplace_back(name); };
    GMShop::SelectModeWeather(GM_SHOP);
    GMShop::SelectModeWeather(3) /* none listed */;
    GMShop::SelectModeWeather(0);
    GMShop::SelectModeWeather(31) /* beyond the list */;
    // The two calls without a listed name must leave no entry, so the list also proves that they
    // applied nothing.
    EXPECT_EQ(applied, (std::vector<std::string>{"shop_inside", "island"}));
    // The lambda holds a reference to the local list and must be removed before that list is
    // destroyed.
    GetSceneWeatherTestSeam() = {};
}

namespace {

// Lets a test choose the lock, the kind of unlock and the car directly. Progress is required by
// the base class and plays no part in the result.
class GmsAwardCheck : public AchievementCheck {
public:
    GmsAwardCheck(uint64_t unlock, uint32_t car, bool isLocked) : AchievementCheck(0, false)
    {
        unlockId = unlock;
        parameter = car;
        locked = isLocked;
    }
    uint32_t Progress(const AchievementsData&, uint32_t*) const override { return 0; }
};

} // namespace

TEST(ShopModeRewards, AnAwardCarIsToWinOrBoughtAndOtherCarsAreNoAwards)
{
    PlayerSave career;
    gGmsCareer = &career;
    ShopServices services;
    services.career = &GmsCareer;
    GetShopServices() = services;
    auto& checks = career.GetAchievements().Checks();
    // The first check is never consulted for a lock; car 21's award is won, 20's is not.
    checks.push_back(std::make_unique<GmsAwardCheck>(AchievementsData::kPlain, 0, true));
    checks.push_back(std::make_unique<GmsAwardCheck>(AchievementsData::kRewardCar, 20, true));
    checks.push_back(std::make_unique<GmsAwardCheck>(AchievementsData::kRewardCar, 21, false));
    checks.push_back(std::make_unique<GmsAwardCheck>(AchievementsData::kUnlockChrono, 22, true));
    // Type 1 is an award still locked, 0 no award or one won but not bought, and 2 one bought. Car
    // 22 has a locked check of another kind, 23 has none, and -1 is no car.
    const struct {
        int32_t car;
        bool bought;
        int32_t type;
    } cases[] = {{20, false, 1}, {21, false, 0}, {21, true, 2}, {22, false, 0}, {23, false, 0}, {-1, false, 0}};
    for (const auto& c : cases) {
        // A purchase stays in the career for the cases after it, so car 21 has to be tried
        // unbought first.
        if (c.bought)
            career.GetAchievements().RecordRewardCarBought(uint32_t(c.car));
        const AchievementCheck* award = nullptr;
        EXPECT_EQ(GMShop::RewardType(c.car, &award), c.type) << c.car << " " << c.bought;
        // The award is handed out for both reward cars whatever their type. Car 21 gives type 0
        // with an award, car 23 type 0 without one.
        EXPECT_EQ(award != nullptr, c.car == 20 || c.car == 21) << c.car;
    }
    GetShopServices() = {};
    gGmsCareer = nullptr;
}

TEST_F(ShopModeTest, EndingTheInspectionTurnsTheOrbitsInputOffAndGivesThePlaceCameraBack)
{
    testsupport::CameraServiceScope service;
    {
        // The block limits the log capture to the service's start-up.
        testsupport::StderrLog quiet;
        service->Init(nullptr);
    }
    auto* orbit = dynamic_cast<CameraShowcase*>(service->FindCamera(6, nullptr));
    ASSERT_NE(orbit, nullptr);
    // The orbit's flag, the interior's flag and the car control's input are separate switches.
    // They are set on first, so that EndShowCar has something to turn off in each.
    orbit->inputFlags |= CameraShowcase::kInputEnabled;
    SceneShop& scene = shop.GetScene();
    scene.GetInterior().showcaseActive = true;
    shop.GetShowCaseCarControl().inputEnabled = 1;
    scene.EndShowCar();
    EXPECT_EQ(orbit->inputFlags & CameraShowcase::kInputEnabled, 0);
    EXPECT_EQ(shop.GetShowCaseCarControl().inputEnabled, 0);
    EXPECT_FALSE(scene.GetInterior().showcaseActive);
    EXPECT_EQ(service->requestedView, 7);
}

TEST(ShopPaintFraming, TheLongestBoxAxisFramesTheCarForTheShowcaseInItsPhotoMode)
{
    struct {
        Vec4 x, y, z;
        float radius;
    } cases[] = {
        {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, 1.0f},
        {{2, 0, 0, 0}, {0, 1.4f, 0, 0}, {0, 0, 4.5f, 0}, 4.5f},
        {{3, 4, 0, 0}, {0, 0, 1, 0}, {0, 2, 0, 0}, 5.0f}, // a turned axis counts by its length
    };
    for (const auto& c : cases) {
        Matrix44 box;
        box.row[0] = c.x;
        box.row[1] = c.y;
        box.row[2] = c.z;
        EXPECT_FLOAT_EQ(ShopLogicPaint::FramingRadius(box), c.radius);
    }

    testsupport::CameraServiceScope service;
    {
        testsupport::StderrLog quiet;
        service->Init(nullptr);
    }
    auto* orbit = dynamic_cast<CameraShowcase*>(service->FindCamera(6, nullptr));
    ASSERT_NE(orbit, nullptr);
    ShopLogicPaint paint;
    CarState car;
    // The longest of the three is 4.5, which must become both the target's radius and the orbit's
    // distance.
    car.motion.dimensions = {2.0f, 1.4f, 4.5f, 0.0f};
    // Without a display the car is not framed.
    paint.FrameCar(&car);
    EXPECT_EQ(orbit->framingMode, 0);
    VehicleCar display;
    car.display = &display;
    paint.FrameCar(&car);
    EXPECT_FLOAT_EQ(paint.framingTarget.radius, 4.5f);
    EXPECT_FLOAT_EQ(orbit->distance, 4.5f);
    EXPECT_EQ(orbit->framingMode, 3);
    // The display is declared after the car and so destroyed before it; the car must not keep the
    // pointer.
    car.display = nullptr;
}
