/*
 * Tracks whether the local player's car is inside a spot marker and reports this to the world
 * mode's current mechanism. SetupVolumes shapes the two trigger volumes, then Update tests the car
 * against them each frame, and the inside flag remembers the last result so that leaving or
 * removal can be reported. Messages go out only in free ride. The spot's kind and variant are read
 * on demand from the serialized record.
 */
#include "game/scenaric/entity/entity_spot_mesh.h"

#include "core/record_cursor.h"
#include "game/gm_base.h"
#include "game/scenaric/entity/entity_mechanism_hooks.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"
#include "game/vehicle/car_state.h"
#include "game_mode_table.h"

#include <cstring>

namespace {

bool SpotMeshInFreeRide()
{
    return gpGameMode && gpGameMode->GetModeId() == GM_FREE_RIDE;
}

} // namespace

int32_t EntitySpotMesh::SpotKind() const
{
    int32_t v = 0;
    // Copied bytewise because the record gives no alignment guarantee; without a selector the
    // result is 0.
    if (selector)
        std::memcpy(&v, selector, 4);
    return v;
}

int32_t EntitySpotMesh::SpotVariant() const
{
    int32_t v = 0;
    if (selector)
        std::memcpy(&v, selector + 4, 4);
    return v;
}

void EntitySpotMesh::ReadSerialized(RecordCursor& cursor)
{
    EntityActor::ReadSerialized(cursor);
    const uint8_t* at = cursor.Current();
    // selector points into the record itself, so the record must outlive the mesh and its copies.
    // A record that is too short leaves it unchanged.
    if (cursor.Skip(8))
        selector = at;
}

void EntitySpotMesh::CopyTo(Entity& copy) const
{
    EntityActor::CopyTo(copy);
    if (auto* mesh = dynamic_cast<EntitySpotMesh*>(&copy))
        mesh->selector = selector;
}

void EntitySpotMesh::NotifyMechanism(int32_t message)
{
    if (!SpotMeshInFreeRide() || !gEntityMechanismHooks.currentMechanism)
        return;
    if (void* mechanism = gEntityMechanismHooks.currentMechanism())
        EntitySendToMechanism(mechanism, this, message, reinterpret_cast<int32_t*>(this));
}

void EntitySpotMesh::Deactivate()
{
    EntityActor::Deactivate();
    if (inside)
        NotifyMechanism(kMessageGone);
    // Cleared even when no message could be sent, so a reused mesh does not report an old visit.
    inside = false;
}

void EntitySpotMesh::SetupVolumes(const Vec4& position, const Matrix44& footprint)
{
    Matrix44 ellipsoid;
    ellipsoid.row[0] = {25.0f, 0.0f, 0.0f, 0.0f};
    ellipsoid.row[1] = {0.0f, 5.0f, 0.0f, 0.0f};
    ellipsoid.row[2] = {0.0f, 0.0f, 25.0f, 0.0f};
    ellipsoid.row[3] = {position.x, position.y, position.z, 1.0f};
    volumeA.SetTransformAndNode(ellipsoid, true);
    volumeA.shape = EntityVolume::kShapeSphere;
    // Without spot data the spot counts as no challenge, so volume B becomes the footprint box.
    const bool challenge = spotData && SpotData::Kind(spotData) == SpotData::kChallenge;
    volumeB.SetTransformAndNode(challenge ? ellipsoid : footprint, true);
    volumeB.shape = challenge ? EntityVolume::kShapeSphere : EntityVolume::kShapeBox;
}

void EntitySpotMesh::Update(void* context, float dt, double time)
{
    EntityActor::Update(context, dt, time);
    CarState* car = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    if (!car || !IsActive())
        return;
    if (spotData) {
        if (SpotData::IsEnabled(spotData)) {
            SetVisible(true);
        } else if (IsVisible()) {
            // Hiding a disabled spot ends the visit here, because the visibility test below
            // returns before the volumes are tested.
            SetVisible(false);
            if (inside)
                NotifyMechanism(kMessageLeft);
            inside = false;
        }
    }
    if (!IsVisible())
        return;
    const Vec4 current = car->motion.worldTransform.row[3];
    const Vec4 previous = car->motion.previousWorldTransform.row[3];
    const bool in = volumeA.Contains(current, &previous) || volumeB.Contains(current, &previous);
    const bool freeRide = SpotMeshInFreeRide();
    // A car with spot detection off counts as outside, so turning it off during a visit sends the
    // leave message.
    if (in && !car->spotDetectionOff && freeRide) {
        NotifyMechanism(kMessageInside);
        inside = true;
        return;
    }
    if (inside && freeRide)
        NotifyMechanism(kMessageLeft);
    // Clearing the flag makes the leave message go out once per visit. Outside free ride the visit
    // ends without one.
    inside = false;
}
