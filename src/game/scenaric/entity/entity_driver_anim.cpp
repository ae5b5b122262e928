// The driver's per-frame animation: the wheel turned by the filtered steering, the lean with
// the car's acceleration, the hand reaching for the gear lever and moving it through its
// pattern, the motorbike's riding blend and foot-down stance, and the inverse kinematics
// targets towards the vehicle's dummies.
#include "game/scenaric/entity/entity_driver.h"

#include "game/scenaric/gs_scenaric.h"
#include "game/avatar/avatar_clothes.h"
#include "game/vehicle/car_state.h"
#include "render/animation/anim_set.h"
#include "render/hierarchy_node.h"
#include "world/gs_world_streaming.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The value moved toward the target by at most rate x dt.
float DriverApproach(float value, float target, float rate, float dt)
{
    // The difference is limited to one step either way, so the result lands exactly on the
    // target's side and does not overshoot. From 0 towards 1 at rate 2.5, a step of 0.1 s gives
    // 0.25, and the whole way takes 0.4 s. A step of zero length changes nothing. The product rate
    // x dt must not be negative, because std::clamp needs its lower bound below its upper one.
    const float step = rate * dt;
    return value + std::clamp(target - value, -step, step);
}

// Matrices here hold their axes in rows, so a rotation placed first in MatrixMultiply acts in the
// local space of the second matrix. The callers use this to tilt a lever or the driver about its
// own X axis without moving its position.
Matrix44 DriverRotationX(float angle)
{
    // Only rows 1 and 2 are written below; rows 0 and 3 rely on a default-constructed matrix being
    // the identity.
    Matrix44 r;
    const float c = std::cos(angle), s = std::sin(angle);
    r.row[1] = {0, c, s, 0};
    r.row[2] = {0, -s, c, 0};
    return r;
}

// The car state's render matrix (relative to the floating world origin).
Matrix44 DriverRenderMatrix(const CarState& car)
{
    Matrix44 m = car.motion.worldTransform;
    // Only the translation is shifted by the origin; the axes stay as they are in the world
    // transform.
    const Vec4 origin = WorldOrigin();
    m.row[3] = {m.row[3].x - origin.x, m.row[3].y - origin.y, m.row[3].z - origin.z, 1.0f};
    return m;
}

// Sets an inverse kinematics target and switches its weight at once: weight and target weight get
// the same value and the fade time is zero. A null point leaves the previous target position in
// place, so callers pass it together with weight 0.
void DriverSetTarget(AnimExpression& expression, AnimTarget& target, const Vec4* point, float weight)
{
    if (point) {
        const float p[3] = {point->x, point->y, point->z};
        target.Set(p, 0.0f);
    }
    expression.weight = expression.targetWeight = weight;
    expression.fadeTime = 0.0f;
}

// Cubic Bezier in Bernstein form: d = 0 gives s, d = 1 gives e, and d = 0.5 weighs the four points
// by 1/8, 3/8, 3/8 and 1/8. The curve passes through s and e but is only pulled towards c1 and c2.
Vec4 DriverBezier(const Vec4& s, const Vec4& c1, const Vec4& c2, const Vec4& e, float d)
{
    const float u = 1.0f - d;
    return s * (u * u * u) + c1 * (3.0f * d * u * u) + c2 * (3.0f * d * d * u) + e * (d * d * d);
}

// A matrix blended from a to b by t: the rotation by a quaternion slerp along the shorter arc
// (the target's rotation when the arc is too small), the translation of b.
Matrix44 DriverBlendMatrix(const Matrix44& a, const Matrix44& b, float t)
{
    // The conversion takes the square root of whichever component is large (w when the trace is
    // positive, else the one of the greatest diagonal element), so the divisor s stays well away
    // from zero. The inputs must be pure rotations, as any scale would distort the quaternion.
    auto toQuat = [](const Matrix44& m, float q[4]) {
        const float tr = m.row[0].x + m.row[1].y + m.row[2].z;
        if (tr > 0.0f) {
            const float s = std::sqrt(tr + 1.0f) * 2.0f;
            q[3] = 0.25f * s;
            q[0] = (m.row[1].z - m.row[2].y) / s;
            q[1] = (m.row[2].x - m.row[0].z) / s;
            q[2] = (m.row[0].y - m.row[1].x) / s;
        } else if (m.row[0].x > m.row[1].y && m.row[0].x > m.row[2].z) {
            const float s = std::sqrt(1.0f + m.row[0].x - m.row[1].y - m.row[2].z) * 2.0f;
            q[3] = (m.row[1].z - m.row[2].y) / s;
            q[0] = 0.25f * s;
            q[1] = (m.row[1].x + m.row[0].y) / s;
            q[2] = (m.row[2].x + m.row[0].z) / s;
        } else if (m.row[1].y > m.row[2].z) {
            const float s = std::sqrt(1.0f + m.row[1].y - m.row[0].x - m.row[2].z) * 2.0f;
            q[3] = (m.row[2].x - m.row[0].z) / s;
            q[0] = (m.row[1].x + m.row[0].y) / s;
            q[1] = 0.25f * s;
            q[2] = (m.row[2].y + m.row[1].z) / s;
        } else {
            const float s = std::sqrt(1.0f + m.row[2].z - m.row[0].x - m.row[1].y) * 2.0f;
            q[3] = (m.row[0].y - m.row[1].x) / s;
            q[0] = (m.row[2].x + m.row[0].z) / s;
            q[1] = (m.row[2].y + m.row[1].z) / s;
            q[2] = 0.25f * s;
        }
    };
    float qa[4], qb[4], q[4];
    toQuat(a, qa);
    toQuat(b, qb);
    float cosine = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
    // A quaternion and its negative are the same rotation; flipping the second one when the dot
    // product is negative makes the blend take the shorter way round.
    if (cosine < 0.0f) {
        cosine = -cosine;
        for (float& c : qb)
            c = -c;
    }
    // Rounding can push the dot product of two equal rotations slightly above 1, for which acos
    // would return NaN.
    const float angle = std::acos(std::min(cosine, 1.0f));
    const float sine = std::sin(angle);
    // After the sign flip the angle is at most a quarter turn, so a tiny sine means nearly equal
    // rotations. Dividing by it is avoided by taking the second rotation, whatever t is.
    if (sine < 1e-4f) {
        std::copy(qb, qb + 4, q);
    } else {
        const float wa = std::sin((1.0f - t) * angle) / sine, wb = std::sin(t * angle) / sine;
        for (int i = 0; i < 4; ++i)
            q[i] = wa * qa[i] + wb * qb[i];
    }
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    Matrix44 m;
    m.row[0] = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y), 0};
    m.row[1] = {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x), 0};
    m.row[2] = {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y), 0};
    // The position is not interpolated: even at t = 0 the result stands at b, and only the
    // orientation moves gradually.
    m.row[3] = b.row[3];
    return m;
}

