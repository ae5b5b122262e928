#pragma once
// Switches of the race sessions, missions and the HUD minimap set by the game command file.

struct MissionSettings {
    bool minimapShowAI = false;
    bool minimapShowNetPlayers = false;
    bool aiReplacesPlayer = false;
    bool sameCarThanPlayer = false;
};
inline MissionSettings gMissionSettings;
