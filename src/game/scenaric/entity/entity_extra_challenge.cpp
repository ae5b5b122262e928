/*
 * Implements road-side challenges that the player can start with a car, plus a hitch-hiker variant
 * with its own destination and car condition. Serialized fields are read first, and
 * ResolveReferences then turns the stored keys into entity pointers, so it must run after reading
 * and before Update can find the trigger volume. Update watches the local player's car against
 * that volume and reports inside and left events to the mechanism. The vehicle methods test,
 * describe or turn into list flags a condition made of a kind and a number or text. Launch hands
 * the challenge to the scenaric globals and switches to the mission mode.
 */
#include "game/scenaric/entity/entity_extra_challenge.h"

#include "ai/ai_road_lookup.h"
#include "ai/ai_road_map.h"
#include "ai/ai_route_request.h"
#include "core/logger.h"
#include "core/record_cursor.h"
#include "database/car_physics_row.h"
#include "database/gs_database.h"
#include "flash/flash_player.h"
#include "flash/mng_flash_localize.h"
#include "game/avatar/gs_avatar.h"
#include "game/gm_base.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/entity/entity_mechanism_hooks.h"
#include "game/scenaric/entity/entity_volume.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_desc.h"
#include "game/vehicle/car_state.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "player_data/challenge_states.h"
#include "player_data/gs_player_data.h"
#include "player_data/saved_garage.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// The group (0 to 6) of a car category, -1 for other codes.
int32_t ChallengeGroupOfCategory(uint32_t category)
{
    // The position in the table is the group number, so the order matters: 75900264 at index 2
    // gives group 2, shown as letter C and matching list bit 0x1000 << 2.
    static constexpr uint32_t kGroups[] = {73900264, 74900264, 75900264, 76900264, 77900264, 78900264, 79900264};
    for (int32_t i = 0; i < 7; ++i)
        if (kGroups[i] == category)
            return i;
    return -1;
}

// The car-list bit of a car category, 0 for other codes.
uint32_t ChallengeCategoryMask(uint32_t category)
{
    // The first seven rows follow the group order, one bit per group from 0x1000 up. The last two
    // categories have a list bit but no group, so ChallengeGroupOfCategory returns -1 for them.
    static constexpr struct {
        uint32_t code, mask;
    } kMasks[] = {{73900264, 0x1000},  {74900264, 0x2000},  {75900264, 0x4000},
                  {76900264, 0x8000},  {77900264, 0x10000}, {78900264, 0x20000},
                  {79900264, 0x40000}, {76800264, 0x80000}, {77800264, 0x100000}};
    for (const auto& m : kMasks)
        if (m.code == category)
            return m.mask;
    return 0;
}

// The player's current garage car (0: none).
uint32_t ChallengeCurrentCarId()
{
    const GarageSlot* slot = gpPlayerData ? gpPlayerData->GetCurrentCarSlot() : nullptr;
    return slot ? slot->GetCarId() : 0;
}

// Stores a pointer into the record instead of copying, so the record's bytes must outlive the
// entity and its copies. If the skip fails, block keeps its earlier value.
void ChallengeReadBlock(RecordCursor& cursor, const uint8_t*& block)
{
    const uint8_t* at = cursor.Current();
    if (cursor.Skip(EntityExtraChallenge::kBlockSize))
        block = at;
}

} // namespace

// When set, this function replaces the database completely in FindCar; a miss from it does not
// fall back to gpDatabase.
EntityExtraChallenge::CarLookup EntityExtraChallenge::carLookup = nullptr;

// Resets out before the search, so one ExtraChallengeCar can be reused for several lookups without
// keeping old fields. On the database path, brand and name point into the vehicle entry's own
// strings and are valid only as long as those strings are unchanged.
bool EntityExtraChallenge::FindCar(uint32_t carId, ExtraChallengeCar& out)
{
    out = ExtraChallengeCar{};
    if (carLookup)
        return carLookup(carId, out);
    if (!gpDatabase)
        return false;
    const VehicleEntry* entry = gpDatabase->FindVehicle(carId);
    if (!entry)
        return false;
    out.carId = carId;
    out.brand = entry->brandName.c_str();
    out.name = entry->carName.c_str();
    const uint8_t* row = gpDatabase->FindCar(carId);
    out.placeholderName = gpDatabase->IsCarNamePlaceholder(row);
    // The category is the hashcode of the row's vehicle group; the seat text tells cars
    // without a passenger seat.
    if (row) {
        const CarPhysicsRow fields = ReadCarPhysicsRow(row);
        out.category = uint32_t(fields.groupHash);
        out.passengerText = fields.seat ? fields.seat : "";
    }
    return true;
}

