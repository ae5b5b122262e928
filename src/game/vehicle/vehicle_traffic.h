#pragma once
// The display of the AI traffic cars and trucks: built from one traffic bank, without
// interior, gauges or exchangeable rims, but with what a crowd needs: a private copy of each
// body-part paint so every car carries its own colour, damage driven by the car state's
// collisions (parts back to their damaged material, cracked windows, dead lamps), flashing
// beacons, a switchable logo and a trailer whose shadow plane follows the ground.

#include "game/vehicle/vehicle_base.h"

#include <memory>

struct CarCollisionEvent;

class VehicleTraffic : public VehicleBase {
public:
    static constexpr uint32_t kElements = 22;
    static constexpr uint32_t kTrailerPlane = 16;
    static constexpr uint32_t kRims = 17;
    static constexpr uint32_t kPerso = 21;
    static constexpr uint32_t kParts = 29;
    static constexpr uint32_t kGlasses = 4;
    static constexpr uint32_t kPaintStride = 1088;
    static constexpr uint8_t kBeaconOn = 1u << 0;
    static constexpr uint8_t kDamaged = 1u << 1;
    static const char* const kElementNames[kElements];
    static const char* const kPartNames[kParts];
    // The layer bytes of the window glass: its texture count and its damage flag.
    static constexpr uint32_t kLayerTextureCountByte = 20;
    static constexpr uint32_t kLayerDamageByte = 39;

    VehicleTraffic();
    ~VehicleTraffic() override;

    void Init(CarState* car, VehicleBankSlot* trafficSlot);
    void SetLogoTexture(uint32_t index);
    // The traffic paint "TR_nn" of that number (1 to 11) on the body.
    void ApplyTrafficPaint(int32_t number);
    int32_t trafficPaint = 0;

    void OnCarStateUpdate(CarState* car, float delta, void* userData = nullptr) override;
    void Initialise() override;
    void Reset() override;
    void Update(float time, float delta) override;
    void SubmitFlares() override;
    void ReleaseDisplay() override;
    void SetTransform(const Matrix44& world) override;
    void OnInteriorChanged() override;

    // One collision as the damage reads it: its impulse and the material code it hit (47 none).
    struct Collision {
        float impulse = 0.0f;
        int32_t material = 47;
    };
    static Collision ReadCollision(const CarCollisionEvent& event);
    // One frame's damage from the car state's collision events.
    void ApplyDamage(const Collision* events, uint32_t count);
    // One frame of the beacons.
    void UpdateBeacons(float delta);

    Material* logoMaterial = nullptr;
    Material* beaconMaterial = nullptr;
    bool lampBroken[kLampTypes] = {};
    bool partDamaged[25] = {};
    std::unique_ptr<Render2DM> partFiles[kParts];
    Material* partMaterials[kParts] = {};
    Material* partCopies[kParts] = {};
    Material* glassMaterials[kGlasses] = {};
    bool glassCracked[kGlasses] = {};
    uint64_t glassSavedHashcodes[kGlasses] = {};
    RenderSection* glassSavedBitmaps[kGlasses] = {};
    ShaderParameterSetupNode paintNode;
    float paintValues[4] = {};
    HierarchyNode* beaconPivot = nullptr;
    HierarchyNode* beaconNodes[4][4] = {};
    float beaconPeriod = 0.6f;
    uint8_t beaconSide[4] = {};
    int32_t beaconOrder[4] = {0, 1, 2, 3};
    float beaconThresholds[4] = {0.15f, 0.3f, 0.45f, 0.6f};
    float beaconPhase[4] = {};
    float beaconValues[4] = {};
    HierarchyNode* trailerNode = nullptr;
    HierarchyNode* trailerLowBody = nullptr;
    HierarchyNode* trailerShadowPlane = nullptr;
    uint8_t* paintBlock = nullptr;
    uint8_t trafficFlags = 0;

private:
    void Build();
    void PaintSetup();
    void BeaconSetup();
    void UpdateTrailerShadowPlane();
    void CrackGlass(uint32_t glass);
    void ReleasePartFiles();
};
