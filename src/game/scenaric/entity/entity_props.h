#pragma once
// Small data and prop entities of the scenario banks: the house description ("HODA"), the
// music description ("MUSD"), interiors shown with their room ("INTE"), interior props lit by
// two lights that follow the sun ("INAC"), barriers removed once the area behind them is
// unlocked ("ASLB"), the cinematic microphone ("MICR") and the goods that ride on a car seat
// ("PAGO").

#include "game/scenaric/entity/entity_actor.h"
#include "game/scenaric/entity/entity_driver.h"
#include "render/setup_node.h"

#include <cstdint>

class CarState;
class HierarchyNode;

// What the props read of the game modes and the player data above them; the modes fill it. A
// null entry answers false (or 0).
struct PropEntityHooks {
    bool (*interiorShown)() = nullptr;            // the running world mode shows its interiors
    bool (*sceneModeBit1)() = nullptr;            // the running scene mode's flag bit 1
    bool (*introStates)() = nullptr;              // the intro runs, first state byte set, second clear
    uint8_t (*barrierUnlock)(uint32_t kind) = nullptr; // the player's unlock byte of a barrier kind
    bool (*firstPersonView)() = nullptr;          // the current camera is in first-person view
};
PropEntityHooks& GetPropEntityHooks();

class EntityHouseData : public Entity {
public:
    const char* GetTypeName() const override { return "HouseData"; }
    void ResolveReferences(ScenaricBank* bank, uint32_t count) override;
    void ReadSerialized(RecordCursor& cursor) override;
    void CopyTo(Entity& copy) const override;

    uint8_t* entityA = nullptr;
    uint8_t* entityB = nullptr;
    uint8_t* pathList = nullptr;
};

class EntityMusicDesc : public Entity {
public:
    const char* GetTypeName() const override { return "MusicDesc"; }
    void ReadSerialized(RecordCursor& cursor) override;
    void CopyTo(Entity& copy) const override;

    const char* description = nullptr;
};

class EntityInterior : public EntityActor {
public:
    void Update(void* context, float dt, double time) override;
};

class EntityItac : public EntityActor {
public:
    static constexpr int32_t kShaderEntries = 6;
    EntityItac();
    void Instantiate() override;
    void Update(void* context, float dt, double time) override;
    bool Draw(RenderScene* scene) override;
    void Deactivate() override;
    void ReadSerialized(RecordCursor& cursor) override;
    void CopyTo(Entity& copy) const override;
    // The list the prop draws into this frame.
    int32_t ChooseDrawList() const;
    // The two lights take the weather's sun.
    void FollowSun();

    ShaderParameterSetupNode shaderNode;
    LightSetupNode lightNode;
    RenderLight lights[2];
    float shaderValues[3] = {0.7f, 0.0f, 1.0f};
    bool flagA = false;
    bool flagB = true;
    bool nodesAdded = false;
};

class EntityLockedBarrier : public EntityActor {
public:
    static constexpr float kDrop = 100.0f;
    void Update(void* context, float dt, double time) override;
    void ReadSerialized(RecordCursor& cursor) override;
    void SetIntValue(const uint8_t* data, uint32_t size) override;
    void CopyTo(Entity& copy) const override;

    uint32_t barrierKind = 0;
    bool firstUpdate = true;
    bool inPlace = true;
    Vec4 storedPosition{0, 0, 0, 1};
};

class EntityMicro : public Entity {
public:
    const char* GetTypeName() const override { return "Actor"; }
    void ApplyCinematicPose(const CinematicPose& pose, CinResCollection* collection) override;
    void SetTransform(const Matrix44& matrix, bool absolute) override;
    void SetPosition(const Vec4& position, bool absolute) override;
    void ReadSerialized(RecordCursor& cursor) override;
    void Deactivate() override {}
    // The audio listener at the transform (plus the origin), facing its Z axis, Y up.
    void PlaceListener() const;

    bool isListener = false;
};

class EntityPassengerGoodies : public EntityActor {
public:
    static constexpr uint32_t kRiding = 1;
    const char* GetTypeName() const override { return "PassengerGoodies"; }
    void Update(void* context, float dt, double time) override;
    bool Draw(RenderScene* scene) override;
    // Rides on the car's seat (null: gets off).
    void AttachToCar(CarState* car);
    bool IsRiding() const { return mode == kRiding; }

    uint32_t mode = 0;
    CarState* carState = nullptr;
    Vec4 seatOffset{0, 0, 0, 0};
    DriverDummy dummies[EntityDriver::kCarDummies];
    const float* ikValues[2] = {nullptr, nullptr};
    Matrix44 seatMatrix;
    HierarchyNode* seatNode = nullptr;
    HierarchyNode* seatRoot = nullptr;
};
