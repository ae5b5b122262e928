#pragma once
// The network manager of the online mode. There is no network: its entry points, which the
// interface's message handling calls, only report that they are not available.

class kaNetGameSpyManager {
public:
    // A lobby request of the interface (joining, listing or leaving a session).
    static bool HandleLobbyMessage(const char* message);
    // A presence or friends request of the interface.
    static bool HandlePresenceMessage(const char* message);
};
