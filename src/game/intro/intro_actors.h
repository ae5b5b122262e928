#pragma once
// The intro's own cinematic actors. Its cinematics name cars ("_D_CAR"), wheel parts
// ("_Fork_", "_Disc_") and a few avatars that no scenario bank holds; the intro lends them.
// Four car slots are addressed by the fourth character of an actor name ("0" to "3"); a car
// is made on its first use, shared by every cinematic that names its slot, handed between
// cinematic and automatic driving as uses come and go, and destroyed with its last
// reference. Everything runs on the main thread; physics changes take the physics lock.

#include "game/cinematic/cin_res_collection.h"

#include <cstdint>
#include <functional>

class CarState;
class EntityAvatar;

struct IntroCarSlot {
    // The name of the actor that made or last took the car (empty when none).
    char actorName[32] = {};
    int32_t references = 0;
    int32_t uses = 0;
    CarState* car = nullptr;
    // Set while a cinematic drives the slot, with an actor of it attached to the car (the
    // collection's actor slot keeps the car link and drops it at its reset).
    uint8_t runtimeFlag = 0;
    bool objectAttached = false;
    int32_t propCount = 0;
    // The cinematics runtime's record of the car's parts and pose.
    CinIntroCarRecord record;
};

struct IntroPropRecord {
    char actorName[32] = {};
    IntroCarSlot* carSlot = nullptr;
    int32_t index = -1;
    bool used = false;
};

// A test seam: what making, driving and destroying an intro car takes from the car-state service; tests
// put fakes in.
struct IntroCarTestSeam {
    std::function<CarState*(int32_t carId)> create;
    std::function<void(CarState* car)> destroy;
    // 1 player driving, 2 automatic driving.
    std::function<void(CarState* car, uint8_t driveBy)> setDriveBy;
};
IntroCarTestSeam& GetIntroCarTestSeam();
// Fills each empty car hook from the car-state service and the physics vehicles (the intro
// does when it is built).
void FillIntroCarHooks();

class IntroActors {
public:
    static constexpr int32_t kCarSlots = 4;
    static constexpr int32_t kPropRecords = 96;
    static constexpr int32_t kMaxPropsPerSlot = 8;
    static constexpr int32_t kAvatarVariants = 3;

    IntroCarSlot slots[kCarSlots];
    IntroPropRecord props[kPropRecords];
    // Never filled: nothing lends the intro's on-foot, motorbike and third avatars yet, so
    // such an actor stays unbound.
    EntityAvatar* variantAvatars[kAvatarVariants] = {};
};

// The live intro's actors (null without a live intro); the intro mode sets it.
extern IntroActors* gpIntroActors;

IntroCarSlot* FindIntroCarSlot(const char* name);
IntroCarSlot* AcquireIntroCar(const void* owner, const char* name, bool* created);
CarState* CreateIntroCar(const void* owner, int32_t carId, IntroCarSlot& slot);
void ReleaseIntroCar(const void* owner, IntroCarSlot& slot);
IntroPropRecord* AcquireIntroProp(const void* owner, const char* name);
// Variant 0 on foot, 1 "_IntroMoto", 2 "_IntroSG"; with one more avatar-bank reference.
EntityAvatar* GetIntroAvatar(int32_t variant);

// Binds a cinematic actor the intro lends (an intro car or one of its parts); false when
// it lends none. Installed as the cinematics runtime's intro hooks while an intro lives.
bool ResolveIntroActor(const void* owner, const char* name, CinActorSlot& slot);
void ReleaseIntroActor(const void* owner, const char* name);
