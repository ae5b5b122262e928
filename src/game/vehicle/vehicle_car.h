#pragma once
// The display of a four-wheeled car the player (or a parked or showroom car state) uses: it
// turns the car state into the motion of the car's nodes every frame (wheel spin, steering
// and suspension travel, windows, pop-up headlights, doors, needles) and chooses what is
// drawn at each level of detail: the low body, the full body with low or high wheels, or the
// cockpit from inside.

#include "game/vehicle/vehicle_controller.h"

struct CarPhysicsRow;

// A decomposed node pose.
struct NodePose {
    Vec4 translation{0, 0, 0, 0};
    Vec4 scale{1, 1, 1, 0};
    Vec4 rotation{0, 0, 0, 1};
    static NodePose FromMatrix(const Matrix44& m);
    // Scale and translation blended linearly, the rotation by the vehicles' slerp.
    static Matrix44 Blend(const NodePose& a, const NodePose& b, float t);
};

// The rim sizes of a rim row as the tyre choice reads them.
struct VehicleRimSizes {
    int32_t frontSize = 0;
    int32_t rearSize = 0;
    int32_t flag = 0;
    int32_t spokeCount = 5;
};

// The tyre model name of an axle: from the rim row's size, else from the tyre's Y scale.
// Whether a car row's body type has animated parts that stand open (a convertible's roof).
bool HasOpenBodyParts(const CarPhysicsRow* row);
void ChooseTyreModel(const VehicleRimSizes* rimRow, bool front, float yScale, char out[16]);

class VehicleCar : public VehicleController {
public:
    static constexpr uint32_t kElements = 30;
    static constexpr uint32_t kDoorLeft = 20, kDoorRight = 21, kLowCockpit = 22, kCockpit = 24;
    static constexpr uint32_t kInteriorLeft = 25, kInteriorRight = 26, kLocatorLeft = 27, kLocatorRight = 28;
    static constexpr uint32_t kCast = 29;
    static constexpr uint8_t kWindowsDirty = 1u << 0;
    static constexpr uint8_t kPopUpHeadlights = 1u << 1;
    static const char* const kElementNames[kElements];

    VehicleCar();

    // Set-up by the car display service.
    void Init(CarState* car, VehicleBankSlot* exterior, VehicleBankSlot* interior, VehicleBankSlot* rimA,
              VehicleBankSlot* rimB);
    void SetWindow(uint32_t side, float value);
    void MoveWindows(int32_t index, float amount);
    void SetDoorAngle(uint32_t side, float angle, bool apply);
    void SetDoorPose(uint32_t side, float height, float angle);
    void SetBeltShown(uint32_t side, bool shown);
    void SetDiscMatrix(uint32_t wheel, const Matrix44& matrix);

    void OnCarStateUpdate(CarState* car, float delta, void* userData = nullptr) override;
    void Initialise() override;
    void Reset() override;
    void Update(float time, float delta) override;
    void SubmitFlares() override;
    void SetTransform(const Matrix44& world) override;
    void OnInteriorChanged() override;
    void OnInteriorReleasing() override;
    void CollectFadeNodes() override;
    void BuildInterior() override;
    void BuildRims() override;
    // The new rim row's sizes and spokes scale the rims the controller rebuilds.
    void SetRims(const void* rimRow) override;
    void ReleaseRims() override;
    HierarchyNode* GetCockpitNode() override { return IsDisplaySuppressed() ? nullptr : GetDisplayNode(kCockpit); }

    HierarchyNode* windowNodes[2] = {};
    NodePose windowPoses[4];
    float windowOpen[2] = {};
    HierarchyNode* lowCockpitSides[2] = {};
    HierarchyNode* interiorSideRoots[2] = {};
    HierarchyNode* interiorNodes[4] = {};
    bool beltShown[2] = {true, true};
    HierarchyNode* headlightNodes[2] = {};
    NodePose headlightPoses[4];
    float headlightOpen = 0.0f;
    RenderInstance* rimInstances[4] = {};
    float rimRestScale[4][2] = {};
    RenderInstance* tyreInstances[4] = {};
    RenderInstance* newRimInstances[4] = {};
    RenderInstance* newTyreInstances[4] = {};
    float doorAngle[2] = {};
    uint8_t carFlags = 0;
    const VehicleRimSizes* rimSizes = nullptr;
    const VehicleRimSizes* defaultRimSizes = nullptr;
    // The sizes of the car's rim rows as the set-up found them.
    VehicleRimSizes rowRimSizes[2];

private:
    void Build();
};
