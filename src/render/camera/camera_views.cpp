/*
 * Holds the hook through which lower services reach the camera views.
 */
#include "render/camera/camera_views.h"

CameraViewsHooks gCameraViewsHooks;