// An unreadable name leaves out untouched. A name that cannot be loaded replaces out with the
// default avatar, or with a blank configuration when there is no gpAvatar.
void EntityExtraChallenge::ReadAvatarConfiguration(RecordCursor& cursor, AvatarConfiguration& out)
{
    const char* name = ReadRecordString(cursor);
    if (!name)
        return;
    if (gpAvatar && gpAvatar->LoadPnjConfiguration(out, name))
        return;
    out = gpAvatar ? gpAvatar->defaultConfiguration : AvatarConfiguration{};
}

void EntityExtraChallenge::ReadVehicleCondition(RecordCursor& cursor, uint32_t& kind, uint32_t& value,
                                                const char*& text)
{
    kind = cursor.ReadU32();
    if (cursor.Failed())
        return;
    // The kind decides the shape of the next field: a string for a brand, a 32-bit number
    // otherwise. Reading the wrong one would shift every field that follows, such as the
    // hitch-hiker's destinationKey.
    if (kind == kConditionBrand)
        text = ReadRecordString(cursor);
    else
        value = cursor.ReadU32();
}

// The order of the reads is the serialized layout and must not change. The passenger comes last,
// after the failure check, so a truncated record does not touch it.
void EntityExtraChallenge::ReadChallengePayload(RecordCursor& cursor)
{
    challengeWord = cursor.ReadU32();
    ChallengeReadBlock(cursor, startBlock);
    ChallengeReadBlock(cursor, targetBlock);
    triggerKey = cursor.ReadU64();
    triggerWord = cursor.ReadU32();
    if (cursor.Failed())
        return;
    // The block starts with a quaternion of four floats, followed at byte 16 by a position of
    // three floats. They are copied out with memcpy because the record bytes need not be aligned
    // for floats.
    if (targetBlock) {
        float q[4], p[3];
        std::memcpy(q, targetBlock, sizeof q);
        std::memcpy(p, targetBlock + 16, sizeof p);
        targetTransform = EntityQuaternionMatrix(q, p);
    }
    ReadAvatarConfiguration(cursor, passenger);
}

void EntityExtraChallenge::ReadSerialized(RecordCursor& cursor)
{
    Entity::ReadSerialized(cursor);
    if (!cursor.Failed())
        ReadChallengePayload(cursor);
}

void EntityExtraChallenge::ResolveReferences(ScenaricBank* bank, uint32_t count)
{
    Entity::ResolveReferences(bank, count);
    // The resolver works on a local copy of the eight bytes, so triggerKey keeps its serialized
    // value.
    uint8_t slot[8];
    std::memcpy(slot, &triggerKey, 8);
    ResolveSecondaryEntityReferenceIn(slot, nullptr);
    triggerVolume = ResolvedReference<Entity>(slot);
}

// The block pointers and the trigger volume are shared with the copy, not duplicated. The inside
// flag and the nearest road are not assigned here. A copy of another type receives only the Entity
// part.
void EntityExtraChallenge::CopyTo(Entity& copy) const
{
    Entity::CopyTo(copy);
    auto* c = dynamic_cast<EntityExtraChallenge*>(&copy);
    if (!c)
        return;
    c->challengeIndex = challengeIndex;
    c->challengeWord = challengeWord;
    c->startBlock = startBlock;
    c->targetBlock = targetBlock;
    c->targetTransform = targetTransform;
    c->triggerKey = triggerKey;
    c->triggerVolume = triggerVolume;
    c->triggerWord = triggerWord;
    c->passenger = passenger;
}

