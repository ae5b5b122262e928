/*
 * Runs the rules of four kinds of shop: a dealer, a paint shop, a rental agency and a tuning shop,
 * with CreateShopLogic choosing one from the spot's kind and sub-kind. The shop movie drives it: a
 * four-character message reaches OnFlashMessage, which reads movie variables, asks the database
 * and the career through the Shop helpers, and writes prices and flags back for the movie to show.
 * Longer actions continue through callbacks, namely garage notifications for the dealer and
 * cinematic events for paint and tuning. GetCarList must run before Start in the dealer, whose
 * Start reads a flag set there. What Start changes in the world, such as hidden details or lowered
 * doors, Stop puts back.
 */
#include "game/shop/shop_logic.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "core/text_format.h"
#include "database/gs_database.h"
#include "filesystem/file_settings.h"
#include "flash/entities/flash_render_hooks.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/implementation/flash_draw.h"
#include "flash/implementation/flash_sprite.h"
#include "game/mng_hud.h"
#include "flash/mng_flash_localize.h"
#include "game/mechanism/race_results.h"
#include "game/scenaric/entity/entity_driver.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "game/scenaric/spots.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "game/shop/gm_shop.h"
#include "game/shop/mng_color_palette.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_colors.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_base.h"
#include "game/vehicle/vehicle_resources.h"
#include "database/car_physics_row.h"
#include "ai/ai_random.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "player_data/player_save.h"
#include "player_data/saved_driver.h"
#include "render/camera/camera_showcase.h"
#include "render/camera/gs_camera.h"
#include "world/details/gs_details.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr uint32_t kShopBirds = 0x62697264;  // "bird"
constexpr uint32_t kShopPapers = 0x70617072; // "papr"

// The fixed car lists of a shop without a spot or shop row, by the spot's sub-kind.
constexpr int32_t kDealerCarsSub3[] = {1009, 1011, 1012, 1, 116, 112, 1044, 204, 205};
constexpr int32_t kDealerCarsSub2[] = {117, 118};
constexpr int32_t kDealerCarsOther[] = {204, 1042, 205};
// A position in this list is a position in carIds, so the -1 at positions 0 and 6 leaves those two
// places without a car.
constexpr int32_t kRentalCars[] = {-1, 1009, 1044, 116, 114, 115, -1, 1009, 1044, 116, 114};
constexpr int32_t kTuningCars[] = {117, 118};

// The record lies in the scenario's world spot table and is not copied. Null means there is no
// scenario or no current spot (a negative index).
const uint8_t* ShopCurrentSpot()
{
    if (!gpScenaric || gpScenaric->currentSpotIndex < 0)
        return nullptr;
    return gpScenaric->GetSpotTables().world.Record(uint32_t(gpScenaric->currentSpotIndex));
}

// The spot's key is the name under which the database files the shop. Any missing link, be it
// scenario, spot or database, gives null, and the car lists then fall back to the fixed arrays
// above.
const uint8_t* ShopCurrentRow()
{
    const uint8_t* spot = ShopCurrentSpot();
    return spot && gpDatabase ? gpDatabase->FindCarShopByName(SpotData::Key(spot)) : nullptr;
}

// All 128 places are cleared first, so whatever lies past the copied list reads as "no car". The
// count must not exceed 128, as it is not checked here.
void ShopFillList(int32_t carIds[128], const int32_t* list, size_t count)
{
    std::fill(carIds, carIds + 128, -1);
    std::copy(list, list + count, carIds);
}

// Prices go to the movie as formatted text. The paint and rental logics later read such text back
// with ShopDigitsToInt, which looks at the digits alone.
void ShopSetPrice(FlashPlayer* movie, const char* path, float price)
{
    if (!movie)
        return;
    char text[32];
    GMShop::FormatPrice(text, price);
    movie->SetVariableString(path, text);
}

void ShopSetInt(FlashPlayer* movie, const char* path, int32_t value)
{
    if (movie)
        movie->SetVariableInt(path, value);
}

void ShopSetText(FlashPlayer* movie, const char* path, const char* text)
{
    if (movie)
        movie->SetVariableString(path, text ? text : "");
}

// A missing movie, a missing variable and a text without a leading number all read as 0. Callers
// that expect a number counted from 1 subtract 1, so 0 turns into -1, "nothing chosen".
int32_t ShopReadInt(FlashPlayer* movie, const char* path)
{
    char text[64] = {};
    if (!movie || !movie->GetVariableText(path, text, sizeof text))
        return 0;
    return int32_t(std::strtol(text, nullptr, 10));
}

// The career's garage comes first, so that lookups here see the same slots that the career's own
// BuyCar and SellCar calls work on. The global garage serves when there is no career; the result
// can still be null.
Garage* ShopGarage()
{
    if (IPlayerData* career = ShopCareer())
        return &career->GetGarage();
    return gpGarage;
}

} // namespace

SavedCarReserve* ShopReserve()
{
    IPlayerData* career = ShopCareer();
    return career ? &career->GetCarReserve() : nullptr;
}

namespace {

// The shop is left before the mode change is requested. Without an engine instance the shop is
// still left, but no mode is asked for.
void ShopRequestFreeRide(GMShop* owner)
{
    if (owner)
        owner->Exit();
    if (gpEngineInstance)
        gpEngineInstance->RequestGameMode(GM_FREE_RIDE);
}

} // namespace

// The table of replaceable functions, built on first use and shared by all callers. While an entry
// is set, the matching helper below calls it instead of the database; an empty entry means the
// normal path.
ShopServices& GetShopServices()
{
    static ShopServices services;
    return services;
}

// May return null, so callers test the result before they touch money, garage or statistics.
IPlayerData* ShopCareer()
{
    if (const auto f = GetShopServices().career)
        return f();
    return MechanismCareer();
}

float ShopCarPrice(uint32_t carId, int32_t colour, int32_t rim, int32_t interior)
{
    if (const auto f = GetShopServices().carPrice)
        return f(carId, colour, rim, interior);
    return gpDatabase ? gpDatabase->GetCarPrice(carId, colour, rim, interior) : 0.0f;
}

// With a price function installed, the half price is derived from that function, so that full and
// half price come from one source. The database's own half price is used when the full price comes
// from the database too.
float ShopCarPriceHalf(uint32_t carId, int32_t colour, int32_t rim, int32_t interior)
{
    if (GetShopServices().carPrice || !gpDatabase)
        return ShopCarPrice(carId, colour, rim, interior) / 2.0f;
    return gpDatabase->GetCarPriceHalf(carId, colour, rim, interior);
}

// A car the database does not know counts as a car, not as a bike.
bool ShopCarIsBike(uint32_t carId)
{
    if (const auto f = GetShopServices().isBike)
        return f(carId);
    if (!gpDatabase)
        return false;
    const uint8_t* car = gpDatabase->FindCar(carId);
    return car && gpDatabase->IsBike(car);
}

// Returns -1 for an unknown car, or without a database, which differs from 0, a known car without
// colours. Callers either test for a negative result to stop early or clamp it to 0 before
// counting with it.
int32_t ShopColourCount(uint32_t carId)
{
    if (const auto f = GetShopServices().colourCount)
        return f(carId);
    if (!gpDatabase || !gpDatabase->FindCar(carId))
        return -1;
    return gpDatabase->CountCarColors(carId);
}

int32_t ShopRimCount(uint32_t carId)
{
    if (const auto f = GetShopServices().rimCount)
        return f(carId);
    return gpDatabase ? gpDatabase->CountCarRims(carId) : 0;
}

int32_t ShopInteriorCount(uint32_t carId, int32_t colour)
{
    if (const auto f = GetShopServices().interiorCount)
        return f(carId, colour);
    return gpDatabase ? gpDatabase->CountCarInteriors(carId, colour) : 0;
}

int32_t ShopMoney()
{
    IPlayerData* career = ShopCareer();
    return career ? career->GetDriver().GetMoney() : 0;
}

// Anything that is not a digit is skipped, so "12 500" reads as 12500. A minus sign is skipped as
// well, which means the result is at least 0; null or a text without digits gives 0.
int32_t ShopDigitsToInt(const char* text)
{
    if (!text)
        return 0;
    // At most 31 digits count, as the movie's price texts are read; the value saturates
    // instead of wrapping (a long text must never become a small or negative price).
    int64_t value = 0;
    int digits = 0;
    for (const char* p = text; *p && digits < 31; ++p) {
        if (*p < '0' || *p > '9')
            continue;
        ++digits;
        value = value * 10 + (*p - '0');
        // Before the step above, the value was at most INT32_MAX, so ten times it plus a digit
        // fits easily into 64 bits. Testing after each digit is what keeps that true for the next
        // one.
        if (value > INT32_MAX)
            return INT32_MAX;
    }
    return int32_t(value);
}

// The largest accepted value is 35791394 minutes, which gives 2147483640 seconds and still fits;
// one minute more would overflow. On false, the output is left as the caller set it.
bool ShopRentalSeconds(int32_t minutes, int32_t& seconds)
{
    if (minutes <= 0 || minutes > INT32_MAX / 60)
        return false;
    seconds = minutes * 60;
    return true;
}

// Rounds the share of the car's price down to a multiple of 5: the factor 0.2 counts whole fives,
// and the truncation drops the rest. For a price of 1000 and a share of 0.123, the product is
// 24.6, cut to 24, and the result is 120 rather than 123.
int32_t ShopRentalPrice(float carPrice, float share)
{
    const float product = carPrice * share * 0.2f;
    return 5 * int32_t(std::trunc(product));
}

// Darkens each of the three low bytes by 100, stopping at 0, and keeps the top byte. For example
// 0xFF96640A becomes 0xFF320000: 150 drops to 50, while 100 and 10 both end at 0. Since the three
// bytes are treated alike, their order does not matter.
uint32_t ShopShadeColour(uint32_t colour)
{
    uint32_t out = colour & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t c = (colour >> shift) & 0xFFu;
        out |= (c > 100 ? c - 100 : 0u) << shift;
    }
    return out;
}

// ---------------------------------------------------------------------------------------

void ShopLogic::RemovePlayerCar()
{
    CarState* car = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    if (!car)
        return;
    if (car->driver && gpScenaric->avatarBank) {
        // The avatar is remembered in a local before the car lets go of it, because the bank needs
        // it afterwards to take it back.
        EntityAvatar* driver = car->driver;
        car->DetachDriver();
        gpScenaric->avatarBank->ReleaseAvatar(driver);
    }
    if (car->physicsVehicle)
        car->physicsVehicle->secondaryControl = nullptr;
    if (gpCarState) {
        // The lock covers the release alone and ends with this block.
        PhysicsLock lock;
        gpCarState->Release(car, false, false);
    }
    // The car may have been released just above, so from here its address is merely compared, not
    // followed. Both the player and the camera must drop it, or they would keep pointing at a car
    // that is gone.
    gpScenaric->GetLocalPlayer().SetCarState(nullptr);
    if (gpCamera && gpCamera->followedCar == car)
        gpCamera->followedCar = nullptr;
}

// Switches the two ambient details named at the top of the file. Start of the dealer, paint and
// tuning logics turns them off, and the matching Stop turns them on again. A detail that is not
// found is skipped.
void ShopLogic::SetWorldDetails(bool on)
{
    if (!gpDetails)
        return;
    for (uint32_t id : {kShopBirds, kShopPapers})
        if (KRVDetail* detail = gpDetails->FindDetail(id))
            detail->SetEnabled(on);
}

