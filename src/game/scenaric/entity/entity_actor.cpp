/*
 * Gives a scenario entity a drawable model, skeletal animation, world light and parts that follow
 * physics bodies. ReadSerialized takes the data in, ResolveReferences turns its keys into model,
 * skeleton and clip, Instantiate binds the animation player, and Register sets the state bit that
 * Draw and the LOD update test. From then on Update advances the animation and hands its matrices
 * to the model, while the transform setters end in PushTransformToModel. The lightingCurrent flag
 * ties movement to drawing: a move clears it, and Draw samples the light again while it is clear.
 * The countdown data at the end carries path references through reading, resolving and copying.
 */
#include "game/scenaric/entity/entity_actor.h"

#include "game/scenaric/entity/entity_avatar.h"
#include "game/scenaric/scenaric_avatar_bank.h"

#include "core/logger.h"
#include "core/record_cursor.h"
#include "game/cinematic/cin_res_collection.h"
#include "game/scenaric/entity/entity_node.h"
#include "game/scenaric/entity/entity_population.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "physics/gs_physics.h"
#include "physics/physics_object_instance.h"
#include "render/hierarchy_node.h"
#include "render/render_instance.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"

#include <cstring>

namespace {

// Actors whose materials are linked with the world's shared textures.
bool ActorLinksWorldTextures(uint32_t code)
{
    return code == EntityCodeOf("ACTS") || code == EntityCodeOf("AIRC") || code == EntityCodeOf("ASLB") ||
           code == EntityCodeOf("TRLI");
}

FileCollection3D* ActorModelCollection(const ScenaricBank* bank)
{
    // A bank with its own model files takes precedence over the world's sector collection; with
    // neither, the answer is null.
    if (bank && bank->modelFiles)
        return bank->modelFiles;
    return gpWorld ? gpWorld->GetSectorFileCollection() : nullptr;
}

// Packs the sample with alpha in the high byte, then red, green and blue: 16, 32, 48 with alpha
// 255 become 0xFF102030. Zero stands for "no sample", and the callers then leave the colour as it
// was.
uint32_t ActorSampleColour(const Vec4& at)
{
    uint8_t rgba[4] = {0, 0, 0, 255};
    if (!gpWorld || !gpWorld->SampleLightColor(rgba, at, 2))
        return 0;
    return uint32_t(rgba[3]) << 24 | uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2];
}

} // namespace

EntityActor::EntityActor() = default;

EntityActor::~EntityActor()
{
    // The player was bound to the addresses of this actor's skeleton and animation fields, so it
    // lets go of them even when Deactivate did not run.
    animPlayer.Unbind();
}

bool EntityActor::OnCinematicMessage(const CinematicMessage& message)
{
    // The base class takes its own messages first; the ground messages are tested when it
    // declines.
    if (Entity::OnCinematicMessage(message))
        return true;
    const uint32_t code = CinematicCode(message.text);
    if (!code)
        return false;
    // Both messages just change the flag. The snap itself happens in ApplyCinematicPose, so the
    // effect shows with the next pose applied.
    if (code == EntityCodeOf("prof")) {
        groundSnap = 0;
        return true;
    }
    if (code == EntityCodeOf("pron")) {
        groundSnap = 1;
        return true;
    }
    return false;
}

void EntityActor::ApplyCinematicPose(const CinematicPose& pose, CinResCollection* collection)
{
    // The pose has to be in place before the snap, which corrects the position the pose has just
    // written; the other way round the pose would undo it.
    Entity::ApplyCinematicPose(pose, collection);
    if (groundSnap)
        CinResCollection::SnapActorToGround(*this, IsRelative(), groundSnapUsesPhysics != 0);
}

