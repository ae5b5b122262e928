/*
 * Takes a check point from bank template to live gate on the road. A template points at its record
 * block and the bank's volume; CopyTo gives a copy its own live clones of the volume and posts,
 * and ownsParts tells the destructor and DetachPhysics whether to destroy them. Update tests the
 * cars' movement against the volume and sends crossings to the mechanism, which it queries through
 * gEntityMechanismHooks. The two placement methods move the volume before the entity itself,
 * because they need the old position.
 */
#include "game/scenaric/entity/entity_check_point.h"

#include "ai/ai_road_lookup.h"
#include "ai/ai_road_map.h"
#include "core/logger.h"
#include "core/record_cursor.h"
#include "game/scenaric/entity/entity_mechanism_hooks.h"
#include "game/scenaric/entity/entity_volume.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "game/vehicle/car_state.h"
#include "render/hierarchy_node.h"
#include "render/render_instance.h"

#include <algorithm>
#include <atomic>
#include <cstring>

// While its kind entry is null, Update reports no crossing.
EntityMechanismHooks gEntityMechanismHooks;

namespace {

// The volume the key names in a bank's second entity table, without writing into the block.
Entity* CheckPointFindVolume(uint64_t key, const ScenaricBank* bank)
{
    uint8_t slot[8];
    std::memcpy(slot, &key, 8);
    ResolveSecondaryEntityReferenceIn(slot, bank);
    return ResolvedReference<Entity>(slot);
}

// An optional resource reference of table 7, resolved in place.
void CheckPointResolveResource(uint8_t* slot, const ScenaricBank* bank)
{
    if (!slot)
        return;
    const uint64_t key = LoadReferenceSlot(slot);
    const uint8_t* found = nullptr;
    uint32_t size = 0;
    // The given bank is asked first, then the registered ones in order until one has the key. A
    // zero key skips both searches.
    if (key && bank)
        found = bank->FindRawResource(7, key, &size);
    if (key && !found && gpScenaric)
        for (const ScenaricBank* b : gpScenaric->registeredBanks)
            if (b && (found = b->FindRawResource(7, key, &size)) != nullptr)
                break;
    // The slot now holds the result instead of the key, null when nothing was found.
    StoreReferenceSlot(slot, found);
}

// The optional reference of banks from version 15: a presence word, then the slot.
uint8_t* CheckPointReadOptional(RecordCursor& cursor)
{
    const uint32_t present = cursor.ReadU32();
    // A zero presence word has no slot behind it, so nothing more may be read.
    return present && !cursor.Failed() ? ReadRecordReference(cursor) : nullptr;
}

void CheckPointHidePostFlag(Entity* post)
{
    ModelInstance* model = post ? post->GetModelInstance() : nullptr;
    if (!model || !model->hierarchy)
        return;
    HierarchyNode* node = HierarchyNode::FindByName(model->hierarchy, "R_D");
    // The second name is tried only when the first is missing, so at most one of the two nodes is
    // hidden, with everything below it.
    if (!node)
        node = HierarchyNode::FindByName(model->hierarchy, "R_G");
    if (node)
        HierarchyNode::SetFlagsRecursive(node, RenderInstance::kFlagHidden);
}

// A live clone the check point owns. Its volume stays off the zone manager's lists, whose
// release would destroy it under the check point.
Entity* CheckPointCloneLive(const Entity* source, bool registered)
{
    if (!source)
        return nullptr;
    Entity* copy = source->Clone();
    if (copy) {
        if (registered)
            copy->Register(nullptr);
        copy->Instantiate();
    }
    return copy;
}

} // namespace

// Binds the attribute to this object's own index; CopyTo leaves it alone, so a copy's attribute
// never writes to its template.
EntityCheckPoint::EntityCheckPoint() : indexAttribute(&index) {}

EntityCheckPoint::~EntityCheckPoint()
{
    // A template only borrows the bank's volume, so only copies destroy their parts.
    if (ownsParts) {
        MngActor::DestroyEntity(nullptr, volume);
        for (Entity* post : posts)
            MngActor::DestroyEntity(nullptr, post);
    }
}

