#pragma once
// The display object of one vehicle on screen: the car, bike or traffic car a car state
// drives. It holds the render side of the vehicle's banks (exterior, interior and two rim
// render sets), finds the named nodes that later steps move, light, hide or tint, switches
// the lamps from the car state's light bits, chooses the level of detail, keeps the shadow
// plane on the ground, lights the body from the weather and takes part in car fading. It
// never loads banks and never owns its memory: the car display service keeps every display
// object in fixed pools and hands them out. The concrete classes (the player vehicle
// controller with its car and bike, and the traffic display) build the display elements
// from their own node tables.

#include "core/logger.h"
#include "core/matrix44.h"
#include "render/setup_node.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class FileCollection2D;
class FileCollection3D;
class HierarchyNode;
class BankVehicle;
class Render2DB;
class Render2DM;
class Render3DD;
class Render3DG;
class RenderInstance;
class RenderScene;
class VehicleParticleEffects;
class CarDesc;
class CarState;
struct CarInteriorSlotRow;
struct Material;
struct RenderSection;
struct VehicleBankSlot;

// Told once per frame by the car state it listens to, with the data it registered with.
class CarStateEventListener {
public:
    virtual ~CarStateEventListener() = default;
    virtual void OnCarStateUpdate(CarState* car, float delta, void* userData) = 0;
};

// The holder of a fading component, told when the fading manager takes every component back.
class CarAlphaListener {
public:
    virtual ~CarAlphaListener() = default;
    virtual void OnCarAlphaReset() = 0;
};

// The rider of a bike display, which adds itself to a scene.
class VehicleRider {
public:
    virtual ~VehicleRider() = default;
    virtual void AddToScene(RenderScene* scene) = 0;
};

// One display element: the node's rest local matrix, the node and its render instance.
struct VehicleDisplayElement {
    Matrix44 matrix;
    HierarchyNode* node = nullptr;
    RenderInstance* instance = nullptr;
};

// One render set: the files built from one bank and the collections its nodes come from.
struct VehicleRenderSet {
    VehicleRenderSet();
    ~VehicleRenderSet();
    VehicleRenderSet(const VehicleRenderSet&) = delete;
    VehicleRenderSet& operator=(const VehicleRenderSet&) = delete;

    // Binds a material image and a scene image (the bank's, or copies), adds the scene to the
    // 3D collection and links the scene's materials; false (nothing kept) when either does
    // not bind.
    bool Bind(void* materialImage, size_t materialSize, void* sceneImage, size_t sceneSize);
    // Adds a bound geometry file (the bank's) to the 3D collection and links the scene's
    // objects to it; the set does not own it.
    void LinkGeometry(Render3DG* file);
    // Unbinds both files, forgets the geometry and empties the collections.
    void Release();
    bool IsReady() const { return ready; }

    // Binds the render files of a loaded bank: its bitmaps join the 2D collection, its material
    // and scene images (copied first into blocks of the car display service when `copy` is
    // set; an image above a block's size, or no free block, fails) are bound and linked, the
    // shared car bitmaps are linked into the materials and its geometry into the scene.
    bool Prepare(BankVehicle* loaded, bool copy);

    BankVehicle* bank = nullptr; // the bank the set was built from
    std::vector<Render2DB*> bitmaps; // the bank's bitmaps the 2D collection holds
    std::unique_ptr<Render2DM> materials;
    std::unique_ptr<Render3DD> scene;
    std::unique_ptr<FileCollection2D> collection2D;
    std::unique_ptr<FileCollection3D> collection3D;
    Render3DG* geometry = nullptr;
    void* materialCopy = nullptr; // the copied images (display flag 3), given back at release
    void* sceneCopy = nullptr;
    bool ready = false;
};

// Whether the lamp tint keeps colours to give back to the material: the tint saves them when
// a lamp first lights it, and the release of the render set holding it drops them.
bool HasSavedLampColours(const Material* material);

