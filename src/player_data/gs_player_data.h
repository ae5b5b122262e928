#pragma once
// GSPlayerData: the player-data service as far as its neighbours read it so far: the garage
// slot of the car the player drives now and the player's avatar configuration. The career
// save that fills them comes with the profiles; until then nothing installs the service.

#include "game/avatar/avatar_configuration.h"

#include <cstdint>

class GarageSlot;

// The career's avatar section as the avatar parts read it until the career save holds it: a
// 16-bit tag, the player's configuration and the block of owned-colour words (one 16-bit word
// per clothe id, bit c for colour c).
struct AvatarSection {
    static constexpr uint32_t kBlockSize = 4098;

    uint16_t tag = 0;
    AvatarConfiguration configuration;
    uint8_t block[kBlockSize] = {};
    uint32_t length = kBlockSize;
};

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
    const AvatarConfiguration& GetAvatarConfiguration() const { return avatarSection.configuration; }
    AvatarConfiguration& GetAvatarConfiguration() { return avatarSection.configuration; }
    // The avatar section of the career: the configuration and the owned-colour words.
    AvatarSection& GetAvatarSection() { return avatarSection; }

private:
    GarageSlot* currentCarSlot = nullptr;
    AvatarSection avatarSection;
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