// Passes weights and positions to the clips already playing on a layer, without starting any. A
// layer that does not exist is skipped, and records beyond the eighth are dropped to fit the local
// array.
void DriverWriteEntries(AnimPlayer& player, int32_t layer, const DriverLayerRecord* records, int32_t count)
{
    if (!player.FindLayer(layer))
        return;
    AnimEntry entries[8];
    count = std::min(count, 8);
    for (int32_t i = 0; i < count; ++i) {
        entries[i].weight = records[i].weight;
        entries[i].phase = records[i].position;
    }
    player.SetEntryWeights(layer, entries, count);
}

} // namespace

// Returns the steering value that the animation follows, chosen by who drives: an average of the
// last four steps for an AI vehicle, the raw input for others, and an exponentially smoothed value
// for the player's car. It also advances the clock of the hand transition, so it must run once per
// animation step and before UpdateShiftHand and UpdateCarIK read that clock.
float EntityDriver::FilterSteering(float e)
{
    hand.elapsed += e;
    const float s = carState ? carState->drivingInputs[4] : 0.0f;
    // The sum is kept running: the oldest sample leaves as the new one enters, and the mask wraps
    // the index at four. This happens before the branches, so the average is current whichever of
    // them returns.
    steeringSum = steeringSum - steeringRing[steeringNext] + s;
    steeringRing[steeringNext] = s;
    steeringNext = (steeringNext + 1) & 3;
    if (carState && carState->aiVehicle)
        return steeringSum * 0.25f;
    DriverVehicleHooks& hooks = GetDriverVehicleHooks();
    if (!carState || !hooks.playerDriven || !hooks.playerDriven(*carState))
        return s;
    // The fraction applied is about 6 x e, and the condition keeps it below 1 so that the value
    // cannot jump past the input. At e = 1/60 s it is 0.1: a tenth of the remaining difference is
    // covered in that step.
    if (0.3f * e < 0.05f)
        smoothedSteering += (s - smoothedSteering) * e * 0.3f * 19.999998f;
    return smoothedSteering;
}

void EntityDriver::UpdateSteeringWheel(float filtered, float e)
{
    // Maps steering from -1..1 to a clip position from 0 to just under 1: 0 becomes 0.4999975 and
    // 1 becomes 0.999995.
    const float w = (filtered + 1.0f) * 0.4999975f;
    if (steeringNode) {
        // The wheel turns by 1.15 radians at full lock, with the sign opposite to the steering: -1
        // gives +1.15, 0 gives about 0. The matrix is this turn about the wheel's own Z axis
        // followed by a fixed tilt of 0.26 radians about X. Only the position comes from the saved
        // matrix, not its rotation.
        const float a = -(w * 2.3f - 1.15f);
        const float ca = std::cos(a), sa = std::sin(a);
        const float ct = std::cos(0.26f), st = std::sin(0.26f);
        Matrix44 m;
        m.row[0] = {ca, ct * sa, st * sa, 0};
        m.row[1] = {-sa, ct * ca, st * ca, 0};
        m.row[2] = {0, -st, ct, 0};
        m.row[3] = steeringSaved.row[3];
        const AvatarViewCamera camera = GetAvatarViewCamera();
        // The height byte shifts the wheel vertically by -0.1 at 0, nothing at 127 and about +0.1
        // at 254. As the position is taken afresh from the saved matrix each step, the shift does
        // not add up.
        if (camera.valid && (camera.viewFlags & 0x40000u))
            m.row[3].y += float(camera.heightByte) * 0.0007874016f - 0.1f;
        steeringNode->local = m;
        steeringNode->dirty = true;
        // The children's matrices depend on this node, so they are refreshed now, before the hand
        // targets are computed from the vehicle's dummies.
        HierarchyNode::UpdateChildren(steeringNode);
    }
    // Layer 0: idle while standing with a straight wheel.
    const float speed = carState ? carState->motion.speed : 0.0f;
    const float idle = speed < 4.0f && std::fabs(filtered) < 0.001f ? 1.0f : 0.0f;
    // At 2.5 per second the change between idle and steering takes 0.4 s. The two weights of the
    // layer add up to 1 throughout.
    idleBlend = DriverApproach(idleBlend, idle, 2.5f, e);
    carLayer0[0] = {idleBlend, 2.0f};
    carLayer0[1] = {1.0f - idleBlend, w};
    DriverWriteEntries(animPlayer, 0, carLayer0, 2);
}

// Records the angle in every case, but moves the lever node only for a manual gearbox that has
// one. The rotation is applied to the saved matrix and not to the current one, so repeated calls
// do not accumulate.
void EntityDriver::SetLeverAngle(float angle)
{
    leverAngle = angle;
    if (gearboxKind != kGearboxManual || !leverNode)
        return;
    leverNode->local = MatrixMultiply(DriverRotationX(angle), leverSaved);
    leverNode->dirty = true;
    HierarchyNode::UpdateChildren(leverNode);
}