void EntityCheckPoint::ReadSerialized(RecordCursor& cursor)
{
    EntityActor::ReadSerialized(cursor);
    if (cursor.Failed())
        return;
    // The block stays in the record: it must lie inside it, else the record is refused.
    const uint8_t* at = cursor.Current();
    if (!cursor.Skip(kBlockSize))
        return;
    block = at;
    int32_t stored = 0;
    std::memcpy(&stored, at + 16, 4);
    // Values outside 1 to 4 leave the default: a stored 0 stays kKindCheckpoint, 3.
    if (stored >= kKindStart && stored <= kKindRadar)
        kind = stored;
    std::memcpy(&variant, at + 20, 4);
    const uint32_t version = ScenaricFormatVersion();
    // The posts come before the resources in the record although they need a newer version:
    // versions 15 to 23 store only the resources, older ones neither.
    if (version >= 24) {
        postRefs[0] = ReadRecordReference(cursor);
        postRefs[1] = ReadRecordReference(cursor);
    }
    if (version >= 15) {
        resourceRefs[0] = CheckPointReadOptional(cursor);
        resourceRefs[1] = CheckPointReadOptional(cursor);
    }
}

int32_t EntityCheckPoint::TemplateKind(const EntityCheckPoint& templatePoint)
{
    return templatePoint.kind;
}

EntityCheckPoint* EntityCheckPoint::FindTemplate(const ScenaricBank* bank, int32_t kind)
{
    // The cast also gives null when the bank's entry is of another class.
    return bank ? dynamic_cast<EntityCheckPoint*>(bank->FindCheckPoint(kind, 0)) : nullptr;
}

void EntityCheckPoint::Instantiate()
{
    EntityActor::Instantiate();
    if (!block) {
        ::LogAssertFailure(__FILE__, unsigned(__LINE__), "pLEDData");
        return;
    }
    // The index is taken from the record on each call, so one set earlier through attribute 1 is
    // lost; set it after this.
    std::memcpy(&index, block + 12, 4);
    std::fill(std::begin(crossings), std::end(crossings), 0);
}

void EntityCheckPoint::ResolveReferences(ScenaricBank* bank, uint32_t count)
{
    EntityActor::ResolveReferences(bank, count);
    if (block) {
        uint64_t key;
        std::memcpy(&key, block, 8);
        // A zero key means the check point has no volume.
        volume = key ? CheckPointFindVolume(key, bank) : nullptr;
    }
    for (uint8_t* slot : postRefs)
        if (slot)
            ResolveEntityReferenceIn(slot, bank);
    for (uint8_t* slot : resourceRefs)
        CheckPointResolveResource(slot, bank);
}

void EntityCheckPoint::CopyTo(Entity& copy) const
{
    EntityActor::CopyTo(copy);
    auto* c = dynamic_cast<EntityCheckPoint*>(&copy);
    if (!c)
        return;
    c->block = block;
    c->kind = kind;
    c->variant = variant;
    c->ownsParts = true;
    // The source must have its references resolved by now, since both the volume and the posts are
    // cloned from them.
    c->volume = CheckPointCloneLive(volume, false);
    for (int i = 0; i < 2; ++i) {
        c->posts[i] = CheckPointCloneLive(ResolvedReference<Entity>(postRefs[i]), true);
        // The copy has live posts of its own, so it keeps no reference to the template's.
        c->postRefs[i] = nullptr;
        c->resourceRefs[i] = resourceRefs[i];
    }
}

void EntityCheckPoint::DetachPhysics()
{
    EntityActor::DetachPhysics();
    if (!ownsParts)
        return;
    MngActor::DestroyEntity(nullptr, volume);
    // Cleared so that the destructor does not hand the same entity over for destruction twice.
    volume = nullptr;
    for (Entity*& post : posts) {
        MngActor::DestroyEntity(nullptr, post);
        post = nullptr;
    }
}

