#include "game/avatar/gs_avatar.h"

#include "game/scenaric/entity/entity_avatar.h"
#include "player_data/gs_player_data.h"

GSAvatar::GSAvatar()
{
    defaultWomanConfiguration.body = AvatarConfiguration::kBodyWoman;
    if (!gpAvatar)
        gpAvatar = this;
}

GSAvatar::~GSAvatar()
{
    if (gpAvatar == this)
        gpAvatar = nullptr;
}

bool GSAvatar::LoadAvtConfiguration(AvatarConfiguration& out, const uint8_t* row) const
{
    const auto found = row ? configurations.find(AvatarRowFileName(row)) : configurations.end();
    if (found == configurations.end())
        return false;
    out = found->second;
    return true;
}

bool GSAvatar::FindConfiguration(const char* name) const
{
    return name && configurations.count(name) != 0;
}

void GSAvatar::ApplyConfiguration(EntityAvatar& avatar, const AvatarConfiguration& configuration, int32_t clotheSet)
{
    avatar.configuration = configuration;
    avatar.clotheSet = clotheSet;
}

void GSAvatar::ClearSlots()
{
    for (EntityAvatar*& slot : slots)
        slot = nullptr;
}

const AvatarConfiguration& PlayerAvatarConfiguration()
{
    static const AvatarConfiguration cleared;
    return gpPlayerData ? gpPlayerData->GetAvatarConfiguration() : cleared;
}