// Follows the gearbox through three stages: hand on the wheel, reaching, and moving the lever. Its
// results are gearState, which UpdateShiftHand reads to move the lever, and handState, where 1
// means the wheel and 2 the lever. Only a manual gearbox asks for 2.
void EntityDriver::UpdateGearState(float e)
{
    // The wheel is the default on every call, so the hand goes back to it when the driver is held
    // or no gearbox can be read; gearState then stays where it was.
    handState = 1;
    DriverVehicleHooks& hooks = GetDriverVehicleHooks();
    DriverGearbox box;
    if (!carState || held || !hooks.gearbox || !hooks.gearbox(*carState, &box))
        return;
    const bool manual = gearboxKind == kGearboxManual;
    const int32_t g = box.gear, p = box.phase;
    const float c = box.indicator;
    switch (gearState) {
    case kGearOnWheel:
        // A shift in progress starts the reach, and so does an engaged gear other than 0 once the
        // indicator falls below 5. Returning needs the indicator above 7, and the gap between the
        // two keeps the hand from wavering around one threshold.
        if ((p == 1 && storedGear != 0 && c < 5.0f) || p == 3 || p == 5) {
            gearState = kGearReach;
            gearTimer = 0.0f;
            if (manual)
                handState = 2;
        }
        storedGear = g;
        // At rest the lever stands in one of two positions: odd gears and gear 0 use the second
        // angle, even gears the first.
        if (manual)
            SetLeverAngle((g & 1) || g == 0 ? leverAngles[1] : leverAngles[0]);
        break;
    case kGearMoveEven:
    case kGearMoveOdd:
        if (manual)
            handState = 2;
        if (p == 1 && c > 7.0f)
            gearState = kGearOnWheel;
        // With a manual gearbox the state names the parity of the gear being left: going from 2 to
        // 3 gives kGearMoveEven, from 3 to 4 kGearMoveOdd. This runs after the return test, so a
        // gear change in the same step wins over going back to the wheel. For the other gearboxes
        // the same two states stand for upshift and downshift.
        if (manual) {
            if (g != storedGear) {
                const int32_t previous = storedGear;
                storedGear = g;
                gearState = kGearMoveEven + (previous & 1);
            }
        } else if (p == 5) {
            gearState = kGearMoveOdd;
        } else if (p == 3) {
            gearState = kGearMoveEven;
        }
        break;
    case kGearReach:
        gearTimer += e;
        if (manual)
            handState = 2;
        // handState is 2 here only for a manual gearbox, so only that one returns directly from
        // the reach, and not before the hand has been away for a second.
        if (p == 1 && c > 7.0f && handState == 2 && gearTimer >= 1.0f) {
            gearState = kGearOnWheel;
        } else if (!manual) {
            if (p == 3) {
                gearState = kGearMoveEven;
                // The pulse is raised once, on leaving the reach stage, and UpdateShiftHand clears
                // it when the shift animation has run through.
                upshiftPulse = true;
            } else if (p == 5) {
                gearState = kGearMoveOdd;
                downshiftPulse = true;
            }
        } else if (p == 3 || p == 5) {
            // The stored gear is still the one being left, so its parity picks the same state as a
            // gear change would in the move stage.
            gearState = kGearMoveEven + (storedGear & 1);
        }
        break;
    default: gearState = kGearOnWheel; break;
    }
}

// Turns the states chosen by UpdateGearState into the hand's progress, the lever's angle and the
// records and weights of layers 4 to 6, which UpdateCarLayers then sends to the player. It has to
// run between those two methods, and before UpdateCarIK, which uses the transition started here.
void EntityDriver::UpdateShiftHand(float e)
{
    if (handState == 2 && previousHandState != 2)
        transitionTime = 0.3f;
    previousReach = reach;
    reach = DriverApproach(reach, handState == 2 ? 1.0f : 0.0f, 1.0f / transitionTime, e);
    // Reach is held at 0.98 until the hand's path has ended. The lever moves only above 0.99, so
    // it cannot start before the hand has arrived.
    if (handState == 2 && reach > 0.98f && hand.elapsed * hand.rate < 1.0f)
        reach = 0.98f;
    // A new transition starts from the hand's last target point and not from the wheel or the
    // lever, so a change of direction halfway causes no jump.
    if (handState != previousHandState) {
        hand.elapsed = e;
        hand.rate = 1.0f / transitionTime;
        hand.leavingWheel = previousHandState == 1;
        hand.start = hand.current;
        previousHandState = handState;
    }
    // The curve is 0 at reach 0, peaks at 0.2 and is back to 0 at 1. One value serves as both
    // position and weight of layer 4, which therefore gives way to layer 5 as the hand nears the
    // lever.
    const float value = reach > 1e-5f ? gearReachCurve.Evaluate(reach) : 0.0f;
    carLayer4[0] = {1.0f, value};
    carLayerWeights[4] = value;
    if (gearboxKind == kGearboxManual) {
        // Each value runs one throw of the lever in 0.2 s: leverU from the even to the odd angle,
        // leverT from odd to even. Each falls back to 0 when its state is not active.
        leverU = DriverApproach(leverU, reach > 0.99f && gearState == kGearMoveEven ? 1.0f : 0.0f, 5.0f, e);
        leverT = DriverApproach(leverT, reach > 0.99f && gearState == kGearMoveOdd ? 1.0f : 0.0f, 5.0f, e);
        if (gearState == kGearMoveOdd)
            SetLeverAngle((1.0f - leverT) * leverAngles[1] + leverT * leverAngles[0]);
        else if (gearState == kGearMoveEven)
            SetLeverAngle((1.0f - leverU) * leverAngles[0] + leverU * leverAngles[1]);
        const int32_t parity = storedGear & 1;
        const float b = reach;
        float cc, dd;
        // Exactly one of the two lever clips gets the weight. With the hand on the lever the move
        // state chooses, otherwise the parity of the stored gear does. After a change from 2 to 3
        // both rules pick entry 3, so the weight does not switch clips when the hand leaves.
        if (b > 0.99f) {
            dd = gearState == kGearMoveEven || (parity == 1 && gearState != kGearMoveOdd) ? 0.0f : 1.0f;
            cc = gearState == kGearMoveEven ? 1.0f : gearState == kGearMoveOdd ? 0.0f : float(parity);
        } else {
            cc = float(parity);
            dd = 1.0f - float(parity);
        }
        carLayer5[0] = carLayer5[1] = carLayer5[2] = {0.0f, 0.0f};
        carLayer5[3] = {b * cc, leverU};
        carLayer5[4] = {b * dd, leverT};
        carLayerWeights[5] = gearWeightCurve.Evaluate(b);
    } else if (gearboxKind == kGearboxSequential) {
        // A pulse plays its clip once in 0.4 s. On reaching the end the flag and the position are
        // cleared together, so the record below already has weight 0 in that step.
        if (upshiftPulse) {
            upValue = DriverApproach(upValue, 1.0f, 2.5f, e);
            if (upValue >= 1.0f) {
                upshiftPulse = false;
                upValue = 0.0f;
            }
        }
        if (downshiftPulse) {
            downValue = DriverApproach(downValue, 1.0f, 2.5f, e);
            if (downValue >= 1.0f) {
                downshiftPulse = false;
                downValue = 0.0f;
            }
        }
        carLayer5[0] = {0.0f, 0.0f};
        carLayer5[1] = {upshiftPulse ? 1.0f : 0.0f, upValue};
        carLayer5[2] = {downshiftPulse ? 1.0f : 0.0f, downValue};
        carLayer5[3] = carLayer5[4] = {0.0f, 0.0f};
        carLayerWeights[5] = 1.0f;
    } else if (gearboxKind == kGearboxAutomatic) {
        carLayerWeights[5] = 0.0f;
    }
    // Layer 6 is kept silent by its zero weight.
    carLayer6[0] = {1.0f, 0.0f};
    carLayerWeights[6] = 0.0f;
}

