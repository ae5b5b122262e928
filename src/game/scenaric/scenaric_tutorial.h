#pragma once
// The scripted first-play tutorial: a numbered step kept in the player save that leads a new
// player round the island (rent a car, the estate agency, the map, a dealer, a challenge, home),
// the events that move it and what entering a step does; and the extra-challenge cinematics
// pack as the scenario service holds them. The driver IK offsets are game/scenaric/ik_offset_db.

#include "game/scenaric/ik_offset_db.h"
#include "game/scenaric/scenaric_bank.h"

#include <cstdint>
#include <functional>

class FlashPlayer;
class SpotTable;
class Entity;
class EntityCinematic;
struct Vec4;

// What the tutorial does to the rest of the game. An entry set answers instead of the
// services (tests install fakes); a null one uses them.
struct ScenaricTutorialHooks {
    // The tutorial record of the player save: false without player data.
    std::function<bool(int32_t* step, int32_t* data)> loadRecord;
    // Writes the record and notifies its listeners.
    std::function<void(int32_t step, int32_t data)> saveRecord;
    std::function<int32_t()> activeMode;
    // Ends the running mode; requests a mode.
    std::function<void()> endMode;
    std::function<void(int32_t mode)> requestMode;
    // Enters the spot as if the player drove in.
    std::function<void(const uint8_t* spot)> enterSpot;
    std::function<void(const uint8_t* spot)> discoverRoad;
    // The world's start placement: 10 units behind the spot on its road, turned round or not.
    std::function<void(const uint8_t* spot, bool turned)> placeNearSpot;
    std::function<void(uint32_t carId, int32_t seconds)> rentCar;
    // The key of the player's current house (0: none).
    std::function<uint64_t()> currentHouseKey;
    // Shows the tutorial popup with the message of that row name; false when nothing shows.
    std::function<bool(const char* name)> showMessage;
    // Marks the tutorial seen in the achievements (once).
    std::function<void()> markSeen;
    // The map's spot manager selects the spot's item.
    std::function<void(const uint8_t* spot)> selectSpot;
    // Whether the running scene has marked its movies as held for the tutorial.
    std::function<bool()> sceneHoldsMovies;
    // Holds (true) or releases the running world mode's HUD.
    std::function<void(bool held)> holdWorldHud;
    // The physics service's hold of the player's car.
    std::function<void(bool held)> holdPhysics;
};
ScenaricTutorialHooks& GetScenaricTutorialHooks();

class ScenaricTutorial {
public:
    static constexpr uint64_t kRentalKey = 0x37365f415f527675ull;
    static constexpr uint64_t kRealtorKey = 0x36365f415f458977ull;
    static constexpr uint64_t kDealerKeys[3] = {0x5f45323196797a7cull, 0x375f46385f7a787cull, 0x5f423231967b7a7cull};
    static constexpr uint64_t kChallengeKey = 0x3832303045465352ull;
    static constexpr int32_t kFinished = 13;
    // The point the map shows at step 7 when the dealer the player came from is not found.
    static constexpr float kMapFallback[4] = {48389.043f, 20.901661f, 48200.699f, 1.0f};

    void Reset();
    // Resolves the six spots, clears the pause and the step.
    void InitSpots(const SpotTable& table);
    // Its spots are found again in the world table.
    void ResolveSpots(const SpotTable& table);
    void Update(float delta);
    void GoToStep(int32_t newStep);

    bool IsRunning() const { return step != 0 && step != kFinished; }
    // Whether the step hides or refuses the spot.
    bool IsSpotBlocked(const uint8_t* spot) const;
    // The point the map shows at step 7; false (nothing written) at other steps.
    bool GetMapTarget(const void* mapMode, Vec4* out, bool select);
    void SetMovieFlags(FlashPlayer* movie);
    void SetPaused(bool pause);
    void ShowStepMessage();
    // At step 3: the intro cinematic of the pending request, loaded at once (null otherwise).
    Entity* LoadIntroCinematic();
    // The name of the step's message (null when the step has none).
    static const char* StepMessage(int32_t step);

    // A running tutorial moves to its next step, which requests its own mode (the intro's end:
    // step 2 goes to 3, free ride with the tutorial's first cinematic). The last step is left
    // by its message, which finishes the tutorial.
    void Advance();
    void OnIntroDone();
    void OnAvatarConfirmed();
    void OnFreeRideCinematicEnd();
    void OnCarRented(uint32_t carId, int32_t seconds);
    void OnRealtorEntered();
    void OnHouseChosen(const uint8_t* house);
    void OnDealerMapRequested();
    void OnDealerEntered();
    void OnCarBought();
    void OnChallengeEntered();
    void OnMissionQuit();
    void OnHomeEntered();

    // The map mode reads and clears the flag set at step 7.
    bool TakeMapFlag()
    {
        const bool set = mapFlag;
        mapFlag = false;
        return set;
    }

    // The extra-challenge listeners, told of a challenge the player starts in free ride
    // (unless the scripted tutorial runs).
    static constexpr int32_t kMaxChallengeListeners = 4;
    using ChallengeListener = void (*)(void* user, const void* challenge);
    struct ChallengeListenerEntry {
        ChallengeListener function = nullptr;
        void* user = nullptr;
    };
    ChallengeListenerEntry challengeListeners[kMaxChallengeListeners];
    void NotifyChallengeStarted(const void* challenge) const
    {
        for (const ChallengeListenerEntry& e : challengeListeners)
            if (e.function)
                e.function(e.user, challenge);
    }

    int32_t step = 0;
    const uint8_t* rentalSpot = nullptr;
    const uint8_t* realtorSpot = nullptr;
    const uint8_t* dealerSpots[3] = {};
    const uint8_t* challengeSpot = nullptr;
    const uint8_t* houseSpot = nullptr;
    int32_t spotIndex = 0;
    uint32_t rentedCar = 0;
    int32_t rentalSeconds = 0;
    ScenaricBank cinematicBank;
    bool paused = false;
    bool mapFlag = false;

private:
    void LeaveStep(int32_t old);
    void EnterStep(int32_t newStep, int32_t previous);
    void SaveRecord();
    void EnterTutorialSpot(const uint8_t* spot);
    void PlaceNearSpot(const uint8_t* spot, bool turned);
    void SetGuideTarget(const uint8_t* spot);
    void RestartFreeRide();
    void MarkTutorialSeen();
    int32_t IndexOfSpot(const uint8_t* spot) const;
    int32_t ActiveMode() const;
    bool SceneHoldsMovies() const;
    void HoldWorldHud(bool held);
    void HoldPhysics(bool held);
    void EndMode();
    void RequestMode(int32_t mode);
};

struct ExtraChallengeCinematics {
    static constexpr int32_t kIntro = 1;
    static constexpr int32_t kOutro = 2;
    int32_t state = 0; // 0 none, 1 loading, 2 loaded
    int32_t kind = 0;
    ScenaricBank bank;
    bool Load(int32_t wanted);
    void Unload();
};
