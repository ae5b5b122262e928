#pragma once
// The pool's one spawn request: a new AI car (traffic or police, parked, police road block,
// bot) is created hidden, has its AI set up at the next pool update and is shown at the one
// after. While a request is in flight every further one is refused.

#include "ai/ai_road_pos.h"
#include "core/matrix44.h"

#include <cstdint>

class AiPool;
class AiVehicle;
class CarState;
struct VehicleResources;

class AiSpawnRequest {
public:
    static constexpr int32_t kKindTraffic = 0, kKindParked = 2, kKindRoadBlock = 3, kKindBot = 4;
    static constexpr int32_t kStateIdle = 0, kStateLoading = 1, kStateReady = 2, kStateCreating = 3,
                             kStateCreated = 4, kStateSetUp = 5;

    int32_t kind = kKindTraffic;
    int32_t state = kStateIdle;
    AiVehicle* vehicle = nullptr;
    CarState* car = nullptr;
    Matrix44 transform;
    AiRoadPos roadPosition;
    int32_t lane = 0;
    bool policeCar = false;
    int32_t botId = -1;
    int32_t colour = -1;
    const void* ownerEntity = nullptr;
    VehicleResources* resources = nullptr; // the bot car's, while they load
    AiPool* pool = nullptr;

    bool Idle() const { return state == kStateIdle; }
    // Creates the car (state 2 to 4, 0 with the vehicle freed on failure); true on success.
    bool Create();
    // Once per pool update: a loaded bot car is created, a created car set up, a set-up car shown.
    void Update();
    // Sets up the AI of the created car.
    void Finish();
    // Back to idle from any state: a created car is set up (registered), a set-up one shown, a
    // bot car's load waited for and dropped.
    void Cancel();
    // A traffic paint "TR_nn" on the car (from its colour rows, else drawn), stored as its
    // colour index, and a switch texture on a traffic display; answers the paint number.
    int32_t AssignTrafficPaint();

private:
    void Fail();
    void Show();
};

// The paint number a colour row's name gives: its last two characters read as a number and
// clamped to 1..11; 0 when the name is too short to give one.
int32_t AiTrafficPaintNumber(const char* colourName);