int32_t EntityCheckPoint::AttributeOp(int32_t i, int32_t op, void* arg)
{
    if (op == kAttributeCount)
        return 2;
    if (i == 0)
        return Entity::AttributeOp(i, op, arg);
    if (i == 1)
        return SerializedAttributeOp(indexAttribute, i, op, arg);
    return 0;
}

void EntityCheckPoint::OnOriginShift()
{
    EntityActor::OnOriginShift();
    for (Entity* post : posts)
        if (post)
            post->OnOriginShift();
}

bool EntityCheckPoint::Draw(RenderScene* scene)
{
    // Both bits are needed, and the posts are drawn only together with the actor.
    if ((state & (kStateVisible | kStateInCell)) != (kStateVisible | kStateInCell))
        return true;
    EntityActor::Draw(scene);
    for (Entity* post : posts)
        if (post)
            post->Draw(scene);
    return true;
}

bool EntityCheckPoint::Crossed(const CarState& car) const
{
    // Without a volume of this class nothing counts as crossed. The previous position goes along
    // so that the test can cover the movement since the last frame, not just one point.
    const auto* trigger = dynamic_cast<const EntityVolume*>(volume);
    if (!trigger)
        return false;
    const Vec4 previous = car.motion.previousWorldTransform.row[3];
    return trigger->Contains(car.motion.worldTransform.row[3], &previous);
}

void EntityCheckPoint::Update(void* context, float dt, double time)
{
    // The posts are updated even while the check point is inactive.
    for (Entity* post : posts)
        if (post)
            post->Update(context, dt, time);
    if (!IsActive())
        return;
    EntityActor::Update(context, dt, time);
    // The mechanisms fill `flagged` beside `kind` when the first of them is made; a table a
    // test fills without it answers "not flagged".
    const auto& hooks = gEntityMechanismHooks;
    if (!context || !hooks.kind || (hooks.flagged && hooks.flagged(context)))
        return;
    const int32_t mechanismKind = hooks.kind(context);
    // Lets through -1 to 4 and 6.
    if (mechanismKind < -1 || mechanismKind > 6 || mechanismKind == 5)
        return;
    // This kind looks only at the local player's car and sends no car id or participant number. It
    // comes before the index test below, so a negative index is possible here.
    if (mechanismKind == 4) {
        CarState* car = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
        if (car && volume && Crossed(*car)) {
            int32_t data[3] = {index, 0, 0};
            EntitySendToMechanism(context, this, kMessageCrossed, data);
        }
        return;
    }
    if (index < 0 || !hooks.participantCount || !hooks.participant)
        return;
    // Without race progress the lap rules are skipped and each active participant with a car is
    // tested every frame.
    const bool progress = hooks.hasRaceProgress && hooks.hasRaceProgress(context);
    // The index of the check point that starts a lap, 1 unless the scenario description has the
    // parameter.
    int32_t lapStart = 1;
    if (gpScenaric)
        if (GameParameter* p = gpScenaric->currentDescription.FindParameter(EntityCodeOf("lcpi")))
            lapStart = int32_t(p->GetValue());
    const int32_t count = hooks.participantCount(context);
    for (int32_t i = 0; i < count; ++i) {
        const EntityRaceParticipant p = hooks.participant(context, i);
        if (!p.present || !p.active || !p.car)
            continue;
        if (progress) {
            // Participants beyond the 16 counters count as having no passes, which keeps the read
            // inside the array.
            const int32_t passes = i < kParticipantCounters ? crossings[i] : 0;
            bool tested;
            // On a lap, a point after the lap start is tested while its passes are below the lap
            // number: with lapStart 1, index 3 and lap 2, one pass still tests and two do not.
            // Points before the lap start are skipped, and the start itself is left to the
            // mechanism.
            if (p.lap != 0) {
                if (index == lapStart)
                    tested = hooks.lapStartDue && hooks.lapStartDue(context, i);
                else
                    tested = index > lapStart && passes < p.lap;
            } else {
                // On lap 0 a point is tested only until its first counted pass.
                tested = passes <= 0;
            }
            if (!tested)
                continue;
        }
        if (p.car->resetWord == 0) {
            // Reported at the line the race tools know it by.
            static std::atomic<bool> reported{false};
            ::LogUnimplemented(__FILE__, 30u, &reported);
        }
        if (!volume)
            continue;
        if (Crossed(*p.car)) {
            int32_t data[3] = {index, p.car->carId, i};
            EntitySendToMechanism(context, this, kMessageCrossed, data);
        }
    }
}

