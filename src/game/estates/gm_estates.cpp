/*
 * Runs the house agency and the single house for sale: browsing, virtual tours, buying, selling
 * and moving in. Messages of the shops movie reach OnFlashMessage, which answers with movie
 * variables or starts a fade whose end sets a request flag. StepVisit, called from Update, turns
 * these flags into loading, waiting and playing, at most one stage a frame, and OnCinematicEvent
 * leads the way back or on to free ride. The catalogue's selected entry, houseToSell, tourKind,
 * tourCinematic and bought are shared by nearly all of this. The flag bought decides whether a
 * finished cinematic returns to the agency or ends the mode.
 */
#include "game/estates/gm_estates.h"
#include "world/mng_ocean.h"
#include "world/environment_settings.h"
#include "game/living/world_draw_switches.h"
#include "flash/audio/flash_sounds.h"

#include "ai/gs_ai.h"
#include "core/logger.h"
#include "core/name_hash.h"
#include "core/text_format.h"
#include "database/gs_database.h"
#include "database/house_row.h"
#include "flash/entities/flash_render_hooks.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/implementation/flash_sprite.h"
#include "flash/mng_fade.h"
#include "game/mechanism/race_results.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/spots.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "game/vehicle/car_state.h"
#include "physics/gs_physics.h"
#include "physics/vehicle/physics_vehicle.h"
#include "player_data/player_save.h"
#include "world/details/gs_details.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/streaming_manager.h"

#include <cstdlib>
#include <cstring>

namespace {

// Null without the scenario service, so callers test the table before they look anything up.
const SpotTable* EstatesSpots()
{
    return gpScenaric ? &gpScenaric->GetSpotTables().world : nullptr;
}

// A missing spot gives the world's zero point, still with w = 1, so the result can be used as a
// position without a test.
Vec4 EstatesSpotPosition(const uint8_t* spot)
{
    return spot ? Vec4{SpotData::X(spot), SpotData::Y(spot), SpotData::Z(spot), 1.0f} : Vec4{0.0f, 0.0f, 0.0f, 1.0f};
}

// Switches the "bird" and "papr" details together. They are off at the agency and on during the
// outside tour and the removal.
void EstatesSetDetails(bool on)
{
    if (!gpDetails)
        return;
    for (uint32_t id : {DetailId("bird"), DetailId("papr")})
        if (KRVDetail* detail = gpDetails->FindDetail(id))
            detail->SetEnabled(on);
}

void EstatesSetStreamPosition(const Vec4& position)
{
    if (!gpWorld)
        return;
    gpWorld->SetStreamPosition(&position);
    // The wait flag is added to the flags already set, so the world's other flags survive.
    gpWorld->SetFlags(uint8_t(gpWorld->GetFlags() | GSWorld::kFlagWaitAfterUpdate));
}

int32_t EstatesReadNumber(FlashPlayer* movie, const char* path, bool* found = nullptr)
{
    char text[32] = {};
    // Movie variables are read as text. A missing variable and one that holds no number both give
    // 0; the optional found tells a missing one apart.
    const bool present = movie && movie->GetVariableText(path, text, sizeof text);
    if (found)
        *found = present;
    return present ? std::atoi(text) : 0;
}

} // namespace

void MoveWorldOriginTo(const Vec4& position)
{
    // Does nothing unless the streaming origin follows the stream position. The target has to be
    // set before UpdateOrigin, which works from it.
    if (!gpWorldStreaming || !(gpWorldStreaming->GetStreamFlags() & GSWorldStreaming::kFlagFollowsStream))
        return;
    gpWorldStreaming->SetTarget(position);
    gpWorldStreaming->UpdateOrigin();
}

GMEstates::GMEstates()
{
    RegisterManager(&reflections);
    houseList.owner = this;
    houseList.subscription = FlashCode("hous");
}

GMEstates::~GMEstates()
{
    // Memory of std::aligned_alloc goes back through std::free. Release has normally done this and
    // cleared the pointer, and freeing null does nothing.
    std::free(pictureBuffer);
}

IPlayerData* GMEstates::Career() const
{
    return MechanismCareer();
}

bool GMEstates::Init(EngineInstance* instance)
{
    GameModeWorldBase::Init(instance);
    if (gpMngOcean)
        gEnvironmentSwitches.ocean = true;
    actors.firstFlag = uint8_t(actors.firstFlag & ~1u);
    music.playRequested = 1;
    if (gpFlashSounds)
        gpFlashSounds->playFrontEndMusic(false);
    // The world's full extent, areas times sectors times sector size. UpdateLocationMarker divides
    // by it to place a house on the small map.
    worldWidth = float(StreamingManager::kAreasX * StreamingManager::kSectorsPerArea) * StreamingManager::kSectorSize;
    worldDepth = float(StreamingManager::kAreasZ * StreamingManager::kSectorsPerArea) * StreamingManager::kSectorSize;
    // Allocated only when there is none yet, so a repeated Init keeps the buffer it has.
    if (!pictureBuffer)
        pictureBuffer = std::aligned_alloc(16, HousePictureBank::kBufferSize);
    catalogue.pictures.SetImageBuffer(pictureBuffer);
    if (gpAI) {
        gpAI->botsDisabled = 1;
        gpAI->pool.DisableBots();
    }
    return true;
}