bool EntityExtraChallenge::IsAvailable() const
{
    if (gPlayerChallengeStates.lock)
        return false;
    // Only the low byte holds the state compared here; higher bits of the word do not affect
    // availability.
    return (gPlayerChallengeStates.Get(challengeIndex) & 0xFFu) != PlayerChallengeStates::kCompleted;
}

// The inside event is sent on every update while the car is in the volume, the left event once on
// the first update outside it. The early returns leave insideTrigger as it was.
void EntityExtraChallenge::Update(void* context, float dt, double time)
{
    if (!IsActive())
        return;
    Entity::Update(context, dt, time);
    if (!IsAvailable())
        return;
    CarState* car = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    const auto* volume = dynamic_cast<const EntityVolume*>(triggerVolume);
    if (!car || !volume)
        return;
    const Vec4 previous = car->motion.previousWorldTransform.row[3];
    if (volume->Contains(car->motion.worldTransform.row[3], &previous)) {
        // The flag is set before the inside event and cleared after the left event, so it reads 1
        // during both sends.
        insideTrigger = 1;
        EntitySendToMechanism(context, this, kEventInside, reinterpret_cast<int32_t*>(this));
    } else if (insideTrigger) {
        EntitySendToMechanism(context, this, kEventLeft, reinterpret_cast<int32_t*>(this));
        insideTrigger = 0;
    }
}

// Missing information counts as acceptance, except for a specific car, which needs a current
// garage car with the same id. A brand falls into the default case and passes, so brand conditions
// have to go through AcceptsVehicleText.
bool EntityExtraChallenge::AcceptsVehicle(uint32_t kind, uint32_t value) const
{
    const uint32_t current = ChallengeCurrentCarId();
    ExtraChallengeCar car;
    switch (kind) {
    case kConditionAny: {
        if (TypeCode() == EntityCodeOf("CVOY"))
            return true;
        CarState* state = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
        if (!state)
            return true;
        // This checks the car being driven; the passenger seat test below uses the current garage
        // car, which may be a different one.
        if (FindCar(uint32_t(state->carId), car) && car.placeholderName)
            return false;
        if (!current || !FindCar(current, car))
            return true;
        // Only the first character counts: "1" and "3" are refused, while "2", an empty text or no
        // text at all is accepted.
        return !(car.passengerText && (car.passengerText[0] == '1' || car.passengerText[0] == '3'));
    }
    case kConditionGroup:
        if (!current || !FindCar(current, car))
            return true;
        // The second test keeps a category without a group, which yields -1, from matching a value
        // of 0xFFFFFFFF, which also becomes -1 after the cast.
        return ChallengeGroupOfCategory(car.category) == int32_t(value) && ChallengeGroupOfCategory(car.category) >= 0;
    case kConditionCar: return current && current == value;
    default: return true;
    }
}

// For a brand, unlike a group, a missing or unknown garage car is refused. Other kinds are
// forwarded with the number 0, so a condition that carries a number should call AcceptsVehicle
// directly.
bool EntityExtraChallenge::AcceptsVehicleText(uint32_t kind, const char* value) const
{
    if (kind != kConditionBrand)
        return AcceptsVehicle(kind, 0);
    const uint32_t current = ChallengeCurrentCarId();
    ExtraChallengeCar car;
    if (!current || !FindCar(current, car))
        return false;
    return value && car.brand && strcasecmp(car.brand, value) == 0;
}

void EntityExtraChallenge::SetGroupRestrictionTexts(FlashPlayer* movie, uint32_t kind, uint32_t value) const
{
    if (!movie)
        return;
    // Both variables are written on every call, so no letter from an earlier challenge stays on
    // screen. Value 0 shows A and value 6 shows G.
    movie->SetVariableString("/:GroupRestriction02", "empty");
    if (kind == kConditionGroup) {
        const char letter[2] = {char('A' + value), '\0'};
        movie->SetVariableString("/:GroupRestriction01", letter);
    } else {
        movie->SetVariableString("/:GroupRestriction01", "empty");
    }
}