void EntityCheckPoint::MoveWithParent(Entity& child, const Entity& parent, const Matrix44& parentMatrix, bool absolute)
{
    // The parent must still have its old matrix here. Without rotation, a child at x 12 under a
    // parent at 10 keeps its offset of 2 and goes to 52 when the parent moves to 50.
    const Matrix44 relative = MatrixMultiply(child.world, MatrixInverted(parent.world));
    child.SetTransformAndNode(MatrixMultiply(relative, parentMatrix), absolute);
}

void EntityCheckPoint::SetTransformAndNode(const Matrix44& matrix, bool absolute)
{
    Matrix44 placed = matrix;
    const AiLaneProfile* profile = nullptr;
    bool onRoad = false;
    // Only a check point with a post looks for a road; otherwise the given matrix is used as it
    // is.
    if (posts[0] || posts[1]) {
        AiFrame query, snapped;
        for (int r = 0; r < 4; ++r)
            query.row[r] = matrix.row[r];
        onRoad = AiFindNearestRoadFrame(query, &snapped, &profile, false) && profile;
        if (onRoad) {
            for (int r = 0; r < 4; ++r)
                placed.row[r] = snapped.row[r];
            const Vec4 side = placed.row[0];
            // The up axis is set upright and the forward axis is derived from the side axis, level
            // and at right angles to it: side (1, 0, 0) gives forward (0, 0, 1).
            placed.row[1] = {0.0f, 1.0f, 0.0f, 0.0f};
            placed.row[2] = {-side.z, 0.0f, side.x, 0.0f};
            // Distance of each post from the centre: widths 8 and 8 give 16 * 0.25 - 0.6 = 3.4, so
            // the posts stand at -3.4 and +3.4 along the side axis.
            const float m = (profile->width + profile->secondWidth) * 0.25f - 0.6f;
            const float sign[2] = {-1.0f, 1.0f};
            for (int i = 0; i < 2; ++i) {
                if (!posts[i])
                    continue;
                Matrix44 at = placed;
                at.row[3] = {placed.row[3].x + side.x * m * sign[i], placed.row[3].y + side.y * m * sign[i],
                             placed.row[3].z + side.z * m * sign[i], placed.row[3].w};
                posts[i]->SetTransformAndNode(at, absolute);
                CheckPointHidePostFlag(posts[i]);
            }
        }
    }
    if (auto* trigger = dynamic_cast<EntityVolume*>(volume)) {
        if (onRoad) {
            // Starts from the record matrix, not the current transform, and replaces the x extent:
            // a secondWidth of 8 gives 11.
            Matrix44 widened = MatrixInverted(trigger->recordMatrix);
            widened.row[0].x = profile->secondWidth + 3.0f;
            trigger->SetTransform(widened, true);
        }
        // Must run before the entity's own transform is set below, as it measures the volume
        // against the old one.
        MoveWithParent(*trigger, *this, placed, true);
    }
    Entity::SetTransformAndNode(placed, absolute);
    PushTransformToModel();
}

void EntityCheckPoint::SetPositionAndNode(const Vec4& position, bool absolute)
{
    if (volume) {
        // Moves the volume by the same step as the entity, so it has to read Position() before the
        // base call changes it.
        const Vec4 moved = volume->Position() + position - Position();
        volume->SetPositionAndNode({moved.x, moved.y, moved.z, 1.0f}, true);
    }
    Entity::SetPositionAndNode(position, absolute);
    PushTransformToModel();
}
