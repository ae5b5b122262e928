// The facts the running game mode and the career give the scenario's props and avatars, as the
// engine installs them: the road areas the career opened drop their barriers, a mission keeps
// a dropped barrier away, a world mode's scene flag moves the lit props' list, and the garage
// keeps the player's driver in its own list where the close cockpit view hides it elsewhere.
#include "game/gm_world.h"
#include "game/mode_entity_hooks.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "game/scenaric/entity/entity_driver.h"
#include "game/scenaric/entity/entity_props.h"
#include "krv_instance.h"
#include "mechanism/mechanism_career.h"
#include "player_data/achievements_data.h"

#include <gtest/gtest.h>

namespace {

// A camera in the close cockpit view (view flag 0x40000).
bool ModeHooksCockpitCamera(AvatarViewCamera* out)
{
    out->valid = true;
    out->viewFlags = 0x40000u;
    return true;
}

struct ModeHooksScope {
    ModeHooksScope() { InstallModeEntityHooks(); }
    ~ModeHooksScope()
    {
        GetPropEntityHooks() = PropEntityHooks{};
        GetAvatarModeHooks() = AvatarModeHooks{};
        SetAvatarViewCameraSource(nullptr);
    }
};

} // namespace

TEST(ModeEntityHooks, TheRunningModeAndTheCareerDecideBarriersPropListsAndTheDriversList)
{
    EngineInstance engine{nullptr, 0};
    MechanismCareerScope career;
    ModeHooksScope hooks;
    AchievementsData& achievements = career.Career().GetAchievements();

    // Barrier 1 stands until road area A opens, barrier 2 until area B; a mission keeps a
    // dropped barrier away.
    const struct {
        uint32_t kind;
        bool areaA, areaB;
        int32_t mode;
        bool dropped;
    } barriers[] = {{1, false, false, 1, false}, {1, true, false, 1, true}, {1, false, true, 1, false},
                    {2, false, true, 1, true},   {2, true, false, 1, false}, {2, false, false, 5, true}};
    for (const auto& c : barriers) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " A " << c.areaA << " B " << c.areaB << " mode " << c.mode);
        engine.RequestGameMode(1);
        EntityLockedBarrier barrier;
        barrier.barrierKind = c.kind;
        Matrix44 placed;
        placed.row[3] = Vec4{10, 2, -4, 1};
        barrier.SetTransform(placed, true);
        // Dropped first, then the case's facts decide whether it comes back.
        achievements.roadAreaA = achievements.roadAreaB = true;
        barrier.Update(nullptr, 0.02f, 0.0);
        achievements.roadAreaA = c.areaA;
        achievements.roadAreaB = c.areaB;
        engine.RequestGameMode(c.mode);
        barrier.Update(nullptr, 0.02f, 0.0);
        EXPECT_FLOAT_EQ(barrier.world.row[3].y, c.dropped ? 2.0f - EntityLockedBarrier::kDrop : 2.0f);
    }

    // A world mode keeps the AI (scene flag bit 1): the lit props leave the default list.
    {
        EntityItac prop;
        prop.flagB = false;
        EXPECT_EQ(prop.ChooseDrawList(), 43);
        GameModeWorld world;
        EXPECT_EQ(prop.ChooseDrawList(), 60);
    }

    // The player's driver in the close cockpit view takes the close-up list, but in the garage.
    SetAvatarViewCameraSource(&ModeHooksCockpitCamera);
    EntityDriver driver;
    driver.SetKind(EntityAvatar::kKindPlayerDriver);
    engine.RequestGameMode(1);
    EXPECT_EQ(driver.GetDrawListId(), EntityAvatar::kListIntroCloseUp);
    engine.RequestGameMode(10);
    EXPECT_EQ(driver.GetDrawListId(), EntityAvatar::kListDefault);
}
