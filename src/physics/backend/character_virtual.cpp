/*
 * Moves a character shape through the physics world by casts and overlap queries. Both updates run
 * Recover to leave overlaps, Slide to travel along obstacles, then FindGround to classify the
 * support; the order matters, since casts start from position_ and the ground must be judged where
 * the move ended. ExtendedUpdate adds stair climbing and floor sticking. The helpers work on
 * shared members: Slide and Recover write position_, Slide may also trim velocity_, and FindGround
 * rewrites the ground fields and can lower position_.
 */
#include "physics/backend/character_virtual.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr float kCharacterTinyMove = 1.0e-6f;

Vec4 CharacterFlat(const Vec4& v) { return Vec4{v.x, v.y, v.z, 0.0f}; }

float CharacterLength(const Vec4& v) { return std::sqrt(Dot3(v, v)); }

} // namespace

CharacterVirtual::CharacterVirtual(const CharacterVirtualSettings& settings, const Vec4& position,
                                   const PhysicsQuat& rotation, uint64_t userData, PhysicsSystem* system)
    : settings_(settings), system_(system), position_(CharacterFlat(position)), rotation_(rotation),
      userData_(userData), cosMaxSlope_(std::cos(settings.maxSlopeAngle))
{
}

Matrix44 CharacterVirtual::ShapeTransform(const Vec4& position) const
{
    return MatrixFromRotationTranslation(rotation_, position + RotateVector(rotation_, settings_.shapeOffset));
}

// Both vectors must be of unit length for the cosine test. With a 45 degree limit the threshold is
// 0.707, so a slope of 30 degrees (0.866) passes.
bool CharacterVirtual::Walkable(const Vec4& normal) const { return Dot3(normal, settings_.up) >= cosMaxSlope_; }

bool CharacterVirtual::Cast(const Vec4& from, const Vec4& motion, const ObjectLayerFilter& layers,
                            const BodyFilter& bodies, ShapeCastHit& hit) const
{
    if (!system_ || !settings_.shape || CharacterLength(motion) < kCharacterTinyMove)
        return false;
    if (!system_->CastShape(*settings_.shape, ShapeTransform(from), motion, hit, layers, bodies))
        return false;
    // The normal faces the character.
    float len = CharacterLength(hit.normal);
    if (!(len > 0.0f))
        return false;
    hit.normal = hit.normal * (1.0f / len);
    hit.normal.w = 0.0f;
    if (Dot3(hit.normal, motion) > 0.0f)
        hit.normal = -hit.normal;
    return true;
}

// Returns the horizontal part of the motion that steep contacts took away, pointing into the
// obstacle, which ExtendedUpdate retries as a stair step. Each pass moves up to the next hit and
// carries on with the remainder bent along the surface; motion left after maxCollisionIterations
// is dropped.
Vec4 CharacterVirtual::Slide(Vec4 displacement, const ObjectLayerFilter& layers, const BodyFilter& bodies,
                             bool adjustVelocity)
{
    Vec4 blocked;
    const float padding = settings_.characterPadding;
    for (int32_t i = 0; i < settings_.maxCollisionIterations; ++i) {
        const float len = CharacterLength(displacement);
        if (len < kCharacterTinyMove)
            break;
        ShapeCastHit hit;
        if (!Cast(position_, displacement, layers, bodies, hit)) {
            position_ = position_ + displacement;
            break;
        }
        // Stop short of the hit by the padding, measured along the normal.
        const float along = -Dot3(displacement * (1.0f / len), hit.normal);
        // The padding is a distance along the normal, so it is stretched along the path: 0.02 at
        // 60 degrees from the normal has an along of 0.5 and backs off 0.04. Very shallow contacts
        // skip it, as the quotient would grow huge.
        const float back = along > 1e-3f ? padding / along : 0.0f;
        const float travelled = std::max(0.0f, hit.fraction * len - back);
        position_ = position_ + displacement * (travelled / len);
        Vec4 rest = displacement * (1.0f - travelled / len);
        const float into = Dot3(rest, hit.normal);
        if (into < 0.0f) {
            if (!Walkable(hit.normal)) {
                Vec4 lost = hit.normal * into;
                lost = lost - settings_.up * Dot3(lost, settings_.up);
                blocked = blocked + lost;
            }
            rest = rest - hit.normal * into;
            if (!adjustVelocity)
                rest = rest - settings_.up * Dot3(rest, settings_.up); // a stair probe moves level
        }
        if (adjustVelocity) {
            // Taking out the part into the surface keeps the next update from pushing against it
            // again.
            const float v = Dot3(velocity_, hit.normal);
            if (v < 0.0f)
                velocity_ = velocity_ - hit.normal * v;
        }
        displacement = CharacterFlat(rest);
    }
    return blocked;
}