// The eight vehicle lighting values the car display service copies from the weather each
// frame (brightness, the second lighting factor, luminance minimum and maximum, three
// weights and the light-level factor), with their values before the first copy.
struct VehicleLightingValues {
    float values[8] = {100.0f, 0.7f, 0.0f, 1.0f, 0.5f, 1.0f, 0.7f, 0.0f};
};
extern VehicleLightingValues gVehicleLightingValues;

// What the displays read of the active camera. Filled from the camera service each time;
// tests and the view modes that are still to come may put their own in place.
struct VehicleViewCamera {
    bool valid = false;
    Vec4 position{0, 0, 0, 1};
    Matrix44 world;
    uint32_t flags = 0;
    const CarState* target = nullptr;
    float lodScale = 1.0f;
    int32_t mode = 0;
    float distances[2] = {};
    bool secondDistanceOn = false;
    uint32_t substituteFlags = 0; // the flags of the camera service's substitute camera
    bool (*sphereVisible)(const Vec4& centre, float radius) = nullptr;
};
using VehicleViewCameraSource = bool (*)(VehicleViewCamera* out);
// Null: the camera service's active camera.
void SetVehicleViewCameraSource(VehicleViewCameraSource source);
VehicleViewCamera GetVehicleViewCamera();

// Whether car displays take their light from the weather (the shop turns it off while it
// runs).
inline bool gCarsFollowWeatherLight = true;

class VehicleBase : public CarStateEventListener, public CarAlphaListener {
public:
    // Display flags.
    static constexpr uint8_t kDisplayActive = 1u << 0;
    static constexpr uint8_t kDisplayLampsDirty = 1u << 1;
    static constexpr uint8_t kDisplayInUse = 1u << 2;
    static constexpr uint8_t kDisplayCopyImages = 1u << 3;
    static constexpr uint8_t kDisplayShown = 1u << 4;
    static constexpr uint8_t kDisplayVisible = 1u << 5;
    static constexpr uint8_t kDisplaySuppressed = 1u << 6;
    static constexpr uint8_t kDisplayCockpitReady = 1u << 7;
    // State flags.
    static constexpr uint8_t kStateExhaustFallback = 1u << 0;
    static constexpr uint8_t kStateShadowFollowsBody = 1u << 1; // set by the shadow manager
    static constexpr uint8_t kStatePlaneWithoutBody = 1u << 2;
    static constexpr uint8_t kStateSkipLampsOnce = 1u << 3;
    static constexpr uint8_t kStatePaintApplied = 1u << 4;
    static constexpr uint8_t kStatePaintTexture = 1u << 5;
    static constexpr uint8_t kStatePaint2 = 1u << 6;
    static constexpr uint8_t kStateReflectionScene = 1u << 7;
    // Option flags.
    static constexpr uint8_t kOptionForceLod = 1u << 0;
    static constexpr uint8_t kOptionOverrideVisibility = 1u << 1;
    static constexpr uint8_t kOptionDynamicReflection = 1u << 2;

    // The car state's signal bits the displays read.
    static constexpr uint8_t kSignalIndicatorRight = 1u << 0;
    static constexpr uint8_t kSignalBeacon = 1u << 1;
    static constexpr uint8_t kSignalWheelTransforms = 1u << 3;
    static constexpr uint8_t kSignalAttached = 1u << 5;

    static constexpr int32_t kKindCar = 0;
    static constexpr int32_t kKindBike = 1;
    static constexpr int32_t kKindTraffic = 2;

    static constexpr uint32_t kFlareNodes = 60;
    static constexpr uint32_t kFlareIndices = 15;
    static constexpr uint32_t kLights = 6;
    // Light record 1, "mainLightInterior": the light of the interior the seated avatars take.
    static constexpr uint32_t kLightInterior = 1;
    static constexpr uint32_t kRenderSets = 4;
    static constexpr uint32_t kReflectionProxies = 5;
    static constexpr uint32_t kMaxHeadlightNodes = 3;
    static constexpr uint32_t kKitCapacity = 16;
    // Render sets.
    static constexpr uint32_t kSetExterior = 0;
    static constexpr uint32_t kSetInterior = 1;
    static constexpr uint32_t kSetRimA = 2;
    static constexpr uint32_t kSetRimB = 3;
    // Display elements every concrete table shares.
    static constexpr uint32_t kElementBody = 0;
    static constexpr uint32_t kElementShadow = 1;
    static constexpr uint32_t kElementShadowPlane = 2;
    static constexpr uint32_t kElementLowBody = 3;
    static constexpr uint32_t kElementDiscs = 4;
    static constexpr uint32_t kElementLowWheels = 8;
    static constexpr uint32_t kElementForks = 12;

