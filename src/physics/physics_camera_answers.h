#pragma once
// The physics service's answers to the cameras: ground heights, all-hit rays, the
// interpolation fraction, the physics lock, the walking characters and the vehicle slots,
// each forwarded to the service's own queries.

#include <memory>

class CameraPhysics;
class GSPhysics;

std::unique_ptr<CameraPhysics> MakePhysicsCameraAnswers(GSPhysics& service);