void EntityActor::Instantiate()
{
    Entity::Instantiate();
    // An actor without a record gets no animation binding, and its lighting and time fields keep
    // their values.
    if (!record)
        return;
    if (skeleton) {
        // The skeleton and the clip come from ResolveReferences, which therefore has to run before
        // this.
        animPlayer.Bind(&skeleton, &animation);
        animationBound = true;
        if (animPlayer.BoneCount() > 0 && animPlayer.SkinMatrices()) {
            static_assert(sizeof(AnimMatrix) == sizeof(Matrix44));
            SetModelPalette(reinterpret_cast<const Matrix44*>(animPlayer.SkinMatrices()));
        } else {
            LOG_WARN("FIXME: Skinned mesh is missing bone palette! Expect A-Pos...\n");
            // A skinned mesh still needs a palette to draw with, so identity matrices stand in
            // when the player has none.
            SetModelPalette(ScenaricIdentityBonePalette());
        }
    }
    // Forces a light sample at the first draw and an animation step at the first update, with no
    // time carried over.
    lightingCurrent = 0;
    animateThisFrame = 1;
    accumulatedTime = 0.0f;
}

void EntityActor::SetModelPalette(const Matrix44* palette)
{
    // A model is either a chain of hierarchy nodes or a single instance. The instances keep the
    // pointer, not a copy, so the matrices must outlive their use in drawing.
    if (model.hierarchy) {
        for (HierarchyNode* n = model.hierarchy; n; n = n->next)
            if (n->instance)
                n->instance->bonePalette = palette;
    } else if (model.instance) {
        model.instance->bonePalette = palette;
    }
}

void EntityActor::ResolveReferences(ScenaricBank* bank, uint32_t count)
{
    Entity::ResolveReferences(bank, count);
    // The flag must be set before the model is instantiated below, since it is part of the
    // description the instances are made from.
    if (ActorLinksWorldTextures(TypeCode()))
        model.linkMaterialsWithWorld = 1;
    model.ResolveFiles(bank);
    model.Instantiate(ActorModelCollection(bank), false);
    if (skeletonKeyCount && gpScenaric) {
        // The key bytes lie in the bank data without guaranteed alignment, hence the memcpy. Of
        // the listed keys the first one is used.
        uint32_t key[2];
        std::memcpy(key, skeletonKeys, 8);
        skeleton = reinterpret_cast<const AnimSkeleton*>(gpScenaric->ResolveSkeleton(bank, key));
    }
    if (!animationRef.keys.empty() && gpScenaric) {
        const uint64_t wanted = animationRef.keys.front();
        // The 64-bit key is split with the low half first: 0x1122334455667788 becomes 0x55667788,
        // 0x11223344.
        const uint32_t key[2] = {uint32_t(wanted), uint32_t(wanted >> 32)};
        animation = reinterpret_cast<const AnimClip*>(gpScenaric->ResolveClip(bank, key));
    }
}

void EntityActor::Register(MngActor* actorManager)
{
    Entity::Register(actorManager);
    // Draw and the LOD update demand this bit together with the visible bit, so an actor that was
    // not registered stays undrawn unless something else sets it.
    state |= kStateInCell;
}

void EntityActor::Deactivate()
{
    Entity::Deactivate();
    // The model goes before the player is unbound because its instances point at the player's skin
    // matrices.
    model.Release();
    animPlayer.Unbind();
    animationBound = false;
}

void EntityActor::Update(void* context, float dt, double time)
{
    Entity::Update(context, dt, time);
    const bool shown = (state & kStateVisible) && (state & kStateInCell);
    // While the bodies are live the LOD update is told not to use the proxy, as the parts may then
    // stand apart from the actor's own transform.
    if (shown)
        model.UpdateLodState(entityNode && entityNode->BodiesLive() ? kModelContextNoProxy : 0, TypeCode());
    if (animationBound) {
        // During a cinematic the pose is evaluated with a step of zero, so frame time does not
        // move the clip on.
        if (HasBegunCinematic()) {
            animPlayer.Update(0.0f);
            lastAdvance = 0.0f;
        } else {
            // Time collects over the frames without an animation step and is spent in one go:
            // three frames of 0.016 s with the flag set on the third advance the player by 0.048
            // s.
            accumulatedTime += dt;
            if (animateThisFrame) {
                animPlayer.Update(accumulatedTime);
                lastAdvance = accumulatedTime;
                accumulatedTime = 0.0f;
            }
        }
        if (animPlayer.BoneCount() > 0 && animPlayer.SkinMatrices())
            SetModelPalette(reinterpret_cast<const Matrix44*>(animPlayer.SkinMatrices()));
    }
}

