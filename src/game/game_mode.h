#pragma once
// The least of the game-mode framework that the engine drives: the mode object, its
// managers and the frame loop that runs one mode until it ends.

#include <cstdint>
#include <vector>

class EngineInstance;
class Manager;

class GameMode {
public:
    static constexpr uint32_t kFadeFlagsVideoBumper = 0x30;

    GameMode() = default;
    GameMode(const GameMode&) = delete;
    GameMode& operator=(const GameMode&) = delete;
    virtual ~GameMode() = default;

    virtual bool Init(EngineInstance* instance) { return true; }
    virtual void Update(float delta, float time) {}
    virtual void PostUpdate() {}
    virtual void Release() {}
    virtual void DrawDebugMenu(float delta) {}

    // Runs one mode until it ends: init, managers, frame loop, release.
    static void Run(GameMode* mode, EngineInstance* instance);
    static void SetFadeFlags(GameMode* mode, uint32_t flags);

    // The mode ends after the current frame.
    void Exit() { exitRequested = true; }
    bool IsExitRequested() const { return exitRequested; }
    uint32_t GetFadeFlags() const { return fadeFlags; }

    // Managers are owned by the mode for as long as it runs; registering sets phase 0.
    void RegisterManager(Manager* manager);
    void UpdateManagers(float delta, float time, int32_t phase);
    const std::vector<Manager*>& GetManagers() const { return managers; }

private:
    std::vector<Manager*> managers;
    uint32_t fadeFlags = 0;
    bool exitRequested = false;
};

// The running mode, null between modes.
extern GameMode* gpRunningGameMode;

// Ends the running mode and the program.
void QuitGame();

// Counts frames and latches the count once per second of system time.
void UpdateFpsCounter(float systemTime);
uint32_t GetLatchedFps();
