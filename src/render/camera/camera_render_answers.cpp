#include "render/camera/camera_render_answers.h"

#include "render/camera/gs_camera.h"

namespace {

// The service of the moment: whatever the camera pointer names, so that a service built,
// swapped or gone is what the readers see.
CameraViews* CameraServiceViews()
{
    return gpCamera;
}

} // namespace

void InstallCameraRenderAnswers()
{
    gCameraViewsHooks.views = &CameraServiceViews;
}
