#pragma once
// The small pop-up menu of the driving HUD: one of five pages (players, radio, driving aids,
// windows, chrono pack) opened by shortcut keys or by other parts, following the movie's
// four-character messages and closing 5 s of real time after the last activity. The chrono
// page shows the acceleration, braking and top-speed measurements of the player's vehicle.

#include "game_system.h"

#include <cstdint>

class FlashPlayer;
class PhysicsVehicle;
struct VehicleChronopack;

class MngInGameMenu : public Manager {
public:
    enum State : int32_t { kClosed = 0, kOpening = 1, kShown = 2, kClosing = 3 };
    enum Kind : int32_t { kNone = 0, kPlayers = 1, kRadio = 2, kDriving = 3, kWindows = 4, kChrono = 5 };

    MngInGameMenu();
    ~MngInGameMenu() override;

    void Update(float delta, float time) override;
    void Start() override;
    void Stop() override { movie = nullptr; }

    bool CanOpen() const;
    bool Open(int32_t newKind);
    void RefreshTimeout();
    bool OnFlashMessage(const char* message, FlashPlayer* source);
    void ShowDrivingLevel();
    void InitWindowPosition();
    void ChangeDrivingLevel(bool next);
    void ToggleWindows(bool open);
    // The chrono page of the HUD movie.
    void UpdateChrono(FlashPlayer* hud);

    static const char* KindName(int32_t kind);
    static float KindDelay(int32_t kind);
    // The three time texts of the chrono for t seconds: minutes (0 to 99), seconds, hundredths.
    static void FormatChronoTime(float t, int32_t* minutes, char seconds[4], char hundredths[4]);
    // A run is done once the quarter mile, the braking from 100 km/h and the sprint of the
    // player's units (0-100 km/h in metric, 0-60 mph in imperial) are measured.
    static bool ChronoRunFinished(const VehicleChronopack& chrono, bool imperial);

    FlashPlayer* movie = nullptr;
    bool enabled = true;
    int32_t state = kClosed;
    int32_t kind = kNone;
    float closeTime = 0.0f;
    int32_t selectedPlayer = -1;
    bool drivingLevelChanged = false;
    int32_t windowPosition = 0;
    bool carHasWindows = false;
    float chronoMaxSpeed = 0.0f;
    float chronoShownTime = 0.0f;

private:
    void ShortcutKeys();
    float Now() const;
};

extern MngInGameMenu* gpMngInGameMenu;
