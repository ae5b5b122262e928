/*
 * Keeps the online settings as fixed, zero-padded character buffers and flag bits, beside three
 * leaderboards of bounded size. A static instance sits behind gpOnline; its constructor takes the
 * defaults from ResetSettings, and the setters then overwrite single fields. Connect, SetLogin and
 * SetLobby only report and store nothing. Login also ends in -1, but first lets the listener
 * decide whether the driver is marked online through gOnlinePlayerHooks.
 */
#include "online/gs_online.h"

#include "core/logger.h"
#include "online/online_player_hooks.h"

#include <cstring>

OnlinePlayerHooks gOnlinePlayerHooks;

namespace {

// Copies at most capacity - 1 characters, terminated.
template <size_t N>
void OnlineCopy(char (&out)[N], const char* text)
{
    // Clearing first pads the tail and supplies the terminator, so a null text leaves an empty
    // string. The version buffer has 16 bytes, which the 15 characters of "PC Beta - 2.41A" just
    // fit.
    std::memset(out, 0, N);
    if (text)
        std::memcpy(out, text, strnlen(text, N - 1));
}

GSOnline gOnline;

} // namespace

GSOnline* gpOnline = &gOnline;

GSOnline::GSOnline()
{
    ResetSettings();
}

GSOnline::~GSOnline()
{
    // Another instance that goes away leaves the pointer alone.
    if (gpOnline == this)
        gpOnline = nullptr;
}

void GSOnline::ResetSettings()
{
    OnlineCopy(version, "PC Beta - 2.41A");
    OnlineCopy(playerName, "");
    OnlineCopy(login, "none");
    OnlineCopy(password, "");
    OnlineCopy(gpsTracker, "none");
    OnlineCopy(debugHost, "127.0.0.1");
    flags = 0;
    const int32_t capacities[3] = {50, 30, 50};
    for (int32_t i = 0; i < 3; ++i) {
        // Replacing the whole board also returns its count to 0. The capacity must follow, since a
        // fresh board has 0 and would refuse entries.
        leaderboards[i] = Leaderboard{};
        leaderboards[i].capacity = capacities[i];
    }
}

// Hosts, logins and passwords never reach the log.
bool GSOnline::Connect(const std::string&, int32_t)
{
    UNIMPLEMENTED();
    return false;
}

void GSOnline::SetLogin(const std::string&, const std::string&)
{
    UNIMPLEMENTED();
}

void GSOnline::SetLobby(const std::string&, int32_t)
{
    UNIMPLEMENTED();
}

void GSOnline::SetLobbying(bool on)
{
    flags = on ? uint8_t(flags | kOnlineLobbying) : uint8_t(flags & ~kOnlineLobbying);
}

void GSOnline::SetGpsTracker(const std::string& host)
{
    OnlineCopy(gpsTracker, host.c_str());
    flags |= kOnlineGpsTracker;
}

void GSOnline::SetDebugHost(const std::string& host)
{
    OnlineCopy(debugHost, host == "none" ? "127.0.0.1" : host.c_str());
}

void GSOnline::SetPlayerName(const std::string& name)
{
    OnlineCopy(playerName, name.c_str());
}

void GSOnline::SetSecureMode(bool on)
{
    flags = on ? uint8_t(flags | kOnlineSecureMode) : uint8_t(flags & ~kOnlineSecureMode);
}

void GSOnline::SetVersion(const std::string& text)
{
    OnlineCopy(version, text.c_str());
}

void GSOnline::AddLeaderboardEntry(int32_t list, const char* name, int32_t value)
{
    if (list < 0 || list > 2)
        return;
    Leaderboard& board = leaderboards[list];
    if (board.count >= board.capacity)
        return;
    // The check above keeps this index inside the array, as ResetSettings gives no board more than
    // kMaxEntries.
    LeaderboardEntry& e = board.entries[board.count++];
    std::memset(e.name, 0, sizeof e.name);
    if (name)
        std::strncpy(e.name, name, sizeof e.name);
    e.value = value;
}

int32_t GSOnline::Login(const char*, OnlineLoginListener* listener)
{
    if (!listener || !listener->CanLogin())
        return -1;
    // The driver counts as signed in before the session that would follow, which does not exist.
    if (gOnlinePlayerHooks.markDriverOnline)
        gOnlinePlayerHooks.markDriverOnline();
    UNIMPLEMENTED_ONCE();
    return -1;
}

std::string LeaderboardEntryName(const LeaderboardEntry& entry)
{
    size_t n = 0;
    while (n < sizeof entry.name && entry.name[n] != '\0')
        ++n;
    return std::string(entry.name, n);
}
