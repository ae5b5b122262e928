#pragma once
// The display of a motorbike: the handlebars turn with the steering, the fork slides along
// its axis with the front suspension, the swing arm pivots with the rear suspension and both
// wheels spin. A second model shows the bike from the saddle. The lean is part of the body
// matrix the car state places.

#include "game/vehicle/vehicle_controller.h"

class VehicleBike : public VehicleController {
public:
    static constexpr uint32_t kElements = 25;
    static constexpr uint32_t kFrontWheel = 4, kRearWheel = 6, kBars = 12, kFork = 13, kArm = 14;
    static constexpr uint32_t kRearTyre = 15, kFrontTyre = 16, kRearRim = 17, kFrontRim = 18;
    static constexpr uint32_t kInteriorRoot = 19, kInteriorFrontWheel = 20, kInteriorRearWheel = 21;
    static constexpr uint32_t kInteriorBars = 22, kInteriorFork = 23, kInteriorArm = 24;
    static const char* const kElementNames[kElements];

    VehicleBike();

    void Init(CarState* car, VehicleBankSlot* exterior, VehicleBankSlot* interior, VehicleBankSlot* rimA,
              VehicleBankSlot* rimB);

    void OnCarStateUpdate(CarState* car, float delta, void* userData = nullptr) override;
    void Initialise() override;
    void Reset() override;
    void Update(float time, float delta) override;
    void SubmitFlares() override;
    void SetTransform(const Matrix44& world) override;
    void OnInteriorChanged() override;
    void OnInteriorReleasing() override;
    void BuildInterior() override;
    void BuildRims() override;
    void ReleaseRims() override;
    HierarchyNode* GetCockpitNode() override { return IsDisplaySuppressed() ? nullptr : GetDisplayNode(kInteriorRoot); }

    // The bike geometry kept in the wheel rest heights.
    float& ForkRestExtension() { return wheelRestHeights[0]; }
    float& ArmRestAngle() { return wheelRestHeights[1]; }
    float& ArmLength() { return wheelRestHeights[2]; }
    float& ForkAxisCos() { return wheelRestHeights[3]; }

    // The helmet around the first-person camera: its camera takes the car scene's matrices,
    // the helmet sits on the camera just behind the eye.
    static void PlaceHelmet(HierarchyNode* helmet);
    // The car display service's helmet hierarchy, null without one.
    static HierarchyNode* helmetNode;

    HierarchyNode* wheelMirrors[2] = {};
    RenderInstance* rimInstances[2] = {};
    RenderInstance* newRimInstances[2] = {};

private:
    void Build();
    void MoveBike(CarState* car, float delta);
    // local = motion x rest of an element, the world matrix recomputed at once.
    void PlaceElement(uint32_t element, const Matrix44& motion);
};
