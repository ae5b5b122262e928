/*
 * Plays small generated clips on an AnimPlayer and checks the layer times, bone poses and matrices
 * that come out. Clips become AnimEntry lists or parsed sets, a play call puts them on a layer,
 * and Update advances the layers and blends their samples into the pose that RigBone reads back.
 * Bind comes before any of this, because it gives the player its skeleton and an optional default
 * clip. Layer times are fractions of a duration, while Update and the cross-fade start times are
 * in seconds. Mode and weight changes are checked after a further Update, which rebuilds the pose.
 */
#include "render/animation/anim_expression.h"
#include "render/animation/anim_set.h"

#include "anim_test_rig.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace {

using animtest::kRigEnd;
using animtest::kRigMiddle;
using animtest::kRigRoot;
using animtest::RigBone;
using animtest::RigClip;
using animtest::RigExpectQuaternion;
using animtest::RigExpectVector;
using animtest::RigSkeleton;
using testsupport::AnimTrackSpec;

// A bound player on the three-bone chain.
class AnimPlayerRig : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so rig_ has its skeleton before slot_ copies
    // the pointer and Bind takes slot_'s address. The null second argument means that no default
    // clip plays on layer 0.
    AnimPlayerRig() : rig_(animtest::RigChain()), slot_(rig_.skeleton) { player_.Bind(&slot_, nullptr); }

    RigSkeleton rig_;
    const AnimSkeleton* slot_;
    AnimPlayer player_;
};

TEST_F(AnimPlayerRig, ANonLoopingLayerHoldsAtItsEndAndALoopingOneWraps)
{
    // The ramp lasts 4 s and moves the bone one unit along x per second, so the x translation
    // reads as seconds into the clip.
    RigClip ramp(animtest::RigRampClip(kRigMiddle));
    const AnimEntry entry = ramp.Entry();
    player_.Play(0, 7, &entry, 1);
    EXPECT_FLOAT_EQ(player_.GetLayerDuration(0), 4.0f);
    player_.Update(3.0f);
    // 3 s of 4 s is 0.75, and the bone stands at x = 3.
    EXPECT_FLOAT_EQ(player_.Layers()[0].timeA, 0.75f);
    EXPECT_NEAR(RigBone(player_, 1).translation[0], 3.0f, 1e-5f);
    player_.Update(2.0f);
    // 0.75 plus 2 s / 4 s is 1.25, which a looping layer wraps to 0.25.
    EXPECT_FLOAT_EQ(player_.Layers()[0].timeA, 0.25f) << "wrapped to the fractional part";
    EXPECT_FALSE(player_.IsLayerFinished(0));

    // Id 8 differs from the playing id 7, so the layer starts again from 0, this time without
    // looping.
    player_.PlayWithTransition(0, 8, &entry, 1, 0.0f, false);
    EXPECT_EQ(player_.Layers()[0].timeA, 0.0f);
    player_.Update(5.0f);
    // 5 s would be 1.25, but a layer that does not loop stops just below 1 and reports itself
    // finished there.
    EXPECT_FLOAT_EQ(player_.Layers()[0].timeA, 0.99999f);
    EXPECT_TRUE(player_.IsLayerFinished(0));
    player_.Update(1.0f);
    EXPECT_FLOAT_EQ(player_.Layers()[0].timeA, 0.99999f) << "held";
}

TEST_F(AnimPlayerRig, TheAnimationPlayingKeepsItsTimeAndAnotherRestarts)
{
    RigClip ramp(animtest::RigRampClip(kRigMiddle));
    const AnimEntry entry = ramp.Entry();
    player_.Play(0, 7, &entry, 1);
    player_.Update(1.0f);
    // Play compares animation ids: the same id leaves the layer at 1 s / 4 s = 0.25, and a
    // different id sends it back to 0.
    player_.Play(0, 7, &entry, 1);
    EXPECT_FLOAT_EQ(player_.Layers()[0].timeA, 0.25f);
    player_.Play(0, 8, &entry, 1);
    EXPECT_EQ(player_.Layers()[0].timeA, 0.0f);

    // A stopped animation restarts too, and a reset layer plays nothing.
    player_.Update(1.0f);
    // The argument is an animation id, not a layer index. The layer that played it is left with id
    // -1, and such a layer does not count as finished.
    player_.StopAnimation(8);
    EXPECT_EQ(player_.Layers()[0].animationId, -1);
    EXPECT_FALSE(player_.IsLayerFinished(0));
    player_.Update(1.0f);
    RigExpectVector(RigBone(player_, 1).translation, {1, 0, 0}, 0, "bind pose");
    // Id 8 had reached 0.25 before the stop, but the layer no longer carries that id, so this is a
    // fresh start.
    player_.Play(0, 8, &entry, 1);
    EXPECT_EQ(player_.Layers()[0].timeA, 0.0f);
}

