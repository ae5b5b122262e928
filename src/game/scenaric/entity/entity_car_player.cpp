/*
 * Keeps a car standing at the entity's transform while the player is near. Instantiate picks the
 * kind of car from the record's tag and the database brand, Update compares the player's distance
 * with two limits each frame to request or release the car, and Deactivate gives back whichever is
 * out. parkedVehicle and brandCarRequested remember what is out, so a car that is there is not
 * requested again.
 */
#include "game/scenaric/entity/entity_car_player.h"

#include "ai/ai_vehicle.h"
#include "ai/gs_ai.h"
#include "core/logger.h"
#include "core/record_cursor.h"
#include "database/gs_database.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_brand_car.h"

#include <cstring>

EntityCarPlayer::EntityCarPlayer() = default;

uint32_t EntityCarPlayer::RecordCarId() const
{
    // Copied bytewise because the record gives no promise of alignment; without record data the id
    // is 0.
    uint32_t id = 0;
    if (data)
        std::memcpy(&id, data, 4);
    return id;
}

uint32_t EntityCarPlayer::Tag() const
{
    uint32_t tag = 0;
    if (data)
        std::memcpy(&tag, data + 4, 4);
    return tag;
}

void EntityCarPlayer::ReadSerialized(RecordCursor& cursor)
{
    Entity::ReadSerialized(cursor);
    // Points into the record rather than copying it, so the record must outlive the entity. If 8
    // bytes are not left, data goes back to null and Tag() answers 0.
    data = cursor.Current();
    if (!cursor.Skip(8)) {
        data = nullptr;
        return;
    }
    carId = int32_t(RecordCarId());
}

void EntityCarPlayer::CopyTo(Entity& copy) const
{
    Entity::CopyTo(copy);
    // The kind and the spawned-car state are not copied here: a copy works out its own kind in
    // Instantiate.
    if (auto* car = dynamic_cast<EntityCarPlayer*>(&copy))
        car->data = data;
}

int32_t EntityCarPlayer::AttributeOp(int32_t index, int32_t op, void* arg)
{
    if (op == kAttributeCount)
        return 2;
    if (index == 0)
        return Entity::AttributeOp(index, op, arg);
    if (index == 1)
        return SerializedAttributeOp(carIdAttribute, index, op, arg);
    return 0;
}

void EntityCarPlayer::Instantiate()
{
    const GSDatabase* database = gpDatabase;
    // With another tag or no database the kind is left as it was, by default kKindNone, and Update
    // then handles no car.
    if (Tag() == kTagDatabaseCar && database) {
        const uint8_t* car = database->FindCar(uint32_t(carId));
        const uint8_t* brand = database->GetCarBrand(car);
        // A car whose brand is the reserved placeholder, or that has none, parks as an
        // ordinary AI car; a real brand gets its showcase car.
        kind = brand && !database->IsBrandPlaceholder(car) ? kKindBrand : kKindParked;
    }
    LOG_DEBUG("CarPos '%s': pData=%p tag=%u value=%u db=%p kind=%d\n", name.c_str(), static_cast<const void*>(data),
              Tag(), RecordCarId(), static_cast<const void*>(database), kind);
    Entity::Instantiate();
}

void EntityCarPlayer::ReleaseParked(const char* reason)
{
    if (!parkedVehicle)
        return;
    // Removal is scheduled only while the vehicle still has its car, but the pointer is dropped
    // either way so that Update can request a new one.
    if (parkedVehicle->Car())
        parkedVehicle->ScheduleRemoval(0.0f, reason);
    parkedVehicle = nullptr;
}

void EntityCarPlayer::Deactivate()
{
    if (brandCarRequested) {
        if (gpBrandCar)
            gpBrandCar->RemoveCar(this);
        brandCarRequested = false;
    }
    ReleaseParked("parked vehicle ScCarPos Term");
    Entity::Deactivate();
}

void EntityCarPlayer::Update(void* context, float dt, double time)
{
    Entity::Update(context, dt, time);
    if (kind == kKindNone)
        return;
    const CarState* player = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    if (!player)
        return;
    // The distance counts only while the player's car can drive (its physics vehicle is
    // there) or while the map screenshots move the view around.
    if (!player->physicsVehicle && !gMapScreenshotsRunning)
        return;
    Matrix44 transform;
    GetWorldTransform(transform);
    const Vec4 at = transform.row[3];
    const Vec4 playerAt = player->motion.worldTransform.row[3];
    const float dx = at.x - playerAt.x;
    const float dz = at.z - playerAt.z;
    // Height is ignored and the squares are compared without a root: dx 120 and dz 160 give 40000,
    // exactly 200 units, which is not yet below the spawn limit.
    const float d2 = dx * dx + dz * dz;

    if (kind == kKindParked) {
        // The gap between the limits stops flicker: at 220 units a car that is out stays and a
        // missing one is not requested.
        if (parkedVehicle) {
            if (d2 > kRemoveDistance2)
                ReleaseParked("parked vehicle too far");
        } else if (d2 < kSpawnDistance2 && gpAI) {
            parkedVehicle = gpAI->pool.RequestParkedSpawn(transform, -1, this);
        }
        return;
    }
    if (brandCarRequested) {
        if (d2 > kRemoveDistance2) {
            if (gpBrandCar)
                gpBrandCar->RemoveCar(this);
            brandCarRequested = false;
        }
    } else if (d2 < kSpawnDistance2 && gpBrandCar) {
        // The entity's own pointer identifies the car, and RemoveCar is later given the same one.
        gpBrandCar->AddCar(this, uint32_t(carId), transform);
        brandCarRequested = true;
    }
}
