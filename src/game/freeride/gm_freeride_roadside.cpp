// Free ride's roadside meetings: convoys, hitch-hikers, shopping girls and transporters.
#include "game/freeride/gm_freeride.h"

#include "core/logger.h"
#include "flash/flash_entity.h"
#include "game/scenaric/entity/entity_extra_challenge.h"
#include "game/scenaric/entity/entity_spot_mesh.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/vehicle/car_state.h"
#include "ai/gs_ai.h"
#include "audio/gs_audio.h"
#include "database/gs_database.h"
#include "flash/gs_flash.h"
#include "flash/mng_fade.h"
#include "game/cinematic/cinematic_player.h"
#include "game/freeride/freeride_settings.h"
#include "game/avatar/gs_avatar.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "game/vehicle/gs_car_state.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/gs_camera.h"
#include "world/gs_world_streaming.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Everything that differs from one sort of roadside character to another, gathered in one row and
// found by type code through FindRoadsideKind. A new sort of character needs a row here first,
// because BuildCharacterList drops codes without one.
struct RoadsideKindRow {
    uint32_t code;
    // The number the rest of the code branches on: JudgeCar switches on it, and 19 marks the
    // convoy wherever an extra car is involved.
    int32_t kind;
    // Completes the cinematic names: "SG" gives "C_INTRO_SG" or "C_REFUSE_SG".
    const char* suffix;
    // True when a second cinematic, such as "C_INTRO_CONVOY_L", is looked up to play after the
    // first one stops.
    bool loop;
    // Matched against the name in "stfe" messages and handed to the movie as its current spot
    // type.
    const char* movieName;
    // Database string shown as the first text on an "stfe" message.
    uint32_t messageText;
    int32_t markerParameter; // the second word of the marker template's parameters (8, n)
    int32_t avatarKind;      // the avatar shown on the character while map screenshots are taken
};

// Row order carries no meaning, as lookups compare fields. No movie name is the beginning of
// another, which keeps the prefix match on "stfe" messages unambiguous.
constexpr RoadsideKindRow kRoadsideKinds[] = {
    {FlashCode("SHOG"), 16, "SG", false, "sgirl", 5437193, 5, EntityAvatar::kKindShopGirl},
    {FlashCode("HIHI"), 17, "HH", false, "hiker", 10347193, 6, EntityAvatar::kKindHitchHiker},
    {FlashCode("TRAN"), 18, "TRANS", true, "transporter", 5837193, 7, EntityAvatar::kKindTransport},
    {FlashCode("CVOY"), 19, "CONVOY", true, "convoy", 5937193, 8, EntityAvatar::kKindConvoy},
};

// The result points into the constant table, so it stays valid for good; an unknown code gives
// null, which callers must handle.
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
        // The bank holds untyped pointers, so each is first taken as an Entity and then tested at
        // run time; entities of other classes are passed over.
        const auto* mesh = dynamic_cast<const EntitySpotMesh*>(static_cast<const Entity*>(element));
        if (mesh && mesh->selector && mesh->SpotKind() == kRoadsideMarkerKind && mesh->SpotVariant() == parameter)
            return mesh;
    }
    return nullptr;
}

bool RoadsideCapturingScreenshots();

// A tenth of the character's value, with the fraction cut off: a value of 12345 gives a fee of
// 1234.
int32_t RoadsideFee(const RoadsideCharacter& character)
{
    return int32_t(float(character.value) * 0.1f);
}

} // namespace

// Returns -1 for an unknown code, a value no row uses.
int32_t GMFreeride::CharacterKind(uint32_t typeCode)
{
    const RoadsideKindRow* row = FindRoadsideKind(typeCode);
    return row ? row->kind : -1;
}

// Returns an empty string, not null, for an unknown code, so the result can go straight into a
// format string or be tested by its first character.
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

