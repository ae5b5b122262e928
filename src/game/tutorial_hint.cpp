/*
 * Answers, for tutorial hints picked by a four-character code, whether a hint's situation holds
 * and whether the player has done what it asks. CreateTutorialHint turns the code into an object,
 * whose checks then poll input actions, the camera, the scenario and the player data through small
 * helpers that ask a test hook first. Trigger hints work from the spot or entity last given to
 * SetContext instead, and time their own rearming after a show.
 */
#include "game/tutorial_hint.h"

#include "core/logger.h"
#include "game/gm_world.h"
#include "game/mng_ingame_menu.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"
#include "game/vehicle/car_state.h"
#include "input/gs_device.h"
#include "input/input_config.h"
#include "krv_instance.h"
#include "player_data/gs_player_data.h"
#include "player_data/local_player_data.h"
#include "render/camera/gs_camera.h"

#include <cstring>

namespace {

uint8_t HintActionState(const char* name)
{
    if (const auto& hook = GetTutorialHintTestSeam().actionState)
        return hook(name);
    const PlayerInputConfig* config = GetPlayerInputConfig(0);
    const InputAction* action = config ? config->FindAction(name) : nullptr;
    // A missing config or action reads as 0, so no flag test on the result can succeed.
    return action ? action->state : 0;
}

float HintActionValue(const char* name)
{
    if (const auto& hook = GetTutorialHintTestSeam().actionValue)
        return hook(name);
    // As the camera reads the head look: an action without a bound control gives nothing.
    const PlayerInputConfig* config = GetPlayerInputConfig(0);
    const InputAction* action = config ? config->FindAction(name) : nullptr;
    return action && action->boundCount > 0 ? action->GetValue() : 0.0f;
}

// The show flags of the camera the game views through (none without the camera service).
uint32_t HintCameraFlags()
{
    if (const auto& hook = GetTutorialHintTestSeam().cameraFlags)
        return hook();
    // Zero flags pass the look-around hint's test, so without a camera that hint counts as active.
    return gpCamera ? gpCamera->activeCameraFlags : 0;
}

// The head look counts from the camera's dead zone on, as the camera itself takes it.
float HintLookThreshold()
{
    if (const auto& hook = GetTutorialHintTestSeam().lookThreshold)
        return hook();
    return gpCamera ? gpCamera->lookDeadZone : 0.0f;
}

bool HintTutorialRunning()
{
    if (const auto& hook = GetTutorialHintTestSeam().tutorialRunning)
        return hook();
    return gpScenaric && gpScenaric->tutorial.IsRunning();
}

bool HintHasPlayerCar()
{
    if (const auto& hook = GetTutorialHintTestSeam().hasPlayerCar)
        return hook();
    return gpScenaric && gpScenaric->localPlayer.carState;
}

bool HintGearboxFlag()
{
    if (const auto& hook = GetTutorialHintTestSeam().gearboxFlag)
        return hook();
    // Missing player data reads as true; both gearbox checks negate the flag, so the hint is then
    // neither active nor completed.
    return !gpPlayerData || gpPlayerData->GetCommonData().gearboxMode;
}

bool HintWorldHudHidden()
{
    if (const auto& hook = GetTutorialHintTestSeam().worldHudHidden)
        return hook();
    // A world mode keeps its HUD hidden while it is frozen.
    return gpGameModeWorld && gpGameModeWorld->IsFrozen();
}

} // namespace

TutorialHintTestSeam& GetTutorialHintTestSeam()
{
    // One shared instance, built on the first call. A hook left empty keeps the real service in
    // use for that query.
    static TutorialHintTestSeam hooks;
    return hooks;
}

uint32_t MakeHintCode(const char* text)
{
    uint32_t code = 0;
    if (!text)
        return 0;
    // The first character lands in the top byte: "back" gives 0x6261636B. Shorter text leaves the
    // low bytes zero, so "map" and "map " are different codes. The cast through uint8_t keeps a
    // negative char from setting the bytes above its own.
    for (int i = 0; i < 4 && text[i]; ++i)
        code |= uint32_t(uint8_t(text[i])) << (24 - 8 * i);
    return code;
}