// Sends layers 1 to 6 to the player. The weights of 4, 5 and 6 come from UpdateShiftHand, which
// must have run in this step; layer 0 has already been written by UpdateSteeringWheel.
void EntityDriver::UpdateCarLayers(float e)
{
    if (!IsAnimationBound() || !carState)
        return;
    // The lean follows the acceleration at 2.5 per second and is clamped as it is stored, so
    // strong acceleration cannot build up an excess that would delay the way back. A value of 0
    // gives the middle of the clip, 0.4999975.
    layer1Accel = std::clamp(DriverApproach(layer1Accel, carState->motion.acceleration.z, 2.5f, e), -1.0f, 1.0f);
    const DriverLayerRecord layer1{1.0f, (layer1Accel + 1.0f) * 0.4999975f};
    const DriverLayerRecord layer2{1.0f, 0.99999f};
    const DriverLayerRecord layer3{1.0f, 2.0f};
    carLayerWeights[1] = layer1Switch ? 1.0f : 0.0f;
    // The weight is read through a borrowed pointer on every step, so changes to the vehicle's
    // value show at once; without one the layer is silent.
    carLayerWeights[2] = carLayer2Weight ? std::clamp(*carLayer2Weight, 0.0f, 1.0f) : 0.0f;
    carLayerWeights[3] = 1.0f;
    const struct {
        int32_t layer;
        const DriverLayerRecord* records;
        int32_t count;
        int32_t mode;
    } layers[] = {{1, &layer1, 1, AnimLayer::kWeighted}, {2, &layer2, 1, AnimLayer::kAdditive},
                  {3, &layer3, 1, AnimLayer::kAdditive},  {4, carLayer4, 1, AnimLayer::kWeighted},
                  {5, carLayer5, 5, AnimLayer::kWeighted}, {6, carLayer6, 1, AnimLayer::kWeighted}};
    for (const auto& l : layers) {
        if (!animPlayer.FindLayer(l.layer))
            continue;
        DriverWriteEntries(animPlayer, l.layer, l.records, l.count);
        animPlayer.SetLayerMode(l.layer, l.mode, carLayerWeights[l.layer]);
    }
}

void EntityDriver::UpdateCarIK()
{
    // With IK off, the arms, legs and head are released immediately. The seat links are not
    // touched here.
    if (!ikActive) {
        for (AnimIK3NParams& chain : chains)
            chain.weight = chain.targetWeight = 0.0f;
        headTarget.weight = headTarget.targetWeight = 0.0f;
        return;
    }
    // Update places the driver's origin at the seat point with the vehicle's axes, so subtracting
    // this point turns a position in the vehicle into one relative to the driver.
    const Vec4 r = seatPoint;
    const auto aim = [&](AnimExpression& expression, AnimTarget& target, int32_t dummy) {
        Vec4 point;
        if (DummyPoint(carDummies[dummy], &point)) {
            const Vec4 relative = point - r;
            DriverSetTarget(expression, target, &relative, 1.0f);
        } else {
            // A vehicle without this dummy leaves the limb to the animation instead of pulling it
            // to an old target.
            DriverSetTarget(expression, target, nullptr, 0.0f);
        }
    };
    aim(chains[0], chains[0].target, 2);
    aim(chains[3], chains[3].target, 3);
    aim(chains[2], chains[2].target, 4);
    aim(headTarget, headTarget.target, 6);
    // The second hand: on the wheel or on the lever, moving between them along a curve.
    const int32_t dummy = handState == 1 ? 1 : handState == 2 ? 7 : -1;
    Vec4 point;
    if (dummy < 0 || !DummyPoint(carDummies[dummy], &point)) {
        DriverSetTarget(chains[1], chains[1].target, nullptr, 0.0f);
    } else {
        const Vec4 end = point - r;
        const float d = hand.elapsed * hand.rate;
        // Once the path has ended, the target is the dummy itself, so the hand follows the turning
        // wheel or the moving lever exactly.
        if (d >= 1.0f) {
            hand.current = end;
        } else {
            const Vec4 s = hand.start;
            // Both directions bend around the same corner, at the lever's x and the wheel's y,
            // with the wheel's z shifted by the lift (-0.15 by default). The control points lie
            // 0.66 of the way from each end to that corner; a pull of 0 would give a straight
            // path.
            const Vec4 v = hand.leavingWheel ? Vec4{end.x, s.y, s.z + hand.lift, 0.0f}
                                             : Vec4{s.x, end.y, end.z + hand.lift, s.w};
            const Vec4 c1 = s + (v - s) * hand.pull;
            const Vec4 c2 = end + (v - end) * hand.pull;
            hand.current = DriverBezier(s, c1, c2, end, d);
        }
        DriverSetTarget(chains[1], chains[1].target, &hand.current, 1.0f);
    }
    if (seatNode) {
        // The local matrix is carried up through the parents to obtain the seat's matrix in the
        // vehicle's model space, where the offsets of dummies 15 to 20 are applied. A dummy
        // without an offset keeps the link's previous target and weight.
        Matrix44 model = seatNode->local;
        HierarchyNode::AccumulateToRoot(seatNode, model);
        for (int i = 0; i < 6; ++i) {
            const IKPointSlot* offset = carDummies[15 + i].offset;
            if (!offset)
                continue;
            const Vec4 p = MatrixTransform(Vec4{offset->point[0], offset->point[1], offset->point[2], 1.0f}, model) - r;
            DriverSetTarget(seatLinks[i], seatLinks[i].target, &p, 1.0f);
        }
    }
}

