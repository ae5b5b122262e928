#pragma once
// The realtor agency interior of the estates mode: the interior of the current house spot's
// agency, or the default agency when no house spot is resolved.

#include "filesystem/bank.h"
#include "game/scene_interior.h"

#include <string>

class SceneEstates {
public:
    static constexpr const char* kDefaultBank = "Interior/ire_a.bnk";

    SceneEstates();
    virtual SceneInterior& GetInterior() { return interior; }
    virtual ~SceneEstates();
    virtual void Load();
    virtual void Close();
    virtual void Update();
    virtual void SetupCamera() {}
    virtual void LightingOff() { interior.LightingOff(); }
    void LightingOn() { interior.LightingOn(); }

    Bank& GetBank() { return bank; }
    // The bank path the last Load chose.
    const std::string& GetBankPath() const { return bankPath; }

private:
    SceneInterior interior;
    Bank bank;
    std::string bankPath;
};
