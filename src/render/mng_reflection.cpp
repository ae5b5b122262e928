/*
 * Submits registered hierarchies to a second scene through a camera mirrored in a plane. Init
 * looks up that scene and its camera; SetPlane, AddObject and RemoveObject set what the next Draw
 * uses; Draw then derives the mirrored camera, copies the main view, places the clip plane and
 * submits the objects. The node pointers are not owned and stay registered from frame to frame.
 * Start and Stop bracket a temporary change to the occlusion viewport's clear state.
 */
#include "render/mng_reflection.h"

#include "core/logger.h"
#include "core/matrix44.h"
#include "render/camera/camera.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"

#include <algorithm>

MngReflection* gpMngReflection = nullptr;

MngReflection::MngReflection()
{
    ASSERT(gpMngReflection == nullptr);
    gpMngReflection = this;
}

MngReflection::~MngReflection()
{
    if (gpMngReflection == this)
        gpMngReflection = nullptr;
}

bool MngReflection::Init(EngineInstance* /*engineInstance*/)
{
    scene = GetManagerScene(kSceneReflect);
    camera = GetManagerSceneCamera(kSceneReflect);
    if (scene) {
        scene->SetEnabled(IsPassEnabled());
        scene->bucketMask = kReflectBucketMask;
    }
    objects.clear();
    return true;
}

void MngReflection::Start()
{
    SceneViewport* record = GetManagerSceneViewport(kSceneOcclusion);
    if (!record)
        return;
    record->clearColour = 0xFFFFFFFFu;
    // Remembers whether the colour bit was off, so that Stop undoes only a change made here.
    colourClearWasOff = (record->clearFlags & 1) == 0;
    record->clearFlags |= 1;
}

void MngReflection::Stop()
{
    SceneViewport* record = GetManagerSceneViewport(kSceneOcclusion);
    if (record && colourClearWasOff)
        record->clearFlags &= ~1u;
    colourClearWasOff = false;
}

void MngReflection::SetPlane(const Vec4& planeNormal, float v)
{
    normal = planeNormal;
    planeValue = v;
}

void MngReflection::SetPassEnabled(bool on)
{
    flags = on ? uint8_t(flags | kFlagPassEnabled) : uint8_t(flags & ~kFlagPassEnabled);
    if (scene)
        scene->SetEnabled(on);
}

void MngReflection::AddObject(HierarchyNode* node)
{
    objects.push_back(node);
}

void MngReflection::RemoveObject(HierarchyNode* node)
{
    objects.erase(std::remove(objects.begin(), objects.end(), node), objects.end());
}

Matrix44 MngReflection::BuildMirrorMatrix(const Vec4& n, float v)
{
    // With n = (0, 1, 0) and v = 3, a point at y = 4 lands at 4 x (1 - 2) + 3 = -1, as far below
    // the plane y = 1.5 as it was above it.
    Matrix44 m;
    m.row[0] = {1.0f - 2.0f * n.x, 0, 0, 0};
    m.row[1] = {0, 1.0f - 2.0f * n.y, 0, 0};
    m.row[2] = {0, 0, 1.0f - 2.0f * n.z, 0};
    m.row[3] = {v * n.x, v * n.y, v * n.z, 1.0f};
    return m;
}

void MngReflection::Draw()
{
    RenderScene* mainScene = GetManagerMainView();
    Camera* mainCamera = GetManagerSceneCamera(kSceneNear);
    if (!scene || !camera || !mainScene || !mainCamera || !IsEnabled() || !IsPassEnabled())
        return;

    const Matrix44 mirror = BuildMirrorMatrix(normal, planeValue);
    camera->SetAspectRatio(mainCamera->aspect);
    camera->SetFieldOfView(mainCamera->fov);
    // A point is mirrored, then viewed.
    camera->view = MatrixMultiply(mirror, mainCamera->view);
    Matrix44 back = mirror;
    back.row[3] = {-planeValue * normal.x, -planeValue * normal.y, -planeValue * normal.z, 1.0f};
    camera->SetTransform(MatrixMultiply(back, mainCamera->world));

    // The views take the main view's depth range and projection; each keeps its own camera.
    scene->view = mainScene->view;
    scene->view.camera = camera;
    if (RenderScene* prePass = GetManagerScene(kSceneReflectPrePass)) {
        Camera* own = prePass->view.camera;
        prePass->view = mainScene->view;
        prePass->view.camera = own;
    }

    // The clip node may sit in the scene's setup list only once. kFlagClipAttached records that it
    // is there, which keeps Add and Remove paired however often the switch changes.
    if (!(flags & kFlagClipPlane)) {
        if (flags & kFlagClipAttached) {
            scene->setupNodes.Remove(&clipNode);
            flags &= uint8_t(~kFlagClipAttached);
        }
    } else {
        if (!(flags & kFlagClipAttached)) {
            scene->setupNodes.Add(&clipNode);
            flags |= kFlagClipAttached;
        }
        // The plane in clip space: the transposed inverse of view x projection applied to
        // the world plane, which lies 0.01 above the mirror.
        const Matrix44 inverse = MatrixInverted(MatrixMultiply(camera->view, scene->view.projection));
        // planeValue is twice the distance, so halving restores it and turns 0.02 into the 0.01
        // offset: a value of 3 gives -1.51.
        const float weights[4] = {normal.x, normal.y, -normal.z, -0.5f * (planeValue + 0.02f)};
        Vec4 plane;
        // Each component sums along a row of the inverse, which is what applies the transpose.
        for (int column = 0; column < 4; ++column) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += weights[k] * (&inverse.row[column].x)[k];
            (&plane.x)[column] = sum;
        }
        clipNode.SetPlane(plane, 2);
    }

    // A node registered twice is submitted twice.
    for (HierarchyNode* node : objects)
        scene->AddHierarchy(node);
}

void MngReflection::Release()
{
    objects.clear();
    if (scene) {
        // The clip node is a member of this manager, so it has to leave the scene's setup list
        // before the scene pointer is dropped.
        if (flags & kFlagClipAttached) {
            scene->setupNodes.Remove(&clipNode);
            flags &= uint8_t(~kFlagClipAttached);
        }
        scene->SetEnabled(false);
    }
    scene = nullptr;
    camera = nullptr;
}
