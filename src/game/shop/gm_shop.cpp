/*
 * Runs the shop mode, where the player looks at cars, picks options, takes a test drive or buys.
 * Init chooses the logic for the spot and loads the scene; Update drives both and, once the
 * interior is built, sets up the cars and selects the first one. From then on Flash messages and
 * first-person choices lead to SelectCar, which moves the view and refills the configured car, the
 * panel, the prices and the reward state. The current slot, the current car id and the configured
 * car change together there, and the option pickers rely on them. Release undoes the global
 * switches set by Init.
 */
#include "game/shop/gm_shop.h"

#include "core/logger.h"
#include "core/rand15.h"
#include "core/text_format.h"
#include "database/gs_database.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "game/avatar/avatar_configuration.h"
#include "flash/gs_flash.h"
#include "flash/mng_flash_localize.h"
#include "game/gm_test_car.h"
#include "game/vehicle/vehicle_base.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/entity_data.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/spots.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "platform/clock.h"
#include "player_data/achievement_checks.h"
#include "player_data/achievements_data.h"
#include "player_data/player_save.h"
#include "render/camera/gs_camera.h"
#include "render/mng_shadow.h"
#include "world/environment_settings.h"
#include "world/mng_ocean.h"
#include "world/weather/gs_weather.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

GMShop* gpGMShop = nullptr;

namespace {

constexpr size_t kShopRowFlags = 144;
constexpr size_t kShopRowName = 8;

const uint8_t* GmsCurrentSpot()
{
    if (!gpScenaric || gpScenaric->currentSpotIndex < 0)
        return nullptr;
    return gpScenaric->GetSpotTables().world.Record(uint32_t(gpScenaric->currentSpotIndex));
}

} // namespace

GMShop::GMShop()
{
    std::fill(std::begin(carIds), std::end(carIds), -1);
    std::fill(std::begin(slotRooms), std::end(slotRooms), 1);
    RegisterManager(&reflection);
    RegisterManager(&logos);
    RegisterManager(&palette);
    scene.owner = this;
    // The first live shop keeps the global pointer, and the destructor clears it only for its
    // owner, so a second instance does not disturb it.
    if (!gpGMShop)
        gpGMShop = this;
}

GMShop::~GMShop()
{
    if (gpGMShop == this)
        gpGMShop = nullptr;
}

// The logic may arrive before the movie is loaded; it then gets a null movie here and the real one
// from FindMovie.
void GMShop::SetLogic(std::unique_ptr<ShopLogic> logic)
{
    shopLogic = std::move(logic);
    if (shopLogic) {
        shopLogic->owner = this;
        shopLogic->movie = movie;
    }
}

const uint8_t* GMShop::Spot() const
{
    return useOverrides ? spotOverride : GmsCurrentSpot();
}

const uint8_t* GMShop::ShopRow() const
{
    if (useOverrides)
        return shopRowOverride;
    const uint8_t* spot = Spot();
    return spot && gpDatabase ? gpDatabase->FindCarShopByName(SpotData::Key(spot)) : nullptr;
}

// A shopOffers service stands for a whole shop row, so the shop can offer cars without a database.
bool GMShop::HasShopRow() const
{
    return GetShopServices().shopOffers || ShopRow();
}

// Searches from the top slot down. The result 0 means either slot 0 or no available car at all.
int32_t GMShop::LastAvailableSlot() const
{
    for (int32_t s = kShopSlots - 1; s >= 0; --s)
        if (ShopOffers(s) && const_cast<GMShop*>(this)->GetCarousel().IsEntryFilled(s))
            return s;
    return 0;
}

// The service, when set, answers in place of the database; both are asked only for slots from 0 to
// kShopSlots - 1.
bool GMShop::ShopOffers(int32_t s) const
{
    if (const auto f = GetShopServices().shopOffers)
        return s >= 0 && s < kShopSlots && f(s);
    const uint8_t* row = ShopRow();
    return row && s >= 0 && s < kShopSlots && gpDatabase && gpDatabase->IsShopCarAvailable(row, uint32_t(s));
}

// OnSceneReady sends the movie's root to this label. A missing spot counts as a car dealer, while
// an unlisted kind or sub-kind gives an empty label.
const char* GMShop::ShopLabel(const uint8_t* spot)
{
    if (!spot)
        return "car_dealer";
    const uint8_t kind = SpotData::Kind(spot), sub = SpotData::SubKind(spot);
    if (kind == 1 || kind == 2)
        return "car_dealer";
    if (kind == 4)
        return "after_mkt";
    if (kind == 8) {
        if (sub == 0)
            return "car_wash";
        if (sub == 1 || sub == 9)
            return "car_paint";
        if (sub == 2 || sub == 3)
            return "car_rental";
    }
    return "";
}