// The buffer is emptied first, so a condition without a matching text yields an empty string. A
// group is described only when localise is set. Text that is too long is cut to capacity.
void EntityExtraChallenge::GetVehicleConditionText(uint32_t kind, uint32_t value, const char* valueText, char* out,
                                                   size_t capacity, bool localise) const
{
    if (!out || capacity == 0)
        return;
    out[0] = '\0';
    auto put = [&](const char* text) { std::snprintf(out, capacity, "%s", text ? text : ""); };
    switch (kind) {
    case kConditionAny: {
        const uint64_t hash = TypeCode() == EntityCodeOf("CVOY") ? 59765810u : 5771247u;
        const char* text = gpDatabase ? gpDatabase->GetString(0, hash) : nullptr;
        put(text ? text : "TEXT NOT FOUND IN BDD OR INVALID!!!");
        break;
    }
    case kConditionGroup:
        if (localise && gpMngFlashLocalize) {
            const char group[2] = {char('A' + value), '\0'};
            // The parameter has to be set before FormatText, which builds the sentence that uses
            // the group letter.
            gpMngFlashLocalize->SetParam("GROUP", group);
            gpMngFlashLocalize->FormatText(out, capacity, 62145810u);
        }
        break;
    case kConditionBrand:
        if (gpDatabase && valueText)
            for (const BrandRow& brand : gpDatabase->brandRows)
                if (brand.code && std::strcmp(brand.code, valueText) == 0) {
                    put(brand.title ? brand.title : "No brank mark, BUG!!!!");
                    break;
                }
        break;
    case kConditionCar: {
        ExtraChallengeCar car;
        if (FindCar(value, car))
            put(car.name);
        break;
    }
    default: break;
    }
    out[capacity - 1] = '\0';
}

// Category bits run from 0x1000 to 0x100000: 0x7F000 covers the seven groups and 0x1FF000 all nine
// categories. The low part is 912 plus 32 or 64, giving 944 for a flagged challenge and 976
// otherwise.
void EntityExtraChallenge::GetVehicleFilter(ExtraChallengeVehicleFilter& out) const
{
    out = ExtraChallengeVehicleFilter{};
    out.first = 1;
    out.flags = 912 + ((gPlayerChallengeStates.Get(challengeIndex) & PlayerChallengeStates::kFlagged) ? 32u : 64u);
    const uint32_t code = TypeCode();
    if (code == EntityCodeOf("CVOY")) {
        out.flags |= 0x1FF000;
        return;
    }
    uint32_t kind = 0, value = 0;
    const char* text = nullptr;
    // The type test comes first, so GetVehicleCondition is asked only for these three types; the
    // others, and those without a condition, get all seven groups.
    if ((code != EntityCodeOf("HIHI") && code != EntityCodeOf("SHOG") && code != EntityCodeOf("TRAN")) ||
        !GetVehicleCondition(kind, value, text)) {
        out.flags |= 0x7F000;
        return;
    }
    if (kind == kConditionGroup) {
        // The shift yields the same bits as ChallengeCategoryMask: value 2 gives 0x4000 and value
        // 8 gives 0x100000. Larger values would leave the category range, so they open all seven
        // groups.
        out.flags |= value <= 8 ? 4096u << value : 0x7F000u;
    } else if (kind == kConditionCar) {
        ExtraChallengeCar car;
        if (FindCar(value, car)) {
            const uint32_t mask = ChallengeCategoryMask(car.category);
            // A car whose category has no list bit opens all seven groups.
            out.flags |= mask ? mask : 0x7F000u;
        }
    } else {
        out.flags |= 0x7F000;
    }
}

// Without a road nearby, nearestRoad and nearestSegment keep their previous values.
void EntityExtraChallenge::SnapToRoad()
{
    AiRoadLocator locator;
    if (AiFindNearestRoadPos(world.row[3], nullptr, nullptr, false, &locator) && locator.position.road) {
        nearestRoad = int32_t(locator.position.road->id);
        nearestSegment = locator.position.segment;
    }
}

