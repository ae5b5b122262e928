#pragma once
// The camera the camera service makes active while it blends from the camera that was
// active to a newly chosen one. Every frame it updates both, advances its progress and
// poses itself between them; at progress 1 it hands its last pose to the incoming camera
// and makes that camera the service's active camera.

#include "core/tcb_spline.h"
#include "render/camera/camera.h"

#include <cstdint>
#include <memory>

class CameraTransition;
class GSCamera;

// Kind 9: the caller's own curve and pose.
class CameraTransitionInterpolator {
public:
    virtual ~CameraTransitionInterpolator() = default;
    virtual void Start(CameraTransition* transition, int32_t kind) = 0;
    virtual float Curve(float progress) = 0;
    virtual void Evaluate(CameraTransition* transition, float progress) = 0;
};

// One 28-byte key of a kind-3 list.
struct CameraTransitionKey {
    uint32_t time = 0; // any unit: divided by the time of the list's last key
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float tension = 0.0f;
    float continuity = 0.0f;
    float bias = 0.0f;
};

// The input of kind 4: a duration and two key lists (seconds; positions and quaternions).
struct CameraAnimationPath {
    float duration = 0.0f;
    int32_t positionCount = 0;
    const TcbKey* positionKeys = nullptr;
    int32_t rotationCount = 0;
    const TcbKey* rotationKeys = nullptr;
};

class CameraTransition : public CameraGame {
public:
    static constexpr uint32_t kMaxKeys = 16;

    // The curve s(p) of a kind; kinds outside 0 to 9 follow kind 1.
    static float Curve(int32_t kind, float progress);

    CameraTransition();
    ~CameraTransition() override;

    void SetService(GSCamera* service) { owner = service; }
    void SetCameras(CameraGame* outgoingCamera, CameraGame* incomingCamera);
    void Activate() override;
    void Start(float seconds, int32_t transitionKind);
    bool Update(float dt, bool selected, bool reset) override;
    void Deactivate() override;

    // Inputs a caller sets before the start.
    void SetReverse(bool on) { reverse = on; }
    void SetHold(bool on) { hold = on; }
    void SetKeyLists(const CameraTransitionKey* positions, int32_t positionCount, const CameraTransitionKey* targets,
                     int32_t targetCount, bool zUp);
    void SetAnimationPath(const CameraAnimationPath* animationPath) { path = animationPath; }
    void SetCompletionCallback(void (*callback)(void* user, int32_t value), void* user, int32_t value);
    void SetInterpolator(CameraTransitionInterpolator* interpolator) { custom = interpolator; }

    CameraGame* GetOutgoing() const { return outgoing; }
    CameraGame* GetIncoming() const { return incoming; }
    int32_t GetKind() const { return kind; }
    float GetDuration() const { return duration; }
    float GetProgress() const { return progress; }

private:
    void AllocateSplines();
    void Evaluate(float p);
    void Finish();
    // A kind-3 or kind-4 start whose input cannot make a spline.
    bool KeyInputUsable() const;
    void StartKeyLists();
    void StartPath();
    void StartTwoKeys();

    GSCamera* owner = nullptr;
    CameraGame* outgoing = nullptr;
    CameraGame* incoming = nullptr;
    bool reverse = false;
    bool zUpKeys = false;
    bool hold = false;
    const CameraTransitionKey* positionList = nullptr;
    const CameraTransitionKey* targetList = nullptr;
    int32_t positionListCount = 0;
    int32_t targetListCount = 0;
    const CameraAnimationPath* path = nullptr;
    int32_t kind = 0;
    float duration = 0.0f;
    float progress = 0.0f;
    std::unique_ptr<TcbSpline> positionSpline;
    std::unique_ptr<TcbSpline> targetSpline;
    std::unique_ptr<TcbSpline> rotationSpline;
    void (*completion)(void* user, int32_t value) = nullptr;
    void* completionUser = nullptr;
    int32_t completionValue = 0;
    CameraTransitionInterpolator* custom = nullptr;
};

// The unit quaternion (x, y, z, w) of a camera's rotation, its first three matrix rows.
Vec4 CameraRotationQuaternion(const Matrix44& world);
