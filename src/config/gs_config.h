#pragma once
// The configuration service: the system-wide settings read from the retail command files,
// the registry of every command, the command-file reader and the token parsers that the
// command handlers take their arguments apart with.

#include "game_system.h"
#include "render_configuration_listener.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>

// displayFlags
constexpr uint8_t kDisplayWideScreen = 1u << 0;
constexpr uint8_t kDisplayWindowed = 1u << 1;
constexpr uint8_t kDisplayInvertMouse = 1u << 2;
constexpr uint8_t kDisplayMoviesEnabled = 1u << 3;
constexpr uint8_t kDisplayAutoConnectFreeride = 1u << 4;
constexpr uint8_t kDisplayHdri = 1u << 5;
constexpr uint8_t kDisplayKeepAlive = 1u << 7;
// loadFlags
constexpr uint8_t kLoadHdrWeatherSet = 1u << 0;
constexpr uint8_t kLoadSearchInBootFirst = 1u << 2;
constexpr uint8_t kLoadBootMenu = 1u << 4;
// timerFlags
constexpr uint32_t kTimerFixedTime = 1u << 0;
constexpr uint32_t kTimerSyncToVbl = 1u << 1;

constexpr size_t kCommandFileNameCapacity = 260;

struct PlayerInputConfig;
class GSConfig;

// What the configuration service asks of the game's settings: the command tables the game
// registers and the services whose records its files fill. The game's settings fill the table
// (config/config_service_keys.cpp); each field says what the service does while it is unset.
struct ConfigSettingsHooks {
    // Registers the game's command tables, in their order; unset: no command is known, every
    // command of a file is reported unknown.
    void (*registerKeys)(GSConfig& config) = nullptr;
    // Drops the input devices' bindings before the devices file is read; unset: none to drop.
    void (*clearDeviceBindings)() = nullptr;
    // Points each player's action slots at the actions the devices file named; unset: no slot
    // is bound.
    void (*bindActionSlots)(GSConfig& config) = nullptr;
    // A "[Bike]" section begins: the bike tuning goes back to its defaults; unset: nothing to
    // reset.
    void (*resetBikeTuning)() = nullptr;
    // The physics file is read: the car tuning is chosen from it; unset: none is chosen.
    void (*selectCarTuning)() = nullptr;
    // The service starts (follow true) or stops following the renderer's configuration
    // changes, which set the wide-screen flag; unset: it follows none.
    void (*followRenderChanges)(GSConfig& config, bool follow) = nullptr;
};
ConfigSettingsHooks& GetConfigSettingsHooks();

// The players' input configurations that the system file sizes. The record is the input
// service's: the array is handed over made, as a std::unique_ptr of it, and freed the way it
// was made, so that the service needs no more of the record than its name.
class PlayerInputConfigArray {
public:
    PlayerInputConfigArray() = default;
    ~PlayerInputConfigArray() { reset(); }
    PlayerInputConfigArray(const PlayerInputConfigArray&) = delete;
    PlayerInputConfigArray& operator=(const PlayerInputConfigArray&) = delete;

    template <class T>
    PlayerInputConfigArray& operator=(std::unique_ptr<T[]> made)
    {
        static_assert(std::is_same_v<T, PlayerInputConfig>, "an array of player input configurations");
        reset();
        array = made.release();
        release = [](PlayerInputConfig* p) { delete[] static_cast<T*>(p); };
        return *this;
    }
    PlayerInputConfigArray& operator=(std::nullptr_t)
    {
        reset();
        return *this;
    }
    template <class Index>
    PlayerInputConfig& operator[](Index i) const
    {
        return array[i];
    }
    explicit operator bool() const { return array != nullptr; }
    PlayerInputConfig* get() const { return array; }
    void reset()
    {
        if (array && release)
            release(array);
        array = nullptr;
        release = nullptr;
    }

private:
    PlayerInputConfig* array = nullptr;
    void (*release)(PlayerInputConfig*) = nullptr;
};

// The selection state of the effect and weather commands, kept across files.
struct WeatherCommandState {
    int32_t currentConfig = -1;    // index into the weather configurations
    int32_t currentState = -1;     // index into the weather descriptions
    int32_t currentHdrConfig = -1; // index into the HDR configurations
};

