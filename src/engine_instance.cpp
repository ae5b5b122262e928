// The engine instance: the command line and its options, the log, the service registry, the
// start and the game-mode loop. What services and modes there are, the program's composition
// says (EngineComposition).
#include "krv_instance.h"
#include "game_mode_builds.h"

#include "core/arg_parser.h"
#include "core/logger.h"
#include "game_mode_table.h"
#include "gs_intro_pool.h"
#include "mode_loop_followers.h"
#include "platform/message_box.h"
#include "resource_worker.h"
#include "running_mode.h"
#include "ruvane_build_version.h"
#include "streamed_resource.h"
#include "system/ka_sys.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

// Word 0 stands for the program's own name and stays empty, so the count starts at 1 and readers
// of the options begin at index 1.
const char* gArgv[kMaxCommandLineWords] = {""};
uint32_t gArgc = 1;

// -1 means that no start mode was asked for; RunModeLoop then leaves activeGameMode as it is.
int32_t gStartGameMode = -1;
char gExecutablePath[260] = "Varossa.exe";
char gProfileName[64] = "";
char gOnlineHost[128] = "";
bool gNoRunLock = false;
bool gWorldViewer = false;

EngineInstance* gpEngineInstance = nullptr;

namespace {

// The endpoint of the online service; the service is inert on this platform.
constexpr const char* kDefaultOnlineHost = "127.0.0.1";

// Set when the login mode ends and read when it is entered again, so that a second login restarts
// the services.
bool gLoginReentryPending = false;
EngineInstance::GameModeFactory gModeFactoryOverride;

// strncpy writes no terminator when the source fills the room, hence the explicit one. A null
// value gives an empty string, and size must be at least 1.
void CopyBounded(char* destination, size_t size, const char* value)
{
    std::strncpy(destination, value ? value : "", size - 1);
    destination[size - 1] = '\0';
}

void SetStartModeFromCommandLine(const char* value)
{
    // A mode id outside the table is refused here, so it never indexes the table later.
    const int32_t id = std::atoi(value ? value : "");
    if (!IsValidGameModeId(id)) {
        LOG_WARN("GameMode override (from command line) ignored: '%s' is not a game mode id (0 to %d)\n",
                 value ? value : "", kGameModeCount - 1);
        return;
    }
    gStartGameMode = id;
    LOG_INFO("GameMode override (from command line) => '%s'\n", GetGameModeName(id));
}

// Options owned by this unit, registered while the program loads.
const ArgRegistration kOptions[] = {
    {"break_on_assert_failure", [](const char*) { GetLogSettings().breakOnAssertFailure = true; }},
    {"disable_assert", [](const char*) { GetLogSettings().disableAssert = true; }},
    {"executable", [](const char* v) { CopyBounded(gExecutablePath, sizeof gExecutablePath, v); }},
    {"gm", [](const char* v) { SetStartModeFromCommandLine(v); }},
    {"log", [](const char* v) { LogSetPath(v); }},
    {"silent", [](const char*) { GetLogSettings().silent = true; }},
    {"logtransient", [](const char*) { GetLogSettings().logTransient = true; }},
    {"verbose", [](const char*) { LogSetVerbose(true); }},
    {"nofocuspause", [](const char*) { gSysNoFocusPause = true; }},
    {"nolog", [](const char*) { LogSetPath(""); }},
    {"norunlock", [](const char*) { gNoRunLock = true; }},
    {"orb",
     [](const char* v) {
         CopyBounded(gOnlineHost, sizeof gOnlineHost, v);
         LOG_INFO("ORB set to '%s'\n", gOnlineHost);
     }},
    {"profile",
     [](const char* v) {
         CopyBounded(gProfileName, sizeof gProfileName, v);
         LOG_INFO("Profile override (from command line) => '%s'\n", gProfileName);
     }},
    {"freeride", [](const char*) { gStartGameMode = GM_FREE_RIDE; }},
    {"carshowcase", [](const char*) { gStartGameMode = GM_CAR_SHOWCASE; }},
    {"worldviewer",
     [](const char*) {
         // The world viewer is the sandbox mode plus a flag, so both must be set together.
         gStartGameMode = GM_SANDBOX;
         gWorldViewer = true;
     }},
    {"cinviewer", [](const char*) { gStartGameMode = GM_CIN_VIEWER; }},
    {"login", [](const char*) { gStartGameMode = GM_LOGIN; }},
    {"boattour", [](const char*) { gStartGameMode = GM_BOATTOUR; }},
};


} // namespace