void GMEstates::Start()
{
    GameModeScene::Start();
    EstatesSetDetails(false);
    shopsMovie = GetShopsMovie();
    // Without the movie nothing below is set up: no list, no catalogue and no interior. The other
    // methods therefore test shopsMovie before they use it.
    if (!shopsMovie)
        return;
    shopsMovie->SetVariableInt("/:NoHouses", 0);
    flashGM.AddListener("hous", &houseList);
    houseList.Bind(shopsMovie, FlashListHouses::kPath);
    // Tours move the scenario's current spot to the visited house. This copy lets Stop and
    // OnLeaveTourFadedOut put it back; -1 means there was no spot.
    savedSpotIndex = gpScenaric ? gpScenaric->currentSpotIndex : -1;
    const SpotTable* spots = EstatesSpots();
    if (savedSpotIndex != -1)
        agencySpot = spots ? spots->Record(uint32_t(savedSpotIndex)) : nullptr;
    // Drawing is unhooked and old pictures are dropped before the catalogue is built anew. The
    // hooks return in Update, once OnPicturesLoaded has reported the new pictures.
    catalogue.SetPictureHooks(false);
    catalogue.UnloadPictures();
    catalogue.ClearMovie();
    catalogue.Build(agencySpot);
    catalogue.Select(&OnPicturesLoaded, this, 0);
    // The areas and sectors around the agency are drawn once more.
    RequestWorldRefreshOnce(WorldDrawStreaming());
    if (catalogue.agency) {
        gFlashRenderHooks.Unregister(&DrawListPicture);
        RefreshHouseList();
        shopsMovie->GotoLabel("realtor", "/", true);
        UpdateLocationMarker();
        if (!agencyInterior.GetInterior().IsOpen()) {
            // Remembered so that Update keeps the intro cinematic when the agency is built;
            // otherwise it clears the pointer there.
            agencyOpenedAtStart = true;
            agencyInterior.Load();
            agencyInterior.GetInterior().active = 1;
        }
        SetPlayerCarCollisionMode(1);
    } else {
        // No agency here means the player stands at one house for sale. Its record is looked up by
        // the spot's key, and a bonus house gets its own text in the movie.
        const HouseRow* house = FindHouseRecord(agencySpot ? SpotData::Key(agencySpot) : 0);
        if (house && house->IsBonus()) {
            shopsMovie->SetVariableInt("/:SixtyFiveHouse", 1);
            if (const char* text = gpDatabase ? gpDatabase->GetString(kBuyTextTable, kBonusHouseText) : nullptr)
                shopsMovie->SetVariableString("/:msg", text);
        } else {
            shopsMovie->SetVariableInt("/:SixtyFiveHouse", 0);
        }
        shopsMovie->GotoLabel("house_sell", "/", true);
        EstatesSetStreamPosition(EstatesSpotPosition(agencySpot));
        SetPlayerCarCollisionMode(1);
        // StepVisit acts on this at the next Update and shows the house from outside at once.
        visitAtOnce = true;
    }
    if (gpGPS)
        gpGPS->PlayArrivalPrompt();
}

void GMEstates::SetPlayerCarCollisionMode(int32_t mode)
{
    CarState* car = gpScenaric ? gpScenaric->GetLocalPlayer().carState : nullptr;
    PhysicsVehicle* vehicle = car ? car->physicsVehicle : nullptr;
    // A request is made only for a change of mode. Start asks for mode 1 and Stop for mode 2.
    if (!vehicle || vehicle->collisionMode == mode)
        return;
    // As long as the spawn's own request.
    vehicle->RequestCollisionMode(uint8_t(mode), 1.0f);
}

void GMEstates::Update(float delta, float time)
{
    GameModeScene::Update(delta, time);
    SceneInterior& agency = agencyInterior.GetInterior();
    // Done while the agency is built but not yet live, ahead of agencyInterior.Update() below: its
    // cinematics are bound, the stream is set to the agency and its lights go on.
    if (agency.state == SceneInterior::kBuilt) {
        if (agency.spot)
            InstallSpotCinematics(agency.spot, agency.GetScenario());
        if (!agencyOpenedAtStart)
            intro = nullptr;
        // Stays null when the interior has no such cinematic; BuyHouse then goes straight to the
        // removal.
        buyCinematic =
            dynamic_cast<EntityCinematic*>(agency.GetScenario().FindEntity(EntityCode::kCINE, "C_BUY_HOUSE"));
        if (buyCinematic) {
            buyCinematic->listener = this;
            // A skip must not stop this cinematic, as its event 6 carries the purchase on to the
            // removal.
            buyCinematic->stopOnSkip = false;
        }
        EstatesSetStreamPosition(EstatesSpotPosition(agencySpot));
        savedPlane[0] = reflections.GetNormal().x;
        savedPlane[1] = reflections.GetNormal().y;
        savedPlane[2] = reflections.GetNormal().z;
        // Half the plane value is kept and StepVisit doubles it when it sets the plane again: 3.0
        // is stored as 1.5 and returns as 3.0.
        savedPlane[3] = reflections.GetPlaneValue() * 0.5f;
        agencyInterior.LightingOn();
    }
    agencyInterior.Update();
    if (houseInterior.GetInterior().IsOpen())
        houseInterior.GetInterior().Update();
    if (houseGarage.IsOpen()) {
        // The qualified call runs SceneInterior's own update even if the garage class overrides
        // it.
        houseGarage.SceneInterior::Update();
        houseGarage.GetCarDisplay().Update(delta);
        if (houseGarage.state == SceneInterior::kBuilt)
            houseGarage.OnBuilt();
    }
    catalogue.PumpPendingLoad();
    // The callback only leaves a flag; the movie and the drawing hooks are changed here, in the
    // mode's own update.
    if (picturesLoaded) {
        picturesLoaded = false;
        if (shopsMovie)
            shopsMovie->SetVariableInt("/:InfosLoaded", 1);
        catalogue.SetPictureHooks(true);
    }
    // Runs before the stream position is set below, so a tour requested or begun in this frame
    // already holds the stream at its house.
    StepVisit();
    // The player's car, parked at the agency, takes the stream position back at every frame's
    // car-state update: while a tour waits for its place or plays there, and after the removal
    // until the mode stops, the world streams at the visited house instead, so that the wait
    // sees the house's sector and spot banks, and the house's spot bank, which holds the
    // removal and the car's place after it, stays in.
    if ((tourPending || tourCinematic || movingIn) && gpWorld)
        gpWorld->SetStreamPosition(&tourPosition);
    sceneFlags = uint8_t(sceneFlags & ~kSceneStreamingWarm);
}