bool EntityActor::Draw(RenderScene* scene)
{
    if (!(state & kStateVisible) || !(state & kStateInCell))
        return false;
    // When the world has no sample for the spot, the flag stays clear and the next draw tries
    // again.
    if (!lightingCurrent)
        UpdateLighting(scene);
    if (scene)
        model.AddToScene(scene);
    return true;
}

void EntityActor::ReadSerialized(RecordCursor& cursor)
{
    // The read order is the record layout: base payload, animation reference, model, then the
    // skeleton keys. After a failure nothing further is read.
    Entity::ReadSerialized(cursor);
    if (cursor.Failed())
        return;
    animationRef.Read(cursor);
    if (cursor.Failed() || !model.Read(cursor)) {
        cursor.Fail();
        return;
    }
    skeletonKeyCount = cursor.ReadU32();
    // Points into the bank data without copying, so the bank has to stay loaded as long as the
    // keys are used.
    skeletonKeys = cursor.Current();
    // The product is taken in 64 bits: a count of 0x20000000 times 8 would wrap to 0 in 32 bits
    // and pass as an empty list. On failure count and pointer are reset together.
    if (!cursor.Skip(uint64_t(skeletonKeyCount) * 8)) {
        skeletonKeyCount = 0;
        skeletonKeys = nullptr;
        return;
    }
    // Formats before 24 carry 8 more bytes here; they are skipped so that the cursor ends up
    // behind the payload.
    if (ScenaricFormatVersion() < 24)
        cursor.Skip(8);
}

void EntityActor::SetTransform(const Matrix44& matrix, bool absolute)
{
    // The base stores the transform first, because the push reads it back from the world field.
    // The push is virtual, so derived kinds can move something other than the model; the next
    // three setters work the same way.
    Entity::SetTransform(matrix, absolute);
    PushTransformToModel();
}

void EntityActor::SetPosition(const Vec4& position, bool absolute)
{
    Entity::SetPosition(position, absolute);
    PushTransformToModel();
}

void EntityActor::SetTransformAndNode(const Matrix44& matrix, bool absolute)
{
    Entity::SetTransformAndNode(matrix, absolute);
    PushTransformToModel();
}

void EntityActor::SetPositionAndNode(const Vec4& position, bool absolute)
{
    Entity::SetPositionAndNode(position, absolute);
    PushTransformToModel();
}

void EntityActor::CopyTo(Entity& copy) const
{
    Entity::CopyTo(copy);
    auto* actor = dynamic_cast<EntityActor*>(&copy);
    // A copy that is no actor keeps just the base part.
    if (!actor)
        return;
    if (model.instance || model.hierarchy) {
        // The copy takes the description and builds instances of its own from the same file
        // collection. A source without instances passes on no model at all.
        actor->CopyModelFrom(*this);
        actor->model.Instantiate(model.collection, false);
    }
    // Keys, skeleton and clip are shared by pointer with the source. The copy's animation player
    // is not bound here; Instantiate does that.
    actor->skeletonKeyCount = skeletonKeyCount;
    actor->skeletonKeys = skeletonKeys;
    actor->skeleton = skeleton;
    actor->animationRef = animationRef;
    actor->animation = animation;
}

void EntityActor::CopyModelFrom(const EntityActor& from)
{
    // The description only: the files and references, no instances.
    ModelInstance& m = model;
    m = from.model;
    // The assignment above also copied the source's instance pointers. Clearing them keeps two
    // actors from holding the same instances.
    m.collection = nullptr;
    m.instance = nullptr;
    m.hierarchy = nullptr;
    m.worldLod.instance = nullptr;
}

