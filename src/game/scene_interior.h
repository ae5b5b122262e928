#pragma once
// SceneInterior: the inside of a building the player entered through a spot (a shop, the
// garage, the living room, an estate, the dressing room, the after-market workshop). The
// interior is a scenario bank named after the spot, placed at the spot and turned by the
// spot's sector placement. Opening moves the world stream and the camera there, lowers the
// render detail and mutes vehicle sounds; the build waits for the sector placement (at most
// 600 updates), then takes the shop data, the loop cinematic, the weather and the music the
// interior asks for. Build states: 0 closed, 1 waiting to build, 2 built (the scenario still
// installing), 3 ready for one update, 4 ready.

#include "core/matrix44.h"
#include "render/camera/camera_path.h"
#include "world/gs_world_streaming.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Bank;
class CameraGame;
class Entity;
class HierarchyNode;
class PhysicsVehicle;
class Render2DB;
class RenderInstance;
struct TriangleMesh;
struct ScenaricBank;
struct ScenaricPath;

// One car place of the interior's shop data: where its car stands, its fixed camera (a world
// matrix and two field-of-view values) and its showcase child (used in state 1).
struct InteriorPlace {
    Matrix44 world;
    bool hasCamera = false;
    Matrix44 camera;
    float fov[2] = {};
    bool hasShowcase = false;
    Matrix44 showcase;
    int32_t showcaseState = 0;
    // The place's camera path, null when it has none, and the path camera's record of it:
    // the path's first list is its position keys, its second its rotation keys, and it lasts
    // until its last key.
    const ScenaricPath* path = nullptr;
    CameraPathRecord pathRecord;
};

class SceneInterior : public StreamingCallback {
public:
    enum State : int32_t {
        kClosed = 0,
        kWaitingPlacement = 1,
        kBuilding = 2,
        kBuilt = 3,
        kLive = 4,
    };
    // The interior lies this far below its spot in the garage and dressing modes (and when
    // the world is kept).
    static constexpr float kUnderground = 50.0f;
    static constexpr int32_t kPlacementWaitTicks = 600;

    SceneInterior();
    ~SceneInterior() override;
    SceneInterior(const SceneInterior&) = delete;
    SceneInterior& operator=(const SceneInterior&) = delete;

    // "%sInterior/%s.bnk": the current spot's 8-character code, its first letter "G" for the
    // garage (10), "L" for the living room (11), "I" for any other mode (-1: the current
    // one). False without a spot, and for a code holding "/", "\" or "..": the owners then
    // take their fixed bank.
    static bool GetBankPath(int32_t modeId, char* buffer, size_t capacity);
    // The same as a text, empty when it fails.
    static std::string GetBankPath(int32_t modeId);
    // The current spot's record of the world spot table, null when none is resolved.
    static const uint8_t* CurrentHouseSpot();
    // Whether the scenario service's spot table holds any spot.
    static bool HasSpots();
    // Reads and parses an interior bank through the file service unless it is loaded; true
    // when it is loaded.
    static bool LoadBank(Bank& interiorBank, const std::string& path);

    // Opens the interior of the bank (nothing when open): building now, or once the spot's
    // sector placement is known.
    void Open(Bank* interiorBank, bool keepWorld, bool buildNow);
    void BuildInterior();
    void Update();
    // Leaves the interior; nothing when not open.
    void Close();
    bool IsOpen() const { return opened; }

    // The spot position (0, 0, 0, 1 without a spot); 50 units lower in the garage and dressing
    // modes or when the world is kept.
    Vec4 GetOrigin(int32_t modeId) const;
    Matrix44 GetPlacementMatrix(int32_t modeId) const;
    // The first bitmap file of the interior's bank whose bitmap carries the hashcode (the
    // owners' cube maps); null when none or before the bank is built.
    Render2DB* FindResource(uint64_t key) const;
    // The instance of the room's mirror ("D_REFLECT"), null when the room has none.
    RenderInstance* FindReflectInstance() const;
    void LightingOn();
    void LightingOff();
    void ApplyWeatherDescriptor();

    // The centre and radius of the orbit around a car whose box centre is boxCentre and whose
    // half axes sum to halfDiagonal: a place centre more than 2 from the car gives the car's.
    static void ShowcaseOrbit(const Vec4& placeCentre, float placeRadius, const Vec4& boxCentre, float halfDiagonal,
                              Vec4& centre, float& radius);

