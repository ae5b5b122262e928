#include "game/first_person_mode.h"

#include "core/logger.h"
#include "physics/gs_physics.h"
#include "render/camera/camera_mouse.h"
#include "render/camera/gs_camera.h"
#include "system/ka_sys.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kFirstPersonFloorDrop = 6.0f;
constexpr float kFirstPersonFloorNormal = 0.7f;
constexpr float kFirstPersonLift = 0.05f;
constexpr int kFirstPersonSettleSteps = 12;
constexpr int kFirstPersonScoreSteps = 10;
constexpr float kFirstPersonStep = 1.0f / 60.0f;
constexpr float kFirstPersonWalkSpeed = 2.4f;
constexpr float kFirstPersonGoodScore = 1.2f;

std::vector<BodyID> FirstPersonBodies(const std::vector<uint32_t>& ids)
{
    std::vector<BodyID> bodies;
    for (const uint32_t id : ids)
        bodies.emplace_back(id);
    return bodies;
}

float FirstPersonDistance(const Vec4& a, const Vec4& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

} // namespace

std::vector<FirstPersonCandidate> BuildFirstPersonCandidates(const Vec4& cameraPosition, const Vec4& cameraTarget,
                                                             bool hasHull, const Vec4& hullMin, const Vec4& hullMax,
                                                             const Vec4& interiorOrigin)
{
    std::vector<FirstPersonCandidate> out;
    auto add = [&out](const Vec4& point, const char* label) {
        if (out.size() < kFirstPersonMaxCandidates)
            out.push_back({Vec4{point.x, point.y, point.z, 1.0f}, label});
    };
    const Vec4& c = cameraPosition;
    if (c.x * c.x + c.y * c.y + c.z * c.z > 1.0f) {
        const float vx = cameraTarget.x - c.x, vz = cameraTarget.z - c.z;
        const float horizontal = vx * vx + vz * vz;
        if (horizontal > 0.000001f) {
            const float length = std::sqrt(horizontal);
            for (const float ahead : {3.0f, 1.5f})
                add(Vec4{c.x + vx / length * ahead, c.y, c.z + vz / length * ahead}, "ahead of the camera");
        }
        add(c, "render camera");
    }
    if (hasHull) {
        const Vec4 centre = {(hullMin.x + hullMax.x) * 0.5f, (hullMin.y + hullMax.y) * 0.5f,
                             (hullMin.z + hullMax.z) * 0.5f, 1.0f};
        add(centre, "hull centre");
        const float rx = 0.25f * (hullMax.x - hullMin.x), rz = 0.25f * (hullMax.z - hullMin.z);
        const float ring[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (const auto& k : ring)
            add(Vec4{centre.x + rx * k[0], centre.y, centre.z + rz * k[1]}, "hull ring");
    }
    add(Vec4{interiorOrigin.x, interiorOrigin.y + 2.0f, interiorOrigin.z}, "interior origin");
    return out;
}

bool PhysicsFirstPersonWalker::FloorBelow(const Vec4& point, float& height, Vec4& normal)
{
    return physics.GetGroundHeight(point, false, &height, &normal, false) && height != GSPhysics::kNoGroundHeight;
}

void PhysicsFirstPersonWalker::Place(const Vec4& position)
{
    physics.PlaceProbe(probe, position);
}

void PhysicsFirstPersonWalker::Walk(const Vec4& velocity, float dt)
{
    physics.WalkProbe(probe, velocity, dt);
}

bool PhysicsFirstPersonWalker::IsSupported() const
{
    return physics.IsProbeOnGround(probe);
}

Vec4 PhysicsFirstPersonWalker::Position() const
{
    return physics.GetProbePosition(probe);
}

FirstPersonStart SearchFirstPersonStart(FirstPersonWalker& walker, const std::vector<FirstPersonCandidate>& candidates,
                                        const FirstPersonStart& fallback)
{
    FirstPersonStart chosen = fallback;
    float best = 0.0f;
    for (const FirstPersonCandidate& candidate : candidates) {
        const Vec4& p = candidate.point;
        float floor = 0.0f;
        Vec4 normal;
        if (!walker.FloorBelow(p, floor, normal)) {
            LOG_DEBUG("First person: candidate '%s' (%.1f %.1f %.1f) -> no floor below\n", candidate.label, double(p.x),
                      double(p.y), double(p.z));
            continue;
        }
        if (!(normal.y > kFirstPersonFloorNormal) || !(floor > p.y - kFirstPersonFloorDrop)) {
            LOG_DEBUG("First person: candidate '%s' (%.1f %.1f %.1f) -> rejected (floor %.1f, normal %.2f %.2f %.2f)\n",
                      candidate.label, double(p.x), double(p.y), double(p.z), double(floor), double(normal.x),
                      double(normal.y), double(normal.z));
            continue;
        }
        const Vec4 start = {p.x, floor + kFirstPersonLift, p.z, 1.0f};
        walker.Place(start);
        for (int i = 0; i < kFirstPersonSettleSteps; ++i)
            walker.Walk(Vec4{}, kFirstPersonStep);
        const Vec4 settled = walker.Position();
        float score = 0.0f;
        if (walker.IsSupported() && settled.y > start.y - 1.0f) {
            const float directions[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
            for (const auto& d : directions) {
                walker.Place(settled);
                for (int i = 0; i < kFirstPersonScoreSteps; ++i)
                    walker.Walk(Vec4{kFirstPersonWalkSpeed * d[0], 0.0f, kFirstPersonWalkSpeed * d[1], 0.0f},
                                kFirstPersonStep);
                score += FirstPersonDistance(walker.Position(), settled);
            }
        }
        if (score > best) {
            best = score;
            chosen.eye = settled;
            chosen.label = candidate.label;
        }
        if (best >= kFirstPersonGoodScore)
            break;
    }
    return chosen;
}

void StepFirstPersonPointer(float& show, float& phase, bool hovering, float dt)
{
    show = hovering ? std::min(1.0f, show + dt / 0.15f) : std::max(0.0f, show - dt / 0.15f);
    phase = show > 0.0f ? std::fmod(phase + 1.5f * dt, 1.0f) : 0.0f;
}

float FirstPersonPointerSize(float show, float phase, float renderHeight)
{
    const float c = std::cos(2.0f * 3.14159265f * phase);
    const float pulse = (0.5f - 0.5f * c) * 0.1f + 0.12f;
    return (pulse * (3.0f - 2.0f * show) * show * show + 1.0f) * 48.0f * renderHeight / 720.0f;
}

FirstPersonMode::FirstPersonMode() = default;

FirstPersonMode::~FirstPersonMode()
{
    Leave();
}

bool FirstPersonMode::BuildInteriorCollision(const FirstPersonInterior& interior)
{
    if (!gpPhysics || interior.vertices.size() < 3 || interior.indices.empty())
        return false;
    std::vector<float> world(interior.vertices);
    for (size_t i = 0; i + 2 < world.size(); i += 3) {
        world[i] += interior.worldPosition.x;
        world[i + 1] += interior.worldPosition.y;
        world[i + 2] += interior.worldPosition.z;
    }
    hullMin = Vec4{world[0], world[1], world[2], 1.0f};
    hullMax = hullMin;
    for (size_t i = 0; i + 2 < world.size(); i += 3) {
        hullMin = Vec4{std::min(hullMin.x, world[i]), std::min(hullMin.y, world[i + 1]), std::min(hullMin.z, world[i + 2]), 1.0f};
        hullMax = Vec4{std::max(hullMax.x, world[i]), std::max(hullMax.y, world[i + 1]), std::max(hullMax.z, world[i + 2]), 1.0f};
    }
    hullTriangles = uint32_t(interior.indices.size() / 3);
    // Indices past the vertices would read outside the mesh: such a mesh is not built.
    const uint32_t vertexCount = uint32_t(world.size() / 3);
    for (const uint32_t index : interior.indices)
        if (index >= vertexCount)
            return false;
    const BodyID body = gpPhysics->InstallStaticMesh(&interior, world.data(), vertexCount, interior.indices.data(),
                                                     uint32_t(interior.indices.size()), kCollisionUserValue);
    if (body.IsInvalid())
        return false;
    collisionBody = body.GetIndexAndSequenceNumber();
    builtInterior = &interior;
    return true;
}

bool FirstPersonMode::Enter(const FirstPersonInterior* interior)
{
    if (active || !interior || !gpCamera)
        return false;
    const bool hasMesh = BuildInteriorCollision(*interior);
    previousCamera = gpCamera->GetActiveCamera();
    const Vec4 view = gpCamera->renderCamera.position;
    const Vec4 target = gpCamera->renderCamera.target;
    // The avatars' hiding comes with the interior's cinematic actors.
    const std::vector<FirstPersonCandidate> candidates =
        BuildFirstPersonCandidates(view, target, hasMesh, hullMin, hullMax, interior->origin);
    if (!camera)
        camera = std::make_unique<CameraFirstPerson>();
    FirstPersonStart start{Vec4{interior->origin.x, interior->origin.y + 1.0f, interior->origin.z, 1.0f},
                           "interior origin (nothing validated)"};
    if (hasMesh && gpPhysics) {
        capsule = gpPhysics->CreateCharacterProbe(start.eye, PhysicsFirstPersonWalker::kRadius,
                                                  PhysicsFirstPersonWalker::kHeight, PhysicsFirstPersonWalker::kMaxSlope);
        if (capsule) {
            gpPhysics->SetProbeBody(capsule, BodyID(collisionBody));
            gpPhysics->SetProbeAllowList(capsule, FirstPersonBodies(walkableBodies));
            PhysicsFirstPersonWalker walker(*gpPhysics, capsule);
            start = SearchFirstPersonStart(walker, candidates, start);
            gpPhysics->PlaceProbe(capsule, start.eye);
        }
    }
    eye = start.eye;
    startLabel = start.label;
    camera->character = capsule;
    camera->position = Vec4{eye.x, eye.y + camera->eyeHeight, eye.z, 1.0f};
    camera->SetLookDirection(Vec4{target.x - view.x, target.y - view.y, target.z - view.z, 0.0f});
    camera->Update(0.0f, true, true);
    gpCamera->SetActiveCamera(camera.get());
    gKaSys.SetRelativeMouseMode(true);
    // Suspending the level-1 movies and the cursor's bitmap come with the flash service's
    // movie levels and the cursor's material; hiding the avatars and showing only the movie's
    // first-person branch with the interior scene.
    UNIMPLEMENTED_ONCE();
    active = true;
    return true;
}

void FirstPersonMode::Leave()
{
    if (!active)
        return;
    active = false;
    hoveredCar = clickedCar = -1;
    gKaSys.SetRelativeMouseMode(false);
    if (previousCamera && gpCamera)
        if (auto* previous = dynamic_cast<CameraGame*>(previousCamera))
            gpCamera->SetActiveCamera(previous);
    previousCamera = nullptr;
    if (camera)
        camera->character = nullptr;
    if (gpPhysics) {
        if (capsule)
            gpPhysics->RemoveProbe(capsule);
        if (builtInterior)
            gpPhysics->RemoveStaticMeshes(builtInterior);
    }
    capsule = nullptr;
    builtInterior = nullptr;
    collisionBody = BodyID::kInvalid;
    LOG_INFO("First person: left\n");
}

void FirstPersonMode::UpdateInput(const FirstPersonInterior* interior, bool tabPressed, bool clickPressed, bool blocked)
{
    clickedCar = -1;
    if (active) {
        // The hovered car, the scene cars' bodies and their data gauges come with the
        // interior scene's cars; until then no car is ever hovered.
        UNIMPLEMENTED_ONCE();
        if (!blocked && hoveredCar != -1 && clickPressed)
            clickedCar = hoveredCar;
        gKaSys.SetRelativeMouseMode(!blocked);
        if (blocked)
            return;
        if (camera)
            camera->MouseLook();
    } else if (blocked) {
        return;
    }
    if (!tabPressed)
        return;
    if (active)
        Leave();
    else if (interior && interior->state == kBuiltState)
        Enter(interior);
}

void FirstPersonMode::SetWalkableBodies(const std::vector<uint32_t>& bodies)
{
    if (bodies == walkableBodies)
        return;
    walkableBodies = bodies;
    if (capsule && gpPhysics)
        gpPhysics->SetProbeAllowList(capsule, FirstPersonBodies(bodies));
}
