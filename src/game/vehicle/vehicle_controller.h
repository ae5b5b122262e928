#pragma once
// The display object of a vehicle the player can drive and sit in: what only matters when
// the camera comes close to or inside the vehicle. An interior with its cockpit and glass,
// the dashboard needles, rims exchanged at run time, two interior trim colours, the paint
// shader parameters, the render scene chosen by camera distance and a listener on the
// environment maps. The car and the bike derive from it; the traffic display does not.

#include "game/vehicle/vehicle_base.h"
#include "render/mng_env_map.h"

#include <initializer_list>

class VehicleController : public VehicleBase {
public:
    static constexpr uint8_t kCloseUpScenes = 1u << 1;
    static constexpr uint32_t kPaintParams = 6;
    static constexpr uint64_t kPaintHashcodes[kPaintParams] = {0x183157B81C6C7357ull, 0x1B38348331D3942Aull,
                                                               0xC288DFC455AE5EF8ull, 0xB39C35015789E65Cull,
                                                               0x69F07F72719BF862ull, 0xCAB12190A00D5C4Eull};

    struct GaugeNeedle {
        HierarchyNode* needle = nullptr;
        HierarchyNode* end = nullptr;
        Vec4 startRotation{0, 0, 0, 1};
        Vec4 endRotation{0, 0, 0, 1};
        Vec4 startTranslation{0, 0, 0, 0};
        bool IsActive() const { return needle && end; }
    };

    class EnvMapListener : public EnvmapUnknown {
    public:
        explicit EnvMapListener(VehicleController* vehicle) : owner(vehicle) {}
        // Event 1 (the maps changed): the dynamic map is bound again where it was.
        bool OnEnvMapChanged(bool reloaded) override;
        bool OnEnvMapEvent(int32_t code);
        VehicleController* owner;
    };

    VehicleController();
    ~VehicleController() override;

    int32_t GetRenderScene() override;
    int32_t GetAlphaRenderScene() override;
    void GetViewScale(float rect[4]) override;
    void Initialise() override;
    void Reset() override;
    void UpdateLightsAndFade(float time, float delta) override;
    void ReleaseDisplay() override;
    void DetachLights() override;
    void SetInterior(const char* nameA, const char* nameB) override;
    // Rebuilds the rims from a rim row's banks, loaded at once into fresh rim slots; a null
    // row or the current one changes nothing.
    void SetRims(const void* rimRow) override;
    void CollectFadeNodes() override;
    std::span<HierarchyNode* const> GetInteriorNodes() const override { return interiorNodeList; }
    HierarchyNode* GetInteriorRoot() const override { return cockpitRoot; }
    bool HasInteriorModels() const override { return cockpitRoot != nullptr || castRoot != nullptr; }

    virtual void BuildInterior() = 0;
    virtual void BuildRims() = 0;
    virtual void ReleaseRims() = 0;
    virtual HierarchyNode* GetCockpitNode() = 0;

    // What the car's and the bike's set-up begin with: the flags, the bank slots and the car state.
    void BeginInit(CarState* car, VehicleBankSlot* exterior, VehicleBankSlot* interior, VehicleBankSlot* rimA,
                   VehicleBankSlot* rimB);
    // The submission the car and the bike share: the scene by the camera and the glass, the
    // body with the interior roots while the cockpit may be drawn, the reflection and the
    // shadow plane. The bike draws its interior glass only once its cockpit may be drawn.
    void SubmitToScenes(std::initializer_list<HierarchyNode*> interiorRoots, bool glassWaitsForCockpit);
    // The render sets of the loaded banks; false (the car state forgotten) without a ready
    // exterior.
    bool PrepareRenderSets();
    bool SetupGauges(uint32_t displayIndex);
    void UpdateGauges();
    void SelectGlassMaterial(bool exterior);
    void SubmitReflection(RenderScene* scene);
    void FindTrimMaterials();
    // The interior cast and cockpit nodes for the shadow manager, collected after a build.
    void CollectInteriorNodes();
    // Whether the camera targets this vehicle's car state.
    bool IsCameraTarget(const VehicleViewCamera& view) const { return carState && view.target == carState; }

    // The interior glass ramp shared by all vehicles and its target.
    static float interiorGlassRamp;
    static constexpr float kInteriorGlassTarget = 0.8f;
    // Bit 0 of the post-effect stack's state (scene 52 instead of 43 for the player's car).
    static bool postFxStackBit0;

    ShaderParameterSetupNode paintNode;
    HierarchyNode* castRoot = nullptr;
    HierarchyNode* cockpitRoot = nullptr;
    GaugeNeedle gauges[3];
    int32_t gaugeStyle = 0;
    float speedKnee = -1.0f;
    float speedKneeSlope = 1.0f;
    int32_t gaugeCount = 0;
    uint8_t controllerFlags = 0;
    float paintValues[4] = {};
    Material* trimMaterials[2] = {};
    EnvMapListener envMapListener{this};
    BankVehicle* interiorTried = nullptr; // the interior bank whose build was attempted
    const void* rimRow = nullptr;
    const void* defaultRimRow = nullptr;

protected:
    std::vector<HierarchyNode*> interiorNodeList;
};

// The six needle names of the gauges, rewritten by every initialisation.
const char* const* GaugeNeedleNames();
