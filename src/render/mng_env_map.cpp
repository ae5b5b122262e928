/*
 * Renders a reflection capture around the player's car and turns it into a sphere map. Init builds
 * the materials, a one-quad draw list, the scene setup, two lights and the post-effect nodes, and
 * sets the ready flag last. Update then decides per frame whether to capture, picks the view mode,
 * places the cameras and chooses sectors; Draw submits what Update left in chosenSectors, so
 * Update has to run first. BindResources connects the world's targets and bitmaps, from Init and
 * again after a reload. Release undoes Init, and the destructor frees whatever is still owned.
 */
#include "render/mng_env_map.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "render/camera/camera.h"
#include "render/camera/camera_views.h"
#include "render/draw_list.h"
#include "render/frame_graph.h"
#include "render/material.h"
#include "render/postfx/postfx_node.h"
#include "render/render_car_source.h"
#include "render/render_instance.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "render/render_weather.h"
#include "render/render_world_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

// Set by the constructor, so the manager constructed last is the one found here.
MngEnvMap* gpMngEnvMap = nullptr;

namespace {

constexpr float kEnvMapDegrees = 3.14159265f / 180.0f;
// Head of a list threaded through the listeners' own nextListener members. The list owns nothing,
// so a listener has to unregister before it is destroyed.
EnvmapUnknown* gEnvmapListeners = nullptr;

LightSetupNode* EnvMapLightSetup(RenderScene* scene)
{
    // A scene's light node is always a LightSetupNode.
    return scene ? static_cast<LightSetupNode*>(scene->setupNodes.FindLight()) : nullptr;
}

// Scales w along with x, y and z.
Vec4 EnvMapScaled(const Vec4& v, float s)
{
    return {v.x * s, v.y * s, v.z * s, v.w * s};
}

} // namespace

void RegisterEnvmapListener(EnvmapUnknown* listener)
{
    if (!listener)
        return;
    // Walking the address of each link instead of the nodes lets one store append to both an empty
    // and a filled list. A listener found on the way is left alone: appending it again would reset
    // its link and cut off those behind it.
    EnvmapUnknown** link = &gEnvmapListeners;
    for (; *link; link = &(*link)->nextListener)
        if (*link == listener)
            return;
    listener->nextListener = nullptr;
    *link = listener;
}

void UnregisterEnvmapListener(EnvmapUnknown* listener)
{
    // The same walk by link address, so removing the head needs no special case. A listener that
    // is not listed, or null, changes nothing.
    for (EnvmapUnknown** link = &gEnvmapListeners; *link; link = &(*link)->nextListener)
        if (*link == listener) {
            *link = listener->nextListener;
            listener->nextListener = nullptr;
            return;
        }
}

MngEnvMap::MngEnvMap()
{
    lightA.kind = 1;
    lightB.kind = 2;
    gpMngEnvMap = this;
}

MngEnvMap::~MngEnvMap()
{
    // Covers a manager destroyed without Release. The helpers clear the pointers they free, so
    // after Release they find nothing left to free.
    DestroyPostFXNodes();
    ReleaseMaterials();
    if (miniList) {
        if (miniList->IsCreated())
            miniList->Destroy();
        delete miniList;
        miniList = nullptr;
    }
    // A manager constructed later may own the global by now, and its pointer must stay.
    if (gpMngEnvMap == this)
        gpMngEnvMap = nullptr;
}

const char* MngEnvMap::GetViewModeName(int32_t mode)
{
    switch (mode) {
    case kViewCockpit: return "Cockpit";
    case kViewHood: return "Hood";
    // Also the answer for values outside the enum.
    default: return "Exterior";
    }
}

Camera* MngEnvMap::GetCaptureCamera() const
{
    return GetManagerSceneCamera(kSceneEnvMap);
}

