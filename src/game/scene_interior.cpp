/*
 * Shows the interior that belongs to the current house spot: loads its entities from a bank,
 * places them at the spot, sets up reflection, weather and water, and moves the cameras between
 * the places where cars stand. Open picks the spot and either builds at once or lets Update wait
 * for the sector spot that gives the rotation; Update then carries the state from building to
 * built to live, and Close takes it all down. The build reads the shop data into places, which the
 * camera methods index. Camera 7 serves the place views and paths, camera 6 the orbit around a
 * car, and cameraCar carries the chosen place from one to the other. Place matrices are kept in
 * world space, so the world origin is subtracted when a camera is posed.
 */
#include "game/scene_interior.h"

#include "audio/vehicle/gs_vehicle_sound.h"
#include "core/logger.h"
#include "filesystem/bank.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_file.h"
#include "game/gm_base.h"
#include "game/gm_scene.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_camera.h"
#include "game/scenaric/entity/entity_data.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/spots.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "physics/gs_physics.h"
#include "core/name_hash.h"
#include "game/scenaric/entity/entity_weather_desc.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "render/camera/camera_path.h"
#include "render/mng_reflection.h"
#include "render/mng_shadow.h"
#include "render/postfx/gs_postfx.h"
#include "render/postfx/postfx_instance.h"
#include "render/postfx/postfx_node.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "world/mng_ocean.h"
#include "world/weather/gs_weather.h"
#include "render/camera/camera_showcase.h"
#include "render/camera/gs_camera.h"
#include "render/gs_render.h"
#include "render/hierarchy_node.h"
#include "render/ka_render.h"
#include "render/render_3dg.h"
#include "render/render_instance.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// The cinematics an interior loops while it is shown.
constexpr const char* kLoopCinematics[] = {"C_INT_L", "C_INTERIOR_L", "C_LIVING"};

float InteriorDistance(const Vec4& a, const Vec4& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The nodes of an interior's hierarchy that carry the floor mirror and the water level.
constexpr const char* kInteriorReflectNode = "D_REFLECT";
constexpr const char* kInteriorOceanNode = "D_OCEAN";
// The showcase orbit keeps off the ground and the cars and stays above the floor.
constexpr uint32_t kShowcaseAvoidFlags = 0xBA;

RenderInstance* InteriorNodeInstance(HierarchyNode* root, const char* name)
{
    HierarchyNode* node = root ? HierarchyNode::FindByHashcode(root, ComputeNameKey(name)) : nullptr;
    return node ? node->instance : nullptr;
}

// A key list of a path record: an i32 count, then that many keys of eight floats (time in
// seconds first). The last key's values, false when the list is empty.
bool InteriorLastKey(const uint8_t* list, float out[8])
{
    // The list is raw bytes, so the count and keys are copied out with memcpy instead of being
    // read through a cast pointer. With count = 3 the last key starts at 4 + 2 * 32 = 68 bytes.
    int32_t count = 0;
    if (!list)
        return false;
    std::memcpy(&count, list, sizeof count);
    if (count <= 0)
        return false;
    std::memcpy(out, list + sizeof count + size_t(count - 1) * 8 * sizeof(float), 8 * sizeof(float));
    return true;
}

// A path lasts until its latest key.
float InteriorPathDuration(const ScenaricPath& path)
{
    // Position and rotation keys may end at different times, so both lists are scanned: last keys
    // at 2.5 s and 4.0 s give 4.0. Missing or empty lists leave 0, which PlayPlacePath refuses to
    // play.
    float duration = 0.0f;
    for (const uint8_t* list : {path.listA, path.listB}) {
        int32_t count = 0;
        if (!list)
            continue;
        std::memcpy(&count, list, sizeof count);
        for (int32_t i = 0; i < count; ++i) {
            float time = 0.0f;
            std::memcpy(&time, list + sizeof count + size_t(i) * 8 * sizeof(float), sizeof time);
            if (time > duration)
                duration = time;
        }
    }
    return duration;
}

// Expects a unit quaternion, x y z w, and does not normalise it; another length would scale the
// axes. A quarter turn about Y, (0, 0.7071, 0, 0.7071), gives row 0 = (0, 0, 1) and row 2 = (-1,
// 0, 0). The caller fills in the translation row.
Matrix44 InteriorRotationMatrix(const Vec4& q)
{
    Matrix44 m;
    m.row[0] = {1 - 2 * (q.y * q.y + q.z * q.z), 2 * (q.x * q.y - q.w * q.z), 2 * (q.x * q.z + q.w * q.y), 0};
    m.row[1] = {2 * (q.x * q.y + q.w * q.z), 1 - 2 * (q.x * q.x + q.z * q.z), 2 * (q.y * q.z - q.w * q.x), 0};
    m.row[2] = {2 * (q.x * q.z - q.w * q.y), 2 * (q.y * q.z + q.w * q.x), 1 - 2 * (q.x * q.x + q.y * q.y), 0};
    return m;
}

} // namespace