void GMEstates::Stop()
{
    StopCinematic(intro);
    StopCinematic(loop);
    StopCinematic(tourCinematic);
    // Without a purchase the world goes back to the agency's spot. After one the current spot
    // stays at the new house and only the car's start is set.
    if (!bought) {
        if (gpScenaric)
            gpScenaric->currentSpotIndex = savedSpotIndex;
        MoveWorldOriginTo(EstatesSpotPosition(agencySpot));
    } else {
        // Free ride puts the car at the new house's "PosCarRemoval" placement, which lies in
        // the sector's scenario bank of the spot.
        PlaceCarAtRemoval();
    }
    flashGM.RemoveListener(&houseList);
    gFlashRenderHooks.Unregister(&DrawListPicture);
    catalogue.SetPictureHooks(false);
    catalogue.UnloadPictures();
    catalogue.ClearMovie();
    SetPlayerCarCollisionMode(2);
    GameModeScene::Stop();
}

void GMEstates::PlaceCarAtRemoval()
{
    // The selected entry leads to its spot, the spot's key to the sector placement, and that to
    // the loaded bank holding the car placement. If a link is missing, the start location stays as
    // it was.
    const CatalogueEntry* entry = catalogue.Selected();
    const uint8_t* spot = entry ? entry->spot : nullptr;
    if (!spot || !gpScenaric || !gpWorld)
        return;
    const uint8_t* placement = gpScenaric->GetSpotTables().sectors.Find(SpotData::Key(spot));
    const ScenaricBank* bank = placement ? ScenaricBank::FindSpotBank(placement) : nullptr;
    Entity* removal = bank ? bank->FindEntity(EntityCode::kCARP, "PosCarRemoval") : nullptr;
    if (!removal)
        return;
    Matrix44 matrix;
    removal->GetWorldTransform(matrix);
    gpWorld->SetStartMatrix(matrix);
    LOG_DEBUG("New house: the car starts at \"PosCarRemoval\" (%.1f %.1f %.1f)\n", double(matrix.row[3].x),
              double(matrix.row[3].y), double(matrix.row[3].z));
}

void GMEstates::Release()
{
    CloseHouseInterior();
    CloseHouseGarage();
    if (catalogue.agency && agencyInterior.GetInterior().IsOpen()) {
        // The loop is stopped before the agency closes. The buy cinematic is an entity of the
        // agency's scenario, so its pointer is dropped before that scenario goes.
        StopCinematic(loop);
        buyCinematic = nullptr;
        agencyInterior.LightingOff();
        agencyInterior.GetInterior().active = 0;
        agencyInterior.Close();
        SetWaitingScreen(true);
    }
    // The pictures use the buffer, so they are unloaded before it is freed, and the catalogue's
    // pointer to it is cleared afterwards.
    catalogue.UnloadPictures();
    std::free(pictureBuffer);
    pictureBuffer = nullptr;
    catalogue.pictures.SetImageBuffer(nullptr);
    GameModeWorldBase::Release();
}

bool GMEstates::IsInteriorLit() const
{
    // During a tour only the living room tour can count as lit; otherwise the agency's light
    // decides. The const_casts are there because GetInterior is not const; only the flag is read.
    if (tourCinematic)
        return tourKind == kTourLiving && const_cast<SceneLiving&>(houseInterior).GetInterior().lit;
    return const_cast<SceneEstates&>(agencyInterior).GetInterior().lit;
}

// ---- fades ---------------------------------------------------------------------------------

void GMEstates::FadeIn()
{
    // Clearing the hold flag is what releases a screen that HoldFade has kept opaque.
    fade.StartFade((fade.flags & ~MngFade::kFlagHoldOpaque) | MngFade::kFlagRunning | MngFade::kFlagFadeIn,
                   kFadeSeconds, nullptr);
}

// A null callback is allowed. The lambda holds this mode's pointer, so the mode has to live until
// the fade is over.
void GMEstates::FadeOut(void (*done)(GMEstates*))
{
    fade.StartFade((fade.flags & ~(MngFade::kFlagFadeIn | MngFade::kFlagHoldOpaque)) | MngFade::kFlagRunning,
                   kFadeSeconds, [this, done] {
                       if (done)
                           done(this);
                   });
}

void GMEstates::HoldFade()
{
    // StepVisit repeats this on the frames in which it waits for a place, which keeps the loading
    // hidden until FadeIn.
    fade.flags |= MngFade::kFlagHoldOpaque;
}

void GMEstates::SetWaitingScreen(bool on)
{
    // Changes one bit and leaves the other waiting flags alone.
    fade.waitingFlags = on ? uint8_t(fade.waitingFlags | MngFade::kWaitingWanted)
                           : uint8_t(fade.waitingFlags & ~MngFade::kWaitingWanted);
}

void GMEstates::SetLockFE(int32_t value)
{
    if (shopsMovie)
        shopsMovie->SetVariableInt("/:LockFE", value);
}

void GMEstates::OnPicturesLoaded(void* mode)
{
    static_cast<GMEstates*>(mode)->picturesLoaded = true;
}

// Runs with the screen already faded out. It only records the wanted tour; StepVisit does the
// loading at its next step.
void GMEstates::OnEnterTourFadedOut(int32_t kind)
{
    reflections.SetClipPlaneEnabled(false);
    SetWaitingScreen(true);
    HoldFade();
    tourKind = kind;
    tourLoadRequested = true;
}