TEST_F(AnimPlayerRig, EntriesAreSampledAtTheirPhaseAndAccumulatedByWeight)
{
    RigClip ramp(animtest::RigRampClip(kRigMiddle));
    RigClip a(animtest::RigConstantClip(kRigMiddle, {3, 0, 0}));
    RigClip b(animtest::RigConstantClip(kRigMiddle, {6, 0, 0}));
    RigClip c(animtest::RigConstantClip(kRigMiddle, {9, 0, 0}));
    RigClip still(animtest::RigConstantClip(kRigMiddle, {100, 0, 0}, 0.0f));

    // A fixed phase of 0.5 samples the middle of the clip whatever the layer's time.
    const AnimEntry middle = ramp.Entry(1.0f, 0.5f);
    player_.Play(0, 1, &middle, 1);
    player_.Update(1.3f);
    EXPECT_NEAR(RigBone(player_, 1).translation[0], 2.0f, 1e-5f);

    // Two equal weights give the midpoint; a third entry adds a third of its difference;
    // a weight below 0.0001, a clip of duration 0 and a reference to no clip add nothing.
    const AnimClip* none = nullptr;
    // The last entry points at a slot whose clip pointer is null, so the slot exists but has
    // nothing to sample.
    const AnimEntry entries[] = {a.Entry(), b.Entry(), c.Entry(), ramp.Entry(0.00009f), still.Entry(), {&none, 1, 2}};
    player_.Play(0, 2, entries, 2);
    player_.Update(0.1f);
    // Equal weights on 3 and 6 give 4.5.
    EXPECT_NEAR(RigBone(player_, 1).translation[0], 4.5f, 1e-5f);
    player_.Play(0, 3, entries, 6);
    player_.Update(0.1f);
    // The running result moves towards each entry by that entry's share of the weight so far: 4.5
    // + (9 - 4.5) / 3 = 6. Had the zero-length clip counted as a fourth equal entry, it would have
    // pulled this to 6 + (100 - 6) / 4 = 29.5.
    EXPECT_NEAR(RigBone(player_, 1).translation[0], 6.0f, 1e-5f);
    RigExpectVector(RigBone(player_, 0).translation, {0, 0, 0}, 0, "a bone no layer writes keeps its bind pose");
}

TEST_F(AnimPlayerRig, BlendModesEnterThePoseAsTheLayerAsks)
{
    AnimTrackSpec middle, end;
    middle.boneKey = kRigMiddle;
    middle.translation = testsupport::VectorKeys(1, {}, {{5, 0, 0}});
    end.boneKey = kRigEnd;
    end.translation = testsupport::VectorKeys(1, {}, {{5, 0, 0}});
    RigClip both(testsupport::WriteAnimClip(1, 1, {middle, end}));
    // This clip has no track for the middle bone, so whatever the mode of layer 1, that bone must
    // keep the 5 written by layer 0.
    RigClip endOnly(animtest::RigConstantClip(kRigEnd, {7, 0, 0}));
    EXPECT_EQ(player_.SetLayerCount(2), 2);
    const AnimEntry first = both.Entry();
    const AnimEntry second = endOnly.Entry();
    player_.Play(0, 1, &first, 1);
    player_.Play(1, 2, &second, 1);

    struct Case {
        int32_t mode;
        float weight;
        float end;
    };
    // Layer 0 puts the end bone at 5 and layer 1 brings 7. Replacing gives 7, half gives (5 + 7) /
    // 2 = 6, and weight 0.25 gives 5 + 0.25 * 2 = 5.5. The direct mode also lands on 6 here.
    const Case cases[] = {{AnimLayer::kReplace, 1, 7}, {AnimLayer::kHalf, 1, 6}, {AnimLayer::kWeighted, 0.25f, 5.5f},
                          {AnimLayer::kDirect, 1, 6}};
    for (const Case& c : cases) {
        player_.SetLayerMode(1, c.mode, c.weight);
        player_.Update(0.1f);
        EXPECT_NEAR(RigBone(player_, 1).translation[0], 5.0f, 1e-5f) << "mode " << c.mode << ": other bones stay";
        EXPECT_NEAR(RigBone(player_, 2).translation[0], c.end, 1e-5f) << "mode " << c.mode;
    }
}

