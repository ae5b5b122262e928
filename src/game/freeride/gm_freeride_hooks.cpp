// Free ride's hooks filled from the program's services: the police guard, the GPS camera's
// zoom, the player's car and money, the roadside characters of the scenario service and the
// career's item table, the instant-challenge meeting's player and bot facts, and the replay
// of a command the police held behind their fine.
#include "game/freeride/gm_freeride.h"

#include "ai/ai_bot_manager.h"
#include "ai/gs_ai.h"
#include "database/car_physics_row.h"
#include "database/db_bot_row.h"
#include "database/gs_database.h"
#include "flash/flash_entity.h"
#include "flash/flash_popup.h"
#include "flash/gs_flash.h"
#include "game/mng_ingame_menu.h"
#include "game/scenaric/entity/entity_challenges.h"
#include "game/scenaric/entity/entity_extra_challenge.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/vehicle/car_state.h"
#include "player_data/gs_player_data.h"
#include "player_data/local_player_data.h"
#include "player_data/player_save.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_garage.h"
#include "player_data/saved_misc.h"
#include "render/camera/camera_gps.h"
#include "render/camera/gs_camera.h"

#include <cstdio>

namespace {

IPlayerData* FrHookCareer()
{
    return gpPlayerData ? gpPlayerData->Get() : nullptr;
}

// The database row of the player's current garage car (null without one).
const uint8_t* FrHookCurrentCarRow()
{
    const GarageSlot* slot = gpPlayerData ? gpPlayerData->GetCurrentCarSlot() : nullptr;
    return slot && gpDatabase ? gpDatabase->FindCar(slot->GetCarId()) : nullptr;
}

const EntityExtraChallenge* FrHookChallenge(const RoadsideCharacter& character)
{
    return dynamic_cast<const EntityExtraChallenge*>(character.entity);
}

const char* FrHookCarName(int32_t carId)
{
    const VehicleEntry* entry = gpDatabase && carId >= 0 ? gpDatabase->FindVehicle(uint32_t(carId)) : nullptr;
    if (!entry)
        return nullptr;
    return entry->displayName.empty() ? entry->carName.c_str() : entry->displayName.c_str();
}

} // namespace

