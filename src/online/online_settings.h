#pragma once
// The online service's values that the game command file sets, and its three default
// leaderboards. The service itself has no network connection.

#include <cstdint>
#include <string>

struct LeaderboardEntry {
    char name[8] = {}; // zero-filled, not necessarily terminated
    int32_t value = 0;
};

struct Leaderboard {
    LeaderboardEntry entries[50];
    int32_t count = 0;
    int32_t capacity = 0;
};

constexpr uint32_t kOnlineSecureMode = 1u << 0;
constexpr uint32_t kOnlineLobbying = 1u << 1;
constexpr uint32_t kOnlineGpsTracker = 1u << 2;

struct OnlineSettings {
    std::string versionText = "PC Beta - 2.41A"; // at most 15 characters
    std::string playerName;                      // at most 15
    std::string gpsTrackerName;                  // at most 29
    std::string debugHost = "127.0.0.1";         // at most 29
    uint32_t switches = 0;
    Leaderboard leaderboards[3];

    OnlineSettings();
    // Kinds 0 time (50), 1 speed (30), 2 race (50); a full board drops the entry.
    void AddLeaderboardEntry(int kind, const char* name, int32_t value);
    void ClearLobbying(bool value);
    // These entry points exist only as reports: the service has no server to talk to.
    void SetServer(const std::string& name, int32_t port);
    void SetDefaultLogin(const std::string& login, const std::string& password);
    void SetLobby(const std::string& name, int32_t value);
};
extern OnlineSettings gOnlineSettings;

// The name of a leaderboard entry as text: at most its 8 bytes, up to the first zero.
std::string LeaderboardEntryName(const LeaderboardEntry& entry);