// The handler of one command: a function or a lambda that takes the value text. The hundreds
// of registrations capture at most the service and a target or two, so the callable is kept
// inline as plain bytes with one call function; a std::function would cost each of them a
// manager and a type record to compile.
class ConfigCommandHandler {
public:
    ConfigCommandHandler() = default;
    template <class F>
    ConfigCommandHandler(F function) // NOLINT: converting, as std::function is
    {
        static_assert(sizeof(F) <= sizeof(storage) && alignof(F) <= alignof(void*) &&
                          std::is_trivially_copyable_v<F> && std::is_trivially_destructible_v<F>,
                      "a command handler captures at most three words, by value");
        ::new (static_cast<void*>(storage)) F(function);
        invoke = [](const void* callable, const char* value) { (*static_cast<const F*>(callable))(value); };
    }
    void operator()(const char* value) const { invoke(storage, value); }
    explicit operator bool() const { return invoke != nullptr; }

private:
    void (*invoke)(const void*, const char*) = nullptr;
    alignas(void*) unsigned char storage[3 * sizeof(void*)] = {};
};

class GSConfig : public GameSystem, public RenderConfigurationChangeListener {
public:
    using CommandHandler = ConfigCommandHandler;

    GSConfig();
    ~GSConfig() override;

    const char* GetName() const override { return "Service : Config"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float, float) override {}
    void Draw(float) override {}
    void Release() override;
    void OnStop() override {}
    // The renderer's configuration changed: the wide-screen flag follows the window's ratio.
    bool OnRenderConfigurationChange(int32_t eventCode) override;

    void LoadMainConfigs();
    void ReloadDevices();
    void LoadFxConfigs();
    void LoadRadio();
    void LoadLeaderboards();
    const std::string& GetRootPath();
    void SetWideScreen(bool wide) { SetDisplayFlag(kDisplayWideScreen, wide); }
    void SetSyncToVbl(bool on) { timerFlags = on ? (timerFlags | kTimerSyncToVbl) : (timerFlags & ~kTimerSyncToVbl); }

    // Registry and reader.
    void RegisterCommand(const char* name, CommandHandler handler);
    void BindFloat(const char* name, float* target);
    void BindInt(const char* name, int32_t* target);
    void BindUInt(const char* name, uint32_t* target);
    void BindUIntAlt(const char* name, uint32_t* target);
    bool LoadIni(const std::string& path);
    // Parses a command text as a file named path would be (no fetching).
    void ParseIni(const std::string& text, const std::string& path);
    size_t GetCommandCount() const { return registeredCommands.size(); }
    bool IsCommandRegistered(const char* name) const;

    // Token parsers over a value and a cursor into it.
    static float ParseFloatToken(const std::string& value, size_t& cursor);
    static int32_t ParseIntToken(const std::string& value, size_t& cursor);
    // A secret value (a login) is kept out of the malformed-argument warning.
    static std::string ParseStringToken(const std::string& value, size_t& cursor, bool secret = false);
    static std::string ParseWordToken(const std::string& value, size_t& cursor);
    static void ParseFloat4Token(const std::string& value, size_t& cursor, float out[4]);
    static bool HasMoreTokens(const std::string& value, size_t cursor);
    // A whole value read as n floats in a row, and as one quoted string.
    static void ParseFloatTokens(const char* value, float* out, int n);
    static std::string ParseStringValue(const char* value);
    // Speeds in the command files are in miles per hour; the game works in metres per second.
    static constexpr float kMphToMetresPerSecond = 0.44694445f;

    // Reads one file-name option from the program's argument words.
    bool FindCommandLineValue(const char* option, std::string& buffer, size_t capacity) const;
    // The argument words (default: the engine's); the locale's language (default: the user's).
    void SetArguments(const char* const* argv, uint32_t argc);
    void SetLocaleSource(std::function<std::string()> source) { localeSource = std::move(source); }

    bool GetDisplayFlag(uint8_t bit) const { return (displayFlags & bit) != 0; }
    void SetDisplayFlag(uint8_t bit, bool on) { displayFlags = on ? uint8_t(displayFlags | bit) : uint8_t(displayFlags & ~bit); }
    // Hands the resource root and the boot-first switch to the file services.
    void PublishFileSettings();
    bool GetLoadFlag(uint8_t bit) const { return (loadFlags & bit) != 0; }
    void SetLoadFlag(uint8_t bit, bool on) { loadFlags = on ? uint8_t(loadFlags | bit) : uint8_t(loadFlags & ~bit); }