bool EntityActor::ReloadModel()
{
    const auto* source = dynamic_cast<const EntityActor*>(templateEntity);
    // Works for a copy that has no model while its template has one; a model already present is
    // left alone.
    if (model.instance || model.hierarchy || !source || !(source->model.instance || source->model.hierarchy))
        return false;
    CopyModelFrom(*source);
    model.Instantiate(source->model.collection, false);
    if (!model.instance && !model.hierarchy)
        return false;
    PushTransformToModel();
    return true;
}

void EntityActor::OnOriginShift()
{
    // The first case rewrites a relative position so that the actor stays put in the world. With
    // the origin moving from x 1000 to 1200, a relative x of 50 becomes 50 + 1000 - 1200 = -150,
    // which is 1050 both times. Otherwise the unchanged transform is pushed against the new
    // origin.
    if (IsRelative() && model.instance && entityNode && entityNode->PoseLock() != 0 && gpWorldStreaming) {
        const Vec4 shift = gpWorldStreaming->GetPreviousOrigin() - WorldOrigin();
        Matrix44 moved = world;
        moved.row[3] = {moved.row[3].x + shift.x, moved.row[3].y + shift.y, moved.row[3].z + shift.z, moved.row[3].w};
        SetTransformAndNode(moved, false);
        return;
    }
    PushTransformToModel();
}

void EntityActor::SetModelColor(uint32_t argb)
{
    // Counts the colour as current light, so Draw keeps it until a move or a physics pose clears
    // the flag.
    lightingCurrent = 1;
    auto paint = [argb](RenderInstance* instance) {
        if (!instance)
            return;
        instance->colour = argb;
        instance->flags |= RenderInstance::kFlagTintColours;
    };
    if (model.hierarchy) {
        for (HierarchyNode* n = model.hierarchy; n; n = n->next)
            paint(n->instance);
    } else {
        paint(model.instance);
    }
    paint(model.worldLod.instance);
}

bool EntityActor::IsInSectorCell(const EntitySectorGrid& grid, uint32_t sectorCell) const
{
    // With live bodies the actor answers no for any cell, whatever its stored transform says.
    if (entityNode && entityNode->BodiesLive())
        return false;
    return Entity::IsInSectorCell(grid, sectorCell);
}

int32_t EntityActor::ApplyPhysicsPose(const PhysicsObjectInstance& bodies)
{
    if (!model.hierarchy || !gpPhysics)
        return 0;
    // The model is placed relative to the floating origin, so the origin is taken off the body
    // poses unless the actor is relative already.
    const Vec4 origin = IsRelative() ? Vec4{} : WorldOrigin();
    int32_t used = 0;
    const std::vector<PhysicsObjectInstance::BodyEntry>& list = bodies.GetBodies();
    for (size_t i = 0; i < list.size(); ++i) {
        HierarchyNode* part = HierarchyNode::FindByHashcode(model.hierarchy, list[i].linkKey);
        if (!part || !part->instance) {
            // The first body is the base of the pose: without its part nothing is applied. Later
            // bodies without a part are passed over.
            if (i == 0)
                return 0;
            continue;
        }
        if (i > 0) {
            const ConstraintLinkCounts c = gpPhysics->CountConstraintLinks(list[i].body);
            // In effect a part follows its body when a joint has broken or when it has no
            // breakable joints. With breakable joints that all still hold, it keeps its place in
            // the hierarchy.
            if (!((c.plain == 0 && c.broken > 0) || c.breakable == 0 || (c.broken > 0 && c.plain > 0)))
                continue;
        }
        Matrix44 pose;
        bool active = false;
        if (!gpPhysics->GetBodyTransform(list[i].body, pose, active))
            continue;
        pose.row[3] = {pose.row[3].x - origin.x, pose.row[3].y - origin.y, pose.row[3].z - origin.z, 1.0f};
        part->local = pose;
        part->dirty = true;
        ++used;
    }
    if (!used)
        return 0;
    // Set before the hierarchy update, which then carries the new local poses on to the other
    // parts.
    if (model.hierarchy->instance)
        model.hierarchy->instance->world = model.hierarchy->local;
    HierarchyNode::UpdateWorldMatrix(model.hierarchy, false);
    lightingCurrent = 0;
    return used;
}