    // The lamp types.
    enum LightType : int32_t {
        kLampRear = 0,
        kLampIndicatorLeft = 5,
        kLampIndicatorRight = 6,
        kLampReverse = 7,
        kLampHeadlights = 12,
        kLampRearDim = 13,
        kLampHazard = 14,
        kLampTypes = 19,
    };
    // Flare groups, the letters of the "FA_" names.
    enum FlareGroup : int32_t { kFlareL = 0, kFlareB = 1, kFlareS = 2, kFlareW = 3, kFlareR = 4 };
    // Corners of the flare tables.
    enum Corner : uint32_t { kRearLeft = 0, kRearRight = 1, kFrontLeft = 2, kFrontRight = 3 };

    struct Appearance {
        int32_t carId = -1;
        int32_t paintMode = 0;
        int32_t colourIndex = -1;
        int32_t interiorIndex = -1;
        uint32_t custom[4] = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
        uint8_t customGiven = 0; // bit i: custom[i] was given
        bool applied = false;
    };

    VehicleBase();
    ~VehicleBase() override;
    VehicleBase(const VehicleBase&) = delete;
    VehicleBase& operator=(const VehicleBase&) = delete;

    // ---- the virtual operations, in slot order
    // 0 OnCarStateUpdate (CarStateEventListener), 1 destructor.
    virtual int32_t GetRenderScene() { return 43; }
    virtual int32_t GetAlphaRenderScene();
    virtual void GetViewScale(float /*rect*/[4]) {}
    virtual void Initialise() = 0;
    virtual void Reset();
    virtual void UpdateLightsAndFade(float time, float delta);
    virtual void Update(float time, float delta) = 0;
    virtual void SubmitFlares();
    virtual void ReleaseDisplay();
    virtual void DetachLights();
    virtual void SetTransform(const Matrix44& world) = 0;
    virtual void SetRims(const void* /*rimRow*/) {}
    virtual void SetInterior(const char* /*nameA*/, const char* /*nameB*/) {}
    virtual void OnInteriorChanged() = 0;
    virtual void OnInteriorReleasing() {}
    virtual void CollectFadeNodes();
    // The interior cast and cockpit nodes in depth-first order (the shadow manager's cockpit
    // casters); none outside the player vehicles.
    virtual std::span<HierarchyNode* const> GetInteriorNodes() const { return {}; }
    // The root of the interior hierarchy (the cockpit the drivers sit in); none outside the
    // player vehicles.
    virtual HierarchyNode* GetInteriorRoot() const { return nullptr; }
    // Whether the interior models are present (the cockpit is shown).
    virtual bool HasInteriorModels() const { return false; }

    // CarAlphaListener.
    void OnCarAlphaReset() override;

    // ---- binding, lamps, level of detail, visibility
    void BindDisplayNodes();
    void AssignBodyLightSetups(HierarchyNode* root, bool attach);
    void FindFlareNodes();
    void FindExhaustNodes();
    void SetLight(int32_t lightType, float intensity);
    void SelectLod(const float thresholds[5]);
    void UpdateVisibility(float maxDistance);

    // ---- transforms
    void SetDisplayTransform(uint32_t index, const Matrix44& world, int32_t mode);
    void SetShadowTransform(const Matrix44& world) { SetDisplayTransform(kElementShadow, world, 1); }
    static void PropagateTransform(HierarchyNode* node, int32_t mode);
    void UpdateShadowPlane(const Matrix44& world);
    void UpdateLowBodyTransforms(const Matrix44& world);
    void UpdateWheelDisplays(CarState* carState);

