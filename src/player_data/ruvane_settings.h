#pragma once
// The per-profile settings file "Ruvane.ini": the settings the retail saves have no room
// for, as "key = value" lines in sections. It lives in the active profile's folder of the
// savegame folder. Of its keys this program knows the input-template choices of the
// "[Input]" section so far; loading hands every key to the settings it knows.

#include <string>

// False without the file service, without an active profile, or when the profile's name
// is not a plain folder name.
bool GetSettingsPath(std::string& path);
// Clears the template choices, then reads the file of the active profile (a missing file
// leaves them cleared). Without a path nothing changes.
void LoadSettings();
// Writes the file of the active profile, creating its folder; without a path nothing.
void SaveSettings();
// One key of the file (names compared without regard to case); false when no setting
// takes it.
bool ApplySettingsKey(const std::string& key, const std::string& value);
