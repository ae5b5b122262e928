#pragma once
// What the scenario entities ask of the race mechanism that updates them (their update
// context) and of the running world mode: the mechanism's message slot, its kind and flags,
// its participants and its race progress. The mechanisms fill the table when the first of
// them is made; until then every answer is empty.

#include <cstdint>

class CarState;

struct EntityRaceParticipant {
    bool present = false;
    bool active = false;
    CarState* car = nullptr;
    // The participant's lap count in the race progress (0 until it first crosses the lap
    // start).
    int32_t lap = 0;
};

struct EntityMechanismHooks {
    // The context's message slot (sender, type, data).
    bool (*handleMessage)(void* context, void* sender, int32_t type, int32_t* data) = nullptr;
    // The mechanism kind of the context's mode (-1 when unknown) and bit 0 of its flags.
    int32_t (*kind)(void* context) = nullptr;
    bool (*flagged)(void* context) = nullptr;
    int32_t (*participantCount)(void* context) = nullptr;
    EntityRaceParticipant (*participant)(void* context, int32_t index) = nullptr;
    // Whether the context has a race progress component, and its lap-start-due test.
    bool (*hasRaceProgress)(void* context) = nullptr;
    bool (*lapStartDue)(void* context, int32_t participant) = nullptr;
    // The running world mode's current mechanism (null when none).
    void* (*currentMechanism)() = nullptr;
};

extern EntityMechanismHooks gEntityMechanismHooks;

// A message to a mechanism through the table; false when the table or the context is missing.
inline bool EntitySendToMechanism(void* context, void* sender, int32_t type, int32_t* data)
{
    return context && gEntityMechanismHooks.handleMessage &&
           gEntityMechanismHooks.handleMessage(context, sender, type, data);
}