void GMEstates::OnLeaveTourFadedOut()
{
    HoldFade();
    if (tourCinematic) {
        // Stopping the tour leads to EndTour, which at an agency sets returnPending; StepVisit
        // then brings the agency back. The current spot is restored because the tour had moved it
        // to the visited house.
        StopCinematic(tourCinematic);
        if (gpScenaric)
            gpScenaric->currentSpotIndex = savedSpotIndex;
    }
}

void GMEstates::OnBuyFadedOut()
{
    // Taken up by StepVisit, which turns the request into a load of the removal tour.
    removalRequested = true;
    StopCinematic(buyCinematic);
    SetWaitingScreen(true);
    HoldFade();
    int32_t level = 0, index = 0;
    if (gpFlash && gpFlash->FindMovie(kMovie, level, index))
        gpFlash->SetMovieFlag(kMovie, GSFlash::kHidden, false, 1u << 1);
}

void GMEstates::StopCinematic(EntityCinematic*& cinematic)
{
    // The stop of the tour cinematic tells this mode (event 3), which ends the tour; a tour
    // whose stop was not heard ends here.
    EntityCinematic* stopping = cinematic;
    if (!stopping)
        return;
    stopping->Stop(true);
    // The address comparison tells whether the caller passed the tour member itself. After a
    // purchase EndTour is left out, because the removal finishes through EndRemoval.
    if (&cinematic == &tourCinematic && tourCinematic == stopping && !bought)
        EndTour();
    cinematic = nullptr;
}

// ---- messages ------------------------------------------------------------------------------

bool GMEstates::OnFlashMessage(uint32_t message, FlashPlayer* movie)
{
    // Messages sent without a movie are answered in the shops movie.
    FlashPlayer* player = movie ? movie : shopsMovie;
    switch (message) {
    case FlashCode("vtin"): {
        char tour[32] = {};
        if (player)
            player->GetVariableText("/:WhatTour", tour, sizeof tour);
        // Any text other than "garage" or "living", a missing variable included, means the outside
        // tour.
        int32_t kind = kTourOutside;
        if (std::strcmp(tour, "garage") == 0)
            kind = kTourGarage;
        else if (std::strcmp(tour, "living") == 0)
            kind = kTourLiving;
        // FadeOut takes a plain function pointer, which cannot carry the tour kind, so the fade is
        // started here with a capturing lambda.
        fade.StartFade((fade.flags & ~(MngFade::kFlagFadeIn | MngFade::kFlagHoldOpaque)) | MngFade::kFlagRunning,
                       kFadeSeconds, [this, kind] { OnEnterTourFadedOut(kind); });
        SetLockFE(1);
        return true;
    }
    case FlashCode("vtou"):
        // Tested before the lock: with no tour playing there would be no later step to take LockFE
        // back to 0.
        if (tourCinematic && tourCinematic->IsPlaying()) {
            SetLockFE(1);
            FadeOut([](GMEstates* mode) { mode->OnLeaveTourFadedOut(); });
        }
        return true;
    case FlashCode("chho"):
        RefreshSelectedHouse();
        return true;
    case FlashCode("buho"):
        UpdateEnoughMoney();
        return true;
    case FlashCode("buyh"):
        BuyHouse();
        return true;
    case FlashCode("seho"): {
        IPlayerData* career = Career();
        if (player && career) {
            Garage& garage = career->GetGarage();
            // EnoughMoney here tells whether the cars still have room. With 6 assigned slots, 2 of
            // them in the house to sell, 4 cars leave 0 and the sale is offered; 5 cars leave -1
            // and it is not.
            const int32_t left = garage.CountAssignedSlots() - Garage::GetPlacesOfHouse(houseToSell) - garage.GetCount();
            player->SetVariableInt("/:EnoughMoney", left >= 0 ? 1 : 0);
        }
        return true;
    }
    case FlashCode("selh"):
        SellHouse();
        return true;
    case FlashCode("rltr"):
        // Back at the agent's start page no trade-in is chosen. The movie's first house is number
        // 1 and the catalogue's is entry 0.
        houseToSell = 0;
        RefreshHouseList();
        if (player)
            player->SetVariableInt("/:num_house", 1);
        catalogue.Select(&OnPicturesLoaded, this, 0);
        UpdateLocationMarker();
        return true;
    case FlashCode("losh"): {
        const HouseRow* house = FindHouseRecord(agencySpot ? SpotData::Key(agencySpot) : 0);
        const SpotTable* spots = EstatesSpots();
        // The record of this house names its agency; the name's key finds the agency's spot. If
        // the record, the name or the spot is missing, the current route stays.
        const uint8_t* target = house && house->agency && spots ? spots->Find(ComputeNameKey(house->agency)) : nullptr;
        if (target && gpScenaric) {
            // The agency becomes the route target the guidance follows.
            GSScenaric::GpsTarget& route = gpScenaric->gpsTarget;
            route.position = EstatesSpotPosition(target);
            route.spot = target;
            route.secondLabel[0] = 0;
            std::strcpy(route.label, "finish");
        }
        return true;
    }
    default:
        return false;
    }
}

// ---- the figures ---------------------------------------------------------------------------

void GMEstates::RefreshSelectedHouse()
{
    // The movie counts from 1 and the catalogue from 0, so house 3 selects entry 2. InfosLoaded
    // stays 0 until Update sees that the pictures have arrived.
    const int32_t n = EstatesReadNumber(shopsMovie, "/:num_house");
    if (shopsMovie)
        shopsMovie->SetVariableInt("/:InfosLoaded", 0);
    catalogue.Select(&OnPicturesLoaded, this, n - 1);
    const CatalogueEntry* entry = catalogue.Selected();
    const HouseRow* sold = FindHouseRecord(houseToSell);
    if (entry && sold && shopsMovie) {
        char text[32];
        // A price of 100,000 against a resale of 30,000 shows 70,000 to pay. A price of 50,000
        // against 80,000 shows 0 to pay and 30,000 earned, with Gain at 1.
        const int32_t rest = entry->price - sold->resale;
        shopsMovie->SetVariableString("/:PriceAfterRetake", FormatThousands(text, rest > 0 ? rest : 0));
        if (sold->resale > entry->price) {
            shopsMovie->SetVariableString("/:PriceEarned", FormatThousands(text, sold->resale - entry->price));
            shopsMovie->SetVariableInt("/:Gain", 1);
        } else {
            shopsMovie->SetVariableInt("/:Gain", 0);
        }
    }
    // Has to follow the figures above: when the purchase is not possible it overwrites Gain with
    // 2.
    UpdateEnoughMoney();
    UpdateLocationMarker();
}