// The route runs from the target position to the entity, so the entity's frame is the goal frame
// and the target's is the start frame. Each output may be null, and none is written when either
// end has no road.
bool EntityExtraChallenge::ComputeRoute(Matrix44* entityFrame, Matrix44* targetFrame, Matrix44* entityFrameCopy,
                                        float* length) const
{
    AiRoadLocator start, end;
    if (!AiFindNearestRoadPos(GetTargetPosition(), nullptr, nullptr, false, &start) ||
        !AiFindNearestRoadPos(world.row[3], nullptr, nullptr, false, &end))
        return false;
    AiRouteRequest request;
    request.SetStart(start.position, 0);
    request.SetGoal(end.position);
    request.Search(false);
    auto put = [](Matrix44* out, const AiFrame& frame) {
        if (out)
            for (int r = 0; r < 4; ++r)
                out->row[r] = frame.row[r];
    };
    put(entityFrame, request.goalRoadFrame);
    put(entityFrameCopy, request.goalRoadFrame);
    put(targetFrame, request.startRoadFrame);
    if (length)
        *length = float(request.length);
    // Frames and length are copied out before this call, since they belong to the request.
    request.Clear();
    return true;
}

// Reads the position at byte 16 of startBlock, not of targetBlock, which feeds targetTransform.
// Without a block the origin is returned.
Vec4 EntityExtraChallenge::GetTargetPosition() const
{
    if (!startBlock)
        return {0.0f, 0.0f, 0.0f, 1.0f};
    float p[3];
    std::memcpy(p, startBlock + 16, sizeof p);
    return {p[0], p[1], p[2], 1.0f};
}

void EntityExtraChallenge::Launch()
{
    if (gpScenaric) {
        gpScenaric->extraMissionName = "SHOPING";
        gpScenaric->extraMissionKind = 3;
        gpScenaric->extraMissionCode = 0x01020304u;
        // The mission mode runs the description it finds: the extra challenges' own editor
        // file, loaded as a spot's challenge is.
        gpScenaric->currentDescription.SetName("SHOPING");
        gpScenaric->currentDescription.kind = 3;
        if (gpGameMode && gpGameMode->GetModeId() == GM_FREE_RIDE && !gpScenaric->GetTutorial().IsRunning())
            gpScenaric->GetTutorial().NotifyChallengeStarted(this);
        // A plain pointer is stored, so this entity must stay alive while the challenge is
        // current.
        gpScenaric->currentExtraChallenge = this;
    }
    // The mission mode is requested after its description is filled in and before the running mode
    // is told to exit.
    if (gpEngineInstance)
        gpEngineInstance->RequestGameMode(GM_MISSION);
    if (gpGameMode)
        gpGameMode->Exit();
}

// ---- the hitch-hiker

void EntityHitchHiker::ReadSerialized(RecordCursor& cursor)
{
    // The shared payload precedes the hitch-hiker's own fields in the record, so the base must
    // read first.
    EntityExtraChallenge::ReadSerialized(cursor);
    if (cursor.Failed())
        return;
    kindWord = cursor.ReadU32();
    destinationText = ReadRecordString(cursor);
    words[0] = cursor.ReadU32();
    words[1] = cursor.ReadU32();
    ReadVehicleCondition(cursor, conditionKind, conditionValue, conditionText);
    destinationKey = cursor.ReadU64();
}

void EntityHitchHiker::ResolveReferences(ScenaricBank* bank, uint32_t count)
{
    EntityExtraChallenge::ResolveReferences(bank, count);
    // A zero key, or no scenaric, leaves the hitch-hiker without a destination.
    destination = gpScenaric && destinationKey ? gpScenaric->ResolveEntity(destinationKey) : nullptr;
}

void EntityHitchHiker::CopyTo(Entity& copy) const
{
    EntityExtraChallenge::CopyTo(copy);
    auto* c = dynamic_cast<EntityHitchHiker*>(&copy);
    if (!c)
        return;
    c->kindWord = kindWord;
    c->destinationText = destinationText;
    c->words[0] = words[0];
    c->words[1] = words[1];
    c->conditionKind = conditionKind;
    c->conditionValue = conditionValue;
    c->conditionText = conditionText;
    c->destinationKey = destinationKey;
    // The resolved pointer goes along with its key, so the copy shares the destination entity
    // without resolving it again.
    c->destination = destination;
}