// Steps a linear congruential generator that wraps at 32 bits and reduces it to 0..n-1, so n = 4
// gives 0 to 3. With n = 0 the result is 0, but the state still advances.
uint32_t GMShop::DrawOption(uint32_t n)
{
    randomState = randomState * kRandomMultiplier + kRandomIncrement;
    return n ? randomState % n : 0;
}

void GMShop::FormatPrice(char* buffer, float price)
{
    if (price < 1.0f) {
        std::strcpy(buffer, "--");
        return;
    }
    // As a float the limit rounds up to 2147483648, one more than an int32_t holds, so prices from
    // there on are capped before the cast. Lower prices lose their fraction: 1999.9 becomes 1999.
    FormatThousands(buffer, price >= 2147483647.0f ? INT32_MAX : int32_t(price));
}

bool GMShop::Init(EngineInstance* instance)
{
    GameModeWorldBase::Init(instance);
    if (gpMngOcean)
        gEnvironmentSwitches.ocean = true;
    const uint8_t* spot = Spot();
    SetLogic(CreateShopLogic(spot));
    const ShopLogic* pShopLogic = shopLogic.get();
    ASSERT(pShopLogic != nullptr);
    if (!pShopLogic) {
        // No logic serves this kind of spot: the shop cannot run, the player goes back to
        // the island.
        noLogic = true;
        Exit();
        if (gpEngineInstance)
            gpEngineInstance->RequestGameMode(GM_FREE_RIDE);
        return true;
    }
    const int32_t kind = shopLogic->GetKind();
    // Spots of kind 8 do not attach the interior in OnSceneReady; a missing spot does not either.
    attachInteriorAtReady = spot ? (SpotData::Kind(spot) != 8) : false;
    shopLogic->GetCarList(carIds);
    SelectModeWeather(GM_SHOP);
    scene.Load(kind == ShopLogic::kKindRental);
    scene.SetUp();
    // Inside, the shadows fall from the shop's lights and not from the cars.
    GetShadow().SetFlag(MngShadow::kFlagExteriorEnabled, true);
    GetShadow().SetFlag(MngShadow::kFlagVehiclesSuppressed, true);
    GetShadow().SetInteriorLighting(true);
    // This switch is global and would outlast the shop; Release sets it back, together with the
    // vehicle shadow flag.
    gCarsFollowWeatherLight = false;
    music.playRequested = 1;
    // The seed is the clock in milliseconds, cut to 32 bits: a counter of 50000000 at 10000000 a
    // second gives 5000. Without a frequency a fixed seed avoids dividing by zero.
    const uint64_t counter = platform::PerformanceCounter(), frequency = platform::PerformanceFrequency();
    randomState = frequency ? uint32_t(counter * 1000 / frequency) : 12345u;
    return true;
}

void GMShop::Start()
{
    GameModeScene::Start();
    // Steps of the shop's own start are not built; each start reports them.
    UNIMPLEMENTED();
    FindMovie();
    // This title remains when there is no shop row or the row has no name.
    if (movie)
        movie->SetVariableString("/:Title", "Error");
    if (const uint8_t* row = ShopRow()) {
        uint32_t flags = 0;
        // The row is raw bytes, so its fields are copied out instead of being read through a cast
        // pointer. Bit 2 of the flags keeps the shop's name as title; otherwise SelectCar replaces
        // it with the car's brand.
        std::memcpy(&flags, row + kShopRowFlags, sizeof flags);
        keepShopTitle = (flags & 2u) != 0;
        const char* name = nullptr;
        std::memcpy(&name, row + kShopRowName, sizeof name);
        if (movie && name)
            movie->SetVariableStringRef("/:Title", name);
    }
    if (gpCamera)
        if (CameraGame* camera = gpCamera->FindCamera(6, nullptr)) {
            camera->nearPlane = 0.18f;
            camera->farPlane = 5000.0f;
        }
}

// Nothing moves, the scene included, until the logic accepts the car list. The first-person steps
// come after the scene's update, so they work on this frame's carousel.
void GMShop::Update(float delta, float time)
{
    if (noLogic || !shopLogic || !shopLogic->CanUpdate(carIds))
        return;
    GameModeScene::Update(delta, time);
    // The scene fills its carousel on the frame the interior is built; the mode follows in
    // the same frame.
    scene.Update(delta);
    // The interior stays in kBuilt for a single update, so this test runs OnSceneReady once for
    // each build.
    if (scene.GetInterior().state == SceneInterior::kBuilt)
        OnSceneReady();
    shopLogic->Update(delta, time);
    StepFirstPerson();
    SyncFirstPersonCar();
    StepValidation(delta);
}

