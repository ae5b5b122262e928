/*
 * Reads settings from text command files and routes each recognised line to the code that stores
 * it. Commands live in a table keyed by the hash of their name; LoadIni fetches a file through the
 * command-file source, then ParseIni looks up a line's first word and passes the rest to the
 * handler found. Handlers write a bound variable or take the value apart with the token parsers,
 * which advance a shared cursor. Commands must therefore be registered before a file is read, so
 * Init does that ahead of the system file, and the other loads belong after Init.
 */
#include "config/gs_config.h"
#include "config/config_database_answers.h"

#include "config/command_file_source.h"
#include "core/arg_parser.h"
#include "core/logger.h"
#include "core/name_hash.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_file.h"
#include "gs_timer.h"
#include "krv_instance.h"
#include "platform/system_info.h"
#include "system/ka_sys.h"

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <strings.h>

// Set by the constructor and cleared by the destructor of the same instance, so it is null before
// and after the service's life.
GSConfig* gpConfig = nullptr;

namespace {

// The windowed switch ("-w", on from the start) and the blank count ("-vbl 0|1|2").
bool gWindowedSwitch = true;
int32_t gVblCount = 0;

ArgRegistration gWindowedOption("w", [](const char*) { gWindowedSwitch = true; });
// Only the first character counts: "2" gives 2, while "3" or a missing value leaves the count as
// it was.
ArgRegistration gVblOption("vbl", [](const char* value) {
    if (value && value[0] >= '0' && value[0] <= '2')
        gVblCount = value[0] - '0';
});

locale_t ClassicLocale()
{
    // Created on the first call and kept until the program ends, so the number parsers share one
    // locale object instead of making one per value.
    static locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return classic;
}

} // namespace

ConfigSettingsHooks& GetConfigSettingsHooks()
{
    // A function-local static is built on first use, so the table can be filled even from another
    // file's static initialisation.
    static ConfigSettingsHooks hooks;
    return hooks;
}

namespace configtext {

int32_t Atoi(const char* text)
{
    if (!text)
        return 0;
    // The cast through uint32_t keeps the low 32 bits. Where long has 64 bits, "4294967295"
    // becomes -1 here, and BindUInt turns it back into 4294967295.
    return int32_t(uint32_t(std::strtol(text, nullptr, 10)));
}

double Atof(const char* text)
{
    if (!text)
        return 0.0;
    // Independent of the process locale: retail files always write a decimal point.
    return strtod_l(text, nullptr, ClassicLocale());
}

int ScanFloats(const char* text, float* out, int n)
{
    int count = 0;
    const char* p = text;
    while (count < n) {
        char* end = nullptr;
        // strtof_l skips leading white space and leaves end at p when no number follows, which
        // stops the scan. With n = 3, "1.5 2 x" returns 2 and leaves out[2] untouched; a comma
        // between numbers stops it as well.
        const float v = strtof_l(p, &end, ClassicLocale());
        if (end == p)
            break;
        out[count++] = v;
        p = end;
    }
    return count;
}

} // namespace configtext

// ---------------------------------------------------------------------------------------
// Service

GSConfig::GSConfig()
{
    ASSERT(gpConfig == nullptr);
    gpConfig = this;
    InstallConfigDatabaseAnswers();
}

GSConfig::~GSConfig()
{
    // This runs even if Init was never called, so the hook must accept a stop without an earlier
    // start.
    if (const ConfigSettingsHooks& hooks = GetConfigSettingsHooks(); hooks.followRenderChanges)
        hooks.followRenderChanges(*this, false);
    // An instance that gpConfig does not point at leaves the answers and the pointer to the one
    // that owns them.
    if (gpConfig == this) {
        RemoveConfigDatabaseAnswers();
        gpConfig = nullptr;
    }
}

