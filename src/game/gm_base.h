#pragma once
// The game-mode framework: the mode object with its life cycle (window wait, set-up, wait
// frames, fade-in, frame loop, fade-out to the loading screen, tear-down), the managers it
// drives and the program-wide state of the running mode.

#include "running_mode.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class DrawList;
class EngineInstance;
class FlashPlayer;
class Manager;

class GameMode : public RunningMode {
public:
    // Scene rows of the fade quads.
    static constexpr uint32_t kSceneBefore2D = 73;
    static constexpr uint32_t kSceneAfter2D = 75;

    GameMode();
    GameMode(const GameMode&) = delete;
    GameMode& operator=(const GameMode&) = delete;
    virtual ~GameMode();

    virtual bool Init(EngineInstance* instance) { return true; }
    virtual void Start() {}
    virtual void Draw(float delta, float time) {}
    virtual void Stop() {}
    virtual void Release() {}
    // A movie message (four-character code) offered to the mode first; true when consumed.
    virtual bool OnFlashMessage(uint32_t message, FlashPlayer* movie) { return false; }

    // Runs one mode's whole life; the engine instance passes itself.
    static void Run(GameMode* mode, EngineInstance* instance);
    void Run(EngineInstance* instance) override { Run(this, instance); }
    static void SetFadeFlags(GameMode* mode, uint32_t flags);
    using RunningMode::SetFadeFlags;

    // One update step through the engine instance.
    void StepFrame(float delta, float time);
    void UpdateManagers(float delta, float time, int32_t phase) override;
    void RegisterManager(Manager* manager);
    void RegisterManagerFirst(Manager* manager);

    void FadeIn();
    bool FadeOutToLoading();

    void SetDrawing(bool draw) { SetFlag(kFlagDraw, draw); }
    bool IsDrawing() const { return (flags & kFlagDraw) != 0; }
    float GetFadeDuration() const { return fadeDuration; }
    void SetFadeDuration(float milliseconds) { fadeDuration = milliseconds; }
    uint32_t GetWaitFrames() const { return waitFrames; }
    void SetWaitFrames(uint32_t frames) { waitFrames = frames; }
    const std::vector<Manager*>& GetManagers() const { return managers; }
    DrawList* GetFadeList() const { return fadeList.get(); }
    // The alpha of the last fade quad built (0 transparent, 255 black).
    uint8_t GetLastFadeAlpha() const { return lastFadeAlpha; }

private:
    // One drawn frame as the fades run it; false when the render module has stopped.
    bool RunFadeFrame(float delta, float time);
    void BuildFadeQuad(uint32_t scene, float depth, uint8_t alpha);
    void LogRegistration(Manager* manager, bool first);

    float fadeDuration = 1000.0f;
    uint32_t waitFrames = 60;
    std::unique_ptr<DrawList> fadeList;
    std::vector<Manager*> managers;
    EngineInstance* runningInstance = nullptr;
    uint8_t lastFadeAlpha = 0;
};

// The current game mode (set by its constructor, cleared by its destructor).
extern GameMode* gpGameMode;

// The render frame the life cycle runs (the render module's when unset); tests answer 0 or 4.
void SetGameModeRenderFrameHook(std::function<uint32_t(bool draw)> hook);

// The built-in loading text for a Windows primary language id.
const char* GetBuiltInLoadingText(int32_t primaryLanguage);