bool TutorialHintBack::IsActive()
{
    if (!HintHasPlayerCar())
        return false;
    // The hook replaces only the wheel count; the player car check above still has to pass.
    if (const auto& hook = GetTutorialHintTestSeam().wheelsOnRoad)
        return hook() == 0;
    const CarState* car = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    return car && car->motion.wheelsOnRoad == 0;
}

bool TutorialHintBackView::IsActive()
{
    if (const auto& hook = GetTutorialHintTestSeam().padConfig)
        return hook() != 4;
    return gpPlayerData && gpPlayerData->GetCommonData().padConfiguration != 4;
}

bool TutorialHintBackView::IsCompleted()
{
    return (HintActionState("CAR_BACKVIEW") & InputAction::kActive) != 0;
}

bool TutorialHintCameraView::IsCompleted()
{
    // Tests kBecameActive, not the kActive of the back view hint, so an action that is merely
    // active does not complete this one.
    return (HintActionState("CAR_CAMERA") & InputAction::kBecameActive) != 0;
}

bool TutorialHintDPad::IsCompleted()
{
    if (const auto& hook = GetTutorialHintTestSeam().radioPageShown)
        return hook();
    return gpMngInGameMenu && gpMngInGameMenu->state == MngInGameMenu::kShown &&
           gpMngInGameMenu->kind == MngInGameMenu::kRadio;
}

bool TutorialHintGearbox::IsActive()
{
    return !HintGearboxFlag();
}

bool TutorialHintGearbox::IsCompleted()
{
    // The two states are ORed, so either shift action is enough, but neither counts while the
    // gearbox flag is set.
    return !HintGearboxFlag() &&
           ((HintActionState("CAR_GUP") | HintActionState("CAR_GDOWN")) & InputAction::kActive) != 0;
}

bool TutorialHintInstantChallenge::IsActive()
{
    UNIMPLEMENTED_ONCE();
    return false;
}

bool TutorialHintLookAround::IsActive()
{
    // The hint shows only while the camera gives an exterior view of the car.
    return (HintCameraFlags() & CameraGame::kShowNotExterior) == 0;
}

bool TutorialHintLookAround::IsCompleted()
{
    // The comparison is strict: with a threshold of 0, an unbound action's 0 still does not
    // complete the hint.
    const float threshold = HintLookThreshold();
    for (const char* name : {"CAR_HEAD_LEFT", "CAR_HEAD_RIGHT", "CAR_HEAD_UP", "CAR_HEAD_DOWN"})
        if (HintActionValue(name) > threshold)
            return true;
    return false;
}

bool TutorialHintMap::IsActive()
{
    return !HintTutorialRunning();
}

bool TutorialHintMap::IsCompleted()
{
    return !HintTutorialRunning() && mapSeenOutsideTutorial;
}

void TutorialHintMap::OnMapOpened()
{
    // A map opened during the tutorial is not remembered; the player has to open it again
    // afterwards to complete the hint.
    if (!HintTutorialRunning())
        mapSeenOutsideTutorial = true;
}

bool TutorialHintStar::IsActive()
{
    // Without a scenario the step reads as 0, which leaves the hint active.
    const int32_t step = GetTutorialHintTestSeam().tutorialStep ? GetTutorialHintTestSeam().tutorialStep()
                         : gpScenaric                        ? gpScenaric->tutorial.step
                                                             : 0;
    return step != 5;
}

bool TutorialHintStar::IsCompleted()
{
    return HintWorldHudHidden();
}

TutorialHintTrigger::TutorialHintTrigger(uint32_t hintCode, uint8_t kind, uint8_t subKind)
    : TutorialHint(hintCode), spotKind(kind), spotSubKind(subKind)
{
    timer = 100.0f;
}

// This overload sets entityTrigger, so IsActive compares the entity's type and never looks at the
// spot.
TutorialHintTrigger::TutorialHintTrigger(uint32_t hintCode, uint32_t type)
    : TutorialHint(hintCode), entityType(type), entityTrigger(true)
{
    timer = 100.0f;
}