// The car bodies are collected anew each frame before the walk is updated, so it meets the cars as
// they stand now. A requested slot of -1 means no choice was made.
void GMShop::StepFirstPerson()
{
    FirstPersonMode::CollectCarouselBodies(&GetCarousel(), firstPersonBodies);
    firstPerson.SetBodies(firstPersonBodies);
    firstPerson.PickCar(&GetCarousel());
    firstPerson.Update(&scene.GetInterior(), modeCinematic);
    if (firstPerson.GetRequestedSlot() != -1)
        TakeFirstPersonChoice(firstPerson.GetRequestedSlot());
}

// Turns a carousel slot into the movie's car number, which counts available cars from 1, and then
// takes the same path as a choice made in the movie. With slots 0, 3 and 5 available, slot 3 is
// found at i = 1 and sent as "2". A slot that is not available is ignored.
void GMShop::TakeFirstPersonChoice(int32_t slot)
{
    const int32_t count = CountAvailableCars();
    for (int32_t i = 0; i < count; ++i) {
        if (GetAvailableSlot(i) != slot)
            continue;
        // First person is left before the selection so that the panel is given back first;
        // SelectCar does not attach the new car while the panel is still redirected.
        firstPerson.Leave();
        SyncFirstPersonCar();
        if (movie)
            movie->SetVariableFormat("/:num_car", "%d", int(i + 1));
        OnFlashMessage(FlashCode("chca"), movie);
        // Starts the wait of StepValidation, after SelectCar has set the reward type that it
        // reads.
        validateTimeout = kFirstPersonValidate;
        return;
    }
}

// Finishes a first-person choice once the movie has shown the car change. Each outcome zeroes the
// timer, so it happens once. If the locks outlast the timer the choice is dropped: with 0.01 left
// and a delta of 0.016, this call still tests them and the next one returns at once.
void GMShop::StepValidation(float delta)
{
    if (validateTimeout <= 0.0f)
        return;
    validateTimeout -= delta;
    // The movie clears "/:lockChca" once the car change it shows is over.
    if (!movie || movie->GetVariableInt("/:lockChca") != 0)
        return;
    // The values are those of RewardType: 0 goes on to the purchase, 1 shows the award message and
    // 2 the bought message.
    const int32_t reward = movie->GetVariableInt("/:reward_type");
    if (reward == 0) {
        if (movie->GetVariableInt("/:lockInnerView") != 0)
            return;
        validateTimeout = 0.0f;
        movie->SetVariableString("/:AfterValid", "car_action");
        movie->GotoLabel("valid", "/buy/param/sur", true);
    } else if (reward == 1 || reward == 2) {
        validateTimeout = 0.0f;
        movie->GotoLabel("wait", "/buy/param", false);
        movie->GotoLabel(reward == 1 ? "award" : "bought", "/buy/message", true);
    } else {
        validateTimeout = 0.0f;
    }
}

FlashPlayer* GMShop::FindMovie()
{
    // The movie may still load when the mode starts: it is looked for until it is there.
    if (!movie && gpFlash) {
        movie = gpFlash->GetPlayer(kMovie);
        // The logic is made in Init, possibly before the movie exists, so it is told as soon as
        // the movie is found.
        if (shopLogic)
            shopLogic->movie = movie;
    }
    return movie;
}