// Works from its arguments alone and changes no state of the mode; StartRoadsideEncounter copies
// the answer into the members and cinematics. The general car check comes first, then the rule of
// the character's kind.
RoadsideAnswer GMFreeride::JudgeCar(const RoadsideCharacter& character, const RoadsideCar& car, int32_t money,
                                    bool requirementPasses, int32_t requirementRule)
{
    RoadsideAnswer answer;
    const int32_t kind = CharacterKind(character.typeCode);
    // The seat field holds a character, so it is compared with the digits '1' and '3' and not with
    // the numbers.
    const bool unsuitable = car.placeholderName || car.placeholderBrand || car.seatField == '1' || car.seatField == '3';
    // Convoys are exempt from this check and accept whatever car the player drives.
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
        // With a value of 5000 the fee is 500: a player with 600 is accepted, one with 400 is
        // refused.
        answer.accepted = RoadsideFee(character) < money;
        answer.stopWhenSkipped = true;
        break;
    case 16:
        answer.useRequirementText = true;
        answer.accepted = requirementPasses;
        if (!requirementPasses) {
            // Rule 3 has a refusal text of its own; a failure under another rule shares the text
            // used for unsuitable cars.
            answer.firstText = requirementRule == 3 ? 5737193 : 5637193;
            answer.stopWhenSkipped = true;
            // Makes StartRoadsideEncounter set the refusal cinematic's fade lead to zero.
            answer.fadeTimeZero = true;
        }
        break;
    // Hitch-hikers, kind 17, land here and take any car that passed the check above.
    default:
        answer.accepted = true;
        break;
    }
    return answer;
}

