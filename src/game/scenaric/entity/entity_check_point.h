#pragma once
// The check point of a scenario's course ("CHPT"): an actor with a trigger volume and up to two
// side posts. Each frame it tests the cars of the running race against its volume and reports
// every crossing to the race mechanism (message 3 with its index); moved, it snaps its posts to
// both sides of the nearest road and widens its volume to the road. The race mechanics decide
// which one is next and what it counts, through the fields below.

#include "ai/ai_road_pos.h"
#include "game/scenaric/entity/entity_actor.h"

#include <cstdint>

class CarState;
class EntityVolume;

class EntityCheckPoint : public EntityActor {
public:
    static constexpr int32_t kParticipantCounters = 16;
    static constexpr uint32_t kBlockSize = 24;
    static constexpr int32_t kMessageCrossed = 3;

    // Kinds the course gives its check points.
    static constexpr int32_t kKindStart = 1;
    static constexpr int32_t kKindFinish = 2;
    static constexpr int32_t kKindCheckpoint = 3;
    static constexpr int32_t kKindRadar = 4;

    // The race's state bits: bit 0 shown (visible and touchable), bit 1 on a running race's
    // course (the entity's active bit, which the crossing test needs).
    static constexpr uint32_t kFlagActive = kStateVisible;
    static constexpr uint32_t kFlagRacing = kStateActive;

    EntityCheckPoint();
    ~EntityCheckPoint() override;

    const char* GetTypeName() const override { return "CheckPT"; }
    void Instantiate() override;
    void ResolveReferences(ScenaricBank* bank, uint32_t count) override;
    void Update(void* context, float dt, double time) override;
    bool Draw(RenderScene* scene) override;
    void ReadSerialized(RecordCursor& cursor) override;
    void SetTransformAndNode(const Matrix44& matrix, bool absolute) override;
    void SetPositionAndNode(const Vec4& position, bool absolute) override;
    void CopyTo(Entity& copy) const override;
    void DetachPhysics() override;
    int32_t AttributeOp(int32_t index, int32_t op, void* arg) override;
    void OnOriginShift() override;

    bool IsOnCourse() const { return index >= 0; }

    // The kind of a template, from its check-point data.
    static int32_t TemplateKind(const EntityCheckPoint& templatePoint);
    // The bank's first narrow check point template of the kind, else its last of the kind;
    // null when it has none.
    static EntityCheckPoint* FindTemplate(const ScenaricBank* bank, int32_t kind);

    // The child's transform relative to the parent's current world matrix, times the new
    // parent matrix, through the child's SetTransformAndNode.
    static void MoveWithParent(Entity& child, const Entity& parent, const Matrix44& parentMatrix, bool absolute);

    // The 24-byte block in the record (volume key at 0, index at 12, kind at 16 with 0 a
    // plain check point, the wide variant's flag at 20).
    const uint8_t* block = nullptr;
    int32_t index = -1; // negative: not on the course
    int32_t kind = kKindCheckpoint;
    int32_t variant = 0;
    // The road position the AI opponents aim at (no road until it is looked up).
    AiRoadPos roadPos;
    SerializedInt32 indexAttribute;
    // In a template the bank's volume; in a copy its own live clone (owned).
    Entity* volume = nullptr;
    // The live clones of the template's posts (copies only, owned); the template keeps its
    // post references in the record.
    Entity* posts[2] = {};
    uint8_t* postRefs[2] = {};
    // The optional resource references of banks from version 15 (null when absent).
    uint8_t* resourceRefs[2] = {};
    int32_t crossings[kParticipantCounters] = {};
    // The speed a radar flashed there (m/s), cleared with the crossing counters.
    float stateWord = 0.0f;

private:
    // Whether the car crossed the volume since the last frame.
    bool Crossed(const CarState& car) const;
    bool ownsParts = false;
};