// False only when memory runs out. A block allocated before the failure stays in materialBlocks,
// where ReleaseMaterials finds it.
bool MngEnvMap::CreateMaterials()
{
    const char* names[2] = {"CUBEMAP", "CUBEMAPB"};
    for (uint32_t n = 0; n < 2; ++n) {
        // The aligned nothrow form returns null instead of throwing, and the block must go back
        // through the aligned operator delete with the same 16.
        materialBlocks[n] = static_cast<uint8_t*>(::operator new(kMaterialBytes, std::align_val_t(16), std::nothrow));
        if (!materialBlocks[n])
            return false;
        Material* m = Render2DM::BuildInMemory(materialBlocks[n], kMaterialHashcode, 1, 0, 0, 1);
        m->depthMode = 2;
        m->depthWriteMode = 2;
        MaterialLayer* layer = m->GetLayer(0);
        layer->Byte(20) = 1;
        layer->Byte(38) = 1;
        layer->GetTextureSlot(0)->slots[0].hashcode = ComputeNameKey(names[n]);
        // A failed load is logged but does not stop the setup: the file is still offered to the
        // world and the material pointer is still set.
        if (!materialFiles[n].LoadBuilt(materialBlocks[n], kMaterialBytes))
            LOG_ERROR("The environment-map material '%s' could not be loaded\n", names[n]);
        if (const RenderWorldSource& world = GetRenderWorldSource(); world.addMaterialFile)
            world.addMaterialFile(&materialFiles[n]);
        (n == 0 ? cubemapMaterial : staticCubemapMaterial) = m;
    }
    return true;
}

void MngEnvMap::ReleaseMaterials()
{
    // The material file was loaded from the block, so it is withdrawn from the world and unloaded
    // before the memory under it is freed. Entries without a block are skipped, which covers a
    // half-finished CreateMaterials.
    for (uint32_t n = 0; n < 2; ++n) {
        if (materialBlocks[n]) {
            if (const RenderWorldSource& world = GetRenderWorldSource(); world.removeMaterialFile)
                world.removeMaterialFile(&materialFiles[n]);
            materialFiles[n].Unload();
            ::operator delete(materialBlocks[n], std::align_val_t(16));
        }
        materialBlocks[n] = nullptr;
    }
    // Both pointers refer to materials built inside the freed blocks.
    cubemapMaterial = staticCubemapMaterial = nullptr;
}

// Returns true on every path, so the result does not tell whether the setup worked; IsReady does.
bool MngEnvMap::Init(EngineInstance* /*engineInstance*/)
{
    // Failures leave the manager inert without failing the mode.
    if (!CreateMaterials()) {
        LOG_ERROR("createMaterials() failed\n");
        return true;
    }
    miniList = new (std::nothrow) DrawList();
    DrawListFormat format;
    // Matches what Draw sends for the quad: a colour and one texture coordinate, no normals.
    format.normals = 0;
    format.colours = 1;
    format.texCoords = 1;
    if (!miniList || !miniList->Create(1, 4, 0, true, &format, "EnvMapRList", false))
        return true;

    EnableManagerScene(kSceneEnvMapMini, true);
    if (Camera* back = GetManagerSceneCamera(kSceneEnvMapBack)) {
        back->SetAspectRatio(1.0f);
        // The tunable is in degrees and the camera takes radians: 140 becomes about 2.443.
        // UpdateCaptureCamera sets the angle again for each capture.
        back->SetFieldOfView(captureFieldOfView * kEnvMapDegrees);
    }
    if (RenderScene* back = GetManagerScene(kSceneEnvMapBack)) {
        // The backdrop takes over the sky scene's depth range as it is at this moment; later
        // changes to the sky's range are not copied.
        if (RenderScene* sky = GetManagerScene(kSceneBack))
            back->view.SetDepthRange(sky->view.near, sky->view.far);
        back->SetEnabled(true);
    }
    if (Camera* camera = GetManagerSceneCamera(kSceneEnvMap)) {
        camera->SetAspectRatio(1.0f);
        camera->SetFieldOfView(captureFieldOfView * kEnvMapDegrees);
    }
    if (RenderScene* scene = GetManagerScene(kSceneEnvMap)) {
        // Starting values. UpdateCaptureCamera keeps the near plane of 0.1 and replaces the far
        // plane according to the view mode.
        scene->view.SetDepthRange(0.1f, 150.0f);
        if (LightSetupNode* setup = EnvMapLightSetup(scene)) {
            setup->AddLight(&lightA);
            setup->AddLight(&lightB);
            // Remembered so that Release takes the lights out only if they went in.
            lightsAdded = true;
        }
        scene->SetEnabled(true);
    }
    // Post effects are optional. Without their manager the three node pointers stay null, and
    // BindResources and Update test for that.
    if (ManagerPostFXExists() && !CreatePostFXNodes()) {
        LOG_ERROR("PostFX setup failed (setupScenes: %s, createPostFXStack: %s)\n", "OK", "FAILED");
        DestroyPostFXNodes();
        return true;
    }
    // Comes after the nodes exist, because binding hands them the capture target and the sphere
    // map.
    BindResources();
    // Set last: IsCapturing needs this bit, so an Init that returned early leaves Update and Draw
    // without work.
    flags |= kFlagReady;
    return true;
}

