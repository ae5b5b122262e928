#pragma once
// The engine instance with its service registry, game-mode loop and resource worker, and the
// program's entry, which the composition above the engine defines.

#include "core/logger.h"
#include "game_system.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class EngineInstance;
class GameMode;
class RunningMode;
class StreamedResource;
struct ResourceWorker;

// What a program composes its engine of. An instance built without one registers no service
// and builds no game mode.
struct EngineComposition {
    // Registers the services and runs the screens of the start (first-run set-up, boot
    // movies) up to the late services; false when the start failed. Unset: nothing registers.
    std::function<bool(EngineInstance& engine)> startServices;
    // Builds a game mode for an id; nullptr when the id has no mode class. Unset: no mode.
    std::function<RunningMode*(int32_t id)> createMode;
};

constexpr uint32_t kMaxCommandLineWords = 32;

// Process-wide argument vector (entry 0 empty) and count, kept for the whole run.
extern const char* gArgv[kMaxCommandLineWords];
extern uint32_t gArgc;

// Process-wide values set by the option handlers of this unit.
extern int32_t gStartGameMode;    // -1: none
extern char gExecutablePath[260]; // the retail game executable
extern char gProfileName[64];
extern char gOnlineHost[128];
extern bool gNoRunLock;
extern bool gWorldViewer;

// Exit codes of the game program.
constexpr int kExitNormal = 0;
constexpr int kExitAlreadyRunning = 1;
constexpr int kExitStartupFailed = 2;

// ---------------------------------------------------------------------------------------
// Defined by the program's composition (ruvane_app), above every service.

// Extracts the packed configuration files from the executable named by -executable into the
// working directory; false when it does not exist or the extraction fails.
bool AutoExtractAssets();

// The program entry: splits the command line and runs the engine.
int ProgramEntry(char* commandLine);
int EngineMain(const char** argv, uint32_t argc);

// The services and game modes of this program.
const EngineComposition& ProgramComposition();

// The game modes this program builds; ids without a mode class give nullptr.
GameMode* CreateGameMode(int32_t id);

// ---------------------------------------------------------------------------------------
// The engine instance (the kernel).

// Splits the raw command line in place into at most 32 words (entry 0 is the empty
// string). Only the blank separates words; double-quoted stretches keep their blanks
// and their quote characters. Returns the count.
uint32_t SplitCommandLine(char* commandLine, const char* words[kMaxCommandLineWords]);

// The first steps of EngineMain: sets the default online host, keeps the argument vector
// (at most 32 words), runs the option handlers in command-line order and, unless the log
// path is empty, opens the log.
// Copies the command line into the engine's words and parses the options; the log is not
// opened yet (the single-instance check comes first).
void EngineParseOptions(const char** argv, uint32_t argc);
void ParseOptionsAndStartLogging(const char** argv, uint32_t argc);

// Opens the log at the log path and logs the command line.
void StartLogging();

const char* GetVersionString();
const char* GetShortVersionString();

// Shows a message box captioned "Varossa" (stderr when no display can show it).
void ShowVarossaMessageBox(const char* text);

class EngineInstance {
public:
    static constexpr size_t kListCapacity = 64;
    static constexpr uint8_t kModeChangeLockBit = 1u << 7;
    static constexpr uint8_t kStageDone = 1u << 0;
    static constexpr uint8_t kStageServices = 1u << 1;
    static constexpr uint8_t kStageManagers = 1u << 2;

    // Builds a game mode for an id; nullptr when the id has no mode class.
    using GameModeFactory = std::function<RunningMode*(int32_t id)>;

    EngineInstance(const char** argv, uint32_t argc, EngineComposition engineComposition = {});
    ~EngineInstance();
    EngineInstance(const EngineInstance&) = delete;
    EngineInstance& operator=(const EngineInstance&) = delete;

    // Registration template: constructs T (or adopts existing), installs it, logs it and
    // appends it to both lists. On failure shows the registration message box.
    template <class T>
    bool RegisterService(T* existing, const char* className, const char* existingName);

    // Registers an already built service (the non-template core of the template).
    bool RegisterBuiltService(GameSystem* service, bool owned, const char* templateName);