// False means there was no shop row or no database, and the caller should use its fixed list. True
// does not promise a car: if every car of the row is filtered out, the array holds nothing but -1.
bool ShopLogic::GetShopCarIds(int32_t carIds[128])
{
    std::fill(carIds, carIds + 128, -1);
    const uint8_t* shop = owner ? owner->ShopRow() : ShopCurrentRow();
    if (!shop || !gpDatabase)
        return false;
    // The shop row names its fifteen cars by their rows.
    for (int32_t i = 0; i < GMShop::kShopSlots; ++i) {
        const uint8_t* car = nullptr;
        // The row stores raw pointers from byte 24 on, 8 bytes each, so slot 2 starts at byte 40.
        // Copying the bytes avoids reading a pointer through a byte address directly.
        std::memcpy(&car, shop + 24 + 8 * size_t(i), sizeof car);
        // A car that is passed over here or by the two tests below leaves -1 in its place. The
        // cars after it do not move up, so list positions keep matching the row's slots.
        if (!car || gpDatabase->IsBrandPlaceholder(car))
            continue;
        const uint8_t* brand = gpDatabase->GetCarBrand(car);
        // Bit 0 must be set both in the car's flags and in its brand's flags; clearing the brand's
        // bit takes out all its cars at once. A car without a brand row is dropped too.
        if (!(gpDatabase->GetCarFlags(car) & 1u) || !brand || !(gpDatabase->GetBrandFlags(brand) & 1u))
            continue;
        if (!gpDatabase->VehicleBankExists(car))
            continue;
        carIds[i] = int32_t(gpDatabase->GetCarIdOfRow(car));
    }
    return true;
}

// Gives a pointer into the garage itself, so changes made through it change the player's car. The
// slot may hold no valid car, which callers check with IsValid. The bound is kAllSlots, not the
// kSlots that the trade-in code uses.
CarDesc* ShopLogic::GetCurrentCarDesc()
{
    Garage* garage = ShopGarage();
    if (!garage)
        return nullptr;
    const uint32_t slot = garage->CurrentCarSlot();
    return slot < Garage::kAllSlots ? &garage->slots[slot] : nullptr;
}

// The text starts as "ERR", so without the localization service that is what the movie shows.
void ShopLogic::SetOptionTitle(uint64_t hashcode)
{
    if (!movie)
        return;
    char text[32] = "ERR";
    if (gpMngFlashLocalize)
        gpMngFlashLocalize->FormatText(text, sizeof text, hashcode);
    movie->SetVariableString("/:Option_title", text);
}

// Without a spot the shop is a dealer. Kind 8 covers two trades and is split by sub-kind: 1 and 9
// paint, 2 and 3 rent out. Sub-kind 9 also makes the paint logic's Start choose its deluxe page.
// Any other combination gives null, which the caller has to handle.
std::unique_ptr<ShopLogic> CreateShopLogic(const uint8_t* spot)
{
    if (!spot)
        return std::make_unique<ShopLogicDealer>();
    const uint8_t kind = SpotData::Kind(spot), sub = SpotData::SubKind(spot);
    if (kind == 1 || kind == 2)
        return std::make_unique<ShopLogicDealer>();
    if (kind == 4)
        return std::make_unique<ShopLogicTuning>();
    if (kind == 8 && (sub == 1 || sub == 9))
        return std::make_unique<ShopLogicPaint>();
    if (kind == 8 && (sub == 2 || sub == 3))
        return std::make_unique<ShopLogicRental>();
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Dealer

ShopLogicDealer::ShopLogicDealer()
{
    // -1 marks a free place in the list of garage slots offered in part exchange.
    std::fill(std::begin(tradeIns), std::end(tradeIns), -1);
}

// Takes back the registrations when Stop has not run. The garage and the flash manager hold
// pointers to members of this object, so they must forget them before it goes. The two flags keep
// a removal from being done twice.
ShopLogicDealer::~ShopLogicDealer()
{
    if (watching)
        if (Garage* garage = ShopGarage())
            garage->RemoveNotifier(&watcher);
    if (tradeInListening && owner)
        owner->GetFlashManager().RemoveListener(&tradeInList);
}

// A dealer without a shop row gets a fixed list chosen by the spot's sub-kind and returns before
// the reservation test, so reservationShop keeps the value it had.
bool ShopLogicDealer::GetCarList(int32_t carIds[128])
{
    if (!GetShopCarIds(carIds)) {
        const uint8_t* spot = ShopCurrentSpot();
        const uint8_t sub = spot ? SpotData::SubKind(spot) : 0;
        if (sub == 3)
            ShopFillList(carIds, kDealerCarsSub3, std::size(kDealerCarsSub3));
        else if (sub == 2)
            ShopFillList(carIds, kDealerCarsSub2, std::size(kDealerCarsSub2));
        else
            ShopFillList(carIds, kDealerCarsOther, std::size(kDealerCarsOther));
        return true;
    }
    // A dealer of a shop row reports this each time, as the shop always has.
    UNIMPLEMENTED();
    // A shop that lists a rare car (availability below 1) takes reservations. The career's
    // reserve holds no switch that turns reservations off, so only its presence counts.
    const SavedCarReserve* reserve = ShopReserve();
    // One rare car is enough, so the loop ends at the first. Start reads this flag to choose
    // between the reservation page and the plain one, which is why the car list has to be fetched
    // before it.
    reservationShop = false;
    for (int32_t i = 0; i < 128 && reserve && gpDatabase && !reservationShop; ++i)
        if (carIds[i] >= 0) {
            const VehicleEntry* entry = gpDatabase->FindVehicle(uint32_t(carIds[i]));
            reservationShop = entry && entry->value408 < 1.0f;
        }
    return true;
}

bool ShopLogicDealer::CanUpdate(const int32_t*)
{
    // The dealer's list never changes while the shop is open; it reports so once.
    UNIMPLEMENTED_ONCE();
    return true;
}

void ShopLogicDealer::Start()
{
    RemovePlayerCar();
    SetWorldDetails(false);
    // The watcher carries purchases forward: the garage's messages reach OnGarageNotify, which
    // sells the next marked car or finishes the purchase. Without it, a sale would not be followed
    // by the purchase it was meant to pay for.
    if (Garage* garage = ShopGarage()) {
        garage->AddNotifier(&watcher);
        watching = true;
    }
    tradeInList.dealer = this;
    // The flag makes a second Start without a Stop add the trade-in list's listener once only.
    if (owner && !tradeInListening) {
        owner->GetFlashManager().AddListener("repr", &tradeInList);
        tradeInListening = true;
    }
    if (movie) {
        tradeInList.Bind(movie, "buy/reprise");
        if (reservationShop) {
            const SavedCarReserve* reserve = ShopReserve();
            movie->SetVariableInt("/:IsReservedCar", reserve && reserve->reservedCar != 0 ? 1 : 0);
            movie->GotoLabel("car_dealer_classic", "/", true);
        } else {
            movie->SetVariableInt("/:IsCarInStock", 2);
        }
    }
}

void ShopLogicDealer::Stop()
{
    // Removal goes by callback, so this one call covers the hooks that BuildColourSwatches
    // registered under the names "color1", "color2" and so on.
    gFlashRenderHooks.Unregister(&ShopLogicDealer::DrawColourSwatch);
    swatchCount = 0;
    if (tradeInListening && owner)
        owner->GetFlashManager().RemoveListener(&tradeInList);
    tradeInListening = false;
    if (watching)
        if (Garage* garage = ShopGarage())
            garage->RemoveNotifier(&watcher);
    watching = false;
    SetWorldDetails(true);
}

// The steps are 1 entry, 2 wheels, 3 paint, 4 interior and 5 confirmation. A full car walks 1, 2,
// 3, 4, 5; a car without interiors goes from 3 to 5; a bike goes 1, 3, 5. Going back follows the
// same path in reverse. Step 1 backward and step 5 forward stay where they are, and an unknown
// step is returned unchanged.
int32_t ShopLogicDealer::NextOptionStep(int32_t from, bool forward, bool bike, bool interiors)
{
    switch (from) {
    case 1:
        return forward ? (bike ? 3 : 2) : 1;
    case 2:
        return forward ? 3 : 1;
    case 3:
        if (forward)
            return bike ? 5 : (interiors ? 4 : 5);
        return bike ? 1 : 2;
    case 4:
        return forward ? 5 : 3;
    case 5:
        if (forward)
            return 5;
        return bike ? 3 : (interiors ? 4 : 3);
    default:
        return from;
    }
}

// The interiors on offer depend on the car's colour, so the count is taken for the colour in the
// carousel entry. An unset, negative colour counts as colour 0.
bool ShopLogicDealer::HasInteriorChoice() const
{
    if (!owner)
        return false;
    const SceneCarEntry* entry = owner->CurrentEntry();
    const int32_t colour = entry && entry->colour > 0 ? entry->colour : 0;
    return owner->currentCarId >= 0 && ShopInteriorCount(uint32_t(owner->currentCarId), colour) > 0;
}

void ShopLogicDealer::OnCarSelected(int32_t)
{
    if (!movie || !owner || owner->currentCarId < 0)
        return;
    const bool bike = ShopCarIsBike(uint32_t(owner->currentCarId));
    // The number matches the steps NextOptionStep will visit between entry and confirmation: a
    // bike has paint alone, a car has wheels and paint, and a car with interiors has all three.
    movie->SetVariableInt("/:nb_options", bike ? 1 : (HasInteriorChoice() ? 3 : 2));
}

void ShopLogicDealer::EnterOptions()
{
    if (owner)
        owner->GetScene().EndShowCar();
    // A step of 1 opens the option walk, as SetOptionStep does nothing while it is 0. Clearing the
    // purchase slot makes OnGarageNotify ignore the garage's message 1 until a new purchase has
    // picked a slot.
    optionStep = 1;
    purchaseSlot = -1;
}

// Moves one option page on or back. The choice of the page being left is picked first, then the
// next step is worked out, then the movie and the cinematics are set up for it. Nothing happens
// before EnterOptions or for a car the database does not know.
void ShopLogicDealer::SetOptionStep(bool forward)
{
    if (!owner || optionStep == 0 || owner->currentCarId < 0 || ShopColourCount(uint32_t(owner->currentCarId)) < 0)
        return;
    switch (optionStep) {
    case 2: owner->PickWheels(); break;
    case 3: owner->PickPaint(); break;
    case 4: owner->PickInterior(); break;
    default: break;
    }
    const uint32_t car = uint32_t(owner->currentCarId);
    const bool bike = ShopCarIsBike(car);
    const int32_t next = NextOptionStep(optionStep, forward, bike, HasInteriorChoice());
    optionStep = next;
    BuildColourSwatches(next);
    SceneCarEntry* entry = owner->CurrentEntry();
    SceneShop& scene = owner->GetScene();
    const int32_t slot = owner->currentSlot;
    // The movie is updated even if the car has no state in the carousel yet; the cinematics are
    // skipped then, as there is no car for them to show.
    const bool built = scene.GetCarousel().GetCarState(slot) != nullptr;
    if (movie && entry) {
        switch (next) {
        case 1:
            movie->GotoLabel("loop", "/buy/rewind_buy", true);
            movie->SetVariableInt("/:rewind_buy", 1);
            break;
        case 2:
            movie->SetVariableInt("/:num_option", 1);
            movie->SetVariableInt("/:has_colors", 0);
            if (!forward)
                movie->GotoLabel("next", "/buy", true);
            SetOptionTitle(57805810);
            // The entry counts rims from 0 while the movie counts from 1, so rim 0 is shown as
            // item 1. Colours and interiors below follow the same rule.
            movie->SetVariableInt("/:num_item", entry->rim + 1);
            movie->SetVariableInt("/:nb_items", ShopRimCount(car));
            movie->SetVariableInt("/:has_text", 1);
            scene.GetCarousel().SetRim(slot, entry->rim);
            scene.optionFlag = true;
            if (built) {
                scene.PlayCinematic("C_WHEELS_V", slot, true);
                scene.PlayCinematic("C_BUY", slot, false);
            }
            break;
        case 3: {
            const int32_t n = std::max(0, ShopColourCount(car));
            movie->SetVariableInt("/:has_colors", 1);
            // Paint is a car's second option but a bike's first, since a bike skips the wheels.
            movie->SetVariableInt("/:num_option", bike ? 1 : 2);
            if (!bike)
                movie->GotoLabel("next", "/buy", true);
            SetOptionTitle(59905810);
            movie->SetVariableInt("/:num_item", entry->colour + 1);
            movie->GotoFrame(entry->colour, "buy/colors/square", false);
            movie->SetVariableInt("/:nb_items", n);
            // Frames count from 0, so the frame for n squares is n - 1: five colours need frame 4.
            movie->GotoFrame(n - 1, "buy/colors", false);
            movie->SetVariableInt("/:has_text", 1);
            scene.optionFlag = true;
            if (built) {
                scene.PlayCinematic(bike ? "C_PAINT_V_BIKE" : "C_PAINT_V", slot, true);
                scene.PlayCinematic(bike ? "C_BUY_BIKE" : "C_BUY", slot, false);
            }
            break;
        }
        case 4: {
            // Counted for the colour now in the entry, so a different paint can change how many
            // interiors this page offers.
            const int32_t m = ShopInteriorCount(car, std::max(0, entry->colour));
            movie->SetVariableInt("/:has_colors", 1);
            movie->SetVariableInt("/:num_option", 3);
            if (forward)
                movie->GotoLabel("next", "/buy", true);
            SetOptionTitle(60605810);
            movie->SetVariableInt("/:num_item", entry->interior + 1);
            movie->GotoFrame(entry->interior, "buy/colors/square", false);
            movie->SetVariableInt("/:nb_items", m);
            movie->GotoFrame(m - 1, "buy/colors", false);
            movie->SetVariableString("/:Option_name", " ");
            movie->SetVariableInt("/:has_text", 0);
            scene.optionFlag = true;
            if (built) {
                scene.PlayCinematic("C_INTERIOR_V", slot, true);
                scene.PlayCinematic("C_INTERIOR", slot, false);
            }
            break;
        }
        case 5: {
            // Opening the confirmation drops earlier trade-in marks, so the missing amount starts
            // from the player's money alone. With a price of 30000 and 12000 in hand the page
            // shows 18000; with enough money it shows 0.
            std::fill(std::begin(tradeIns), std::end(tradeIns), -1);
            const float price = ConfiguredPrice();
            ShopSetPrice(movie, "/:NeededPrice", std::max(0.0f, price - float(ShopMoney())));
            movie->GotoLabel("confirm", "/buy", true);
            if (gpMngFlashLocalize) {
                char text[256] = {};
                gpMngFlashLocalize->FormatText(text, sizeof text, 58885810);
                movie->SetVariableString("/:Message", text);
            }
            break;
        }
        default:
            break;
        }
        const int32_t k = movie->GetVariableInt("/:num_option");
        // The two prices differ in the rim argument alone, so their difference is what the chosen
        // rim adds to the car.
        if (k > 0)
            owner->SetOptionPrice("/buy/somme/op_price_1/:op_price", ShopCarPrice(car, -1, entry->rim, -1) -
                                                                         ShopCarPrice(car, -1, -1, -1));
    }
    owner->RefreshPrices();
}

// Replaces the registered swatch hooks with one for each choice of the step, named "color1"
// upward, and caps them at the size of the key table. On steps other than paint and interior no
// hook remains and the squares are hidden. The old hooks go first, so a shorter list does not
// leave stale squares from a longer one.
void ShopLogicDealer::BuildColourSwatches(int32_t step)
{
    gFlashRenderHooks.Unregister(&ShopLogicDealer::DrawColourSwatch);
    std::fill(std::begin(colourKeys), std::end(colourKeys), 0);
    swatchStep = step;
    swatchCount = 0;
    const SceneCarEntry* entry = owner ? owner->CurrentEntry() : nullptr;
    if (owner && owner->currentCarId >= 0) {
        const uint32_t car = uint32_t(owner->currentCarId);
        if (step == 3)
            swatchCount = std::min(kColourKeys, std::max(0, ShopColourCount(car)));
        else if (step == 4 && entry)
            swatchCount = std::min(kColourKeys, ShopInteriorCount(car, std::max(0, entry->colour)));
    }
    for (int32_t i = 1; i <= swatchCount; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "color%d", i);
        gFlashRenderHooks.Register(name, &ShopLogicDealer::DrawColourSwatch, this);
        // Paint names are turned into keys once here, so drawing just looks up a colour. Square 1
        // uses key 0 of the table, and a missing row stores the key 0. Interiors need no keys, as
        // DrawInteriorSwatch fetches their names itself.
        if (step == 3) {
            const uint8_t* row = gpDatabase ? gpDatabase->GetCarColor(uint32_t(owner->currentCarId), i - 1) : nullptr;
            colourKeys[i - 1] = row ? ComputeNameKey(GSDatabase::NameOfRow(kDbCarColors, row)) : 0;
        }
    }
    if (!movie)
        return;
    // The squares show only on the two steps that choose a colour.
    auto mark = [this, step] {
        FlashSpriteRef colours;
        if (movie->GetSprite("buy/colors", colours))
            colours.SetFlagProperty(kFlashPropVisible, step == 3 || step == 4);
    };
    if (gpFlash) {
        // Finding the sprite and changing its visibility happen under one hold of the flash mutex,
        // so the movie cannot change between the two. Without the flash service there is no mutex
        // to take.
        std::lock_guard<std::recursive_mutex> guard(gpFlash->GetMutex());
        mark();
    } else {
        mark();
    }
}

