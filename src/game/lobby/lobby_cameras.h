#pragma once
// The lobby's preview cameras: each computes an eye and a target every frame, hands them to the
// camera service's base game camera and moves the world's stream position along. The players
// view looks at the start from behind and sways, the start orbit circles the start, the
// checkpoint fly-by flies a curve along the road at each checkpoint, and the route preview
// follows the challenge's route from checkpoint to checkpoint.

#include "core/matrix44.h"
#include "core/vec4.h"

#include <cstdint>
#include <functional>
#include <vector>

class CameraGame;
class GMLobby;
struct AiRoad;
struct AiRoadPos;

// What the cameras ask of the world; an empty entry reads the services themselves. Tests
// fill their own.
struct LobbyCameraHooks {
    // The world matrix of checkpoint `index` (rows right, up, forward, position); false when
    // the challenge has none of that index.
    std::function<bool(int32_t index, Matrix44& out)> checkpoint;
    // The highest checkpoint index of the challenge.
    std::function<int32_t()> lastCheckpoint;
    // The area under the point with its area bank and all sector slots loaded.
    std::function<bool(const Vec4& point)> areaLoaded;
    // The streaming manager's current area and sector records are those under the point, loaded.
    std::function<bool(const Vec4& point)> positionStreamed;
    // The nearest road point to a point and the road's unit tangent there; false without a road.
    std::function<bool(const Vec4& point, Vec4& roadPoint, Vec4& tangent)> nearestRoad;
    std::function<void(const Vec4& eye, const Vec4& target)> placeCamera;
    std::function<void(float radians)> fieldOfView;
    std::function<void(const Vec4& point)> streamPosition;
    // The world service's current position.
    std::function<Vec4()> worldPosition;
    // A fade of the current fade manager: the bits set and cleared on its flags, its seconds
    // and its completion.
    std::function<void(uint32_t setBits, uint32_t clearBits, float seconds, std::function<void()> done)> fade;
    // Whether the lobby's vehicle list is open (the route preview then ignores the pedals).
    std::function<bool()> vehicleListOpen;
    // The accelerate and brake actions after their dead zones.
    std::function<float()> accelerate;
    std::function<float()> brake;
    // The lobby's millisecond clock.
    std::function<uint32_t()> nowMs;
    // Whether the segment between two points crosses the trigger volume of checkpoint `index`
    // (false without one), and the checkpoint's visible bit switched.
    std::function<bool(int32_t index, const Vec4& from, const Vec4& to)> crossesCheckpoint;
    std::function<void(int32_t index, bool visible)> checkpointVisible;
    // The Flash pointer in [0, 1] on both axes; false when it is not active.
    std::function<bool(float& x, float& y)> pointer;
};
LobbyCameraHooks& GetLobbyCameraHooks();

// The lobby's millisecond clock: the performance counter x 1000 / its frequency, truncated to
// 32 bits; a test sets its own value (clear: back to the counter).
uint32_t LobbyNowMs();
void SetLobbyClockOverride(std::function<uint32_t()> clock);

// The base game camera at `eye` looking at `target`, near 0.5 and far 40000 (copied into the
// camera service with both override bits).
void PlaceGameCamera(CameraGame* camera, const Vec4& eye, const Vec4& target);
bool IsPositionStreamed(const Vec4& position);
// The nearest road point to a point and the road's unit tangent there (the hook's when filled);
// false without a road.
bool LobbyNearestRoad(const Vec4& point, Vec4& roadPoint, Vec4& tangent);
// Checkpoint `index` projected on its nearest road; false without the checkpoint or a road.
bool ProjectCheckpoint(GMLobby* lobby, int32_t index, AiRoadPos& out);

// The fade bits the cameras use (those of the fade manager).
constexpr uint32_t kLobbyFadeRunning = 1u << 0;
constexpr uint32_t kLobbyFadeIn = 1u << 2;
constexpr uint32_t kLobbyFadeHold = 1u << 3;
// A fade-in over that many seconds: the hold bit off, the running and fade-in bits on.
void LobbyFadeIn(float seconds);
void LobbyHoldFade();

class LobbyCamera {
public:
    explicit LobbyCamera(GMLobby* lobby) : lobby(lobby) {}
    virtual ~LobbyCamera() = default;
    virtual bool Activate() { return true; }
    virtual void Update(float dt) = 0;
    virtual void Deactivate() {}

protected:
    GMLobby* lobby;
};

class LobbyCameraPlayersView : public LobbyCamera {
public:
    using LobbyCamera::LobbyCamera;
    bool Activate() override;
    void Update(float dt) override;
    void Deactivate() override;
    void ResetFocus() { focus = initialFocus; }
    Vec4 Eye() const;
    // The players view's start position (the world origin before the first activation).
    Vec4 StartPosition() const { return frame.row[3]; }