// On false some nodes may already exist; Init answers that with DestroyPostFXNodes.
bool MngEnvMap::CreatePostFXNodes()
{
    captureSample = new (std::nothrow) PostFXNodeTexSample();
    cubeToSphere = new (std::nothrow) PostFXNodeCubemapToSphere();
    envMapScene = new (std::nothrow) PostFXNodeEnvMapScene();
    if (!captureSample || !cubeToSphere || !envMapScene)
        return false;
    envMapScene->name = "MngEnvMap";
    // Builds the chain from its end: cubeToSphere reads captureSample, and envMapScene reads
    // cubeToSphere.
    if (!PostFXNode::Link(cubeToSphere, captureSample, 0, 0) || !PostFXNode::Link(envMapScene, cubeToSphere, 0, 0))
        return false;
    // Placed behind the capture scene in the frame order, so that the projection reads this
    // frame's capture and not the one before.
    if (RenderScene* scene = GetManagerScene(kSceneEnvMap))
        gFrameGraph.InsertSceneAfter(envMapScene, scene);
    return true;
}

void MngEnvMap::DestroyPostFXNodes()
{
    // The frame graph refers to the node, so it is taken out before the delete.
    if (envMapScene)
        gFrameGraph.RemoveScene(envMapScene);
    delete envMapScene;
    delete cubeToSphere;
    delete captureSample;
    envMapScene = nullptr;
    cubeToSphere = nullptr;
    captureSample = nullptr;
    // The target goes after the nodes because cubeToSphere may have it as its output.
    RenderTarget::Destroy(sphereTarget);
    sphereTarget = nullptr;
    sphereTargetFile = nullptr;
}

// Needs cubeToSphere to exist; BindResources checks that. The render target is rebuilt only when
// the map's file differs from the last one, so binding the same file again reuses it.
void MngEnvMap::BindSphereTarget(Render2DB* sphereMap)
{
    if (sphereMap != sphereTargetFile) {
        // The node lets go of the old target before it is destroyed.
        cubeToSphere->ClearOutputTarget(0);
        cubeToSphere->ReleaseEffect();
        RenderTarget::Destroy(sphereTarget);
        sphereTarget = sphereMap && sphereMap->GetBitmapSection()
                           ? RenderTarget::CreateFromRender2DB(sphereMap, RenderTarget::k2DBNoDepth)
                           : nullptr;
        sphereTargetFile = sphereMap;
    }
    // Without a sphere map the projection has nowhere to write and draws nothing.
    if (sphereTarget)
        cubeToSphere->SetOutputTarget(sphereTarget, 0);
    else
        cubeToSphere->ClearOutputTarget(0);
    cubeToSphere->ReleaseEffect();
}

