#pragma once
// The avatar service as its neighbours use it: the nine avatar slots the scene modes clear,
// the default configurations and the configurations its ".avt" files hold by name. Reading
// those files from the configuration banks and dressing the pooled render objects are the
// avatar service's own work, not done here: registered among the late services, it installs,
// updates, draws and releases nothing yet.

#include "game/avatar/avatar_configuration.h"
#include "game_system.h"

#include <cstdint>
#include <map>
#include <string>

class EntityAvatar;

class GSAvatar : public GameSystem {
public:
    static constexpr int32_t kAvatarSlots = 9;

    // Publishes itself in gpAvatar when no avatar service is published.
    GSAvatar();
    ~GSAvatar() override;

    const char* GetName() const override { return "Service : Avatar"; }
    void Release() override {}

    // The configuration a non-player character row names (its file name with ".avt"); false,
    // with out unchanged, when no such configuration is loaded.
    bool LoadAvtConfiguration(AvatarConfiguration& out, const uint8_t* row) const;
    // Whether the configuration file of that name (".avt" appended) is loaded.
    bool FindConfiguration(const char* name) const;
    // Dresses the avatar in the configuration's clothe set.
    void ApplyConfiguration(EntityAvatar& avatar, const AvatarConfiguration& configuration, int32_t clotheSet);
    // Empties the nine avatar slots.
    void ClearSlots();

    EntityAvatar* slots[kAvatarSlots] = {};
    AvatarConfiguration defaultConfiguration;      // the default man
    AvatarConfiguration defaultWomanConfiguration; // the default woman
    // The loaded ".avt" configurations by file name (without the extension).
    std::map<std::string, AvatarConfiguration> configurations;
};

inline GSAvatar* gpAvatar = nullptr;

// The player's avatar configuration (a cleared one without the player data).
const AvatarConfiguration& PlayerAvatarConfiguration();
