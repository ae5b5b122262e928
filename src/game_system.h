#pragma once
// Base classes of the long-lived objects: services (GameSystem) and the managers of a
// game mode (Manager).

#include <cstdint>

class EngineInstance;

// A service: one object per service, registered with the engine instance at start-up,
// updated and drawn every frame, released at exit. Concrete services publish themselves
// in their own process-wide pointer (gpTimer, gpSystem ...) in their constructor.
class GameSystem {
public:
    static constexpr uint8_t kFlagDisabled = 1u << 0;
    static constexpr uint8_t kFlagNotOwned = 1u << 1;

    GameSystem() = default;
    GameSystem(const GameSystem&) = delete;
    GameSystem& operator=(const GameSystem&) = delete;
    virtual ~GameSystem() = default;

    virtual const char* GetName() const { return "NoName"; }
    virtual bool Init(EngineInstance* engineInstance);
    // Services receive the accumulated game time first and the frame delta second.
    virtual void Update(float time, float delta) {}
    virtual void Draw(float delta) {}
    virtual void Release() = 0;
    virtual void OnStop() {}
    virtual void OnStart();
    virtual void DrawDebug(float delta) { debugPanel = false; }

    int32_t GetUpdateGroup() const { return updateGroup; }
    bool IsDisabled() const { return (flags & kFlagDisabled) != 0; }
    void SetDisabled(bool disabled) { flags = disabled ? uint8_t(flags | kFlagDisabled) : uint8_t(flags & ~kFlagDisabled); }
    bool IsOwned() const { return (flags & kFlagNotOwned) == 0; }
    void SetNotOwned(bool notOwned) { flags = notOwned ? uint8_t(flags | kFlagNotOwned) : uint8_t(flags & ~kFlagNotOwned); }
    bool HasDebugPanel() const { return debugPanel; }
    EngineInstance* GetInstance() const { return instance; }

protected:
    EngineInstance* instance = nullptr;
    int32_t updateGroup = -1;
    uint8_t flags = 0;
    bool debugPanel = true;
};

// The world-streaming refresh that the base OnStart triggers. The world service installs
// it when it exists; until then a start refreshes nothing.
using StreamingRefreshHook = void (*)();
void SetStreamingRefreshHook(StreamingRefreshHook hook);

// A manager: part of a game mode, built, registered and driven for as long as the mode runs.
// Managers receive (delta, time): the reverse of services.
class Manager {
public:
    Manager() = default;
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;
    virtual ~Manager() = default;

    virtual const char* GetName() const { return "NoName"; }
    virtual void Update(float delta, float time) {}
    virtual bool Init(EngineInstance* engineInstance) { return true; }
    virtual void Start() {}
    virtual void Draw() {}
    virtual void Stop() {}
    virtual void Release() {}

    int32_t GetUpdatePhase() const { return updatePhase; }
    void SetUpdatePhase(int32_t phase) { updatePhase = phase; }

private:
    int32_t updatePhase = 0;
};
