// Commands of the radio file (stations) and of the leaderboards file (default rankings).
#include "audio/radio/radio_stations.h"
#include "config/gs_config.h"
#include "core/logger.h"
#include "online/gs_online.h"

namespace {

// Limits a path to 511 bytes by dropping its end; a string of exactly 511 passes unchanged.
std::string Cut511(std::string s)
{
    if (s.size() > 511)
        s.resize(511);
    return s;
}

// Splits the value into a word and a number and passes both on with the ranking kind. The word is
// cut to eight characters, so "CHAMPIONS" is sent as "CHAMPION". gpOnline must be set before these
// commands run.
void AddLeaderboardEntry(int kind, const char* v)
{
    const std::string value = v;
    size_t cursor = 0;
    const std::string word = GSConfig::ParseWordToken(value, cursor);
    const int32_t number = GSConfig::ParseIntToken(value, cursor);
    gpOnline->AddLeaderboardEntry(kind, word.substr(0, 8).c_str(), number);
}

} // namespace

void RegisterRadioKeys(GSConfig& config)
{
    GSConfig* c = &config;
    c->RegisterCommand("ADDSTATION", [c](const char* v) {
        size_t cursor = 0;
        const std::string name = GSConfig::ParseStringToken(v, cursor);
        // The name becomes part of a file path: it must stay inside the radio folder.
        if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
            name.find("..") != std::string::npos) {
            LOG_WARN("ADDSTATION '%s' refused: a station name holds no separator and no '..'\n", name.c_str());
            return;
        }
        // No separator is added after resPath, so it must already end with one. The name "Rock"
        // gives "Sound/Radio/Rock.station" below it, while the folder on the next line starts from
        // the root path instead.
        const std::string stationFile = Cut511(c->resPath + "Sound/Radio/" + name + ".station");
        const std::string stationFolder = Cut511(c->GetRootPath() + "Radio/");
        if (gRadioAddStation)
            gRadioAddStation(stationFile, stationFolder);
    });
}

void RegisterLeaderboardKeys(GSConfig& config)
{
    // The first argument is the ranking kind that AddLeaderboardEntry forwards: 0 for CHALL_TIME,
    // 1 for CHALL_SPEED and 2 for CHALL_RACE.
    config.RegisterCommand("CHALL_TIME", [](const char* v) { AddLeaderboardEntry(0, v); });
    config.RegisterCommand("CHALL_SPEED", [](const char* v) { AddLeaderboardEntry(1, v); });
    config.RegisterCommand("CHALL_RACE", [](const char* v) { AddLeaderboardEntry(2, v); });
    // The three NB_ commands are accepted but their counts are not used; entries are added one
    // line at a time.
    config.RegisterCommand("NB_TIMES", [](const char*) {});
    config.RegisterCommand("NB_SPEEDS", [](const char*) {});
    config.RegisterCommand("NB_RACES", [](const char*) {});
}
