// The world's details and lights ask the car slots where the cars are and which shine.
#include "game/vehicle/car_state_world_answers.h"

#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_base.h"
#include "world/world_car_hooks.h"

#include <algorithm>

static_assert(kWorldCarCapacity >= GSCarState::kSlots, "the world asks for every car slot");

namespace {

// The output is packed: with slots 0 and 3 occupied, entries 0 and 1 are filled, so an index in
// the output is not a slot number. The loop ends at the last slot or at the capacity, whichever
// comes first.
uint32_t CarStateMotions(WorldCarMotion* out, uint32_t capacity)
{
    if (!gpCarState)
        return 0;
    uint32_t count = 0;
    for (uint32_t i = 0; i < GSCarState::kSlots && count < capacity; ++i) {
        if (!gpCarState->IsOccupied(i))
            continue;
        const CarState& car = gpCarState->slots[i];
        out[count++] = WorldCarMotion{car.GetPosition(), car.motion.speed};
    }
    return count;
}

// The mean point of one side's headlight nodes; false without any.
bool CarStateHeadlightSide(const VehicleBase& display, uint32_t side, Vec4* out)
{
    // The stored count may exceed the array, so it is clamped before it bounds the loop.
    const uint32_t n = std::min(display.headlightPointCount[side], VehicleBase::kMaxHeadlightNodes);
    if (n == 0)
        return false;
    // Only x, y and z are summed, since the result gets a w of 1 as a point: (0, 0, 2) and (2, 0,
    // 2) give (1, 0, 2, 1).
    Vec4 sum{};
    for (uint32_t i = 0; i < n; ++i) {
        sum.x += display.headlightPoints[side][i].x;
        sum.y += display.headlightPoints[side][i].y;
        sum.z += display.headlightPoints[side][i].z;
    }
    *out = {sum.x / float(n), sum.y / float(n), sum.z / float(n), 1.0f};
    return true;
}

uint32_t CarStateHeadlightCars(WorldHeadlightCar* out, uint32_t capacity)
{
    if (!gpCarState)
        return 0;
    uint32_t count = 0;
    for (uint32_t i = 0; i < GSCarState::kSlots && count < capacity; ++i) {
        if (!gpCarState->IsOccupied(i))
            continue;
        const CarState& state = gpCarState->slots[i];
        const VehicleBase* display = state.display;
        // Bits 0 and 5 must both be set, which is why the masked value is compared with the mask:
        // 0x20 alone is refused.
        if (!display || (display->displayFlags & 0x21u) != 0x21u || !state.AreHeadlightsOn())
            continue;
        WorldHeadlightCar car;
        // A car needs nodes on both sides. With one side missing it is skipped before the count
        // moves, so no half-filled entry is handed out.
        if (!CarStateHeadlightSide(*display, 0, &car.sides[0]) || !CarStateHeadlightSide(*display, 1, &car.sides[1]))
            continue;
        car.worldTransform = state.motion.worldTransform;
        car.player = state.kind == CarState::kKindPlayer;
        out[count++] = car;
    }
    return count;
}

} // namespace

void InstallCarStateWorldAnswers()
{
    // The initialiser is positional, so the two functions must stay in the order of the hook
    // members.
    gWorldCarHooks = WorldCarHooks{&CarStateMotions, &CarStateHeadlightCars};
}

void RemoveCarStateWorldAnswers()
{
    gWorldCarHooks = WorldCarHooks{};
}
