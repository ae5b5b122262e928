// The answers read the published car-display and car-state services at each call.
#include "game/vehicle/car_display_render_answers.h"

#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_display.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_base.h"
#include "render/render_car_source.h"
#include "render/render_instance.h"
#include "render/render_scene.h"

#include <algorithm>

namespace {

// Leaves out untouched when it returns false. The transform comes from the car state, so a
// reflected car without a display vehicle still gives its position, with hasVehicle and bike both
// false.
bool DisplayReflectionCar(RenderReflectionCar& out)
{
    const CarState* car = gpCarDisplay ? gpCarDisplay->reflectionCarState : nullptr;
    if (!car)
        return false;
    const VehicleBase* vehicle = gpCarDisplay->reflectionVehicle;
    out.world = car->motion.worldTransform;
    out.hasVehicle = vehicle != nullptr;
    out.bike = vehicle && vehicle->kind == VehicleBase::kKindBike;
    return true;
}

// Keeps the closest displays in a small array sorted by squared distance, then adds them to the
// scene nearest first. Slots are scanned once and nothing is allocated.
void DisplayAddNearbyCars(RenderScene* scene, uint32_t count, float reach)
{
    const CarState* car = gpCarDisplay ? gpCarDisplay->reflectionCarState : nullptr;
    const VehicleBase* vehicle = gpCarDisplay ? gpCarDisplay->reflectionVehicle : nullptr;
    if (!gpCarState || !car || !scene)
        return;
    constexpr uint32_t kMostCars = 8;
    // The array holds kMostCars entries, so a larger request is cut down; the zero case must leave
    // before count - 1 is used below.
    count = std::min(count, kMostCars);
    if (count == 0)
        return;
    struct Near {
        VehicleBase* display;
        float distance;
    } nearest[kMostCars];
    uint32_t found = 0;
    for (uint32_t slot = 0; slot < GSCarState::kSlots; ++slot) {
        if (!gpCarState->IsOccupied(slot))
            continue;
        const CarState& other = gpCarState->slots[slot];
        VehicleBase* display = other.display;
        // The reflected car is excluded both by its state and by its display, and displays that
        // are hidden, suppressed or lack a body are passed over.
        if (&other == car || !display || display == vehicle || !display->bodyHierarchy || display->IsDisplaySuppressed() ||
            !display->IsVisible())
            continue;
        const RenderInstance* first = display->FindDisplayRenderInstance(0);
        if (!first)
            continue;
        const Vec4 d = first->GetPosition() - car->motion.worldTransform.row[3];
        // Compared squared to avoid a root: a reach of 50 accepts values below 2500. The negated
        // test also rejects a NaN.
        const float distance = Dot3(d, d);
        if (!(distance < reach * reach))
            continue;
        // Finds the insertion place from the far end. With count 3 and 4, 9, 25 held, a new 16
        // gets place 2 and the 25 drops out; a new 30 gets place 3 and is skipped.
        uint32_t at = found;
        while (at > 0 && distance < nearest[at - 1].distance)
            --at;
        if (at >= count)
            continue;
        for (uint32_t k = std::min(found, count - 1); k > at; --k)
            nearest[k] = nearest[k - 1];
        nearest[at] = {display, distance};
        found = std::min(found + 1, count);
    }
    for (uint32_t n = 0; n < found; ++n) {
        VehicleBase* display = nearest[n].display;
        // Proxies stand in for the full body hierarchy, so only one of the two is added. A bike's
        // rider is added separately in either case.
        if (display->HasReflectionProxies()) {
            for (RenderInstance* proxy : display->reflectionProxies)
                if (proxy)
                    scene->AddInstance(proxy);
        } else {
            scene->AddHierarchy(display->bodyHierarchy);
        }
        if (display->kind == VehicleBase::kKindBike && display->rider)
            display->rider->AddToScene(scene);
    }
}

void DisplayReleaseReflectionCar()
{
    if (!gpCarDisplay)
        return;
    // The maps are unbound while the pointer still names the vehicle; once it is cleared, the
    // vehicle could no longer be reached from here.
    if (VehicleBase* vehicle = gpCarDisplay->reflectionVehicle)
        vehicle->BindEnvironmentMaps(nullptr, false, nullptr);
    gpCarDisplay->SetReflectionVehicle(nullptr);
}

} // namespace

void InstallCarDisplayRenderAnswers()
{
    RenderCarSource& source = GetRenderCarSource();
    source.reflectionCar = &DisplayReflectionCar;
    source.addNearbyCars = &DisplayAddNearbyCars;
    source.releaseReflectionCar = &DisplayReleaseReflectionCar;
}

void RemoveCarDisplayRenderAnswers()
{
    // Assigning a fresh record resets all of its members, not just the three set on installation.
    GetRenderCarSource() = RenderCarSource{};
}
