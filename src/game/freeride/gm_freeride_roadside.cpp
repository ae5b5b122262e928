// Free ride's roadside meetings: convoys, hitch-hikers, shopping girls and transporters.
#include "game/freeride/gm_freeride.h"

#include "core/logger.h"
#include "flash/flash_entity.h"
#include "game/scenaric/entity/entity_extra_challenge.h"
#include "game/scenaric/entity/entity_spot_mesh.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/vehicle/car_state.h"
#include "world/gs_world_streaming.h"

#include <cstring>

namespace {

struct RoadsideKindRow {
    uint32_t code;
    int32_t kind;
    const char* suffix;
    bool loop;
    const char* movieName;
    uint32_t messageText;
    int32_t markerParameter; // the second word of the marker template's parameters (8, n)
};

constexpr RoadsideKindRow kRoadsideKinds[] = {
    {FlashCode("SHOG"), 16, "SG", false, "sgirl", 5437193, 5},
    {FlashCode("HIHI"), 17, "HH", false, "hiker", 10347193, 6},
    {FlashCode("TRAN"), 18, "TRANS", true, "transporter", 5837193, 7},
    {FlashCode("CVOY"), 19, "CONVOY", true, "convoy", 5937193, 8},
};

const RoadsideKindRow* FindRoadsideKind(uint32_t code)
{
    for (const RoadsideKindRow& row : kRoadsideKinds)
        if (row.code == code)
            return &row;
    return nullptr;
}

// The streaming service's recentring threshold when it has none set.
constexpr float kRoadsideShiftDistance = 2000.0f;

// The roadside markers' templates are the spot markers of kind 8, told apart by their second
// parameter; the first such template of the scenario service's spot bank.
constexpr int32_t kRoadsideMarkerKind = 8;

const EntitySpotMesh* FindRoadsideMarkerTemplate(int32_t parameter)
{
    ScenaricBank* bank = gpScenaric ? gpScenaric->spotsBank : nullptr;
    if (!bank)
        return nullptr;
    for (void* element : bank->entities.elements) {
        const auto* mesh = dynamic_cast<const EntitySpotMesh*>(static_cast<const Entity*>(element));
        if (mesh && mesh->selector && mesh->SpotKind() == kRoadsideMarkerKind && mesh->SpotVariant() == parameter)
            return mesh;
    }
    return nullptr;
}

int32_t RoadsideFee(const RoadsideCharacter& character)
{
    return int32_t(float(character.value) * 0.1f);
}

} // namespace

int32_t GMFreeride::CharacterKind(uint32_t typeCode)
{
    const RoadsideKindRow* row = FindRoadsideKind(typeCode);
    return row ? row->kind : -1;
}

const char* GMFreeride::CharacterSuffix(uint32_t typeCode)
{
    const RoadsideKindRow* row = FindRoadsideKind(typeCode);
    return row ? row->suffix : "";
}

bool GMFreeride::HasLoopCinematic(uint32_t typeCode)
{
    const RoadsideKindRow* row = FindRoadsideKind(typeCode);
    return row && row->loop;
}

RoadsideAnswer GMFreeride::JudgeCar(const RoadsideCharacter& character, const RoadsideCar& car, int32_t money,
                                    bool requirementPasses, int32_t requirementRule)
{
    RoadsideAnswer answer;
    const int32_t kind = CharacterKind(character.typeCode);
    const bool unsuitable = car.placeholderName || car.placeholderBrand || car.seatField == '1' || car.seatField == '3';
    if (unsuitable && kind != 19) {
        answer.firstText = 5637193;
        answer.secondText = 63155810;
        return answer;
    }
    switch (kind) {
    case 19:
        answer.accepted = true;
        answer.stopWhenSkipped = true;
        break;
    case 18:
        answer.accepted = RoadsideFee(character) < money;
        answer.stopWhenSkipped = true;
        break;
    case 16:
        answer.useRequirementText = true;
        answer.accepted = requirementPasses;
        if (!requirementPasses) {
            answer.firstText = requirementRule == 3 ? 5737193 : 5637193;
            answer.stopWhenSkipped = true;
            answer.fadeTimeZero = true;
        }
        break;
    default:
        answer.accepted = true;
        break;
    }
    return answer;
}