// ---------------------------------------------------------------------------------------
// Program entry and engine main

uint32_t SplitCommandLine(char* commandLine, const char* words[kMaxCommandLineWords])
{
    // Splits in place: blanks become terminators and the words point into commandLine, which must
    // therefore stay alive and writable. The line `a "b c" d` gives count 4: the empty word 0,
    // then a, "b c" with its quotes kept, and d.
    words[0] = "";
    uint32_t count = 1;
    if (!commandLine)
        return count;
    char* cursor = commandLine;
    while (*cursor != '\0' && count < kMaxCommandLineWords) {
        while (*cursor == ' ')
            *cursor++ = '\0';
        if (*cursor == '\0')
            break;
        words[count++] = cursor;
        if (count == kMaxCommandLineWords)
            break; // the last word keeps the rest of the line
        // Scan the word; quoted stretches keep their blanks.
        while (*cursor != '\0' && *cursor != ' ') {
            // Blanks between quotes do not end the word. A quote that is never closed runs to the
            // end of the line.
            if (*cursor == '"') {
                ++cursor;
                while (*cursor != '\0' && *cursor != '"')
                    ++cursor;
                if (*cursor == '"')
                    ++cursor;
                continue;
            }
            ++cursor;
        }
    }
    return count;
}

void StartLogging()
{
    if (!LogOpen(GetLogSettings().path))
        return;
    // Word 0 is left out, as it carries no option.
    std::string line;
    for (uint32_t i = 1; i < gArgc; ++i) {
        line += gArgv[i];
        line += ' ';
    }
    LogMessage("Command line: %s\n\n", line.c_str());
}

const char* GetVersionString()
{
    return "Ruvane v0.1 " RUVANE_BUILD_COMMIT;
}

const char* GetShortVersionString()
{
    return "v0.1 " RUVANE_BUILD_COMMIT;
}

void ShowVarossaMessageBox(const char* text)
{
    platform::ShowMessageBox("Varossa", text);
}

void EngineParseOptions(const char** argv, uint32_t argc)
{
    // The default goes in before the parse, so that the "orb" option can replace it.
    CopyBounded(gOnlineHost, sizeof gOnlineHost, kDefaultOnlineHost);
    if (argc > kMaxCommandLineWords)
        argc = kMaxCommandLineWords;
    // Only the pointers are copied, so the caller's strings must outlive the options. Slots past
    // the count become null, which leaves no words of an earlier call behind.
    for (uint32_t i = 0; i < kMaxCommandLineWords; ++i)
        gArgv[i] = i < argc ? argv[i] : nullptr;
    gArgc = argc;

    ArgParser::Instance().Parse(gArgv, gArgc);
}

void ParseOptionsAndStartLogging(const char** argv, uint32_t argc)
{
    // The options must run before the log opens, because "log" and "nolog" set the path that is
    // tested next.
    EngineParseOptions(argv, argc);
    if (GetLogSettings().path[0] != '\0')
        StartLogging();
}

// ---------------------------------------------------------------------------------------
// Engine instance: construction, registry and shutdown

EngineInstance::EngineInstance(const char** argv, uint32_t argc, EngineComposition engineComposition)
    : argumentCount(argc), argumentVector(argv), worker(std::make_unique<ResourceWorker>()),
      composition(std::move(engineComposition))
{
    updateList.reserve(kListCapacity);
    registrationList.reserve(kListCapacity);
    // The override is taken once, here: SetGameModeFactoryOverride has to be called before the
    // instance is built to have an effect on its loop.
    modeFactory = gModeFactoryOverride ? gModeFactoryOverride : composition.createMode;
    ASSERT(gpEngineInstance == nullptr);
    gpEngineInstance = this;
}

