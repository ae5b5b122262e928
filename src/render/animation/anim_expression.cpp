/*
 * Adjusts the blended pose after the layers: aligning an axis, aiming one bone at a target,
 * bending a two-bone chain, or placing a bone at a point. An Evaluate fades its weight, looks up
 * its bones, reads their model transforms from the player and brings the goal into a bone's frame
 * through an inverse. The result goes to RotateBone, AimBone or SetBoneFromMatrix, which edit the
 * player's main pose. Since GetBoneTransform rebuilds transforms from that pose at each call, an
 * expression sees the edits of those before it, so the order of the chain matters.
 */
#include "render/animation/anim_expression.h"

#include "render/animation/anim_math.h"
#include "render/animation/anim_player.h"
#include "render/animation/anim_skeleton.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr float kExpressionEpsilon = 0.000001f;

float ExprLength(const float* v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

void ExprCross(float* out, const float* a, const float* b)
{
    // The components go through locals, so out may be the same array as a or b.
    const float x = a[1] * b[2] - a[2] * b[1];
    const float y = a[2] * b[0] - a[0] * b[2];
    const float z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// v normalised, or fallback when it is shorter than 1e-6.
void ExprNormalizeOr(float* out, const float* v, float fx, float fy, float fz)
{
    const float l = ExprLength(v);
    if (l < kExpressionEpsilon) {
        out[0] = fx;
        out[1] = fy;
        out[2] = fz;
        return;
    }
    out[0] = v[0] / l;
    out[1] = v[1] / l;
    out[2] = v[2] / l;
}

int32_t ExprBone(const AnimPlayer& player, uint32_t key)
{
    return FindBoneIndex(player.Skeleton(), key);
}

// Model transform of a bone and its inverse; false when it is not invertible.
bool ExprModelInverse(const AnimPlayer& player, int32_t bone, float* model, float* inverse)
{
    // With -1 as the stop the walk runs up past the root, which gives bone space to model space.
    player.GetBoneTransform(model, -1, bone);
    return AnimMatrixInvert(inverse, model);
}

} // namespace

// ---- targets ------------------------------------------------------------------------------------

void AnimTarget::Set(const float* point, float time)
{
    // Without this, the next Update would replace the point by the position of the bone followed
    // before.
    boneKey = kNoBone;
    target[0] = point[0];
    target[1] = point[1];
    target[2] = point[2];
    target[3] = 0.0f;
    fadeTime = time;
    // Any other time leaves current where it is, so a new target set during a fade continues from
    // the point reached so far.
    if (time == 0.0f)
        std::copy(target, target + 3, current);
    turnSpeed = 0.0f;
}

// A nonzero turnSpeed swings current around the model origin and leaves fadeTime untouched;
// otherwise current closes the gap in a straight line over the time left.
void AnimTarget::Update(const AnimPlayer& player, float dt)
{
    // A followed bone refreshes the target at each call. While its key is not found, the last
    // target stays in force.
    if (boneKey != kNoBone) {
        const int32_t bone = ExprBone(player, boneKey);
        if (bone >= 0) {
            float m[16];
            player.GetBoneTransform(m, -1, bone);
            std::copy(m + 12, m + 15, target);
        }
    }
    if (turnSpeed != 0.0f) {
        float h[3], g[3], axis[3];
        ExprNormalizeOr(h, current, 0.0f, 0.0f, 1.0f);
        ExprNormalizeOr(g, target, 0.0f, 0.0f, 1.0f);
        float cross[3];
        ExprCross(cross, h, g);
        // Opposite directions have a vanishing cross product and so no axis of their own; Y stands
        // in for it.
        ExprNormalizeOr(axis, cross, 0.0f, 1.0f, 0.0f);
        const float d = h[0] * g[0] + h[1] * g[1] + h[2] * g[2];
        // Rounding can push the dot product just outside -1 to 1, where acos gives NaN.
        const float angle = d > 1.0f ? 0.0f : d < -1.0f ? std::numbers::pi_v<float> : std::acos(d);
        const float step = turnSpeed * dt;
        if (angle > step && angle > 0.00001f) {
            // Turn by this frame's step toward the target direction (Rodrigues' rotation),
            // the length moving by the same share.
            const float f = step / angle;
            const float c = std::cos(step), s = std::sin(step);
            float kxh[3];
            ExprCross(kxh, axis, h);
            const float kdh = axis[0] * h[0] + axis[1] * h[1] + axis[2] * h[2];
            const float length = (1.0f - f) * ExprLength(current) + f * ExprLength(target);
            for (int i = 0; i < 3; ++i)
                current[i] = (h[i] * c + kxh[i] * s + axis[i] * kdh * (1.0f - c)) * length;
        } else {
            std::copy(target, target + 3, current);
        }
        return;
    }
    if (dt < fadeTime && fadeTime != 0.0f) {
        // Dividing by the time left keeps the speed constant: a gap of 10 with 1 s left moves 2.5
        // at dt 0.25, and the next call moves 7.5 / 0.75 * 0.25, again 2.5.
        for (int i = 0; i < 3; ++i)
            current[i] += (target[i] - current[i]) / fadeTime * dt;
        fadeTime -= dt;
    } else {
        fadeTime = 0.0f;
        std::copy(target, target + 3, current);
    }
}

// ---- the base and the list ----------------------------------------------------------------------

AnimExpression::~AnimExpression() = default;

void AnimExpression::FadeWeight(float dt)
{
    if (dt < fadeTime) {
        weight += (targetWeight - weight) / fadeTime * dt;
        fadeTime -= dt;
    } else {
        // This also runs at each call when no fade is set, so a weight written directly lasts only
        // if targetWeight is given the same value.
        weight = targetWeight;
        fadeTime = 0.0f;
    }
}

bool AnimExpression::BeginEvaluation(float dt)
{
    flags &= ~kFailed;
    FadeWeight(dt);
    return !(weight < kExpressionEpsilon);
}

void AnimExpressionList::Append(AnimExpression* expression)
{
    if (!expression)
        return;
    // The expression must not already be in this chain: clearing its next pointer would cut off
    // its followers, and the walk below would then link it to itself.
    expression->next = nullptr;
    AnimExpression** link = &next;
    while (*link)
        link = &(*link)->next;
    *link = expression;
}

void AnimExpressionList::Evaluate(AnimPlayer& player, float dt)
{
    // The list's own weight neither scales nor gates its expressions.
    flags &= ~kFailed;
    FadeWeight(dt);
    for (AnimExpression* e = next; e; e = e->next) {
        e->Evaluate(player, dt);
        if (e->Failed())
            flags |= kFailed;
    }
}

// ---- expressions --------------------------------------------------------------------------------

void AnimAlign1NParams::Evaluate(AnimPlayer& player, float dt)
{
    if (!BeginEvaluation(dt))
        return;
    const int32_t bone = ExprBone(player, boneKey);
    if (bone < 0) {
        flags |= kFailed;
        return;
    }
    float model[16], inverse[16];
    ExprModelInverse(player, bone, model, inverse); // a singular transform leaves the zero matrix
    float v[3];
    // The axis is taken from model space into the bone's frame, where reference is given. A zero
    // matrix makes v zero, so AnimRotationBetween returns the identity and the bone keeps its
    // rotation.
    AnimTransformDirection(v, axis, inverse);
    float q[4];
    AnimRotationBetween(q, reference, v, weight);
    player.RotateBone(bone, q);
}

void AnimTarget2NParams::Evaluate(AnimPlayer& player, float dt)
{
    flags &= ~kFailed;
    FadeWeight(dt);
    // Runs before the weight test, so the target keeps moving while the expression is faded out.
    target.Update(player, dt);
    if (weight < kExpressionEpsilon)
        return;
    const int32_t bone = ExprBone(player, boneKey);
    const int32_t child = ExprBone(player, childKey);
    float model[16], inverse[16];
    if (bone < 0 || child < 0 || !ExprModelInverse(player, bone, model, inverse)) {
        flags |= kFailed;
        return;
    }
    float v[3];
    AnimTransformPoint(v, target.current, inverse);
    player.AimBone(bone, child, v, weight);
}

void AnimIK3NParams::Evaluate(AnimPlayer& player, float dt)
{
    flags &= ~kFailed;
    FadeWeight(dt);
    if (weight < kExpressionEpsilon)
        return;
    // Comes after the weight test, unlike in AnimTarget2NParams: a faded-out chain leaves its
    // target's movement where it stood.
    target.Update(player, dt);
    const int32_t a = ExprBone(player, rootKey);
    const int32_t b = ExprBone(player, middleKey);
    const int32_t c = ExprBone(player, endKey);
    float ma[16], mb[16], mc[16], n[16];
    if (a < 0 || b < 0 || c < 0 || !ExprModelInverse(player, a, ma, n)) {
        flags |= kFailed;
        return;
    }
    player.GetBoneTransform(mb, -1, b);
    player.GetBoneTransform(mc, -1, c);

    // Everything in the root bone's frame.
    float t[3], e[3];
    AnimTransformPoint(t, target.current, n);
    AnimTransformPoint(e, mb + 12, n);
    float K = ExprLength(t);
    const float L = ExprLength(e);
    const float bc[3] = {mc[12] - mb[12], mc[13] - mb[13], mc[14] - mb[14]};
    const float Q = ExprLength(bc);
    if (K <= kExpressionEpsilon || L <= kExpressionEpsilon) {
        flags |= kFailed;
        return;
    }
    const float nt[3] = {t[0] / K, t[1] / K, t[2] / K};
    const float d[3] = {e[0] / L, e[1] / L, e[2] / L};
    float m[3];
    // m is the normal of the bending plane. Its cross product with nt below points to the side
    // where the middle bone already lies, so the bend does not flip over.
    ExprCross(m, nt, d);
    const float lm = ExprLength(m);
    if (lm <= kExpressionEpsilon) {
        flags |= kFailed; // the target lies on the line through root and middle bone
        return;
    }
    for (float& v : m)
        v /= lm;
    // A target out of reach is treated as lying just short of full stretch, where R would equal L;
    // the direction to it stays the same.
    if (K > Q + L)
        K = Q + L - kExpressionEpsilon;
    // R is the distance along the target line to the foot of the perpendicular from the middle
    // bone, and U is its height. For L 5, Q 5 and K 8, R is 4 and U is 3.
    const float R = (L * L - Q * Q + K * K) / (2.0f * K);
    // The foot must fall between root and target. L 3, Q 5 and K 4 give R 0 and are refused; NaN
    // fails the test as well.
    if (!(R <= K && R <= L && R >= kExpressionEpsilon)) {
        flags |= kFailed;
        return;
    }
    const float U = std::sqrt(std::max(0.0f, L * L - R * R));
    float mxn[3];
    ExprCross(mxn, m, nt);
    const float middle[3] = {R * nt[0] + U * mxn[0], R * nt[1] + U * mxn[1], R * nt[2] + U * mxn[2]};
    player.AimBone(a, b, middle, weight);

    float mb2[16], nb[16];
    // Aiming the root has moved the middle bone, so its transform is read afresh; mb is out of
    // date here.
    if (!ExprModelInverse(player, b, mb2, nb)) {
        flags |= kFailed;
        return;
    }
    float tb[3];
    AnimTransformPoint(tb, target.current, nb);
    player.AimBone(b, c, tb, weight);
}

void AnimLinkParams::Evaluate(AnimPlayer& player, float dt)
{
    flags &= ~kFailed;
    FadeWeight(dt);
    target.Update(player, dt);
    if (weight < kExpressionEpsilon)
        return;
    const int32_t bone = ExprBone(player, boneKey);
    if (bone < 0) {
        flags |= kFailed;
        return;
    }
    float m[16];
    player.GetBoneTransform(m, -1, bone);
    // The bone keeps its own axes in model space and takes just its position from the target.
    m[12] = target.current[0];
    m[13] = target.current[1];
    m[14] = target.current[2];
    float x[16];
    const int32_t parent = player.Skeleton()->Parent(uint32_t(bone));
    if (parent >= 0) {
        float p[16], inverse[16];
        if (!ExprModelInverse(player, parent, p, inverse)) {
            flags |= kFailed;
            return;
        }
        AnimMatrixMultiply(x, inverse, m);
    } else {
        std::memcpy(x, m, 64);
    }
    player.SetBoneFromMatrix(bone, x, weight);
}