// The scenario bank is created here and kept from one opening to the next, so Update and Close
// read its state without a null check.
SceneInterior::SceneInterior() : scenario(std::make_unique<ScenaricBank>())
{
    if (gpWorldStreaming)
        gpWorldStreaming->RegisterCallback(this);
    // The camera stays in the interior instead of going back to the player's car.
    if (gpCamera)
        gpCamera->serviceFlags |= GSCamera::kInInterior;
}

SceneInterior::~SceneInterior()
{
    if (gpCamera)
        gpCamera->serviceFlags &= uint8_t(~GSCamera::kInInterior);
    // An interior may be destroyed while still open, so it is closed first. The streaming callback
    // goes before the members are destroyed; otherwise an origin shift could reach a scenario that
    // no longer exists.
    Close();
    if (gpWorldStreaming)
        gpWorldStreaming->UnregisterCallback(this);
}

const uint8_t* SceneInterior::CurrentHouseSpot()
{
    if (!gpScenaric || gpScenaric->currentSpotIndex < 0)
        return nullptr;
    return gpScenaric->GetSpotTables().world.Record(uint32_t(gpScenaric->currentSpotIndex));
}

bool SceneInterior::HasSpots()
{
    return gpScenaric && gpScenaric->GetSpotTables().world.count > 0;
}

// The first value that is not -1 wins: the argument, then modeOverride, then the engine's active
// mode. The result is still -1 when there is no engine instance.
int32_t SceneInterior::ModeId(int32_t modeId) const
{
    if (modeId != -1)
        return modeId;
    if (modeOverride != -1)
        return modeOverride;
    return gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1;
}

// Writes the path of the current spot's bank and returns false when there is no spot, the code is
// refused or the buffer is too small. A -1 mode goes straight to the engine's active mode here;
// modeOverride is not consulted. On truncation the buffer still holds the cut text, so the result
// must be checked.
bool SceneInterior::GetBankPath(int32_t modeId, char* buffer, size_t capacity)
{
    const uint8_t* record = CurrentHouseSpot();
    if (!record || !buffer || capacity == 0)
        return false;
    if (modeId == -1)
        modeId = gpEngineInstance ? gpEngineInstance->GetActiveGameMode() : -1;
    // The spot's 8-character code follows its key; spot tables come from mods too, so a code
    // that would leave the interior folder is refused.
    char code[9] = {};
    // Eight bytes go into a nine-byte zeroed array, so a code that fills all eight is still
    // terminated.
    std::memcpy(code, record + 8, 8);
    if (std::strchr(code, '/') || std::strchr(code, '\\') || std::strstr(code, ".."))
        return false;
    // The first character of the code is replaced by the mode's letter: a spot code X_SHOP01 gives
    // G_SHOP01 in the garage, L_SHOP01 in the living room and I_SHOP01 in other modes.
    code[0] = modeId == GM_GARAGE ? 'G' : modeId == GM_LIVING ? 'L' : 'I';
    const int written = std::snprintf(buffer, capacity, "%sInterior/%s.bnk",
                                      GetFileServiceSettings().ResourceRoot().c_str(), code);
    return written > 0 && size_t(written) < capacity;
}

std::string SceneInterior::GetBankPath(int32_t modeId)
{
    char path[512];
    return GetBankPath(modeId, path, sizeof path) ? std::string(path) : std::string();
}

// A bank that is already loaded is left as it is and reported as a success, whatever path is
// given. To switch to another interior, the caller must unload the bank first.
bool SceneInterior::LoadBank(Bank& interiorBank, const std::string& path)
{
    if (!interiorBank.IsLoaded() && interiorBank.LoadSync(gpFile, path.c_str()))
        interiorBank.Parse();
    return interiorBank.IsLoaded();
}

Vec4 SceneInterior::GetOrigin(int32_t modeId) const
{
    // While open, the spot held since Open is used, so a change of the current spot does not move
    // an interior that is already standing.
    const uint8_t* record = opened ? spot : CurrentHouseSpot();
    if (!record)
        return {0.0f, 0.0f, 0.0f, 1.0f};
    const int32_t mode = ModeId(modeId);
    // The garage, the dressing room and an interior opened with the world kept sit kUnderground
    // below the spot; the others stand at the spot's own height.
    const float below = mode == GM_GARAGE || mode == GM_DRESSING || keepWorld ? kUnderground : 0.0f;
    return {SpotData::X(record), SpotData::Y(record) - below, SpotData::Z(record), 1.0f};
}

// The rotation comes from the sector spot, which BuildInterior looks up; until then, or when none
// is found, the matrix has no rotation. The dressing room is never rotated. The origin is written
// last so that it stands whatever MakeRotation puts in the translation row.
Matrix44 SceneInterior::GetPlacementMatrix(int32_t modeId) const
{
    Matrix44 m;
    if (sectorSpot && ModeId(modeId) != GM_DRESSING)
        SectorSpot::MakeRotation(m, sectorSpot);
    m.row[3] = GetOrigin(modeId);
    return m;
}