// Runs once the interior is built. The cinematics are installed before the purchase one is looked
// up, and the car options are drawn before SelectCar copies them into the configured car.
void GMShop::OnSceneReady()
{
    FindMovie();
    SceneInterior& interior = scene.GetInterior();
    // Slots beyond the scene's own count are put in room 1, so SelectCar can compare rooms for
    // each slot.
    for (int32_t i = 0; i < kSlots; ++i)
        slotRooms[i] = i < scene.SlotCount() ? scene.slots[size_t(i)].room : 1;
    InstallSpotCinematics(interior.spot, interior.GetScenario());
    buyCinematic = dynamic_cast<EntityCinematic*>(interior.GetScenario().FindEntity(EntityCode::kCINE, "C_BUY_CAR_I"));
    if (!buyCinematic)
        buyCinematic = dynamic_cast<EntityCinematic*>(interior.GetScenario().FindEntity(EntityCode::kCINE, "C_BUY_PART"));
    // The purchase holds its last frame until free ride takes over.
    if (buyCinematic)
        buyCinematic->stopAtEnd = false;
    if (GetIntro()) {
        if (gpCamera)
            gpCamera->SwitchToCamera(10);
    } else if (scene.firstViewpoint >= 0) {
        scene.SelectViewpoint(scene.firstViewpoint);
        if (gpCamera)
            gpCamera->SwitchToCamera(7);
    } else {
        scene.SelectViewpoint(0);
    }
    // Starts on the first available slot, the one SelectCar(0) finds below; the two being equal
    // makes it jump there instead of moving or fading. Without an available car it stays 0.
    currentSlot = 0;
    for (int32_t s = 0; s < kShopSlots; ++s)
        if (ShopOffers(s) && GetCarousel().IsEntryFilled(s)) {
            currentSlot = s;
            break;
        }
    if (movie) {
        specs.movie = movie;
        movie->GotoLabel(ShopLabel(Spot()), "/", true);
        shopLogic->movie = movie;
        shopLogic->Start();
        movie->SetVariableString("/:num_car", "1");
        movie->SetVariableInt("/:nb_cars", CountAvailableCars());
        const char* text = gpDatabase ? gpDatabase->GetString(kMessageTable, kMessageText) : nullptr;
        movie->SetVariableString("/:Message", text ? text : "");
    }
    RandomiseCarOptions();
    SelectCar(0);
    if (attachInteriorAtReady)
        scene.interiorAttached = true;
}

// Offered cars start with colour 0 and interior 0 and keep their rim; the other cars on show get
// random options.
void GMShop::RandomiseCarOptions()
{
    SceneCar& carousel = GetCarousel();
    for (int32_t s = 0; s < carousel.Count() && s < kSlots; ++s) {
        if (!carousel.IsEntryFilled(s))
            continue;
        SceneCarEntry& entry = carousel.GetEntry(s);
        const int32_t c = carIds[s];
        // In a reservation shop a car the player's reserve holds as available keeps the options it
        // already has.
        if (shopLogic->IsReservationShop() && c >= 0 && ShopCareer() &&
            ShopCareer()->GetCarReserve().IsAvailable(uint32_t(c)))
            continue;
        const bool offered = ShopOffers(s);
        int32_t drawnColour = -1;
        if (offered) {
            entry.colour = 0;
        } else if (c >= 0) {
            const int32_t n = ShopColourCount(uint32_t(c));
            // Colour 0 is left out of the draw: with 5 colours DrawOption(4) gives 0 to 3, hence
            // colours 1 to 4. With a single colour the entry keeps its own.
            if (n > 1)
                entry.colour = drawnColour = 1 + int32_t(DrawOption(uint32_t(n - 1)));
        }
        if (c < 0)
            continue;
        const int32_t rims = ShopRimCount(uint32_t(c));
        if (!offered)
            entry.rim = rims > 0 ? int32_t(DrawOption(uint32_t(rims))) : 0;
        if (offered) {
            entry.interior = 0;
        } else {
            // The number of interiors depends on the paint, so the colour must be drawn first;
            // colour 0 is used when none was drawn.
            const int32_t interiors = ShopInteriorCount(uint32_t(c), drawnColour >= 0 ? drawnColour : 0);
            if (interiors > 0)
                entry.interior = int32_t(DrawOption(uint32_t(interiors)));
        }
    }
    shopLogic->AfterCarouselBuilt();
    // The stream window is chosen once, at the first call that finds a car in the carousel; later
    // calls leave it where it is.
    if (!carouselStarted && carousel.CountCars() > 0) {
        carouselStarted = true;
        carousel.SelectStreamWindow(0);
    }
}

int32_t GMShop::CountAvailableCars() const
{
    if (!HasShopRow())
        return 0;
    int32_t n = 0;
    for (int32_t s = 0; s < kShopSlots; ++s)
        n += ShopOffers(s) && const_cast<GMShop*>(this)->GetCarousel().IsEntryFilled(s);
    return n;
}

// Returns the slot of the n-th available car, counted from 0: with slots 2, 5 and 7 available, n =
// 1 passes over 2 and returns 5. Past the end it returns 0, which looks like a real slot, so
// compare n with CountAvailableCars first.
int32_t GMShop::GetAvailableSlot(int32_t n) const
{
    int32_t found = 0;
    for (int32_t s = 0; s < kShopSlots; ++s)
        if (ShopOffers(s) && const_cast<GMShop*>(this)->GetCarousel().IsEntryFilled(s))
            if (found++ == n)
                return s;
    return 0;
}