// Judges the car, picks the cinematics and either launches the challenge at once or prepares the
// scene behind a fade. The result tells whether a meeting was begun, not whether the car was
// accepted: a refusal returns true as well.
bool GMFreeride::StartRoadsideEncounter(const RoadsideCharacter& character)
{
    // One meeting at a time.
    if (characterCinematic)
        return false;
    // Clears what the previous meeting left, since the message handler reads these members later,
    // while the cinematic plays.
    messageTexts[0] = messageTexts[1] = 0;
    requirementInSecondText = false;
    challengeStarted = false;
    const int32_t kind = CharacterKind(character.typeCode);
    const char* suffix = CharacterSuffix(character.typeCode);
    const bool hasLoop = HasLoopCinematic(character.typeCode);
    // Keeps its default values when no hook fills it in.
    RoadsideCar car;
    if (hooks.roadsideCar)
        hooks.roadsideCar(car);
    const int32_t rule = hooks.vehicleRule ? hooks.vehicleRule(character) : 0;
    // Without a hook to ask, the vehicle counts as acceptable.
    const bool passes = !hooks.acceptsVehicle || hooks.acceptsVehicle(character, rule);
    const RoadsideAnswer answer = JudgeCar(character, car, hooks.money ? hooks.money() : 0, passes, rule);
    if (answer.useRequirementText) {
        // The shopping girl says what she asks for, whatever her answer.
        requirementText[0] = '\0';
        if (hooks.describeRequirement)
            hooks.describeRequirement(character, requirementText, kRequirementBytes);
        // Ends the text inside the buffer even if the hook filled it to the last byte.
        requirementText[kRequirementBytes - 1] = '\0';
        requirementInSecondText = true;
    }
    // Kept for the whole meeting: the event handler and FinishRoadsideEncounter choose between
    // launching and returning to free ride by it.
    accepted = answer.accepted;
    messageTexts[0] = answer.firstText;
    messageTexts[1] = answer.secondText;
    // The "sgfe" message finds its movie name through characterKind, which ReleaseCompanion resets
    // to -1, so a convoy sets it again here.
    if (kind == 19 && !companion)
        characterKind = 19;
    // Met, whatever the answer: bit 0 set, bits 1 to 7 cleared.
    if (hooks.markItem)
        hooks.markItem(character, 0);
    if (gpScenaric)
        gpScenaric->currentEncounter = character.entity;

    // The intro (accepted) or refusal cinematic of the character's kind, and the loop that
    // follows the intro of convoys and transporters.
    char name[64];
    // An accepted transporter gives "C_INTRO_TRANS", a refused one "C_REFUSE_TRANS".
    std::snprintf(name, sizeof name, "%s%s", accepted ? "C_INTRO_" : "C_REFUSE_", suffix);
    // An empty suffix skips the lookup, and the meeting then takes the path without a cinematic.
    characterCinematic = *suffix && hooks.findCinematic ? hooks.findCinematic(name) : nullptr;
    loopCinematic = nullptr;
    if (hasLoop && hooks.findCinematic) {
        char loopName[64];
        std::snprintf(loopName, sizeof loopName, "C_INTRO_%s_L", suffix);
        loopCinematic = hooks.findCinematic(loopName);
    }

    LOG_DEBUG("Roadside meeting with '%s': %s, %s\n", character.entity ? character.entity->name.c_str() : "?",
              accepted ? "accepted" : "refused", characterCinematic ? name : "no cinematic");
    // With no scene to play, an accepted challenge launches straight away and a refusal shows
    // nothing. This must return before the car is taken from the player below, because no
    // cinematic event would come to give it back.
    if (!characterCinematic) {
        loopCinematic = nullptr;
        if (accepted) {
            SetFadeFlags(GetFadeFlags() | kFadeLoadingScreen);
            if (auto* challenge = dynamic_cast<EntityExtraChallenge*>(character.entity))
                challenge->Launch();
        }
        if (gpScenaric)
            gpScenaric->encounterActive = true;
        return true;
    }

    // The cinematic drives the scene: the local player lets go of the car, which is frozen.
    if (CarState* player = GetPlayerCar(); player && gpCarState)
        gpCarState->SetSlotUserData(player, nullptr);
    // Undone by RoadsideGiveCarBack, which sets the request to 0 again.
    if (gpPhysics)
        gpPhysics->playerHoldRequest = 1;
    Matrix44 placement; // identity, then the character's place
    if (character.entity)
        character.entity->GetWorldTransform(placement);
    else
        placement.row[3] = character.position;
    // Cinematics are placed relative to the floating origin: a character at x 5000 with the origin
    // at x 4000 is staged at x 1000.
    const Vec4 origin = WorldOrigin();
    placement.row[3].x -= origin.x;
    placement.row[3].y -= origin.y;
    placement.row[3].z -= origin.z;
    // Restores a proper point, since a position copied from the character may carry another w.
    placement.row[3].w = 1.0f;
    // From here the meeting advances through the cinematic's started, skip and stopped events,
    // handled in OnRoadsideCinematicEvent.
    characterCinematic->listener = this;
    characterCinematic->stopOnSkip = answer.stopWhenSkipped;
    characterCinematic->SetRootPlacement(placement);
    // The mode's mix is not applied again at its end: the meeting goes on.
    characterCinematic->restoreModeMix = false;
    if (answer.fadeTimeZero)
        characterCinematic->fadeLead = 0.0f;
    // The loop shares the first cinematic's placement so that the scene stays where it was when
    // one follows the other. It stops on a skip whatever the answer was.
    if (loopCinematic) {
        loopCinematic->listener = this;
        loopCinematic->stopOnSkip = true;
        loopCinematic->SetRootPlacement(placement);
    }
    // Behind a fade to black; a fade already running leaves the meeting prepared.
    if (gpMngFade && !gpMngFade->IsFading())
        gpMngFade->StartFade((gpMngFade->flags & ~MngFade::kFlagFadeIn) | MngFade::kFlagRunning | MngFade::kFlagBefore2D,
                             0.5f, [this] { OnEncounterFadedOut(); });
    if (gpScenaric)
        gpScenaric->encounterActive = true;
    return true;
}

// Runs as the callback of the fade begun in StartRoadsideEncounter. The opaque hold comes first so
// that the traffic reset and the start of playback stay hidden; the started event lifts it again.
void GMFreeride::OnEncounterFadedOut()
{
    // Black until the cinematic fades in; only parked cars stay.
    if (gpMngFade)
        gpMngFade->flags |= MngFade::kFlagHoldOpaque;
    if (gpAI)
        gpAI->ResetAI(false, 2);
    UNIMPLEMENTED_ONCE();
    if (characterCinematic)
        characterCinematic->Play();
}

// Finds the listed character by entity pointer and starts its meeting. Returns false if the
// challenge is not in the list or another meeting's cinematic is still set.
bool GMFreeride::StartExtraChallenge(const EntityExtraChallenge* challenge)
{
    for (const RoadsideCharacter& character : characters)
        if (character.entity && character.entity == challenge)
            return StartRoadsideEncounter(character);
    return false;
}