namespace {

// The colour service fills bytes in the order red, green, blue, alpha, while the draw target takes
// alpha at the top, then red, green and blue. Bytes 255, 128, 0, 255 become 0xFFFF8000. Without
// the service the square is opaque white.
uint32_t ShopSwatchArgb(const char* colourName)
{
    uint8_t rgba[4] = {255, 255, 255, 255};
    if (gpCarColors)
        gpCarColors->GetColourBytes(rgba, colourName ? ComputeNameKey(colourName) : 0);
    return uint32_t(rgba[3]) << 24 | uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2];
}

void ShopSwatchTriangle(FlashDrawTarget* context, FlashRenderState* state, uint32_t colour, const float (&corners)[3][2])
{
    if (!state || state->mode == 2)
        return;
    // The depth advances before each shape, so the second triangle of a square gets its own depth
    // after the first.
    state->depth += state->depthStep;
    context->SetMaterial(nullptr);
    if (!context->Begin(FlashDrawTarget::kTriangleList, 3))
        return;
    context->SetColor(0, colour);
    for (const auto& c : corners) {
        context->SetTexCoord(0, 0.0f, 0.0f);
        context->Vertex(c[0], c[1], state->depth);
    }
    context->End();
}

} // namespace

void ShopLogicDealer::DrawInteriorSwatch(const ShopLogicDealer& dealer, int32_t n, const float rect[4],
                                         FlashDrawTarget* context, FlashRenderState* state)
{
    // An interior shows its two colours split along the square's diagonal from its top-right
    // to its bottom-left corner: the first above it, the second below.
    const SceneCarEntry* entry = dealer.owner ? dealer.owner->CurrentEntry() : nullptr;
    CarInteriorSlotRow slot;
    // Squares are numbered from 1 and interior rows from 0, hence n - 1. If the row is missing,
    // nothing is drawn.
    if (!entry || dealer.owner->currentCarId < 0 || n < 1 ||
        !GetVehicleRowSource().GetColorSlot(uint32_t(dealer.owner->currentCarId), std::max(0, entry->colour), n - 1,
                                            &slot))
        return;
    // The rectangle holds left, top, width and height, so 10, 20, 30, 40 spans from (10, 20) to
    // (40, 60).
    const float x0 = rect[0], y0 = rect[1], x1 = rect[0] + rect[2], y1 = rect[1] + rect[3];
    ShopSwatchTriangle(context, state, ShopSwatchArgb(slot.names[0]), {{x0, y0}, {x1, y0}, {x0, y1}});
    ShopSwatchTriangle(context, state, ShopSwatchArgb(slot.names[1]), {{x1, y0}, {x1, y1}, {x0, y1}});
}

// Called by the movie renderer for each registered square, with the object given at registration
// as user. The square's place is read from its sprite at draw time, so the colour follows the
// movie's own animation.
void ShopLogicDealer::DrawColourSwatch(FlashDrawTarget* context, float, FlashSprite*, void* user, FlashRenderState* state,
                                       const char* name)
{
    auto* self = static_cast<ShopLogicDealer*>(user);
    if (!self || !self->movie || !context || !name || std::strlen(name) < 5)
        return;
    // The first five characters are "color", so "color12" gives 12. The length test above makes
    // the address past them valid; the bare name "color" gives 0, which the range test below turns
    // into plain white.
    const int32_t n = std::atoi(name + 5);
    char path[64];
    std::snprintf(path, sizeof path, "buy/colors/%s", name);
    FlashSpriteRef square;
    if (!self->movie->GetSprite(path, square))
        return;
    float rect[4] = {};
    square.GetMatrix(kFlashPropScreenRect, rect);
    if (self->swatchStep == 4) {
        DrawInteriorSwatch(*self, n, rect, context, state);
        return;
    }
    uint32_t colour = 0xFFFFFFFFu;
    if (self->swatchStep == 3 && n >= 1 && n <= kColourKeys) {
        uint8_t rgba[4] = {255, 255, 255, 255};
        if (gpCarColors)
            gpCarColors->GetColourBytes(rgba, self->colourKeys[n - 1]);
        colour = uint32_t(rgba[3]) << 24 | uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2];
    }
    context->SetMaterial(nullptr);
    context->SetColor(0, colour);
    DrawFlashImageQuad(0.0f, 0.0f, 1.0f, 1.0f, rect[0], rect[1], rect[0] + rect[2], rect[1] + rect[3], context, state);
}

// Uses the parts of the configured car rather than the carousel entry, and drops any fraction of
// the price. The checks on affordability in this class all compare with this whole number.
int32_t ShopLogicDealer::ConfiguredPrice() const
{
    if (!owner)
        return 0;
    const CarDesc& c = owner->configuredCar;
    return int32_t(ShopCarPrice(uint32_t(owner->currentCarId), c.colourIndex, c.rimIndex, c.interiorIndex));
}

// The test for a negative slot matters: free places hold -1 too, so without it -1 would count as
// selected whenever a place is free.
bool ShopLogicDealer::IsTradeInSelected(int32_t garageSlot) const
{
    return garageSlot >= 0 && std::find(std::begin(tradeIns), std::end(tradeIns), garageSlot) != std::end(tradeIns);
}

int32_t ShopLogicDealer::CountSelected() const
{
    return int32_t(std::count_if(std::begin(tradeIns), std::end(tradeIns), [](int32_t s) { return s >= 0; }));
}

// Returns a marked slot and clears its mark, so repeated calls walk through the list: with 4 and 7
// marked, the calls give 4, then 7, then -1. SellOrBuy relies on this to sell one car at a time.
int32_t ShopLogicDealer::TakeFirstSelected()
{
    for (int32_t& s : tradeIns)
        if (s >= 0) {
            const int32_t taken = s;
            s = -1;
            return taken;
        }
    return -1;
}

void ShopLogicDealer::RefreshFunds()
{
    std::fill(std::begin(tradeIns), std::end(tradeIns), -1);
    const int32_t money = ShopMoney();
    ShopSetPrice(movie, "/:Money_tmp", float(money));
    ShopSetPrice(movie, "/:NeededPrice", std::max(0.0f, float(ConfiguredPrice() - money)));
}

int32_t ShopLogicDealer::TradeInSlotAt(int32_t line, int32_t firstVisible) const
{
    // Both numbers come from the movie: a line outside the table, or one without a car,
    // names no garage place.
    const int64_t index = int64_t(line) + int64_t(firstVisible);
    if (index < 0 || index >= FlashListTradeIn::kSlots)
        return -1;
    return tradeInList.lineSlots[index];
}