void GMShop::FocusInteriorOnSlot(int32_t slot)
{
    if (slot >= 0 && slot < scene.SlotCount() && scene.slots[size_t(slot)].hasViewpoint) {
        scene.GetInterior().FocusPlace(slot);
        return;
    }
    // A slot without its own viewpoint sends the camera to the next place, back to 0 past the last
    // available slot: with 5 as the last, slot 3 leads to 4 and slot 5 to 0.
    const int32_t next = slot + 1 > LastAvailableSlot() ? 0 : slot + 1;
    scene.GetInterior().BlendCameraToPlace(next);
}

// The entry belongs to the carousel, so the pickers change the displayed car's options through
// this pointer.
SceneCarEntry* GMShop::CurrentEntry()
{
    SceneCar& carousel = GetCarousel();
    return currentSlot >= 0 && currentSlot < carousel.Count() ? &carousel.GetEntry(currentSlot) : nullptr;
}

// n counts available cars from 0, while the scene and carousel work with the slot found from it.
// Without cars, n = 0 still writes a placeholder name and zero prices, and a higher n changes
// nothing.
void GMShop::SelectCar(int32_t n)
{
    if (!movie || n < 0)
        return;
    if (n >= CountAvailableCars()) {
        if (n == 0) {
            movie->SetVariableString("/:current_car", kNoCarText);
            char zero[32];
            FormatThousands(zero, 0);
            movie->SetVariableString("/:current_price", zero);
            movie->SetVariableString("/:TotalPrice", zero);
        }
        return;
    }
    const int32_t s = GetAvailableSlot(n);
    if (shopLogic->IsReservationShop()) {
        const SavedCarReserve* reserve = ShopCareer() ? &ShopCareer()->GetCarReserve() : nullptr;
        const int32_t car = s < kSlots ? carIds[s] : -1;
        // 2 means the car is available in the reserve, 1 that it is reserved, and 0 neither,
        // including when there is no career or no car.
        int32_t stock = 0;
        if (reserve && car >= 0)
            stock = reserve->IsAvailable(uint32_t(car)) ? 2 : reserve->IsReservedCar(uint32_t(car)) ? 1 : 0;
        movie->SetVariableInt("/:IsCarInStock", stock);
        movie->SetVariableInt("/:Price_var", 2 * Rand15::ForThisThread().Next() / Rand15::kMax);
    }
    // The view changes in one of four ways: a jump when a transition is already running or the
    // slot is the same, a camera move within a room, and a fade between rooms.
    if (scene.InTransition()) {
        scene.JumpToSlot(s, true);
    } else if (s == currentSlot) {
        scene.JumpToSlot(s, false);
    } else if (slotRooms[s] == slotRooms[currentSlot]) {
        scene.MoveToSlot(currentSlot, s);
    } else {
        movie->SetVariableInt("/:lockChca", 1);
        MngFade& f = GetFade();
        // The slot is captured by value because the fade ends long after this call, when another
        // choice may have changed currentSlot.
        f.StartFade((f.flags & ~0xCu) | MngFade::kFlagRunning, kCarChangeFade, [this, s] { OnCarChangeFadedOut(s); });
    }
    // The old slot must lose its focus before currentSlot is overwritten, or the wrong car would
    // be released.
    GetCarousel().Unfocus(currentSlot);
    currentSlot = s;
    currentCarId = carIds[s < kSlots ? s : 0];
    GetCarousel().FocusCamera(s);
    configuredCar.Clear();
    if (const SceneCarEntry* entry = CurrentEntry(); entry && entry->carId >= 0) {
        configuredCar.Assign(uint32_t(entry->carId), entry->colour, entry->rim, entry->interior, 0);
    }
    // While first person holds the panel it shows the car being looked at, so the configured car
    // must not take it over.
    if (!specsRedirected) {
        // The panel shows the car as soon as it is chosen, then each option change.
        specs.AttachCar(&configuredCar);
        specs.Refresh(0);
    }
    if (!keepShopTitle && gpDatabase && currentCarId >= 0)
        if (const VehicleEntry* vehicle = gpDatabase->FindVehicle(uint32_t(currentCarId)))
            movie->SetVariableString("/:Title", vehicle->brandName.c_str());
    if (gpDatabase && currentCarId >= 0)
        if (const VehicleEntry* vehicle = gpDatabase->FindVehicle(uint32_t(currentCarId))) {
            std::snprintf(currentCarText, sizeof currentCarText, "%s", vehicle->displayName.c_str());
            movie->SetVariableString("/:current_car", currentCarText);
        }
    // Needs both the new car id and the configured car's options, so it follows their assignment.
    RefreshPrices();
    shopLogic->OnCarSelected(n);
    const AchievementCheck* award = nullptr;
    const int32_t reward = RewardType(currentCarId, &award);
    movie->SetVariableInt("/:reward_type", reward);
    // The lookup needs string table 15; it is set back to 0 at once because the localizer is
    // shared.
    if (reward == 1 && award && gpMngFlashLocalize) {
        // The award's own text tells the player what wins the car.
        gpMngFlashLocalize->stringTable = 15;
        gpMngFlashLocalize->SetVariableFromDB(movie, "/:MustAwardText", award->titleTextId, nullptr);
        gpMngFlashLocalize->stringTable = 0;
    }
}