// The count, mode and weight are remembered even when nothing is sent. A layer disabled by
// UpdateFootDown is playing a stance clip, and the early return keeps the riding values from
// overwriting it until RestartAnimations enables it again. Mode 0 leaves the player's mode and
// weight for the layer alone.
void EntityDriver::WriteBikeLayer(int32_t layer, int32_t count, int32_t mode, float weight)
{
    bikeLayerCounts[layer] = count;
    bikeLayerModes[layer] = mode;
    bikeLayerWeights[layer] = weight;
    if (!bikeLayerEnabled[layer] || !animPlayer.FindLayer(layer))
        return;
    DriverWriteEntries(animPlayer, layer, bikeLayers[layer], count);
    if (mode)
        animPlayer.SetLayerMode(layer, mode, weight);
}

// Computes the riding blend from the driving inputs, the speed and the gearbox. It also updates
// stoppedBlend, which UpdateBikeIK uses to release a foot, so it has to run first.
void EntityDriver::UpdateBikeLayers(float e)
{
    if (!carState || !IsAnimationBound())
        return;
    const float* d = carState->drivingInputs;
    const float speed = carState->motion.speed;
    const float f = FilterSteering(e);
    const float ws = (f + 1.0f) * 0.4999975f;
    const float b = std::clamp(-d[2], 0.0f, 1.5f);
    const float wl = (d[3] + 1.0f) * 0.4999975f;
    // Inputs 5 and 6 shift the lean by at most 0.2 either way. The shift goes into the curve's
    // middle key, whose base value grows with speed, from 0.2 at speed 13 to 0.6 at 30.
    leanOffset = DriverApproach(leanOffset, std::clamp(d[5] - d[6], -1.0f, 1.0f) * 0.2f, 1.0f, e);
    bikeLeanCurve.SetKeyY(0.5f, bikeLeanBySpeed.Evaluate(speed) + leanOffset);
    // A step of nearly zero length counts as no change, which avoids dividing by zero.
    const float db = e > 1e-5f ? (b - previousBrake) / e : 0.0f;
    previousBrake = b;
    steeringActive = DriverApproach(steeringActive, std::fabs(f) > 0.01f ? 1.0f : 0.0f, 2.0f, e);
    const float l = steeringActive;
    // Hysteresis: the bike counts as stopped below 0.4 but as moving again only from 0.8, so
    // creeping around one speed does not make the posture flicker.
    stopped = speed < (stopped ? 0.8f : 0.4f);
    stoppedBlend = DriverApproach(stoppedBlend, stopped ? 1.0f : 0.0f, stopped ? 4.0f : 2.5f, e);
    const float v = stoppedBlend;
    const float k = std::clamp(d[0], -1.0f, 1.0f);
    const float wk = (k + 1.0f) * 0.4999975f;
    const AvatarViewCamera camera = GetAvatarViewCamera();
    // With this view flag the lean is taken at the curve's middle, independent of input 1.
    const float a = camera.valid && (camera.viewFlags & 0x80000u) ? 0.5f : (1.0f + d[1]) * 0.5f;
    const float lean = bikeLeanCurve.Evaluate(a);
    // While input 2 is held steady, the lean drifts slowly to random targets between 0 and 0.1,
    // with a new one drawn only after the last is reached. Releasing the input, or changing it
    // faster than 0.2 per second, sends the drift back to 0.
    if (b <= 0.01f || std::fabs(db) > 0.2f) {
        fidgetTarget = 0.0f;
    } else if (fidget == fidgetTarget && gpScenaric) {
        fidgetTarget = 0.1f * float(double(gpScenaric->NextRandom()) * (1.0 / 4294967296.0));
    }
    fidget = DriverApproach(fidget, fidgetTarget, 0.1f, e);
    float fl = std::clamp(fidget + lean, 0.0f, 1.0f);
    // With both vehicle values present, the 0..1 lean is remapped between them: 0 gives the first,
    // 1 the second, and 0.25 a quarter of the way.
    if (bikeLeanFull && bikeLeanNone)
        fl = std::clamp((1.0f - fl) * *bikeLeanNone + fl * *bikeLeanFull, -1.0f, 1.0f);
    leanBlend = DriverApproach(leanBlend, fl, 3.0f, e);
    const float lf = leanBlend;
    speedBlend = DriverApproach(speedBlend, bikeSpeedCurve.Evaluate(speed), 3.0f, e);
    const float j = speedBlend;
    const float n = (1.0f - j) * (1.0f - v);
    // The eight weights always add up to 1: v for standing, n for slow riding and j x (1 - v) for
    // fast riding, with each split further by steering or lean. With v = 0, j = 0, l = 1 and lf =
    // 0.25, entry 4 gets 0.75 and entry 5 gets 0.25. A new term must keep this sum.
    DriverLayerRecord* r0 = bikeLayers[0];
    r0[0] = {v * (1 - l), 2.0f};
    r0[1] = {v * l, ws};
    r0[2] = {(1 - lf) * n * (1 - l), 2.0f};
    r0[3] = {n * (1 - l) * lf, 2.0f};
    r0[4] = {l * (1 - lf) * n, ws};
    r0[5] = {lf * n * l, ws};
    r0[6] = {(1 - lf) * j * (1 - v), wk};
    r0[7] = {j * (1 - v) * lf, wk};
    WriteBikeLayer(0, 8, 0, 1.0f);
    // UpdateFootDown lowers this factor to 0, which fades the additive layers out while layer 0
    // keeps its full weight.
    const float dw = drivingWeight;
    bikeLayers[1][0] = {1 - std::fabs(k), wl};
    bikeLayers[1][1] = {std::fabs(k), wl};
    if (held && ikActive)
        WriteBikeLayer(1, 2, AnimLayer::kWeighted, 1.0f);
    else
        WriteBikeLayer(1, 2, AnimLayer::kAdditive, n * dw);
    // The position falls from 0.5 without input to just above 0 at the maximum of 1.5.
    bikeLayers[2][0] = {1, 0.5f - b * 0.3333311f};
    WriteBikeLayer(2, 1, AnimLayer::kAdditive, (1 - v) * dw);
    bikeLayers[3][0] = {1, wk};
    WriteBikeLayer(3, 1, AnimLayer::kAdditive, n * dw);
    bikeLayers[4][0] = {1, 0.99999f};
    WriteBikeLayer(4, 1, AnimLayer::kAdditive, (bikeLayer4Weight ? std::clamp(*bikeLayer4Weight, 0.0f, 1.0f) : 0.0f) * dw);
    throttleBlend = DriverApproach(throttleBlend, d[5], 4.0f, e);
    bikeLayers[5][0] = {1, std::max(0.0f, throttleBlend) * 0.99999f};
    WriteBikeLayer(5, 1, AnimLayer::kAdditive, dw);
    DriverVehicleHooks& hooks = GetDriverVehicleHooks();
    DriverGearbox box;
    const bool gearbox = hooks.gearbox && hooks.gearbox(*carState, &box);
    // A shift clip lasts 0.5 s, as the timer runs at twice the step. A shift reported while one is
    // playing does not restart it, and none begins at a standstill.
    if (!shifting && gearbox && (box.phase == 3 || box.phase == 5) && !stopped) {
        shifting = true;
        shiftTimer = 0.0f;
    }
    if (shifting) {
        shiftTimer += 2.0f * e;
        if (shiftTimer >= 1.0f) {
            shiftTimer = 0.99999f;
            shifting = false;
        }
    }
    bikeLayers[6][0] = shifting ? DriverLayerRecord{1, shiftTimer} : DriverLayerRecord{0, 0};
    WriteBikeLayer(6, 1, AnimLayer::kAdditive, dw);
}

