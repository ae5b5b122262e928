/*
 * Turns the view of a built interior into a walk on foot and puts everything back when the walk
 * ends. Entering builds static collision from the interior's render triangles, gathers possible
 * standing points, tries them with a physics probe and hands the camera over to a first-person
 * one. While the walk is active, the hover ray picks a scene car, and a later input call turns a
 * press into a click on that car. What entering changes (camera, mouse mode, movies, avatars,
 * collision) is remembered in members, so leaving must run while the objects they point to still
 * exist.
 */
#include "game/first_person_mode.h"

#include "core/logger.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/implementation/flash_sprite.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "game/scene_car.h"
#include "game/scene_interior.h"
#include "game/vehicle/car_state.h"
#include "gs_timer.h"
#include "input/ka_dev.h"
#include "krv_instance.h"
#include "physics/gs_physics.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/camera_mouse.h"
#include "render/camera/camera_neighbours.h"
#include "render/camera/gs_camera.h"
#include "render/render_3dg.h"
#include "system/gs_pc_options.h"
#include "system/ka_sys.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr float kFirstPersonFloorDrop = 6.0f;
// Smallest upward part of a floor's normal, which allows slopes up to roughly 45 degrees.
constexpr float kFirstPersonFloorNormal = 0.7f;
// Gap left between the floor found and the probe's starting position, so that it does not begin
// exactly on the surface.
constexpr float kFirstPersonLift = 0.05f;
// At 1/60 s a step, 12 steps give the probe 0.2 s to come to rest before it is judged.
constexpr int kFirstPersonSettleSteps = 12;
constexpr int kFirstPersonScoreSteps = 10;
constexpr float kFirstPersonStep = 1.0f / 60.0f;
constexpr float kFirstPersonWalkSpeed = 2.4f;
// An unhindered trial covers 2.4 * 10 / 60 = 0.4 units, so four free directions score about 1.6.
// At 1.2 roughly three of the four are open, which is enough to stop searching.
constexpr float kFirstPersonGoodScore = 1.2f;
// A scene car whose entry is in this state has its car built.
constexpr int32_t kFirstPersonMaxCarIndex = 127;
// The camera service's state flag that holds the walk's input (bit 1 of its view flags; its
// service flags carry the interiors' plane overrides in the same bit).
constexpr uint8_t kFirstPersonCameraHold = 1u << 1;
// The level-1 movies' pause bit the walk sets while it owns the screen, and a slot's hidden bit.
constexpr uint32_t kFirstPersonMoviePause = 2;

void FirstPersonSuspendLevel1Movies(bool suspend)
{
    if (gpFlash)
        gpFlash->SetLevelFlag(1, GSFlash::kPause, kFirstPersonMoviePause, !suspend);
}

// The ids are kept as plain numbers holding index and sequence number together; this rebuilds the
// physics library's handles from them just before a call needs them.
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