const char* GSConfig::LanguageFromLocale(const std::string& locale)
{
    // The low ten bits of a Windows language identifier are the primary language: 0x407 & 0x3FF is
    // 7, which gives "ge". Codes must stay two letters long, because Init copies exactly three
    // bytes, terminator included.
    switch (platform::PrimaryLanguageId(platform::LocaleLanguage(locale)) & 0x3FF) {
    case 7:
        return "ge";
    case 10:
        return "sp";
    case 12:
        return "fr";
    case 16:
        return "it";
    case 17:
        return "ja";
    default:
        return "us";
    }
}

void GSConfig::SetArguments(const char* const* argv, uint32_t argc)
{
    // Only the pointers are copied, so the strings must outlive the service's use of them. Call
    // this before Init for the "system" option to be found here; even an empty list replaces the
    // engine's words.
    arguments.assign(argv, argv + argc);
    argumentsGiven = true;
}

bool GSConfig::Init(EngineInstance* engineInstance)
{
    SetDisabled(false);
    instance = engineInstance;

    // Once the file service runs, command files come from the boot data and the file
    // service (mounted packs included) rather than straight from the working directory.
    if (gpFile)
        SetCommandFileSource(FileServiceCommandFileSource());

    const ConfigSettingsHooks& hooks = GetConfigSettingsHooks();
    if (hooks.registerKeys)
        hooks.registerKeys(*this);

    // The command source and the registry must be ready by now, since handlers run during this
    // load. Publishing comes after it so that the file services get the values the file left.
    ApplyOptionAndLoad("system", systemIniPath);
    PublishFileSettings();

    const std::string locale = localeSource ? localeSource() : platform::UserLocale();
    std::memcpy(language, LanguageFromLocale(locale), 3);

    // Done after the system file, so the windowed flag and the sync bit decided here win over
    // whatever its commands stored.
    SetDisplayFlag(kDisplayWindowed, gWindowedSwitch);
    if (!gWindowedSwitch && gVblCount != 0) {
        SetSyncToVbl(true);
        numVbl = gVblCount;
    } else {
        SetSyncToVbl(false);
    }

    // The frame timer's fixed-time mode follows the system file.
    gTimerFixedTime.enabled = (timerFlags & kTimerFixedTime) != 0;
    // These are copies: a later change to numVbl or fixedTimeStep does not reach the timer by
    // itself.
    gTimerFixedTime.verticalBlanks = numVbl;
    gTimerFixedTime.step = fixedTimeStep;

    if (hooks.followRenderChanges)
        hooks.followRenderChanges(*this, true);
    return true;
}

void GSConfig::Release()
{
    UNIMPLEMENTED();
}

void GSConfig::ApplyOptionAndLoad(const char* option, std::string& path)
{
    // Without the option, path keeps its default. With it, the new name is stored in the caller's
    // string, so a member path stays replaced for later loads. A failed load is only logged, and
    // the settings keep their current values.
    FindCommandLineValue(option, path, kCommandFileNameCapacity);
    LoadIni(path);
}

void GSConfig::LoadMainConfigs()
{
    ApplyOptionAndLoad("audio", audioIniPath);
    ApplyOptionAndLoad("game", gameIniPath);
    // Every later file may come from a mod pack.
    if (const CommandFileSource& source = GetCommandFileSource(); source.mountPacks)
        source.mountPacks();
    ApplyOptionAndLoad("physics", physicsIniPath);

    ReadDevicesFile();

    if (const ConfigSettingsHooks& hooks = GetConfigSettingsHooks(); hooks.selectCarTuning)
        hooks.selectCarTuning();
    ApplyOptionAndLoad("replay", replayIniPath);
    // Published a second time because commands in the files read since Init may have changed these
    // settings.
    PublishFileSettings();
    UNIMPLEMENTED();
}

void GSConfig::PublishFileSettings()
{
    FileServiceSettings& settings = GetFileServiceSettings();
    settings.resPath = resPath;
    settings.useDvdPath = false;
    settings.searchInBootFirst = GetLoadFlag(kLoadSearchInBootFirst);
}

