#pragma once
// The driver ("AVPL"): the avatar that sits on a vehicle and drives it, the player's driver in
// every car and on every motorbike, and the driver of cinematics and showcases. Seated on one
// car state, it finds the vehicle's dummy nodes, its steering wheel, gear lever and seat, takes
// the per-vehicle IK offsets, and every frame turns the wheel, moves the lever, blends its
// driving or riding animations and points its limbs at the dummies by inverse kinematics.

#include "core/key_curve.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "render/animation/anim_clip.h"
#include "render/animation/anim_expression.h"
#include "render/animation/anim_state_ref.h"

#include <cstdint>
#include <vector>

class AnimSet;
struct CarPhysicsRow;
class HierarchyNode;
struct IKPointSlot;

// One animation of a driver's lists: the tag handed to the player, the reference as read and,
// once resolved, the animation set of the state and the single clip.
struct DriverAnimation {
    AnimStateRef ref;
    const AnimSet* set = nullptr;
    const AnimClip* clip = nullptr;
    // Whether the reference names anything.
    bool Present() const { return set || clip || !ref.keys.empty(); }
};

// One dummy of a vehicle: its node (borrowed) and its IK offset (borrowed; null without one).
struct DriverDummy {
    HierarchyNode* node = nullptr;
    const IKPointSlot* offset = nullptr;
};

// The gearbox of a seated car and whether the player drives it, as the driver reads them. The
// table starts with the readers of the physics vehicle; tests put their own in place.
struct DriverGearbox {
    int32_t gear = 1;
    int32_t phase = 1; // 1 engaged, 3 upshift, 5 downshift
    float indicator = 0.0f;
};
struct DriverVehicleHooks {
    // False without a physics vehicle.
    bool (*gearbox)(const CarState& car, DriverGearbox* out) = nullptr;
    bool (*playerDriven)(const CarState& car) = nullptr;
};
DriverVehicleHooks& GetDriverVehicleHooks();

// The cubic hand transition between the steering wheel and the gear lever.
struct DriverHandTransition {
    float elapsed = 0.0f;
    float rate = 0.0f;
    bool leavingWheel = false;
    Vec4 start{0, 0, 0, 0};
    Vec4 current{0, 0, 0, 0};
    float lift = -0.15f;
    float pull = 0.66f;
};

// A weight and position for one clip of a layer.
struct DriverLayerRecord {
    float weight = 0.0f;
    float position = 0.0f;
};

class EntityDriver : public EntityAvatar, public CarStateEventListener {
public:
    static constexpr int32_t kMaxAnims = 7;
    static constexpr int32_t kCarDummies = 27;
    static constexpr int32_t kBikeDummies = 5;
    static constexpr int32_t kFamilyBike = 1;
    static constexpr int32_t kFamilyCar = 2;
    static constexpr uint32_t kModelBike = 99;
    static constexpr uint32_t kModelCar = 100;
    // Gearbox kinds.
    static constexpr uint32_t kGearboxAutomatic = 0;
    static constexpr uint32_t kGearboxSequential = 2;
    static constexpr uint32_t kGearboxManual = 3;
    // Gear states.
    static constexpr int32_t kGearOnWheel = 999;
    static constexpr int32_t kGearMoveEven = 1000;
    static constexpr int32_t kGearMoveOdd = 1001;
    static constexpr int32_t kGearReach = 1002;
    static const char* const kCarDummyNames[kCarDummies][2]; // interior, exterior
    static const char* const kBikeDummyNames[kBikeDummies];

    EntityDriver();
    ~EntityDriver() override;

    // ---- slots
    bool OnCinematicMessage(const CinematicMessage& message) override;
    const char* GetTypeName() const override { return "DrivEr"; }
    void ResolveReferences(ScenaricBank* bank, uint32_t count) override;
    void Update(void* context, float dt, double time) override;
    bool Draw(RenderScene* scene) override;
    void ReadSerialized(RecordCursor& cursor) override;
    void CopyTo(Entity& copy) const override;
    int32_t GetDrawListId() override;
    void SetHeadVisible(bool visible) override;
    EntityDriver* AsDriver() override { return this; }
    void GetCarAlphaParams(float out[4]) override;
    void ComputeLighting() override;
    void SetHeadMatrix(const Matrix44& matrix) override;
    // CarStateEventListener: the driver keeps it empty.
    void OnCarStateUpdate(CarState*, float, void*) override {}

    // ---- seating and postures
    void SetCarState(CarState* car);
    void SetDriving(bool on);
    bool IsDriving() const { return driving; }
    bool SeatInPlayerCar();
    void ResetForCinematic();
    void ResumeDriving();
    void ResetAnimLayers();
    // Fills a table of 27 dummies of the car state's vehicle (used by the passengers too).
    static void FindCarDummies(DriverDummy* table, CarState* car);
    void SetupExpressions(int32_t expressionLayer);
    void UpdateSeat();
    void SetSteeringWheelNode(HierarchyNode* node);
    void SetGearLeverNode(HierarchyNode* node);
    void SetSeatNode(HierarchyNode* node);
    bool IsBike() const { return modelKind == kModelBike; }

    // ---- the driving animation (one step with the elapsed animation time e)
    float FilterSteering(float e);
    void UpdateSteeringWheel(float filtered, float e);
    void UpdateGearState(float e);
    void SetLeverAngle(float angle);
    void UpdateShiftHand(float e);
    void UpdateCarLayers(float e);
    void UpdateCarIK();
    void UpdateBikeLayers(float e);
    void UpdateBikeIK();
    void UpdateFootDown(Matrix44& m, bool wentDown, float e);
    void RestartAnimations();
    void PlayAnimation(const DriverAnimation& animation, int32_t layer);
    // A dummy's point in the vehicle's model space (its IK offset through the node's model
    // matrix, or the node's own position); false without a node.
    static bool DummyPoint(const DriverDummy& dummy, Vec4* out, const Vec4& extra = {0, 0, 0, 0});