// Adds up the half prices of the marked cars and truncates once at the end, so fractions of single
// cars are not lost one by one. A slot out of range, a slot without a valid car and a car whose
// state is 1 add nothing.
int32_t ShopLogicDealer::TradeInValue() const
{
    const Garage* garage = ShopGarage();
    if (!garage)
        return 0;
    float value = 0.0f;
    for (int32_t s : tradeIns) {
        if (s < 0 || s >= int32_t(Garage::kSlots))
            continue;
        const GarageSlot& car = garage->slots[s];
        if (!car.IsValid() || car.state == 1)
            continue;
        value += ShopCarPriceHalf(car.GetCarId(), car.colourIndex, car.rimIndex, car.interiorIndex);
    }
    return int32_t(value);
}

// Adds the trade-in value to the player's money in 64 bits and limits the sum to the largest
// 32-bit number. It also shows the result in the movie, so calling it is more than a query.
int32_t ShopLogicDealer::AvailableFunds()
{
    const int64_t funds = int64_t(ShopMoney()) + TradeInValue();
    const int32_t clamped = int32_t(std::min<int64_t>(funds, INT32_MAX));
    ShopSetPrice(movie, "/:Money_tmp", float(clamped));
    return clamped;
}

// Shows whether the marked cars cover the price. When a car was added, the full result is written;
// after a removal, the confirmation text is left alone and the price label is switched to match.
void ShopLogicDealer::WriteAffordable(bool affordable, int32_t funds, bool fromRemove)
{
    if (!movie)
        return;
    const int32_t price = ConfiguredPrice();
    if (affordable) {
        movie->SetVariableString("/:NeededPrice", "0");
        movie->SetVariableInt("/:BuyOK", 1);
        movie->SetVariableInt("/:PriceRed", 0);
        if (!fromRemove) {
            movie->GotoLabel("good", "buy/total_price", false);
            const char* text = gpDatabase ? gpDatabase->GetString(GMShop::kMessageTable, GMShop::kMessageText) : nullptr;
            movie->SetVariableString("/:Message", text ? text : "");
        }
        // Has to come last on this path: it can take BuyOK back to 0 after it was set to 1 above.
        ApplyTradeInSlotRule();
        return;
    }
    const int64_t d = int64_t(price) - funds;
    if (!fromRemove) {
        ShopSetPrice(movie, "/:NeededPrice", float(d));
        movie->SetVariableInt("/:BuyOK", 0);
        movie->SetVariableInt("/:PriceRed", 1);
        return;
    }
    // The difference can be 0 or less here, when the money suffices but no car is marked. With a
    // price of 30000 and funds of 31000, the missing amount shows "0" and the label "good", yet
    // BuyOK is still set to 0 below.
    if (d > 0) {
        ShopSetPrice(movie, "/:NeededPrice", float(d));
        movie->SetVariableInt("/:PriceRed", 1);
    } else {
        movie->SetVariableString("/:NeededPrice", "0");
    }
    movie->GotoLabel(d > 0 ? "bad" : "good", "buy/total_price", false);
    movie->SetVariableInt("/:BuyOK", 0);
}

void ShopLogicDealer::AddTradeIn()
{
    if (!movie)
        return;
    const int32_t slot = TradeInSlotAt(tradeInList.cursor, tradeInList.firstRow);
    // A slot is entered once at most, in the first free place. If no place is free, the car stays
    // unmarked and the totals below are simply shown again.
    if (slot >= 0 && !IsTradeInSelected(slot))
        for (int32_t& s : tradeIns)
            if (s < 0) {
                s = slot;
                break;
            }
    const int32_t funds = AvailableFunds();
    // Money alone is not enough on this page: at least one car must be marked for the purchase to
    // be offered.
    WriteAffordable(int64_t(ConfiguredPrice()) - funds <= 0 && CountSelected() > 0, funds, false);
}

void ShopLogicDealer::RemoveTradeIn()
{
    if (!movie)
        return;
    const int32_t slot = TradeInSlotAt(tradeInList.cursor, tradeInList.firstRow);
    if (slot >= 0)
        for (int32_t& s : tradeIns)
            if (s == slot) {
                // The place is emptied where it stands and the others do not move up, so the list
                // may have gaps. AddTradeIn fills the first gap.
                s = -1;
                break;
            }
    const int32_t funds = AvailableFunds();
    WriteAffordable(int64_t(ConfiguredPrice()) - funds <= 0 && CountSelected() > 0, funds, true);
}

// Looks for a garage place that has its unlisted flag set and is not marked for sale. If there is
// none, the purchase is blocked and NoMoreDVDVehicle tells the movie why. Without a known selected
// car or a database, the rule does not apply and the notice is cleared.
void ShopLogicDealer::ApplyTradeInSlotRule()
{
    if (!movie || !owner || !gpDatabase || owner->currentCarId < 0 || !gpDatabase->FindVehicle(uint32_t(owner->currentCarId))) {
        if (movie)
            movie->SetVariableInt("/:NoMoreDVDVehicle", 0);
        return;
    }
    bool kept = false;
    for (int32_t s = 0; s < FlashListTradeIn::kSlots && !kept; ++s)
        kept = tradeInList.unlisted[s] != 0 && !IsTradeInSelected(s);
    if (!kept) {
        movie->SetVariableInt("/:BuyOK", 0);
        movie->SetVariableInt("/:NoMoreDVDVehicle", 1);
    } else {
        movie->SetVariableInt("/:NoMoreDVDVehicle", 0);
    }
}

// Does one step for each call. A marked car is sold first and the method returns; the garage's
// message 2 then calls it again with afterSale set. With slots 4 and 7 marked, the first call
// sells 4, the second sells 7, and the third finds no mark left and buys the new car.
void ShopLogicDealer::SellOrBuy(bool afterSale)
{
    IPlayerData* career = ShopCareer();
    Garage* garage = ShopGarage();
    if (!career || !garage || !owner)
        return;
    // The mark is cleared before the sale. A notification that arrives during SellCar enters this
    // method again and must not find the same car still marked.
    const int32_t sold = TakeFirstSelected();
    if (sold >= 0) {
        career->SellCar(garage->slots[sold].serial);
        return;
    }
    // Stored in the object before BuyCar is called, because OnGarageNotify reads it to learn which
    // slot the new car went to, possibly while BuyCar is still running. A negative slot means the
    // garage is full.
    purchaseSlot = garage->FindFreeSlot(0, -1);
    const SceneCarEntry* entry = owner->CurrentEntry();
    // Both purchase paths report once that the car is bought into any free place, whatever
    // house the place belongs to.
    if (afterSale) {
        UNIMPLEMENTED_ONCE();
    } else {
        UNIMPLEMENTED_ONCE();
        if (gpScenaric)
            gpScenaric->GetTutorial().OnCarBought();
    }
    if (purchaseSlot < 0 || owner->currentCarId < 0)
        return;
    career->BuyCar(uint32_t(owner->currentCarId), uint32_t(purchaseSlot), entry ? entry->colour : 0,
                   entry ? entry->rim : 0, entry ? entry->interior : 0);
}

// Buys at once if there is room, or a marked car that will make room, and if money plus trade-in
// value covers the price. With a price of 15000, 10000 in hand and a marked car worth 6000, the
// 16000 suffice and the sale starts. Otherwise it tells the movie through EnoughMoney which
// obstacle to show.
void ShopLogicDealer::TryBuy()
{
    if (!movie || !owner)
        return;
    Garage* garage = ShopGarage();
    const int32_t price = ConfiguredPrice();
    const int32_t money = ShopMoney();
    int32_t cars = 0;
    for (uint32_t s = 0; garage && s < Garage::kSlots; ++s) {
        const GarageSlot& car = garage->slots[s];
        // Counts the cars that could raise money: a valid car with a price of 0 is left out, as
        // selling it would not help.
        if (car.IsValid() && ShopCarPrice(car.GetCarId(), car.colourIndex, car.rimIndex, car.interiorIndex) > 0.0f)
            ++cars;
    }
    const int32_t free = garage ? garage->FindFreeSlot(0, -1) : -1;
    const bool selected = CountSelected() > 0;
    if ((free != -1 || selected) && int64_t(TradeInValue()) + money >= price) {
        movie->SetVariableString("/:EnoughMoney", "1");
        movie->SetVariableInt("/:BuyOK", 1);
        movie->SetVariableInt("/:PriceRed", 0);
        SellOrBuy(false);
        return;
    }
    if (cars < 1) {
        movie->SetVariableString("/:EnoughMoney", "3");
        movie->SetVariableInt("/:BuyOK", 0);
        movie->SetVariableInt("/:PriceRed", 1);
    } else if (free == -1) {
        movie->SetVariableString("/:Message", "_No more place.\nSell?");
        movie->SetVariableInt("/:BuyOK", 0);
        // With a full garage, "2" says the money is there and just the place is missing, while "0"
        // says both are missing. In either case the player is asked to sell.
        const bool enough = money >= price;
        movie->SetVariableString("/:EnoughMoney", enough ? "2" : "0");
        movie->SetVariableInt("/:PriceRed", enough ? 0 : 1);
    } else if (price > money) {
        // There is a free place but too little money. Selling is suggested when the player has
        // more than one car of value; with exactly one, the message states the lack of money
        // without the offer.
        if (cars > 1) {
            movie->SetVariableString("/:EnoughMoney", "0");
            movie->SetVariableString("/:Message", "_No enough money.\nSell?");
            movie->SetVariableInt("/:BuyOK", 0);
            movie->SetVariableInt("/:PriceRed", 1);
        } else {
            movie->SetVariableString("/:EnoughMoney", "3");
            movie->SetVariableString("/:Message", "_Not enough money!");
            movie->SetVariableInt("/:BuyOK", 0);
        }
    }
}

void ShopLogicDealer::GarageWatcher::OnNotify(uint32_t message)
{
    if (dealer)
        dealer->OnGarageNotify(message);
}

// Message 2 continues the chain in SellOrBuy. Message 1 finishes a purchase, and counts only if
// purchaseSlot names a garage slot that now holds a valid car, so garage messages without a
// purchase from this shop are ignored.
void ShopLogicDealer::OnGarageNotify(uint32_t message)
{
    if (message == 2) {
        SellOrBuy(true);
        return;
    }
    if (message != 1 || !owner)
        return;
    Garage* garage = ShopGarage();
    if (purchaseSlot < 0 || !garage || purchaseSlot >= int32_t(Garage::kSlots) || !garage->slots[purchaseSlot].IsValid())
        return;
    // The bought car becomes current in the career whose garage took it.
    IPlayerData* career = ShopCareer();
    // When the global player data holds this career, it makes the switch itself. Otherwise the
    // driver's slot number is written directly, and its listeners have to be notified by hand.
    if (gpPlayerData && (!career || gpPlayerData->Get() == career)) {
        gpPlayerData->SetCurrentCar(&garage->slots[purchaseSlot]);
    } else if (career) {
        career->GetDriver().currentCar = uint16_t(purchaseSlot);
        career->GetDriver().Notify(1);
    }
    owner->GetCarousel().Unfocus(owner->currentSlot);
    const uint8_t* spot = owner->GetScene().GetInterior().spot;
    // The request is set before either way out, so it is in place whether the buying cinematic
    // plays first or free ride is requested at once.
    if (gpScenaric)
        gpScenaric->SetPendingRequest(nullptr, nullptr, "C_BUY_CAR_E", GM_FREE_RIDE, spot);
    if (EntityCinematic* cinematic = owner->buyCinematic) {
        // The shop mode listens to its own cinematic, so what follows the end is left to it. That
        // is why this branch returns without asking for free ride.
        cinematic->listener = owner;
        cinematic->PlayAtSpot(spot, 0.0f);
        return;
    }
    ShopRequestFreeRide(owner);
}