void SceneInterior::Open(Bank* interiorBank, bool keep, bool buildNow)
{
    keepWorld = keep;
    if (opened)
        return;
    if (gpGameModeScene && gpGameModeScene->IsIndoorScene() && gpVehicleSound)
        gpVehicleSound->SetMutedCategories(0x0C);
    bank = interiorBank;
    const int32_t mode = ModeId(-1);
    if (!keepWorld) {
        if (lowerLodScale && gpRender) {
            savedLodScale = gKaRender.detailScale;
            // The living room keeps its detail.
            if (mode != GM_LIVING)
                gKaRender.detailScale = 0.5f;
        }
        if (gpWorld)
            gpWorld->TrackStreamPosition(nullptr);
    }
    spot = CurrentHouseSpot();
    sectorSpot = nullptr;
    // Streaming is centred on the interior, or on the world's zero point when there is no spot.
    // With the world kept and a spot known, the stream position is left alone.
    if (!(spot && keepWorld) && gpWorld) {
        const Vec4 at = spot && gpScenaric ? GetOrigin(-1) : Vec4{0.0f, 0.0f, 0.0f, 1.0f};
        gpWorld->SetStreamPosition(&at);
    }
    if (buildNow) {
        BuildInterior();
    } else {
        // The world's next update ends with every file it asked for read: the sectors and
        // spot banks around the interior are in when the build looks for its placement.
        if (gpWorld)
            gpWorld->SetFlags(uint8_t(gpWorld->GetFlags() | GSWorld::kFlagWaitAfterUpdate));
        state = kWaitingPlacement;
    }
    // Set last, so a build done inside this call still has GetOrigin read the current house spot,
    // which is the same record stored in spot above.
    opened = true;
}

// The order matters. The sector spot must be known before the placement matrix is made, and the
// placement set before the load, because it moves the entities the scenario spawns. The root node
// is needed by the reflection setup, and ReadPlaces must run before TakePathCamera, which uses the
// shop camera's field of view read there.
void SceneInterior::BuildInterior()
{
    state = kBuilding;
    // Without a bank or the scenario service the state stays at building, and Update moves it on
    // only once the scenario reports ready.
    if (!bank || !gpScenaric)
        return;
    sectorSpot = spot ? gpScenaric->GetSpotTables().sectors.Find(SpotData::Key(spot)) : nullptr;
    scenario->SetPlacement(GetPlacementMatrix(-1));
    gpScenaric->RegisterBank(scenario.get());
    MngActor* actors = gpGameModeScene ? &gpGameModeScene->GetActors() : nullptr;
    if (bank->Image())
        scenario->LoadFromMemory(bank->Image(), 0, 0, 0, actors, false);
    scenario->UpdateLoad();
    scenario->Activate(actors);
    rootNode = scenario->hierarchies.empty() ? nullptr : scenario->hierarchies.front();
    SetUpReflection();
    shopData = scenario->FindEntityByType(EntityCode::kSHDA);
    ReadPlaces();
    if (shopData && gpCamera)
        TakePathCamera();
    // One of the loop cinematics is enough. When there is neither a cinematic nor shop data,
    // nothing here would place a camera, so camera 1 is switched to as the fallback.
    hasLoopCinematic = false;
    for (const char* name : kLoopCinematics)
        hasLoopCinematic = hasLoopCinematic || scenario->FindEntity(EntityCode::kCINE, name) != nullptr;
    if (!shopData && !hasLoopCinematic) {
        if (gpCamera)
            gpCamera->SwitchToCamera(1);
        LOG_WARN("Interior scene has neither a camera entity nor a loop cinematic: falling back to freecam\n");
    }
    if (scenario->state != ScenaricBank::kEmpty && scenario->state != 7)
        ApplyWeatherDescriptor();
    LiftOceanToFloor();
    const Vec4 origin = GetOrigin(-1);
    LOG_INFO("Interior scene installed: bank state %d, %d entities, root node %p, shop data %p, position %.1f %.1f %.1f\n",
             scenario->state, int(scenario->entities.GetCount()), static_cast<void*>(rootNode),
             static_cast<void*>(shopData), double(origin.x), double(origin.y), double(origin.z));
}

void SceneInterior::ApplyWeatherDescriptor()
{
    if (scenario->state == ScenaricBank::kEmpty || scenario->state == 7)
        return;
    // The cast of a null entity is null too, so one check covers a missing descriptor, one of
    // another type and one without a name.
    const auto* weather = dynamic_cast<const EntityWeatherDesc*>(scenario->FindEntityByType(EntityCode::kWTHD));
    if (!weather || !weather->weatherName)
        return;
    LOG_INFO("Interior weather descriptor: '%s'\n", weather->weatherName);
    if (gpGameModeScene) {
        // The mode applies its override when it next sets its weather.
        gpGameModeScene->SetWeatherOverride(weather->weatherName);
        gpGameModeScene->SetSceneFlag(GameModeScene::kSceneReapplyWeather, true);
    } else if (gpWeather) {
        gpWeather->SetConfig(weather->weatherName);
    }
}