// Gives 1 for an award car still locked, 2 for one already bought and 0 for the rest. The first
// check that rewards this car decides. Without a career or car, award is left unwritten, so the
// caller must initialise it.
int32_t GMShop::RewardType(int32_t carId, const AchievementCheck** award)
{
    IPlayerData* career = ShopCareer();
    if (!career || carId < 0)
        return 0;
    const AchievementsData& achievements = career->GetAchievements();
    const AchievementCheck* row = nullptr;
    for (const auto& check : achievements.Checks())
        if (check && check->unlockId == AchievementsData::kRewardCar && check->parameter == uint32_t(carId)) {
            row = check.get();
            break;
        }
    if (award)
        *award = row;
    if (!row)
        return 0;
    // An award car still to be won; one won shows as bought once it is in the garage.
    if (achievements.IsRewardCarLocked(AchievementsData::kRewardCar, uint32_t(carId)))
        return 1;
    return achievements.IsRewardCarBought(uint32_t(carId)) ? 2 : 0;
}

// The jump between rooms happens while the picture is faded out. The movie stays locked through
// the second fade, which also holds back StepValidation.
void GMShop::OnCarChangeFadedOut(int32_t slot)
{
    scene.JumpToSlot(slot, false);
    MngFade& f = GetFade();
    f.StartFade((f.flags & ~0x8u) | MngFade::kFlagRunning | MngFade::kFlagFadeIn, kCarChangeFade,
                [this] { OnCarChangeFadedIn(); });
}

void GMShop::OnCarChangeFadedIn()
{
    if (movie)
        movie->SetVariableInt("/:lockChca", 0);
}

// The total follows the option step: steps 1 and 2 pass -1 for colour and interior, step 3 for the
// interior only. At step 3, colour 4, rim 2 and interior 1 are priced as 4, 2, -1. The current
// price passes -1 for all three.
void GMShop::RefreshPrices()
{
    if (!movie || currentCarId < 0) {
        return;
    }
    const int32_t step = shopLogic ? shopLogic->GetOptionStep() : 0;
    int32_t colour = configuredCar.colourIndex, interior = configuredCar.interiorIndex;
    if (step == 1 || step == 2)
        colour = interior = -1;
    if (step == 3)
        interior = -1;
    char text[32];
    FormatPrice(text, ShopCarPrice(uint32_t(currentCarId), colour, configuredCar.rimIndex, interior));
    movie->SetVariableString("/:TotalPrice", text);
    FormatPrice(text, ShopCarPrice(uint32_t(currentCarId), -1, -1, -1));
    movie->SetVariableString("/:current_price", text);
}

// The price also goes to a shared variable, which therefore holds the one set last.
void GMShop::SetOptionPrice(const char* path, float price)
{
    if (!movie)
        return;
    char text[32];
    FormatPrice(text, price);
    movie->SetVariableString(path, text);
    movie->SetVariableString("/:cur_op_price", text);
}

namespace {

int32_t GmsPickIndex(FlashPlayer* movie, int32_t count)
{
    // The movie counts items from 1: item 3 gives index 2. Item 0 or a missing movie ends up as
    // index 0.
    const int32_t n = movie ? movie->GetVariableInt("/:num_item") - 1 : -1;
    return n < 0 ? 0 : std::min(n, count);
}

} // namespace

// The rim is kept in the configured car, used for the price and panel, and in the carousel entry,
// used for the car on show; both must be written. Listeners are told only when the index changes.
void GMShop::PickWheels()
{
    SceneCarEntry* entry = CurrentEntry();
    if (!entry || currentCarId < 0)
        return;
    const int32_t index = GmsPickIndex(movie, ShopRimCount(uint32_t(currentCarId)));
    if (index != configuredCar.rimIndex) {
        configuredCar.rimIndex = index;
        configuredCar.Notify(0);
    }
    entry->rim = index;
    GetCarousel().SetRim(currentSlot, index);
    RefreshPrices();
}