TEST(AnimPlayerAdditive, ABoneWrittenOnlyAdditivelyIsItsBindPoseTimesTheDelta)
{
    const float h = std::sqrt(0.5f);
    std::vector<testsupport::SkeletonBoneSpec> bones = animtest::RigChain();
    bones[1].rotation = {0, 0, h, h}; // a quarter turn about z
    RigSkeleton rig(bones);
    const AnimSkeleton* slot = rig.skeleton;
    AnimPlayer player;
    player.Bind(&slot, nullptr);

    AnimTrackSpec track;
    track.boneKey = kRigMiddle;
    track.rotation = testsupport::RotationKeys(1, {}, {{0, 0, 1, 0}}); // a half turn: delta a quarter
    track.translation = testsupport::VectorKeys(1, {}, {{1, 2, 0}});
    RigClip clip(testsupport::WriteAnimClip(1, 1, {track}));
    const AnimEntry entry = clip.Entry();
    player.SetLayerCount(2);
    // Layer 0 plays nothing, so the additive layer has only the bind pose to build on.
    player.Play(1, 1, &entry, 1);
    player.SetLayerMode(1, AnimLayer::kAdditive, 1.0f);
    player.Update(0.1f);
    // The key is a half turn and the bind pose a quarter turn, so the delta is a quarter turn, and
    // bind times delta gives the half turn back. The translation works alike: key {1, 2, 0} less
    // bind {1, 0, 0} is {0, 2, 0}, added to the bind again.
    RigExpectQuaternion(RigBone(player, 1).rotation, {0, 0, 1, 0}, 1e-6f, "bind x delta");
    RigExpectVector(RigBone(player, 1).translation, {1, 2, 0}, 1e-6f, "bind + delta");
    RigExpectVector(RigBone(player, 2).translation, {1, 0, 0}, 0, "untouched bone");

    // Half the weight: half the delta's angle and half its offset.
    player.SetLayerMode(1, AnimLayer::kAdditive, 0.5f);
    player.Update(0.1f);
    // Half of the quarter-turn delta is 45 degrees, and with the bind pose's 90 that makes 135. A
    // quaternion holds half the angle, 67.5 degrees, which is 3 pi / 8.
    const float s = std::sin(3.0f * std::numbers::pi_v<float> / 8.0f), co = std::cos(3.0f * std::numbers::pi_v<float> / 8.0f);
    RigExpectQuaternion(RigBone(player, 1).rotation, {0, 0, s, co}, 1e-5f, "three eighths of a turn");
    RigExpectVector(RigBone(player, 1).translation, {1, 1, 0}, 1e-6f, "half the offset");

    // An owner's additive pose is applied after the layers, with weight 1.
    AnimPose additive;
    // Copying the main pose gives the additive pose the same number of entries. All are then
    // marked unwritten, so that only the entry set below takes part.
    additive.CopyFrom(player.MainPose());
    additive.MarkAllUnwritten();
    // Entry 0 belongs to the root, so bone 2 is entry 3. Its marker has to be set along with the
    // value.
    additive.entries[3].translation[1] = 4;
    additive.markers[3] = 1;
    player.SetAdditivePose(&additive);
    player.Update(0.1f);
    RigExpectVector(RigBone(player, 2).translation, {1, 4, 0}, 1e-6f, "additive pose");
}

