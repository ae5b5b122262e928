#pragma once
// The avatar configurations of the game's database rows and the avatar service. The record
// itself is the player data's.

#include "player_data/avatar_configuration_record.h"

#include <cstdint>

// Fills the configuration from the database's non-player character row of that name
// (compared case-sensitively), else copies the avatar service's default configuration (a
// cleared one without the service).
void LoadAvatarConfigurationByName(AvatarConfiguration& out, const char* name);
// Fills the configuration only from the row of that name; false, with out unchanged, when
// no row has the name or its configuration is not loaded.
bool FindAvatarConfigurationByName(AvatarConfiguration& out, const char* name);
// The first non-player character row whose name starts with the prefix; null when none (or
// without a database whose rows are usable).
const uint8_t* FindAvatarRowByPrefix(const char* prefix);
// The first non-player character row of that name (compared case-sensitively); null when none.
const uint8_t* FindAvatarRowByName(const char* name);
// A non-player character row's name and its configuration file's base name (empty when the
// row has none).
const char* AvatarRowName(const uint8_t* row);
const char* AvatarRowFileName(const uint8_t* row);