void GSConfig::ReadDevicesFile()
{
    FindCommandLineValue("device", devicesIniPath, kCommandFileNameCapacity);
    // The order is clear, load, bind: old bindings must not mix with the new ones, and the slots
    // can only be bound once the file has named the actions. If the file cannot be read, the
    // cleared bindings stay cleared.
    const ConfigSettingsHooks& hooks = GetConfigSettingsHooks();
    if (hooks.clearDeviceBindings)
        hooks.clearDeviceBindings();
    LoadIni(devicesIniPath);
    if (hooks.bindActionSlots)
        hooks.bindActionSlots(*this);
}

void GSConfig::ReloadDevices()
{
    ReadDevicesFile();
    UNIMPLEMENTED();
}

void GSConfig::LoadFxConfigs()
{
    const CommandFileSource& source = GetCommandFileSource();
    auto exists = [&source](const std::string& path) { return source.exists && source.exists(path); };
    LoadIni(resPath + "FX/HDRIConf.ini");
    // Handlers run inside LoadIni, so the flag must be set before the file it applies to: off for
    // Weather.ini, on for Weather_HDRI.ini.
    SetLoadFlag(kLoadHdrWeatherSet, false);
    LoadIni(resPath + "FX/Weather.ini");
    SetLoadFlag(kLoadHdrWeatherSet, true);
    LoadIni(resPath + "FX/Weather_HDRI.ini");
    LoadIni(resPath + "FX/WeatherDesc.ini");
    // One file serves both weather sets, so it is read twice, once with the flag off and once with
    // it on. Checking first keeps an absent optional file from being logged as an error.
    if (exists(resPath + "FX/Weather_Ruvane.ini")) {
        SetLoadFlag(kLoadHdrWeatherSet, false);
        LoadIni(resPath + "FX/Weather_Ruvane.ini");
        SetLoadFlag(kLoadHdrWeatherSet, true);
        LoadIni(resPath + "FX/Weather_Ruvane.ini");
    }
    if (exists(resPath + "FX/Lights_Ruvane.ini"))
        LoadIni(resPath + "FX/Lights_Ruvane.ini");
    LoadIni(resPath + "FX/FX.ini");
}

void GSConfig::LoadRadio()
{
    // Rebuilt from resPath on each call, so the command-line option has to be applied again, which
    // the next call does.
    radioIniPath = resPath + "Sound/Radio/" + "Radio.ini";
    ApplyOptionAndLoad("radio", radioIniPath);
}

void GSConfig::LoadLeaderboards()
{
    std::string path = resPath + "DataBase/Leaderboards.ini";
    ApplyOptionAndLoad("leaderboards", path);
}

const std::string& GSConfig::GetRootPath()
{
    // Computed once and cached; a later change of resPath shows only if rootPath is emptied.
    if (rootPath.empty()) {
        rootPath = resPath.substr(0, 127);
        // Starts before the trailing slash and cuts characters until the previous slash is last:
        // "EURO/BNK/" has 9 characters, i runs from 7 down to 4, and "EURO/" remains.
        for (size_t i = rootPath.size() >= 2 ? rootPath.size() - 2 : 0; i >= 1; --i) {
            if (rootPath[i] == '/')
                break;
            rootPath.resize(i);
        }
    }
    return rootPath;
}

bool GSConfig::OnRenderConfigurationChange(int32_t)
{
    const int32_t w = gSysWindowWidth;
    const int32_t h = gSysWindowHeight;
    // A window without an area keeps the previous flag and avoids a division by zero.
    if (w > 0 && h > 0) {
        const double ratio = double(w) / double(h);
        // Picks the nearer of the two ratios. 1280x800 is 1.6, about 0.18 from 16:9 and 0.27 from
        // 4:3, so it counts as wide; 1280x1024 is 1.25 and does not.
        SetWideScreen(std::fabs(ratio - 16.0 / 9.0) <= std::fabs(ratio - 4.0 / 3.0));
    }
    return true;
}