EngineInstance::~EngineInstance()
{
    // The worker is stopped while the services still exist; only then are they released.
    exitFlag = true;
    StopWorker();
    ReleaseServices();
    if (gpEngineInstance == this)
        gpEngineInstance = nullptr;
}

// Releases in the reverse of the registration order, so a service goes before those it was
// registered after. This needs its own list, since ApplyCarStateRule may have reordered
// updateList. Services that are not owned are released but not deleted.
void EngineInstance::ReleaseServices()
{
    while (!registrationList.empty()) {
        GameSystem* service = registrationList.back();
        registrationList.pop_back();
        service->Release();
        if (service->IsOwned())
            delete service;
    }
    updateList.clear();
}

// Takes over an owned service even on failure: it is deleted when Init refuses, so the caller must
// not touch the pointer after false. The service enters both lists only after Init succeeds, which
// keeps OnStart, Update and Release away from one that never got ready.
bool EngineInstance::RegisterBuiltService(GameSystem* service, bool owned, const char* templateName)
{
    service->SetNotOwned(!owned);
    if (!service->Init(this)) {
        if (owned)
            delete service;
        std::string text = std::string(templateName) + " failed!\n";
        text += "Check ruvane.log for more infos.\n";
        text += "Please report this problem on the Ruvane issue tracker and attach ruvane.log.";
        ShowVarossaMessageBox(text.c_str());
        return false;
    }
    LOG_INFO("Succesfully registered service '%s'\n", service->GetName());
    updateList.push_back(service);
    registrationList.push_back(service);
    return true;
}

void EngineInstance::ApplyCarStateRule(GameSystem* carState, GameSystem* carDisplay)
{
    MoveCarStateBeforeCarDisplay(updateList, carState, carDisplay);
}

void EngineInstance::MoveCarStateBeforeCarDisplay(std::vector<GameSystem*>& list, GameSystem* carState,
                                                  GameSystem* carDisplay)
{
    // Example: [display, x, state] becomes [state, display, x]. A list where the state already
    // comes first, or where either service is missing, stays as it is, so calling this twice does
    // no harm.
    if (!carState || !carDisplay)
        return;
    auto state = std::find(list.begin(), list.end(), carState);
    auto display = std::find(list.begin(), list.end(), carDisplay);
    if (state == list.end() || display == list.end() || state < display)
        return;
    list.erase(state);
    list.insert(std::find(list.begin(), list.end(), carDisplay), carState);
}

bool EngineInstance::Init()
{
    LOG_INFO("Initializing Ruvane version '%s'...\n", GetVersionString());
    // A composition without a start function is allowed and simply registers nothing here. OnStart
    // waits until startServices has returned, so the services it registered are all present by
    // then.
    if (composition.startServices && !composition.startServices(*this))
        return false;
    for (GameSystem* service : updateList)
        service->OnStart();
    return true;
}

void EngineInstance::UpdateServices(float delta, float time, int32_t group)
{
    // The group must match exactly. Note the argument order: the service's Update takes the time
    // first and the delta second, the reverse of this method.
    for (GameSystem* service : updateList)
        if (service->GetUpdateGroup() == group && !service->IsDisabled())
            service->Update(time, delta);
}

void EngineInstance::DrawServices(float delta)
{
    for (GameSystem* service : updateList)
        if (!service->IsDisabled())
            service->Draw(delta);
}

// ---------------------------------------------------------------------------------------
// Game-mode loop

bool EngineInstance::IsLoginReentryPending()
{
    return gLoginReentryPending;
}

void EngineInstance::SetLoginReentryPending(bool pending)
{
    gLoginReentryPending = pending;
}

// Only records the wish; RunModeLoop acts on it after the current mode's Run returns. Going from 3
// to 5 leaves previousGameMode at 3, and asking for 5 once more keeps it at 3 rather than
// overwriting it with 5.
void EngineInstance::RequestGameMode(int32_t modeId)
{
    if (IsModeChangeLocked()) {
        LOG_WARN("Failed to submit GM change: GM change already in progress!\n");
        return;
    }
    if (modeId != activeGameMode)
        previousGameMode = activeGameMode;
    activeGameMode = modeId;
}

