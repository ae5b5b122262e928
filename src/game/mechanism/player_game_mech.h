#pragma once
// The free-ride mechanism of the local player (kind 4, game type none): no components and
// no race states; it tracks the spot or extra challenge the player stands at, so that the
// free-ride HUD can name it and the free ride can enter it. The names of spot and challenge
// types and the conversions from a spot record live here too.

#include "game/mechanism/game_mechanism.h"

#include <cstdint>

// A spot record as the scenario's spots carry it: kind, subtype and key. Challenge spots
// (kind 7) keep the challenge kind in the subtype's high nibble and the game type (0 solo,
// 1 multi, 2 club) in its low nibble.
struct ScenaricSpotRecord {
    uint8_t kind = 0;
    uint8_t subtype = 0;
    uint64_t key = 0;
};

// The sender of message 4: the spot entity's owner and its record.
struct SpotMessageSender {
    void* owner = nullptr;
    const ScenaricSpotRecord* record = nullptr;
};

// The sender of message 6: an extra-challenge entity and its tag.
struct ExtraChallengeSender {
    uint32_t tag = 0;
};

struct SpotTypeIndices {
    int32_t gameType = 0;
    int32_t type = -1;
};

const char* GetChallengeTypeName(int32_t index);
const char* GetGameTypeName(int32_t index);
// Whether the player's garage owns the house of a key (the player data answers; false
// until it is installed).
using HouseOwnedQuery = bool (*)(uint64_t key);
void SetHouseOwnedQuery(HouseOwnedQuery query);
SpotTypeIndices GetSpotTypeIndices(const ScenaricSpotRecord* record);
SpotTypeIndices GetExtraChallengeTypeIndex(const ExtraChallengeSender* entity);
int32_t GetSpotChallengeKind(const ScenaricSpotRecord* record);
int32_t GetSpotChallengeType(const ScenaricSpotRecord* record);

class PlayerGameMech : public GameMechanism {
public:
    PlayerGameMech();

    bool HandleMessage(void* sender, int32_t type, int32_t* param) override;
    bool StateProcess(int32_t state, float elapsed, uint32_t event) override;
    bool Release() override;

    const char* GetCurrentTypeName() const;
    const char* GetCurrentGameTypeName() const;
    int32_t GetTypeIndex() const { return typeIndex; }
    int32_t GetGameTypeIndex() const { return gameTypeIndex; }
    const ScenaricSpotRecord* GetCurrentSpot() const { return currentSpot; }
    const ExtraChallengeSender* GetExtraChallenge() const { return extraChallenge; }

    // Whether the player's car is missing or busy (a message 6 is then ignored).
    bool playerCarBusy = false;
    bool hasPlayerCar = true;

private:
    void* currentOwner = nullptr;
    const ScenaricSpotRecord* currentSpot = nullptr;
    void* lastSender = nullptr;
    int32_t gameTypeIndex = -1;
    int32_t typeIndex = -1;
    const ExtraChallengeSender* extraChallenge = nullptr;
    int32_t aiReleaseCountdown = -1;
};