void GMFreeride::FillServiceHooks()
{
    // The police hold an action of a wanted player behind their fine.
    hooks.policeBlocks = [](uint32_t code) { return gpAI && gpAI->copManager.GuardFreeRideCommand(code); };
    hooks.gpsTransitionRunning = [this] {
        if (camGps.mapTransition)
            return true;
        const auto* gps =
            gpCamera ? dynamic_cast<const CameraGPS*>(gpCamera->FindCamera(GSCamera::kGpsCameraId, nullptr)) : nullptr;
        return gps && gps->IsZooming();
    };
    hooks.playerCarBusy = [this] {
        const CarState* car = GetPlayerCar();
        return car && car->IsBusy();
    };
    hooks.money = [] {
        IPlayerData* career = FrHookCareer();
        return career ? career->GetDriver().GetMoney() : 0;
    };
    hooks.roadsideCar = [](RoadsideCar& out) {
        out = RoadsideCar{};
        const uint8_t* row = FrHookCurrentCarRow();
        if (!row)
            return false;
        out.placeholderName = gpDatabase->IsCarNamePlaceholder(row);
        out.placeholderBrand = gpDatabase->IsBrandPlaceholder(row);
        const CarPhysicsRow fields = ReadCarPhysicsRow(row);
        out.seatField = fields.seat ? fields.seat[0] : '\0';
        return true;
    };
    hooks.vehicleRule = [](const RoadsideCharacter& character) {
        uint32_t kind = 0, value = 0;
        const char* text = nullptr;
        const EntityExtraChallenge* challenge = FrHookChallenge(character);
        return challenge && challenge->GetVehicleCondition(kind, value, text) ? int32_t(kind) : 0;
    };
    // Rule 0 is any allowed car; another rule is the character's own condition.
    hooks.acceptsVehicle = [](const RoadsideCharacter& character, int32_t rule) {
        const EntityExtraChallenge* challenge = FrHookChallenge(character);
        if (!challenge)
            return true;
        uint32_t kind = 0, value = 0;
        const char* text = nullptr;
        if (rule == 0 || !challenge->GetVehicleCondition(kind, value, text))
            return challenge->AcceptsVehicle(EntityExtraChallenge::kConditionAny, 0);
        if (kind == EntityExtraChallenge::kConditionBrand)
            return challenge->AcceptsVehicleText(kind, text);
        return challenge->AcceptsVehicle(kind, value);
    };
    hooks.extraChallenges = [] {
        std::vector<RoadsideCharacter> list;
        for (int32_t n = 0; gpScenaric && n < gpScenaric->extraChallengeCount; ++n) {
            auto* challenge = dynamic_cast<EntityExtraChallenge*>(gpScenaric->GetExtraChallenge(n));
            if (!challenge)
                continue;
            RoadsideCharacter c;
            c.typeCode = challenge->TypeCode();
            c.position = challenge->GetMarkerPosition();
            c.available = challenge->IsAvailable();
            c.itemIndex = int32_t(challenge->challengeIndex);
            // The transporter's value is one of the challenge terms the program leaves out
            // (README, "What it does not do yet"): its fee is 0.
            c.entity = challenge;
            list.push_back(c);
        }
        return list;
    };
    // Met, whatever the answer: bits 0 and 8-15 kept, 1-7 cleared, 0 set; the table's
    // listeners hear of it.
    hooks.markItem = [](const RoadsideCharacter& character, uint32_t) {
        IPlayerData* career = FrHookCareer();
        if (!career || character.itemIndex < 0 || character.itemIndex >= SavedItemTable::kCount)
            return;
        SavedItemTable& items = career->GetItemTable();
        items.flags[character.itemIndex] = uint16_t(MetItemBits(items.flags[character.itemIndex]));
        items.Notify(0);
    };

    // The shopping girl's requirement: the display text of her own condition, localised.
    hooks.describeRequirement = [](const RoadsideCharacter& character, char* out, uint32_t size) {
        const EntityExtraChallenge* challenge = FrHookChallenge(character);
        uint32_t kind = 0, value = 0;
        const char* text = nullptr;
        if (!challenge || !out || !size || !challenge->GetVehicleCondition(kind, value, text))
            return false;
        challenge->GetVehicleConditionText(kind, value, text, out, size, true);
        return out[0] != '\0';
    };
    // The meetings' cinematics are the world bank's.
    hooks.findCinematic = [](const char* name) -> EntityCinematic* {
        ScenaricBank* bank = gpScenaric ? gpScenaric->worldBank : nullptr;
        return bank ? dynamic_cast<EntityCinematic*>(bank->FindEntity(EntityCodeOf("CINE"), name)) : nullptr;
    };
    // The convoy's car is one of the challenge terms the program leaves out (README, "What it
    // does not do yet"): no record names one, so the player drives the own car.
    hooks.convoyCar = [](const RoadsideCharacter&, ConvoyCar&) { return false; };

    // The instant-challenge meeting: the player's car, the profile's stake and the bot rows.
    meetingIC.hooks.playerCarChallengeable = [this] {
        const CarState* car = GetPlayerCar();
        return car && (car->controlByte & CarState::kControlHeld) != 0;
    };
    // The scene's blocking state is set by nothing: the in-game menu, a popup and the waiting
    // screen hold the meeting back.
    meetingIC.hooks.blocked = [] {
        if (gpMngInGameMenu && gpMngInGameMenu->state == 2)
            return true;
        return gpFlashPopup && (gpFlashPopup->IsOpen() != FlashPopup::kClosed || gpFlashPopup->IsWaitingShown());
    };
    meetingIC.hooks.onlineOptionOn = [] { return !gpPlayerData || gpPlayerData->GetCommonData().onlineOptions[1]; };
    meetingIC.hooks.stakeSwitch = [] { return gpPlayerData && gpPlayerData->GetCommonData().stakeSwitch; };
    meetingIC.hooks.stakeValue = [] { return gpPlayerData ? gpPlayerData->GetCommonData().stakeValue : 0; };
    meetingIC.hooks.money = hooks.money;
    meetingIC.hooks.botStake = [](int32_t bot) { return AiBotTable().MaxBet(bot); };
    // No bot has a rank of its own: every one is the meeting's "unknown".
    meetingIC.hooks.botRank = [](int32_t) { return 1; };
    meetingIC.hooks.botCarId = [](int32_t bot) { return AiBotTable().CarDatabaseId(bot); };
    meetingIC.hooks.botName = [](int32_t bot, char* out, uint32_t size) {
        const DbBotRow* row = AiBotTable().Row(bot);
        if (!row || !out || !size)
            return false;
        std::snprintf(out, size, "%s", row->name.c_str());
        return true;
    };
    meetingIC.hooks.localPlayerName = [](char* out, uint32_t size) {
        IPlayerData* career = FrHookCareer();
        if (!career || !out || !size)
            return false;
        const char* name = career->GetDriver().GetName();
        std::snprintf(out, size, "%s", name ? name : "");
        return true;
    };
    meetingIC.hooks.localPlayerCarId = [] {
        const GarageSlot* slot = gpPlayerData ? gpPlayerData->GetCurrentCarSlot() : nullptr;
        return slot ? int32_t(slot->GetCarId()) : -1;
    };
    meetingIC.hooks.carName = [](int32_t carId) { return FrHookCarName(carId); };
    meetingIC.hooks.carGroup = [](int32_t carId) -> const char* {
        const uint8_t* row = gpDatabase && carId >= 0 ? gpDatabase->FindCar(uint32_t(carId)) : nullptr;
        return row ? ReadCarPhysicsRow(row).group : nullptr;
    };
}

void GMFreeride::ReplayAction(uint32_t command)
{
    switch (command) {
    case FlashCode("home"): GoHome(); break;
    case FlashCode("goch"):
    case FlashCode("gosp"): ActivateTargetAction(); break;
    case FlashCode("gosh"): EnterSelectedSpot(); break;
    case FlashCode("info"): OpenTargetSpotInfo(); break;
    case FlashCode("goho"): GoToTargetHouse(); break;
    case FlashCode("acex"): FinishRoadsideEncounter(); break;
    default: break;
    }
}
