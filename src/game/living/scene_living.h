#pragma once
// The living room of a house: its interior opened around the current house spot, the game
// camera placed in it and the interior's first camera path played. Without a resolved house
// spot it falls back to a default living room, unless the island has no spots at all.

#include "filesystem/bank.h"
#include "game/scene_interior.h"

#include <string>

class SceneLiving {
public:
    static constexpr const char* kDefaultBank = "Interior/LPH_L3A.bnk";
    static constexpr int32_t kCameraView = 1;

    SceneLiving();
    virtual SceneInterior& GetInterior() { return interior; }
    virtual ~SceneLiving();
    virtual void Load();
    virtual void Close();
    // Loads and opens the living room while it is not open, then builds it on.
    virtual void Update();
    virtual void SetupCamera();
    virtual void LightingOff() { interior.LightingOff(); }
    void LightingOn() { interior.LightingOn(); }

    // Reads the living room's bank unless it is loaded; the path it chose stays readable.
    void LoadBank();
    Bank& GetBank() { return bank; }
    const std::string& GetBankPath() const { return bankPath; }

private:
    void Open();

    SceneInterior interior;
    Bank bank;
    std::string bankPath;
};
