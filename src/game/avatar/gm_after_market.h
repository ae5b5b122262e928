#pragma once
// The after-market (game mode 17, "AFTER MARKET"): the tuning interior of the current spot
// with two fixed cars of the database parked on its first two car placements, its first
// camera path, and the "SHOPS" movie at its "after_mkt" label. It handles no movie message
// of its own and changes nothing in the career.

#include "filesystem/bank.h"
#include "game/gm_world.h"
#include "game/scene_car.h"
#include "game/scene_interior.h"

#include <cstdint>
#include <string>

class FlashPlayer;

class GMAfterMarket : public GameModeWorldBase {
public:
    static constexpr const char* kMovie = "SHOPS";
    static constexpr const char* kLabel = "after_mkt";
    static constexpr const char* kDefaultBank = "Interior/IAM_E.bnk";
    static constexpr uint32_t kFadeFlags = 39;
    static constexpr int32_t kParkedCars[2] = {118, 114};

    GMAfterMarket();
    ~GMAfterMarket() override;

    bool Init(EngineInstance* instance) override;
    void Start() override;
    void Update(float delta, float time) override;
    void Stop() override;
    void Release() override;
    bool OnFlashMessage(uint32_t, FlashPlayer*) override { return false; }

    // Loads the interior bank of the current spot (else the default one), opens it and adds
    // the parked cars once.
    void OpenInterior();
    // Gives the carousel's cars the interior's car placements.
    void PlaceCars();

    SceneInterior& GetInterior() { return interiorRecord.interior; }
    SceneCar& GetCars() { return interiorRecord.cars; }
    Bank& GetBank() { return interiorRecord.bank; }
    const std::string& GetBankPath() const { return bankPath; }
    FlashPlayer* GetPlayer() const { return player; }

private:
    // Built in this order, destroyed in the reverse one.
    struct InteriorRecord {
        SceneInterior interior;
        SceneCar cars;
        Bank bank;
    };
    InteriorRecord interiorRecord;
    FlashPlayer* player = nullptr;
    std::string bankPath;
};
