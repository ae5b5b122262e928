#pragma once
// The try-out drive (mode 9): from the car dealer the player drives the chosen car, in the
// chosen colour, rim and interior, on the island for a limited time, with a passenger beside
// the driver when the car has room for one, while the driving HUD counts down. When the time
// is up, or the player quits from the pause menu, the drive returns to the dealer.

#include "game/avatar/avatar_configuration.h"
#include "game/gm_world.h"

#include <cstdint>

class EntityAvatar;

// What the shop hands the drive before it requests mode 9.
struct TestCarSettings {
    int32_t carId = -1;
    int32_t colour = -1;
    int32_t rim = -1;
    int32_t interior = -1;
    float duration = 120.0f;
    AvatarConfiguration passenger;
};
extern TestCarSettings gTestCarSettings;

// Whether a car takes a passenger: not a bike id (1500 to 1998), its row exists and its seat
// text is neither empty nor starting with '1' or '3'.
bool TestCarTakesPassenger(int32_t carId, bool rowExists, const char* seatText);
// The seat text of a car's database row (null when the row has none); tests answer their own.
using TestCarSeatTextFunction = const char* (*)(int32_t carId, bool* rowExists);
void SetTestCarSeatTextFunction(TestCarSeatTextFunction function);

class GMTestCar : public GameModeWorld {
public:
    static constexpr uint32_t kWorldOptions = 6;
    static constexpr int32_t kPassengerKind = 5;
    static constexpr int32_t kFirstBikeId = 1500;
    static constexpr int32_t kLastBikeId = 1998;

    GMTestCar();
    ~GMTestCar() override;

    bool Init(EngineInstance* instance) override;
    void Start() override;
    void Update(float delta, float time) override;
    void Stop() override;
    void Release() override;
    bool OnFlashMessage(uint32_t message, FlashPlayer* movie) override;
    void DrawDebugMenu(float) override {}

    static AvatarConfiguration& GetPassengerConfig() { return gTestCarSettings.passenger; }
    static void SetCar(int32_t carId, int32_t colour, int32_t rim, int32_t interior);
    static void SetDuration(float seconds) { gTestCarSettings.duration = seconds; }
    // Ends the drive: nothing while the police take the player to jail; back into the current
    // spot (the dealer) when there is one, else the mode exits and requests the shop.
    void Quit();
    // The countdown step of an update with the HUD movie (tests drive it alone).
    void UpdateCountdown(FlashPlayer* movie, float delta, float time);
    // Whether the world keeps its HUD hidden (the countdown stands still meanwhile).
    virtual bool IsHudHidden() const { return IsFrozen(); }

    float GetCountdownStart() const { return countdownStart; }
    float GetCountdownEnd() const { return countdownEnd; }
    EntityAvatar* GetPassenger() const { return passenger; }

private:
    void SeatPassenger();
    void ReleasePassenger();

    float countdownStart = -1.0f;
    float countdownEnd = 0.0f;
    EntityAvatar* passenger = nullptr;
};
