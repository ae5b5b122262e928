#include "game/avatar/avatar_configuration.h"

#include "database/db_tables.h"
#include "database/gs_database.h"
#include "game/avatar/gs_avatar.h"

#include <cstring>

namespace {

// Row layout of the non-player character table: the name, then the configuration file's base
// name (both text pointers).
constexpr size_t kAvatarRowNameAt = 0;
constexpr size_t kAvatarRowFileAt = 8;

const char* AvatarRowText(const uint8_t* row, size_t offset)
{
    const char* text = nullptr;
    if (row)
        std::memcpy(&text, row + offset, sizeof text);
    return text ? text : "";
}

template <typename Match>
const uint8_t* FindAvatarRow(Match match)
{
    if (!gpDatabase || !gpDatabase->IsLoaded() || !gpDatabase->RowsUsable(kDbPNJ))
        return nullptr;
    for (uint32_t i = 0;; ++i) {
        const uint8_t* row = gpDatabase->Row(kDbPNJ, i);
        if (!row)
            return nullptr;
        if (match(AvatarRowName(row)))
            return row;
    }
}

} // namespace

void AvatarConfiguration::Clear()
{
    style = body = skin = eye = 0;
    for (auto& set : clotheId)
        for (uint16_t& id : set)
            id = kNoClothe;
    std::memset(color, 0, sizeof color);
    std::memset(faceParam, 0, sizeof faceParam);
    motoClothes = 0;
}

const char* AvatarRowName(const uint8_t* row)
{
    return AvatarRowText(row, kAvatarRowNameAt);
}

const char* AvatarRowFileName(const uint8_t* row)
{
    return AvatarRowText(row, kAvatarRowFileAt);
}

const uint8_t* FindAvatarRowByPrefix(const char* prefix)
{
    const size_t length = std::strlen(prefix);
    return FindAvatarRow([&](const char* name) { return std::strncmp(name, prefix, length) == 0; });
}

bool FindAvatarConfigurationByName(AvatarConfiguration& out, const char* name)
{
    const uint8_t* row = name ? FindAvatarRow([&](const char* rowName) { return std::strcmp(rowName, name) == 0; })
                              : nullptr;
    return row && gpAvatar && gpAvatar->LoadAvtConfiguration(out, row);
}

void LoadAvatarConfigurationByName(AvatarConfiguration& out, const char* name)
{
    if (FindAvatarConfigurationByName(out, name))
        return;
    if (gpAvatar)
        out = gpAvatar->defaultConfiguration;
    else
        out.Clear();
}