void GMEstates::UpdateEnoughMoney()
{
    IPlayerData* career = Career();
    const CatalogueEntry* entry = catalogue.Selected();
    if (!career || !entry || !shopsMovie)
        return;
    Garage& garage = career->GetGarage();
    int64_t money = career->GetDriver().GetMoney();
    // Slots after the purchase minus cars owned: 2 new places, 4 assigned slots and 5 cars leave
    // 1. Trading in a house of 3 places then gives -2, which is too few.
    int32_t placesLeft = entry->places - garage.GetCount() + garage.CountAssignedSlots();
    const HouseRow* sold = houseToSell ? FindHouseRecord(houseToSell) : nullptr;
    if (houseToSell) {
        money += sold ? sold->resale : 0;
        placesLeft -= Garage::GetPlacesOfHouse(houseToSell);
    }
    // EnoughMoney has three values: 0 when the money is short, 2 when a trade-in would leave cars
    // without a place, and 1 when the purchase can go ahead. Room is tested only with a trade-in.
    if (uint32_t(entry->price) > uint32_t(money)) {
        shopsMovie->SetVariableInt("/:EnoughMoney", 0);
        shopsMovie->SetVariableInt("/:Gain", 2);
    } else if (houseToSell && placesLeft < 0) {
        shopsMovie->SetVariableInt("/:EnoughMoney", 2);
        shopsMovie->SetVariableInt("/:Gain", 2);
    } else {
        shopsMovie->SetVariableInt("/:EnoughMoney", 1);
    }
}

void GMEstates::UpdateLocationMarker()
{
    const CatalogueEntry* entry = catalogue.Selected();
    FlashSpriteRef picture, circle;
    // The extents are tested because the position is divided by them, and both sprites must exist
    // before their references are used.
    if (!shopsMovie || !entry || !entry->spot || worldWidth <= 0.0f || worldDepth <= 0.0f ||
        !shopsMovie->HasSprite("ss_menu/location/pict") || !shopsMovie->GetSprite("ss_menu/location/pict", picture) ||
        !shopsMovie->HasSprite("ss_menu/location/circle") || !shopsMovie->GetSprite("ss_menu/location/circle", circle))
        return;
    float bounds[4] = {};
    picture.GetBounds(false, bounds);
    // Flash bounds are in twips, a twentieth of a pixel, hence the 0.05. With bounds 4000 wide the
    // picture is 200 pixels, so a spot at a quarter of the world's width is put at 50. World Z
    // becomes the vertical position.
    circle.SetProperty(0, SpotData::X(entry->spot) / worldWidth * ((bounds[2] - bounds[0]) * 0.05f));
    circle.SetProperty(1, SpotData::Z(entry->spot) / worldDepth * ((bounds[3] - bounds[1]) * 0.05f));
}

void GMEstates::RefreshHouseList()
{
    houseList.Refresh();
    if (shopsMovie)
        shopsMovie->SetVariableInt("/:NoHouses", houseList.getListLength() == 0 ? 1 : 0);
}

// ---- buying and selling --------------------------------------------------------------------

bool GMEstates::CarsFitElsewhere(uint64_t key) const
{
    IPlayerData* career = Career();
    if (!career || !key)
        return true;
    Garage& garage = career->GetGarage();
    int32_t free = 0;
    for (uint32_t i = 0; i < Garage::kSlots; ++i) {
        const GarageSlot& slot = garage.slots[i];
        const uint64_t house = slot.houseKey.Get64();
        // A slot counts as free when it holds no car and belongs to a house other than the
        // temporary one and the one being sold.
        if (!slot.IsValid() && house != 0 && house != Garage::kTemporaryKey && house != key)
            ++free;
    }
    const int32_t cars = garage.CountCarsInHouse(key);
    // Three cars with two free slots elsewhere fail here. Both BuyHouse and SellHouse ask this
    // before they change any money, so a refusal costs the player nothing.
    if (cars <= free)
        return true;
    const int32_t leftOver = garage.IndexOfUniqueId(garage.GetCarInHouse(free, key, false));
    LOG_WARN("No free garage slot to move car %d out of the sold house\n", int(leftOver));
    return false;
}

void GMEstates::MoveCarsOutOfSoldHouse(uint64_t key)
{
    IPlayerData* career = Career();
    if (!career)
        return;
    Garage& garage = career->GetGarage();
    Driver& driver = career->GetDriver();
    const int32_t n = garage.CountCarsInHouse(key);
    // The house's cars in slot order, taken before any of them moves.
    int32_t indices[Garage::kSlots];
    int32_t taken = 0;
    for (uint32_t i = 0; i < Garage::kSlots && taken < n; ++i)
        if (garage.slots[i].IsValid() && garage.slots[i].houseKey.Get64() == key)
            indices[taken++] = int32_t(i);
    for (int32_t c = 0; c < taken; ++c) {
        const int32_t index = indices[c];
        int32_t target = garage.FindFreeSlot(0, -1);
        // Empty slots of the sold house are skipped, as ReleaseHouse gives them up at the end.
        while (target >= 0 && garage.slots[target].houseKey.Get64() == key)
            target = garage.FindFreeSlot(0, target);
        if (target < 0) {
            LOG_WARN("No free garage slot to move car %d out of the sold house\n", int(index));
            continue;
        }
        // Assigning through CarDesc copies only that part of the slot; the flags are copied on
        // their own. The old slot is cleared after both copies.
        static_cast<CarDesc&>(garage.slots[target]) = garage.slots[index];
        garage.slots[target].flags = garage.slots[index].flags;
        garage.slots[index].Clear();
        // The driver's current car is a slot index, so it has to follow the car to its new slot.
        if (driver.currentCar == uint16_t(index)) {
            driver.currentCar = uint16_t(target);
            driver.Notify(0);
        }
    }
    // The house is released only after its cars have left, and the count is refreshed last, when
    // the slots are final.
    garage.ReleaseHouse(key);
    garage.RefreshCount();
}