void MngEnvMap::BindResources()
{
    RenderCubemapMaps found;
    const RenderWorldSource& world = GetRenderWorldSource();
    // Without an answer from the world, the earlier bindings stay as they are.
    if (!world.cubemapMaps || !world.cubemapMaps(found))
        return;
    const RenderCubemapMaps* maps = &found;
    // Entry 0 is the target the scene draws into. The world owns these targets; the manager only
    // lends them on and Release takes them out again.
    if (RenderTarget** targets = GetManagerSceneTargets(kSceneEnvMapMini))
        targets[0] = maps->miniTarget;
    if (RenderTarget** targets = GetManagerSceneTargets(kSceneEnvMap))
        targets[0] = maps->captureTarget;
    // The file is loaded only if its block exists. A missing cube map leaves the previous link in
    // place.
    if (materialBlocks[0] && maps->captureCubeMap)
        materialFiles[0].LinkBitmap(maps->captureCubeMap);
    if (materialBlocks[1] && maps->staticCubeMap)
        materialFiles[1].LinkBitmap(maps->staticCubeMap);
    if (captureSample) {
        // The node samples the very target that the capture scene draws into.
        captureSample->SetTexture(maps->captureTarget);
        captureSample->ReleaseEffect();
    }
    if (cubeToSphere)
        BindSphereTarget(maps->sphereMap);
}

bool MngEnvMap::OnResourcesReloaded()
{
    // Binding comes first so that listeners already see the new resources. A listener that answers
    // false ends the round, and those behind it are not told.
    BindResources();
    for (EnvmapUnknown* listener = gEnvmapListeners; listener; listener = listener->nextListener)
        if (!listener->OnEnvMapChanged(true))
            return false;
    return true;
}

void MngEnvMap::Start()
{
    // A restart begins from the exterior view whatever the last session used.
    viewMode = kViewExterior;
    if (const RenderWorldSource& world = GetRenderWorldSource(); world.addEnvMapManager)
        world.addEnvMapManager(this);
}

// Only ends the registration made by Start; materials, nodes and the ready flag last until
// Release.
void MngEnvMap::Stop()
{
    if (const RenderWorldSource& world = GetRenderWorldSource(); world.removeEnvMapManager)
        world.removeEnvMapManager(this);
}

// Keeps a short list sorted by squared distance, which orders the same as the true distance and
// saves the root. Without a source the count is -1, the loop does not run and nothing is chosen.
uint32_t MngEnvMap::ChooseSectors(const Vec4& position)
{
    chosenCount = 0;
    const RenderWorldSource& world = GetRenderWorldSource();
    RenderSectorPlace resident[kMaxResidentSectors];
    const int32_t residentCount = world.residentSectors ? world.residentSectors(resident, kMaxResidentSectors) : -1;
    float distances[kChosenSectors] = {};
    for (int32_t r = 0; r < residentCount; ++r) {
        const uint32_t slot = resident[r].slot;
        const float dx = resident[r].centreX - position.x;
        const float dz = resident[r].centreZ - position.z;
        const float d = dx * dx + dz * dz;
        // Strictly nearer wins; ties keep the earlier slot.
        uint32_t at = chosenCount;
        // Finds the insertion place from the far end. For squared distances 9, 4, 16, 1 the list
        // grows to 9, then 4 9, then 4 9 16; the 1 moves to the front and leaves 1 4 9.
        while (at > 0 && d < distances[at - 1])
            --at;
        // The list is full and this sector is no nearer than its last entry; going on would write
        // past the arrays.
        if (at >= kChosenSectors)
            continue;
        // The last index to fill: one past the entries while there is room, otherwise 2, so that
        // the farthest entry drops out.
        const uint32_t last = std::min(chosenCount, kChosenSectors - 1);
        for (uint32_t k = last; k > at; --k) {
            distances[k] = distances[k - 1];
            chosenSectors[k] = chosenSectors[k - 1];
        }
        distances[at] = d;
        chosenSectors[at] = slot;
        chosenCount = std::min(chosenCount + 1, kChosenSectors);
    }
    return chosenCount;
}

