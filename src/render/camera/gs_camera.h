#pragma once
// The camera service's record as the render effects read it: the camera it made active this
// step (null while there is none). The service itself, its cameras and their selection live
// here as they arrive; until then whoever drives the view sets the active camera.

class Camera;

class GSCamera {
public:
    Camera* GetActiveCamera() const { return activeCamera; }
    void SetActiveCamera(Camera* camera) { activeCamera = camera; }

private:
    Camera* activeCamera = nullptr;
};

// The camera service, null while it does not exist.
inline GSCamera* gpCamera = nullptr;