// True means the message is dealt with; false leaves it to the mode framework. If no movie is set
// yet, the first sender becomes the one this logic writes to.
bool ShopLogicDealer::OnFlashMessage(uint32_t message, FlashPlayer* sender)
{
    if (sender && !movie)
        movie = sender;
    switch (message) {
    case FlashCode("goma"):
        // While the tutorial runs, leaving the dealer for the map is its step; otherwise the
        // mode framework takes the request.
        if (!gpScenaric || !gpScenaric->GetTutorial().IsRunning())
            return false;
        gpScenaric->GetTutorial().OnDealerMapRequested();
        return true;
    case FlashCode("rese"):
    case FlashCode("unre"): {
        SavedCarReserve* reserve = ShopReserve();
        if (owner && owner->currentCarId != -1 && reserve) {
            // A stored car id of 0 stands for "nothing reserved", which is also how Start and the
            // variable below read it. A new reservation starts its elapsed time at 0.
            if (message == FlashCode("rese")) {
                reserve->reservedCar = uint32_t(owner->currentCarId);
                reserve->elapsed = 0;
            } else {
                reserve->reservedCar = 0;
            }
        }
        ShopSetInt(movie, "/:IsReservedCar", reserve && reserve->reservedCar != 0 ? 1 : 0);
        char text[32] = {};
        if (sender && owner && sender->GetVariableText("/:num_car", text, sizeof text))
            owner->SelectCar(int32_t(std::strtol(text, nullptr, 10)) - 1);
        return true;
    }
    case FlashCode("stci"):
        if (owner) {
            owner->GetScene().StopViewCinematic(owner->currentSlot);
            owner->GetScene().StopOptionCinematic(owner->currentSlot);
        }
        return true;
    case FlashCode("eval"):
        TryBuy();
        return true;
    case FlashCode("buin"):
        EnterOptions();
        return true;
    case FlashCode("repy"):
        AddTradeIn();
        return true;
    case FlashCode("repn"):
        RemoveTradeIn();
        return true;
    case FlashCode("neop"):
        SetOptionStep(true);
        return true;
    case FlashCode("prop"):
        SetOptionStep(false);
        return true;
    // Applies the choice on the current page without leaving it; SetOptionStep makes the same
    // three picks when the page is left.
    case FlashCode("chop"):
        if (owner) {
            if (optionStep == 2)
                owner->PickWheels();
            else if (optionStep == 3)
                owner->PickPaint();
            else if (optionStep == 4)
                owner->PickInterior();
        }
        return true;
    case FlashCode("buou"):
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------
// Paint

ShopLogicPaint::ShopLogicPaint() = default;

// The cinematic and the render hooks hold pointers to this object and may outlive it. The listener
// is cleared just when it is still this one, so a later owner of the cinematic keeps its own.
ShopLogicPaint::~ShopLogicPaint()
{
    if (paintCinematic && paintCinematic->listener == &cinematicInterface)
        paintCinematic->listener = nullptr;
    gFlashRenderHooks.Unregister(&ShopLogicPaint::DrawColourSwatch);
    gFlashRenderHooks.Unregister(&ShopLogicPaint::DrawSelectedColour);
}

// The list is empty and still counts as a success, because the paint shop works on the player's
// own car and does not fill a carousel.
bool ShopLogicPaint::GetCarList(int32_t carIds[128])
{
    std::fill(carIds, carIds + 128, -1);
    return true;
}

// The share of the car's price by paint mode: 0 is a colour from the car's list, 1 and 3 are
// solid, 2 and 4 metallic, where 3 and 4 are the forms for four-colour cars. An unknown mode gives
// 0, which PaintPrice reports as "no price".
float ShopLogicPaint::PaintRate(int32_t mode)
{
    switch (mode) {
    case 0: return 0.05f;
    case 1:
    case 3: return 0.1f;
    case 2:
    case 4: return 0.15f;
    default: return 0.0f;
    }
}

// Takes the share and truncates it, with kDefaultPrice as the upper limit. A car worth 20000 in
// mode 2 gives 3000, unless the limit is lower. A share that is negative or rounds to 0 costs the
// default price, so painting a car without a price is not free. On false the output is untouched.
bool ShopLogicPaint::PaintPrice(float carPrice, int32_t mode, int32_t& price)
{
    const float rate = PaintRate(mode);
    if (rate <= 0.0f)
        return false;
    const float share = carPrice * rate;
    price = int32_t(std::trunc(std::min(share, float(kDefaultPrice))));
    if (share < 0.0f || price == 0)
        price = kDefaultPrice;
    return true;
}

// On a four-colour car the modes lie 2 higher, so "metallic" gives 4 there and 2 otherwise. Any
// other text, or none, keeps the mode passed in.
int32_t ShopLogicPaint::PaintModeOfText(const char* text, bool four, int32_t mode)
{
    int32_t value = 0;
    if (text && std::strcmp(text, "solid") == 0)
        value = 1;
    else if (text && std::strcmp(text, "metallic") == 0)
        value = 2;
    else
        return mode;
    return four ? value + 2 : value;
}

// Always starts from the car's price without chosen parts. If the car or the paint mode has no
// price, the movie keeps the one it shows.
void ShopLogicPaint::RefreshPaintPrice()
{
    int32_t price = 0;
    if (carId < 0 || !PaintPrice(ShopCarPrice(uint32_t(carId), -1, -1, -1), paintMode, price))
        return;
    ShopSetPrice(movie, "/:cur_paint_price", float(price));
}

void ShopLogicPaint::CheckMoney()
{
    char text[64] = {};
    if (!movie)
        return;
    // The price is read back from the movie, so the answer concerns the amount the player sees.
    // RefreshPaintPrice must therefore have written it before this runs.
    movie->GetVariableText("/:cur_paint_price", text, sizeof text);
    movie->SetVariableInt("/:EnoughMoney", ShopDigitsToInt(text) < ShopMoney() ? 1 : 0);
}

// Returns the chosen colour counted from 0, or -1 when the movie names none. If the number lies
// beyond the car's colours, the name of colour 0 is shown, but the returned number stays as it
// was.
int32_t ShopLogicPaint::ShowPaintName()
{
    const int32_t n = ShopReadInt(movie, "/:num_paint") - 1;
    if (n >= 0 && movie && carId >= 0) {
        const int32_t count = std::max(0, ShopColourCount(uint32_t(carId)));
        const int32_t index = n < count ? n : 0;
        const uint8_t* row = gpDatabase ? gpDatabase->GetCarColor(uint32_t(carId), index) : nullptr;
        movie->SetVariableString("/:paint", row ? GSDatabase::NameOfRow(kDbCarColors, row) : "");
    }
    return n;
}

// Stores a colour in the current slot and derives its darker partner: slot 0 sets slot 1 and, on a
// four-colour car, slot 2 sets slot 3. Storing 0xFF96640A in slot 0 gives slot 1 the low bytes
// 0x320000, while its own top byte stays.
void ShopLogicPaint::StoreCustomColour(uint32_t colour)
{
    const int32_t slot = std::clamp(colourSlot, 0, 3);
    // Only the three colour bytes are compared. Returning early matters because the palette is
    // read on every update: without it, an unchanged main colour would overwrite a second colour
    // the player has mixed by hand.
    if ((customColours[slot] & 0x00FFFFFFu) == (colour & 0x00FFFFFFu))
        return;
    customColours[slot] = colour;
    if (slot == 0)
        customColours[1] = (ShopShadeColour(colour) & 0x00FFFFFFu) | (customColours[1] & 0xFF000000u);
    else if (slot == 2 && fourColours)
        customColours[3] = (ShopShadeColour(colour) & 0x00FFFFFFu) | (customColours[3] & 0xFF000000u);
}

void ShopLogicPaint::StepColourSlot(int32_t step)
{
    // The slot stays on the colours the car offers.
    colourSlot = std::clamp(colourSlot + step, 0, std::max(1, colourCount) - 1);
}

// The shop changes the interior of the real garage car while colours are tried out. Unless the
// player has paid, this puts the one remembered in Start back, and listeners are told when
// something changes.
void ShopLogicPaint::RestoreStartingInterior()
{
    CarDesc* current = GetCurrentCarDesc();
    if (current && !confirmed && current->interiorIndex != startingInterior) {
        current->interiorIndex = startingInterior;
        current->Notify(0);
    }
}

namespace {

CarState* ShopPaintCar()
{
    return gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
}

VehicleBase* ShopPaintDisplay()
{
    CarState* car = ShopPaintCar();
    return car ? car->display : nullptr;
}

// Packs red into the lowest byte, the order in which customColours is kept. The palette service is
// not tested here, so callers have to make sure it exists.
uint32_t ShopPaletteColour()
{
    const PaletteColour p = gpMngColorPalette->GetColour();
    return uint32_t(p.r) | uint32_t(p.g) << 8 | uint32_t(p.b) << 16 | uint32_t(p.a) << 24;
}

// The reverse of ShopPaletteColour, with the same need for the service. The result says whether
// the cursor could be placed; on false, callers keep resyncCursor set and try again later.
bool ShopPaintCursorTo(uint32_t c)
{
    return gpMngColorPalette->SetCursorToColour({uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)});
}

// An unknown car has a count of -1, so no index passes for it.
bool ShopPaintHasColour(int32_t carId, int32_t index)
{
    return carId >= 0 && index >= 0 && index < ShopColourCount(uint32_t(carId));
}

// A colour row's paint as the car colours hold it (RGBA bytes in memory); opaque white
// without the service or the row.
uint32_t ShopPaintRowColour(uint32_t carId, int32_t index)
{
    uint8_t rgba[4] = {255, 255, 255, 255};
    const uint8_t* row = gpDatabase ? gpDatabase->GetCarColor(carId, index) : nullptr;
    if (row && gpCarColors)
        gpCarColors->GetColourBytes(rgba, ComputeNameKey(GSDatabase::NameOfRow(kDbCarColors, row)));
    return uint32_t(rgba[0]) | uint32_t(rgba[1]) << 8 | uint32_t(rgba[2]) << 16 | uint32_t(rgba[3]) << 24;
}

// A swatch's rectangle filled with an RGBA colour through the flash white material.
void ShopPaintFill(FlashPlayer* movie, const char* path, uint32_t rgba, FlashDrawTarget* context,
                   FlashRenderState* state)
{
    FlashSpriteRef square;
    if (!movie || !context || !movie->GetSprite(path, square))
        return;
    float rect[4] = {};
    square.GetMatrix(kFlashPropScreenRect, rect);
    // Swaps red and blue and leaves alpha and green in place, since the draw target takes blue in
    // the lowest byte. The stored value 0xFF0080FF becomes 0xFFFF8000.
    const uint32_t argb = (rgba & 0xFF000000u) | (rgba & 0xFFu) << 16 | (rgba & 0xFF00u) | (rgba >> 16 & 0xFFu);
    context->SetMaterial(nullptr);
    context->SetColor(0, argb);
    DrawFlashImageQuad(0.0f, 0.0f, 1.0f, 1.0f, rect[0], rect[1], rect[0] + rect[2], rect[1] + rect[3], context, state);
}

} // namespace

void ShopLogicPaint::PlaceCarInBooth()
{
    CarState* car = ShopPaintCar();
    if (!car)
        return;
    if (car->physicsVehicle) {
        Matrix44 place;
        const SceneInterior* interior = owner ? &owner->GetScene().GetInterior() : nullptr;
        // Just the position of the interior's first car placement is taken; the rotation stays
        // that of a newly built matrix. Without a placement, the position stays as built too.
        if (interior && !interior->carPlacements.empty() && interior->carPlacements[0])
            place.row[3] = interior->carPlacements[0]->row[3];
        place.row[3].w = 1.0f;
        PhysicsLock lock;
        // The two hold requests enclose the move, and all three steps happen under one physics
        // lock, so that the simulation does not run between them.
        car->physicsVehicle->holdRequest = 1;
        car->physicsVehicle->Teleport(place, true);
        car->physicsVehicle->holdRequest = 2;
    }
    if (VehicleBase* display = car->display) {
        if (const CarDesc* current = GetCurrentCarDesc())
            display->ApplyCarDesc(*current);
        // Read after the description has been applied, because these flags come from the displayed
        // car. Start turns them into the number of colours, so it has to call this method first.
        threeColours = (display->stateFlags & VehicleBase::kStatePaintTexture) != 0;
        fourColours = (display->stateFlags & VehicleBase::kStatePaint2) != 0;
    }
}

// Changes just the displayed car, not the garage's description. If the row for this colour and
// interior is missing, the interior shown before stays.
void ShopLogicPaint::ShowInteriorOf(int32_t colour, int32_t interior)
{
    VehicleBase* display = ShopPaintDisplay();
    CarInteriorSlotRow slot;
    if (display && carId >= 0 && GetVehicleRowSource().GetColorSlot(uint32_t(carId), colour, interior, &slot))
        display->ApplyInteriorSlot(slot);
}

void ShopLogicPaint::Start()
{
    if (owner)
        owner->GetShadow().SetFlag(MngShadow::kFlagVehiclesSuppressed, false);
    spot = ShopCurrentSpot();
    if (spot && SpotData::Kind(spot) == 8)
        deluxe = SpotData::SubKind(spot) == 9;
    SetWorldDetails(false);
    MoveDoors(false);
    // The order counts: the car has to stand in the booth before the camera is fitted to it, and
    // the colour count further down needs the flags this call reads.
    PlaceCarInBooth();
    FrameCar();
    confirmed = false;
    CarDesc* current = GetCurrentCarDesc();
    if (current && current->IsValid()) {
        carId = int32_t(current->GetCarId());
        colourIndex = current->colourIndex == -1 ? 0 : current->colourIndex;
        // Kept before the code below draws a random interior, so that RestoreStartingInterior and
        // OnRestart can go back to it.
        startingInterior = current->interiorIndex;
    }
    // A three-colour car takes precedence over a four-colour one when both flags are set; a car
    // with neither offers a main colour and its second colour.
    colourCount = threeColours ? 3 : fourColours ? 4 : 2;
    VehicleBase* display = ShopPaintDisplay();
    if (!deluxe) {
        ShopSetText(movie, "/:carPaint_mode", "normal");
        paintMode = 0;
        RefreshPaintPrice();
        const int32_t colours = carId >= 0 ? std::max(0, ShopColourCount(uint32_t(carId))) : 0;
        ShopSetInt(movie, "/:nb_paints", colours);
        ShopSetInt(movie, "/:num_paint", colourIndex + 1);
        for (int32_t i = 1; i <= colours; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "color%d", i);
            gFlashRenderHooks.Register(name, &ShopLogicPaint::DrawColourSwatch, this);
        }
        ShowPaintName();
        if (display) {
            display->SetColour(colourIndex);
            if (current && ShopPaintHasColour(carId, colourIndex)) {
                const int32_t interiors = ShopInteriorCount(uint32_t(carId), colourIndex);
                // Each colour tried on is shown with an interior drawn at random from those
                // offered for it. The draw is written to the garage's description, which is why it
                // may have to be undone later.
                const int32_t drawn = AiRandomInt(randomState, 0, interiors - 1);
                if (drawn != current->interiorIndex) {
                    current->interiorIndex = drawn;
                    current->Notify(0);
                }
                ShowInteriorOf(colourIndex, current->interiorIndex);
            }
        }
    } else {
        ShopSetText(movie, "/:carPaint_mode", "deluxe");
        ShopSetInt(movie, "/:num_paints", colourCount);
        // The deluxe page opens on solid paint: 3 and 1 are what PaintModeOfText gives for "solid"
        // with and without four colours.
        paintMode = fourColours ? 3 : 1;
        RefreshPaintPrice();
        gFlashRenderHooks.Register("colorSelected", &ShopLogicPaint::DrawSelectedColour, this);
        if (gpMngColorPalette) {
            gpMngColorPalette->SetMovie(movie);
            gpMngColorPalette->SetCursorPath("/paint/cursor/cursor");
            gpMngColorPalette->SetTarget("/paint", "colorPicker");
        }
        std::fill(std::begin(customColours), std::end(customColours), 0xFFFFFFFFu);
        if (current && current->IsValid()) {
            // A car that already has a custom paint brings its own four colours. Otherwise the
            // first is taken from its listed colour, the second is the darker shade of it, and the
            // rest stay white.
            if (current->paintMode != 0) {
                for (int i = 0; i < 4; ++i)
                    std::memcpy(&customColours[i], current->customColours[i], 4);
            } else {
                customColours[0] = ShopPaintRowColour(uint32_t(carId), colourIndex);
                customColours[1] = (ShopShadeColour(customColours[0]) & 0x00FFFFFFu) | (customColours[1] & 0xFF000000u);
            }
            // The palette still points at some earlier colour. Until its cursor has been moved to
            // the car's colour, it must not be read, or the first update would paint the car in
            // that old colour.
            resyncCursor = true;
        }
        if (display && gpMngColorPalette) {
            if (resyncCursor) {
                if (ShopPaintCursorTo(customColours[std::clamp(colourSlot, 0, 3)]))
                    resyncCursor = false;
            } else {
                ApplyColour(-1, true);
            }
        }
    }
    if (owner)
        if (auto* found = owner->GetScene().GetInterior().GetScenario().FindEntity(EntityCode::kCINE, "C_PAINT_CAR"))
            if ((paintCinematic = dynamic_cast<EntityCinematic*>(found))) {
                paintCinematic->listener = &cinematicInterface;
                paintCinematic->stopAtEnd = false;
            }
}