bool GMFreeride::StartRoadsideEncounter(const RoadsideCharacter& character)
{
    messageTexts[0] = messageTexts[1] = 0;
    challengeStarted = false;
    RoadsideCar car;
    if (hooks.roadsideCar)
        hooks.roadsideCar(car);
    const int32_t rule = hooks.vehicleRule ? hooks.vehicleRule(character) : 0;
    const bool passes = !hooks.acceptsVehicle || hooks.acceptsVehicle(character, rule);
    if (CharacterKind(character.typeCode) == 16)
        requirementText[0] = '\0'; // the requirement's description joins with the entities
    const RoadsideAnswer answer = JudgeCar(character, car, hooks.money ? hooks.money() : 0, passes, rule);
    accepted = answer.accepted;
    messageTexts[0] = answer.firstText;
    messageTexts[1] = answer.secondText;
    if (CharacterKind(character.typeCode) == 19)
        characterKind = 19;
    // Met, whatever the answer: bit 0 set, bits 1 to 7 cleared.
    if (hooks.markItem)
        hooks.markItem(character, 0);
    // The intro and refusal cinematics ("C_INTRO_" / "C_REFUSE_" + suffix) join with the
    // world bank's cinematics: without one an accepted character starts its challenge now.
    if (accepted) {
        SetFadeFlags(GetFadeFlags() | kFadeLoadingScreen);
        if (auto* challenge = dynamic_cast<EntityExtraChallenge*>(character.entity))
            challenge->Launch();
    }
    encounterActive = true;
    return true;
}

bool GMFreeride::StartExtraChallenge(const EntityExtraChallenge* challenge)
{
    for (const RoadsideCharacter& character : characters)
        if (character.entity && character.entity == challenge)
            return StartRoadsideEncounter(character);
    return false;
}

void GMFreeride::FinishRoadsideEncounter()
{
    if (accepted) {
        SetFadeFlags(GetFadeFlags() | kFadeOutAfter2D | kFadeLoadingScreen);
        Entity* met = nearest >= 0 && size_t(nearest) < characters.size() ? characters[size_t(nearest)].entity : nullptr;
        if (auto* challenge = dynamic_cast<EntityExtraChallenge*>(met))
            challenge->Launch();
    }
    spotEnteredByCinematic = false;
}

void GMFreeride::CancelRoadsideEncounter()
{
    encounterActive = false;
    accepted = false;
    actionGate = GetTimeMilliseconds() + kActionGateMs;
    if (hud)
        hud->GotoLabel("/HUD/enter", "stop", false);
}

void GMFreeride::BuildCharacterList()
{
    characters.clear();
    nearest = -1;
    if (!hooks.extraChallenges)
        return;
    for (const RoadsideCharacter& c : hooks.extraChallenges()) {
        if (CharacterKind(c.typeCode) < 0)
            continue;
        // An available character lives among the mode's actors: it watches its trigger.
        if (c.available && c.entity)
            actors.AddEntity(c.entity);
        if (characters.size() < kMaxCharacters)
            characters.push_back(c);
    }
}

void GMFreeride::ReleaseCharacters()
{
    for (const RoadsideCharacter& c : characters)
        if (c.available && c.entity)
            actors.RemoveEntity(c.entity);
    characters.clear();
    nearest = -1;
    DestroyCharacterMarker();
}

void GMFreeride::DestroyCharacterMarker()
{
    if (characterMarker)
        MngActor::DestroyEntity(&actors, characterMarker);
    characterMarker = nullptr;
}

void GMFreeride::SpawnCharacterMarker(const RoadsideCharacter& character)
{
    DestroyCharacterMarker();
    const RoadsideKindRow* row = FindRoadsideKind(character.typeCode);
    const EntitySpotMesh* source = row ? FindRoadsideMarkerTemplate(row->markerParameter) : nullptr;
    characterMarker = source ? actors.SpawnEntity(source) : nullptr;
    if (!characterMarker)
        return;
    Matrix44 at; // identity, then the character's place
    if (character.entity)
        character.entity->GetWorldTransform(at);
    else
        at.row[3] = character.position;
    characterMarker->SetTransformAndNode(at, true);
}