void CharacterVirtual::Recover(const ObjectLayerFilter& layers, const BodyFilter& bodies)
{
    if (!system_ || !settings_.shape)
        return;
    // Each pass resolves only the deepest overlap and queries again, since one push can cure or
    // cause others. After four passes a remainder is left as it is; overlaps within the tolerance
    // are ignored.
    for (int32_t i = 0; i < 4; ++i) {
        std::vector<CollideShapeHit> hits;
        system_->CollideShape(*settings_.shape, ShapeTransform(position_), hits, layers, bodies);
        const CollideShapeHit* deepest = nullptr;
        for (const CollideShapeHit& h : hits)
            if (h.penetrationDepth > settings_.collisionTolerance &&
                (!deepest || h.penetrationDepth > deepest->penetrationDepth))
                deepest = &h;
        if (!deepest)
            return;
        Vec4 n = CharacterFlat(deepest->normal);
        const float len = CharacterLength(n);
        if (!(len > 0.0f))
            return;
        n = n * (1.0f / len);
        position_ = position_ + n * deepest->penetrationDepth;
    }
}

void CharacterVirtual::FindGround(const ObjectLayerFilter& layers, const BodyFilter& bodies)
{
    groundState_ = GroundState::InAir;
    groundBody_ = BodyID();
    groundVelocity_ = Vec4{};
    groundNormal_ = settings_.up;
    const float reach = settings_.characterPadding + settings_.predictiveContactDistance * 0.5f;
    ShapeCastHit hit;
    if (!Cast(position_, settings_.up * -reach, layers, bodies, hit))
        return;
    // Only contacts below the supporting plane carry the character.
    const Vec4 local = hit.contactPoint - position_;
    // The contact is taken relative to position_ in world axes. With an up normal and a constant
    // of -0.3, one 0.2 high passes and one 0.4 high is ignored.
    if (Dot3(local, settings_.supportingPlaneNormal) + settings_.supportingPlaneConstant > 0.0f)
        return;
    groundBody_ = hit.bodyID;
    groundNormal_ = hit.normal;
    groundState_ = Walkable(hit.normal) ? GroundState::OnGround : GroundState::OnSteepGround;
    if (system_->GetMotionType(hit.bodyID) != EMotionType::Static) {
        // The velocity of the touched point includes the body's spin, so a turning platform counts
        // as moving at its rim.
        const Vec4 r = CharacterFlat(hit.contactPoint - system_->GetCenterOfMassPosition(hit.bodyID));
        groundVelocity_ =
            CharacterFlat(system_->GetLinearVelocity(hit.bodyID) + Cross3(system_->GetAngularVelocity(hit.bodyID), r));
    }
    // Keep the padding between the character and its ground.
    const float gap = hit.fraction * reach;
    // With a reach of 0.07, a fraction of 0.5 means a gap of 0.035; at a padding of 0.02 the
    // character is lowered by 0.015. A smaller gap isn't widened.
    if (groundState_ == GroundState::OnGround && gap > settings_.characterPadding)
        position_ = position_ - settings_.up * (gap - settings_.characterPadding);
}

void CharacterVirtual::Update(float dt, const Vec4& gravity, const ObjectLayerFilter& layers, const BodyFilter& bodies)
{
    (void)gravity; // pushing dynamic bodies under the character is left out
    if (!(dt > 0.0f))
        return;
    Recover(layers, bodies);
    Slide(velocity_ * dt, layers, bodies, true);
    FindGround(layers, bodies);
    if (groundState_ == GroundState::OnGround) {
        // Standing: the velocity keeps no part into the ground.
        const Vec4 relative = velocity_ - groundVelocity_;
        // Measured against the ground's own velocity: standing still on a lift rising at 1 gives
        // -1, and the character takes on the 1.
        const float into = Dot3(relative, groundNormal_);
        if (into < 0.0f)
            velocity_ = velocity_ - groundNormal_ * into;
    }
}