    // ---- record lists
    DriverAnimation bikeAnims[kMaxAnims];
    int32_t bikeAnimCount = 0;
    DriverAnimation carAnims[kMaxAnims];
    int32_t carAnimCount = 0;
    DriverAnimation stanceAnims[kMaxAnims];

    // ---- expressions
    AnimIK3NParams chains[4]; // first arm, second arm, first leg, second leg
    AnimTarget2NParams headTarget;
    AnimLinkParams seatLinks[6];
    AnimExpressionList carList;
    AnimIK3NParams bikeChain0b, bikeChain1b;
    AnimAlign1NParams bikeAlign0, bikeAlign1;
    AnimExpressionList bikeList;

    // ---- vehicle
    DriverDummy carDummies[kCarDummies];
    const float* carLayer2Weight = nullptr;
    const float* carSeatHeight = nullptr;
    const float* carSeatDepth = nullptr;
    DriverDummy bikeDummies[kBikeDummies];
    const float* bikeLayer4Weight = nullptr;
    const float* bikePitch = nullptr;
    const float* bikeLeanFull = nullptr;
    const float* bikeLeanNone = nullptr;
    HierarchyNode* steeringNode = nullptr;
    HierarchyNode* leverNode = nullptr;
    HierarchyNode* seatNode = nullptr;
    Matrix44 steeringSaved, leverSaved, seatSaved;
    Vec4 seatPoint{0, 0, 0, 1};
    float leverAngles[2] = {0.0f, 0.0f}; // even, odd
    Matrix44 avatarInCar;
    Matrix44 headInCar;
    float drivingWeight = 1.0f;
    float drivingWeightTarget = 1.0f;
    float elapsedAnimation = 0.0f;
    CarState* carState = nullptr;
    int32_t family = -1;
    uint32_t modelKind = kModelCar;
    uint32_t gearboxKind = kGearboxAutomatic;
    const CarPhysicsRow* carRow = nullptr;
    bool carRowIsBike = false;
    bool interiorShown = false;
    bool driving = false;
    bool held = false;
    bool ikActive = false;
    bool restartAnimations = false;
    bool layer1Switch = false;
    bool upshiftPulse = false;
    bool downshiftPulse = false;
    bool seatDirty = false;
    bool footDown = false;

    // ---- driving-animation state
    float steeringRing[4] = {};
    float steeringSum = 0.0f;
    int32_t steeringNext = 0;
    float smoothedSteering = 0.0f;
    DriverHandTransition hand;
    int32_t handState = 1;
    int32_t previousHandState = 1;
    float transitionTime = 0.3f;
    float reach = 0.0f;
    float previousReach = 0.0f;
    int32_t gearState = kGearOnWheel;
    int32_t storedGear = 0;
    float gearTimer = 0.0f;
    float leverU = 0.0f, leverT = 0.0f;
    float idleBlend = 0.0f;
    float layer1Accel = 0.0f;
    float upValue = 0.0f, downValue = 0.0f;
    DriverLayerRecord carLayer0[2];
    DriverLayerRecord carLayer4[1];
    DriverLayerRecord carLayer5[5];
    DriverLayerRecord carLayer6[1];
    float carLayerWeights[7] = {};
    float leverAngle = 0.0f;
    // Motorbike.
    DriverLayerRecord bikeLayers[7][8];
    int32_t bikeLayerCounts[7] = {};
    float bikeLayerWeights[7] = {};
    int32_t bikeLayerModes[7] = {};
    uint8_t bikeLayerEnabled[7] = {};
    float leanOffset = 0.0f;
    float previousBrake = 0.0f;
    float steeringActive = 0.0f;
    float stoppedBlend = 0.0f;
    bool stopped = false;
    float fidgetTarget = 0.0f, fidget = 0.0f;
    float leanBlend = 0.0f;
    float speedBlend = 0.0f;
    float throttleBlend = 0.0f;
    float shiftTimer = 0.0f;
    bool shifting = false;
    float footElapsed = 0.0f;
    float stanceTimer = 0.0f;
    float stanceDuration = 0.0f;
    bool measureStance = false;
    int32_t stanceState = 0;
    Matrix44 footStart;
    KeyCurve<3> gearReachCurve{0.0f, 0.0f, 0.2f, 0.99999f, 1.0f, 0.0f};
    KeyCurve<2> gearWeightCurve{0.2f, 0.0f, 1.0f, 0.99999f};
    KeyCurve<2> bikeSpeedCurve{13.0f, 0.0f, 30.0f, 1.0f};
    KeyCurve<3> bikeLeanCurve{0.0f, 0.0f, 0.5f, 0.2f, 1.0f, 1.0f};
    KeyCurve<2> bikeLeanBySpeed{13.0f, 0.2f, 30.0f, 0.6f};

private:
    void ReadList(RecordCursor& cursor, DriverAnimation* list, int32_t* count, uint32_t newVersion);
    void ApplyPosture(uint32_t mode);
    void PostureTail();
    bool SeatForPosture();
    void WriteBikeLayer(int32_t layer, int32_t count, int32_t mode, float weight);
};

// The clips an animation of a driver's or a passenger's lists plays: the entries of its
// animation set that have a clip, else its single clip, else none.
void CollectDriverAnimationClips(const DriverAnimation& animation, std::vector<AnimEntry>& out);

// The vehicle's interior (true) or exterior hierarchy node of that name, or null.
HierarchyNode* DriverFindVehicleNode(VehicleBase* vehicle, const char* name, bool interior);
