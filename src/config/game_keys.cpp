// Commands of the game file: data paths, level and start position, front-end movie paths,
// AI world limits, career defaults, online settings, scenario and tutorial switches and
// display switches.
#include "ai/ai_config.h"
#include "config/gs_config.h"
#include "core/logger.h"
#include "core/name_hash.h"
#include "database/database_limits.h"
#include "flash/gs_flash.h"
#include "game/freeride/freeride_settings.h"
#include "game/intro/intro_settings.h"
#include "game/mission/mission_settings.h"
#include "game/scenaric/scenario_settings.h"
#include "game/tutorial_settings.h"
#include "krv_instance.h"
#include "online/gs_online.h"
#include "platform/system_info.h"
#include "player_data/player_defaults.h"
#include "system/ka_sys.h"
#include "world/environment_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using configtext::Atof;
using configtext::Atoi;
using configtext::StartsWith;

namespace {

// Needs the whole text to be exactly "TRUE": "true" or "TRUE 1" count as false. The switches that
// use StartsWith accept further text after the word.
bool ExactTrue(const char* v)
{
    return std::strcmp(v, "TRUE") == 0;
}

// For switches written as numbers: 0 is off, and other numbers, negative ones included, are on.
bool NonZero(const char* v)
{
    return Atoi(v) != 0;
}

// Limits a count to 0..16, so 20 becomes 16 and -3 becomes 0.
int32_t Clamp16(const char* v)
{
    return std::clamp(Atoi(v), 0, 16);
}

// Keeps at most the first n characters; shorter text comes back unchanged.
std::string Cut(const std::string& s, size_t n)
{
    return s.size() > n ? s.substr(0, n) : s;
}

// Works on its own copy and turns backslashes into forward slashes, so "UI\Menu" becomes
// "UI/Menu".
std::string Slashes(std::string s)
{
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Shared handler for keys that are accepted without effect.
void Ignore(const char*) {}

} // namespace

// Handlers act as soon as their command is run: some store a value in a settings record, others
// call a service directly. For plain values the last command wins, while the list-like ones add to
// what is there. Handlers that capture c need config to stay at the same address while the
// commands can run.
void RegisterGameKeys(GSConfig& config)
{
    GSConfig* c = &config;

    // Paths, versions, start.
    c->RegisterCommand("SETPROTOCOLVERSION", Ignore);
    // Goes straight to the online service, which has to exist before this command is run. The same
    // holds for the other commands that use gpOnline.
    c->RegisterCommand("SETFREERIDEVERSION", [](const char* v) { gpOnline->SetVersion(v); });
    c->RegisterCommand("SETDEFAULTLANGUAGE", [](const char* v) { SetPlayerLanguageCode(v, false); });
    c->BindInt("NBOFCHALLENGENAMES", &gDatabaseLimits.challengeNames);
    c->BindInt("NBOFCHALLENGEDESC", &gDatabaseLimits.challengeDescriptions);
    c->RegisterCommand("UNLOCKALLROADS", [](const char* v) { gPlayerSaveDefaults.unlockAllRoads = ExactTrue(v); });
    c->RegisterCommand("DELOCKCHALLENGESROADS", [](const char* v) { gScenaricSettings.unlockChallengeRoads = ExactTrue(v); });
    c->RegisterCommand("SETRESPATH", [c](const char* v) {
        const std::string resPath = GSConfig::ParseStringValue(v);
        ASSERT(resPath.size() < 128);
        // The cut holds the stored path to 127 characters even where the assertion doesn't stop
        // the run.
        c->resPath = Cut(resPath, 127);
    });
    c->RegisterCommand("SETDVDPATH", Ignore);
    c->RegisterCommand("SEARCHINBOOTFIRST", [c](const char* v) { c->SetLoadFlag(kLoadSearchInBootFirst, ExactTrue(v)); });
    c->RegisterCommand("ADDLEVEL", [c](const char* v) {
        std::string name = GSConfig::ParseStringValue(v);
        // When the parser yields no string, the raw text is taken as the level name. Either form
        // is cut to 31 characters.
        if (name.empty())
            name = v;
        c->levelName = Cut(name, 31);
    });
    c->BindInt("SETSTARTAREAROW", &c->startAreaRow);
    c->BindInt("SETSTARTAREACOL", &c->startAreaCol);
    c->BindInt("SETSTARTHEIGHTMAPROW", &c->startHeightMapRow);
    c->BindInt("SETSTARTHEIGHTMAPCOL", &c->startHeightMapCol);
    c->RegisterCommand("SETCURGAMEMODE", [](const char* v) {
        // The mode isn't kept for later: without an engine instance the command has no effect.
        if (gpEngineInstance)
            gpEngineInstance->SetStartGameMode(Atoi(v));
    });

    // Front end.
    c->RegisterCommand("SETFLASHCOMMONPATH", [](const char* v) {
        // The front end must exist when the command is run, since the path is not stored anywhere
        // else. The same goes for the root path and the movie commands below.
        if (gpFlash)
            gpFlash->SetCommonPath(Slashes(GSConfig::ParseStringValue(v)));
    });
    c->RegisterCommand("SETFLASHROOTPATH", [](const char* v) {
        if (gpFlash)
            gpFlash->SetRootPath(Slashes(GSConfig::ParseStringValue(v)));
    });
    c->RegisterCommand("BOOTMENU", [c](const char* v) { c->SetLoadFlag(kLoadBootMenu, ExactTrue(v)); });
    c->RegisterCommand("BOOTMENULIST", [](const char*) { UNIMPLEMENTED(); });
    // Describes one movie in five tokens: name, mode, variables, primitives and vertices. They
    // share one cursor, so the reads have to stay in this order.
    c->RegisterCommand("ADDFLASHMOVIE", [](const char* v) {
        const std::string value = v;
        size_t cursor = 0;
        FlashMovieDescriptor movie;
        movie.name = GSConfig::ParseStringToken(value, cursor);
        movie.mode = GSConfig::ParseIntToken(value, cursor);
        movie.variables = GSConfig::ParseIntToken(value, cursor);
        movie.primitives = GSConfig::ParseIntToken(value, cursor);
        movie.vertices = GSConfig::ParseIntToken(value, cursor);
        if (gpFlash)
            gpFlash->RegisterMovie(movie);
    });
    c->RegisterCommand("SETMAXFLASHMOVIES", [](const char* v) {
        if (gpFlash)
            gpFlash->SetMaxMovies(Atoi(v));
    });
    c->RegisterCommand("SETTRACESIZE", [](const char* v) { gScenaricSettings.traceSize = Atoi(v); });
    c->RegisterCommand("SETAUTOSAVEBOOKMARKLENGTH", [](const char* v) { gFreerideSettings.bookmarkAutosaveLength = Atoi(v); });
    c->RegisterCommand("ENABLEMINIMAPDENSITY", Ignore);
    c->RegisterCommand("ENABLEMINIMAPIA", [](const char* v) { gMissionSettings.minimapShowAI = StartsWith(v, "TRUE"); });
    c->RegisterCommand("ENABLEMINIMAPNETPLAYER", [](const char* v) { gMissionSettings.minimapShowNetPlayers = StartsWith(v, "TRUE"); });
    c->RegisterCommand("CUBEMAPSHOOTING", Ignore);
    c->RegisterCommand("HIGHRESSCREENENABLED", Ignore);
    c->RegisterCommand("SIZEINCREASE", Ignore);
    c->RegisterCommand("SAMPLEMINSPACE", Ignore);
    c->RegisterCommand("PIXSAMPLINGWIDTH", Ignore);

    // AI world and police: the AI configuration record, which AIConfig.xml is read over.
    c->RegisterCommand("VEHICLEMAXCOUNT", [](const char* v) { gAiConfig.VehicleMaxCount = Clamp16(v); });
    c->RegisterCommand("TRAFFICMAXCOUNT", [](const char* v) { gAiConfig.TrafficMaxCount = Clamp16(v); });
    c->RegisterCommand("PARKEDMAXCOUNT", [](const char* v) { gAiConfig.ParkedMaxCount = Clamp16(v); });
    // The flag records that the command was given, which the count alone can't show: a count of 0
    // may be a deliberate setting.
    c->RegisterCommand("POLICEMAXCOUNT", [](const char* v) {
        gAiConfig.PoliceMaxCount = Clamp16(v);
        gAiConfig.PoliceCountFromIni = true;
    });
    c->RegisterCommand("PHYSICSMAXCOUNT", [](const char* v) { gAiConfig.PhysicsMaxCount = Clamp16(v); });
    c->RegisterCommand("TRACEMODEENABLED", [](const char* v) { gAiConfig.TraceModeEnabled = NonZero(v); });
    c->BindFloat("OPPONENTDIFFICULTY", &gAiConfig.OpponentDifficulty);
    c->RegisterCommand("IAREPLACEPLAYER", [](const char* v) { gAiConfig.IAReplacePlayer = NonZero(v); });
    c->BindInt("FORCENBOPPONENTS", &gAiConfig.ForceNbOpponent);
    c->RegisterCommand("SAMECARTHANPLAYER", [](const char* v) { gAiConfig.SameCarThanPlayer = NonZero(v); });
    c->BindFloat("OPPSHARPTURNLIMIT", &gAiConfig.OppSharpTurnLimit);
    c->BindFloat("OPPSHARPTURNMAXSPEED", &gAiConfig.OppSharpTurnMaxSpeed);
    c->BindFloat("OPPSHARPTURNCLAMPVALUE", &gAiConfig.OppSharpTurnClampValue);
    c->RegisterCommand("DISABLEPATHOPT", [](const char* v) { gDisablePathOpt = NonZero(v); });
    c->RegisterCommand("DISABLEOBSTACLEPARSER", Ignore);
    // This command and WANTEDBEHAVIOR raise the same flag, so it tells that at least one of them
    // was given, but not which.
    c->RegisterCommand("WANTEDDIFFICULTY", [](const char* v) {
        gAiConfig.WantedDifficulty = Atoi(v);
        gAiConfig.WantedFromIni = true;
    });
    c->RegisterCommand("WANTEDBEHAVIOR", [](const char* v) {
        gAiConfig.WantedBehavior = Atoi(v);
        gAiConfig.WantedFromIni = true;
    });
    c->RegisterCommand("POLICEFORCECHASE", [](const char* v) { gAiConfig.PoliceForceChase = NonZero(v); });
    c->RegisterCommand("POLICEFORCEDENSITY", [](const char* v) { gAiConfig.PoliceForceDensity = NonZero(v); });
    c->RegisterCommand("ENABLEJAIL", [](const char* v) { gAiConfig.EnableJail = NonZero(v); });
    // Takes three distances and an angle in degrees, and stores each both as read and in a derived
    // form: the distances squared, the angle in radians. "50 100 200 60" gives squares of 2500,
    // 10000 and 40000 and an angle of about 1.047. Code that changes one form later has to change
    // the other too.
    c->RegisterCommand("CULLINGCONFIG", [](const char* v) {
        const std::string value = v;
        size_t cursor = 0;
        float culling[4];
        for (float& f : culling)
            f = float(GSConfig::ParseIntToken(value, cursor));
        gAiConfig.CullingDistance1 = culling[0];
        gAiConfig.CullingDistance2 = culling[1];
        gAiConfig.CullingDistance3 = culling[2];
        gAiConfig.CullingAngle = culling[3];
        for (int i = 0; i < 3; ++i)
            gAiConfig.cullingDistanceSquared[i] = culling[i] * culling[i];
        // The factor is pi / 180.
        gAiConfig.cullingAngleRadians = culling[3] * 0.017453292f;
    });
    // Takes a probability and two delays. The delays are clamped to 0..1000 and may come in either
    // order, since the smaller becomes the minimum: "1.5 30 10" gives probability 1, minimum 10
    // and maximum 30.
    c->RegisterCommand("SPAWNCONFIG", [](const char* v) {
        const std::string value = v;
        size_t cursor = 0;
        // Each token is read in a statement of its own, because the reads move a shared cursor and
        // function arguments have no fixed order of evaluation.
        const float p = GSConfig::ParseFloatToken(value, cursor);
        const float u = std::clamp(GSConfig::ParseFloatToken(value, cursor), 0.0f, 1000.0f);
        const float w = std::clamp(GSConfig::ParseFloatToken(value, cursor), 0.0f, 1000.0f);
        gAiConfig.SpawnProbability = std::clamp(p, 0.0f, 1.0f);
        gAiConfig.SpawnDelayMin = std::min(u, w);
        gAiConfig.SpawnDelayMax = std::max(u, w);
    });
    // Works like SPAWNCONFIG, with a limit of 1500 and a factor that is raised to at least 1. "0.5
    // 2000 300" gives factor 1, minimum 300 and maximum 1500.
    c->RegisterCommand("SPAWNDISTANCES", [](const char* v) {
        const std::string value = v;
        size_t cursor = 0;
        const float s = GSConfig::ParseFloatToken(value, cursor);
        const float u = std::clamp(GSConfig::ParseFloatToken(value, cursor), 0.0f, 1500.0f);
        const float w = std::clamp(GSConfig::ParseFloatToken(value, cursor), 0.0f, 1500.0f);
        gAiConfig.SpawnMinDistanceFactor = std::max(s, 1.0f);
        gAiConfig.SpawnDistanceMin = std::min(u, w);
        gAiConfig.SpawnDistanceMax = std::max(u, w);
    });
    // Each command adds one model, with the text taken as it stands; nothing here empties the
    // list.
    c->RegisterCommand("FORCECARMODEL", [c](const char* v) { c->forceCarModels.emplace_back(v); });
    c->RegisterCommand("ENABLEBOTS", [](const char* v) { gAiConfig.EnableBots = NonZero(v); });

    // Career defaults.
    c->RegisterCommand("DEFAULTCARCONFIG", [c](const char* v) {
        const std::string value = v;
        size_t cursor = 0;
        // Iterating by reference writes the words into the configuration itself. Every entry is
        // assigned on each use, so a second command replaces the whole set. Names are cut to 31
        // characters.
        for (std::string& name : c->defaultCarConfig)
            name = Cut(GSConfig::ParseWordToken(value, cursor), 31);
    });
    // Appends car numbers up to and including the first -1, or to the end of the text. "12 40 -1
    // 7" stores 12, 40 and -1, and the 7 is never read. The list isn't emptied first, so a second
    // command adds its numbers after those of the first.
    c->RegisterCommand("DEFAULTGARAGECONFIG", [](const char* v) {
        const std::string value = v;
        size_t cursor = 0;
        while (cursor < value.size()) {
            const int32_t car = GSConfig::ParseIntToken(value, cursor);
            // Stored before the test, so the closing -1 ends up in the list as well. Code that
            // walks the garage has to expect it.
            gPlayerSaveDefaults.garage.push_back(car);
            if (car == -1)
                break;
        }
    });
    c->RegisterCommand("DEFAULTHOUSE", [](const char* pArg) {
        ASSERT(pArg != nullptr);
        // A null argument gives an empty house name where the assertion lets the run go on.
        gPlayerSaveDefaults.house = pArg ? GSConfig::ParseStringValue(pArg) : std::string();
    });
    c->RegisterCommand("DEFAULTMONEY", [](const char* v) {
        gPlayerSaveDefaults.money = Atoi(v);
        // Lets a configured amount of 0 be told apart from no amount at all.
        gPlayerSaveDefaults.moneySet = true;
    });
    c->RegisterCommand("ALLHOUSESWITHDEFCARS", [](const char* v) { gPlayerSaveDefaults.allHousesWithDefaultCars = ExactTrue(v); });

    // Online service.
    c->RegisterCommand("SERVER", [](const char* v) {
        const std::string value = v;
        size_t cursor = 0;
        const std::string name = GSConfig::ParseStringToken(value, cursor);
        const int32_t port = GSConfig::ParseIntToken(value, cursor);
        if (name != "none")
            gpOnline->Connect(name, port);
    });
    c->RegisterCommand("ORB", Ignore);
    c->RegisterCommand("DEFAULTLOGIN", [](const char* v) {
        // Login texts stay out of every log line, including the parser's warnings.
        const std::string value = v;
        size_t cursor = 0;
        const std::string login = GSConfig::ParseStringToken(value, cursor, true);
        const std::string password = GSConfig::ParseStringToken(value, cursor, true);
        gpOnline->SetLogin(login, password);
    });
    c->RegisterCommand("LOBBYING", [](const char* v) {
        const std::string value = v;
        size_t cursor = 0;
        const std::string name = GSConfig::ParseStringToken(value, cursor);
        const int32_t number = GSConfig::ParseIntToken(value, cursor);
        // "none" switches lobbying off, and the number after it goes unused. Other names are
        // passed on as the lobby together with their number.
        if (name == "none")
            gpOnline->SetLobbying(false);
        else
            gpOnline->SetLobby(name, number);
    });
    c->RegisterCommand("GPSTRACKER", [](const char* v) {
        const std::string name = GSConfig::ParseStringValue(v);
        // Leaves the tracker as it is: "none" doesn't clear a tracker set by an earlier command.
        if (name == "none")
            return;
        gpOnline->SetGpsTracker(name);
    });
    // Only text that starts with "ON" sets the flag; other text, "1" and "TRUE" included, clears
    // it.
    c->RegisterCommand("KEEPALIVE", [c](const char* v) { c->SetDisplayFlag(kDisplayKeepAlive, StartsWith(v, "ON")); });
    c->RegisterCommand("COMDEBUG", [](const char* v) {
        const std::string host = GSConfig::ParseStringValue(v);
        gpOnline->SetDebugHost(host);
    });
    c->RegisterCommand("AUTO_CONNECT_FREERIDE", [c](const char* v) {
        c->SetDisplayFlag(kDisplayAutoConnectFreeride, StartsWith(v, "ON"));
    });
    c->RegisterCommand("CANSTARTONLINERACEALONE", Ignore);
    for (const char* name : {"LAN_QOSRETIME", "LAN_QOSGAMEOBJECTS", "LAN_CORRECTION_ACTIVE", "LAN_CORRECTION_DT",
                             "LAN_RETIME_DT", "LAN_DRIVING_LOOPBACK_ACTIVE", "LAN_DRIVING_LOOPBACK_SIZE",
                             "NET512_QOSRETIME", "NET512_QOSGAMEOBJECTS", "NET512_CORRECTION_ACTIVE",
                             "NET512_CORRECTION_DT", "NET512_RETIME_DT", "NET512_DRIVING_LOOPBACK_ACTIVE",
                             "NET512_DRIVING_LOOPBACK_SIZE", "NET_CORRECTION_DISTRIBUTION"})
        c->RegisterCommand(name, [](const char*) { UNIMPLEMENTED(); });
    c->RegisterCommand("MULTIPLAYERDETAILS", [](const char* v) {
        // Compares the whole text, so only a bare "none" selects the system's user name. Other
        // text becomes the player name unparsed, spaces included.
        if (std::strcmp(v, "none") == 0) {
            const std::string user = platform::UserName();
            const bool bOpResult = !user.empty();
            ASSERT(bOpResult);
            gpOnline->SetPlayerName(user);
        } else {
            gpOnline->SetPlayerName(v);
        }
    });
    c->RegisterCommand("DEMO_MODE_TIMER", [](const char* v) { gScenaricSettings.demoModeTimer = float(Atof(v)); });
    c->RegisterCommand("XBLMODESECURE", [](const char* v) {
        gpOnline->SetSecureMode(StartsWith(v, "TRUE"));
    });

    // Scenario, tutorial, intro.
    c->RegisterCommand("DEFAULTSTARTPOSITION", [](const char* v) {
        const std::string value = v;
        size_t cursor = 0;
        // Three numbers in array order; each command overwrites all three.
        for (int i = 0; i < 3; ++i)
            gScenaricSettings.defaultStartPosition[i] = GSConfig::ParseFloatToken(value, cursor);
    });
    c->RegisterCommand("REMOVESPOTFROMMAP", [](const char* v) {
        // Only the hash of the name is kept, so a spot can be matched only by hashing its name
        // with ComputeNameKey too. Repeated commands add further spots.
        gScenaricSettings.removedSpotKeys.push_back(ComputeNameKey(GSConfig::ParseStringValue(v).c_str()));
    });
    // The setting is stored inverted: text that doesn't start with "ON", a misspelling included,
    // switches the tutorial off. SCENARIOTUTORIAL follows the same rule.
    c->RegisterCommand("TUTORIAL", [](const char* v) { gTutorialSettings.off = !StartsWith(v, "ON"); });
    c->RegisterCommand("SCENARIOTUTORIAL", [](const char* v) { gScenaricSettings.scenarioTutorialOff = !StartsWith(v, "ON"); });
    // The argument isn't looked at, so the presence of the command switches this on, even with "0"
    // or "FALSE" after it. GMEDESIGNER, ICESOLO and ALLCHALLENGESSOLO work the same way.
    c->RegisterCommand("LOGCHALLENGESINFO", [](const char*) { gScenaricSettings.logChallengesInfo = true; });
    // Takes a start state and an optional avatar number. "3 2" sets state 3 and avatar 2, "3" sets
    // the state alone, and "0 2" changes nothing.
    c->RegisterCommand("INTROSTATE", [](const char* v) {
        int first = 0;
        int second = 0;
        const int read = std::sscanf(v, "%d %d", &first, &second);
        // sscanf gives 0 for text that isn't a number and a negative value for empty text, so
        // testing for less than 1 covers both. State 0 means no change, and the avatar is then
        // skipped as well.
        if (read < 1 || first == 0)
            return;
        gIntroStartState = first;
        if (first == 5)
            UNIMPLEMENTED_ONCE();
        // The avatar changes only when a second number was really read and is above 0; otherwise
        // the earlier choice stays.
        if (read == 2 && second > 0)
            gIntroAvatar = second;
    });
    c->RegisterCommand("PUB_BANDWIDTH", [](const char*) { UNIMPLEMENTED(); });
    c->RegisterCommand("PUB_VISIBILITY_MAX", [](const char*) { UNIMPLEMENTED(); });
    // Keeps the text as it stands, without the string parsing that the path commands use.
    c->RegisterCommand("LOADIGE", [](const char* v) { gScenaricSettings.igeFile = v; });
    c->RegisterCommand("GMEDESIGNER", [](const char*) { gFreerideSettings.gmeDesigner = true; });
    c->RegisterCommand("ICESOLO", [](const char*) {
        if (gpFlash)
            gpFlash->SetIceSolo(true);
    });
    c->RegisterCommand("ALLCHALLENGESSOLO", [](const char*) { gScenaricSettings.allChallengesSolo = true; });
    // Expects "ON", unlike the display switches below, which expect a number.
    c->RegisterCommand("MAPSCREENSHOTSMNGENABLED", [](const char* v) { gFreerideSettings.mapScreenshotsEnabled = StartsWith(v, "ON"); });

    // Display switches.
    c->RegisterCommand("WOOSHENABLED", [](const char* v) { gScenaricSettings.wooshEnabled = NonZero(v); });
    c->RegisterCommand("POSTFXENABLED", Ignore);
    c->RegisterCommand("SUNENABLED", [](const char* v) { gEnvironmentSwitches.sunFlare = NonZero(v); });
    c->RegisterCommand("OCEANENABLED", [](const char* v) { gEnvironmentSwitches.ocean = NonZero(v); });
    c->RegisterCommand("GRASSENABLED", [](const char* v) { gEnvironmentSwitches.tallGrass = NonZero(v); });
    c->RegisterCommand("DOMESKYFIXES", [](const char* v) { gEnvironmentSwitches.domeSkyFixes = NonZero(v); });
    // Reads two names in order into entries 0 and 1; both are replaced on each use.
    c->RegisterCommand("DEFAULTCINEMATIC", [](const char* v) {
        const std::string value = v;
        size_t cursor = 0;
        gScenaricSettings.defaultCinematic[0] = GSConfig::ParseStringToken(value, cursor);
        gScenaricSettings.defaultCinematic[1] = GSConfig::ParseStringToken(value, cursor);
    });
}