namespace {

// The local player takes the car back.
void RoadsideGiveCarBack(CarState* car)
{
    // Reverses both steps of StartRoadsideEncounter: the hold on the player's car and its cleared
    // user data.
    if (gpPhysics)
        gpPhysics->playerHoldRequest = 0;
    // The user data points into the scenario service itself, so that service must exist here and
    // outlive the link.
    if (car && gpCarState && gpScenaric)
        gpCarState->SetSlotUserData(car, &gpScenaric->localPlayer.infringementCheck);
}

// True while the screenshot manager exists, the setting is on and a capture is under way.
bool RoadsideCapturingScreenshots()
{
    return gpMngMapScreenshot && gFreerideSettings.mapScreenshotsEnabled && gpMngMapScreenshot->state != MngMapScreenshot::kIdle;
}

} // namespace

// Ends the scene in one of two ways: an accepted meeting launches its challenge, a refused one
// brings back the marker, camera view and avatar of free ride. Traffic resumes in both cases.
void GMFreeride::FinishRoadsideEncounter()
{
    RoadsideGiveCarBack(GetPlayerCar());
    // The character is found again through nearest, not remembered from the start, so nearest must
    // still point at the one met. An index out of range gives null and nothing is launched.
    Entity* met = nearest >= 0 && size_t(nearest) < characters.size() ? characters[size_t(nearest)].entity : nullptr;
    if (accepted) {
        if (gpScenaric)
            gpScenaric->currentEncounter = met;
        SetFadeFlags(GetFadeFlags() | kFadeOutAfter2D | kFadeLoadingScreen);
        if (auto* challenge = dynamic_cast<EntityExtraChallenge*>(met))
            challenge->Launch();
    } else {
        if (gpScenaric)
            gpScenaric->currentEncounter = nullptr;
        if (gpCamera)
            gpCamera->ResetView();
        ShowCharacterMarker(true);
        PlaceCharacterAvatar();
        ReleaseCompanion();
        UNIMPLEMENTED_ONCE();
    }
    spotEnteredByCinematic = false;
    if (gpAI)
        gpAI->ResumeAI();
}

// Drops the meeting's state at once but leaves the visible clean-up to OnEncounterCancelled, which
// runs once the screen is black, or directly when there is no fade service.
void GMFreeride::CancelRoadsideEncounter()
{
    if (gpScenaric) {
        gpScenaric->encounterActive = false;
        gpScenaric->currentEncounter = nullptr;
    }
    accepted = false;
    // Stored as a point in time, kActionGateMs after now, not as a countdown.
    actionGate = GetTimeMilliseconds() + kActionGateMs;
    PlaceCharacterAvatar();
    if (hud)
        hud->GotoLabel("/HUD/enter", "stop", false);
    if (gpMngFade)
        gpMngFade->StartFade((gpMngFade->flags & ~MngFade::kFlagFadeIn) | MngFade::kFlagRunning | MngFade::kFlagBefore2D,
                             0.5f, [this] { OnEncounterCancelled(); });
    else
        OnEncounterCancelled();
}

// Undoes the scene while the screen is dark and fades the picture in last, so that the removal of
// the loop and the companion car is not seen.
void GMFreeride::OnEncounterCancelled()
{
    if (loopCinematic)
        loopCinematic->Stop(true);
    loopCinematic = nullptr;
    // A capture in progress keeps the companion, since UpdateRoadsideScreenshots places the convoy
    // car for the pictures.
    if (!RoadsideCapturingScreenshots())
        ReleaseCompanion();
    RoadsideGiveCarBack(GetPlayerCar());
    if (gpAI)
        gpAI->ResumeAI();
    ShowCharacterMarker(true);
    UNIMPLEMENTED_ONCE();
    if (gpAudio)
        gpAudio->transitionPending = true;
    if (gpMngFade) {
        // The hold must go before the fade starts, because the flags passed on the next line are
        // built from this value.
        gpMngFade->flags &= ~MngFade::kFlagHoldOpaque;
        gpMngFade->StartFade(gpMngFade->flags | MngFade::kFlagFadeIn | MngFade::kFlagRunning, 0.5f, nullptr);
    }
}