void CharacterVirtual::ExtendedUpdate(float dt, const Vec4& gravity, const CharacterExtendedUpdateSettings& settings,
                                      const ObjectLayerFilter& layers, const BodyFilter& bodies)
{
    if (!(dt > 0.0f))
        return;
    // Read before FindGround overwrites the state; both extra steps apply only to a character that
    // began the update supported.
    const bool wasOnGround = groundState_ == GroundState::OnGround;
    const Vec4 desired = velocity_ * dt;
    Recover(layers, bodies);
    const Vec4 blocked = Slide(desired, layers, bodies, true);
    FindGround(layers, bodies);

    // Stairs: a supported character that steep contacts held back moves the blocked part
    // again from a step higher, and keeps it when walkable ground lies ahead (at least the
    // forward test distance on) and it lands.
    const float stepUp = CharacterLength(settings.walkStairsStepUp);
    const float blockedLength = CharacterLength(blocked);
    if (wasOnGround && stepUp > 0.0f && blockedLength > kCharacterTinyMove) {
        const Vec4 before = position_;
        const Vec4 velocityBefore = velocity_;
        const Vec4 forwardDirection = blocked * (1.0f / blockedLength);
        ShapeCastHit hit;
        Vec4 up = settings.walkStairsStepUp;
        // Under a low ceiling the lift is cut: a step of 0.4 that hits at 0.5 with a padding of
        // 0.02 keeps 0.45 of its height, 0.18.
        if (Cast(position_, up, layers, bodies, hit))
            up = up * std::max(0.0f, hit.fraction - settings_.characterPadding / stepUp);
        position_ = position_ + up;
        const Vec4 fromUp = position_;
        Slide(blocked, layers, bodies, false);
        const Vec4 moved = position_ - fromUp;
        const float progress = CharacterLength(moved - settings_.up * Dot3(moved, settings_.up));
        const Vec4 down = (up + settings.walkStairsStepDownExtra) * -1.0f - settings_.up * settings_.characterPadding;
        bool accepted = false;
        if (progress >= settings.walkStairsMinStepForward) {
            // The ground a little further on must be walkable; a short move checks there.
            const float extra = std::max(0.0f, settings.walkStairsStepForwardTest - progress);
            Vec4 probe = position_;
            if (extra > 0.0f) {
                // Slide moves position_ itself, so the look ahead must be undone; only probe keeps
                // the result.
                const Vec4 savedPosition = position_;
                Slide(forwardDirection * extra, layers, bodies, false);
                probe = position_;
                position_ = savedPosition;
            }
            ShapeCastHit ahead;
            // Only the ground ahead has its slope tested. Under the character a hit of any slope
            // will do, since the edge of a step can return a steep normal there.
            if (Cast(probe, down, layers, bodies, ahead) && Walkable(ahead.normal) &&
                Cast(position_, down, layers, bodies, hit)) {
                position_ = position_ + down * hit.fraction + settings_.up * settings_.characterPadding;
                accepted = true;
            }
        }
        velocity_ = velocityBefore;
        // A rejected step returns to where the first FindGround left the character, so that ground
        // result still fits.
        if (accepted)
            FindGround(layers, bodies);
        else
            position_ = before;
    }

    // Stick to the floor: a character that walked off its ground (not upwards) drops back
    // onto walkable ground within the step down.
    if (wasOnGround && groundState_ != GroundState::OnGround && Dot3(velocity_, settings_.up) <= 0.0f) {
        ShapeCastHit hit;
        const Vec4 down = settings.stickToFloorStepDown;
        if (Cast(position_, down, layers, bodies, hit) && Walkable(hit.normal)) {
            position_ = position_ + down * hit.fraction + settings_.up * settings_.characterPadding;
            FindGround(layers, bodies);
        }
    }
    (void)gravity;
}

// Renews the ground state without applying velocity, though both calls may still shift position_.
void CharacterVirtual::RefreshContacts(const ObjectLayerFilter& layers, const BodyFilter& bodies)
{
    Recover(layers, bodies);
    FindGround(layers, bodies);
}
