/*
 * Lends cinematics up to four shared cars, plus records for car parts and a few avatars.
 * ResolveIntroActor is the way in: a car actor's name selects a slot and a car number, the slot
 * makes or shares the car, and the actor slot receives its pointer and record. ReleaseIntroActor
 * finds the same slot by name and gives one reference back. All of it works on the slots behind
 * gpIntroActors; while that is null, lookups find nothing and actors stay unbound. Cars are made,
 * driven and destroyed through replaceable hooks, which must be filled before the first car is
 * requested.
 */
#include "game/intro/intro_actors.h"

#include "core/logger.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_base.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "world/gs_world_streaming.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

IntroActors* gpIntroActors = nullptr;

namespace {

// The intro's display car 272 is shown as car 1505.
constexpr int32_t kIntroCarAlias = 272;
constexpr int32_t kIntroCarShown = 1505;

// The slot a name's fourth character addresses ("0" to "3"), -1 otherwise; a name shorter
// than four characters addresses none.
int32_t IntroSlotIndexOf(const char* name)
{
    // The length check keeps name[3] inside the string. For "abc2_272_x" the fourth character is
    // '2', so the slot is 2.
    if (!name || std::strlen(name) < 4)
        return -1;
    const char c = name[3];
    return c >= '0' && c <= '3' ? c - '0' : -1;
}

// The number of a slot of the live intro's (-1 for another).
int32_t IntroSlotNumber(const IntroCarSlot& slot)
{
    // Compares addresses, so a copy of a slot gives -1. The number is used only for the log lines.
    if (gpIntroActors)
        for (int32_t i = 0; i < IntroActors::kCarSlots; ++i)
            if (&gpIntroActors->slots[i] == &slot)
                return i;
    return -1;
}

CarState* IntroDefaultCreate(int32_t carId)
{
    if (!gpCarState)
        return nullptr;
    // At the world origin, unturned: the cinematic's first pose places it.
    const Vec4 origin = WorldOrigin();
    Matrix44 place;
    place.row[3] = {origin.x, origin.y, origin.z, 1.0f};
    VehicleResources* resources =
        gpCarState->RequestVehicleResources(uint32_t(carId), 0, -1, UINT64_MAX, 0, 0, false);
    // Without a car, nothing else owns the requested resources, so the failure path below must
    // free them itself.
    if (!resources)
        return nullptr;
    CarState* car = gpCarState->Instantiate(resources, CarSpawnParams::At(place), kSpawnNone, -1);
    if (!car) {
        gpCarState->FreeVehicleResources(resources);
        return nullptr;
    }
    if (car->physicsVehicle) {
        const PhysicsLock lock;
        car->physicsVehicle->Teleport(place, true);
    }
    return car;
}

void IntroDefaultDestroy(CarState* car)
{
    if (!car)
        return;
    // Keyframing is switched off and the interior bank let go before Release, after which the car
    // may no longer be touched.
    if (car->physicsVehicle) {
        const PhysicsLock lock;
        car->physicsVehicle->SetKeyframed(false, false);
    }
    if (car->display)
        car->display->ReleaseInteriorBank();
    if (gpCarState)
        gpCarState->Release(car, false, false);
}

// Automatic driving (2) drives the car as the AI's cars are driven, its own inputs off; player
// driving (1) gives the inputs back, so the car counts as driven by its (cinematic) driver.
void IntroDefaultDriveBy(CarState* car, uint8_t driveBy)
{
    if (!car || !car->physicsVehicle)
        return;
    const PhysicsLock lock;
    PhysicsVehicle& vehicle = *car->physicsVehicle;
    // Each flag is written on every call, so the two are never both set; a value other than 1 or 2
    // clears both.
    vehicle.aiDriven = driveBy == 2 ? 1 : 0;
    vehicle.playerControl = driveBy == 1 ? 1 : 0;
}

} // namespace

IntroCarTestSeam& GetIntroCarTestSeam()
{
    static IntroCarTestSeam hooks;
    return hooks;
}

void FillIntroCarHooks()
{
    // Only empty hooks are filled, so fakes installed earlier survive and a repeated call changes
    // nothing.
    IntroCarTestSeam& hooks = GetIntroCarTestSeam();
    if (!hooks.create)
        hooks.create = IntroDefaultCreate;
    if (!hooks.destroy)
        hooks.destroy = IntroDefaultDestroy;
    if (!hooks.setDriveBy)
        hooks.setDriveBy = IntroDefaultDriveBy;
}

IntroCarSlot* FindIntroCarSlot(const char* name)
{
    const int32_t index = IntroSlotIndexOf(name);
    if (!gpIntroActors || index < 0)
        return nullptr;
    return &gpIntroActors->slots[index];
}

CarState* CreateIntroCar(const void*, int32_t carId, IntroCarSlot& slot)
{
    // An occupied slot returns its current car, whatever carId asks for, and adds no reference.
    if (slot.references > 0)
        return slot.car;
    const IntroCarTestSeam& hooks = GetIntroCarTestSeam();
    CarState* car = hooks.create ? hooks.create(carId) : nullptr;
    if (!car)
        return nullptr;
    LOG_DEBUG("Intro car %d made in slot %d\n", carId, IntroSlotNumber(slot));
    slot.car = car;
    slot.record.car = car;
    // Making the car counts as a reference but not as a use: the slot stands at references 1, uses
    // 0.
    slot.references += 1;
    return car;
}

