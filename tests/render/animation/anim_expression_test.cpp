/*
 * Runs animation expressions on a chain of three bones lying one unit apart along x, and compares
 * the resulting model-space bone positions with values worked out by hand. The fixture binds a
 * player to the chain and makes an expression list its root. A test appends an expression, sets
 * its target and updates the player, which evaluates the list; pose and failure bits are read
 * afterwards. The list works on the appended objects themselves, so a target changed after
 * appending counts at the next update.
 */
#include "render/animation/anim_expression.h"

#include "anim_test_rig.h"

#include <cmath>
#include <numbers>

namespace {

using animtest::kRigEnd;
using animtest::kRigMiddle;
using animtest::kRigRoot;
using animtest::RigExpectVector;
using animtest::RigModelPosition;

// The three-bone chain with an expression list as the player's expression root.
class AnimExpressionRig : public ::testing::Test {
protected:
    AnimExpressionRig() : rig_(animtest::RigChain()), slot_(rig_.skeleton)
    {
        player_.Bind(&slot_, nullptr);
        player_.SetExpressionRoot(&list_, -1);
    }

    // Declared before the slot, whose initializer reads this rig's skeleton.
    animtest::RigSkeleton rig_;
    // The player is bound to the address of this pointer, not to the skeleton directly, so it has
    // to be a member that lasts as long as the player.
    const AnimSkeleton* slot_;
    AnimPlayer player_;
    AnimExpressionList list_;
};

void ExprTestSet(AnimTarget& target, std::array<float, 3> p, float time = 0.0f)
{
    target.Set(p.data(), time);
}

TEST_F(AnimExpressionRig, TheWeightFadesLinearlyToItsTarget)
{
    list_.weight = 0.0f;
    list_.targetWeight = 1.0f;
    list_.fadeTime = 0.5f;
    // Half of the 0.5 s fade passes, so the weight goes from 0 to 0.5; the third update below
    // shows that it stops at the target.
    player_.Update(0.25f);
    EXPECT_FLOAT_EQ(list_.weight, 0.5f);
    player_.Update(0.25f);
    EXPECT_FLOAT_EQ(list_.weight, 1.0f);
    player_.Update(0.25f);
    EXPECT_FLOAT_EQ(list_.weight, 1.0f);

    // Faded out, an expression does nothing, not even fail on bones that do not exist.
    AnimTarget2NParams aim;
    // Both weights are zero: with a higher target weight the update would fade the expression in
    // and look up bone 999.
    aim.weight = aim.targetWeight = 0.0f;
    aim.boneKey = 999;
    list_.Append(&aim);
    player_.Update(0.1f);
    EXPECT_FALSE(aim.Failed());
    EXPECT_FALSE(list_.Failed());
}

TEST_F(AnimExpressionRig, TargetsMoveInAStraightLineOrTurnAtTheirSpeed)
{
    AnimTarget target;
    ExprTestSet(target, {1, 2, 3});
    RigExpectVector(target.current, {1, 2, 3}, 0, "time 0: reached at once");

    // Time 0 puts the current point at the origin, from where the timed move of the next line
    // starts.
    ExprTestSet(target, {0, 0, 0});
    ExprTestSet(target, {2, 4, 0}, 1.0f);
    target.Update(player_, 0.25f);
    RigExpectVector(target.current, {0.5f, 1, 0}, 1e-6f, "a quarter of the way");
    target.Update(player_, 0.25f);
    RigExpectVector(target.current, {1, 2, 0}, 1e-6f, "half-way, on the line");
    target.Update(player_, 0.5f);
    RigExpectVector(target.current, {2, 4, 0}, 0, "reached after 1 s");

    // A turn speed turns the current point by speed x dt toward the target's direction.
    ExprTestSet(target, {1, 0, 0});
    ExprTestSet(target, {0, 2, 0}, 1.0f);
    target.turnSpeed = std::numbers::pi_v<float> / 4;
    target.Update(player_, 1.0f);
    // The directions are 90 degrees apart and pi/4 per second covers 45 of them in 1 s. The length
    // is then midway between 1 and 2, so x and y are both 1.5 * 0.7071, about 1.061.
    const float h = std::sqrt(0.5f) * 1.5f;
    RigExpectVector(target.current, {h, h, 0}, 1e-5f, "an eighth of a turn, half-way in length");
    target.Update(player_, 1.0f);
    RigExpectVector(target.current, {0, 2, 0}, 0, "the last step lands on the target");

    // Attached to a bone, the target follows its model-space position.
    target.turnSpeed = 0;
    target.boneKey = kRigEnd;
    target.fadeTime = 0;
    target.Update(player_, 0.1f);
    RigExpectVector(target.current, {2, 0, 0}, 1e-6f, "bone position");
}

TEST_F(AnimExpressionRig, EachExpressionMovesTheChainAsAsked)
{
    AnimTarget2NParams aim;
    aim.boneKey = kRigRoot;
    aim.childKey = kRigMiddle;
    // Aiming uses only the direction: the child keeps its distance of 1 from the root and lands at
    // y = 1, not 3.
    ExprTestSet(aim.target, {0, 3, 0});
    list_.Append(&aim);
    player_.Update(0.0f);
    RigExpectVector(RigModelPosition(player_, 1).data(), {0, 1, 0}, 1e-5f, "aimed child");

    list_.Clear();
    AnimLinkParams link;
    link.boneKey = kRigEnd;
    ExprTestSet(link.target, {1, 1, 0.5f});
    list_.Append(&link);
    player_.Update(0.0f);
    RigExpectVector(RigModelPosition(player_, 2).data(), {1, 1, 0.5f}, 1e-5f, "linked bone");
    // The parent is back at its rest place although the aim above had moved it: an update does not
    // build on the previous one's pose.
    RigExpectVector(RigModelPosition(player_, 1).data(), {1, 0, 0}, 0, "its parent stays");

    list_.Clear();
    AnimAlign1NParams align;
    align.boneKey = kRigRoot;
    const float reference[3] = {1, 0, 0}, axis[3] = {0, 0, 1};
    std::copy(reference, reference + 3, align.reference);
    std::copy(axis, axis + 3, align.axis);
    list_.Append(&align);
    player_.Update(0.0f);
    RigExpectVector(RigModelPosition(player_, 1).data(), {0, 0, 1}, 1e-5f, "the reference turned onto the axis");
    EXPECT_FALSE(list_.Failed());
}

TEST_F(AnimExpressionRig, TwoBoneIKReachesATargetOrStretchesTowardIt)
{
    AnimIK3NParams ik;
    ik.rootKey = kRigRoot;
    ik.middleKey = kRigMiddle;
    ik.endKey = kRigEnd;
    list_.Append(&ik);

    // The target is about 1.414 from the root, within the chain's reach of 2.
    ExprTestSet(ik.target, {1, 1, 0});
    player_.Update(0.0f);
    ASSERT_FALSE(ik.Failed());
    RigExpectVector(RigModelPosition(player_, 2).data(), {1, 1, 0}, 1e-4f, "reached");

    // Beyond reach: the chain stretches to its length - 1e-6 toward the target.
    ExprTestSet(ik.target, {5, 1, 0});
    player_.Update(0.0f);
    ASSERT_FALSE(ik.Failed());
    const std::array<float, 3> end = RigModelPosition(player_, 2);
    const float length = std::sqrt(end[0] * end[0] + end[1] * end[1] + end[2] * end[2]);
    EXPECT_NEAR(length, 2.0f, 1e-4f);
    // The target's distance from the root is sqrt(25 + 1), about 5.099, so the end bone is
    // expected near (1.961, 0.392, 0).
    const float norm = std::sqrt(26.0f);
    RigExpectVector(end.data(), {2 * 5 / norm, 2 * 1 / norm, 0}, 1e-3f, "toward the target");
}

TEST_F(AnimExpressionRig, FailuresLeaveThePoseAndMarkTheList)
{
    AnimIK3NParams collinear;
    collinear.rootKey = kRigRoot;
    collinear.middleKey = kRigMiddle;
    collinear.endKey = kRigEnd;
    ExprTestSet(collinear.target, {3, 0, 0}); // on the line through root and middle bone
    AnimIK3NParams missing = collinear;
    // No bone of the chain has this key. The target set next is within reach, so the missing bone
    // alone makes this one fail.
    missing.endKey = 31;
    ExprTestSet(missing.target, {1, 1, 0});
    AnimLinkParams link; // still runs after the failures
    link.boneKey = kRigMiddle;
    ExprTestSet(link.target, {0, 0, 2});

    for (AnimIK3NParams* failing : {&collinear, &missing}) {
        list_.Clear();
        list_.Append(failing);
        player_.Update(0.0f);
        EXPECT_TRUE(failing->Failed());
        EXPECT_TRUE(list_.Failed());
        for (int bone = 0; bone < 3; ++bone)
            RigExpectVector(RigModelPosition(player_, bone).data(), {float(bone), 0, 0}, 0, "pose unchanged");
    }

    // The list still holds the expression with the missing bone from the loop's last pass, so the
    // link runs right behind a failure.
    list_.Append(&link);
    player_.Update(0.0f);
    EXPECT_TRUE(missing.Failed());
    EXPECT_FALSE(link.Failed());
    EXPECT_TRUE(list_.Failed());
    RigExpectVector(RigModelPosition(player_, 1).data(), {0, 0, 2}, 1e-5f, "the later expression ran");

    // The bits are cleared at the next evaluation that succeeds.
    list_.Clear();
    // An empty list counts as a successful evaluation and clears the list's own bit.
    player_.Update(0.0f);
    EXPECT_FALSE(list_.Failed());
}

} // namespace