RenderInstance* SceneInterior::FindReflectInstance() const
{
    return InteriorNodeInstance(rootNode, kInteriorReflectNode);
}

void SceneInterior::SetUpReflection()
{
    if (!gpMngReflection)
        return;
    // The hierarchy is added when the mirror node exists, but the pass is turned on further down
    // only if that node also has an instance, since the plane is taken from the instance's world
    // matrix.
    if (rootNode && HierarchyNode::FindByHashcode(rootNode, ComputeNameKey(kInteriorReflectNode)))
        gpMngReflection->AddObject(rootNode);
    gpMngReflection->SetPassEnabled(false);
    if (RenderInstance* mirror = InteriorNodeInstance(rootNode, kInteriorReflectNode)) {
        gpMngReflection->SetPassEnabled(true);
        const Matrix44& world = mirror->world;
        // The plane's normal is the mirror's own Y axis. The second argument is twice its height,
        // the offset for reflecting across a level floor: with the mirror at 1.5, a point at y = 2
        // maps to 3 - 2 = 1.
        gpMngReflection->SetPlane(Vec4{world.row[1].x, world.row[1].y, world.row[1].z, 0.0f}, 2.0f * world.row[3].y);
    }
    // The dressing room has no mirror floor.
    if (ModeId(-1) == GM_DRESSING)
        gpMngReflection->SetEnabled(false);
}

// Despite the name, this only ever lowers the water level. With the level at 0 and a wave
// amplitude of 1 the threshold is -0.5: an interior water node at -20 sets the level to -20, one
// at -0.3 leaves it alone.
void SceneInterior::LiftOceanToFloor()
{
    RenderInstance* water = gpMngOcean ? InteriorNodeInstance(rootNode, kInteriorOceanNode) : nullptr;
    if (!water)
        return;
    // An interior below the sea keeps the water under its own water level.
    const float height = water->world.row[3].y;
    if (height < gpMngOcean->waterLevel - 0.5f * gpMngOcean->waveAmplitude)
        gpMngOcean->waterLevel = height;
}

float SceneInterior::FloorHeight() const
{
    RenderInstance* mirror = InteriorNodeInstance(rootNode, kInteriorReflectNode);
    // Without a mirror the result is the lowest float, so the showcase camera's minimum height
    // sets no practical limit. numeric_limits::min() would be wrong here: for floats it is a tiny
    // positive number.
    return mirror ? mirror->world.row[3].y : -std::numeric_limits<float>::max();
}

void SceneInterior::SetFocusBlurSteps(bool on)
{
    PostFXStep* fakeDof = gpPostFX ? gpPostFX->GetStep(GSPostFX::kStepFakeDOF) : nullptr;
    PostFXStep* radial = gpPostFX ? gpPostFX->GetStep(GSPostFX::kStepRadialBlur) : nullptr;
    if (PostFXNode* output = fakeDof ? fakeDof->GetOutputNode() : nullptr)
        output->SetEnabled(on);
    EnableManagerScene(kSceneFakeDof - 1, on);
    EnableManagerScene(kSceneFakeDof, on);
    const PostFXNode* radialOutput = radial ? radial->GetOutputNode() : nullptr;
    // The sun scene is shared with the radial blur, so switching the focus blur off must not
    // switch it off while the radial blur's output is still enabled.
    EnableManagerScene(kSceneSun, (radialOutput && radialOutput->IsEnabled()) || IsManagerFakeDofEnabled());
    if (on && fakeDof)
        fakeDof->Update();
}

// Moves the interior's hierarchy from the near scene to the blur scene. Both scenes and a root
// instance are required before anything is touched, so the hierarchy is never taken out of one
// without going into the other. The blurred flag makes a repeated call harmless.
void SceneInterior::EnableFocusBlur()
{
    RenderScene* nearScene = GetManagerScene(kSceneNear);
    RenderScene* blurScene = GetManagerScene(kSceneFakeDof);
    if (blurred || !nearScene || !blurScene || !rootNode || !rootNode->instance)
        return;
    nearScene->RemoveStaticHierarchy(rootNode);
    blurScene->AddStaticHierarchy(rootNode);
    blurred = true;
    SetFocusBlurSteps(true);
}

void SceneInterior::DisableFocusBlur()
{
    if (!blurred)
        return;
    // The scenes are tested separately, so one that is gone does not stop the other from being
    // updated. rootNode must still be valid here, which is why Close calls this before the unload
    // and before clearing the pointer.
    if (RenderScene* blurScene = GetManagerScene(kSceneFakeDof))
        blurScene->RemoveStaticHierarchy(rootNode);
    if (RenderScene* nearScene = GetManagerScene(kSceneNear))
        nearScene->AddStaticHierarchy(rootNode);
    blurred = false;
    SetFocusBlurSteps(false);
}