// Points arms and legs at the bike's dummies and aligns the hands with them. Each arm has a second
// chain that must receive the same target and weight as the first.
void EntityDriver::UpdateBikeIK()
{
    AnimExpression* all[] = {&chains[0], &chains[1], &chains[2], &chains[3], &bikeChain0b,
                             &bikeChain1b, &bikeAlign0, &bikeAlign1};
    if (!ikActive || !carState) {
        for (AnimExpression* e : all)
            e->weight = e->targetWeight = 0.0f;
        return;
    }
    Matrix44 m;
    // Builds the rider's frame in the vehicle, the seat less the rider's offset and tilted by the
    // pitch; its inverse brings the dummies' points and axes into the rider's space.
    m.row[3] = seatPoint - carState->riderSeatOffset;
    m.row[3].w = 1.0f;
    if (bikePitch)
        m = MatrixMultiply(DriverRotationX(*bikePitch), m);
    const Matrix44 inverse = MatrixInverted(m);
    const auto point = [&](int32_t dummy, const Vec4& extra, Vec4* out) {
        Vec4 p;
        if (!DummyPoint(bikeDummies[dummy], &p, extra))
            return false;
        *out = MatrixTransform(p, inverse);
        return true;
    };
    const auto align = [&](AnimAlign1NParams& expression, int32_t dummy) {
        if (!bikeDummies[dummy].node) {
            expression.weight = expression.targetWeight = 0.0f;
            return;
        }
        Matrix44 model = bikeDummies[dummy].node->local;
        HierarchyNode::AccumulateToRoot(bikeDummies[dummy].node, model);
        if (const IKPointSlot* offset = bikeDummies[dummy].offset) {
            Matrix44 turned;
            RotateZ(turned, offset->extra[0]);
            RotateY(turned, offset->extra[1]);
            model = MatrixMultiply(turned, model);
        }
        // The hand is aligned with the dummy's reversed X axis, after the offset's own rotation
        // has been applied.
        const Vec4 axis = MatrixTransform(-model.row[0], inverse);
        expression.axis[0] = axis.x;
        expression.axis[1] = axis.y;
        expression.axis[2] = axis.z;
        expression.weight = expression.targetWeight = 1.0f;
    };
    Vec4 p;
    const Vec4 none{0, 0, 0, 0};
    const bool left = point(2, none, &p);
    for (AnimIK3NParams* chain : {&chains[0], &bikeChain0b})
        DriverSetTarget(*chain, chain->target, left ? &p : nullptr, left ? 1.0f : 0.0f);
    align(bikeAlign0, 2);
    const bool right = point(1, none, &p);
    for (AnimIK3NParams* chain : {&chains[1], &bikeChain1b})
        DriverSetTarget(*chain, chain->target, right ? &p : nullptr, right ? 1.0f : 0.0f);
    align(bikeAlign1, 1);
    const bool footR = point(3, Vec4{0.06f, 0.06f, -0.02f, 0.0f}, &p);
    DriverSetTarget(chains[3], chains[3].target, footR ? &p : nullptr, footR ? 1.0f : 0.0f);
    const bool footL = point(4, Vec4{-0.06f, 0.06f, -0.02f, 0.0f}, &p);
    // This foot leaves its rest as the bike comes to a halt: its weight falls from 1 to 0 with the
    // stopped blend, while the other foot stays in place.
    DriverSetTarget(chains[2], chains[2].target, footL ? &p : nullptr, footL ? 1.0f - stoppedBlend : 0.0f);
}