// Moves the meeting on from the events of its first cinematic; true means the event was dealt
// with. Events of the loop cinematic do not match and return false.
bool GMFreeride::OnRoadsideCinematicEvent(int32_t event, EntityCinematic* cinematic)
{
    if (!cinematic || cinematic != characterCinematic)
        return false;
    const RoadsideCharacter* character =
        nearest >= 0 && size_t(nearest) < characters.size() ? &characters[size_t(nearest)] : nullptr;
    if (event == CinematicPlayer::kEventStarted) {
        // Playback has begun: the black screen fades in on the meeting.
        if (gpMngFade) {
            // Lifts the hold set in OnEncounterFadedOut, now that there is a scene to show.
            gpMngFade->flags &= ~MngFade::kFlagHoldOpaque;
            gpMngFade->StartFade(gpMngFade->flags | MngFade::kFlagFadeIn | MngFade::kFlagRunning, 0.2f, nullptr);
        }
        if (characterMarker)
            characterMarker->SetVisible(false);
        // The player's car waits where the challenge's route begins.
        auto* challenge = character ? dynamic_cast<EntityExtraChallenge*>(character->entity) : nullptr;
        Matrix44 start, target, copy;
        // The car is moved only if the challenge can work out its route; otherwise it stays where
        // it was.
        if (challenge && GetPlayerVehicle() && challenge->ComputeRoute(&start, &target, &copy, nullptr)) {
            start.row[3].w = 1.0f;
            // Held to the end of the block, so the teleport happens under the physics lock.
            PhysicsLock lock;
            GetPlayerVehicle()->Teleport(start, true);
        }
        if (character && CharacterKind(character->typeCode) == 19) {
            // May leave companion null, for instance when no convoy car is provided, hence the
            // test that follows.
            SpawnConvoyCar();
            if (companion && companion->physicsVehicle && challenge) {
                PhysicsLock lock;
                companion->physicsVehicle->Teleport(challenge->targetTransform, true);
                companion->physicsVehicle->holdRequest = 1;
            }
        }
        return true;
    }
    // While a start request is pending, skip and stop are reported as handled without touching the
    // meeting.
    if (startRequest.pending)
        return event == CinematicPlayer::kEventSkipRequested || event == CinematicPlayer::kEventStopped;
    if (event == CinematicPlayer::kEventSkipRequested) {
        if (loopCinematic) {
            loopCinematic->AreResourcesReady();
        } else {
            cinematic->restoreModeMix = false;
            // Skip requests can come more than once; challengeStarted keeps the challenge from
            // being launched twice.
            if (accepted && !challengeStarted) {
                FinishRoadsideEncounter();
                challengeStarted = true;
            }
        }
        return true;
    }
    if (event == CinematicPlayer::kEventStopped) {
        // Cleared before anything else so that late events of this cinematic are ignored and a new
        // meeting is no longer blocked by it.
        characterCinematic = nullptr;
        if (loopCinematic) {
            // No lead for a fade, so the loop follows directly on the intro.
            loopCinematic->fadeLead = 0.0f;
            loopCinematic->Play();
        } else if (!accepted) {
            // Refusals end here, since the skip event finishes accepted meetings only.
            FinishRoadsideEncounter();
        }
        spotEnteredByCinematic = false;
        startCinematic = nullptr;
        return true;
    }
    return false;
}

// Messages from cinematics outside the meeting go to the base class.
bool GMFreeride::OnCinematicMessage(EntityCinematic* cinematic, const char* text)
{
    if (!cinematic || (cinematic != characterCinematic && cinematic != loopCinematic))
        return GameModeWorld::OnCinematicMessage(cinematic, text);
    // The texts go to the GENERAL movie of the flash service unless a movie was given.
    if (!general || general == &generalAdapter) {
        // Looked up anew for each message, so the adapter follows the movie as it is loaded or
        // unloaded. Without it general becomes null and the texts are skipped.
        generalAdapter.player = gpFlash ? gpFlash->GetLoadedMovie("GENERAL") : nullptr;
        general = generalAdapter.player ? &generalAdapter : nullptr;
    }
    // A skipped intro tells nothing more unless its loop follows.
    return OnRoadsideCinematicMessage(text, cinematic->skipped && !loopCinematic);
}