// Lists the points in order of preference, which matters because the search keeps the earlier of
// two equal scores and stops at the first good one. Points near the current view come first, then
// the middle of the mesh, then the interior's origin as a last resort.
std::vector<FirstPersonCandidate> BuildFirstPersonCandidates(const Vec4& cameraPosition, const Vec4& cameraTarget,
                                                             bool hasHull, const Vec4& hullMin, const Vec4& hullMax,
                                                             const Vec4& interiorOrigin)
{
    std::vector<FirstPersonCandidate> out;
    // Points beyond the limit are dropped silently, so whatever is added last is the first to be
    // lost. The w component is forced to 1 whatever the caller passed.
    auto add = [&out](const Vec4& point, const char* label) {
        if (out.size() < kFirstPersonMaxCandidates)
            out.push_back({Vec4{point.x, point.y, point.z, 1.0f}, label});
    };
    const Vec4& c = cameraPosition;
    // A camera within one unit of the world origin is taken as not placed yet and gives no
    // candidates.
    if (c.x * c.x + c.y * c.y + c.z * c.z > 1.0f) {
        const float vx = cameraTarget.x - c.x, vz = cameraTarget.z - c.z;
        const float horizontal = vx * vx + vz * vz;
        // A camera looking straight up or down has no horizontal direction; skipping it here
        // avoids a division by zero.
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
        // The ring lies a quarter of the hull's size from its centre, halfway to the sides: a hull
        // 8 units wide gives points 2 units to either side. It helps when the centre itself is
        // blocked, for instance by furniture.
        const float rx = 0.25f * (hullMax.x - hullMin.x), rz = 0.25f * (hullMax.z - hullMin.z);
        const float ring[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (const auto& k : ring)
            add(Vec4{centre.x + rx * k[0], centre.y, centre.z + rz * k[1]}, "hull ring");
    }
    // Raised by 2 units so that the downward floor query starts above a floor lying at the
    // origin's height.
    add(Vec4{interiorOrigin.x, interiorOrigin.y + 2.0f, interiorOrigin.z}, "interior origin");
    return out;
}

bool PhysicsFirstPersonWalker::FloorBelow(const Vec4& point, float& height, Vec4& normal)
{
    // A successful query can still carry the no-ground value, so both are checked before the
    // height is used.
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

// Drops the probe at each candidate, lets it settle, then walks it briefly in four directions and
// scores how far it gets. The highest score wins, and the fallback is returned unchanged when
// nothing scores above zero. The probe is left wherever the last trial ended, so the caller has to
// place it again.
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
        // Written as negated comparisons so that a NaN in the normal or the height also rejects
        // the candidate.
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
        // A probe that has no support, or that sank a unit or more while settling, keeps a score
        // of 0 and so can never be chosen.
        if (walker.IsSupported() && settled.y > start.y - 1.0f) {
            const float directions[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
            for (const auto& d : directions) {
                // Each direction starts again from the settled position; otherwise one trial's
                // movement would count in the next.
                walker.Place(settled);
                for (int i = 0; i < kFirstPersonScoreSteps; ++i)
                    walker.Walk(Vec4{kFirstPersonWalkSpeed * d[0], 0.0f, kFirstPersonWalkSpeed * d[1], 0.0f},
                                kFirstPersonStep);
                score += FirstPersonDistance(walker.Position(), settled);
            }
        }
        // Strictly greater, so a tie keeps the earlier and preferred candidate, and a score of 0
        // never replaces the fallback.
        if (score > best) {
            best = score;
            chosen.eye = settled;
            chosen.label = candidate.label;
        }
        // Saves the remaining trials: each candidate that is scored costs up to 52 probe steps, 12
        // to settle and 4 * 10 to walk.
        if (best >= kFirstPersonGoodScore)
            break;
    }
    return chosen;
}

// Fills two parallel lists: the body at position n belongs to the car index at position n. Cars
// without a vehicle or a valid chassis are skipped, so the two numberings differ: with cars 0 and
// 2 built, position 1 means car 2. Both lists are emptied first, also when there are no cars.
void CollectSceneCarBodies(const SceneCar* cars, std::vector<uint32_t>& bodies, std::vector<int32_t>* indices)
{
    bodies.clear();
    if (indices)
        indices->clear();
    if (!cars)
        return;
    // A car the carousel has built stands in the room; one still loading has no car state.
    for (int32_t i = 0; i < cars->Count() && i <= kFirstPersonMaxCarIndex; ++i) {
        const CarState* car = cars->GetCarState(i);
        if (!car || !car->physicsVehicle)
            continue;
        const BodyID body = car->physicsVehicle->chassis;
        if (body.IsInvalid())
            continue;
        bodies.push_back(body.GetIndexAndSequenceNumber());
        if (indices)
            indices->push_back(i);
    }
}

// True when the game holds the input, the options menu is open, time is stopped or the camera
// service holds the view. A service that does not exist blocks nothing.
bool FirstPersonInputBlocked()
{
    return gCameraNeighbours.modeInputBlocked || (gpPCOptions && gpPCOptions->menuOpen) ||
           (gpTimer && gpTimer->GetGameSpeed() <= 0.0f) || (gpCamera && (gpCamera->viewFlags & kFirstPersonCameraHold));
}

// Copies the movie's root variables into the gauges below the base path. With "/:cur_speed" at
// "63", the bar under "g_speed" gets a horizontal scale of 63 and its value text becomes "63". A
// variable that cannot be read leaves its gauge as it was.
void UpdateCarDataGauges(FlashPlayer* movie, const std::string& base)
{
    if (!movie)
        return;
    char text[64];
    for (const char* statistic : {"speed", "accel", "handling", "braking"}) {
        if (!movie->GetVariableText((std::string("/:cur_") + statistic).c_str(), text, sizeof text))
            continue;
        const std::string gauge = base + "/datas_base/g_" + statistic;
        movie->SetSpriteProperty((gauge + "/gauge").c_str(), kFlashPropXScale, float(std::atof(text)));
        movie->SetVariableString((gauge + ":value").c_str(), text);
    }
    if (movie->GetVariableText("/:cur_group", text, sizeof text))
        movie->GotoLabel(text, (base + "/datas_base/group").c_str(), false);
}

// Hides the sibling sprites along a path so that the branch leading to its last sprite stays
// visible. For "/a/b" the branch is "/a" then "/a/b", and the other sprites inside "/a" are
// hidden. Children of the last sprite are not touched, and a path that resolves to fewer than two
// sprites changes nothing. Earlier visibility is appended to the list for the restore.
void ShowOnlyFlashBranch(FlashPlayer& player, const char* path, std::vector<std::pair<FlashSprite*, bool>>& changed)
{
    // The sprites of the path's prefixes, one a segment, up to the first that does not resolve.
    std::vector<FlashSprite*> branch;
    const std::string whole = path ? path : "";
    for (size_t at = 0; at <= whole.size();) {
        size_t end = whole.find('/', at);
        if (end == std::string::npos)
            end = whole.size();
        // Empty segments, such as the one before a leading slash, add no sprite.
        if (end > at) {
            FlashSpriteRef ref;
            if (!player.GetSprite(whole.substr(0, end).c_str(), ref) || ref.IsEmpty())
                break;
            branch.push_back(ref.Sprite());
        }
        at = end + 1;
    }
    for (size_t i = 0; i + 1 < branch.size(); ++i)
        for (FlashDisplayNode* node = branch[i]->displayList.First(); node; node = node->next) {
            // Only instances of kind 0 are sprites; the static cast below depends on this check.
            if (!node->instance || node->instance->Kind() != 0)
                continue;
            auto* child = static_cast<FlashSprite*>(node->instance);
            // The old state has to be recorded before the flag is overwritten, and also for the
            // child that stays, since it may have been hidden until now.
            changed.emplace_back(child, (child->flags & kFlashSpriteVisible) != 0);
            child->SetFlagProperty(kFlashPropVisible, child == branch[i + 1]);
        }
}

void RestoreFlashBranch(std::vector<std::pair<FlashSprite*, bool>>& changed)
{
    // Undone in reverse, so that a sprite recorded more than once ends with its earliest, original
    // visibility.
    for (auto it = changed.rbegin(); it != changed.rend(); ++it)
        it->first->SetFlagProperty(kFlashPropVisible, it->second);
    changed.clear();
}

FirstPersonMode::FirstPersonMode() = default;

// Ends a walk still in progress, so that the camera service is not left with a camera this object
// owns; without one, Leave returns at once.
FirstPersonMode::~FirstPersonMode()
{
    Leave();
}

// Installs the interior's render mesh as one static physics body and measures its bounds for the
// candidate points. Returns false when there is no physics, no usable mesh or no body; Enter then
// still starts the walk, but without a probe or a start search.
bool FirstPersonMode::BuildInteriorCollision(SceneInterior& interior)
{
    TriangleMesh mesh;
    Vec4 position;
    if (!gpPhysics || !interior.GetRenderTriangles(mesh, position) || mesh.positions.size() < 3 || mesh.indices.empty())
        return false;
    std::vector<float>& world = mesh.positions;
    // The positions are flat x, y, z triples relative to the interior. They are moved into world
    // space in place, so the bounds and the installed body share the same coordinates.
    for (size_t i = 0; i + 2 < world.size(); i += 3) {
        world[i] += position.x;
        world[i + 1] += position.y;
        world[i + 2] += position.z;
    }
    hullMin = Vec4{world[0], world[1], world[2], 1.0f};
    hullMax = hullMin;
    for (size_t i = 0; i + 2 < world.size(); i += 3) {
        hullMin = Vec4{std::min(hullMin.x, world[i]), std::min(hullMin.y, world[i + 1]), std::min(hullMin.z, world[i + 2]), 1.0f};
        hullMax = Vec4{std::max(hullMax.x, world[i]), std::max(hullMax.y, world[i + 1]), std::max(hullMax.z, world[i + 2]), 1.0f};
    }
    hullTriangles = uint32_t(mesh.indices.size() / 3);
    // Indices past the vertices would read outside the mesh: such a mesh is not built.
    const uint32_t vertexCount = mesh.VertexCount();
    for (const uint32_t index : mesh.indices)
        if (index >= vertexCount)
            return false;
    const BodyID body = gpPhysics->InstallStaticMesh(&interior, world.data(), vertexCount, mesh.indices.data(),
                                                     uint32_t(mesh.indices.size()), kCollisionUserValue);
    if (body.IsInvalid())
        return false;
    collisionBody = body.GetIndexAndSequenceNumber();
    // Remembered as the owner under which the mesh was installed; Leave removes the mesh by this
    // same pointer.
    builtInterior = &interior;
    return true;
}

// Gathers the scene's avatars and the driver, stops the scene, then hides them while saving their
// visibility for Leave.
void FirstPersonMode::HideAvatars(EntityCinematic* scene)
{
    cinematic = scene;
    std::vector<Entity*> avatars;
    if (scene) {
        CinResCollection& actors = scene->GetCollection();
        for (int32_t i = 0; i < actors.GetActorCount(); ++i) {
            // An avatar may fill several actor slots. Listed twice, its second record would save
            // the hidden state, and Leave would put that back last, leaving it invisible.
            Entity* actor = dynamic_cast<Entity*>(actors.GetActor(i).entity);
            if (actor && actor->IsAvatarType() && std::find(avatars.begin(), avatars.end(), actor) == avatars.end())
                avatars.push_back(actor);
        }
    }
    if (gpScenaric && gpScenaric->avatarBank)
        if (EntityAvatar* driver = gpScenaric->avatarBank->FindDriverAvatar())
            if (std::find(avatars.begin(), avatars.end(), driver) == avatars.end())
                avatars.push_back(driver);
    // Stopped before visibility is read, so what is saved is the state after the stop and not one
    // from the middle of the scene.
    if (scene && scene->IsPlaying())
        scene->Stop(true);
    for (Entity* avatar : avatars) {
        hiddenAvatars.emplace_back(avatar, avatar->IsVisible());
        avatar->SetVisible(false);
        if (auto* person = dynamic_cast<EntityAvatar*>(avatar))
            person->firstPersonHidden = 1;
    }
    if (!hiddenAvatars.empty())
        LOG_INFO("First person: hid %zu avatar(s)\n", hiddenAvatars.size());
}

// Starts the walk and returns false, with nothing changed, when one is already running or there is
// no interior or camera service. Refusing a second entry also keeps the walk's own camera from
// being saved as the one to return to.
bool FirstPersonMode::Enter(SceneInterior* interior, EntityCinematic* scene)
{
    if (active || !interior || !gpCamera)
        return false;
    const bool hasMesh = BuildInteriorCollision(*interior);
    previousCamera = gpCamera->GetActiveCamera();
    const Vec4 origin = interior->GetOrigin(gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1);
    // Position and target are copied before the scene is stopped and the camera replaced; they
    // serve both the candidates and the first look direction.
    const Vec4 view = gpCamera->renderCamera.position;
    const Vec4 target = gpCamera->renderCamera.target;
    HideAvatars(scene);
    const std::vector<FirstPersonCandidate> candidates =
        BuildFirstPersonCandidates(view, target, hasMesh, hullMin, hullMax, origin);
    if (!camera)
        camera = std::make_unique<CameraFirstPerson>();
    // Used as it stands when there is no mesh or probe, or when no candidate scores.
    FirstPersonStart start{Vec4{origin.x, origin.y + 1.0f, origin.z, 1.0f}, "interior origin (nothing validated)"};
    if (hasMesh && gpPhysics) {
        capsule = gpPhysics->CreateCharacterProbe(start.eye, PhysicsFirstPersonWalker::kRadius,
                                                  PhysicsFirstPersonWalker::kHeight, PhysicsFirstPersonWalker::kMaxSlope);
        if (capsule) {
            // The interior's body and the walkable bodies are set before the search, so the trial
            // steps run with the same settings as the walk itself.
            gpPhysics->SetProbeBody(capsule, BodyID(collisionBody));
            gpPhysics->SetProbeAllowList(capsule, FirstPersonBodies(walkableBodies));
            PhysicsFirstPersonWalker walker(*gpPhysics, capsule);
            start = SearchFirstPersonStart(walker, candidates, start);
            // The search leaves the probe at its last trial position, so it is moved to the chosen
            // start here.
            gpPhysics->PlaceProbe(capsule, start.eye);
        }
    }
    eye = start.eye;
    startLabel = start.label;
    camera->character = capsule;
    // The probe's position is the base and the eye height is added on top; the stored eye member
    // does not include that height.
    camera->position = Vec4{eye.x, eye.y + camera->eyeHeight, eye.z, 1.0f};
    camera->SetLookDirection(Vec4{target.x - view.x, target.y - view.y, target.z - view.z, 0.0f});
    camera->Update(0.0f, true, true);
    gpCamera->SetActiveCamera(camera.get());
    FirstPersonSuspendLevel1Movies(true);
    // The window may refuse relative mouse mode (a virtual display): the look then follows
    // the cursor's moves as they come.
    gKaSys.SetRelativeMouseMode(true);
    if (gpFlash) {
        // The earlier value is kept because the movies may already have been suspended before the
        // walk; Leave puts back this value and does not simply clear it.
        savedMoviesSuspended = gpFlash->moviesSuspended;
        gpFlash->moviesSuspended = true;
    }
    pointer.Load();
    active = true;
    LOG_INFO("First person: entered at '%s' (%.1f %.1f %.1f)\n", startLabel.c_str(), double(eye.x), double(eye.y),
             double(eye.z));
    return true;
}

// Undoes Enter and can be called at any time, since it does nothing without an active walk.
// Pointers are cleared as they are used, so a later Enter starts from a blank state.
void FirstPersonMode::Leave()
{
    if (!active)
        return;
    // Must come before the active flag is cleared, because the movie's pause bit is put back only
    // during a walk; the level-wide call below then lifts the pause for the whole level.
    RestoreMovieBranch();
    active = false;
    hoveredCar = clickedCar = -1;
    gKaSys.SetRelativeMouseMode(false);
    FirstPersonSuspendLevel1Movies(false);
    if (gpFlash)
        gpFlash->moviesSuspended = savedMoviesSuspended;
    if (previousCamera && gpCamera)
        if (auto* previous = dynamic_cast<CameraGame*>(previousCamera))
            gpCamera->SetActiveCamera(previous);
    previousCamera = nullptr;
    // The camera object is kept for the next walk, so it must let go of the probe before the probe
    // is removed.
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
    for (const auto& [avatar, visible] : hiddenAvatars) {
        avatar->SetVisible(visible);
        if (auto* person = dynamic_cast<EntityAvatar*>(avatar))
            person->firstPersonHidden = 0;
    }
    hiddenAvatars.clear();
    if (cinematic)
        cinematic->flags = uint8_t(cinematic->flags & ~EntityCinematic::kFlagFinished);
    cinematic = nullptr;
    LOG_INFO("First person: left\n");
}

// Reads the devices and passes plain values on, so the input rules in ApplyInput do not depend on
// real hardware. A missing device or control counts as not pressed, and the delta is system time,
// not game time.
void FirstPersonMode::UpdateInput(SceneInterior* interior, EntityCinematic* scene)
{
    const Device* keyboard = gKaDev.FindDevice(kDeviceKeyboard, 0);
    const Device* mouse = gKaDev.FindDevice(kDeviceMouse, 0);
    const DeviceControl* tab = keyboard ? keyboard->FindControl("TAB") : nullptr;
    const DeviceControl* button = mouse ? mouse->FindControl("BUTTON_0") : nullptr;
    const float dt = gpTimer ? gpTimer->GetSystemDelta() : 0.0f;
    ApplyInput(interior, scene, tab && tab->WasPressed(), button && button->WasPressed(), FirstPersonInputBlocked(), dt);
}

// Handles one frame of input: click, mouse look and pointer during a walk, then TAB to enter or
// leave. While input is blocked, TAB does nothing in either state.
void FirstPersonMode::ApplyInput(SceneInterior* interior, EntityCinematic* scene, bool tabPressed, bool clickPressed,
                                 bool blocked, float realDt)
{
    // A click lasts for one call, so whoever reacts to it must read it before the next one.
    clickedCar = -1;
    if (active) {
        // Uses the car found by the last UpdateHoveredCar call, so the click goes to the car the
        // pointer was showing as hovered.
        if (!blocked && hoveredCar != -1 && clickPressed)
            clickedCar = hoveredCar;
        // Set again on each call, so the cursor is released while a menu or pause holds the input
        // and captured again afterwards.
        gKaSys.SetRelativeMouseMode(!blocked);
        if (blocked)
            return;
        if (camera)
            camera->MouseLook();
        pointer.hovering = hoveredCar != -1;
        pointer.Draw(realDt);
    } else if (blocked) {
        if (tabPressed)
            LOG_DEBUG("First person: TAB ignored while the input is held (mode %d, menu %d, speed %.2f, camera 0x%02x)\n",
                      int(gCameraNeighbours.modeInputBlocked), gpPCOptions ? int(gpPCOptions->menuOpen) : -1,
                      gpTimer ? double(gpTimer->GetGameSpeed()) : -1.0, gpCamera ? unsigned(gpCamera->viewFlags) : 0u);
        return;
    }
    if (!tabPressed)
        return;
    LOG_DEBUG("First person: TAB in an interior of state %d\n", interior ? interior->state : -1);
    if (active)
        Leave();
    else if (interior && interior->state == kBuiltState)
        Enter(interior, scene);
}

// Casts a ray from the camera along its view, limited to the hover reach, against the bounds of
// the built cars. The result falls back to -1 when no walk is active, input is blocked or nothing
// is hit.
void FirstPersonMode::UpdateHoveredCar(const SceneCar* cars)
{
    const int32_t previous = hoveredCar;
    hoveredCar = -1;
    if (active && camera && gpPhysics && !FirstPersonInputBlocked()) {
        CollectSceneCarBodies(cars, rayBodies, &rayIndices);
        const Vec4 direction = camera->target - camera->position;
        float distance = 0.0f;
        const int32_t hit = rayBodies.empty() ? -1
                                              : gpPhysics->RayTestBodyBounds(camera->position, direction, kHoverReach,
                                                                             FirstPersonBodies(rayBodies), &distance);
        // The hit is a position in the body list, not a car index; the parallel list translates
        // it.
        if (hit >= 0 && size_t(hit) < rayIndices.size())
            hoveredCar = rayIndices[size_t(hit)];
    }
    // Logged on a change only, otherwise a car kept in view would write a line on each update.
    if (hoveredCar != previous) {
        const int32_t config = cars && hoveredCar >= 0 && hoveredCar < cars->Count() ? cars->GetEntry(hoveredCar).carId : -1;
        LOG_DEBUG("First person: hovered car %d (config %d)\n", hoveredCar, config);
    }
}

// The list is stored even without a probe, because Enter applies it when it creates one. An
// unchanged list returns early and is not sent to physics again.
void FirstPersonMode::SetWalkableBodies(const std::vector<uint32_t>& bodies)
{
    if (bodies == walkableBodies)
        return;
    walkableBodies = bodies;
    if (capsule && gpPhysics)
        gpPhysics->SetProbeAllowList(capsule, FirstPersonBodies(bodies));
}

// Shows one part of a movie during the walk and lets that movie run while the walk's pause holds
// the others on its level. Without an active walk, or when the movie is not found, it just removes
// the previous branch.
void FirstPersonMode::ShowOnlyMovieBranch(const char* movieName, const char* path)
{
    // Undone first, so the states recorded below are the movie's own and not those left by an
    // earlier branch.
    RestoreMovieBranch();
    if (!active || !gpFlash || !movieName || !path)
        return;
    int32_t level = -1, index = -1;
    if (!gpFlash->FindMovie(movieName, level, index))
        return;
    GSFlash::Slot* slot = gpFlash->FindMoviePlayer(level, index);
    FlashPlayer* player = slot ? gpFlash->GetPlayerAt(level, index) : nullptr;
    if (!player)
        return;
    {
        // The movie's sprites are read and changed under the Flash lock, here and in the restore.
        std::lock_guard<std::recursive_mutex> lock(gpFlash->GetMutex());
        ShowOnlyFlashBranch(*player, path, changedSprites);
    }
    // Points straight at the slot's pause word, so the restore can set the same bit again without
    // searching for the movie.
    branchSlotPause = &slot->words[GSFlash::kPause];
    *branchSlotPause &= ~kFirstPersonMoviePause;
}

// Gives the sprites their recorded visibility and pauses the movie again if the walk is still
// active. Calling it with no branch shown has no effect.
void FirstPersonMode::RestoreMovieBranch()
{
    if (gpFlash && !changedSprites.empty()) {
        std::lock_guard<std::recursive_mutex> lock(gpFlash->GetMutex());
        RestoreFlashBranch(changedSprites);
    }
    changedSprites.clear();
    if (branchSlotPause && active)
        *branchSlotPause |= kFirstPersonMoviePause;
    branchSlotPause = nullptr;
}