void SceneInterior::Update()
{
    // Tested before the other steps so that the built state lasts from one Update to the next and
    // callers can see it. Placed at the end, it would turn built into live within the same call.
    if (state == kBuilt)
        state = kLive;
    if (state == kWaitingPlacement) {
        const uint8_t* found = gpScenaric && spot ? gpScenaric->GetSpotTables().sectors.Find(SpotData::Key(spot)) : nullptr;
        // With no scenario service or no spot there is nothing to wait for, so the build goes
        // ahead at once. BuildInterior repeats the sector lookup itself; this one only decides
        // when to start.
        if (found || !gpScenaric || !spot) {
            BuildInterior();
        } else if (++waitTicks >= kPlacementWaitTicks) {
            LOG_WARN("Spot 0x%016llx has no sector spot after %d ticks; the interior will be built unrotated\n",
                     static_cast<unsigned long long>(SpotData::Key(spot)), kPlacementWaitTicks);
            BuildInterior();
        }
    }
    if (state == kBuilding && scenario->state == ScenaricBank::kReady)
        state = kBuilt;
    // The interior's own objects cast the shadows inside.
    if (gpMngShadow && rootNode)
        gpMngShadow->AddHierarchyCasters(rootNode);
}

// Does nothing unless open, so the destructor may call it after an explicit close. What refers to
// the hierarchy, the blur scene and the reflection list, lets go of it before the scenario is
// unloaded.
void SceneInterior::Close()
{
    if (!opened)
        return;
    if (lit)
        LightingOff();
    if (!keepWorld && savedLodScale > 0.0f)
        gKaRender.detailScale = 1.0f;
    if (gpPhysics)
        gpPhysics->RemoveShowcaseFloor();
    // The blur scene must not keep the hierarchy the unload frees.
    DisableFocusBlur();
    if (gpMngReflection && rootNode)
        gpMngReflection->RemoveObject(rootNode);
    if (scenario->state != ScenaricBank::kEmpty && scenario->state != 7 && gpScenaric)
        gpScenaric->UnloadBank(scenario.get());
    if (gpVehicleSound && gpVehicleSound->GetMutedCategories()) {
        LOG_DEBUG("Vehicle sound muted categories 0x%02x -> 0x%02x\n", gpVehicleSound->GetMutedCategories(), 0u);
        gpVehicleSound->SetMutedCategories(0);
    }
    rootNode = nullptr;
    shopData = nullptr;
    pathCamera = nullptr;
    // The places hold pointers to camera paths in the bank's data, and carPlacements points into
    // places, so both are emptied together. Matrices handed out through carPlacements are invalid
    // from here on.
    places.clear();
    carPlacements.clear();
    cameraPathCount = 0;
    hasShopCamera = false;
    opened = false;
    state = kClosed;
    // Only the pointer is dropped; the bank given to Open is not unloaded here.
    bank = nullptr;
    spot = nullptr;
    playedCameraPath = cameraCar = -1;
}

void SceneInterior::OnOriginShift(const Vec4*, const Vec4*, const Vec4* newOrigin)
{
    // The interior's placement moves with the scenario's root.
    if (scenario && newOrigin)
        scenario->root.ShiftOrigin(*newOrigin);
}

bool SceneInterior::GetRenderTriangles(TriangleMesh& mesh, Vec4& worldPosition) const
{
    if (!renderInstance)
        return false;
    // Written before the triangles are gathered, so a false result can still leave worldPosition
    // changed.
    worldPosition = renderInstance->GetPosition();
    return GatherInstanceTriangles(renderInstance, Matrix44{}, &mesh);
}

Render2DB* SceneInterior::FindResource(uint64_t key) const
{
    return scenario ? scenario->FindBitmapByHashcode(key) : nullptr;
}

// Chooses an orbit that encloses the car's box. A place centre 1.5 from the box with a half
// diagonal of 2.5 is kept and needs a radius of at least 4. One 5 away is replaced by the box's
// centre, and the distance in the sum drops to 0, so 2.5 is enough. A larger place radius is kept
// in both cases.
void SceneInterior::ShowcaseOrbit(const Vec4& placeCentre, float placeRadius, const Vec4& boxCentre, float halfDiagonal,
                                  Vec4& centre, float& radius)
{
    centre = placeCentre;
    radius = placeRadius;
    if (InteriorDistance(centre, boxCentre) > 2.0f)
        centre = boxCentre;
    const float t = InteriorDistance(centre, boxCentre) + halfDiagonal;
    radius = std::max(radius, t);
}

void SceneInterior::LightingOn()
{
    // The built interior's reflections are installed again: another scene may have taken the
    // mirror plane meanwhile. Its hierarchy stays reflected once.
    if (rootNode && gpMngReflection) {
        gpMngReflection->RemoveObject(rootNode);
        SetUpReflection();
    }
    lit = true;
}

