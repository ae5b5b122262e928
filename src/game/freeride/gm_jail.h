#pragma once
// The jail (game mode 29, "JAIL"): after an arrest in free ride the police send the player
// here. The scene plays the cinematic "C_JAIL" at a fixed place, counts the remaining time
// down in GENERAL's "jail_popup", and when the cinematic ends, or the movie sends "ende",
// asks for the LIVING mode.

#include "game/gm_world.h"
#include "game/scenaric/scenaric_bank.h"

#include <cstdint>

class EntityCinematic;
class FlashPlayer;

// What the popup shows of the time left: whole minutes, and the seconds beyond them as two
// digits. Never below zero.
struct JailCountdown {
    int32_t minutes = 0;
    char seconds[4] = {};
};
JailCountdown ComputeJailCountdown(float length, float elapsed);

class GMJail : public GameModeWorldBase {
public:
    static constexpr const char* kBankSource = "scenarics/Cinematics/jail";
    static constexpr const char* kCinematicName = "C_JAIL";
    static constexpr uint32_t kFadeFlags = 39;
    static constexpr float kRootAngle = 1.2235f;
    static constexpr float kRootPosition[3] = {31830.93f, 20.684f, 37224.336f};
    static constexpr float kShadowCentre[3] = {31856.8f, 20.0f, 37230.8f};

    GMJail();
    ~GMJail() override;

    bool Init(EngineInstance* instance) override;
    void Start() override;
    void Update(float delta, float time) override;
    void Stop() override;
    void Release() override;
    bool OnFlashMessage(uint32_t message, FlashPlayer* movie) override;
    bool OnCinematicEvent(int32_t event, EntityCinematic* cinematic) override;

    // Hides the popup, asks for LIVING when the jail is the running mode, covers the screen
    // and leaves.
    void EndJail();

    // The movie the countdown goes to without the flash service (tests).
    void SetGeneralMovie(FlashPlayer* general) { movie = general; }
    ScenaricBank& GetBank() { return bank; }
    EntityCinematic* GetCinematic() const { return cinematic; }
    EntityCinematic* GetPendingCinematic() const { return pending; }
    bool IsPopupShown() const { return popupShown; }
    float GetElapsed() const { return elapsed; }

private:
    ScenaricBank bank;
    EntityCinematic* cinematic = nullptr;
    EntityCinematic* pending = nullptr;
    float elapsed = 0.0f;
    float length = 0.0f;
    FlashPlayer* movie = nullptr;
    bool popupShown = false;
    EngineInstance* engine = nullptr;
};