// Puts the convoy's car at the challenge's target and keeps it as companion. An existing companion
// is left alone, so ReleaseCompanion must come first when the character changes.
void GMFreeride::SpawnConvoyCar()
{
    if (companion || !gpCarState || nearest < 0 || size_t(nearest) >= characters.size())
        return;
    const RoadsideCharacter& character = characters[size_t(nearest)];
    ConvoyCar car;
    // A negative car id counts as having no car.
    if (!hooks.convoyCar || !hooks.convoyCar(character, car) || car.carId < 0)
        return;
    auto* challenge = dynamic_cast<EntityExtraChallenge*>(character.entity);
    CarSpawnParams params = CarSpawnParams::At(challenge ? challenge->targetTransform : Matrix44{});
    // Drawn, simulated and driven like an AI car; a failed build gives its record back.
    companion = gpCarState->SpawnVehicle(uint32_t(car.carId), car.colour, car.rim, UINT64_MAX, params, -1, 16, kSpawnAiCar);
}

// Can be called with no companion. It also resets characterKind to -1, so a caller that needs the
// kind must set it afterwards, as UpdateNearestCharacter does.
void GMFreeride::ReleaseCompanion()
{
    if (companion && gpCarState)
        gpCarState->Release(companion, false, true);
    companion = nullptr;
    characterKind = -1;
}

// Reuses the current avatar if its kind fits and changes only its configuration; otherwise it goes
// back to the bank and another is acquired.
void GMFreeride::ShowCharacterAvatar(const RoadsideCharacter& character)
{
    const RoadsideKindRow* row = FindRoadsideKind(character.typeCode);
    ScenaricAvatarBank* bank = gpScenaric ? gpScenaric->avatarBank : nullptr;
    const auto* challenge = dynamic_cast<const EntityExtraChallenge*>(character.entity);
    if (!row || !bank)
        return;
    if (characterAvatar && characterAvatar->kind != row->avatarKind)
        ReleaseCharacterAvatar();
    if (characterAvatar) {
        // The same kind dressed for this character.
        if (gpAvatar && challenge)
            gpAvatar->ApplyConfiguration(*characterAvatar, challenge->passenger, 0);
    } else {
        // A character that is not an extra challenge has no passenger to copy and gets the default
        // configuration.
        const AvatarConfiguration configuration = challenge ? challenge->passenger : AvatarConfiguration{};
        characterAvatar = bank->AcquireConfiguredAvatar(configuration, ScenaricAvatarBank::kAnyKey, row->avatarKind);
        if (characterAvatar)
            characterAvatar->SetPostureMode(3);
    }
    PlaceCharacterAvatar();
}

// Puts the avatar at the nearest character, taking the entity's transform if there is one and the
// bare position otherwise.
void GMFreeride::PlaceCharacterAvatar()
{
    if (!characterAvatar || nearest < 0 || size_t(nearest) >= characters.size())
        return;
    const RoadsideCharacter& character = characters[size_t(nearest)];
    Matrix44 at;
    if (character.entity)
        character.entity->GetWorldTransform(at);
    else
        at.row[3] = character.position;
    characterAvatar->SetTransformAndNode(at, true);
}

// The avatar belongs to the bank and is returned, not deleted; the pointer is dropped even when
// the bank is gone.
void GMFreeride::ReleaseCharacterAvatar()
{
    if (characterAvatar && gpScenaric && gpScenaric->avatarBank)
        gpScenaric->avatarBank->ReleaseAvatar(characterAvatar);
    characterAvatar = nullptr;
}

void GMFreeride::ShowCharacterMarker(bool shown)
{
    // Recorded even when no marker exists; UpdateRoadsideScreenshots reads it to know whether one
    // has to be shown again.
    characterMarkerHidden = !shown;
    if (characterMarker)
        characterMarker->SetVisible(shown);
}