    // Starts the composition's services, then tells each that the engine runs.
    bool Init();
    void UpdateServices(float delta, float time, int32_t group);
    void DrawServices(float delta);
    // The "Debug Menu" window (drawn by the debug service while F1 shows it).
    void DrawDebugMenu(float delta);
    void SetStartGameMode(int32_t modeId) { wishedGameMode = modeId; }

    void RequestGameMode(int32_t modeId);
    void Run();
    // Runs the mode loop only (the part of Run after start-up).
    void RunModeLoop();
    void Update(float delta, float time);

    // The resource worker.
    bool QueueResource(StreamedResource* resource);
    bool CancelResource(StreamedResource* resource);
    void DispatchResource();
    void FlushResources(bool oneJobOnly);
    bool IsWorkerIdle() const;
    StreamedResource* GetWorkerCurrentJob() const;
    uint32_t GetQueuedResourceCount() const;
    // Stops and joins the worker thread (also done by the destructor).
    void StopWorker();

    // Shutdown steps: release every service in reverse registration order.
    void ReleaseServices();

    void RequestExit() { exitFlag = true; }
    bool IsExitRequested() const { return exitFlag; }
    void SetModeChangeLock(bool locked)
    {
        modeChangeLock = locked ? uint8_t(modeChangeLock | kModeChangeLockBit) : uint8_t(modeChangeLock & ~kModeChangeLockBit);
    }
    bool IsModeChangeLocked() const { return (modeChangeLock & kModeChangeLockBit) != 0; }
    int32_t GetWishedGameMode() const { return wishedGameMode; }
    int32_t GetActiveGameMode() const { return activeGameMode; }
    int32_t GetPreviousGameMode() const { return previousGameMode; }
    int32_t GetActiveUpdateGroup() const { return activeUpdateGroup; }
    uint8_t GetUpdateStage() const { return updateStage; }
    float GetFrameDelta() const { return frameDelta; }
    float GetFrameTime() const { return frameTime; }
    const std::vector<GameSystem*>& GetUpdateList() const { return updateList; }
    const std::vector<GameSystem*>& GetRegistrationList() const { return registrationList; }
    char* GetServiceNameFilter() { return serviceNameFilter; }

    void SetGameModeFactory(GameModeFactory factory) { modeFactory = std::move(factory); }
    static bool IsLoginReentryPending();
    static void SetLoginReentryPending(bool pending);

    // The car-state service updates before the car display: when both are listed with the
    // car state at or after the car display, it moves to just before it.
    static void MoveCarStateBeforeCarDisplay(std::vector<GameSystem*>& list, GameSystem* carState,
                                             GameSystem* carDisplay);
    // The same rule over this instance's update list.
    void ApplyCarStateRule(GameSystem* carState, GameSystem* carDisplay);

private:
    std::vector<GameSystem*> updateList;
    std::vector<GameSystem*> registrationList;
    uint32_t argumentCount = 0;
    const char** argumentVector = nullptr;
    uint8_t modeChangeLock = 0;
    bool exitFlag = false;
    int32_t wishedGameMode = 0;
    int32_t activeGameMode = 0;
    int32_t previousGameMode = -1;
    int32_t activeUpdateGroup = 0;
    float frameDelta = 0.0f;
    float frameTime = 0.0f;
    uint8_t updateStage = 0;
    std::unique_ptr<ResourceWorker> worker;
    char serviceNameFilter[256] = {};
    GameModeFactory modeFactory;
    EngineComposition composition;
};

extern EngineInstance* gpEngineInstance;

// Replaces the mode factory of the instances built from now on (test harnesses).
void SetGameModeFactoryOverride(EngineInstance::GameModeFactory factory);

template <class T>
bool EngineInstance::RegisterService(T* existing, const char* className, const char* existingName)
{
    std::string name = std::string("registerService<") + className + ">(";
    if (existingName)
        name += std::string(" ") + existingName + " ";
    name += ")";
    GameSystem* service = existing ? static_cast<GameSystem*>(existing) : new T();
    return RegisterBuiltService(service, existing == nullptr, name.c_str());
}

// registerService<T>(), and registerService<T>( gpT ) with an existing object.
#define REGISTER_SERVICE(instance, T) (instance).RegisterService<T>(nullptr, #T, nullptr)
#define REGISTER_EXISTING_SERVICE(instance, T, pointer) (instance).RegisterService<T>((pointer), #T, #pointer)