// Places the rider while the stance flag is set, replacing the matrix m, and plays the stance
// clips through the states 1 to 7. It runs on every frame with the frame time, not with the
// accumulated animation time. wentDown must be true on the first frame only, since it resets the
// timers and records the starting matrix.
void EntityDriver::UpdateFootDown(Matrix44& m, bool wentDown, float e)
{
    drivingWeight = DriverApproach(drivingWeight, 0.0f, 2.5f, e);
    drivingWeightTarget = DriverApproach(drivingWeightTarget, 0.0f, 2.5f, e);
    // The length is read one call after the clip was started, and before the timer is compared
    // with it below.
    if (measureStance) {
        stanceDuration = animPlayer.GetLayerDuration(0);
        measureStance = false;
    }
    const auto playStance = [&](int32_t entry, int32_t tag, bool restart, bool measure) {
        const DriverAnimation& a = stanceAnims[entry];
        if (!a.set && !a.clip)
            return;
        std::vector<AnimEntry> clips;
        if (a.set) {
            a.set->CollectEntries(clips);
            clips.erase(std::remove_if(clips.begin(), clips.end(), [](const AnimEntry& c) { return !c.clip || !*c.clip; }),
                        clips.end());
        } else {
            // The entry points at the clip pointer inside stanceAnims, which outlives this call; a
            // pointer to a local copy would not.
            clips.push_back(AnimEntry{&a.clip, 1.0f, kAnimPhaseFollowsLayer});
        }
        if (clips.empty())
            return;
        const int32_t layer = entry;
        animPlayer.PlayWithTransition(layer, tag, clips.data(), int32_t(clips.size()), 0.4f, !restart);
        // Takes the layer away from the riding blend, so WriteBikeLayer no longer sends its
        // weights there.
        if (layer >= 0 && layer <= 6)
            bikeLayerEnabled[layer] = 0;
        measureStance = measure;
    };
    if (wentDown) {
        footElapsed = 0.0f;
        stanceTimer = 0.0f;
        playStance(0, 1, true, false);
        stanceState = 1;
        ikActive = false;
        restartAnimations = false;
        // The starting matrix stands at the seat, so the rider leaves the riding position without
        // a jump.
        m.row[3] = MatrixTransform(seatPoint, m);
        m.row[3].w = 1.0f;
        footStart = m;
    } else if (carState) {
        m = DriverRenderMatrix(*carState);
        Matrix44 stance = carState->stanceMatrix;
        // The rider is lowered by 0.2 along the stance's own up axis, not along the world's.
        stance.row[3] = stance.row[3] - stance.row[1] * 0.2f;
        stance.row[3].w = 1.0f;
        m = stance;
    }
    // For the first 0.4 s the orientation turns from the starting matrix to the stance, half way
    // at 0.2 s; the position follows the stance at once.
    if (footElapsed < 0.4f) {
        m = DriverBlendMatrix(footStart, m, footElapsed * 2.5f);
        if (bikePitch && (ikActive || !held))
            m = MatrixMultiply(DriverRotationX(footElapsed * 2.5f * *bikePitch), m);
        footElapsed += e;
    }
    const uint8_t bits = carState ? carState->stanceBits : 0;
    // Selects between the two variants of each stage by whether the rider's Z axis points up or
    // down.
    const int32_t side = m.row[2].y >= 0.0f ? 1 : 0;
    const int32_t before = stanceState;
    int32_t next = stanceState;
    // Bit 4 with bit 2 selects states 2 or 3; bit 4 alone keeps the state and resets the timing;
    // without bit 4 the state goes to 4 or 5. From there it moves on to 6 or 7 when the measured
    // length has passed, and those last until the next start.
    if (stanceState <= 3) {
        if (bits & 4u) {
            if (bits & 2u) {
                next = 2 + side;
            } else {
                stanceTimer = 0.0f;
                stanceDuration = 0.0f;
            }
        } else {
            next = 4 + side;
        }
    } else if (stanceState <= 5) {
        if (!(bits & 4u))
            next = stanceTimer <= stanceDuration ? 4 + side : 6 + side;
    }
    stanceState = next;
    if (stanceState >= 4)
        stanceTimer += e;
    if (stanceState != before) {
        // Indexed by the new state. States 0 and 1 have nothing to play here, as the clip of state
        // 1 is started in the wentDown branch.
        static constexpr struct {
            int32_t entry, tag;
            bool restart, measure;
        } kPlays[8] = {{-1, 0, false, false}, {-1, 0, false, false}, {1, 5, true, false}, {2, 6, true, false},
                       {3, 2, false, true},   {4, 3, false, true},   {5, 4, true, false}, {6, 7, true, false}};
        if (kPlays[stanceState].entry >= 0)
            playStance(kPlays[stanceState].entry, kPlays[stanceState].tag, kPlays[stanceState].restart,
                       kPlays[stanceState].measure);
    }
    // Between 40 and 70 percent of the clip the body is turned level: with a length of 2 s this
    // starts at 0.8 s and is complete at 1.4 s. A length of 0 means not measured yet and must be
    // kept out of the division.
    if (stanceState >= 4 && stanceDuration > 0.0f && stanceTimer >= 0.4f * stanceDuration) {
        auto flat = [](Vec4 v) {
            v.y = 0.0f;
            v.w = 0.0f;
            const float length = std::sqrt(Dot3(v, v));
            // An axis that was exactly vertical has no length left after flattening and is
            // returned as it is, to avoid dividing by zero.
            return length > 0.0f ? v * (1.0f / length) : v;
        };
        const Vec4 a = flat(m.row[0]), b = flat(m.row[1]);
        // Two horizontal axes have a vertical cross product, so the third axis becomes vertical;
        // the second is then rebuilt perpendicular to the first.
        const Vec4 c = Cross3(a, b);
        Matrix44 u;
        u.row[0] = a;
        u.row[1] = Cross3(c, a);
        u.row[2] = c;
        u.row[3] = m.row[3];
        if (stanceTimer <= stanceDuration)
            m = DriverBlendMatrix(m, u, std::min(1.0f, (stanceTimer - 0.4f * stanceDuration) / (0.3f * stanceDuration)));
        else
            m = u;
    }
}

// An animation set takes precedence: if none of its entries has a clip the result is empty, and
// the single clip is not used instead. For a single clip the entry holds the address of the
// animation's own member, so the animation must outlive the list.
void CollectDriverAnimationClips(const DriverAnimation& animation, std::vector<AnimEntry>& out)
{
    out.clear();
    if (animation.set) {
        animation.set->CollectEntries(out);
        out.erase(std::remove_if(out.begin(), out.end(), [](const AnimEntry& c) { return !c.clip || !*c.clip; }),
                  out.end());
    } else if (animation.clip) {
        out.push_back(AnimEntry{&animation.clip, 1.0f, kAnimPhaseFollowsLayer});
    }
}

