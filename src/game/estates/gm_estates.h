#pragma once
// The realtor (game mode 21, "ESTATES"), entered from a spot: at a realtor agency it lists
// the houses the agency sells with their pictures, lets the player tour each (outside,
// living room, garage), buy one (trading in an owned house or not) and sell owned houses;
// at a house-for-sale spot it offers that one house and tours its outside at once. A
// purchase plays the agency's buy cinematic, then the removal at the new house, and ends in
// free ride beside it. Its movie is "SHOPS".

#include "core/vec4.h"
#include "game/estates/realtor_catalogue.h"
#include "game/gm_world.h"
#include "game/living/scene_estates.h"
#include "game/living/scene_garage.h"
#include "game/living/scene_living.h"
#include "render/mng_reflection.h"

#include <cstdint>
#include <memory>

class EntityCinematic;
class FlashPlayer;
class IPlayerData;

// Moves the floating world origin to a position when the world streaming follows one.
void MoveWorldOriginTo(const Vec4& position);

class GMEstates : public GameModeWorldBase {
public:
    static constexpr const char* kMovie = "SHOPS";
    static constexpr int32_t kTourOutside = 0;
    static constexpr int32_t kTourLiving = 1;
    static constexpr int32_t kTourGarage = 2;
    static constexpr int32_t kTourRemoval = 3;
    static constexpr float kFadeSeconds = 0.5f;
    static constexpr uint32_t kBuyTextTable = 15;
    static constexpr uint64_t kBonusHouseText = 0x22B29784;

    GMEstates();
    ~GMEstates() override;

    bool Init(EngineInstance* instance) override;
    void Start() override;
    void Update(float delta, float time) override;
    void Stop() override;
    void Release() override;
    bool OnFlashMessage(uint32_t message, FlashPlayer* movie) override;
    bool OnCinematicEvent(int32_t event, EntityCinematic* cinematic) override;
    bool IsInteriorLit() const;

    // The picture completion (the mode is the user data).
    static void OnPicturesLoaded(void* mode);
    void OnEnterTourFadedOut(int32_t kind);
    void OnLeaveTourFadedOut();
    void OnBuyFadedOut();

    // The visit: one step per update.
    void StepVisit();
    bool StartTour(int32_t kind);
    bool IsTourPlaceReady(const Vec4& position) const;
    // The selected entry again with the trade-in figures, the money check and the marker.
    void RefreshSelectedHouse();
    void UpdateEnoughMoney();
    // False (nothing bought, paid or moved) when the trade-in house's cars find no place.
    bool BuyHouse();
    // False (nothing sold, paid or moved) when the house's cars find no place elsewhere.
    bool SellHouse();
    // Whether every car of the house finds a free slot of another owned house; the warning
    // names the first car left over when not.
    bool CarsFitElsewhere(uint64_t key) const;
    void MoveCarsOutOfSoldHouse(uint64_t key);
    void UpdateLocationMarker();
    // The owned houses changed: the list again and "/:NoHouses".
    void RefreshHouseList();

    RealtorCatalogue& GetCatalogue() { return catalogue; }
    FlashListHouses& GetHouseList() { return houseList; }
    const uint8_t* GetAgencySpot() const { return agencySpot; }
    void SetAgencySpot(const uint8_t* spot) { agencySpot = spot; }
    uint64_t GetHouseToSell() const { return houseToSell; }
    void SetHouseToSell(uint64_t key) { houseToSell = key; }
    FlashPlayer* GetMovie() const { return shopsMovie; }
    void SetMovie(FlashPlayer* movie) { shopsMovie = movie; }
    SceneLiving& GetHouseInterior() { return houseInterior; }
    SceneGarage& GetHouseGarage() { return houseGarage; }
    SceneEstates& GetAgencyInterior() { return agencyInterior; }
    EntityCinematic* GetTourCinematic() const { return tourCinematic; }
    void SetTourCinematic(EntityCinematic* cinematic) { tourCinematic = cinematic; }

    int32_t tourKind = -1;
    bool tourPending = false;
    bool returnPending = false;
    bool visitAtOnce = false;
    bool tourLoadRequested = false;
    bool removalRequested = false;
    bool bought = false;
    // The removal has ended: the mode leaves for free ride at the new house, whose spot bank
    // its stop reads the car's place from.
    bool movingIn = false;
    bool picturesLoaded = false;
    Vec4 tourPosition{0.0f, 0.0f, 0.0f, 1.0f};
    int32_t savedSpotIndex = -1;
    float worldWidth = 0.0f;
    float worldDepth = 0.0f;

private:
    void EndTour();
    void EndRemoval();
    void SetPlayerCarCollisionMode(int32_t mode);
    // After a purchase: free ride starts the car at the bought house's removal place.
    void PlaceCarAtRemoval();
    void FadeIn();
    void FadeOut(void (*done)(GMEstates*));
    void HoldFade();
    void SetWaitingScreen(bool on);
    void SetLockFE(int32_t value);
    void CloseHouseInterior();
    void CloseHouseGarage();
    void StopCinematic(EntityCinematic*& cinematic);
    void SetCurrentHouseSpot(const uint8_t* spot);
    IPlayerData* Career() const;

    FlashPlayer* shopsMovie = nullptr;
    SceneEstates agencyInterior;
    const uint8_t* agencySpot = nullptr;
    EntityCinematic* buyCinematic = nullptr;
    bool agencyOpenedAtStart = false;
    EntityCinematic* tourCinematic = nullptr;
    SceneLiving houseInterior;
    SceneGarage houseGarage;
    RealtorCatalogue catalogue;
    uint64_t houseToSell = 0;
    MngReflection reflections;
    FlashListHouses houseList;
    float savedPlane[4] = {};
    void* pictureBuffer = nullptr;
};