// Follows the palette on each update in the deluxe shop. The index plays no part there, so -1 is
// passed; the normal shop changes colour on the movie's "chpa" message instead.
void ShopLogicPaint::Update(float, float)
{
    if (deluxe)
        ApplyColour(-1, true);
}

// Works in two ways. The deluxe shop ignores both arguments and takes the palette's colour; the
// normal shop shows the listed colour of the given index and settles which interior goes with it.
void ShopLogicPaint::ApplyColour(int32_t index, bool randomInterior)
{
    VehicleBase* display = ShopPaintDisplay();
    if (!display)
        return;
    if (deluxe) {
        if (!gpMngColorPalette)
            return;
        if (resyncCursor) {
            if (ShopPaintCursorTo(customColours[std::clamp(colourSlot, 0, 3)]))
                resyncCursor = false;
            // Returns even when the cursor was just placed, so the palette is not read until the
            // next call.
            return;
        }
        const uint32_t before[4] = {customColours[0], customColours[1], customColours[2], customColours[3]};
        StoreCustomColour(ShopPaletteColour());
        // The car is repainted when one of the four colours has changed, not on each update.
        if (!std::equal(std::begin(before), std::end(before), std::begin(customColours)))
            ApplyCustomPaint();
        return;
    }
    display->SetColour(index);
    CarDesc* current = GetCurrentCarDesc();
    if (!current || !ShopPaintHasColour(carId, index))
        return;
    const int32_t n = ShopInteriorCount(uint32_t(carId), index);
    int32_t interior = current->interiorIndex;
    if (randomInterior)
        interior = AiRandomInt(randomState, 0, n - 1);
    else if (interior > n && interior != 0)
        interior = 0;
    if (interior != current->interiorIndex) {
        current->interiorIndex = interior;
        current->Notify(0);
    }
    ShowInteriorOf(index, current->interiorIndex);
}

// Paints just the displayed car. The garage's description receives these colours later, in OnCapa,
// so leaving without paying does not keep them.
void ShopLogicPaint::ApplyCustomPaint()
{
    if (VehicleBase* display = ShopPaintDisplay())
        display->ApplyCustomPaint(paintMode, &customColours[0], &customColours[1], &customColours[2], &customColours[3]);
}

void ShopLogicPaint::DrawColourSwatch(FlashDrawTarget* context, float, FlashSprite*, void* user, FlashRenderState* state,
                                      const char* name)
{
    auto* self = static_cast<ShopLogicPaint*>(user);
    if (!self || !name || std::strlen(name) < 5 || self->carId < 0)
        return;
    // "color1" is the car's colour 0, hence n - 1 below. Unlike the dealer's squares, the colour
    // is looked up in the database at each draw.
    const int32_t n = std::atoi(name + 5);
    char path[64];
    std::snprintf(path, sizeof path, "/paint/color_paint/%s", name);
    ShopPaintFill(self->movie, path, ShopPaintRowColour(uint32_t(self->carId), n - 1), context, state);
}

void ShopLogicPaint::DrawSelectedColour(FlashDrawTarget* context, float, FlashSprite*, void* user,
                                        FlashRenderState* state, const char*)
{
    auto* self = static_cast<ShopLogicPaint*>(user);
    if (self && gpMngColorPalette)
        ShopPaintFill(self->movie, "/paint/colorSelected", ShopPaletteColour(), context, state);
}

// Takes the money and starts the painting cinematic; the paint itself is stored when that
// cinematic sends "capa". The amount is the one the movie shows, read back as digits.
void ShopLogicPaint::Pay()
{
    // Set before anything else, so that Stop keeps the interior the player has paid for.
    confirmed = true;
    if (paintCinematic) {
        paintCinematic->PlayAtSpot(spot, 0.0f);
    } else if (VehicleBase* display = ShopPaintDisplay()) {
        // Without the painting cinematic nothing stores the paint: the car shows its own again.
        if (const CarDesc* current = GetCurrentCarDesc())
            display->ApplyCarDesc(*current);
    }
    char text[64] = {};
    if (movie)
        movie->GetVariableText("/:cur_paint_price", text, sizeof text);
    const int32_t price = ShopDigitsToInt(text);
    const bool bike = carId >= 0 && ShopCarIsBike(uint32_t(carId));
    if (IPlayerData* career = ShopCareer()) {
        career->GetDriver().Spend(price, bike ? 12 : 11, true);
        career->GetStatistics().CountPaintPurchase(bike);
        career->GetDriver().PlayMoneyGainAnimation();
    }
}

// The point in the cinematic where the new paint becomes the car's own. The deluxe shop writes the
// four mixed colours and the paint mode into the garage's description. The normal shop reads the
// chosen number once more, sets the mode to 0 so that no custom paint remains, and keeps the
// interior instead of drawing a new one.
void ShopLogicPaint::OnCapa()
{
    CarDesc* current = GetCurrentCarDesc();
    if (!current)
        return;
    if (deluxe) {
        uint8_t c[4][4];
        for (int i = 0; i < 4; ++i)
            std::memcpy(c[i], &customColours[i], 4);
        current->SetCustomPaint(paintMode, c[0], c[1], c[2], c[3]);
        if (VehicleBase* display = ShopPaintDisplay())
            display->ApplyCarDesc(*current);
    } else {
        const int32_t index = ShopReadInt(movie, "/:num_paint") - 1;
        current->paintMode = 0;
        current->SetColour(index);
        ApplyColour(index, false);
    }
}

bool ShopLogicPaint::CinematicInterface::OnCinematicMessage(EntityCinematic* cinematic, const char* text)
{
    // Four characters are compared, so a longer text that begins with "capa" is accepted too.
    // Texts from other cinematics are refused.
    if (!cinematic || cinematic != paint->paintCinematic || !text || std::strncmp(text, "capa", 4) != 0)
        return false;
    paint->OnCapa();
    return true;
}

bool ShopLogicPaint::CinematicInterface::OnCinematicEvent(int32_t event, EntityCinematic* cinematic)
{
    // The known events are reported as handled for any cinematic, but they take effect just for
    // the painting one.
    const bool it = cinematic && cinematic == paint->paintCinematic;
    switch (event) {
    case 0:
        // The shop's screens wait while the car is painted.
        if (it && paint->owner)
            paint->owner->PauseLevelOneMovies(true);
        return true;
    case 5:
        if (it)
            paint->OnRestart();
        return true;
    case 6:
        if (it)
            ShopRequestFreeRide(paint->owner);
        return true;
    case 10:
        if (it && paint->owner && paint->owner->GetLoop())
            paint->owner->GetLoop()->Stop(false);
        return true;
    default:
        return false;
    }
}

bool ShopLogicPaint::OnCinematicEvent(int32_t event, EntityCinematic* cinematic)
{
    if (event != 2)
        return false;
    // The car is framed again once the shop's intro has shown the booth.
    if (cinematic && owner && cinematic == owner->GetIntro())
        FrameCar();
    return true;
}

