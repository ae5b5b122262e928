#pragma once
// The shop (game mode 4, "SHOP"): the player stands inside a dealer, the after-market shop,
// a paint shop or a rental agency. The mode owns the interior scene with its carousel, the
// "SHOPS" movie and the one logic of the spot's kind, and does what every shop shares: the
// list of cars on show with their options, moving between cars, prices and the car-specs
// panel, the try-out drive and the walk into a car in first person. It leaves to free ride,
// or to the try-out drive.

#include "flash/entities/flash_panel.h"
#include "game/first_person_mode.h"
#include "game/gm_world.h"
#include "game/shop/mng_color_palette.h"
#include "game/shop/scene_shop.h"
#include "game/shop/shop_logic.h"
#include "game/mng_logo_display.h"
#include "player_data/saved_garage.h"
#include "render/mng_reflection.h"

#include <cstdint>
#include <memory>
#include <vector>

class AchievementCheck;
class EntityCinematic;
class FlashPlayer;

class GMShop : public GameModeWorldBase {
public:
    static constexpr int32_t kSlots = 128;
    static constexpr int32_t kShopSlots = 15;
    static constexpr const char* kMovie = "SHOPS";
    static constexpr const char* kNoCarText = "No car in shop...";
    static constexpr uint64_t kMessageText = 5395604;
    static constexpr int32_t kMessageTable = 11;
    static constexpr uint32_t kRandomMultiplier = 2147001325u;
    static constexpr uint32_t kRandomIncrement = 715136305u;
    static constexpr float kFirstPersonValidate = 3.0f;
    static constexpr float kCarChangeFade = 0.5f;

    GMShop();
    ~GMShop() override;

    bool Init(EngineInstance* instance) override;
    void Start() override;
    void Update(float delta, float time) override;
    // The post-update: the detail view's objects for this frame.
    void Draw(float delta, float time) override;
    void Stop() override;
    void Release() override;
    bool OnFlashMessage(uint32_t message, FlashPlayer* movie) override;
    bool OnCinematicEvent(int32_t event, EntityCinematic* cinematic) override;
    void DrawDebugMenu(float) override {}
    bool IsInteriorAttached() const { return scene.interiorAttached; }

    // The label the root goes to for a spot (null spot: a dealer).
    static const char* ShopLabel(const uint8_t* spot);
    // The next draw in [0, n) of the option generator.
    uint32_t DrawOption(uint32_t n);

    void SelectCar(int32_t n);
    void RefreshPrices();
    int32_t CountAvailableCars() const;
    int32_t GetAvailableSlot(int32_t n) const;
    void FocusInteriorOnSlot(int32_t slot);
    void OnSceneReady();
    void RandomiseCarOptions();
    void PickWheels();
    void PickPaint();
    void PickInterior();
    void SetOptionPrice(const char* path, float price);
    void SetShowcaseActive(bool active);
    void OnCarChangeFadedOut(int32_t slot);
    void OnCarChangeFadedIn();
    void StartTestDrive();
    void SyncFirstPersonCar();
    // The first-person frame: the carousel's cars are met and picked, the walk's input runs
    // and a car chosen is taken.
    void StepFirstPerson();
    // A car chosen in first person (its carousel slot): the walk ends and the car is selected
    // and validated once the movie allows; a slot not on sale changes nothing.
    void TakeFirstPersonChoice(int32_t slot);
    // The specs panel and "/buy/data" follow the car aimed at in first person (a carousel
    // slot; below 0 none, and the panel goes back to the selected car).
    void ShowFirstPersonSlot(int32_t slot);
    FirstPersonMode& GetFirstPerson() { return firstPerson; }
    // The validation of a car chosen in first person: for up to 3 s, once the movie has
    // cleared "/:lockChca".
    void StepValidation(float delta);
    // Whether a car is an achievement's award: 0 none (or won and not yet bought), 1 still
    // to be won, 2 won and bought; the award's check when there is one.
    static int32_t RewardType(int32_t carId, const AchievementCheck** award);
    // The weather configuration the weather service lists for a mode (nothing without one).
    static void SelectModeWeather(int32_t modeId);
    // A price as the movie shows it: grouped thousands, "--" below 1.
    static void FormatPrice(char* buffer, float price);

    FlashPlayer* GetMovie() const { return movie; }
    FlashPlayer* FindMovie();
    ShopLogic* GetLogic() const { return shopLogic.get(); }
    // The mode's movie messages, which the dealer's trade-in list listens to.
    MngFlashGM& GetFlashManager() { return flashGM; }
    void SetLogic(std::unique_ptr<ShopLogic> logic);
    SceneShop& GetScene() { return scene; }
    SceneCar& GetCarousel() { return scene.GetCarousel(); }
    SceneCarEntry* CurrentEntry();
    const uint8_t* ShopRow() const;
    const uint8_t* Spot() const;
    // Whether the shop row offers its slot s (0..14); false without a row.
    bool ShopOffers(int32_t s) const;
    bool HasShopRow() const;
    // The last shop slot whose car is offered and in the carousel (0 when none).
    int32_t LastAvailableSlot() const;
    void SetMovie(FlashPlayer* player) { movie = player; }

    int32_t carIds[kSlots];
    int32_t slotRooms[kSlots];
    int32_t currentSlot = 0;
    int32_t currentCarId = -1;
    bool keepShopTitle = true;
    GarageSlot configuredCar;
    GarageSlot firstPersonCar;
    // The "SHOPS" movie's car specifications, of the configured car (declared after the cars
    // it observes, so that it leaves them first).
    FlashPanelCarSpecs specs;
    int32_t shownFirstPersonSlot = -2;
    GarageSlot* savedSpecsSource = nullptr;
    bool specsRedirected = false;
    float validateTimeout = 0.0f;
    EntityCinematic* buyCinematic = nullptr;
    uint32_t randomState = 12345;
    bool attachInteriorAtReady = false;
    bool carouselStarted = false;
    // Set when no logic serves the spot: the mode leaves for free ride without updating.
    bool noLogic = false;
    // The spot and shop row a test gives (the current spot's otherwise).
    const uint8_t* spotOverride = nullptr;
    const uint8_t* shopRowOverride = nullptr;
    bool useOverrides = false;

private:
    MngReflection reflection;
    MngLogoDisplay logos;
    MngColorPalette palette;
    SceneShop scene;
    FirstPersonMode firstPerson;
    std::vector<uint32_t> firstPersonBodies;
    std::unique_ptr<ShopLogic> shopLogic;
    FlashPlayer* movie = nullptr;
    char currentCarText[128] = {};
};

extern GMShop* gpGMShop;