void EngineInstance::Run()
{
    if (!Init()) {
        ShowVarossaMessageBox("Fatal: failed to initialize engine instance\n");
        return;
    }
    RunModeLoop();
}

void EngineInstance::RunModeLoop()
{
    TellModeLoopStarting();
    // A start mode beyond the intro and the login does not need the intro's resources, so they go
    // before the first mode is built.
    if (gStartGameMode != -1 && gStartGameMode != GM_LOGIN && gStartGameMode != GM_INTRO)
        ReleaseIntroResources();
    if (gProfileName[0] != '\0')
        TellStartupProfileNamed(gProfileName);
    if (gStartGameMode != -1)
        RequestGameMode(gStartGameMode);

    while (!exitFlag) {
        // The id is kept for the whole turn, because activeGameMode may already name the next mode
        // when Run returns, while the clean-up below concerns the one that has just ended.
        const int32_t id = activeGameMode;
        if (id == GM_LOGIN && gLoginReentryPending) {
            // Services stop in reverse update order and start again in forward order, so the later
            // ones stop before those ahead of them.
            for (auto it = updateList.rbegin(); it != updateList.rend(); ++it)
                (*it)->OnStop();
            for (GameSystem* service : updateList)
                service->OnStart();
        }
        // An id outside the table never reaches the factory; it ends in the same fatal message as
        // a mode that the factory does not build.
        RunningMode* mode = IsValidGameModeId(id) && modeFactory ? modeFactory(id) : nullptr;
        if (!mode)
            FATAL("GAME MODE '%s' (%u) IS NOT IMPLEMENTED!\n", IsValidGameModeId(id) ? GetGameModeName(id) : "",
                  unsigned(id));
        if (id == GM_LIVING && AnyFollowerHoldsIntroResources())
            ReleaseIntroResources();
        LOG_INFO("Switching to game mode '%s'...\n", GetGameModeName(id));
        if (id == GM_VIDEO_BUMPER)
            mode->SetFadeFlags(RunningMode::kFadeFlagsVideoBumper);
        mode->Run(this);
        // The loop owns the mode, so nothing may keep a pointer to it past this point.
        delete mode;

        if (id == GM_INTRO)
            ReleaseIntroResources();
        // Here activeGameMode is the mode that follows the login. Leaving for the video bumper
        // keeps the services running at the next login; any other successor makes that login
        // restart them.
        if (id == GM_LOGIN)
            gLoginReentryPending = activeGameMode != GM_VIDEO_BUMPER;
        // What the mode left pending is written now (or dropped where no save belongs).
        TellModeEnded();
    }
    // Quitting keeps the career as it was played up to here (the pending save the mode's end
    // asked for among it), written before the services go.
    TellModeLoopEnded();
    LOG_DEBUG("Exit requested\n");
}

// One frame in fixed order: services of group -1, services of the active group, the running mode,
// then its managers. kStageDone is cleared when the services or managers stage begins and set when
// it ends, so code called in between can tell where the frame stands. The mode's own Update runs
// with the services stage marked done.
void EngineInstance::Update(float delta, float time)
{
    TellFrameStarting();
    UpdateServices(delta, time, -1);
    updateStage = uint8_t((updateStage & ~(kStageDone | kStageManagers)) | kStageServices);
    frameDelta = delta;
    frameTime = time;
    UpdateServices(delta, time, activeUpdateGroup);
    updateStage |= kStageDone;
    if (gpRunningMode)
        gpRunningMode->Update(delta, time);
    updateStage = uint8_t((updateStage & ~(kStageDone | kStageServices)) | kStageManagers);
    frameDelta = delta;
    frameTime = time;
    if (gpRunningMode)
        gpRunningMode->UpdateManagers(delta, time, activeUpdateGroup);
    updateStage |= kStageDone;
}

void SetGameModeFactoryOverride(EngineInstance::GameModeFactory factory)
{
    gModeFactoryOverride = std::move(factory);
}

bool EngineBuildsGameMode(int32_t id)
{
    if (!IsValidGameModeId(id))
        return false;
    // An override counts as able to build every valid id, since it replaces the built-in choice
    // altogether.
    return gModeFactoryOverride || IsGameModeBuilt(id);
}