bool GSConfig::FindCommandLineValue(const char* option, std::string& buffer, size_t capacity) const
{
    const char* const* words = argumentsGiven ? arguments.data() : gArgv;
    const uint32_t count = argumentsGiven ? uint32_t(arguments.size()) : gArgc;
    // Comparing i + 1 with count leaves room for the value word and, unlike count - 1, does not
    // wrap around when count is 0.
    for (uint32_t i = 0; i + 1 < count; ++i) {
        const char* word = words[i];
        // The first match wins and case is ignored. When nothing matches, buffer is left alone,
        // which is how callers keep their default path.
        if (!word || word[0] != '-' || strcasecmp(word + 1, option) != 0 || !words[i + 1])
            continue;
        buffer.assign(words[i + 1]);
        // The capacity counts a terminator, so 260 keeps at most 259 characters; 0 means no limit.
        if (capacity > 0 && buffer.size() > capacity - 1)
            buffer.resize(capacity - 1);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// Registry

void GSConfig::RegisterCommand(const char* name, CommandHandler handler)
{
    // The name is hashed as spelled, but ParseIni upper-cases the words it reads, so a name
    // registered with lower-case letters would not be found.
    const uint32_t key = CityHash32(name, std::strlen(name));
    auto it = registeredCommands.find(key);
    // This catches a name registered twice and also two different names that share a hash, since
    // the table stores no names to tell them apart.
    ASSERT_FATAL(it == registeredCommands.end());
    registeredCommands.emplace(key, std::move(handler));
}

bool GSConfig::IsCommandRegistered(const char* name) const
{
    return registeredCommands.count(CityHash32(name, std::strlen(name))) != 0;
}

void GSConfig::BindFloat(const char* name, float* pVariable)
{
    // The handler holds the bare pointer, so the variable must live as long as files can be
    // parsed. A command with no value passes an empty string, which stores 0.
    RegisterCommand(name, [pVariable](const char* value) {
        ASSERT(pVariable);
        if (pVariable)
            *pVariable = float(configtext::Atof(value));
    });
}

void GSConfig::BindInt(const char* name, int32_t* pVariable)
{
    RegisterCommand(name, [pVariable](const char* value) {
        ASSERT(pVariable);
        if (pVariable)
            *pVariable = configtext::Atoi(value);
    });
}

void GSConfig::BindUInt(const char* name, uint32_t* pVariable)
{
    RegisterCommand(name, [pVariable](const char* value) {
        ASSERT(pVariable);
        if (pVariable)
            *pVariable = uint32_t(configtext::Atoi(value));
    });
}

void GSConfig::BindUIntAlt(const char* name, uint32_t* target)
{
    BindUInt(name, target);
}

// ---------------------------------------------------------------------------------------
// Reader

bool GSConfig::LoadIni(const std::string& path)
{
    const CommandFileSource& source = GetCommandFileSource();
    std::optional<std::string> text;
    if (source.read)
        text = source.read(path, GetLoadFlag(kLoadSearchInBootFirst));
    // A source without a read function ends here too. An empty file that was found is not a
    // failure: ParseIni does nothing with it and the result is true.
    if (!text) {
        LOG_ERROR("Failed to open .ini '%s'; default config will be used\n", path.c_str());
        return false;
    }
    LOG_DEBUG("Loaded .ini '%s' (%zu bytes)\n", path.c_str(), text->size());
    ParseIni(*text, path);
    return true;
}

void GSConfig::ParseIni(const std::string& text, const std::string& path)
{
    const size_t n = text.size();
    size_t pos = 0;
    if (n == 0)
        return;
    auto lineEndFrom = [&text, n](size_t from) {
        const size_t lf = text.find('\n', from);
        return lf == std::string::npos ? n : lf;
    };
    // Each pass handles one comment, section or command and leaves pos at its end; the blank
    // skipping at the top then steps over the line feed.
    for (;;) {
        while (pos < n && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r'))
            ++pos;
        if (pos < n && text[pos] == '\n')
            ++pos;
        // A single remaining character ends the parse, as it cannot hold both a command and a
        // value.
        if (pos + 1 == n)
            return;
        while (pos < n && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n'))
            ++pos;
        if (pos >= n) {
            LOG_DEBUG("Reached EOF\n");
            return;
        }
        const char c = text[pos];
        if (c == '#') {
            pos = lineEndFrom(pos);
        } else if (c == '/' && pos + 1 < n && text[pos + 1] == '/') {
            const size_t end = lineEndFrom(pos);
            // Only the comment's own line: the rest of the file may hold values not meant for the log.
            LOG_DEBUG("Found Comment '%s'\n", text.substr(pos, end - pos).c_str());
            pos = end;
        } else if (c == '[') {
            // An unclosed section name runs to the end of the text and so ends the parse. Text
            // after the bracket on the same line is read as a new item.
            size_t close = text.find(']', pos + 1);
            if (close == std::string::npos)
                close = n;
            const std::string section = text.substr(pos + 1, close - pos - 1);
            pos = close < n ? close + 1 : n;
            LOG_DEBUG("Found Section '%s'\n", section.c_str());
            // Sections do not scope commands, which share one table; only these two names have an
            // effect, and here case counts.
            if (section == "Bike") {
                if (const ConfigSettingsHooks& hooks = GetConfigSettingsHooks(); hooks.resetBikeTuning)
                    hooks.resetBikeTuning();
            } else if (section == "END") {
                LOG_DEBUG("Reached EOF\n");
                return;
            }
        } else {
            // Zero bytes are skipped as well; otherwise the word below would be empty and the
            // lookup would fail.
            while (pos < n && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n' ||
                               text[pos] == '\0'))
                ++pos;
            std::string word;
            // The word ends at a blank, not at '=': "Speed = 5" gives the word "SPEED" and the
            // value "5".
            while (pos < n && text[pos] != ' ' && text[pos] != '\t' && text[pos] != '\r' && text[pos] != '\n' &&
                   text[pos] != '\0')
                word += char(std::toupper(static_cast<unsigned char>(text[pos++])));
            if (word == "END") {
                LOG_DEBUG("Reached EOF\n");
                return;
            }
            auto it = registeredCommands.find(CityHash32(word.data(), word.size()));
            if (it == registeredCommands.end()) {
                LOG_WARN("Unknown command '%s' found in '%s'\n", word.c_str(), path.c_str());
                // Drops the rest of the line so that the arguments of an unknown command are not
                // taken for commands.
                pos = lineEndFrom(pos);
            } else {
                LOG_DEBUG("Found Variable '%s' (hash: 0x%08x)\n", word.c_str(),
                          unsigned(CityHash32(word.data(), word.size())));
                // Line ends are not skipped here, so a command without a value gets an empty
                // string instead of the next line.
                while (pos < n && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '='))
                    ++pos;
                // A last line without a line feed is an ordinary line.
                const size_t end = lineEndFrom(pos);
                std::string value = text.substr(pos, end - pos);
                // Trailing spaces are kept; the carriage return of a CR LF line end is removed
                // here.
                while (!value.empty() && (value.back() == '\t' || value.back() == '\r' || value.back() == '\n'))
                    value.pop_back();
                // The text is valid only during this call, so a handler that wants to keep it must
                // copy it.
                it->second(value.c_str());
                pos = end;
            }
        }
        if (pos >= n)
            return;
    }
}

// ---------------------------------------------------------------------------------------
// Token parsers

float GSConfig::ParseFloatToken(const std::string& value, size_t& cursor)
{
    const size_t length = value.size();
    bool minus = false;
    // Skips separators up to the first digit and remembers any minus sign passed. From "-1.5, 2"
    // the first call returns -1.5 and stops at the comma; the next returns 2. With no digit left
    // the result is zero and the cursor is at the end.
    while (cursor < length && !std::isdigit(static_cast<unsigned char>(value[cursor]))) {
        minus = minus || value[cursor] == '-';
        ++cursor;
    }
    float result = cursor < length ? float(configtext::Atof(value.c_str() + cursor)) : 0.0f;
    if (minus)
        result = -result;
    // Letters are passed too, so a suffix as in "1.5f" does not get in the way of the next token.
    while (cursor < length && (std::isalnum(static_cast<unsigned char>(value[cursor])) || value[cursor] == '.'))
        ++cursor;
    return result;
}

int32_t GSConfig::ParseIntToken(const std::string& value, size_t& cursor)
{
    const size_t length = value.size();
    bool minus = false;
    while (cursor < length && !std::isdigit(static_cast<unsigned char>(value[cursor]))) {
        minus = minus || value[cursor] == '-';
        ++cursor;
    }
    int32_t result = cursor < length ? configtext::Atoi(value.c_str() + cursor) : 0;
    // Unsigned arithmetic avoids signed overflow. Where long has 64 bits, "2147483648" has already
    // become the lowest int32_t, and negating it this way gives that same value, as "-2147483648"
    // needs.
    if (minus)
        result = int32_t(0u - uint32_t(result));
    // Unlike the float parser this stops at a point, so "1.5" yields 1 and then 5.
    while (cursor < length && std::isalnum(static_cast<unsigned char>(value[cursor])))
        ++cursor;
    return result;
}

void GSConfig::ParseFloatTokens(const char* value, float* out, int n)
{
    // value must not be null. All n outputs are written, with zero for numbers the text lacks.
    const std::string text = value;
    size_t cursor = 0;
    for (int i = 0; i < n; ++i)
        out[i] = ParseFloatToken(text, cursor);
}

std::string GSConfig::ParseStringValue(const char* value)
{
    size_t cursor = 0;
    return ParseStringToken(value, cursor);
}

std::string GSConfig::ParseStringToken(const std::string& value, size_t& cursor, bool secret)
{
    // The failure paths return an empty string and leave the cursor in place, so a loop over
    // tokens must not rely on it moving. A quoted empty string also returns empty but does move
    // it.
    if (cursor >= value.size())
        return std::string();
    const size_t open = value.find('"', cursor);
    if (open == std::string::npos)
        return std::string();
    const size_t close = value.find('"', open + 1);
    if (close == std::string::npos) {
        if (secret) {
            LOG_WARN("Failed to parse string: malformed argument found (missing closing double quote)\n");
            return std::string();
        }
        LOG_WARN("Failed to parse string: malformed argument found (missing closing double quote) (input: '%s')\n",
                 value.c_str());
        return std::string();
    }
    // For "a" "b" with quotes, the first call returns a and sets the cursor to 3; the second finds
    // the quote at 4 and returns b.
    cursor = close + 1;
    return value.substr(open + 1, close - open - 1);
}

std::string GSConfig::ParseWordToken(const std::string& value, size_t& cursor)
{
    // A comma is no separator here, so "a,b" is one word, although HasMoreTokens passes over
    // commas.
    auto separator = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '='; };
    while (cursor < value.size() && separator(value[cursor]))
        ++cursor;
    const size_t start = cursor;
    while (cursor < value.size() && !separator(value[cursor]))
        ++cursor;
    return value.substr(start, cursor - start);
}

void GSConfig::ParseFloat4Token(const std::string& value, size_t& cursor, float out[4])
{
    for (int i = 0; i < 4; ++i)
        out[i] = ParseFloatToken(value, cursor);
}

bool GSConfig::HasMoreTokens(const std::string& value, size_t cursor)
{
    for (size_t i = cursor; i < value.size(); ++i) {
        const char c = value[i];
        // Only separators left means no more tokens: after the 2 in "1, 2, " the answer is false.
        // The cursor is taken by value, so the caller's position does not change.
        if (c != ' ' && c != '\t' && c != '=' && c != '\r' && c != '\n' && c != ',')
            return true;
    }
    return false;
}
