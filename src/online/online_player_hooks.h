#pragma once
// What the online service asks of the player data above it (the player data fills it while
// it is installed); each field says what the service does while it is unset.

struct OnlinePlayerHooks {
    // Marks the current career's driver as signed in. Unset: no career to mark.
    void (*markDriverOnline)() = nullptr;
};

extern OnlinePlayerHooks gOnlinePlayerHooks;
