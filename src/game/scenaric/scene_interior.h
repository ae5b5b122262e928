#pragma once
// SceneInterior: the interior of a spot (a garage, a living room, an agency, a shop) opened
// from its bank and built over a few frames around the spot: states 0 closed, 1 waiting for
// the spot's sector placement, 2 building, 3 built, 4 live. It keeps its spot, the car
// placements and camera paths of the spot record, its lit flag and the "active" byte the
// modes set while they show it.
//
// What is here is what the house scenes, the showroom and the after-market read of it; the
// building of the interior's content and its cameras wait for the interior builder and
// report themselves.

#include "core/matrix44.h"
#include "world/gs_world_streaming.h"

#include <cstdint>
#include <string>
#include <vector>

class Bank;
class PhysicsVehicle;
class RenderInstance;
struct TriangleMesh;

class SceneInterior : public StreamingCallback {
public:
    enum State : int32_t {
        kClosed = 0,
        kWaitingPlacement = 1,
        kBuilding = 2,
        kBuilt = 3,
        kLive = 4,
    };
    // The interior lies this far below its spot in the garage and dressing modes.
    static constexpr float kUnderground = 50.0f;

    SceneInterior();
    ~SceneInterior() override;
    SceneInterior(const SceneInterior&) = delete;
    SceneInterior& operator=(const SceneInterior&) = delete;

    // "%sInterior/%s.bnk" with the current house spot's code, its first letter "G" for the
    // garage (10), "L" for the living room (11), "I" for any other mode. Empty when no house
    // spot is resolved.
    static std::string GetBankPath(int32_t modeId);
    // The current house spot's record of the world spot table, null when none is resolved.
    static const uint8_t* CurrentHouseSpot();
    // Whether the scenario service's spot table holds any spot.
    static bool HasSpots();
    // Reads and parses an interior bank through the file service unless it is loaded; true
    // when it is loaded.
    static bool LoadBank(Bank& interiorBank, const std::string& path);

    // Enters the interior of the bank (state 1).
    void Open(Bank* interiorBank, bool asTour, int32_t flag);
    // One step of the building: each call moves one state on until the interior is live.
    void Update();
    void Close();
    bool IsOpen() const { return state != kClosed; }

    // The spot position; 50 units lower in the garage and dressing modes.
    Vec4 GetOrigin(int32_t modeId) const;
    // A resource of the interior bank by its name key; null when none.
    void* FindResource(uint64_t key) const;
    void LightingOn();
    void LightingOff();

    void PlayCameraPath(int32_t path, int32_t a, int32_t b);
    void PlaceCameraAtCar(int32_t n);
    void MoveCameraToCar(int32_t n);
    void PlayCarCamera(const Matrix44& transform, PhysicsVehicle* vehicle, int32_t back);
    void EndCarCamera();

    void OnOriginShift(const Vec4* delta, const Vec4* oldOrigin, const Vec4* newOrigin) override {}

    // The triangles of the interior's render instance in the instance's own space, and the
    // instance's world position: what the first-person walk builds its collision from. False
    // without a render instance or without triangles.
    virtual bool GetRenderTriangles(TriangleMesh& mesh, Vec4& worldPosition) const;
    // The render instance of the interior's geometry (the interior builder's), null until built.
    RenderInstance* renderInstance = nullptr;
    // The kind of interior a viewer opened it as (10 a garage, 16 another), -1 none.
    int32_t interiorKind = -1;

    int32_t state = kClosed;
    uint8_t active = 0;
    bool lit = false;
    bool openedAsTour = false;
    Bank* bank = nullptr;
    // The spot record (of the world spot table) the interior stands at, null when none.
    const uint8_t* spot = nullptr;
    // The car placements of the spot record (a null entry has no transform) and its number of
    // camera paths.
    std::vector<const Matrix44*> carPlacements;
    int32_t cameraPathCount = 0;
    // What the interior was last asked to show (the cameras are the interior builder's).
    int32_t playedCameraPath = -1;
    int32_t cameraCar = -1;
};
