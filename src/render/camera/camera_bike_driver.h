#pragma once
// The bike roadside camera ("BIKEDRIVER"): placed beside the road where the player's bike
// will be two seconds later, it stays there and zooms with the distance as the bike passes.

#include "render/camera/camera.h"

class CameraBikeDriver : public CameraGame {
public:
    void Activate() override { reposition = true; }
    // Returns selected.
    bool Update(float dt, bool selected, bool reset) override;

    Vec4 cameraPoint{0, 0, 0, 1}; // relative to the floating origin
    Vec4 cameraUp{0, 1, 0, 0};
    bool reposition = false;
};