    // The fixed camera of a car place (view 7); nothing without the place or its camera.
    void FocusPlace(int32_t index);
    // The path camera's move to a car place, its camera turned half a turn about Y (the pose
    // of the place's path at its end when the place has no camera).
    void BlendCameraToPlace(int32_t index);
    // Plays a place's camera path with the path camera, placed by the interior's placement
    // relative to the floating origin; restart plays it from its start even when it is the
    // path being played. Nothing without a path, a path camera or the camera service.
    void PlayPlacePath(const CameraPathRecord* path, bool reverse, bool restart);
    // The blurred background: the interior drawn by the fake depth-of-field scene.
    void EnableFocusBlur();
    void DisableFocusBlur();
    bool blurred = false;
    // The world height of the "D_REFLECT" instance, the lowest float without one.
    float FloorHeight() const;
    // The build's mirror step: the hierarchy holding "D_REFLECT" is reflected in the plane of
    // that instance (the reflection pass off without one, and always in the dressing room).
    void SetUpReflection();
    // The build's water step: an interior whose "D_OCEAN" lies below the sea (less half its
    // wave range) lowers the sea to it.
    void LiftOceanToFloor();
    // The orbiting camera (view 6) around a car whose box has its half-extent axes in the
    // first three rows and its centre in the last; instant switches without a blend.
    void FocusShowcase(int32_t index, PhysicsVehicle* vehicle, const Matrix44& box, bool instant);
    // The car places from the shop data's place list: each listed entity's transform is where
    // its car stands; a positional camera there gives its first fixed camera and its path. A
    // listed entity that did not resolve keeps its index with an identity place.
    void ReadPlaces();
    // With shop data: the path camera (view 7) at the origin looking along +X; unless the
    // world is kept it takes the shop camera's field of view, its near and far planes, and is
    // requested at once.
    void TakePathCamera();
    CameraGame* pathCamera = nullptr;
    // The world matrix of car place index (place 0 when out of range); false without places.
    bool GetPlaceMatrix(int32_t index, Matrix44& out) const;
    // The camera path of car place index (place 0 when out of range), null when none.
    const ScenaricPath* GetPlacePath(int32_t index) const;
    // The shop data's own camera's two values (field of view, aspect), when it has one.
    bool hasShopCamera = false;
    float shopCameraFov[2] = {};
    // The target of the last blend to a place.
    Matrix44 blendTarget;
    // The car places of the shop data (empty without one).
    std::vector<InteriorPlace> places;
    Matrix44 showcaseMatrix;

    // The path camera's record of a scenario path: its first list the position keys, its
    // second the rotation keys, lasting until its latest key.
    static CameraPathRecord MakePathRecord(const ScenaricPath& path);
    // The camera path of car place `path` (reverse and restart as for PlayPlacePath).
    void PlayCameraPath(int32_t path, int32_t reverse, int32_t restart);
    void PlaceCameraAtCar(int32_t n);
    void MoveCameraToCar(int32_t n);
    void PlayCarCamera(const Matrix44& transform, PhysicsVehicle* vehicle, int32_t back);
    void EndCarCamera();

    void OnOriginShift(const Vec4* delta, const Vec4* oldOrigin, const Vec4* newOrigin) override;

    // The triangles of the interior's render instance in the instance's own space, and the
    // instance's world position: what the first-person walk builds its collision from. False
    // without a render instance or without triangles.
    virtual bool GetRenderTriangles(TriangleMesh& mesh, Vec4& worldPosition) const;
    // The render instance of the interior's geometry (the interior builder's), null until built.
    RenderInstance* renderInstance = nullptr;
    // The kind of interior a viewer opened it as (10 a garage, 16 another), -1 none.
    int32_t interiorKind = -1;

    // The build state (see above).
    int32_t state = kClosed;
    bool opened = false;
    uint8_t active = 0;
    bool lit = false;
    bool keepWorld = false;
    float savedLodScale = -1.0f;
    bool lowerLodScale = true;
    bool ownerFlag = false;
    int32_t modeOverride = -1;
    // Updates spent waiting for the sector spot: counted on across openings of this object.
    int32_t waitTicks = 0;
    Bank* bank = nullptr;
    // The spot record (of the world spot table) the interior stands at, null when none.
    const uint8_t* spot = nullptr;
    const uint8_t* sectorSpot = nullptr;
    HierarchyNode* rootNode = nullptr;
    Entity* shopData = nullptr;
    bool hasLoopCinematic = false;
    bool showcaseActive = false;
    Vec4 showcaseCentre{0, 0, 0, 1};
    float showcaseRadius = 0.0f;
    // The car placements of the shop data's places (null for a place whose entity did not
    // resolve) and the number of camera paths, one a place; both read with the places.
    std::vector<const Matrix44*> carPlacements;
    int32_t cameraPathCount = 0;
    // What the interior was last asked to show (the cameras are the interior builder's).
    int32_t playedCameraPath = -1;
    int32_t cameraCar = -1;
    ScenaricBank& GetScenario() { return *scenario; }

private:
    int32_t ModeId(int32_t modeId) const;
    void SetFocusBlurSteps(bool on);
    std::unique_ptr<ScenaricBank> scenario;
};
