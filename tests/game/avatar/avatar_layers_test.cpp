// The avatar layers over a fake avatar with a real pooled render entry and a recording
// animation player: the pose by gender, set and close-up, the heel of high shoes, the look
// that follows the cursor, and the helmet.
#include "flash/gs_flash.h"
#include "game/avatar/avatar_layers.h"

#include "avatar_scene_fixture.h"

#include <gtest/gtest.h>

using avatartest::AvatarWorld;
using avatartest::ClotheRowOf;
using avatartest::FakeAvatar;
using avatartest::PlayerCall;

namespace {

// An "ANMS" entry whose clip is a placeholder pointer (the layers never read it).
struct LayerAnimations {
    // Each entry's id equals its index, so the animation number a pose or look call records tells
    // which entry was played.
    LayerAnimations()
    {
        for (int i = 0; i < 6; ++i) {
            entries[i].id = i;
            entries[i].present = true;
            entries[i].animation = reinterpret_cast<const AnimClip*>(&clipBytes[i]);
        }
    }
    char clipBytes[6] = {};
    EntityAnmSet::Entry entries[6];
};

// Compares the recorded calls, in order, with pairs of player layer and animation number. A
// negative number stands for a reset of that layer, so {0, -1} expects a reset of layer 0 and no
// animation is compared.
void ExpectPlays(const std::vector<PlayerCall>& calls, const std::vector<std::pair<int, int>>& plays,
                 const char* what)
{
    // The sizes must match before the loop indexes both lists; a mismatch ends this helper, while
    // the calling test carries on.
    ASSERT_EQ(calls.size(), plays.size()) << what;
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].kind, plays[i].second < 0 ? PlayerCall::kReset : PlayerCall::kPlay) << what << " " << i;
        EXPECT_EQ(calls[i].layer, plays[i].first) << what << " " << i;
        if (plays[i].second >= 0) {
            EXPECT_EQ(calls[i].animation, plays[i].second) << what << " " << i;
        }
    }
}

} // namespace

// Covers the pose slots 0 (man, car set), 2 (bike set) and 4 (woman close up), and the rule that a
// pose already playing is not started again.
TEST(AvatarPoseLayer, ChoosesThePoseByGenderSetAndCloseUpAndPlaysEachOnce)
{
    AvatarWorld world;
    LayerAnimations anims;
    FakeAvatar man(0, 0);
    AvatarPoseLayer pose;
    for (int i = 0; i < 5; ++i)
        pose.poses[i] = &anims.entries[i];
    AvatarLayers::Attach(man, pose);
    pose.Enable();
    ExpectPlays(man.player.Plays(), {{0, 0}}, "a man in the car set");
    // Changing the worn set plays nothing by itself; the new pose is chosen when Refresh runs.
    man.entry.wornSet = 1;
    man.player.calls.clear();
    pose.Refresh();
    ExpectPlays(man.player.Plays(), {{0, 2}}, "the bike set");
    man.player.calls.clear();
    pose.Refresh();
    EXPECT_TRUE(man.player.calls.empty()) << "the same pose again";

    FakeAvatar woman(1, 0);
    AvatarPoseLayer closeUp;
    for (int i = 0; i < 5; ++i)
        closeUp.poses[i] = &anims.entries[i];
    closeUp.closeUp = 1;
    // Unlike the heel layer below, the pose layer plays as soon as it is attached, with no call to
    // Enable.
    AvatarLayers::Attach(woman, closeUp);
    ExpectPlays(woman.player.Plays(), {{0, 4}}, "a woman close up");

    // Without pose 3 the close-up chooses nothing; detaching resets the layer and forgets all.
    woman.player.calls.clear();
    closeUp.poses[3] = nullptr;
    // Forgetting the current pose rules out the "same pose" shortcut, so an empty call list means
    // that no pose was chosen. The missing slot 3 blocks the close-up even for a woman, whose own
    // slot 4 is still filled.
    closeUp.currentPose = AvatarPoseLayer::kNoPose;
    closeUp.Refresh();
    EXPECT_TRUE(woman.player.calls.empty());
    AvatarLayers::Detach(closeUp);
    ExpectPlays(woman.player.Plays(), {{0, -1}}, "detached");
    EXPECT_EQ(closeUp.entity, nullptr);
    EXPECT_EQ(closeUp.poses[0], nullptr);
    EXPECT_EQ(closeUp.closeUp, 0);
}

TEST(AvatarHeelLayer, HighShoesPlayTheHeelAndFlatOnesResetItAtTheNextRefresh)
{
    AvatarWorld world({ClotheRowOf(30, "PART_SHOES", "Female", "Car", "TORVEL", 2, "W_HEELS"),
                       ClotheRowOf(31, "PART_SHOES", "Female", "Car", "TORVEL", 2, "W_FLATS")});
    // The two shoes must differ in size for the test to mean anything: 30 keeps size 1, which is
    // asserted next, and 31 is forced to 0. The cast is needed because the world hands out const
    // parts.
    const_cast<AvatarClothePart*>(world.Clothe(31))->size = 0;
    ASSERT_EQ(world.Clothe(30)->size, 1);
    LayerAnimations anims;
    FakeAvatar woman(1, 0);
    woman.entry.clotheIds[0][6] = 30;
    AvatarHeelLayer heel;
    heel.heel = &anims.entries[0];
    AvatarLayers::Attach(woman, heel);
    EXPECT_TRUE(woman.player.calls.empty()) << "a disabled layer does nothing";
    heel.Enable();
    // The number 154 comes from the layer and not from the entry, whose id is 0.
    ExpectPlays(woman.player.Plays(), {{1, 154}}, "size-1 shoes");
    woman.entry.clotheIds[0][6] = 31;
    woman.player.calls.clear();
    heel.Refresh();
    ExpectPlays(woman.player.Plays(), {{1, -1}}, "flat shoes");
}

