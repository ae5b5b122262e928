#pragma once
// The cinematic camera ("CINEMATIC"): passive; the cinematic that drives it writes its pose.

#include "render/camera/camera.h"

class CameraCinematic : public CameraGame {
public:
    CameraCinematic();

    void Activate() override;
    void Deactivate() override { owner = nullptr; }
    bool Update(float, bool, bool) override { return true; }

    void* owner = nullptr; // the driving cinematic, not owned
    bool keepPlanes = false;
};