void EntityActor::UpdateLightVariant()
{
    // An actor lit like the player's driver takes the driver's variant.
    ScenaricAvatarBank* bank = gpScenaric ? gpScenaric->avatarBank : nullptr;
    EntityAvatar* driver = bank ? bank->FindDriverAvatar() : nullptr;
    if (!driver || driver == this)
        return;
    // Refreshed first, so that the value taken is not left over from the driver's earlier body.
    driver->UpdateLightVariant();
    variant = driver->variant;
}

void EntityActor::UpdateLighting(RenderScene*)
{
    Matrix44 placed;
    GetWorldTransform(placed);
    // One colour for the whole model, sampled at the actor's absolute position; this also marks
    // the light as current.
    if (const uint32_t colour = ActorSampleColour(placed.row[3]))
        SetModelColor(colour);
    if (!model.hierarchy)
        return;
    // While the physics instance is live and has no contacts, a model with a world LOD keeps the
    // single colour.
    if (model.worldLod.instance && entityNode && entityNode->liveInstance && entityNode->CountContacts() == 0)
        return;
    const Vec4 origin = WorldOrigin();
    for (HierarchyNode* n = model.hierarchy; n; n = n->next) {
        if (!n->instance)
            continue;
        // Instances are placed relative to the origin but light is sampled at absolute positions,
        // so the origin is added back. A part without a sample keeps the colour of the whole.
        const Vec4 at = n->instance->world.row[3] + Vec4{origin.x, origin.y, origin.z, 0.0f};
        if (const uint32_t colour = ActorSampleColour(at)) {
            n->instance->colour = colour;
            n->instance->flags |= RenderInstance::kFlagTintColours;
        }
    }
}

void EntityActor::PushTransformToModel()
{
    Matrix44 m = world;
    if (!IsRelative()) {
        const Vec4 origin = WorldOrigin();
        // Keeps the coordinates given to the renderer small: an absolute x of 5000 with the origin
        // at 4800 becomes 200.
        m.row[3] = {m.row[3].x - origin.x, m.row[3].y - origin.y, m.row[3].z - origin.z, 1.0f};
    }
    m.row[3].w = 1.0f;
    lightingCurrent = 0;
    if (model.instance) {
        model.instance->world = m;
    } else if (model.hierarchy) {
        model.hierarchy->local = m;
        HierarchyNode::UpdateWorldMatrix(model.hierarchy, false);
    }
    if (model.worldLod.instance && model.proxyShown) {
        model.worldLod.instance->world = m;
        model.ApplyWorldLodDistance();
    }
}

// ---- the countdown's data

void Entity321Go::ReadSerialized(RecordCursor& cursor)
{
    Entity::ReadSerialized(cursor);
    word = cursor.ReadU32();
    // The fields are read in record order; the list and both references are kept as pointers.
    pathList = ReadRecordReferenceList(cursor);
    pathA = ReadRecordReference(cursor);
    pathB = ReadRecordReference(cursor);
}

void Entity321Go::ResolveReferences(ScenaricBank*, uint32_t)
{
    // Just the path references are resolved here; the base version is not called.
    ResolvePathReferenceList(pathList);
    ResolvePathReference(pathA);
    ResolvePathReference(pathB);
}

void Entity321Go::CopyTo(Entity& copy) const
{
    Entity::CopyTo(copy);
    if (auto* go = dynamic_cast<Entity321Go*>(&copy)) {
        // The copy shares the reference pointers with its source.
        go->word = word;
        go->pathList = pathList;
        go->pathA = pathA;
        go->pathB = pathB;
    }
}
