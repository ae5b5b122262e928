#pragma once
// The intro memory pool: one heap block carved at fixed offsets by the intro mode, the
// streamed spot banks and the car display's intro cars, each at a time when the others
// do not use it. Also the release of what the intro kept ready.

#include "game_system.h"

#include <cstddef>
#include <cstdint>

class GSIntroPool : public GameSystem {
public:
    static constexpr size_t kPoolSize = 64526444;
    static constexpr size_t kIntroArenaSize = 20484704;
    static constexpr size_t kSpotBlockSize = 3670016;
    static constexpr size_t kCarDisplayOffset = 11010048;

    GSIntroPool();
    ~GSIntroPool() override;

    const char* GetName() const override { return "GSIntroPool"; }
    bool Init(EngineInstance* engineInstance) override;
    void Release() override;

    uint8_t* GetPool() const { return pool; }
    // A block of the pool; null when the pool is missing or the block would end past it.
    uint8_t* Carve(size_t offset, size_t size) const;
    uint8_t* GetIntroArena() const { return Carve(0, kIntroArenaSize); }
    uint8_t* GetSpotBlock(uint32_t spotIndex) const;
    uint8_t* GetCarDisplayBlock() const { return Carve(kCarDisplayOffset, kPoolSize - kCarDisplayOffset); }

private:
    uint8_t* pool = nullptr;
};

extern GSIntroPool* gpIntroPool;
extern GSIntroPool gIntroPool; // the static instance, registered as an existing object

// What releasing the intro touches in the services that kept something ready for it (the
// car display's intro cars, the AI's frozen simulation, the world's spot stream): each
// registers a follower for the time it exists and is told in rank order. With none
// registered the release does nothing.
class IntroReleaseFollower {
public:
    virtual ~IntroReleaseFollower() = default;
    virtual void FollowIntroRelease() = 0;
};

// The ranks of the program's followers, in the order they are told: the intro cars give their
// memory back before the AI simulation runs again and the spot stream starts over.
constexpr int kIntroReleaseCars = 0;
constexpr int kIntroReleaseAiSimulation = 1;
constexpr int kIntroReleaseSpotStream = 2;

// A follower is registered for exactly its lifetime; one of equal rank goes after the others.
void AddIntroReleaseFollower(IntroReleaseFollower* follower, int rank);
void RemoveIntroReleaseFollower(IntroReleaseFollower* follower);

// Tells the followers registered when the call begins.
void ReleaseIntroResources();
