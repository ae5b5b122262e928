#pragma once
// The scenario service, as far as the readers of scenario-bank records need it so far: the
// format version of the bank whose records are being read. Records read version-dependent
// fields through ScenaricFormatVersion().

#include <cstdint>
#include <vector>

// A row of the shop table: what the shop sells (kind) and, for services, which (sub-kind).
struct ScenaricShopRow {
    uint8_t kind = 0;
    uint8_t subKind = 0;
};

// The description of the game being played (its parameters by tag are not read yet).
struct GameModeDescription {
    int32_t gameType = 0;
};

class GSScenaric {
public:
    // Version of the most recently parsed scenario-bank header (0 at start).
    uint32_t formatVersion = 0;
    // The shop table and the shop the player is in (-1 for none).
    std::vector<ScenaricShopRow> shops;
    int32_t currentShop = -1;
    // The current game description, null when none is set.
    const GameModeDescription* currentDescription = nullptr;
};

inline GSScenaric* gpScenaric = nullptr;

// The format version of the scenario bank being read; 0 without the service.
inline uint32_t ScenaricFormatVersion()
{
    return gpScenaric ? gpScenaric->formatVersion : 0;
}
