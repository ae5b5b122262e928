/*
 * Gives the scenario entities read-only answers about the running game mode, its scene and world,
 * the player data and the camera. InstallModeEntityHooks stores the addresses of these plain
 * functions in the avatar and prop hook tables. The functions look their globals up again at call
 * time, so the tables can be filled before a mode or scene exists. When the object asked is
 * missing, the answer is neutral: false, 0 or a mode id of -1.
 */
#include "game/mode_entity_hooks.h"

#include "game/gm_scene.h"
#include "game/gm_world.h"
#include "game/intro/gm_intro.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "game/scenaric/entity/entity_props.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "player_data/achievements_data.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "render/camera/camera.h"
#include "render/camera/gs_camera.h"

namespace {

// The active camera's view flag of the first-person view.
constexpr uint32_t kModeFirstPersonFlag = 0x40000u;

int32_t ModeRunningId()
{
    return gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1;
}

bool ModeScenePass()
{
    return gpGameModeScene && gpGameModeScene->UseFakeDepthOfField();
}

bool ModeSceneKeepsAi()
{
    return gpGameModeScene && (gpGameModeScene->GetSceneFlags() & GameModeScene::kSceneKeepAI);
}

bool ModeInteriorShown()
{
    return gpGameModeWorld && gpGameModeWorld->IsInteriorShown();
}

bool ModeInIntro()
{
    return ModeRunningId() == GM_INTRO;
}

// The intro plays a state of its own and none is pending.
bool ModeIntroStates()
{
    // The mode id and the scene's real type both have to say intro before the state is read; a
    // scene of another type casts to null.
    const auto* intro = ModeInIntro() ? dynamic_cast<const GMIntro*>(gpGameModeScene) : nullptr;
    return intro && intro->GetState() != 0 && intro->GetPendingState() == 0;
}

// Barrier 1 stands until the first closed road area opens, barrier 2 until the second.
uint8_t ModeBarrierUnlock(uint32_t kind)
{
    IPlayerData* career = gpPlayerData ? gpPlayerData->Get() : nullptr;
    // Without player data the answer is 0, the same as for a road area that is still closed.
    if (!career)
        return 0;
    const AchievementsData& achievements = career->GetAchievements();
    if (kind == 1)
        return achievements.roadAreaA ? 1 : 0;
    if (kind == 2)
        return achievements.roadAreaB ? 1 : 0;
    return 0;
}

bool ModeFirstPersonView()
{
    // An active camera that is not a CameraGame casts to null and counts as not first person.
    const auto* camera = gpCamera ? dynamic_cast<const CameraGame*>(gpCamera->GetActiveCamera()) : nullptr;
    return camera && (camera->showFlags & kModeFirstPersonFlag) != 0;
}

} // namespace

void InstallModeEntityHooks()
{
    AvatarModeHooks& avatars = GetAvatarModeHooks();
    avatars.scenePass = &ModeScenePass;
    avatars.gameModeId = &ModeRunningId;
    avatars.inIntro = &ModeInIntro;
    PropEntityHooks& props = GetPropEntityHooks();
    props.interiorShown = &ModeInteriorShown;
    props.sceneModeBit1 = &ModeSceneKeepsAi;
    props.introStates = &ModeIntroStates;
    props.barrierUnlock = &ModeBarrierUnlock;
    props.firstPersonView = &ModeFirstPersonView;
}