bool TutorialHintTrigger::IsActive()
{
    // A trigger shows almost as soon as its situation holds, whatever its row says.
    delay = 0.1f;
    if (!HintHasPlayerCar())
        return false;
    if (entityTrigger) {
        if (!contextEntity)
            return false;
        // An entity without a record header has no type code to ask for and is matched as "_ENT".
        const uint32_t type = contextEntity->RecordHeader() ? contextEntity->TypeCode() : MakeHintCode("_ENT");
        return type == entityType;
    }
    // The spot must be present, enabled and of the right kind. A "vitS" hint (kind 7, sub-kind
    // 0x10) stays inactive on a spot of kind 7 and sub-kind 0x11, which belongs to "vitM".
    return contextSpot && SpotData::Kind(contextSpot) == spotKind &&
           (spotSubKind == kAnySubKind || SpotData::SubKind(contextSpot) == spotSubKind) &&
           SpotData::IsEnabled(contextSpot);
}

void TutorialHintTrigger::OnShown()
{
    // Showing the hint again during the wait starts the count over.
    shownRecently = true;
    rearmTimer = 0.0f;
}

bool TutorialHintTrigger::CanRearm()
{
    if (!shownRecently)
        return false;
    // Each call adds a whole frame's time, so call this once per frame: two calls would halve the
    // wait. With neither hook nor engine the timer stands still and the hint does not rearm.
    if (const auto& hook = GetTutorialHintTestSeam().frameDelta)
        rearmTimer += hook();
    else if (gpEngineInstance)
        rearmTimer += gpEngineInstance->GetFrameDelta();
    if (rearmTimer > 60.0f) {
        // Clearing the flag makes the answer true just once per OnShown; later calls stop at the
        // first test.
        shownRecently = false;
        return true;
    }
    return false;
}

void TutorialHintTrigger::SetContext(const uint8_t* spot, Entity* entity)
{
    // Only the pointers are kept, and IsActive reads through them, so both objects must stay alive
    // until the context is replaced. Null for the one a trigger uses makes it inactive.
    contextSpot = spot;
    contextEntity = entity;
}

// The caller owns the returned object; an unknown code gives null.
TutorialHint* CreateTutorialHint(uint32_t code)
{
    struct SpotTrigger {
        const char* code;
        uint8_t kind, subKind;
    };
    // Rows may share a kind and differ only in sub-kind, as the five rows of kind 7 do.
    static constexpr SpotTrigger kSpotTriggers[] = {
        {"deal", 1, 255},  {"deaB", 2, 255},  {"clot", 3, 255},  {"afte", 4, 255},  {"club", 5, 255},
        {"driv", 6, 255},  {"temS", 7, 0x00}, {"vitS", 7, 0x10}, {"vitM", 7, 0x11}, {"racS", 7, 0x30},
        {"racM", 7, 0x31}, {"peiS", 8, 1},    {"rent", 8, 2},    {"esta", 8, 4},    {"peiL", 8, 9},
    };
    static constexpr const char* kEntityTriggers[][2] = {
        {"con1", "CVOY"}, {"hitc", "HIHI"}, {"shop", "SHOG"}, {"tran", "TRAN"}};
    if (code == MakeHintCode("back"))
        return new TutorialHintBack(code);
    if (code == MakeHintCode("bacv"))
        return new TutorialHintBackView(code);
    if (code == MakeHintCode("camv"))
        return new TutorialHintCameraView(code);
    if (code == MakeHintCode("dpad"))
        return new TutorialHintDPad(code);
    if (code == MakeHintCode("gear"))
        return new TutorialHintGearbox(code);
    if (code == MakeHintCode("icha"))
        return new TutorialHintInstantChallenge(code);
    if (code == MakeHintCode("look"))
        return new TutorialHintLookAround(code);
    if (code == MakeHintCode("map "))
        return new TutorialHintMap(code);
    if (code == MakeHintCode("star"))
        return new TutorialHintStar(code);
    for (const SpotTrigger& t : kSpotTriggers)
        if (code == MakeHintCode(t.code))
            return new TutorialHintTrigger(code, t.kind, t.subKind);
    // The second string is packed the same way as the code. Its uint32_t result selects the entity
    // constructor, and IsActive later compares it with the entity's TypeCode.
    for (const auto& t : kEntityTriggers)
        if (code == MakeHintCode(t[0]))
            return new TutorialHintTrigger(code, MakeHintCode(t[1]));
    return nullptr;
}