int32_t GMFreeride::FindNearestCharacter(const std::vector<RoadsideCharacter>& list, const Vec4& from, float radius,
                                         bool all)
{
    float best = radius * radius;
    int32_t found = -1;
    for (size_t i = 0; i < list.size(); ++i) {
        if (!all && !list[i].available)
            continue;
        const float dx = list[i].position.x - from.x, dy = list[i].position.y - from.y, dz = list[i].position.z - from.z;
        const float d = dx * dx + dy * dy + dz * dz;
        if (d < best) {
            best = d;
            found = int32_t(i);
        }
    }
    return found;
}

void GMFreeride::UpdateNearestCharacter()
{
    if (GetPlayerCar())
        UpdateNearestCharacter(GetPlayerCar()->GetPosition());
}

void GMFreeride::UpdateNearestCharacter(const Vec4& from)
{
    // As far as the floating origin's recentring threshold.
    const float radius = gpWorldStreaming && gpWorldStreaming->GetShiftDistance() > 0.0f
                             ? gpWorldStreaming->GetShiftDistance()
                             : kRoadsideShiftDistance;
    const int32_t found = FindNearestCharacter(characters, from, radius, false);
    if (found == nearest)
        return;
    nearest = found;
    characterKind = found >= 0 ? CharacterKind(characters[size_t(found)].typeCode) : -1;
    // A new character gets its marker; leaving every character's range keeps the last one
    // standing where it was.
    if (found >= 0)
        SpawnCharacterMarker(characters[size_t(found)]);
}

bool GMFreeride::OnRoadsideCinematicMessage(const char* message, bool skipped)
{
    if (skipped)
        return true;
    if (!message || std::strlen(message) < 4)
        return false;
    FreerideMovie* target = general;
    if (!std::strncmp(message, "stfe", 4)) {
        if (message[4] != ':' || !message[5])
            return false;
        const char* name = message + 5;
        const RoadsideKindRow* row = nullptr;
        for (const RoadsideKindRow& r : kRoadsideKinds)
            if (!std::strncmp(name, r.movieName, std::strlen(r.movieName)))
                row = &r;
        if (!row)
            return true;
        if (target) {
            target->SetText("/:CurrentSpotType", row->movieName);
            target->Show("/sgirl", true);
        }
        if (row->loop) {
            if (target)
                target->GotoLabel("/msgCinematik", "extra_q", true);
            return true;
        }
    } else if (!std::strncmp(message, "sgfe", 4)) {
        if (target) {
            for (const RoadsideKindRow& r : kRoadsideKinds)
                if (r.kind == characterKind)
                    target->SetText("/:CurrentSpotType", r.movieName);
            target->Show("/sgirl", true);
        }
    } else {
        return false;
    }
    if (target)
        target->GotoLabel("/msgCinematik", "sgirl", true);
    return true;
}

void GMFreeride::UpdateChallengeLockText(FreerideMovie& movie)
{
    if (nearest < 0 || size_t(nearest) >= characters.size())
        return;
    const RoadsideCharacter& c = characters[size_t(nearest)];
    const bool anyCar = !hooks.acceptsVehicle || hooks.acceptsVehicle(c, 0);
    int32_t lock = anyCar ? 0 : 1;
    if (anyCar && CharacterKind(c.typeCode) == 18) {
        lock = 1;
        const int32_t rule = hooks.vehicleRule ? hooks.vehicleRule(c) : 0;
        if (!hooks.acceptsVehicle || hooks.acceptsVehicle(c, rule)) {
            const int32_t money = hooks.money ? hooks.money() : 0;
            const int32_t fee = RoadsideFee(c);
            movie.SetInt("/:NotEnoughMoney", money < fee ? 1 : 0);
            lock = money < fee ? 1 : 0;
        }
    }
    movie.SetInt("/:IsChaLocked", lock);
}
