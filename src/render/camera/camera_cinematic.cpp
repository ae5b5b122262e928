#include "render/camera/camera_cinematic.h"

#include "render/gs_render.h"

CameraCinematic::CameraCinematic()
{
    if (gpRender) {
        near = gpRender->nearPlane;
        far = gpRender->farPlane;
    }
    SetRelativePosition({0, 0, 0, 1});
    SetRelativeTarget({0, 0, 1, 1});
    up = {0, 1, 0, 0};
}

void CameraCinematic::Activate()
{
    // The render service's planes, as every game camera takes them.
    CameraGame::Activate();
    if (!keepPlanes)
        ReportCameraPlanes(near, far, indoorNear, indoorFar);
}