void EntityDriver::PlayAnimation(const DriverAnimation& animation, int32_t layer)
{
    std::vector<AnimEntry> clips;
    CollectDriverAnimationClips(animation, clips);
    // An animation without clips leaves the layer's current one playing.
    if (!clips.empty())
        animPlayer.Play(layer, int32_t(animation.ref.value), clips.data(), int32_t(clips.size()));
}

// Carries out a restart requested through restartAnimations. Until the vehicle and the animation
// are ready the flag stays set, so the request is tried again on the next frame; afterwards it is
// cleared even if nothing was played.
void EntityDriver::RestartAnimations()
{
    if (!carState || !IsAnimationBound() || !restartAnimations)
        return;
    if (family == kFamilyCar) {
        if (!held) {
            for (int32_t i : {0, 1, 3, 2, 4, 5, 6})
                if (i < carAnimCount)
                    PlayAnimation(carAnims[i], i);
            // While not held, all layers are replayed and the expressions go to layer 7; a held
            // driver gets them on layer 1, and only if the list has a seventh animation.
            SetupExpressions(7);
        } else if ((ikActive || driving) && carAnimCount > 6 && carAnims[6].Present()) {
            if (animPlayer.FindLayer(1))
                animPlayer.Play(1, int32_t(carAnims[6].ref.value), nullptr, 0);
            SetupExpressions(1);
        }
    } else if (family == kFamilyBike) {
        if (!held) {
            ResetAnimLayers();
            for (int32_t i = 0; i < kMaxAnims; ++i)
                if (i < bikeAnimCount)
                    PlayAnimation(bikeAnims[i], i);
            // Returns the layers taken by the stance clips to the riding blend.
            std::fill(bikeLayerEnabled, bikeLayerEnabled + 7, uint8_t(1));
            if (bikeAnimCount > 6 && bikeAnims[6].Present())
                SetupExpressions(7);
        } else if (ikActive && bikeAnimCount > 6 && bikeAnims[6].Present()) {
            if (animPlayer.FindLayer(1))
                animPlayer.Play(1, int32_t(bikeAnims[6].ref.value), nullptr, 0);
            SetupExpressions(1);
        }
    }
    restartAnimations = false;
}

// Order matters here: the seat is brought up to date first, then the driver is placed, then layers
// and IK targets are written, and only then does the base class update run with them. Requested
// restarts come last.
void EntityDriver::Update(void* context, float dt, double time)
{
    if (carState && carState->display && carState->display->HasInteriorModels() != interiorShown) {
        // The vehicle switched between its interior and exterior: seated again, keeping the
        // layer-1 switch.
        const bool keep = layer1Switch;
        SetCarState(carState);
        layer1Switch = keep;
    }
    // The seat point is used for the placement and for the IK targets below, so it must be
    // refreshed before either.
    if (seatDirty)
        UpdateSeat();
    const bool down = carState && (carState->stanceBits & 1u);
    // The flag is compared with the previous frame's to catch the moments of going down and coming
    // up, each of which has to be handled exactly once.
    const bool wentDown = down && !footDown;
    const bool cameUp = !down && footDown;
    footDown = down;
    if (driving && carState) {
        Matrix44 m = DriverRenderMatrix(*carState);
        const Matrix44 render = m;
        bool placed = false;
        if (modelKind == kModelBike) {
            if (footDown) {
                UpdateFootDown(m, wentDown, dt);
                placed = true;
            } else if (cameUp) {
                if (animPlayer.FindLayer(0))
                    animPlayer.ResetLayer(0);
                // Undoes what UpdateFootDown changed: full weights, IK on, riding clips requested
                // again. The seat is marked for refresh on the next frame; this frame already uses
                // the normal placement below.
                drivingWeight = drivingWeightTarget = 1.0f;
                ikActive = true;
                restartAnimations = true;
                seatDirty = true;
            }
        }
        if (!placed) {
            m.row[3] = MatrixTransform(Vec4{seatPoint.x, seatPoint.y, seatPoint.z, 1.0f}, render);
            if (bikePitch && (ikActive || !held))
                m = MatrixMultiply(DriverRotationX(*bikePitch), m);
        }
        // The placement relative to the vehicle: multiplying it by the vehicle's render matrix
        // gives the driver's matrix again.
        avatarInCar = MatrixMultiply(m, MatrixInverted(render));
        SetTransform(m, false);
    }
    // The animation step may be skipped on some frames, so their time is collected and handed over
    // at once. After three skipped frames of 1/60 s the next step gets 4/60 s, and the blends keep
    // their speed.
    elapsedAnimation += dt;
    if (carState && (cameUp || animateThisFrame || HasBegunCinematic())) {
        const float e = elapsedAnimation;
        elapsedAnimation = 0.0f;
        if (!held || ikActive || driving) {
            if (family == kFamilyBike) {
                UpdateBikeLayers(e);
                UpdateBikeIK();
            } else {
                // Each of these calls uses results of the ones before it: the steering turns the
                // wheel, the gear state drives the hand, the hand sets layer weights, and the IK
                // reads the moved wheel and lever.
                const float filtered = FilterSteering(e);
                UpdateSteeringWheel(filtered, e);
                UpdateGearState(e);
                UpdateShiftHand(e);
                UpdateCarLayers(e);
                UpdateCarIK();
            }
        } else {
            const bool keep = ikActive;
            ikActive = false;
            // With IK off, both methods only set their weights to 0, so a held driver who is not
            // driving has no limb pulled towards the vehicle.
            UpdateCarIK();
            UpdateBikeIK();
            ikActive = keep;
        }
    }
    // The limits are overwritten on every frame, so a lasting change for a driver who is not
    // driving belongs in defaultLimits.
    if (driving) {
        const float bike[3] = {150.0f, 15.0f, 0.0f}, car[3] = {20.0f, 10.0f, 0.0f};
        std::copy_n(IsBike() ? bike : car, 3, limits);
    } else {
        std::copy_n(defaultLimits, 3, limits);
    }
    if (renderObject)
        renderObject->belt.SetVisible(driving);
    EntityAvatar::Update(context, dt, time);
    RestartAnimations();
}