// The length of the longest of the box's three axes. Axes of lengths 2, 1 and 4 give 4, so the car
// fits whichever way the camera turns round it.
float ShopLogicPaint::FramingRadius(const Matrix44& box)
{
    float radius = 0.0f;
    for (int axis = 0; axis < 3; ++axis)
        radius = std::max(radius, std::sqrt(Dot3(box.row[axis], box.row[axis])));
    return radius;
}

// Without an argument the player's car is framed. The radius is kept in framingTarget even if the
// showcase camera is not there to use it.
void ShopLogicPaint::FrameCar(const CarState* car)
{
    if (!car)
        car = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    if (!car || !car->display)
        return;
    const AiFrame box = car->GetBox();
    Matrix44 axes;
    std::copy(box.row, box.row + 4, axes.row);
    framingTarget.radius = FramingRadius(axes);
    auto* showcase = gpCamera ? dynamic_cast<CameraShowcase*>(gpCamera->FindCamera(6, nullptr)) : nullptr;
    if (!showcase)
        return;
    showcase->Frame(framingTarget);
    showcase->framingMode = 3;
}

void ShopLogicPaint::OnRestart()
{
    // The painting starts over from the car as it came in, then takes the interior chosen.
    CarDesc* current = GetCurrentCarDesc();
    if (!current)
        return;
    // The display is refreshed between the two changes, so it is built from the starting interior,
    // while the description ends with the chosen one. Each change that is really made is announced
    // to listeners.
    const int32_t chosen = current->interiorIndex;
    if (current->interiorIndex != startingInterior) {
        current->interiorIndex = startingInterior;
        current->Notify(0);
    }
    if (VehicleBase* display = ShopPaintDisplay())
        display->ApplyCarDesc(*current);
    if (current->interiorIndex != chosen) {
        current->interiorIndex = chosen;
        current->Notify(0);
    }
}

// Both hooks are removed, whichever page was open. The interior goes back unless the player has
// paid, and the details and doors return to where Start found them.
void ShopLogicPaint::Stop()
{
    gFlashRenderHooks.Unregister(&ShopLogicPaint::DrawColourSwatch);
    gFlashRenderHooks.Unregister(&ShopLogicPaint::DrawSelectedColour);
    RestoreStartingInterior();
    SetWorldDetails(true);
    MoveDoors(true);
}

// Moves the doors by 10 from where they stand, not to a fixed height, so each lowering must be
// matched by one raising: a door at height 3 goes to -7 and back to 3. A second call in the same
// direction would shift them further.
void ShopLogicPaint::MoveDoors(bool raise)
{
    // The doors are actors of the spot's streamed sector: only loaded ones are found.
    if (!gpMngActorWorld)
        return;
    for (const char* name : {"Door_ECP_A_01", "Door_ECP_A_02", "Door_ECP_A_03"})
        if (Entity* door = gpMngActorWorld->FindByName(name)) {
            Vec4 position = door->world.row[3];
            position.y += raise ? 10.0f : -10.0f;
            door->SetPosition(position, !door->IsRelative());
        }
}