    // ---- queries
    // Null while the display is suppressed; a bad index is reported and not used.
    HierarchyNode* GetDisplayNode(uint32_t index) const
    {
        const VehicleDisplayElement* e = Element(index);
        return e ? e->node : nullptr;
    }
    RenderInstance* GetDisplayRenderInstance(uint32_t index) const
    {
        const VehicleDisplayElement* e = Element(index);
        return e ? e->instance : nullptr;
    }
    Matrix44* GetDisplayMatrix(uint32_t index)
    {
        const VehicleDisplayElement* e = Element(index);
        return e ? const_cast<Matrix44*>(&e->matrix) : nullptr;
    }
    // The same without the report, for readers that ask every display for an element only
    // some kinds have.
    RenderInstance* FindDisplayRenderInstance(uint32_t index) const
    {
        return !IsDisplaySuppressed() && index < displayInstances.size() ? displayInstances[index].instance : nullptr;
    }
    HierarchyNode* GetShadowNode() const { return displayInstances.size() > kElementShadow ? GetDisplayNode(kElementShadow) : nullptr; }
    uint32_t GetHeadlightNodes(bool rightSide, HierarchyNode* out[3]) const;
    void SetLightLevel(float level);
    bool IsInUse() const { return (displayFlags & kDisplayInUse) != 0; }
    bool IsDisplaySuppressed() const { return (displayFlags & kDisplaySuppressed) != 0; }
    bool IsVisible() const { return (displayFlags & kDisplayVisible) != 0; }
    bool HasElements() const { return !displayInstances.empty(); }
    // The shadow manager's mark: the shadow plane follows the body.
    void SetShadowFollowsBody(bool on)
    {
        stateFlags = on ? uint8_t(stateFlags | kStateShadowFollowsBody) : uint8_t(stateFlags & ~kStateShadowFollowsBody);
    }
    bool ShadowFollowsBody() const { return (stateFlags & kStateShadowFollowsBody) != 0; }
    // The display's lights from the weather's sun; while the cars' weather-light switch is
    // off (inside a shop, lit by its own lights) they keep the neutral light.
    void ApplyWeatherLighting();
    void UpdateSunSideLighting();
    // Switches the particle emitters of the display (off stops the running ones).
    void SetEmittersEnabled(bool enabled);
    // The world-space centres of a side's headlight nodes, relative to the origin, as the
    // lamp glows read them; refreshed by every lamp refresh.
    void UpdateHeadlightPoints();

    // ---- appearance
    void ApplyCustomPaint(int32_t mode, const uint32_t* colour1, const uint32_t* colour2, const uint32_t* colour3,
                          const uint32_t* colour4);
    // The look of a car description: its colour row, then (not for traffic) its custom paint.
    // A display built from fallback resources keeps its default look. Custom colours are RGBA
    // bytes (null: not given).
    void SetAppearance(int32_t carId, int32_t paintMode, int32_t colourIndex, int32_t rimIndex, int32_t interiorIndex,
                       const uint32_t* custom1, const uint32_t* custom2, const uint32_t* custom3, const uint32_t* custom4);
    // A paint type (0 exterior, 1 and 2 interior colours, 3 and 4 the two paint layers, 5
    // interior material, 6 second paint) takes the colours and parameters of the colour
    // bank's material of that name and of its "_N" twin.
    void ApplyPaint(int32_t paintType, const char* materialName);
    // The look of a valid car description (its car, paint mode, colour, rims, interior and
    // custom colours); an empty one changes nothing.
    void ApplyCarDesc(const CarDesc& carDesc);
    // One interior slot of a colour row: its two interior colours and its interior material,
    // then the interior models of its first two names.
    void ApplyInteriorSlot(const CarInteriorSlotRow& slot);
    // Once the interior has arrived: the recorded appearance's colour, interior slot and
    // custom paint again (nothing before an appearance was applied).
    void ReapplyAppearance();
    void ApplyCaliperColour(const char* materialName);
    // The interior materials of a paint type whose shader family cannot take the colour
    // material's values become clones of it (or of its twin) in the car display service's
    // calibration memory, keeping their own textures and render state.
    void SwapInteriorPaintFamily(int32_t paintType, Material* colour, Material* colourTwin);
    // Applies the car's colour row (row 0 when the index is too large); its second name, or
    // null for a negative index or a car without colour rows.
    const char* SetColour(int32_t colourIndex);
    // The interior's GPS screen shows the texture (a bitmap section, scaled by the HUD's GPS
    // target scale), or its own texture again with null.
    void BindGpsScreen(RenderSection* texture, float scaleX = 1.0f, float scaleY = 1.0f);
    // Virtual so that the render managers reach it without linking the vehicles.
    virtual void BindEnvironmentMaps(Material* envMap, bool dynamic, Material* backMap);