    // The language code of a locale ("de_DE" gives "ge"; everything unknown "us").
    static const char* LanguageFromLocale(const std::string& locale);

    float fixedTimeStep = 0.02f;
    int32_t fullscreenMode = 0;
    std::string resPath = "EURO/BNK/";
    std::string rootPath;
    std::string levelName = "Level_0";
    int32_t startAreaRow = 0;
    int32_t startAreaCol = 0;
    int32_t startHeightMapRow = 0;
    int32_t startHeightMapCol = 0;
    std::string defaultCarConfig[3];
    // FORCECARMODEL: when not empty, the AI's car choices and the traffic templates take only
    // these models.
    std::vector<std::string> forceCarModels;
    uint16_t width = 640;
    uint16_t height = 480;
    uint16_t winWidth = 640;
    uint16_t winHeight = 480;
    int32_t maxInstances = 5000;
    int32_t maxHierarchyNodes = 5000;
    PlayerInputConfigArray playerInputConfigs;
    int32_t numPlayers = 0;
    int32_t numActionsPerPlayer = 0;
    int32_t numChannelsPerAction = 0;
    int32_t antialiasing = 0;
    int32_t numVbl = 1;
    int32_t refreshRate = 50;
    uint32_t timerFlags = 0;
    char language[3] = "us";
    uint8_t displayFlags = (1u << 3) | (1u << 7);
    uint8_t loadFlags = (1u << 2) | (1u << 4);
    std::string systemIniPath = "SystemPC.ini";
    std::string radioIniPath;
    std::string gameIniPath = "ZeruDU.ini";
    std::string audioIniPath = "Audio.ini";
    std::string physicsIniPath = "Physics.ini";
    std::string replayIniPath = "Replay.ini";
    std::string devicesIniPath = "DevicesPC.ini";

    WeatherCommandState weatherCommands;

    // The current effect set: two effects whose state byte a playing exclusive cinematic
    // starts over (bit 1 takes bit 0, bits 2 to 4 clear). No command fills it yet.
    struct EffectEntry {
        uint8_t flags = 0;
    };
    struct EffectSet {
        EffectEntry entries[2];
    };
    EffectSet currentEffectSet;
    // Set: cinematics play without their letterbox ("/black_stripes").
    bool cinematicLetterboxOff = false;

    // Bounds of the input dimensions: a larger value is refused.
    static constexpr int32_t kMaxPlayers = 16;
    static constexpr int32_t kMaxActionsPerPlayer = 1024;
    static constexpr int32_t kMaxChannelsPerAction = 64;

private:
    void ApplyOptionAndLoad(const char* option, std::string& path);
    void ReadDevicesFile();

    std::unordered_map<uint32_t, CommandHandler> registeredCommands;
    std::vector<const char*> arguments;
    bool argumentsGiven = false;
    std::function<std::string()> localeSource;
};

extern GSConfig* gpConfig;

// The command tables, registered in this order by GSConfig::Init.
void RegisterSystemKeys(GSConfig& config);
void RegisterGameKeys(GSConfig& config);
void RegisterDeviceKeys(GSConfig& config);
void RegisterReplayKeys(GSConfig& config);
void RegisterAudioKeys(GSConfig& config);
void RegisterRadioKeys(GSConfig& config);
void RegisterPhysicsKeys(GSConfig& config);
void RegisterFxKeys(GSConfig& config);
void RegisterWeatherKeys(GSConfig& config);
void RegisterLeaderboardKeys(GSConfig& config);
// Fills the settings table with the command tables above and the services their files feed
// (config/config_service_keys.cpp), and empties it again; the program fills it before the
// service starts.
void InstallConfigSettingsAnswers();
void RemoveConfigSettingsAnswers();

// Helpers shared by the command tables.
namespace configtext {
// The value starts with word (case counts).
// The configuration switch that raises the reward range of challenges (no key sets it).
inline bool LargeRewardsEnabled()
{
    return false;
}

inline bool StartsWith(const char* value, const char* word)
{
    while (*word)
        if (*value++ != *word++)
            return false;
    return true;
}
int32_t Atoi(const char* text);
double Atof(const char* text);
// Up to n decimal numbers from the start of text, each where the previous ended; the count read.
int ScanFloats(const char* text, float* out, int n);
} // namespace configtext
