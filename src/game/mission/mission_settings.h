#pragma once
// Switches of the race sessions, missions and the HUD minimap set by the game command file.

struct MissionSettings {
    bool minimapShowAI = false;
    bool minimapShowNetPlayers = false;
};
inline MissionSettings gMissionSettings;
