#pragma once
// GSPlayerData: the player-data service as far as its neighbours read it so far: the garage
// slot of the car the player drives now and the player's avatar configuration. The career
// save that fills them comes with the profiles; until then nothing installs the service.

#include "game/avatar/avatar_configuration.h"

class GarageSlot;

class GSPlayerData {
public:
    // Publishes itself in `gpPlayerData` while it lives (the first one, when several exist).
    GSPlayerData();
    ~GSPlayerData();
    GSPlayerData(const GSPlayerData&) = delete;
    GSPlayerData& operator=(const GSPlayerData&) = delete;

    // The garage slot of the current car, or null when the player has none.
    GarageSlot* GetCurrentCarSlot() const { return currentCarSlot; }
    void SetCurrentCarSlot(GarageSlot* slot) { currentCarSlot = slot; }
    // How the player's avatar is dressed.
    const AvatarConfiguration& GetAvatarConfiguration() const { return avatarConfiguration; }
    AvatarConfiguration& GetAvatarConfiguration() { return avatarConfiguration; }

private:
    GarageSlot* currentCarSlot = nullptr;
    AvatarConfiguration avatarConfiguration;
};

// The player-data service; null while it does not exist.
inline GSPlayerData* gpPlayerData = nullptr;

inline GSPlayerData::GSPlayerData()
{
    if (!gpPlayerData)
        gpPlayerData = this;
}

inline GSPlayerData::~GSPlayerData()
{
    if (gpPlayerData == this)
        gpPlayerData = nullptr;
}