    float orbitAngle = 0.0f;
    Vec4 focus{0, 0, 0, 1};
    Vec4 initialFocus{0, 0, 0, 1};
    Matrix44 frame;
    float fovFactor = 0.18f;
    float focusDistance = 20.0f;
    float halfPeriod = 8.0f;
    float swayAmplitude = 2.0f;
    float height = 10.0f;
    float back = -15.0f;
    float side = 7.0f;
};

class LobbyCameraStartOrbit : public LobbyCamera {
public:
    using LobbyCamera::LobbyCamera;
    bool Activate() override;
    void Update(float dt) override;
    void Deactivate() override;
    Vec4 Eye() const;

    Vec4 center{0, 0, 0, 1};
    float orbitAngle = 0.0f;
    bool waitingForArea = false;
    bool fadePending = false;
    uint32_t areaLoadedMs = 0;
};

class LobbyCameraCheckpointFlyby : public LobbyCamera {
public:
    using LobbyCamera::LobbyCamera;
    bool Activate() override;
    void Update(float dt) override;
    void Advance(float dt);
    void NextCheckpoint();
    // The curve at parameter u (cubic with `cubic`, else quadratic over the first three points).
    Vec4 CurveAt(float u) const;
    float CurveLength() const;

    Vec4 target{0, 0, 0, 1};
    Vec4 position{0, 0, 0, 1};
    Vec4 tangent;
    Vec4 side;
    Vec4 curve[4];
    int32_t cubic = 1;
    float t = 0.0f;
    int32_t phase = 2;
    int32_t checkpointIndex = 2;
    bool targetSet = false;

private:
    void Build();
};

// One road of the route preview's route: the road, the fractions of its length where the
// route enters and leaves it, and the direction of travel along it (+1 with the road's own
// orientation, -1 against it).
struct LobbyRouteNode {
    AiRoad* road = nullptr;
    float fromFraction = 0.0f;
    float toFraction = 0.0f;
    int32_t travel = 1;
};

// A road's centre line sampled along its Bezier pieces, each sample's distance from the road's
// start beside it.
struct LobbyRoadShape {
    AiRoad* road = nullptr;
    std::vector<Vec4> points;
    std::vector<float> along;
    float Length() const { return along.empty() ? 0.0f : along.back(); }
};

class LobbyCameraRoutePreview : public LobbyCamera {
public:
    using LobbyCamera::LobbyCamera;
    bool Activate() override;
    void Update(float dt) override;
    void Deactivate() override;
    void Reset();
    // The automatic speed: slow to 25 in the last 50 units of the road (at most its last
    // fifth) in the direction of travel, settle at 50 elsewhere.
    void AdjustSpeed(float dt);
    // The pedals while driving (none while the vehicle list is open), the idle handling and
    // the look around with the pointer, which turns `look` about the camera.
    void UserControl(float dt, Vec4& look);
    void UserControl(float dt)
    {
        Vec4 look = roadPoint;
        UserControl(dt, look);
    }
    // The position on the road or curve at the current parameter: `roadPoint` and `direction`.
    void Advance(float dt);
    // The shape of a road of the route (null for a road the route does not take).
    const LobbyRoadShape* ShapeOf(const AiRoad* road) const;

    // The route: the roads from checkpoint 1 over every checkpoint (and back to the first with
    // the loop flag), each leg searched from its far checkpoint back to its near one and then
    // walked the other way; `currentNode` indexes it.
    std::vector<LobbyRouteNode> route;
    std::vector<LobbyRoadShape> shapes;
    int32_t currentNode = 0;
    // Where the camera is: its road (null without a route), the fraction along that road's
    // own orientation and its length, the direction of travel (+1 with the road's orientation,
    // -1 against it), and 0 on a road, 1 on a transition curve between roads, 2 on a turning
    // loop.
    AiRoad* road = nullptr;
    float roadLength = 0.0f;
    float roadFraction = 0.0f;
    int32_t travel = 1;
    int32_t mode = 0;
    float speed = 0.0f;
    // The transition curve or turning loop and its parameter.
    Vec4 transition[4];
    bool transitionCubic = true;
    // The transition was built moving back along the route: stored end first, run from 1 to 0.
    bool transitionBackward = false;
    float curveParameter = 0.0f;
    float distance = 12.0f;
    float angle = 3.14159265f;
    Vec4 roadPoint, cameraPosition, previousPosition, direction, axis;
    bool waitingForArea = false;
    float startDelay = 0.0f;
    bool loop = false;
    int32_t nextCheckpoint = 1;
    bool driving = false;
    bool idle = false;
    float idleTime = 0.0f;
    float yaw = 0.0f;
    float lift = 0.0f;
    int32_t resets = 0;
    // The route's end was crossed: the fade-out whose end restarts the route runs.
    bool finished = false;

private:
    void BuildRoute();
    void AppendLeg(const AiRoadPos& start, const AiRoadPos& goal);
    const LobbyRoadShape& AddShape(AiRoad* road);
    float FractionOf(const AiRoadPos& position);
    void EnterNode(int32_t node);
    void Move(float dt);
    void CrossCheckpoint();
    void EndOfRoadCheck();
    void StartTransition(float step);
    void BeginTurn();
};