    // ---- fading
    void UpdateFade();
    void ApplyAlphaComp(int32_t index, bool on);
    void ComputeScreenRect(float out[4]);
    // The fade rectangle of a box (a unit cube placed by the world matrix) seen by the camera
    // of the render scene, in screen fractions: x, y, width, height.
    void ComputeBoxScreenRect(const Matrix44& worldBox, int32_t scene, float out[4]);

    // The render sets of the display's loaded banks (the first `sets` of exterior, interior,
    // rim A, rim B), the display then listening to its car state; false (the car state
    // forgotten) without a loaded exterior bank. Sets bound already are kept.
    bool PrepareBankSets(uint32_t sets);
    void StopListening();

    // ---- interior bank: loaded on its own into a display's interior slot, its post-load on
    // the resource worker.
    bool LoadInteriorBank();
    bool ReleaseInteriorBank();
    bool IsInteriorLoaded() const;
    bool IsInteriorLoading() const;

    // The per-seat flag (0 driver, 1 passenger): the seat is empty.
    void SetSeatEmpty(int32_t seat, bool empty)
    {
        if (seat == 0 || seat == 1)
            seatEmpty[seat] = empty;
    }

    // ---- fields
    CarState* carState = nullptr;
    uint8_t seatEmpty[2] = {1, 1};
    uint8_t displayFlags = 0;
    uint8_t stateFlags = 0;
    uint8_t optionFlags = 0;
    VehicleBankSlot* resourceSlots[kRenderSets] = {};
    VehicleRenderSet renderSets[kRenderSets];
    VehicleRenderSet* materialSets[2] = {};
    float lightingScalars[2] = {1.0f, 0.1f};
    float lightLevel = 1.0f;
    int32_t kind = kKindCar;
    int32_t displayLevel = 0;
    float wheelRestHeights[4] = {};
    LightSetupNode lightSetups[3]; // main, left fork, right fork
    RenderLight lights[kLights];
    std::vector<VehicleDisplayElement> displayInstances;
    HierarchyNode* bodyHierarchy = nullptr;
    HierarchyNode* shadowNode = nullptr;
    HierarchyNode* shadowPlaneNode = nullptr;
    std::vector<HierarchyNode*> auxiliaryNodes; // the tuning kits of a car
    int32_t selectedKit = 0;
    HierarchyNode* lowBodyNode = nullptr;
    HierarchyNode* lowWheelNodes[4] = {};
    uint64_t glassKeys[2] = {};
    Material* exteriorGlass = nullptr;
    Material* interiorGlass = nullptr;
    RenderSection* shadowTexture = nullptr; // the linked bitmap of the shadow plane's material
    uint64_t userValue = 0;
    uint8_t userBlock[32] = {};
    Appearance appearance;
    float alpha = 1.0f;
    int32_t fadeComponent = -1;
    bool fadeListBuilt = false;
    float spokeCount = 5.0f;
    int32_t headlightsSuppressed = 0;
    int32_t headlightState = 3; // 0 open, 1 opening, 2 closing, 3 closed
    HierarchyNode* exhaustNodes[4] = {};
    HierarchyNode* flareNodes[4][kFlareIndices] = {};
    RenderInstance* flareInstances[kFlareNodes] = {};
    std::vector<RenderInstance*> fadeList;
    Vec4 sunDirection{0, -1, 0, 0};
    // The interior materials of paint types 1, 2 and 5 (at most 16 each).
    std::vector<Material*> interiorMaterials[3];
    VehicleParticleEffects* particleEffects = nullptr;
    bool emittersEnabled = true;
    // Shown by a cinematic in cinematic mode.
    bool cinematicRendering = false;
    bool listening = false; // registered with the car state service for its car state

