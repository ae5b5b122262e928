/*
 * Converts scenario spots and extra-challenge tags into indices for two name tables, and keeps the
 * player's mechanism pointed at the spot or extra challenge last accepted. Messages 4 and 6 bring
 * in a sender whose record or tag is converted and stored, the name getters read the stored
 * indices, and messages 7 and 9 put them back to -1. The conversions share one piece of state, the
 * house query, which can be swapped at run time and changes what a spot of kind 0 becomes.
 */
#include "game/mechanism/player_game_mech.h"

#include "core/logger.h"

namespace {

// The position in this table is the type index that the conversions below return, so entries
// cannot be reordered alone: tag SHOG gives 16, "sgirl", and a spot of kind 0 gives 11 or 12,
// "home" or "forsale".
constexpr const char* kChallengeTypeNames[21] = {
    "timeAttack", "speed",  "driving", "race",    "bikeDealer", "carDealer",   "carRental",
    "carWash",    "estates", "goodies", "tuning", "home",       "forsale",     "club",
    "driveIn",    "carPaint", "sgirl",  "hiker",  "transporter", "convoy",     "carPaint_d"};
constexpr const char* kGameTypeNames[4] = {"solo", "multi", "club", "GMT_Error"};

bool NoHouseOwned(uint64_t)
{
    return false;
}
// Never null, since the setter turns null back into the fallback; the conversion calls it
// unchecked.
HouseOwnedQuery gHouseOwned = NoHouseOwned;

} // namespace

const char* GetChallengeTypeName(int32_t index)
{
    // The caller must pass 0 to 20. The -1 used for "no type" is not a valid index here.
    return kChallengeTypeNames[index];
}

const char* GetGameTypeName(int32_t index)
{
    return kGameTypeNames[index];
}

void SetHouseOwnedQuery(HouseOwnedQuery query)
{
    gHouseOwned = query ? query : NoHouseOwned;
}

SpotTypeIndices GetSpotTypeIndices(const ScenaricSpotRecord* record)
{
    SpotTypeIndices out;
    if (!record)
        return out;
    switch (record->kind) {
    case 0: out.type = gHouseOwned(record->key) ? 11 : 12; break;
    case 1: out.type = 5; break;
    case 3: out.type = 9; break;
    case 4: out.type = 10; break;
    case 5: out.type = 13; break;
    case 6: out.type = 14; break;
    case 7: {
        const int32_t challenge = record->subtype >> 4;
        // Subtype 0x31 splits into challenge 3 and low nibble 1, giving type 3 "race" and game
        // type 1 "multi". Challenges other than 1 and 3, and subtypes from 240 up, become type 0.
        out.type = record->subtype < 240 && (challenge == 1 || challenge == 3) ? challenge : 0;
        const int32_t low = record->subtype & 0x0F;
        out.gameType = low == 1 ? 1 : low == 2 ? 2 : 0;
        break;
    }
    case 8:
        switch (record->subtype) {
        case 0: out.type = 7; break;
        case 1: out.type = 15; break;
        case 2:
        case 3: out.type = 6; break;
        case 4: out.type = 8; break;
        case 9: out.type = 20; break;
        default: break;
        }
        break;
    // Kind 2 and kinds from 9 up end here, whereas an unlisted subtype of kind 8 keeps type -1.
    default: out.type = 4; break;
    }
    return out;
}

SpotTypeIndices GetExtraChallengeTypeIndex(const ExtraChallengeSender* entity)
{
    SpotTypeIndices out;
    if (!entity)
        return out;
    switch (entity->tag) {
    case MechTag("SHOG"): out.type = 16; break;
    case MechTag("HIHI"): out.type = 17; break;
    case MechTag("TRAN"): out.type = 18; break;
    case MechTag("CVOY"): out.type = 19; break;
    default: break;
    }
    return out;
}

int32_t GetSpotChallengeKind(const ScenaricSpotRecord* record)
{
    if (!record || record->kind != 7 || record->subtype >= 240)
        return -1;
    // Returns the raw nibble, 0 to 14, without folding unlisted challenges to 0 as
    // GetSpotTypeIndices does.
    return record->subtype >> 4;
}

int32_t GetSpotChallengeType(const ScenaricSpotRecord* record)
{
    if (!record)
        return GameMechanism::kGameNone;
    if (record->kind == 6)
        return GameMechanism::kGameSolo;
    if (record->kind == 7)
        return GameMechanism::kGameSolo + (record->subtype & 0x0F);
    return GameMechanism::kGameNone;
}

PlayerGameMech::PlayerGameMech() : GameMechanism(kKindPlayer, kGameNone)
{
    // The online half of the free ride is not part of this game.
    UNIMPLEMENTED_ONCE();
}

const char* PlayerGameMech::GetCurrentTypeName() const
{
    // An index of -1 also reads as "timeAttack", so use GetTypeIndex to learn whether there is a
    // type at all.
    return typeIndex >= 0 && typeIndex < 21 ? kChallengeTypeNames[typeIndex] : "timeAttack";
}

const char* PlayerGameMech::GetCurrentGameTypeName() const
{
    return gameTypeIndex >= 0 && gameTypeIndex < 4 ? kGameTypeNames[gameTypeIndex] : "solo";
}

bool PlayerGameMech::HandleMessage(void* sender, int32_t type, int32_t* param)
{
    switch (type) {
    case 3:
        return true;
    case 4: {
        const auto* spot = static_cast<const SpotMessageSender*>(sender);
        // A repeat from the same owner is ignored while a type is set. Messages 7 and 9 leave
        // currentOwner alone, so the -1 test is what lets the same spot be entered again.
        if (spot && spot->record && (spot->owner != currentOwner || typeIndex == -1)) {
            lastSender = sender;
            currentOwner = spot->owner;
            currentSpot = spot->record;
            const SpotTypeIndices indices = GetSpotTypeIndices(spot->record);
            gameTypeIndex = indices.gameType;
            typeIndex = indices.type;
            extraChallenge = nullptr;
        }
        return true;
    }
    case 6: {
        if (!hasPlayerCar || playerCarBusy)
            return true;
        if (sender == currentOwner && typeIndex != -1)
            return true;
        const auto* entity = static_cast<const ExtraChallengeSender*>(sender);
        currentOwner = sender;
        gameTypeIndex = 0;
        typeIndex = GetExtraChallengeTypeIndex(entity).type;
        // Spot and extra challenge exclude each other: setting one clears the other.
        currentSpot = nullptr;
        extraChallenge = entity;
        return true;
    }
    case 7:
    case 9:
        gameTypeIndex = typeIndex = -1;
        currentSpot = nullptr;
        extraChallenge = nullptr;
        return true;
    default:
        return GameMechanism::HandleMessage(sender, type, param);
    }
}

bool PlayerGameMech::StateProcess(int32_t state, float elapsed, uint32_t event)
{
    if (aiReleaseCountdown >= 0)
        --aiReleaseCountdown;
    switch (state) {
    case 0xF200:
    case 0xF201:
    case 0xF202:
    case 0xF203:
        // Teleporting the player's car needs the car state and the world streaming.
        UNIMPLEMENTED_ONCE();
        return event != kOnTerm;
    default:
        return false;
    }
}

bool PlayerGameMech::Release()
{
    // The camera service's free-ride settings come back with the camera service.
    UNIMPLEMENTED_ONCE();
    return GameMechanism::Release();
}
