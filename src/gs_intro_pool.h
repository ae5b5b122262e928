#pragma once
// The intro memory pool: one heap block carved at fixed offsets by the intro mode, the
// streamed spot banks and the car display's intro cars, each at a time when the others
// do not use it. Also the release of what the intro kept ready.

#include "game_system.h"

#include <cstddef>
#include <cstdint>
#include <functional>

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

// What releasing the intro touches in other subsystems; each sets its hook when it exists.
struct IntroReleaseHooks {
    std::function<void()> releaseIntroCars;       // the car display service
    std::function<void()> clearAISimulation;      // the AI service's simulation switch
    std::function<void()> resetSpotStream;        // the world streaming manager's spot stream
};
IntroReleaseHooks& GetIntroReleaseHooks();

void ReleaseIntroResources();