TEST(AnimPlayerCrossFade, ACrossFadeBlendsBothListsAtTheirStartTimesAndHandsOver)
{
    RigSkeleton rig(animtest::RigChain());
    const AnimSkeleton* slot = rig.skeleton;
    AnimPlayer player;
    player.Bind(&slot, nullptr);

    RigClip rampA(animtest::RigRampClip(kRigMiddle, 0.0f));
    std::vector<uint8_t> bBytes = animtest::RigRampClip(kRigMiddle, 10.0f);
    const float secondLength = 8.0f;
    // Bytes 8 to 11 of the clip header hold the second length. With 8 s there and 4 s as the first
    // length, the expected times show which of the two the player used.
    std::memcpy(bBytes.data() + 8, &secondLength, 4);
    RigClip rampB(std::move(bBytes));

    struct Slots {
        const AnimClip* const* a;
        const AnimClip* const* b;
    } slots{&rampA.clip, &rampB.clip};
    // The lambda captures nothing and receives the slots through the context pointer. Clip id 1
    // names ramp A, and any other id names ramp B.
    const AnimSetResolver resolve = [](void* context, uint32_t first, uint32_t) -> const AnimClip* const* {
        auto* s = static_cast<Slots*>(context);
        return first == 1 ? s->a : s->b;
    };
    testsupport::AnimSetSpec specA;
    specA.singleClip = true;
    specA.entries = {{1, 1, 2}};
    testsupport::AnimSetSpec specB = specA;
    specB.entries = {{2, 1, 2}};
    specB.flags = 0; // its averaged length uses the second length values
    const std::vector<uint8_t> bytesA = testsupport::WriteAnimSet(specA), bytesB = testsupport::WriteAnimSet(specB);
    AnimSet setA, setB;
    ASSERT_TRUE(setA.Parse(bytesA.data(), bytesA.size()));
    ASSERT_TRUE(setB.Parse(bytesB.data(), bytesB.size()));
    setA.ResolveRefs(resolve, &slots);
    setB.ResolveRefs(resolve, &slots);

    // A starts at 1 s and B at 2 s, and the last argument is how far the one-second fade has
    // already run. The first Update of 0.25 therefore brings the fade to 0.5.
    player.PlayCrossFade(&setA, 1.0f, &setB, 2.0f, 0.25f);
    // The reference is read again after each later call, so it shows the layer's current state.
    const AnimLayer& layer = player.Layers()[0];
    ASSERT_EQ(layer.playMode, AnimLayer::kCrossFading);
    EXPECT_FLOAT_EQ(layer.timeA, 0.25f);
    EXPECT_FLOAT_EQ(layer.timeB, 0.25f) << "2 s of the second length 8";
    // The duration reported during the fade is B's 8 s, not A's 4 s.
    EXPECT_FLOAT_EQ(player.GetLayerDuration(0), 8.0f);

    // A at 1 s, B at 1 s of its clip (a quarter of the clip's 4 s), neither advancing.
    player.Update(0.25f);
    // Both clips stand at fraction 0.25 of their 4 s of keys, so x is 1 in each. Their y values
    // are 0 and 10, so y gives the fade weight directly: 5 at half, 7.5 at three quarters.
    RigExpectVector(RigBone(player, 1).translation, {1, 5, 0}, 1e-5f, "half-way");
    player.Update(0.25f);
    RigExpectVector(RigBone(player, 1).translation, {1, 7.5f, 0}, 1e-5f, "three quarters");
    EXPECT_FLOAT_EQ(layer.timeA, 0.25f);
    EXPECT_FLOAT_EQ(layer.timeB, 0.25f);

    // The fade completes: B plays on from where it stood.
    player.Update(0.5f);
    // On completion B's entries and time move into the first list and timeA, and the second list
    // is emptied. Code that reads the layer after a fade finds B under the A names.
    EXPECT_EQ(layer.playMode, AnimLayer::kPlaying);
    EXPECT_TRUE(layer.listB.empty());
    EXPECT_FLOAT_EQ(layer.timeA, 0.25f);
    RigExpectVector(RigBone(player, 1).translation, {1, 10, 0}, 1e-5f, "B alone");
    player.Update(2.0f);
    // 2 s of B's 8 s adds 0.25 and makes 0.5, which is 2 s into the clip's 4 s of keys, hence x =
    // 2.
    RigExpectVector(RigBone(player, 1).translation, {2, 10, 0}, 1e-5f, "B advances");

    // Seeking with the finish flag ends a fade at once; a negative time restarts the fade.
    player.PlayCrossFade(&setA, 0.0f, &setB, 0.0f, 0.0f);
    player.Seek(0, -0.75f, true);
    // A negative time counts back from the end of the one-second fade: 1 - 0.75 leaves 0.25
    // elapsed.
    EXPECT_FLOAT_EQ(layer.fadeElapsed, 0.25f);
    player.Seek(0, 3.0f, true);
    EXPECT_EQ(layer.playMode, AnimLayer::kPlaying);
    // The seek time is now measured against B's second length, 3 s of 8 s.
    EXPECT_FLOAT_EQ(layer.timeA, 3.0f / 8.0f);
}