void GMShop::PickPaint()
{
    SceneCarEntry* entry = CurrentEntry();
    if (!entry || currentCarId < 0)
        return;
    const int32_t index = GmsPickIndex(movie, std::max(0, ShopColourCount(uint32_t(currentCarId))));
    // A paint mode other than 0 also counts as a change, so picking the same index again still
    // returns the car to a listed colour.
    if (index != configuredCar.colourIndex || configuredCar.paintMode != 0) {
        configuredCar.paintMode = 0;
        configuredCar.colourIndex = index;
        configuredCar.Notify(0);
    }
    if (index != entry->colour) {
        GetCarousel().SetColour(currentSlot, index);
        entry->colour = index;
        // A new paint offers its own interiors: the first one is taken.
        entry->interior = 0;
        configuredCar.interiorIndex = 0;
        GetCarousel().ApplyAppearance(currentSlot);
    }
    RefreshPrices();
}

void GMShop::PickInterior()
{
    SceneCarEntry* entry = CurrentEntry();
    if (!entry || currentCarId < 0)
        return;
    // The choice is limited by the interiors of the entry's present paint; a negative colour is
    // looked up as 0.
    const int32_t index = GmsPickIndex(movie, ShopInteriorCount(uint32_t(currentCarId), std::max(0, entry->colour)));
    if (index != configuredCar.interiorIndex) {
        configuredCar.interiorIndex = index;
        configuredCar.Notify(0);
    }
    entry->interior = index;
    GetCarousel().ApplyAppearance(currentSlot);
    if (movie)
        movie->SetVariableString("/:Option_name", " ");
    RefreshPrices();
}

void GMShop::SetShowcaseActive(bool active)
{
    showCaseCarControl.inputEnabled = active ? 1 : 0;
}

void GMShop::SyncFirstPersonCar()
{
    // -2 stands for not being in first person. Any negative slot makes ShowFirstPersonSlot give
    // the panel back.
    ShowFirstPersonSlot(firstPerson.IsActive() ? firstPerson.GetCurrentSlot() : -2);
}

// Lends the data panel to the car looked at in first person and returns it afterwards. The same
// slot again does nothing, so it can be called each frame.
void GMShop::ShowFirstPersonSlot(int32_t a)
{
    static constexpr const char* kDataSprite = "/buy/data";
    if (a == shownFirstPersonSlot)
        return;
    shownFirstPersonSlot = a;
    if (a >= 0) {
        // The panel's source is saved only on the first redirection; walking from one car to the
        // next would otherwise save firstPersonCar as the source to restore.
        if (!specsRedirected) {
            savedSpecsSource = dynamic_cast<GarageSlot*>(specs.GetSource());
            specsRedirected = true;
        }
        // Cleared first, so an empty slot or one beyond the carousel shows no car instead of the
        // previous one.
        firstPersonCar.Clear();
        if (a < GetCarousel().Count())
            if (const SceneCarEntry& entry = GetCarousel().GetEntry(a); entry.carId >= 0)
                firstPersonCar.Assign(uint32_t(entry.carId), entry.colour, entry.rim, entry.interior, 0);
        specs.AttachCar(&firstPersonCar);
        specs.Refresh(0);
        FirstPersonMode::RefreshSprite(movie, kDataSprite);
        firstPerson.BindMovie(kMovie, kDataSprite);
        return;
    }
    if (specsRedirected) {
        specs.AttachCar(savedSpecsSource);
        if (savedSpecsSource)
            specs.Refresh(0);
        FirstPersonMode::RefreshSprite(movie, kDataSprite);
        savedSpecsSource = nullptr;
        specsRedirected = false;
    }
    firstPerson.DropMovieBindings();
}

// The car, its options and the passenger are handed to the test mode before this mode exits, while
// the carousel and the interior's scenario can still be read.
void GMShop::StartTestDrive()
{
    const SceneCarEntry* entry = CurrentEntry();
    GMTestCar::SetCar(currentCarId, entry ? entry->colour : -1, entry ? entry->rim : -1, entry ? entry->interior : -1);
    GMTestCar::SetDuration(120.0f);
    // The hostess rides along in the interior's own configuration, else the default one.
    const char* hostess = "shop_lamborghini";
    if (const auto* pnj = dynamic_cast<const EntityPnj*>(
            scene.GetInterior().GetScenario().FindEntity(EntityCode::kCPNJ, "Hostess"));
        pnj && pnj->configurationName)
        hostess = pnj->configurationName;
    LoadAvatarConfigurationByName(GMTestCar::GetPassengerConfig(), hostess);
    GetCarousel().Unfocus(currentSlot);
    Exit();
    if (gpEngineInstance)
        gpEngineInstance->RequestGameMode(GM_TEST_CAR);
}