void MngEnvMap::SubmitChosenSectors(RenderScene* scene)
{
    // The chosen sectors that are still resident, with the nearest one's height map first.
    const RenderWorldSource& world = GetRenderWorldSource();
    // Update made its choice earlier, so residency is asked again before a slot is used.
    RenderSectorPlace resident[kMaxResidentSectors];
    const int32_t residentCount = world.residentSectors ? world.residentSectors(resident, kMaxResidentSectors) : -1;
    for (uint32_t n = 0; n < chosenCount; ++n) {
        bool stillResident = false;
        for (int32_t r = 0; r < residentCount && !stillResident; ++r)
            stillResident = resident[r].slot == chosenSectors[n];
        if (!stillResident)
            continue;
        if (world.submitSectorObjects)
            world.submitSectorObjects(chosenSectors[n], scene);
        // The argument follows the position in the list, so if the nearest sector has gone, no
        // other one gets the 1.
        if (world.submitSectorHeightMap)
            world.submitSectorHeightMap(chosenSectors[n], scene, n == 0 ? 1 : 2);
    }
}

// Without a reflection car the cameras, the far plane and the capture record keep their last
// values.
void MngEnvMap::UpdateCaptureCamera()
{
    RenderReflectionCar car;
    const RenderCarSource& cars = GetRenderCarSource();
    if (!cars.reflectionCar || !cars.reflectionCar(car))
        return;
    // Rows 2 and 3 of the car's world matrix hold its forward axis and its position.
    const Vec4 forward = car.world.row[2];
    const Vec4 position = car.world.row[3];
    const Vec4 gameEye = CurrentCameraViews() ? CurrentCameraViews()->gameEye : Vec4{};
    const Vec4 viewDirection = CurrentCameraViews() ? CurrentCameraViews()->gameViewDirection : Vec4{};
    Vec4 eye, target;
    float fieldOfView = captureFieldOfView;
    float farPlane = 45.0f;
    switch (viewMode) {
    case kViewCockpit:
        eye = gameEye;
        // Two units behind the eye along the car's axis, so the camera looks backward.
        target = gameEye - forward * 2.0f;
        fieldOfView = 60.0f;
        farPlane = 150.0f;
        sectorCullScale = 0.3f;
        break;
    case kViewHood:
        eye = gameEye;
        target = gameEye + forward * 2.0f + Vec4{0, hoodTargetLift, 0, 0};
        farPlane = 60.0f;
        sectorCullScale = 0.6f;
        break;
    default:
        eye = position + Vec4{0, exteriorEyeLift, 0, 0};
        target = gameEye;
        // The height is scaled only when the game camera is at least one unit from the eye. With
        // the default scale of 1 the target stays at the game camera.
        if (const Vec4 d = target - eye; Dot3(d, d) >= 1.0f)
            target.y = gameEye.y * exteriorTargetScale;
        sectorCullScale = 0.3f;
        break;
    }
    // The sums above mix points and directions, so w is set to that of a point.
    eye.w = target.w = 1.0f;
    const RenderManagerSwitches& switches = GetManagerSwitches();
    // Applied after the mode has picked its far plane, so it scales all three modes alike.
    if (switches.denseReflection)
        farPlane *= switches.farPlaneScale;
    // Pi over 3 is the 60 degrees set in the cockpit case. The variable fieldOfView stays in
    // degrees for the capture record.
    const float radians = viewMode == kViewCockpit ? 3.14159265f / 3.0f : fieldOfView * kEnvMapDegrees;
    const Vec4 up{0, 1, 0, 0};
    if (Camera* camera = GetManagerSceneCamera(kSceneEnvMap)) {
        camera->LookAt(eye, up, target);
        camera->SetFieldOfView(radians);
    }
    if (Camera* back = GetManagerSceneCamera(kSceneEnvMapBack)) {
        // Same eye, but aimed two units higher than the capture camera, so the backdrop is tilted
        // slightly upward.
        back->LookAt(eye, up, target + Vec4{0, 2, 0, 0});
        back->SetFieldOfView(radians);
    }
    if (RenderScene* scene = GetManagerScene(kSceneEnvMap))
        scene->view.SetDepthRange(scene->view.near, farPlane);
    // Filled by position: the values must follow the member order of CaptureRecord, and swapping
    // two Vec4 members there would still compile.
    capture = {viewMode, eye, target, gameEye, viewDirection, forward, fieldOfView, farPlane};
}