bool GMEstates::BuyHouse()
{
    IPlayerData* career = Career();
    const CatalogueEntry* entry = catalogue.Selected();
    if (!career || !entry || !entry->spot)
        return false;
    Garage& garage = career->GetGarage();
    Driver& driver = career->GetDriver();
    const uint64_t key = SpotData::Key(entry->spot);
    // Remembered so that a refused trade-in takes back only an assignment made by this call and
    // not a house the player already had.
    const bool ownedBefore = garage.OwnsHouse(key);
    // Assigned before CarsFitElsewhere is asked, so that the new house's empty slots count as room
    // for the cars of the traded one.
    garage.AssignHouse(key);
    const HouseRow* sold = houseToSell && houseToSell != key ? FindHouseRecord(houseToSell) : nullptr;
    if (houseToSell && houseToSell != key && !CarsFitElsewhere(houseToSell)) {
        // The trade-in cannot take its cars along: the purchase does not happen.
        if (!ownedBefore)
            garage.ReleaseHouse(key);
        return false;
    }
    // Naming the bought house itself as the trade-in is treated as no trade-in. The new house
    // becomes the current one only if the driver has none.
    if (!houseToSell || houseToSell == key) {
        if (driver.GetCurrentHouse() == 0)
            driver.SetCurrentHouse(key);
        driver.Spend(entry->price, 14, true);
        driver.PlayMoneyGainAnimation();
    } else {
        const int32_t resale = sold ? sold->resale : 0;
        career->GetStatistics().Add(31, resale);
        // The resale value is added to the pending money before the price is spent.
        driver.SetPendingMoney(driver.GetPendingMoney() + resale);
        driver.Spend(entry->price, 14, true);
        driver.PlayMoneyGainAnimation();
        // Read before the move, which releases the old house.
        const bool wasCurrent = driver.GetCurrentHouse() == houseToSell;
        MoveCarsOutOfSoldHouse(houseToSell);
        if (wasCurrent)
            driver.SetCurrentHouse(key);
        RefreshHouseList();
    }
    career->GetAchievements().Evaluate(7);
    // Set before a cinematic starts, because event 6 is ignored without it and a stopped cinematic
    // would otherwise lead to EndTour.
    bought = true;
    if (buyCinematic) {
        // The rest runs on events: event 6 of this cinematic fades out, OnBuyFadedOut requests the
        // removal, StepVisit loads and plays it, and its own event 6 calls EndRemoval. Without
        // this cinematic the removal starts directly.
        buyCinematic->PlayAtSpot(agencySpot, 0.0f);
    } else {
        SetWaitingScreen(false);
        tourKind = kTourRemoval;
        StartTour(kTourRemoval);
        SetLockFE(0);
    }
    if (const SavedRoadDiscovery* roads = SavedRoadDiscovery::Current())
        const_cast<SavedRoadDiscovery*>(roads)->DiscoverSpotRoad(SpotData::Kind(entry->spot), SpotData::SubKind(entry->spot),
                                                                 SpotData::RoadId(entry->spot),
                                                                 SpotData::Segment(entry->spot));
    return true;
}

bool GMEstates::SellHouse()
{
    IPlayerData* career = Career();
    if (!career || !houseToSell)
        return false;
    Garage& garage = career->GetGarage();
    Driver& driver = career->GetDriver();
    // Nothing has been paid or moved yet, so a sale whose cars have no other place simply does not
    // happen.
    if (!CarsFitElsewhere(houseToSell))
        return false;
    const HouseRow* record = FindHouseRecord(houseToSell);
    const int32_t resale = record ? record->resale : 0;
    career->GetStatistics().Add(31, resale);
    driver.SetPendingMoney(driver.GetPendingMoney() + resale);
    driver.PlayMoneyGainAnimation();
    career->GetStatistics().Add(60, 1);
    const bool wasCurrent = driver.GetCurrentHouse() == houseToSell;
    MoveCarsOutOfSoldHouse(houseToSell);
    if (wasCurrent) {
        // Asked after the sold house has been released. If no owned house is left, the house key
        // of slot 0 is used.
        uint64_t next = garage.GetNthOwnedHouse(0);
        if (!next)
            next = garage.GetHouseKey(0);
        driver.SetCurrentHouseRaw(next);
        driver.Notify(1);
    }
    MechanismRequestSave(1);
    RefreshHouseList();
    return true;
}

// ---- the visit -----------------------------------------------------------------------------

void GMEstates::SetCurrentHouseSpot(const uint8_t* spot)
{
    const SpotTable* spots = EstatesSpots();
    // An unknown table or spot leaves the current index unchanged.
    if (gpScenaric && spots && spot)
        gpScenaric->currentSpotIndex = spots->IndexOf(SpotData::Key(spot));
}

void GMEstates::CloseHouseInterior()
{
    SceneInterior& interior = houseInterior.GetInterior();
    // Calling this with the interior closed does nothing, so EndTour and Release need not know
    // which tour was on.
    if (!interior.IsOpen())
        return;
    houseInterior.LightingOff();
    interior.active = 0;
    houseInterior.Close();
}

