/*
 * Shows a scenario's pedestrian through a display and an animator borrowed from the pedestrian
 * service. CopyTo borrows the pair for the new copy, Update advances the animation and links it to
 * the display, and Draw submits the display. The destructor and DetachPhysics hand the pair back.
 * Either pointer may be null, for a still pedestrian for example, so the methods test them before
 * use.
 */
#include "game/scenaric/entity/entity_pedestrian.h"

#include "core/rand15.h"
#include "core/record_cursor.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "render/render_2dm.h"
#include "render/render_instance.h"
#include "world/gs_pedestrians.h"
#include "world/gs_world_streaming.h"

EntityPedestrian::~EntityPedestrian()
{
    ReturnPooled();
}

void EntityPedestrian::ReadSerialized(RecordCursor& cursor)
{
    EntityActor::ReadSerialized(cursor);
    // Skipped after a failed base read, which leaves the text as it was.
    if (!cursor.Failed())
        text = ReadRecordString(cursor);
}

void EntityPedestrian::Instantiate()
{
    EntityActor::Instantiate();
    if (behaviourWord == kBehaviourStill || !display)
        return;
    // Out of sight until the pedestrian service places it.
    const Vec4 origin = WorldOrigin();
    Matrix44 m;
    m.row[3] = Vec4{origin.x + 5.0f, origin.y + 15.0f, origin.z + 5.0f, 1.0f};
    SetTransform(m, true);
}

void EntityPedestrian::CopyTo(Entity& copy) const
{
    Entity::CopyTo(copy);
    auto* pedestrian = dynamic_cast<EntityPedestrian*>(&copy);
    if (!pedestrian)
        return;
    pedestrian->text = text;
    pedestrian->behaviourWord = behaviourWord;
    pedestrian->behaviourValue = behaviourValue;
    pedestrian->gender = gender;
    pedestrian->model = model;
    // Done before the early return below, so that still copies are placed too.
    pedestrian->SetTransform(world, true);
    if (behaviourWord == kBehaviourStill || !gpPedestrians)
        return;
    // Counted before anything is taken, so the display and the animator get the same owner number:
    // with three displays in use, both get 3.
    const int32_t owner = int32_t(gpPedestrians->CountDisplaysInUse());
    pedestrian->display = gpPedestrians->AcquireDisplay(owner);
    pedestrian->animator = gpPedestrians->AcquireAnimator(owner);
    // Five part draws, each a variant taken modulo its file, then one more for the skeleton
    // group; the model is one whose value matches the behaviour value.
    Rand15& random = Rand15::ForThisThread();
    PedestrianDescription description;
    // Bounded by the slot count as well as by five, so the description's slots are never overrun.
    for (int32_t i = 0; i < 5 && i < int32_t(AvatarCommonBnk::kSlots); ++i)
        description.slots[i] = {2, random.Next()};
    description.group = random.Next() & 1;
    description.modelMode = PedestrianDescription::kModelByValue;
    description.matchValue = int32_t(behaviourValue);
    // Display and animator are handled apart, since one pool may give something when the other
    // does not.
    if (pedestrian->display)
        gpPedestrians->SpawnDisplay(pedestrian->display, description);
    if (pedestrian->animator) {
        // The same group as in the display's description, so that skeleton and body belong
        // together.
        gpPedestrians->BindAnimator(pedestrian->animator, description.group, nullptr);
        pedestrian->animator->active = true;
        pedestrian->animator->state = int32_t(behaviourWord);
    }
}

void EntityPedestrian::Update(void* context, float dt, double time)
{
    Entity::Update(context, dt, time);
    if (!display || !animator || !gpPedestrians)
        return;
    // A begun cinematic stops the pedestrian's own playback with a speed of zero, yet the link
    // below still runs, so the display keeps receiving a pose.
    const float speed = HasBegunCinematic() ? 0.0f : animator->speedFactor;
    animator->player.Update(dt * speed);
    gpPedestrians->LinkAnimator(animator, display);
}

bool EntityPedestrian::Draw(RenderScene* scene)
{
    if (IsVisible() && (state & kStateInCell) && display && gpPedestrians) {
        PushTransformToModel();
        gpPedestrians->DrawDisplay(scene, display);
        return true;
    }
    // Only reached when nothing was drawn: the animator's first frame flag is cleared.
    if (animator)
        animator->frameFlags[0] = 0;
    return false;
}

void EntityPedestrian::PushTransformToModel()
{
    if (!display || !display->instance)
        return;
    Matrix44 m = world;
    // The render instance wants a position with the floating origin taken off, which a relative
    // entity already has. A world x of 1005 with the origin at 1000 becomes 5.
    if (!IsRelative()) {
        const Vec4 origin = WorldOrigin();
        m.row[3].x -= origin.x;
        m.row[3].y -= origin.y;
        m.row[3].z -= origin.z;
    }
    display->instance->world = m;
}

void EntityPedestrian::ReturnPooled()
{
    // The pointers are cleared even when the service is gone, so a second call, as from the
    // destructor after DetachPhysics, does nothing.
    if (animator) {
        if (gpPedestrians)
            gpPedestrians->ReleaseAnimator(animator);
        animator = nullptr;
    }
    if (display) {
        if (gpPedestrians)
            gpPedestrians->ReleaseDisplay(display);
        display = nullptr;
    }
}

void EntityPedestrian::DetachPhysics()
{
    ReturnPooled();
    EntityActor::DetachPhysics();
}

AnimPlayer* EntityPedestrian::GetAnimPlayer()
{
    return animator && animator->active ? &animator->player : nullptr;
}

void EntityPedestrian::PlayAnimation(const AnimClip* const* animation)
{
    // An animator without a source skeleton has nothing for the clip to move, so the request is
    // dropped without notice.
    if (!animator || !gpPedestrians || !animator->active || !animator->sourceSkeleton)
        return;
    animator->player.Bind(&animator->sourceSkeleton, animation);
}

bool EntityPedestrian::HasRenderInstance() const
{
    return display && display->instance;
}
