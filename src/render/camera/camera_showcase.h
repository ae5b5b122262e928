#pragma once
// The showcase camera ("SHOW_CASE"): an orbit around a point that presents a vehicle (car
// presentation, photo screens, dealer and garage interiors) and takes screenshots. The look
// controls orbit, zoom, pan and roll it; a small physics probe keeps the eye out of the
// ground, other vehicles and obstacles, or inside a presented vehicle's cabin.

#include "core/mutex.h"
#include "render/camera/camera.h"
#include "render/camera/camera_framing.h"

#include <cfloat>
#include <cstdint>

class CarState;
class PhysicsVehicle;
struct InputAction;

// The input service's camera actions: the two look axes, zoom in and out and three camera
// buttons; the showcase and steady-cam controls read them. The UI player's state travels with
// them (2 while a movie holds the pointer).
struct CameraLookActions {
    InputAction* lookVertical = nullptr;
    InputAction* lookHorizontal = nullptr;
    InputAction* zoomIn = nullptr;
    InputAction* zoomOut = nullptr;
    InputAction* buttons[3] = {};
    int32_t uiState = 0;
    // Set while something holds the showcase input (the mode's exit, the paint shop's
    // palette under the cursor, the photo menu).
    bool blocked = false;
};
inline CameraLookActions gCameraLookActions;

class CameraShowcase : public CameraGame {
public:
    // Obstacle switches.
    static constexpr uint32_t kAvoidGround = 1u << 0;
    static constexpr uint32_t kAvoidVehicles = 1u << 1;
    static constexpr uint32_t kAvoidPullIn = 1u << 2;
    static constexpr uint32_t kAvoidPushOut = 1u << 5;
    static constexpr uint32_t kAvoidKeepInCabin = 1u << 6;
    static constexpr uint32_t kAvoidMinHeight = 1u << 7;
    static constexpr uint32_t kAvoidOwnVehicle = 1u << 8;
    static constexpr uint32_t kAvoidLowPitch = 1u << 10;
    // Input switches.
    static constexpr uint8_t kInputEnabled = 1u << 0;
    static constexpr uint8_t kInputPan = 1u << 1;
    static constexpr uint8_t kInputRoll = 1u << 2;

    CameraShowcase();
    ~CameraShowcase() override;
    CameraShowcase(const CameraShowcase&) = delete;
    CameraShowcase& operator=(const CameraShowcase&) = delete;

    void Activate() override;
    void Deactivate() override;
    bool Update(float dt, bool selected, bool reset) override;

    // The point orbited (absolute, not owned, or none); pan and roll start again.
    using CameraGame::SetTarget;
    void SetTarget(const Vec4* point);
    // Places the eye and takes the orbit from it; the avoidance's verdict on that eye.
    bool MoveTo(const Vec4& eye, bool snap);
    // The controls of one step (dt the real frame time).
    void RunControls(float dt);
    // Frames a target: the orbit stands off by its radius times its largest scale, within the
    // orbit's distances.
    void Frame(const CameraFramingTarget& target);
    // Keeps an eye out of obstacles; false when a stage needs a target that is missing.
    bool Avoid(Vec4* eye, float nearRadius);
    float HighestPitch() const { return (avoidFlags & kAvoidLowPitch) ? 1.0f : maxPitch; }

    Mutex lock;
    const Vec4* orbitTarget = nullptr;
    float roll = 0.0f;
    Vec4 pan;
    Vec4 offset;
    float pitch = -0.5f;
    float yaw = -0.5f;
    int32_t controlMode = 0;
    float distance = 5.0f;
    float maxDistance = 5000.0f;
    float minDistance = 0.18f;
    float minPitch = -1.0f;
    float maxPitch = 0.1f;
    float minHeight = -FLT_MAX;
    uint32_t avoidFlags = 0;
    void* probe = nullptr;
    CarState* showcasedCar = nullptr;
    PhysicsVehicle* showcasedVehicle = nullptr;
    uint8_t inputFlags = 0;
    // How the views that frame an object use the camera (the paint shop's photo-like view
    // sets 3).
    int32_t framingMode = 0;

    // The zoom rate, one for all showcase cameras.
    static float zoomRate;

private:
    Vec4 OrbitPoint() const;
    float Cast(const Vec4& from, const Vec4& to, Vec4* hit) const;
};