void MngEnvMap::Update(float /*elapsed*/, float /*time*/)
{
    const uint32_t cameraFlags = CurrentCameraViews() ? CurrentCameraViews()->activeCameraFlags : 0;
    // The capture bit is rebuilt from the camera each frame while the ready bit passes through
    // unchanged.
    flags = uint8_t((cameraFlags & CameraViews::kFlagEnvMapCapture) ? flags | kFlagCapture : flags & ~kFlagCapture);
    if (!IsCapturing())
        return;
    RenderReflectionCar car;
    const RenderCarSource& cars = GetRenderCarSource();
    if (!cars.reflectionCar || !cars.reflectionCar(car) || !car.hasVehicle) {
        // Clearing the bit makes Draw skip this frame too.
        flags &= uint8_t(~kFlagCapture);
        return;
    }
    // The hood flag wins over the cockpit flag, and a bike with the hood flag is captured as a
    // cockpit.
    if (cameraFlags & CameraViews::kFlagHood)
        viewMode = car.bike ? kViewCockpit : kViewHood;
    else if (cameraFlags & CameraViews::kFlagCockpit)
        viewMode = kViewCockpit;
    else
        viewMode = kViewExterior;

    if (cubeToSphere) {
        RenderWeatherNow weather;
        // Without a weather answer the last value stays, at first the default 1.35.
        if (const RenderWeather& answers = GetRenderWeather(); answers.now && answers.now(weather))
            sphereParameter = weather.carReflectionLuminance;
        cubeToSphere->SetAmount(viewMode == kViewCockpit ? sphereWeightCockpit : sphereWeightExterior);
        cubeToSphere->SetParam1(sphereParameter);
        cubeToSphere->SetParam2(viewMode == kViewHood ? 1.0f : 0.0f);
    }

    // A call with no buffer only asks whether sectors can be listed; a negative answer skips
    // camera, choice and gathering.
    if (const RenderWorldSource& world = GetRenderWorldSource(); world.residentSectors && world.residentSectors(nullptr, 0) >= 0) {
        // Runs before the cull scale is read below, because it sets sectorCullScale for the view
        // mode.
        UpdateCaptureCamera();
        ChooseSectors(car.world.row[3]);
        const RenderManagerSwitches& switches = GetManagerSwitches();
        lastCullScale = switches.denseReflection ? switches.objectCullScale : sectorCullScale;
        for (uint32_t n = 0; n < chosenCount && world.gatherSector; ++n)
            world.gatherSector(chosenSectors[n], GetManagerScene(kSceneEnvMap), lastCullScale);
    }

    // The factors are not used in index order: lightB's colour0 takes f[2] and its colour1 takes
    // f[1]. By default the exterior set halves all colours, and the cockpit set halves only
    // colour2. Without a sun the lights keep their last values.
    const float* f = viewMode == kViewCockpit ? lightFactorsCockpit : lightFactorsExterior;
    if (const RenderLight* sun = GetManagerSunLight()) {
        lightA.colour0 = EnvMapScaled(sun->colour1, f[0]);
        lightB.colour0 = EnvMapScaled(sun->colour0, f[2]);
        lightB.colour1 = EnvMapScaled(sun->colour1, f[1]);
        lightB.colour2 = EnvMapScaled(sun->colour2, f[3]);
        lightB.vector = sun->vector;
    }
    if (RenderScene* scene = GetManagerScene(kSceneEnvMap))
        scene->constantVectors[1] = viewMode == kViewCockpit ? nullptr : &viewVector;
}

