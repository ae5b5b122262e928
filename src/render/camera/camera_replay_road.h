#pragma once
// The replay's television camera ("REPLAYROAD"): shots placed once relative to the followed
// vehicle and the road network, then following it: roadside (zoom, wide, fixed), tracking
// along the road, a helicopter that wanders around the vehicle, and car-mounted views on a
// spring. The camera service's director chooses the shots and cuts when the vehicle has
// left one; all lengths and lenses come from the replay settings.

#include "render/camera/camera.h"

#include <cstdint>

class CameraReplayRoad : public CameraGame {
public:
    enum ShotMode : int32_t {
        kShotRoadsideZoom = 0,
        kShotRoadsideWide = 1,
        kShotTracking = 2,
        kShotRoadsideFixed = 3,
        kShotHelicopter = 4,
        kShotCarMounted = 5
    };

    void Activate() override;
    void Deactivate() override {}
    // True on the step that placed a new shot.
    bool Update(float dt, bool selected, bool reset) override;

    int32_t shotMode = 0;
    int32_t shotVariant = 0;
    bool outOfRange = false;
    bool placeRequest = false;
    Vec4 shotPosition;
    Vec4 shotAnchor;
    Vec4 travelVelocity;
    float travelSpeed = 0.0f;
    Vec4 springOffset;
    Vec4 springVelocity;
    float heliHeading = 0.0f;
    Vec4 heliDirection;
    Vec4 heliRight;
    float heliFovTarget = 0.0f;
    float heliFov = 0.0f;
    float heliFovTimer = 0.0f;
    float orbitAngle = 0.0f;
    float orbitAngleTarget = 0.0f;
    float orbitRadius = 0.0f;
    float orbitRadiusTarget = 0.0f;
    float orbitTimer = 0.0f;

private:
    void PlaceRoadside(const Matrix44& body);
    void PlaceTracking(const Matrix44& body);
    void PlaceHelicopter(const Matrix44& body);
    void PlaceCarMounted();
    void StepTracking(float dt, float distance);
    void StepHelicopter(float dt, const Matrix44& body);
    void StepSpring(float dt);
    float FieldOfView(float dt, float distance, const Vec4& vehicle);
};

// The road frame nearest to an absolute point (rows right, up, forward, point); false with
// the identity at the point when no road is near.
bool CameraRoadFrame(const Vec4& point, Matrix44* frame);