TEST(AnimPlayerMatrices, TheBindPoseSkinsToIdentity)
{
    const float h = std::sqrt(0.5f);
    std::vector<testsupport::SkeletonBoneSpec> bones = animtest::RigChain();
    // Every bone gets an offset or a turn of its own, so identity can only come from the inverse
    // binds cancelling the accumulated transforms.
    bones[0].rotation = {h, 0, 0, h};
    bones[0].translation = {3, -1, 2};
    bones[1].rotation = {0, 0.6f, 0, 0.8f};
    bones[2].translation = {0.5f, 2, 0};
    RigSkeleton rig(bones);
    const AnimSkeleton* slot = rig.skeleton;
    AnimPlayer player;
    player.Bind(&slot, nullptr);
    ASSERT_EQ(player.BoneCount(), 3);
    // No Update has run, so Bind itself must fill the matrices. In a 4x4 array the diagonal is at
    // indices 0, 5, 10 and 15, the multiples of 5.
    for (int b = 0; b < 3; ++b)
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(player.SkinMatrices()[b].m[i], i % 5 == 0 ? 1.0f : 0.0f, 1e-5f) << "bone " << b << " [" << i << "]";
}

TEST(AnimPlayerMatrices, AParentsScaleMovesItsChildButDoesNotScaleIt)
{
    std::vector<testsupport::SkeletonBoneSpec> bones = {{kRigRoot, -1, {0, 0, 0, 1}, {0, 0, 0}, {2, 2, 2}},
                                                        {kRigMiddle, 0, {0, 0, 0, 1}, {1, 0, 0}, {1, 1, 1}}};
    testsupport::SkeletonOptions options;
    // With identity inverse binds the skin matrix is the bone's own model matrix, so it can be
    // compared directly.
    options.identityInverseBinds = true;
    RigSkeleton rig(bones, options);
    const AnimSkeleton* slot = rig.skeleton;
    AnimPlayer player;
    player.Bind(&slot, nullptr);
    const float* skin = player.SkinMatrices()[1].m;
    // The child sits 1 along x under a parent scaled by 2, so its translation at index 12 is 2,
    // while its diagonal stays 1.
    const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(skin[i], expected[i], 1e-6f) << i;
    float model[16];
    // With -1 as the stop, the whole chain is multiplied, and here the parent's scale does reach
    // the child: the diagonal is 2, unlike in the skin matrix.
    player.GetBoneTransform(model, -1, 1);
    const float scaled[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 2, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(model[i], scaled[i], 1e-6f) << i;
    // Stopping at the parent leaves the child's own transform.
    player.GetBoneTransform(model, 0, 1);
    EXPECT_FLOAT_EQ(model[0], 1.0f);
    EXPECT_FLOAT_EQ(model[12], 1.0f);
}

TEST(AnimPlayerLifecycle, AnUnboundPlayerDoesNothingAndResetDropsTheLayersExpression)
{
    AnimPlayer player;
    // Without a skeleton Update must return quietly, and GetBoneTransform must still fill its
    // output, with an identity diagonal.
    player.Update(1.0f);
    float m[16];
    player.GetBoneTransform(m, -1, 0);
    EXPECT_EQ(m[0], 1.0f);
    // At least one layer remains whatever is asked for, and the return value is the count in
    // effect.
    EXPECT_EQ(player.SetLayerCount(0), 1);
    EXPECT_EQ(player.SetLayerCount(3), 3);
    EXPECT_EQ(player.Layers()[2].id, 2);

    AnimExpressionList list;
    // The expression root is tied to layer 2, so resetting layer 1 must leave it alone.
    player.SetExpressionRoot(&list, 2);
    player.ResetLayer(1);
    EXPECT_EQ(player.ExpressionRoot(), &list);
    player.ResetLayer(2);
    EXPECT_EQ(player.ExpressionRoot(), nullptr);
    EXPECT_EQ(player.ExpressionLayerId(), -1);

    RigSkeleton rig(animtest::RigChain());
    const AnimSkeleton* slot = rig.skeleton;
    RigClip ramp(animtest::RigRampClip(kRigEnd));
    player.Bind(&slot, &ramp.clip);
    player.Update(1.0f);
    EXPECT_NEAR(RigBone(player, 2).translation[0], 1.0f, 1e-5f) << "the default clip plays on layer 0";
    player.Unbind();
    EXPECT_EQ(player.BoneCount(), 0);
    EXPECT_TRUE(player.Layers().empty());
    EXPECT_TRUE(player.MainPose().Empty());
}

} // namespace