// The shop logic may take any message first. Returning true ends the handling, false leaves the
// message to the caller.
bool GMShop::OnFlashMessage(uint32_t message, FlashPlayer* sender)
{
    if (shopLogic && shopLogic->OnFlashMessage(message, sender))
        return true;
    switch (message) {
    case FlashCode("chca"): {
        char text[32] = {};
        // The number arrives as text counted from 1, so "3" selects car 2. Text without a number
        // reads as 0 and becomes -1, which SelectCar ignores.
        if (movie && movie->GetVariableText("/:num_car", text, sizeof text))
            SelectCar(int32_t(std::strtol(text, nullptr, 10)) - 1);
        return true;
    }
    case FlashCode("bpof"):
    case FlashCode("bpon"):
    case FlashCode("rdmo"):
        return true;
    case FlashCode("tstk"):
        StartTestDrive();
        return true;
    case FlashCode("cain"):
        scene.TakeCarControl();
        return true;
    case FlashCode("shin"):
        scene.ShowCar();
        return true;
    case FlashCode("caou"):
        scene.ReleaseCarControl();
        return true;
    case FlashCode("shou"):
        scene.EndShowCar();
        return true;
    case FlashCode("quin"):
        SetShowcaseActive(false);
        return true;
    case FlashCode("quou"):
        SetShowcaseActive(true);
        return true;
    case FlashCode("gofr"):
        // The framework takes the player to free ride.
        GetCarousel().Unfocus(currentSlot);
        return false;
    default:
        return false;
    }
}

// The shop logic comes first, then the base scene; only events that both decline reach the cases
// below.
bool GMShop::OnCinematicEvent(int32_t event, EntityCinematic* cinematic)
{
    if (shopLogic && shopLogic->OnCinematicEvent(event, cinematic))
        return true;
    if (GameModeScene::OnCinematicEvent(event, cinematic))
        return true;
    switch (event) {
    case 0:
    case 5:
        return true;
    case 3:
        // The purchase cinematic and the intro keep the view they have.
        if (cinematic == buyCinematic || GetIntro())
            return true;
        if (!GetLoop() && shopLogic && shopLogic->GetKind() != ShopLogic::kKindPaint && gpCamera)
            gpCamera->SwitchToCamera(7);
        // While the tutorial runs, the scene is flagged as paused and the movies are not resumed
        // here.
        if (gpScenaric && (gpScenaric->GetTutorial().IsRunning()))
            SetSceneFlag(kSceneIntroPaused, true);
        else
            PauseLevelOneMovies(false);
        return true;
    case 6:
        // buyCinematic is null in an interior without one, so an event without a cinematic must
        // not match it.
        if (cinematic && cinematic == buyCinematic) {
            Exit();
            if (gpEngineInstance)
                gpEngineInstance->RequestGameMode(GM_FREE_RIDE);
        }
        return true;
    default:
        return false;
    }
}

void GMShop::Draw(float delta, float time)
{
    GameModeScene::Draw(delta, time);
    scene.AddRenderObjects();
}

void GMShop::Stop()
{
    firstPerson.Leave();
    GameModeScene::Stop();
    UNIMPLEMENTED();
    if (shopLogic)
        shopLogic->Stop();
}

// The logic goes before the scene it worked with, and the panel is detached from its car and movie
// so that it holds neither after the mode ends.
void GMShop::Release()
{
    firstPerson.Leave();
    GameModeWorldBase::Release();
    shopLogic.reset();
    gCarsFollowWeatherLight = true;
    GetShadow().SetFlag(MngShadow::kFlagVehiclesSuppressed, false);
    scene.Shutdown();
    scene.Release();
    specs.DetachNotifier();
    specs.movie = nullptr;
    SelectModeWeather(0);
}

// A mode out of range or without a configuration name leaves the present weather as it is. The
// test seam, when set, receives the name in place of the weather service.
void GMShop::SelectModeWeather(int32_t modeId)
{
    if (!gpWeather || modeId < 0 || modeId >= kWeatherModeCount)
        return;
    const std::string& name = gpWeather->GetModeConfigName(modeId);
    if (name.empty())
        return;
    if (GetSceneWeatherTestSeam().setConfig)
        GetSceneWeatherTestSeam().setConfig(name.c_str());
    else
        gpWeather->SetConfig(name.c_str());
}