void SceneInterior::LightingOff()
{
    lit = false;
}

namespace {

float InteriorRowLength(const Vec4& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

} // namespace

// Gives camera 7 a level starting pose at the interior's origin, looking along +X, until a place
// is chosen. The caller must have checked gpCamera.
void SceneInterior::TakePathCamera()
{
    pathCamera = gpCamera->FindCamera(7, nullptr);
    if (!pathCamera)
        return;
    const Vec4 origin = GetOrigin(-1);
    const Vec4 target{origin.x + 1.0f, origin.y, origin.z, 1.0f};
    pathCamera->position = origin;
    pathCamera->target = target;
    pathCamera->LookAt(origin, Vec4{0.0f, 1.0f, 0.0f, 0.0f}, target);
    // With the world kept, the camera is posed but not requested, so the current view stays.
    if (keepWorld)
        return;
    // FitFieldOfView takes the aspect ratio first, while the stored pair has the field of view
    // first; hence the swapped indices. The place cameras follow the same order.
    if (hasShopCamera)
        pathCamera->FitFieldOfView(shopCameraFov[1], shopCameraFov[0]);
    gpCamera->requestedView = -1;
    gpCamera->requestedCamera = pathCamera;
    gpCamera->requestedMode = 0;
    gpCamera->requestedTime = 0.0f;
    pathCamera->nearPlane = 0.3f;
    pathCamera->farPlane = 5000.0f;
}

void SceneInterior::ReadPlaces()
{
    places.clear();
    carPlacements.clear();
    cameraPathCount = 0;
    hasShopCamera = false;
    const auto* data = dynamic_cast<const EntityShopData*>(shopData);
    if (!data)
        return;
    if (const auto* camera = dynamic_cast<const EntityCamera*>(ResolvedReference<Entity>(data->entitySlot))) {
        hasShopCamera = true;
        shopCameraFov[0] = camera->fieldOfView;
        shopCameraFov[1] = camera->aspectRatio;
    }
    // The listed entities are the bank's own records, in the bank's space: the scenario's
    // placement moves them to the spot as it does the entities it spawns.
    const bool placed = scenario && scenario->placed;
    auto toWorld = [&](const Entity& entity, Matrix44& out) {
        entity.GetWorldTransform(out);
        // The entity's own transform comes first, then the placement. An entity at (2, 0, 0) in
        // the bank, with an unrotated placement at (100, -10, 50), ends up at (102, -10, 50).
        if (placed)
            out = MatrixMultiply(out, scenario->placement);
    };
    const uint32_t count = ReferenceListCount(data->entityList);
    places.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const Entity* entity = ResolvedReference<Entity>(ReferenceListSlot(data->entityList, i));
        // An entity that does not resolve keeps its default entry instead of being skipped, so
        // place indices still match the positions in the shop's list.
        if (!entity)
            continue;
        InteriorPlace& place = places[i];
        toWorld(*entity, place.world);
        const auto* positional = dynamic_cast<const EntityPosCam*>(entity);
        if (!positional)
            continue;
        place.path = ResolvedReference<const ScenaricPath>(positional->pathSlot);
        // The record holds pointers to the key lists, not copies, so it is good only as long as
        // the bank's data stays loaded.
        if (place.path)
            place.pathRecord = MakePathRecord(*place.path);
        // The first slot that resolves to a camera is taken and the rest are ignored.
        for (uint8_t* slot : positional->entitySlots) {
            const auto* camera = dynamic_cast<const EntityCamera*>(ResolvedReference<Entity>(slot));
            if (!camera)
                continue;
            place.hasCamera = true;
            toWorld(*camera, place.camera);
            place.fov[0] = camera->fieldOfView;
            place.fov[1] = camera->aspectRatio;
            break;
        }
    }
    // The car places the modes park their cars at, one a place (null where the place's
    // entity did not resolve), and a camera path for each place: the places are complete
    // once read, so the pointers into them hold until the next read or the close.
    carPlacements.resize(count, nullptr);
    for (uint32_t i = 0; i < count; ++i)
        if (ResolvedReference<Entity>(ReferenceListSlot(data->entityList, i)))
            carPlacements[i] = &places[i].world;
    // Counts places, including those without a path; PlayCameraPath checks for the path itself.
    cameraPathCount = int32_t(count);
}

bool SceneInterior::GetPlaceMatrix(int32_t index, Matrix44& out) const
{
    if (places.empty())
        return false;
    // An index out of range falls back to the first place: with three places, both -1 and 7 give
    // place 0. The camera methods differ, as FocusPlace and BlendCameraToPlace refuse such an
    // index.
    if (index < 0 || index >= int32_t(places.size()))
        index = 0;
    out = places[size_t(index)].world;
    return true;
}

