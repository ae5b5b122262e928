#pragma once
// The game-mode framework: the mode object with its life cycle (window wait, set-up, wait
// frames, fade-in, frame loop, fade-out to the loading screen, tear-down), the managers it
// drives and the program-wide state of the running mode.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class DrawList;
class EngineInstance;
class FlashPlayer;
class Manager;

class GameMode {
public:
    // Fade flags word.
    static constexpr uint32_t kFadeWaitFrames = 1u << 0;
    static constexpr uint32_t kFadeInBefore2D = 1u << 1;
    static constexpr uint32_t kFadeOutBefore2D = 1u << 2;
    static constexpr uint32_t kFadeInAfter2D = 1u << 3;
    static constexpr uint32_t kFadeOutAfter2D = 1u << 4;
    static constexpr uint32_t kFadeLoadingScreen = 1u << 5;
    static constexpr uint32_t kFadeFlagsDefault = 57;
    static constexpr uint32_t kFadeFlagsVideoBumper = 48;

    // Flags byte.
    static constexpr uint8_t kFlagExit = 1u << 0;
    static constexpr uint8_t kFlagPaused = 1u << 1;
    static constexpr uint8_t kFlagDraw = 1u << 4;
    static constexpr uint8_t kFlagSaveWaiting = 1u << 5;
    static constexpr uint8_t kFlagFadesAdvance = 1u << 6;

    // Scene rows of the fade quads.
    static constexpr uint32_t kSceneBefore2D = 73;
    static constexpr uint32_t kSceneAfter2D = 75;

    GameMode();
    GameMode(const GameMode&) = delete;
    GameMode& operator=(const GameMode&) = delete;
    virtual ~GameMode();

    virtual bool Init(EngineInstance* instance) { return true; }
    virtual void Start() {}
    virtual void Update(float delta, float time) {}
    virtual void Draw(float delta, float time) {}
    virtual void Stop() {}
    virtual void Release() {}
    // A movie message (four-character code) offered to the mode first; true when consumed.
    virtual bool OnFlashMessage(uint32_t message, FlashPlayer* movie) { return false; }
    virtual void DrawDebugMenu(float delta) {}

    // Runs one mode's whole life; the engine instance passes itself.
    static void Run(GameMode* mode, EngineInstance* instance);
    static void SetFadeFlags(GameMode* mode, uint32_t flags);
    void SetFadeFlags(uint32_t flags) { fadeFlags = flags; }

    // One update step through the engine instance.
    void StepFrame(float delta, float time);
    void UpdateManagers(float delta, float time, int32_t phase);
    void RegisterManager(Manager* manager);
    void RegisterManagerFirst(Manager* manager);

    void FadeIn();
    bool FadeOutToLoading();

    // The loop ends after this frame (unless paused).
    void Exit() { flags |= kFlagExit; }
    bool IsExitRequested() const { return (flags & kFlagExit) != 0; }
    void SetPaused(bool paused) { SetFlag(kFlagPaused, paused); }
    bool IsPaused() const { return (flags & kFlagPaused) != 0; }
    void SetDrawing(bool draw) { SetFlag(kFlagDraw, draw); }
    bool IsDrawing() const { return (flags & kFlagDraw) != 0; }
    void SetFadesAdvance(bool advance) { SetFlag(kFlagFadesAdvance, advance); }
    uint8_t GetFlags() const { return flags; }
    uint32_t GetFadeFlags() const { return fadeFlags; }
    float GetFadeDuration() const { return fadeDuration; }
    void SetFadeDuration(float milliseconds) { fadeDuration = milliseconds; }
    uint32_t GetWaitFrames() const { return waitFrames; }
    void SetWaitFrames(uint32_t frames) { waitFrames = frames; }
    int32_t GetModeId() const { return modeId; }
    void SetModeId(int32_t id) { modeId = id; }
    const std::vector<Manager*>& GetManagers() const { return managers; }
    DrawList* GetFadeList() const { return fadeList.get(); }
    // The alpha of the last fade quad built (0 transparent, 255 black).
    uint8_t GetLastFadeAlpha() const { return lastFadeAlpha; }

private:
    void SetFlag(uint8_t bit, bool on) { flags = on ? uint8_t(flags | bit) : uint8_t(flags & ~bit); }
    // One drawn frame as the fades run it; false when the render module has stopped.
    bool RunFadeFrame(float delta, float time);
    void BuildFadeQuad(uint32_t scene, float depth, uint8_t alpha);
    void LogRegistration(Manager* manager, bool first);

    uint32_t fadeFlags = kFadeFlagsDefault;
    float fadeDuration = 1000.0f;
    uint32_t waitFrames = 60;
    int32_t modeId = -1;
    std::unique_ptr<DrawList> fadeList;
    std::vector<Manager*> managers;
    uint8_t flags = kFlagDraw | kFlagFadesAdvance;
    EngineInstance* runningInstance = nullptr;
    uint8_t lastFadeAlpha = 0;
};

// The current game mode (set by its constructor, cleared by its destructor).
extern GameMode* gpGameMode;

// Set while the GENERAL movie shows its loading label; the fade-in clears it.
extern bool gLoadingScreenShown;

// Ends the running mode and, after it, the program.
void QuitGame();

// The render frame the life cycle runs (the render module's when unset); tests answer 0 or 4.
void SetGameModeRenderFrameHook(std::function<uint32_t(bool draw)> hook);

// The built-in loading text for a Windows primary language id.
const char* GetBuiltInLoadingText(int32_t primaryLanguage);
