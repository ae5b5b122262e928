#pragma once
// The online service, kept offline: it stores the online settings of the game command file
// and the default leaderboards, and answers every network request with "not available".
// Nothing here opens a socket or resolves a name.

#include "game_system.h"

#include <cstdint>
#include <string>

struct LeaderboardEntry {
    char name[8] = {}; // zero-filled, not terminated when 8 long
    int32_t value = 0;
};

struct Leaderboard {
    static constexpr int32_t kMaxEntries = 50;
    LeaderboardEntry entries[kMaxEntries];
    int32_t count = 0;
    int32_t capacity = 0;
};

constexpr uint8_t kOnlineSecureMode = 1u << 0;
constexpr uint8_t kOnlineLobbying = 1u << 1;
constexpr uint8_t kOnlineGpsTracker = 1u << 2;

// What the login mode hands to GSOnline::Login; its answer decides whether a login starts.
class OnlineLoginListener {
public:
    virtual ~OnlineLoginListener() = default;
    virtual bool CanLogin() = 0;
};

class GSOnline : public GameSystem {
public:
    GSOnline();
    ~GSOnline() override;

    const char* GetName() const override { return "Service : Online"; }
    bool Init(EngineInstance* engineInstance) override { return true; }
    void Release() override {}

    // The settings as at program start (tests, and a configuration read again).
    void ResetSettings();

    // The command-file entry points. The network ones only report that there is no network.
    bool Connect(const std::string& host, int32_t port);
    void SetLogin(const std::string& login, const std::string& password);
    void SetLobby(const std::string& host, int32_t port);
    void SetLobbying(bool on);
    void SetGpsTracker(const std::string& host);
    void SetDebugHost(const std::string& host);
    void SetPlayerName(const std::string& name);
    void SetSecureMode(bool on);
    void SetVersion(const std::string& text);
    // Lists 0 time (50), 1 speed (30), 2 race (50); a full list ignores the entry.
    void AddLeaderboardEntry(int32_t list, const char* name, int32_t value);

    // The login mode's request: -1, there is no service to log in to. A request the listener
    // allows marks the current driver online first.
    int32_t Login(const char* text, OnlineLoginListener* listener);

    const char* GetVersion() const { return version; }
    const char* GetPlayerName() const { return playerName; }
    const char* GetLoginName() const { return login; }
    const char* GetGpsTracker() const { return gpsTracker; }
    const char* GetDebugHost() const { return debugHost; }
    uint8_t GetFlags() const { return flags; }
    const Leaderboard& GetLeaderboard(int32_t list) const { return leaderboards[list]; }
    // Set while the living room shows a news item.
    void SetNewsOpen(bool open) { newsOpen = open; }
    bool IsNewsOpen() const { return newsOpen; }

private:
    char version[16] = {};
    char playerName[16] = {};
    char login[20] = {};
    // Never filled: nothing logs in, and nothing of the system reads it.
    char password[16] = {};
    char gpsTracker[30] = {};
    char debugHost[30] = {};
    uint8_t flags = 0;
    bool newsOpen = false;
    Leaderboard leaderboards[3];
};

extern GSOnline* gpOnline;

// The name of a leaderboard entry as text: at most its 8 bytes, up to the first zero.
std::string LeaderboardEntryName(const LeaderboardEntry& entry);