// Hides the marker for as long as a capture runs and shows it again afterwards, but not while a
// meeting's cinematic is set, as the scene hides it too.
void GMFreeride::UpdateRoadsideScreenshots()
{
    if (!gpMngMapScreenshot || !gFreerideSettings.mapScreenshotsEnabled)
        return;
    if (RoadsideCapturingScreenshots()) {
        if (characterMarker)
            characterMarker->SetVisible(false);
        characterMarkerHidden = true;
        const RoadsideCharacter* character =
            nearest >= 0 && size_t(nearest) < characters.size() ? &characters[size_t(nearest)] : nullptr;
        auto* challenge = character ? dynamic_cast<EntityExtraChallenge*>(character->entity) : nullptr;
        if (companion && companion->physicsVehicle && challenge && CharacterKind(character->typeCode) == 19) {
            // Put back into the physics world for the move, then out again.
            PhysicsLock lock;
            companion->physicsVehicle->holdRequest = 2;
            companion->physicsVehicle->Teleport(challenge->targetTransform, true);
            companion->physicsVehicle->holdRequest = 1;
        }
    } else if (characterMarkerHidden && !characterCinematic && !loopCinematic) {
        ShowCharacterMarker(true);
    }
}

void GMFreeride::BuildCharacterList()
{
    // Empties the list only; taking the entities out of the actors is the work of
    // ReleaseCharacters.
    characters.clear();
    nearest = -1;
    if (!hooks.extraChallenges)
        return;
    for (const RoadsideCharacter& c : hooks.extraChallenges()) {
        // Guarantees that each listed character has a row in the kind table.
        if (CharacterKind(c.typeCode) < 0)
            continue;
        // An available character lives among the mode's actors: it watches its trigger.
        if (c.available && c.entity)
            actors.AddEntity(c.entity);
        if (characters.size() < kMaxCharacters)
            characters.push_back(c);
    }
}

// Uses the same test as the insertion in BuildCharacterList, so available must not change between
// the two. The entities are removed before the list that names them is cleared.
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

// The old marker goes first, so an unknown kind or a missing template leaves no marker at all.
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

