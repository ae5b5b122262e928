/*
 * Searches the non-player character table row by row and turns the row found into an avatar
 * configuration. Both searches share one scan and differ only in their name test, so the first
 * match in table order wins. Loading by name tries the strict lookup first and takes a default
 * only when that fails.
 */
#include "game/avatar/avatar_configuration.h"

#include "database/db_tables.h"
#include "database/gs_database.h"
#include "game/avatar/gs_avatar.h"

#include <cstring>

namespace {

// A text field of a non-player character row by its header name ("" without one).
const char* AvatarRowText(const uint8_t* row, PnjField field)
{
    const char* text = row && gpDatabase ? gpDatabase->Layout(kDbPNJ).Text(row, field) : nullptr;
    // Never null, so the string comparisons below need no check for a row without a name.
    return text ? text : "";
}

template <typename Match>
const uint8_t* FindAvatarRow(Match match)
{
    if (!gpDatabase || !gpDatabase->IsLoaded() || !gpDatabase->RowsUsable(kDbPNJ))
        return nullptr;
    // No row count is used: the first null row ends the scan.
    for (uint32_t i = 0;; ++i) {
        const uint8_t* row = gpDatabase->Row(kDbPNJ, i);
        if (!row)
            return nullptr;
        if (match(AvatarRowName(row)))
            return row;
    }
}

} // namespace

const char* AvatarRowName(const uint8_t* row)
{
    return AvatarRowText(row, PnjField::name);
}

const char* AvatarRowFileName(const uint8_t* row)
{
    return AvatarRowText(row, PnjField::fileName);
}

const uint8_t* FindAvatarRowByPrefix(const char* prefix)
{
    const size_t length = std::strlen(prefix);
    return FindAvatarRow([&](const char* name) { return std::strncmp(name, prefix, length) == 0; });
}

const uint8_t* FindAvatarRowByName(const char* name)
{
    return name ? FindAvatarRow([&](const char* rowName) { return std::strcmp(rowName, name) == 0; }) : nullptr;
}

bool FindAvatarConfigurationByName(AvatarConfiguration& out, const char* name)
{
    const uint8_t* row = FindAvatarRowByName(name);
    return row && gpAvatar && gpAvatar->LoadAvtConfiguration(out, row);
}

void LoadAvatarConfigurationByName(AvatarConfiguration& out, const char* name)
{
    // A null name, an unknown name and a failed load all fall through to the default, which
    // replaces whatever out held.
    if (FindAvatarConfigurationByName(out, name))
        return;
    if (gpAvatar)
        out = gpAvatar->defaultConfiguration;
    else
        out.Clear();
}
