#pragma once
// The player's settings as the player labels read them: the two label switches (online
// accounts and the others), the unit setting and the online-account flag. The player data
// publishes its record here; while the pointer is null no label is drawn.

#include <cstdint>

struct PlayerLabelSettings {
    static constexpr int32_t kUnitsImperial = 1;

    bool IsOnlineAccount() const { return (flags & (1u << 3)) != 0; }

    bool labels = true;
    bool onlineLabels = true;
    int32_t units = 0; // 1 imperial (miles and yards), else metres and kilometres
    uint32_t flags = 0;
};

inline PlayerLabelSettings* gpPlayerLabelSettings = nullptr;