void MngEnvMap::Draw()
{
    if (!IsCapturing())
        return;
    RenderScene* scene = GetManagerScene(kSceneEnvMap);
    RenderReflectionCar car;
    const RenderCarSource& cars = GetRenderCarSource();
    if (!scene || !cars.reflectionCar || !cars.reflectionCar(car))
        return;
    // Sectors and cars go in before the checks of the small copy, so a missing mini target costs
    // only the quad.
    SubmitChosenSectors(scene);
    if (cars.addNearbyCars)
        cars.addNearbyCars(scene, kMaxOtherCars, kOtherCarReach);

    RenderCubemapMaps maps;
    const RenderWorldSource& world = GetRenderWorldSource();
    RenderTarget* mini = world.cubemapMaps && world.cubemapMaps(maps) ? maps.miniTarget : nullptr;
    RenderScene* miniScene = GetManagerScene(kSceneEnvMapMini);
    // The size must be positive because the texture inset below divides by it.
    if (!mini || !miniScene || !miniList || !miniList->IsCreated() || mini->GetWidth() <= 0 || mini->GetHeight() <= 0)
        return;
    const float w = float(mini->GetWidth()), h = float(mini->GetHeight());
    miniList->Reset();
    miniList->ResetMatrix();
    miniList->SetMaterial(cubemapMaterial);
    if (miniList->Begin(4, 4)) {
        miniList->SetColor(0, 0xFFFFFFFFu);
        // Position, then texture coordinate, in strip order. The coordinates are inset by one over
        // the target's size: for 64 pixels they run from 0.015625 to 0.984375.
        const float corners[4][4] = {{0, 0, 1 / w, 1 / h},
                                     {0, 1, 1 / w, 1 - 1 / h},
                                     {1, 0, 1 - 1 / w, 1 / h},
                                     {1, 1, 1 - 1 / w, 1 - 1 / h}};
        for (const auto& c : corners) {
            miniList->SetTexCoord(0, c[2], c[3]);
            miniList->Vertex(c[0], c[1], 0.5f);
        }
        miniList->End();
    }
    miniScene->AddDrawList(miniList);
}

void MngEnvMap::Release()
{
    if (const RenderCarSource& cars = GetRenderCarSource(); cars.releaseReflectionCar)
        cars.releaseReflectionCar();
    if (RenderTarget** targets = GetManagerSceneTargets(kSceneEnvMap))
        targets[0] = nullptr;
    if (RenderTarget** targets = GetManagerSceneTargets(kSceneEnvMapMini))
        targets[0] = nullptr;
    DestroyPostFXNodes();
    if (RenderScene* scene = GetManagerScene(kSceneEnvMap)) {
        // The lights are members of this manager, so the scene must let go of them before it is
        // destroyed.
        if (LightSetupNode* setup = EnvMapLightSetup(scene); setup && lightsAdded) {
            setup->RemoveLight(&lightA);
            setup->RemoveLight(&lightB);
        }
        scene->constantVectors[1] = nullptr;
    }
    lightsAdded = false;
    // The scenes are switched off before the materials they draw with are freed.
    EnableManagerScene(kSceneEnvMapBack, false);
    EnableManagerScene(kSceneEnvMap, false);
    EnableManagerScene(kSceneEnvMapMini, false);
    ReleaseMaterials();
    if (miniList) {
        if (miniList->IsCreated())
            miniList->Destroy();
        delete miniList;
        miniList = nullptr;
    }
    // Without this bit IsCapturing is false, whatever the camera asks for.
    flags &= uint8_t(~kFlagReady);
}