void GMEstates::CloseHouseGarage()
{
    if (!houseGarage.IsOpen())
        return;
    houseGarage.active = 0;
    // The cars are made visible again before the display goes away with the garage.
    houseGarage.GetCarDisplay().SetVehiclesHidden(false);
    houseGarage.Close();
}

bool GMEstates::StartTour(int32_t kind)
{
    // Finds and plays the tour's cinematic; the interiors must have been loaded before. The result
    // is true even when none is found, so callers look at tourCinematic instead.
    const CatalogueEntry* entry = catalogue.Selected();
    const uint8_t* spot = entry ? entry->spot : nullptr;
    SetCurrentHouseSpot(spot);
    const SpotTables* tables = gpScenaric ? &gpScenaric->GetSpotTables() : nullptr;
    // The outside and removal cinematics lie in the sector bank of this placement, so without a
    // placement those two kinds start nothing.
    const uint8_t* placement = tables && spot ? tables->sectors.Find(SpotData::Key(spot)) : nullptr;
    bool loopTour = true;
    float height = 0.0f;
    switch (kind) {
    case kTourOutside:
        if (placement) {
            tourCinematic = static_cast<EntityCinematic*>(ScenaricBank::FindSectorCinematic(placement, "C_VTOUR_E", nullptr));
            EstatesSetDetails(true);
            ApplyWeather();
        }
        houseInterior.LightingOff();
        break;
    case kTourLiving:
    case kTourGarage:
        // The tours of the living room and the garage lie in their interior's own bank; the
        // garage's plays at the garage's height, below the spot.
        if (kind == kTourLiving) {
            tourCinematic = dynamic_cast<EntityCinematic*>(
                houseInterior.GetInterior().GetScenario().FindEntity(EntityCode::kCINE, "C_VTOUR_L"));
            houseInterior.LightingOn();
        } else {
            tourCinematic =
                dynamic_cast<EntityCinematic*>(houseGarage.GetScenario().FindEntity(EntityCode::kCINE, "C_VTOUR_G"));
            height = -SceneInterior::kUnderground;
        }
        break;
    case kTourRemoval:
        if (placement) {
            tourCinematic = static_cast<EntityCinematic*>(ScenaricBank::FindSectorCinematic(placement, "C_REMOVAL", nullptr));
            // The removal must run to its event 6, which leads to EndRemoval; for the same reason
            // it does not loop.
            if (tourCinematic)
                tourCinematic->stopOnSkip = false;
            EstatesSetDetails(true);
            loopTour = false;
            SetWaitingScreen(false);
            ApplyWeather();
        }
        break;
    default:
        break;
    }
    if (tourCinematic && spot) {
        tourCinematic->listener = this;
        tourCinematic->PlayAtSpot(spot, height);
        tourCinematic->loop = loopTour;
    }
    SetLockFE(0);
    return true;
}

bool GMEstates::IsTourPlaceReady(const Vec4& position) const
{
    // Ready means that the area is loaded and that each of the three interiors is either closed or
    // live. An interior still being built holds the tour back.
    if (!gpWorld || !gpWorld->IsAreaLoaded(position, true, true))
        return false;
    auto settled = [](const SceneInterior& interior) {
        return !interior.IsOpen() || interior.state == SceneInterior::kLive;
    };
    return settled(const_cast<SceneLiving&>(houseInterior).GetInterior()) && settled(houseGarage) &&
           settled(const_cast<SceneEstates&>(agencyInterior).GetInterior());
}