const ScenaricPath* SceneInterior::GetPlacePath(int32_t index) const
{
    if (places.empty())
        return nullptr;
    if (index < 0 || index >= int32_t(places.size()))
        index = 0;
    return places[size_t(index)].path;
}

void SceneInterior::FocusPlace(int32_t index)
{
    if (index < 0 || index >= int32_t(places.size()) || !places[size_t(index)].hasCamera || !gpCamera)
        return;
    const InteriorPlace& place = places[size_t(index)];
    CameraGame* camera = gpCamera->FindCamera(7, nullptr);
    if (!camera)
        return;
    const Vec4 origin = WorldOrigin();
    const Matrix44& m = place.camera;
    // The camera works relative to the floating origin: a place camera at x = 1005 with the origin
    // at 1000 gives an eye at x = 5. The target lies one row 2 ahead, and row 1 is the up
    // direction.
    const Vec4 eye{m.row[3].x - origin.x, m.row[3].y - origin.y, m.row[3].z - origin.z, 1.0f};
    const Vec4 target{eye.x + m.row[2].x, eye.y + m.row[2].y, eye.z + m.row[2].z, 1.0f};
    const Vec4 up{m.row[1].x, m.row[1].y, m.row[1].z, 0.0f};
    // A place camera without a positive field of view leaves the one already set.
    if (place.fov[0] > 0.0f)
        camera->FitFieldOfView(place.fov[1], place.fov[0]);
    camera->position = eye;
    camera->target = target;
    camera->LookAt(eye, up, target);
    cameraCar = index;
    gpCamera->SetView(7, 0, 1.0f);
}

void SceneInterior::BlendCameraToPlace(int32_t index)
{
    if (index < 0 || index >= int32_t(places.size()))
        return;
    const InteriorPlace& place = places[size_t(index)];
    if (place.hasCamera) {
        blendTarget = place.camera;
    } else {
        // Without a camera the place's path gives the pose: where its last keys leave the
        // camera, in the bank's space moved by the interior's placement.
        float position[8], rotation[8];
        if (!place.path || !InteriorLastKey(place.path->listA, position) ||
            !InteriorLastKey(place.path->listB, rotation))
            return;
        // Element 0 of a key is its time, so the position is read from elements 1 to 3 and the
        // quaternion from 1 to 4.
        Matrix44 pose = InteriorRotationMatrix(Vec4{rotation[1], rotation[2], rotation[3], rotation[4]});
        pose.row[3] = {position[1], position[2], position[3], 1.0f};
        blendTarget = scenario && scenario->placed ? MatrixMultiply(pose, scenario->placement) : pose;
    }
    // The place camera looks back at its car: turned half a turn about Y.
    for (Vec4* row : {&blendTarget.row[0], &blendTarget.row[2]}) {
        row->x = -row->x;
        row->y = -row->y;
        row->z = -row->z;
    }
    cameraCar = index;
    auto* path = gpCamera ? dynamic_cast<CameraPath*>(gpCamera->FindCamera(7, nullptr)) : nullptr;
    if (!path)
        return;
    // The blend runs in world space and is drawn relative to the floating origin.
    const Vec4 origin = WorldOrigin();
    // The camera's matrix is relative to the origin, so the origin is added to get the world-space
    // start, and the frame takes it off again. With the origin at 1000, a camera drawn at x = 5
    // starts at 1005 and is still drawn at 5, so the blend begins without a jump.
    Matrix44 start = path->world;
    start.row[3] = {start.row[3].x + origin.x, start.row[3].y + origin.y, start.row[3].z + origin.z, 1.0f};
    Matrix44 frame;
    frame.row[3] = {-origin.x, -origin.y, -origin.z, 1.0f};
    path->SetPathBetween(start, blendTarget, 1.0f, &frame);
}

void SceneInterior::PlayPlacePath(const CameraPathRecord* record, bool reverse, bool restart)
{
    if (!record || !gpCamera)
        return;
    auto* path = dynamic_cast<CameraPath*>(gpCamera->FindCamera(7, nullptr));
    // A path without keys or time has nothing to play.
    if (!path || !(record->duration > 0.0f))
        return;
    // The keys are in the bank's space, so the frame is the interior's placement made relative to
    // the origin. It is worked out anew for each play and so takes in an origin that has shifted
    // since the last one.
    Matrix44 frame = GetPlacementMatrix(-1);
    const Vec4 origin = WorldOrigin();
    frame.row[3] = {frame.row[3].x - origin.x, frame.row[3].y - origin.y, frame.row[3].z - origin.z, 1.0f};
    if (restart)
        path->SetPath(nullptr, false, 0.0f, nullptr, false);
    path->SetPath(record, reverse, 0.0f, &frame, false);
}

