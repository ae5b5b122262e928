// The point transfer between the two transfer places, the vehicle hold it uses and the
// physics debug key that hides the HUD.
#include "physics/physics_input_hooks.h"
#include "physics/fade_requests.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"

#include <cmath>

PointTransfer gPointTransfer;
uint8_t gHudHidden = 0;
PhysicsInputHooks gPhysicsInputHooks;

namespace {

constexpr float kTransferRadius = 5.0f;
constexpr float kTransferSpeedKmh = 50.0f;

float TransferDistance(const Vec4& p, const Vec4& q)
{
    const float x = p.x - q.x, y = p.y - q.y, z = p.z - q.z;
    return std::sqrt(x * x + y * y + z * z);
}

// Replaces only the position row, so the vehicle keeps the orientation it had in the given matrix.
void TransferTeleport(PhysicsVehicle* vehicle, const Matrix44& world, const Vec4& target)
{
    PhysicsLock lock;
    Matrix44 m = world;
    m.row[3] = Vec4{target.x, target.y, target.z, 1.0f};
    vehicle->Teleport(m, true);
}

// Holds the vehicle and requests the fade-out before the state changes; the next update then waits
// for that request to be taken.
void TransferStart(PhysicsVehicle* vehicle, int32_t state)
{
    gPointTransfer.idle = 0;
    GSPhysics::SetVehicleTransferHold(vehicle, 1);
    PushFadeRequest(FadeRequest::kFadeOut);
    gPointTransfer.state = state;
}

} // namespace

void GSPhysics::SetVehicleTransferHold(PhysicsVehicle* vehicle, uint8_t value)
{
    PhysicsLock lock;
    vehicle->holdRequest = value;
}

// Runs one stage per update. States 1, 2, 3 lead from a to b and 4, 5, 6 from b to a: wait for the
// fade-out request to clear and teleport, wait for the target area, then teleport again and
// release to idle. Without a player vehicle that has a chassis, the state stays as it is.
void GSPhysics::UpdatePointTransfer()
{
    PhysicsVehicle* vehicle = gPhysicsScenarioHooks.playerVehicle ? gPhysicsScenarioHooks.playerVehicle() : nullptr;
    if (!vehicle || !vehicle->HasChassis())
        return;
    const Matrix44 world = vehicle->GetWorldMatrix();
    const Vec4 p = world.row[3];
    PointTransfer& t = gPointTransfer;
    const float dA = TransferDistance(p, t.a), dB = TransferDistance(p, t.b);
    const Vec4& v = vehicle->GetLinearVelocity();
    // Metres per second to km/h: 14 m/s gives 50.4 and can start a transfer, 13 m/s gives 46.8 and
    // cannot.
    const float s = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) * 3.6f;
    switch (t.state) {
    case 0:
        if (dA < kTransferRadius && s > kTransferSpeedKmh)
            TransferStart(vehicle, 1);
        // Tested second, so if both places are in range the transfer from b wins.
        if (dB < kTransferRadius && s > kTransferSpeedKmh)
            TransferStart(vehicle, 4);
        break;
    case 1:
    case 4:
        if (PeekFadeRequest() == FadeRequest::kNone) {
            TransferTeleport(vehicle, world, t.state == 1 ? t.b : t.a);
            t.state += 1;
        }
        break;
    case 2:
    case 5: {
        const Vec4& target = t.state == 2 ? t.b : t.a;
        // Without the area hook the transfer waits here, with the picture still faded out.
        if (gPhysicsWorldHooks.isAreaLoaded && gPhysicsWorldHooks.isAreaLoaded(target, true, false)) {
            t.state += 1;
            PushFadeRequest(FadeRequest::kFadeIn);
        }
        break;
    }
    case 3:
    case 6:
        // Puts the vehicle on the target once more, since it may have moved while the area was
        // loading.
        TransferTeleport(vehicle, world, t.state == 3 ? t.b : t.a);
        SetVehicleTransferHold(vehicle, 2);
        t.idle = 1;
        t.state = 0;
        break;
    default:
        break;
    }
}

void GSPhysics::PollDebugKeys()
{
    // Flips between 0 and 1 each time the hook reports a press; without a hook nothing changes.
    if (gPhysicsInputHooks.hudKeyPressed && gPhysicsInputHooks.hudKeyPressed())
        gHudHidden = uint8_t(gHudHidden ^ 1u);
}