// Returns the index of the closest character inside the radius, or -1. Unavailable ones are
// skipped unless all is set.
int32_t GMFreeride::FindNearestCharacter(const std::vector<RoadsideCharacter>& list, const Vec4& from, float radius,
                                         bool all)
{
    // Distances are compared squared, which avoids a square root: a radius of 2000 becomes
    // 4000000.
    float best = radius * radius;
    int32_t found = -1;
    for (size_t i = 0; i < list.size(); ++i) {
        if (!all && !list[i].available)
            continue;
        const float dx = list[i].position.x - from.x, dy = list[i].position.y - from.y, dz = list[i].position.z - from.z;
        const float d = dx * dx + dy * dy + dz * dz;
        // The strict comparison leaves out a character exactly on the radius, such as one 1200 by
        // 1600 away with radius 2000, and lets the earlier entry win a tie.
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

// Finds the closest character and rebuilds what belongs to it, but only when the choice changes.
void GMFreeride::UpdateNearestCharacter(const Vec4& from)
{
    // As far as the floating origin's recentring threshold.
    const float radius = gpWorldStreaming && gpWorldStreaming->GetShiftDistance() > 0.0f
                             ? gpWorldStreaming->GetShiftDistance()
                             : kRoadsideShiftDistance;
    const bool capturing = RoadsideCapturingScreenshots();
    // During a capture unavailable characters count too.
    const int32_t found = FindNearestCharacter(characters, from, radius, capturing);
    if (found < 0) {
        // Leaving every character's range keeps the last marker standing where it was.
        nearest = -1;
        ReleaseCompanion();
        return;
    }
    // Without this early return the companion would be released and the marker spawned again on
    // every update.
    if (found == nearest)
        return;
    nearest = found;
    if (capturing)
        ShowCharacterAvatar(characters[size_t(found)]);
    // Must precede the next line, since it resets characterKind; it also clears companion, without
    // which SpawnConvoyCar would do nothing.
    ReleaseCompanion();
    characterKind = CharacterKind(characters[size_t(found)].typeCode);
    // Outside a capture the convoy's car is spawned later, when the cinematic starts.
    if (capturing && characterKind == 19)
        SpawnConvoyCar();
    SpawnCharacterMarker(characters[size_t(found)]);
}

// The first four letters choose the action: "stfe" names a kind and shows its standard texts,
// "sgfe" shows the texts chosen for this meeting. False means the message was not recognised.
bool GMFreeride::OnRoadsideCinematicMessage(const char* message, bool skipped)
{
    if (skipped)
        return true;
    // At least four characters are needed, which also makes reading message[4] valid: at worst it
    // is the terminator.
    if (!message || std::strlen(message) < 4)
        return false;
    FreerideMovie* target = general;
    if (!std::strncmp(message, "stfe", 4)) {
        // Expects a form such as "stfe:convoy"; "stfe" or "stfe:" alone is rejected.
        if (message[4] != ':' || !message[5])
            return false;
        const char* name = message + 5;
        const RoadsideKindRow* row = nullptr;
        for (const RoadsideKindRow& r : kRoadsideKinds)
            if (!std::strncmp(name, r.movieName, std::strlen(r.movieName)))
                row = &r;
        // A well-formed message with an unknown name counts as handled but shows nothing.
        if (!row)
            return true;
        if (target) {
            target->SetText("/:CurrentSpotType", row->movieName);
            target->Show("/sgirl", true);
            if (const char* text = gpDatabase ? gpDatabase->GetString(0, row->messageText) : nullptr)
                target->SetText("/:MsgShopGirl", text);
            if (const char* text = gpDatabase ? gpDatabase->GetString(0, 5537193) : nullptr)
                target->SetText("/:MsgShopGirl2", text);
        }
        // Kinds with a loop go to the question label and return here, before the shared jump to
        // "sgirl" at the end.
        if (row->loop) {
            if (target)
                target->GotoLabel("/msgCinematik", "extra_q", true);
            return true;
        }
    } else if (!std::strncmp(message, "sgfe", 4)) {
        if (target) {
            // With characterKind at -1 no row matches and the movie keeps its previous spot type.
            for (const RoadsideKindRow& r : kRoadsideKinds)
                if (r.kind == characterKind)
                    target->SetText("/:CurrentSpotType", r.movieName);
            target->Show("/sgirl", true);
            // The meeting's two texts: database texts, the second one the shopping girl's
            // requirement when she states it.
            const char* first = messageTexts[0] && gpDatabase ? gpDatabase->GetString(0, messageTexts[0]) : nullptr;
            // The requirement takes precedence over the second database text; an id of 0 means no
            // text, and the movie's field is then left as it is.
            const char* second = requirementInSecondText ? requirementText
                                 : messageTexts[1] && gpDatabase ? gpDatabase->GetString(0, messageTexts[1])
                                                                 : nullptr;
            if (first)
                target->SetText("/:MsgShopGirl", first);
            if (second)
                target->SetText("/:MsgShopGirl2", second);
        }
    } else {
        return false;
    }
    if (target)
        target->GotoLabel("/msgCinematik", "sgirl", true);
    return true;
}

// Tells the movie whether the nearest character's challenge is open to the player. A car refused
// under rule 0 locks it; a transporter also demands its own rule and the fee.
void GMFreeride::UpdateChallengeLockText(FreerideMovie& movie)
{
    if (nearest < 0 || size_t(nearest) >= characters.size())
        return;
    const RoadsideCharacter& c = characters[size_t(nearest)];
    const bool anyCar = !hooks.acceptsVehicle || hooks.acceptsVehicle(c, 0);
    int32_t lock = anyCar ? 0 : 1;
    if (anyCar && CharacterKind(c.typeCode) == 18) {
        // Locked until both the transporter's rule and the money test are passed.
        lock = 1;
        const int32_t rule = hooks.vehicleRule ? hooks.vehicleRule(c) : 0;
        if (!hooks.acceptsVehicle || hooks.acceptsVehicle(c, rule)) {
            const int32_t money = hooks.money ? hooks.money() : 0;
            const int32_t fee = RoadsideFee(c);
            // For a value of 8000 the fee is 800: with 500 both NotEnoughMoney and the lock are 1,
            // with 1000 both are 0. The variable is written only when the vehicle passes the rule.
            movie.SetInt("/:NotEnoughMoney", money < fee ? 1 : 0);
            lock = money < fee ? 1 : 0;
        }
    }
    movie.SetInt("/:IsChaLocked", lock);
}
