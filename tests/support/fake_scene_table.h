#pragma once
// A stand-in of the render service's scene table for the render-manager tests: 76 scenes
// (outside the frame graph) with the service's cameras, viewport records, target sets and
// shared contents row by row, the 24 viewport and clear records with their installed values,
// a sun light, the environment-map scene's light node and a fog vector, installed as the
// managers' render access while it lives.

#include "render/camera/camera.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "render/setup_node.h"

#include <memory>

namespace testsupport {

class FakeSceneTable {
public:
    FakeSceneTable();
    ~FakeSceneTable();
    FakeSceneTable(const FakeSceneTable&) = delete;
    FakeSceneTable& operator=(const FakeSceneTable&) = delete;

    RenderScene& Scene(uint32_t row) { return *scenes[row]; }
    // The camera of a row (rows share the service's ten cameras).
    Camera& SceneCamera(uint32_t row) { return *access.rows[row].camera; }
    SceneViewport& Viewport(uint32_t record) { return viewports[record]; }
    RenderTarget** TargetSet(uint32_t set) { return targetSets[set]; }
    RenderManagerAccess& Access() { return access; }

    RenderLight sunLight;
    LightSetupNode envMapSetup; // the environment-map scene's own light node
    Vec4 fogVector{1, 0, 0, 1};

private:
    std::unique_ptr<RenderScene> scenes[kRenderSceneCount];
    Camera cameras[10];
    SceneViewport viewports[24];
    RenderTarget* targetSets[36][8] = {};
    RenderManagerAccess access;
    RenderManagerAccess* previous = nullptr;
};

} // namespace testsupport