TEST(AvatarLookAtLayer, FollowsTheCursorInsideItsWindowAndKeepsTheLastTargetOutside)
{
    AvatarWorld world;
    // The look layer is never handed a cursor; it reaches the one of this live GSFlash, so the
    // object must exist before Update.
    GSFlash flash;
    LayerAnimations anims;
    FakeAvatar man;
    AvatarLookAtLayer look;
    look.horizontalAnimation = &anims.entries[0];
    look.verticalAnimation = &anims.entries[1];
    AvatarLayers::Attach(man, look);
    look.Enable();
    FlashCursor& cursor = flash.GetCursor();
    cursor.shown = 1;
    // The first two rows are opposite corners of the window, x 0.29 to 0.99 and y 0.29 to 0.79,
    // and map to -1 and 1, with y running the other way. The last row has x 0.1, outside the
    // window, so the targets of the row before it remain.
    struct Case {
        float x, y;
        float h, v;
    } cases[] = {{0.29f, 0.79f, -1.0f, -1.0f}, {0.99f, 0.29f, 1.0f, 1.0f}, {0.1f, 0.5f, 1.0f, 1.0f}};
    for (const Case& c : cases) {
        cursor.x = c.x;
        cursor.y = c.y;
        // A step of zero seconds still moves the targets; only the animation times need time to
        // pass.
        look.Update(0.0f);
        EXPECT_NEAR(AvatarLookAtLayer::targetHorizontal, c.h, 1e-4f) << c.x << ", " << c.y;
        EXPECT_NEAR(AvatarLookAtLayer::targetVertical, c.v, 1e-4f) << c.x << ", " << c.y;
    }
    // Looking long at the far corner: the times stop short of the animations' end.
    for (int i = 0; i < 100; ++i)
        look.Update(0.1f);
    EXPECT_FLOAT_EQ(look.horizontalTime, AvatarLookAtLayer::kMaxTime);
    EXPECT_LE(look.verticalTime, AvatarLookAtLayer::kMaxTime);
    const std::vector<PlayerCall> plays = man.player.Plays();
    ASSERT_GE(plays.size(), 2u);
    // The vertical look is played last in an update, on player layer 3, as a single entry at full
    // weight.
    const PlayerCall& vertical = plays.back();
    EXPECT_EQ(vertical.layer, 3);
    EXPECT_EQ(vertical.animation, 1);
    ASSERT_EQ(vertical.entries.size(), 1u);
    EXPECT_FLOAT_EQ(vertical.entries[0].weight, 1.0f);
    EXPECT_LE(vertical.entries[0].phase, AvatarLookAtLayer::kMaxTime);
    // The targets are static and outlive the layer, so they go back to 0 for whichever test runs
    // next.
    AvatarLookAtLayer::targetHorizontal = AvatarLookAtLayer::targetVertical = 0.0f;
}

TEST(AvatarHelmetLayer, ShowsTheHelmetOnABikeAndADetachedLayerHidesIt)
{
    AvatarWorld world;
    FakeAvatar rider(0, 1);
    AvatarHelmetLayer helmet;
    AvatarLayers::Attach(rider, helmet);
    helmet.Enable();
    AvatarLayers::Update(rider, 0.1f);
    EXPECT_TRUE(AvatarLayers::IsHelmetVisible(rider));
    EXPECT_TRUE(rider.wearHelmet) << "the flag the avatar's draw reads";
    rider.entry.wornSet = 0;
    AvatarLayers::Update(rider, 0.1f);
    EXPECT_FALSE(AvatarLayers::IsHelmetVisible(rider));
    // Back on the bike, the helmet is visible again, so the detach below has something to hide.
    rider.entry.wornSet = 1;
    AvatarLayers::Update(rider, 0.1f);
    AvatarLayers::Detach(helmet);
    EXPECT_FALSE(AvatarLayers::IsHelmetVisible(rider));
    // Here Detach takes the layer off the avatar's list but keeps its entity pointer, whereas the
    // pose layer's is cleared.
    EXPECT_EQ(helmet.entity, &rider) << "the layer still remembers the avatar";
    EXPECT_EQ(AvatarLayers::First(rider), nullptr);
}

TEST(AvatarLayers, TheDisplayCountIsTheShowCountTheAvatarIsDrawnBy)
{
    AvatarWorld world;
    FakeAvatar man(0, 0);
    EXPECT_EQ(man.showCount, 1) << "shown from the start";
    AvatarLayers::LowerDisplay(man);
    EXPECT_EQ(man.showCount, 0);
    EXPECT_FALSE(man.IsShown());
    AvatarLayers::LowerDisplay(man);
    EXPECT_EQ(man.showCount, 0) << "never below 0";
    // Going from 0 to 1 also proves the floor: had the second lowering counted, the result would
    // be 0.
    AvatarLayers::RaiseDisplay(man);
    EXPECT_EQ(AvatarLayers::DisplayCount(man), 1);
}