// The rows of box are the car's full extents along its axes and row 3 is its centre. An index
// without a place orbits that centre with a radius of 10.
void SceneInterior::FocusShowcase(int32_t index, PhysicsVehicle* vehicle, const Matrix44& box, bool instant)
{
    showcaseActive = true;
    showcaseMatrix = box;
    const Vec4 p = box.row[3];
    Vec4 placeCentre = p;
    float placeRadius = 10.0f;
    if (index >= 0 && index < int32_t(places.size())) {
        const InteriorPlace& place = places[size_t(index)];
        // A place without a showcase in state 1 gives the identity: centre at zero and radius 1.
        // ShowcaseOrbit then moves the centre to a car more than 2 away and widens the radius to
        // hold it.
        const Matrix44 m = place.hasShowcase && place.showcaseState == 1 ? place.showcase : Matrix44{};
        placeCentre = m.row[3];
        placeRadius = std::max({InteriorRowLength(m.row[0]), InteriorRowLength(m.row[1]), InteriorRowLength(m.row[2])});
    }
    // Half the sum of the three extents is the vector from the centre to a corner. Extents of 2,
    // 1.5 and 4.5 give (1, 0.75, 2.25), a half diagonal of about 2.57.
    const Vec4 half{(box.row[0].x + box.row[1].x + box.row[2].x) * 0.5f, (box.row[0].y + box.row[1].y + box.row[2].y) * 0.5f,
                    (box.row[0].z + box.row[1].z + box.row[2].z) * 0.5f, 0.0f};
    ShowcaseOrbit(placeCentre, placeRadius, p, InteriorRowLength(half), showcaseCentre, showcaseRadius);
    const float t = InteriorDistance(showcaseCentre, p) + InteriorRowLength(half);
    if (!gpCamera)
        return;
    if (auto* camera = dynamic_cast<CameraShowcase*>(gpCamera->FindCamera(6, nullptr))) {
        CameraGame* path = gpCamera->FindCamera(7, nullptr);
        if (path && path->fov > 0.0f)
            camera->FitFieldOfView(path->aspect, path->fov);
        // The target is passed by address; showcaseCentre is a member, so that address stays valid
        // after this call.
        camera->SetTarget(&showcaseCentre);
        camera->roll = 0.0f;
        camera->showcasedVehicle = vehicle;
        // The nearest distance keeps the camera 0.18 outside the car's reach but never beyond the
        // orbit radius. With t = 2.57 and a radius of 10 the range is 2.75 to 10; when the radius
        // equals t, both limits meet and the distance is fixed.
        camera->minDistance = std::min(t + 0.18f, showcaseRadius);
        camera->maxDistance = showcaseRadius;
        // The orbit starts from where the path camera stands, so the view carries on from the last
        // place.
        if (path)
            camera->MoveTo(path->position, true);
        camera->avoidFlags = kShowcaseAvoidFlags;
        camera->inputFlags &= uint8_t(~(CameraShowcase::kInputPan | CameraShowcase::kInputRoll));
        camera->minHeight = FloorHeight();
    }
    gpCamera->SetView(6, instant ? 0u : 1u, 1.0f);
}

CameraPathRecord SceneInterior::MakePathRecord(const ScenaricPath& path)
{
    CameraPathRecord record;
    record.positionKeys = path.listA;
    record.rotationKeys = path.listB;
    record.duration = InteriorPathDuration(path);
    return record;
}

void SceneInterior::PlayCameraPath(int32_t path, int32_t reverse, int32_t restart)
{
    // Recorded before the checks, so it holds the last path asked for even when the place has none
    // and nothing plays.
    playedCameraPath = path;
    if (path < 0 || path >= int32_t(places.size()) || !places[size_t(path)].path)
        return;
    LOG_DEBUG("Interior camera path %d plays (%.1f s%s)\n", path, double(places[size_t(path)].pathRecord.duration),
              reverse ? ", reversed" : "");
    // The record lives in places, so its address holds until the next ReadPlaces or Close.
    PlayPlacePath(&places[size_t(path)].pathRecord, reverse != 0, restart != 0);
}

void SceneInterior::PlaceCameraAtCar(int32_t n)
{
    cameraCar = n;
    FocusPlace(n);
}

void SceneInterior::MoveCameraToCar(int32_t n)
{
    // Set before the blend because BlendCameraToPlace returns early for a place with neither a
    // camera nor usable keys; a later PlayCarCamera still orbits about this place.
    cameraCar = n;
    BlendCameraToPlace(n);
}

void SceneInterior::PlayCarCamera(const Matrix44& transform, PhysicsVehicle* vehicle, int32_t back)
{
    // The orbit around the shown car, about the place the camera last went to.
    FocusShowcase(cameraCar, vehicle, transform, back != 0);
}

// Returns the view to camera 7, whose pose and field of view the orbit started from.
void SceneInterior::EndCarCamera()
{
    showcaseActive = false;
    if (!gpCamera)
        return;
    if (auto* path = dynamic_cast<CameraPath*>(gpCamera->FindCamera(7, nullptr)))
        path->blendValue = 1.0f;
    gpCamera->SetView(7, 0, 0.0f);
}