    // What the render managers read (kept by their owners).
    RenderInstance* reflectionProxies[kReflectionProxies] = {};
    bool HasReflectionProxies() const
    {
        for (RenderInstance* proxy : reflectionProxies)
            if (proxy)
                return true;
        return false;
    }
    void* trafficObject = nullptr;
    VehicleRider* rider = nullptr;
    Matrix44 driverWorld;
    Vec4 headlightPoints[2][kMaxHeadlightNodes] = {};
    uint32_t headlightPointCount[2] = {};

    // Process-wide switches.
    static float lodBias;
    static bool sunSideLighting;
    static float placeholderValues[3];
    // The world's night lights, as the rear lamps read them.
    static bool nightLightingActive;
    static float nightTailLevel;

protected:
    const VehicleDisplayElement* Element(uint32_t index) const
    {
        if (IsDisplaySuppressed())
            return nullptr;
        if (index >= displayInstances.size()) {
            ::LogAssertFailure(__FILE__, unsigned(__LINE__), "param_2 < displayInstances.size()");
            return nullptr;
        }
        return &displayInstances[index];
    }
    // Hides (true) or shows the subtree of a node; nothing for a null node.
    static void Hide(HierarchyNode* node, bool hidden);
    // The node of that name in a subtree, or null (also for a null root).
    static HierarchyNode* FindNode(HierarchyNode* root, const char* name);
    // Attaches (or detaches) a setup node to every instance of a subtree.
    static void AttachToTree(HierarchyNode* root, SetupNode* setup, bool attach);
    // The wheel motion of the four-wheeled displays: spin steps limited by the spoke count,
    // steering and suspension travel of the carriers, then the body placement.
    void MoveCarWheels(CarState* car, float delta);
    // What a visible frame of the car state's update leaves for the display: the paint
    // values from the lighting scalars, lamps to refresh, the cockpit drawable.
    void MarkVisibleFrame(float paintValues[4]);
    // The material of a render set's file with that name key, or null.
    static Material* FindMaterial(const VehicleRenderSet& set, const char* name);
    // Looks up each element name under the root into the display elements; the missing ones
    // are reported with the source file of the concrete class.
    void FillElements(HierarchyNode* root, const char* const* names, uint32_t count, const char* sourceFile, unsigned line);
    // Instantiates the body from the exterior render set, fills the display elements and
    // places it at the identity; without the body the display is suppressed and null comes
    // back. With `forkHeights` the wheel rest heights are the carriers' heights at the identity.
    HierarchyNode* BuildBody(const char* rootName, const char* const* names, uint32_t count, const char* sourceFile,
                             unsigned line, bool forkHeights);
};

// The 64-bit key of a name as the vehicle nodes carry it.
uint64_t VehicleNameKey(const char* name);
// Whether a material key begins with the characters of a text (at most 8).
bool NameKeyBeginsWith(uint64_t key, const char* text);
// The quaternion slerp of the vehicle displays: the factor is not clamped above, linear
// weights near 1, no re-normalising.
Vec4 VehicleSlerp(const Vec4& from, const Vec4& to, float t);
// The rotation part of a quaternion as rows, with a translation row.
Matrix44 QuaternionMatrix(const Vec4& q, const Vec4& translation);
// One frame's spin step of a wheel with the step limit of the spoke count; `random` is a
// 15-bit value.
float LimitedSpinStep(float delta, float spinSpeed, float spokeCount, int32_t random);
// Translation, per-axis scale and rotation of a local matrix.
void DecomposeMatrix(const Matrix44& m, Vec4* translation, Vec4* scale, Vec4* rotation);