void GMEstates::StepVisit()
{
    // The flags are tested in a fixed order and a stage that acts returns at once, so a load and
    // the first test of its result fall in different frames.
    if (visitAtOnce) {
        visitAtOnce = false;
        houseInterior.Load();
        houseInterior.GetInterior().active = 1;
        StartTour(kTourOutside);
        // The outside view is borrowed from StartTour and then handed to loop. With tourCinematic
        // empty again it is background and not a tour that "vtou" could leave.
        loop = tourCinematic;
        tourCinematic = nullptr;
        if (loop)
            loop->PlayAtSpot(agencySpot, 0.0f);
        return;
    }
    if (tourLoadRequested) {
        const CatalogueEntry* entry = catalogue.Selected();
        SetCurrentHouseSpot(entry ? entry->spot : nullptr);
        // Set before the running tour is stopped below: EndTour sees it, keeps the interior the
        // next tour can use and does not start the way back to the agency.
        tourPending = true;
        tourPosition = EstatesSpotPosition(entry ? entry->spot : nullptr);
        StopCinematic(loop);
        if (gpAI)
            gpAI->ResetAI(false, 0);
        houseInterior.LightingOff();
        StopCinematic(tourCinematic);
        switch (tourKind) {
        case kTourLiving:
            houseInterior.Load();
            houseInterior.GetInterior().active = 1;
            lightFactor = 0.5f;
            break;
        case kTourGarage:
            houseGarage.Open(true);
            houseGarage.active = 1;
            houseGarage.GetCarDisplay().SetVehiclesHidden(true);
            houseGarage.GetCarDisplay().SetVehiclesHidden(false);
            lightFactor = 0.5f;
            break;
        case kTourRemoval:
            SetWaitingScreen(true);
            [[fallthrough]];
        default:
            // The outside tour and the removal load the living room as well, but with the full
            // light factor of 1.0 in place of 0.5.
            houseInterior.Load();
            houseInterior.GetInterior().active = 1;
            lightFactor = 1.0f;
            break;
        }
        EstatesSetStreamPosition(tourPosition);
        tourLoadRequested = false;
        return;
    }
    if (tourPending) {
        if (IsTourPlaceReady(tourPosition) && !tourCinematic) {
            StartTour(tourKind);
            // No cinematic was found. After a purchase the move is finished without it; otherwise
            // tourPending stays set and the search is repeated next frame.
            if (!tourCinematic) {
                if (bought) {
                    tourPending = false;
                    bought = false;
                    EndRemoval();
                }
                return;
            }
            tourPending = false;
            // The removal gets no fade-in here; it follows when the cinematic sends event 5.
            if (tourKind == kTourRemoval) {
                reflections.SetClipPlaneEnabled(false);
            } else {
                if (shopsMovie)
                    shopsMovie->GotoLabel("change", "help/title", true);
                SetWaitingScreen(false);
                FadeIn();
            }
        } else {
            HoldFade();
        }
        return;
    }
    if (removalRequested) {
        removalRequested = false;
        reflections.SetClipPlaneEnabled(false);
        SetWaitingScreen(true);
        HoldFade();
        tourKind = kTourRemoval;
        tourLoadRequested = true;
        SetLockFE(1);
        return;
    }
    // The way back to the agency. Update no longer sets the stream position once the tour has
    // ended, so this stage sets it until the area and the agency are ready.
    if (returnPending) {
        if (IsTourPlaceReady(tourPosition)) {
            SceneInterior& agency = agencyInterior.GetInterior();
            if (!agency.IsOpen() || agency.state != SceneInterior::kLive)
                return;
            // While a fade still runs, the agency is kept ready behind the opaque screen and the
            // switch is left to a later frame.
            if (fade.IsFading()) {
                EstatesSetStreamPosition(tourPosition);
                MoveWorldOriginTo(tourPosition);
                HoldFade();
                return;
            }
            SetLockFE(0);
            returnPending = false;
            MoveWorldOriginTo(tourPosition);
            EstatesSetDetails(false);
            SetWaitingScreen(false);
            FadeIn();
            reflections.SetClipPlaneEnabled(true);
            // Puts back the reflection plane that Update saved when the agency was built, with the
            // halved value doubled.
            reflections.SetPlane(Vec4{savedPlane[0], savedPlane[1], savedPlane[2], 0.0f}, savedPlane[3] * 2.0f);
            EstatesSetStreamPosition(EstatesSpotPosition(agencySpot));
            agencyInterior.LightingOn();
            if (loop)
                loop->PlayAtSpot(agencySpot, 0.0f);
        } else {
            EstatesSetStreamPosition(tourPosition);
            MoveWorldOriginTo(tourPosition);
            HoldFade();
        }
    }
}

// ---- cinematic events ----------------------------------------------------------------------

void GMEstates::EndTour()
{
    tourCinematic = nullptr;
    // The cast turns a negative kind into a large number, so it closes the interior too. With no
    // tour pending both interiors are closed whatever the kind.
    if (uint32_t(tourKind) > 1u || !tourPending)
        CloseHouseInterior();
    if (tourKind != kTourGarage || !tourPending)
        CloseHouseGarage();
    if (tourPending)
        return;
    // At an agency the return takes several frames, so it is left to StepVisit. At a single house
    // the view is still there, and the background loop can play again at once.
    if (catalogue.agency) {
        returnPending = true;
        tourKind = kTourOutside;
        tourPosition = EstatesSpotPosition(agencySpot);
    } else {
        FadeIn();
        if (loop)
            loop->PlayAtSpot(agencySpot, 0.0f);
        SetLockFE(0);
        if (gpAI)
            gpAI->ResumeAI();
    }
}

void GMEstates::EndRemoval()
{
    tourCinematic = nullptr;
    const CatalogueEntry* entry = catalogue.Selected();
    const SpotTable* spots = EstatesSpots();
    // Stop restores this index when bought has been cleared, as StepVisit does without a removal
    // cinematic, so it has to name the new house by then.
    if (entry && entry->spot && spots)
        savedSpotIndex = spots->IndexOf(SpotData::Key(entry->spot));
    tourPosition = EstatesSpotPosition(entry ? entry->spot : nullptr);
    MoveWorldOriginTo(tourPosition);
    // Makes Update hold the stream at the new house until the mode stops, because Stop reads the
    // car's placement from that house's bank.
    movingIn = true;
    if (gpWorld)
        gpWorld->SetStreamPosition(&tourPosition);
    Exit();
    if (gpEngineInstance)
        gpEngineInstance->RequestGameMode(GM_FREE_RIDE);
    MechanismRequestSave(2);
    if (gpScenaric)
        gpScenaric->tutorial.OnHouseChosen(entry ? entry->spot : nullptr);
}

bool GMEstates::OnCinematicEvent(int32_t event, EntityCinematic* cinematic)
{
    // The base mode sees the event first, and one it reports as handled goes no further.
    if (GameModeScene::OnCinematicEvent(event, cinematic))
        return true;
    switch (event) {
    case CinematicPlayer::kEventStopped:
        // The extra test for null matters because an event without a cinematic would otherwise
        // equal an empty tourCinematic.
        if (!bought && cinematic == tourCinematic && cinematic)
            EndTour();
        return true;
    case 5:
        if (tourKind == kTourRemoval && cinematic == tourCinematic) {
            SetWaitingScreen(false);
            FadeIn();
        } else if (cinematic == loop && tourKind != -1) {
            FadeIn();
        }
        return false;
    case 6:
        if (!bought)
            return false;
        // With a fade already running a further event 6 is passed over, so the fade and its
        // callback are not started twice.
        if (cinematic == buyCinematic && buyCinematic && !(fade.flags & MngFade::kFlagRunning))
            FadeOut([](GMEstates* mode) { mode->OnBuyFadedOut(); });
        else if (cinematic == tourCinematic && cinematic)
            EndRemoval();
        return false;
    case 10:
        // The background loop ends only when the buy cinematic reports event 10, not when the
        // purchase is made.
        if (cinematic == buyCinematic && buyCinematic && loop)
            StopCinematic(loop);
        return false;
    default:
        return false;
    }
}