bool ShopLogicPaint::OnFlashMessage(uint32_t message, FlashPlayer* sender)
{
    if (sender && !movie)
        movie = sender;
    switch (message) {
    case FlashCode("chpa"):
        ApplyColour(ShowPaintName(), true);
        return true;
    case FlashCode("nepa"):
        if (!gpMngColorPalette)
            return false;
        // The palette's colour is stored in the current slot before moving on, so a change made
        // since the last update is not lost.
        StoreCustomColour(ShopPaletteColour());
        StepColourSlot(1);
        // The flag is the opposite of the result: it is set when the cursor could not be moved,
        // and ApplyColour then tries again before it reads the palette.
        resyncCursor = !ShopPaintCursorTo(customColours[colourSlot]);
        return true;
    case FlashCode("prpa"):
        StepColourSlot(-1);
        if (gpMngColorPalette)
            resyncCursor = !ShopPaintCursorTo(customColours[colourSlot]);
        return true;
    case FlashCode("paty"): {
        char text[64] = {};
        if (movie)
            movie->GetVariableText("/:paintColor", text, sizeof text);
        // The order matters: the price depends on the new mode, and CheckMoney reads the price
        // that was just written.
        paintMode = PaintModeOfText(text, fourColours, paintMode);
        RefreshPaintPrice();
        ApplyCustomPaint();
        CheckMoney();
        return true;
    }
    case FlashCode("pain"):
        CheckMoney();
        return true;
    case FlashCode("cinp"):
        Pay();
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------
// Rental

bool ShopLogicRental::GetCarList(int32_t carIds[128])
{
    if (!GetShopCarIds(carIds))
        ShopFillList(carIds, kRentalCars, std::size(kRentalCars));
    return true;
}

// Fills both offers with placeholder values, a time of 1 and a price of 99999, until OnCarSelected
// writes the real ones. The player's car is removed even when there is no movie.
void ShopLogicRental::Start()
{
    RemovePlayerCar();
    if (!movie)
        return;
    for (const char* n : {"1", "2"}) {
        char path[32];
        std::snprintf(path, sizeof path, "/:cr_timeunit%s", n);
        movie->SetVariableString(path, "'");
        std::snprintf(path, sizeof path, "/:cr_time%s", n);
        movie->SetVariableInt(path, 1);
        std::snprintf(path, sizeof path, "/:cr_price%s", n);
        movie->SetVariableFloat(path, 99999.0f);
    }
}

// Offers the selected car for 10 and for 20 minutes, each at its own share of the configured car's
// price, rounded down to a multiple of 5 by ShopRentalPrice. Rent reads the chosen time back as
// minutes, so 10 becomes 600 seconds.
void ShopLogicRental::OnCarSelected(int32_t)
{
    if (!movie || !owner || owner->currentCarId < 0 || ShopColourCount(uint32_t(owner->currentCarId)) < 0)
        return;
    const CarDesc& c = owner->configuredCar;
    const float x = ShopCarPrice(uint32_t(owner->currentCarId), c.colourIndex, c.rimIndex, c.interiorIndex);
    movie->SetVariableString("/:cr_timeunit1", "'");
    movie->SetVariableInt("/:cr_time1", 10);
    ShopSetPrice(movie, "/:cr_price1", float(ShopRentalPrice(x, kShortShare)));
    movie->SetVariableString("/:cr_timeunit2", "'");
    movie->SetVariableInt("/:cr_time2", 20);
    ShopSetPrice(movie, "/:cr_price2", float(ShopRentalPrice(x, kLongShare)));
}

// The price is what the movie shows for the chosen offer. A missing movie or variable reads as 0.
int32_t ShopLogicRental::SelectedPrice() const
{
    char text[128] = {};
    if (movie)
        movie->GetVariableText("/:cr_selectedPrice", text, sizeof text);
    return ShopDigitsToInt(text);
}

void ShopLogicRental::Rent()
{
    if (!owner || owner->currentCarId < 0)
        return;
    // Kept in a local because the tutorial is told about it at the end, after the shop has already
    // been left.
    const int32_t car = owner->currentCarId;
    const int32_t price = SelectedPrice();
    int32_t seconds = 0;
    // A time the movie gives that is not positive, or too long to count in seconds, rents
    // nothing and charges nothing.
    if (!ShopRentalSeconds(ShopReadInt(movie, "/:cr_selectedTime"), seconds))
        return;
    if (IPlayerData* career = ShopCareer()) {
        career->GetStatistics().CountRental();
        career->GetDriver().Spend(price, 10, true);
        career->GetDriver().PlayMoneyGainAnimation();
        career->GetGarage().PutRentalCar(uint32_t(car), float(seconds), 0, 0, 0);
    }
    if (gpScenaric)
        gpScenaric->SetPendingRequest(nullptr, nullptr, "C_RENT_A_CAR", GM_FREE_RIDE, owner->GetScene().GetInterior().spot);
    ShopRequestFreeRide(owner);
    if (gpScenaric)
        gpScenaric->GetTutorial().OnCarRented(uint32_t(car), seconds);
}

bool ShopLogicRental::OnFlashMessage(uint32_t message, FlashPlayer* sender)
{
    if (sender && !movie)
        movie = sender;
    switch (message) {
    case FlashCode("eval"):
        // This message just answers whether the money suffices; an amount equal to the price is
        // enough. The charge itself is made on "rent".
        ShopSetInt(movie, "/:EnoughMoney", SelectedPrice() <= ShopMoney() ? 1 : 0);
        return true;
    case FlashCode("rent"):
        Rent();
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------
// Tuning

ShopLogicTuning::~ShopLogicTuning()
{
    // Both cinematics may outlive this object, so they must stop reporting to it. A listener that
    // someone else has set since is left in place.
    for (EntityCinematic* c : {carIn, carLoop})
        if (c && c->listener == &cinematicInterface)
            c->listener = nullptr;
}

bool ShopLogicTuning::GetCarList(int32_t carIds[128])
{
    if (!GetShopCarIds(carIds))
        ShopFillList(carIds, kTuningCars, std::size(kTuningCars));
    if (const CarDesc* current = GetCurrentCarDesc(); current && current->IsValid()) {
        // The player's own car takes the first place in the list, whatever stood there. The
        // preview is a separate copy of its description, so stages can be tried on without
        // touching the car in the garage.
        carIds[0] = int32_t(current->GetCarId());
        preview.Clear();
        preview.Assign(current->GetCarId(), current->colourIndex, current->rimIndex, current->interiorIndex, 0);
        preview.paintMode = current->paintMode;
        std::memcpy(preview.customColours, current->customColours, sizeof preview.customColours);
    }
    return true;
}

// Needs a carousel that has its entries. Entry 0 gets the exact parts of the player's car, and its
// description pointer leads into the garage rather than to a copy.
void ShopLogicTuning::AfterCarouselBuilt()
{
    const CarDesc* current = GetCurrentCarDesc();
    if (!owner || !current || !current->IsValid() || owner->GetCarousel().Count() < 1)
        return;
    SceneCarEntry& entry = owner->GetCarousel().GetEntry(0);
    entry.colour = current->colourIndex;
    entry.rim = current->rimIndex;
    entry.interior = current->interiorIndex;
    entry.desc = current;
}

void ShopLogicTuning::Start()
{
    // Done before the test for an owner, so the player's car leaves the world and the details are
    // hidden in any case.
    RemovePlayerCar();
    SetWorldDetails(false);
    spot = ShopCurrentSpot();
    if (!owner)
        return;
    ScenaricBank& bank = owner->GetScene().GetInterior().GetScenario();
    carIn = dynamic_cast<EntityCinematic*>(bank.FindEntity(EntityCode::kCINE, "C_CAR_IN"));
    carLoop = dynamic_cast<EntityCinematic*>(bank.FindEntity(EntityCode::kCINE, "C_CAR_L"));
    for (EntityCinematic* c : {carIn, carLoop})
        if (c)
            c->listener = &cinematicInterface;
}

void ShopLogicTuning::Stop()
{
    SetWorldDetails(true);
}

bool ShopLogicTuning::CinematicInterface::OnCinematicEvent(int32_t event, EntityCinematic* cinematic)
{
    // Event 3 from the arrival cinematic starts the loop at the same spot. A loop with one of the
    // bits 0x14 set in its flags is left alone; PreviewStage makes the same test before it starts
    // the arrival.
    if (event != 3)
        return false;
    EntityCinematic* loop = tuning->carLoop;
    if (cinematic && cinematic == tuning->carIn && loop && !(loop->flags & 0x14))
        loop->PlayAtSpot(tuning->spot, 0.0f);
    return true;
}

namespace {

// A pack row of the database: its base car, then three stages of 40 bytes from offset 32,
// each its kit, its price and its target car.
const uint8_t* TuningRowPointer(const uint8_t* row, size_t offset)
{
    const uint8_t* p = nullptr;
    if (row)
        std::memcpy(&p, row + offset, sizeof p);
    return p;
}

// The text pointer a row holds at a byte (null for a null row).
const char* TuningRowText(const uint8_t* row, size_t offset)
{
    const char* p = nullptr;
    if (row)
        std::memcpy(&p, row + offset, sizeof p);
    return p;
}

// Stages count from 1, so stage 2 reads the pointer at byte 72. The level is not checked here and
// must lie between 1 and 3.
const uint8_t* TuningStageKit(const uint8_t* pack, int32_t level)
{
    return TuningRowPointer(pack, 32 + 40 * size_t(level - 1));
}

// Read by field through the database's layout, not by a byte offset as the kit and the car are. A
// level outside 1 to 3, or a missing pack, costs 0.
int32_t TuningStagePrice(const uint8_t* pack, int32_t level)
{
    static const CarPackField kPrices[3] = {CarPackField::stage1Price, CarPackField::stage2Price,
                                            CarPackField::stage3Price};
    if (!pack || !gpDatabase || level < 1 || level > 3)
        return 0;
    return gpDatabase->Layout(kDbCarPacks).Int(pack, kPrices[level - 1]);
}

// The target car lies 16 bytes behind the stage's kit, so stage 3 reads byte 128. As with the kit,
// the level must be 1 to 3.
const uint8_t* TuningStageCar(const uint8_t* pack, int32_t level)
{
    return TuningRowPointer(pack, 48 + 40 * size_t(level - 1));
}

// A stage without a kit row or without a name counts as having no kit. The five bytes compared
// include the end of the string, so a longer name that starts with "None" is still a kit.
bool TuningKitIsNone(const uint8_t* kit)
{
    const char* name = TuningRowText(kit, 8);
    return !name || std::memcmp(name, "None", 5) == 0;
}

} // namespace

const uint8_t* ShopLogicTuning::ShopRow() const
{
    return owner ? owner->ShopRow() : ShopCurrentRow();
}

// Finds the n-th pack, counted from 0, among those of the shop that are available and list the
// player's car. If the first of three packs is unavailable, n = 0 gives the second and n = 1 the
// third. Since the count depends on the current car, the same n can mean another pack after a
// change of car.
const uint8_t* ShopLogicTuning::FindPack(int32_t n) const
{
    const uint8_t* shop = ShopRow();
    const CarDesc* current = GetCurrentCarDesc();
    if (!shop || !gpDatabase || !current || n < 0)
        return nullptr;
    int32_t found = 0;
    for (int32_t i = 0; i < gpDatabase->CountShopPacks(shop); ++i) {
        const uint8_t* pack = gpDatabase->GetShopPack(shop, i);
        if (!pack || !gpDatabase->IsPackAvailable(pack) || !gpDatabase->IsCarInPack(pack, current->GetCarId()))
            continue;
        if (found++ == n)
            return pack;
    }
    return nullptr;
}

// Returns the brand's place counted from 1, adding it at the end if it is new. With the list full,
// a new brand gives 0, which the caller reads as "no place". The numbers are row addresses, so two
// packs share a brand when they point to the same row.
int32_t ShopLogicTuning::CollectBrand(uint64_t brands[kMaxBrands], int32_t& count, uint64_t brand)
{
    for (int32_t i = 0; i < count; ++i)
        if (brands[i] == brand)
            return i + 1;
    if (count >= kMaxBrands)
        return 0;
    brands[count++] = brand;
    return count;
}

void ShopLogicTuning::FillPage()
{
    if (!movie)
        return;
    const CarDesc* current = GetCurrentCarDesc();
    int32_t maximum = 3;
    const int32_t stage = current ? current->GetTuningStage(&maximum) : 0;
    movie->SetVariableInt("/:maxUpgrade", maximum);
    movie->SetVariableInt("/:carUpgrade", stage);
    // The brands of the shop's packs whose base car and brand are enabled, at most 8; the
    // player's car matches a pack through its base car's brand or a stage target's.
    uint64_t brands[kMaxBrands] = {};
    int32_t collected = 0, match = 0;
    const uint8_t* shop = ShopRow();
    const uint8_t* playerCar = current && gpDatabase ? gpDatabase->FindCar(current->GetCarId()) : nullptr;
    const uint8_t* playerBrand = playerCar ? gpDatabase->GetCarBrand(playerCar) : nullptr;
    for (int32_t i = 0; shop && gpDatabase && i < gpDatabase->CountShopPacks(shop); ++i) {
        const uint8_t* pack = gpDatabase->GetShopPack(shop, i);
        const uint8_t* base = TuningRowPointer(pack, 0);
        const uint8_t* brand = base ? gpDatabase->GetCarBrand(base) : nullptr;
        if (!brand || !(gpDatabase->GetCarFlags(base) & 1u) || !(gpDatabase->GetBrandFlags(brand) & 1u))
            continue;
        const int32_t before = collected;
        const int32_t place = CollectBrand(brands, collected, reinterpret_cast<uintptr_t>(brand));
        // The count has grown, so this brand is new and its name is written once; later packs of
        // the same brand skip this.
        if (collected > before) {
            char path[32];
            std::snprintf(path, sizeof path, "/:Brand%d_name", collected);
            const char* name = TuningRowText(brand, 8);
            movie->SetVariableString(path, name ? name : "");
        }
        bool matches = playerBrand && playerBrand == brand;
        for (int32_t level = 1; level <= 3 && !matches; ++level)
            if (const uint8_t* target = TuningStageCar(pack, level))
                matches = playerBrand && gpDatabase->GetCarBrand(target) == playerBrand;
        // The search goes on after a match, so the last matching pack decides which brand is
        // marked. A brand that found no place in the full list cannot be marked.
        if (matches && place > 0)
            match = place;
    }
    // Blanks the names left from an earlier fill: with three brands found, the entries from Brand4
    // on are set to a space.
    for (int32_t i = collected; i < kMaxBrands; ++i) {
        char path[32];
        std::snprintf(path, sizeof path, "/:Brand%d_name", i + 1);
        movie->SetVariableString(path, " ");
    }
    movie->SetVariableInt("/:BrandMatch", match);
    movie->SetVariableInt("/:nb_Brands", collected);
    int32_t n = 0;
    // The manufacturers are numbered in the order FindPack counts, plus 1. That is why the other
    // messages can turn the movie's WhatManuf back into a pack by subtracting 1.
    while (FindPack(n)) {
        char path[32];
        std::snprintf(path, sizeof path, "/:Manufact%d", n + 1);
        // The pack's manufacturer: the name of its brand row (empty without one).
        const uint8_t* brand =
            gpDatabase ? gpDatabase->Layout(kDbCarPacks).RowRef(FindPack(n), CarPackField::manufacturer) : nullptr;
        movie->SetVariableString(path, brand ? GSDatabase::NameOfRow(kDbBrands, brand) : "");
        ++n;
    }
    movie->SetVariableInt("/:nb_Manufacts", n);
}

// Shows a stage on the car without buying it. The running loop is stopped and the arrival
// cinematic played, the car in the first carousel place is exchanged if the model changes, and the
// stage's price is written. An invalid choice leaves the page as it is.
void ShopLogicTuning::PreviewStage()
{
    if (!movie)
        return;
    const int32_t level = movie->GetVariableInt("/:newUpgrade");
    const uint8_t* pack = FindPack(movie->GetVariableInt("/:WhatManuf") - 1);
    const CarDesc* current = GetCurrentCarDesc();
    if (!pack || level < 1 || level > 3 || !current || !gpDatabase || !owner)
        return;
    const uint8_t* target = TuningStageCar(pack, level);
    // A stage either turns the car into another model or adds a kit to the one it is. No target
    // car, or a placeholder as target, means a kit.
    const bool kit = !target || gpDatabase->IsBrandPlaceholder(target);
    if (EntityCinematic* loop = owner->GetLoop(); loop && loop->IsPlaying())
        loop->Stop(false);
    if (carIn && !(carIn->flags & 0x14))
        carIn->PlayAtSpot(spot, 0.0f);
    // Builds the preview from the given model with the paint and parts of the player's car, then
    // puts it in place of the first carousel car.
    const auto rebuild = [&](uint32_t carId) {
        preview.Clear();
        preview.Assign(carId, current->colourIndex, current->rimIndex, current->interiorIndex, 0);
        preview.paintMode = current->paintMode;
        std::memcpy(preview.customColours, current->customColours, sizeof preview.customColours);
        if (owner->GetCarousel().Count() > 0)
            owner->GetCarousel().ReplaceCar(&preview, 0);
    };
    if (!kit) {
        rebuild(gpDatabase->GetCarIdOfRow(target));
        movie->SetVariableInt("/:model_change", 1);
    } else if (!TuningKitIsNone(TuningStageKit(pack, level))) {
        // An earlier preview may have left another model on show. A kit belongs to the player's
        // own model, so that one is brought back if needed.
        if (preview.GetCarId() != current->GetCarId())
            rebuild(current->GetCarId());
        movie->SetVariableInt("/:model_change", 0);
    }
    char text[32];
    GMShop::FormatPrice(text, float(TuningStagePrice(pack, level)));
    movie->SetVariableString("/:Price_upg", text);
}

void ShopLogicTuning::BuyStage(const uint8_t* pack, int32_t level)
{
    IPlayerData* career = ShopCareer();
    if (!pack || !career)
        return;
    // Four entries, so that a stage number from 1 to 3 is its own index; entry 0 keeps its default
    // values.
    ShopOffer offers[4];
    for (int32_t s = 1; s <= 3; ++s) {
        const uint8_t* target = TuningStageCar(pack, s);
        offers[s].price = float(TuningStagePrice(pack, s));
        offers[s].targetCarId = target && gpDatabase ? gpDatabase->GetCarIdOfRow(target) : 0;
        // The same test as in PreviewStage: without a real target car, the stage is a kit for the
        // present model.
        offers[s].isPack = !target || (gpDatabase && gpDatabase->IsBrandPlaceholder(target));
    }
    if (level >= 1 && level <= 3 &&
        uint32_t(ShopMoney()) < uint32_t(TuningStagePrice(pack, level)))
        return;
    career->BuyPartOrPaint(offers, level);
}

bool ShopLogicTuning::OnFlashMessage(uint32_t message, FlashPlayer* sender)
{
    if (sender && !movie)
        movie = sender;
    switch (message) {
    case FlashCode("afmk"):
        FillPage();
        return true;
    case FlashCode("nbup"):
        if (movie) {
            // The upgrade limit follows the chosen manufacturer's pack and replaces the one
            // FillPage took from the car. Without a pack the limit is 0.
            const uint8_t* pack = FindPack(movie->GetVariableInt("/:WhatManuf") - 1);
            movie->SetVariableInt("/:maxUpgrade", pack && gpDatabase ? gpDatabase->GetPackStageCount(pack) : 0);
        }
        return true;
    case FlashCode("eupg"):
        PreviewStage();
        return true;
    case FlashCode("evmo"):
        if (movie) {
            const uint8_t* pack = FindPack(movie->GetVariableInt("/:WhatManuf") - 1);
            const int32_t level = movie->GetVariableInt("/:newUpgrade");
            const bool short_ = pack && level >= 1 && level <= 3 && ShopMoney() < TuningStagePrice(pack, level);
            movie->SetVariableInt("/:EnoughMoney", short_ ? 0 : 1);
        }
        return true;
    case FlashCode("nupg"):
        if (movie)
            BuyStage(FindPack(movie->GetVariableInt("/:WhatManuf") - 1), movie->GetVariableInt("/:newUpgrade"));
        return true;
    case FlashCode("ciam"):
        if (owner && owner->buyCinematic) {
            // The loop is stopped before the buying cinematic starts, so the two do not run on the
            // same car together.
            if (carLoop && carLoop->IsPlaying())
                carLoop->Stop(false);
            owner->buyCinematic->listener = owner;
            owner->buyCinematic->PlayAtSpot(owner->GetScene().GetInterior().spot, 0.0f);
        } else {
            ShopRequestFreeRide(owner);
        }
        // Returned even though the cinematic or the free ride was started here, so the mode
        // framework gets the message as well.
        return false;
    default:
        return false;
    }
}
