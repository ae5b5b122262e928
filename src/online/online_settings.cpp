/*
 * Keeps the online values in one global object whose constructor sizes the three leaderboards.
 * Entries are appended in call order until a board is full. The server, login and lobby setters
 * only report and drop their arguments.
 */
#include "online/online_settings.h"

#include "core/logger.h"

#include <cstring>

OnlineSettings gOnlineSettings;

OnlineSettings::OnlineSettings()
{
    leaderboards[0].capacity = 50;
    leaderboards[1].capacity = 30;
    leaderboards[2].capacity = 50;
}

void OnlineSettings::AddLeaderboardEntry(int kind, const char* name, int32_t value)
{
    if (kind < 0 || kind > 2)
        return;
    Leaderboard& board = leaderboards[kind];
    if (board.count >= board.capacity)
        return;
    LeaderboardEntry& e = board.entries[board.count++];
    std::memset(e.name, 0, sizeof e.name);
    // strncpy writes no terminator after 8 or more characters, which LeaderboardEntryName allows
    // for. The name must not be null.
    std::strncpy(e.name, name, sizeof e.name);
    e.value = value;
}

void OnlineSettings::ClearLobbying(bool value)
{
    // True sets the bit; only false clears it.
    switches = value ? (switches | kOnlineLobbying) : (switches & ~kOnlineLobbying);
}

// The login and password never reach the log; neither does the server name.
void OnlineSettings::SetServer(const std::string&, int32_t)
{
    UNIMPLEMENTED();
}

void OnlineSettings::SetDefaultLogin(const std::string&, const std::string&)
{
    UNIMPLEMENTED();
}

void OnlineSettings::SetLobby(const std::string&, int32_t)
{
    UNIMPLEMENTED();
}

std::string LeaderboardEntryName(const LeaderboardEntry& entry)
{
    size_t n = 0;
    while (n < sizeof entry.name && entry.name[n] != '\0')
        ++n;
    return std::string(entry.name, n);
}