IntroCarSlot* AcquireIntroCar(const void* owner, const char* name, bool* created)
{
    if (created)
        *created = false;
    // A null name finds no slot, so the strlen below never sees one.
    IntroCarSlot* slot = FindIntroCarSlot(name);
    // The car's number starts at the sixth character and an underscore must follow it.
    if (!slot || std::strlen(name) < 6 || !std::strchr(name + 5, '_'))
        return nullptr;
    // strtol stops at the first non-digit: "abc2_272_x" gives 272, which becomes 1505. With no
    // digits at that place the number is 0.
    int32_t carId = int32_t(std::strtol(name + 5, nullptr, 10));
    if (carId == kIntroCarAlias)
        carId = kIntroCarShown;
    if (slot->references <= 0) {
        if (!CreateIntroCar(owner, carId, *slot))
            return nullptr;
        std::snprintf(slot->actorName, sizeof slot->actorName, "%s", name);
        if (created)
            *created = true;
        return slot;
    }
    // The first acquire makes the car (references 1, uses 0). The second gives 2 and 1, reports
    // created again and switches the car to automatic driving; a third gives 3 and 2 and changes
    // neither.
    const bool firstUse = slot->uses <= 0;
    slot->references += 1;
    slot->uses += 1;
    if (firstUse) {
        if (created)
            *created = true;
        if (const auto& setDriveBy = GetIntroCarTestSeam().setDriveBy)
            setDriveBy(slot->car, 2);
    }
    return slot;
}

void ReleaseIntroCar(const void*, IntroCarSlot& slot)
{
    // Both counts drop together. From references 2, uses 1, one release gives 1 and 0, handing the
    // car back to player driving; the next gives 0 and -1 and destroys it.
    slot.references -= 1;
    slot.uses -= 1;
    const IntroCarTestSeam& hooks = GetIntroCarTestSeam();
    if (slot.uses <= 0 && slot.objectAttached) {
        if (hooks.setDriveBy)
            hooks.setDriveBy(slot.car, 1);
        slot.actorName[0] = '\0';
        slot.propCount = 0;
        slot.runtimeFlag = 0;
        slot.objectAttached = false;
    }
    if (slot.references <= 0) {
        // The pointer is saved because the reset clears it, and the slot is emptied before the
        // destroy hook runs, so it never refers to a dying car.
        CarState* car = slot.car;
        LOG_DEBUG("Intro car of slot %d destroyed\n", IntroSlotNumber(slot));
        slot = IntroCarSlot{};
        if (hooks.destroy)
            hooks.destroy(car);
    }
}

IntroPropRecord* AcquireIntroProp(const void*, const char* name)
{
    if (!gpIntroActors)
        return nullptr;
    // Takes the first free record; null once all 96 are in use.
    for (IntroPropRecord& record : gpIntroActors->props) {
        if (record.used)
            continue;
        record = IntroPropRecord{};
        record.used = true;
        std::snprintf(record.actorName, sizeof record.actorName, "%s", name);
        record.index = -1;
        if (IntroCarSlot* slot = FindIntroCarSlot(name)) {
            record.carSlot = slot;
            // The count stops at 8, yet a ninth part still gets its record and its link to the
            // slot.
            if (slot->propCount < IntroActors::kMaxPropsPerSlot)
                slot->propCount += 1;
        }
        return &record;
    }
    return nullptr;
}

EntityAvatar* GetIntroAvatar(int32_t variant)
{
    if (!gpIntroActors || variant < 0 || variant >= IntroActors::kAvatarVariants)
        return nullptr;
    EntityAvatar* avatar = gpIntroActors->variantAvatars[variant];
    // The reference is added only when the avatar bank exists; the avatar is returned either way.
    if (avatar && gpScenaric && gpScenaric->avatarBank)
        gpScenaric->avatarBank->AddReference(avatar);
    return avatar;
}

bool ResolveIntroActor(const void* owner, const char* name, CinActorSlot& slot)
{
    if (slot.kind == CinActorSlot::kKindIntroCar) {
        bool created = false;
        IntroCarSlot* car = AcquireIntroCar(owner, name, &created);
        if (!car)
            return false;
        slot.car = car->car;
        slot.introCar = &car->record;
        car->record.car = car->car;
        // This mark is what lets ReleaseIntroCar return the car to player driving and clear the
        // slot's name and part count when its uses run out.
        car->objectAttached = true;
        car->runtimeFlag = 1;
        return true;
    }
    if (slot.kind == CinActorSlot::kKindIntroPart) {
        IntroPropRecord* prop = AcquireIntroProp(owner, name);
        if (!prop)
            return false;
        // A part whose name addresses no slot still resolves, with a null car record.
        slot.introCar = prop->carSlot ? &prop->carSlot->record : nullptr;
        if (prop->carSlot)
            prop->carSlot->record.partTotal = prop->carSlot->propCount;
        return true;
    }
    return false;
}

void ReleaseIntroActor(const void* owner, const char* name)
{
    // The reference check makes a release on an empty slot do nothing, so the counts of an unused
    // slot stay at zero.
    if (IntroCarSlot* slot = FindIntroCarSlot(name); slot && slot->references > 0)
        ReleaseIntroCar(owner, *slot);
}
