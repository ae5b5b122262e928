/*
 * Expands the tokens that stand between two section signs in a text: a digit names an argument, a
 * word names a player value or a parameter set beforehand. CountArguments first rejects numbering
 * with gaps, then Expand copies the text and asks NamedValue for each word. The result goes to the
 * caller's buffer through Format, or into a movie variable through SetVariableText, which keeps it
 * in a slot. Parameters are shared state: they must be set before the expansion and last until
 * ClearParams. The first instance also installs the hooks by which formatting, news and
 * achievements reach it. Failures show as short "(ERR:...)" texts.
 */
#include "flash/mng_flash_localize.h"

#include "player_data/achievements_data.h"
#include "player_data/gs_player_data.h"
#include "player_data/local_player_data.h"
#include "player_data/player_save.h"
#include "player_data/saved_mailbox.h"

#include "core/logger.h"
#include "core/text_format.h"
#include "database/gs_database.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "krv_instance.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Static storage, because PublishVersion hands this very buffer to the movies. Until Init runs it
// holds the default text.
char gLocalizeVersion[64] = "VERSION UKNOW";

// The section sign in UTF-8.
bool IsSection(const char* p)
{
    // The second byte is read only after the first matched, so the test never looks past the
    // terminator.
    return uint8_t(p[0]) == 0xC2 && uint8_t(p[1]) == 0xA7;
}

// The closing sign of a token whose content starts at p, or the end of the text.
const char* TokenEnd(const char* p)
{
    // Callers check *end to tell a closed token from one that runs to the end of the text.
    while (*p && !IsSection(p))
        ++p;
    return p;
}

// Any other lead byte counts as one, so longer sequences are simply copied byte by byte.
size_t LocalizeCharLength(uint8_t lead)
{
    if (lead >= 0xC0 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    return 1;
}

// Cuts by bytes, not by characters, and terminates whenever there is room for anything: with a
// capacity of 4, "abcdef" becomes "abc".
void CopyCut(char* out, size_t capacity, const char* text)
{
    if (capacity == 0)
        return;
    const size_t n = std::min(std::strlen(text), capacity - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// A prefix test: the token may go on after the name, so "LEVEL" also accepts "LEVEL_2".
bool StartsWith(const char* token, size_t length, const char* name)
{
    const size_t n = std::strlen(name);
    return length >= n && std::memcmp(token, name, n) == 0;
}

const char* DatabaseText(int32_t table, uint64_t hashcode)
{
    // Null stands for no database as well, and the callers turn it into an error text or leave
    // their output alone.
    return gpDatabase ? gpDatabase->GetString(table, hashcode) : nullptr;
}

// The amounts and texts of the core formatting, through the global manager.
void LocalizeFormatter(char* destination, size_t size, uint64_t hashcode, const char* argument)
{
    // A null argument is fine here: Format stops at it and expands the text without arguments.
    if (gpMngFlashLocalize)
        gpMngFlashLocalize->FormatText(destination, size, hashcode, {argument});
}

// The news date: the localiser's "YEAR", "MONTH" and "DAY" in the menu string of dates.
bool LocalizeNewsDate(char* buffer, size_t size, const char* year, const char* month, const char* day)
{
    if (!gpMngFlashLocalize)
        return false;
    gpMngFlashLocalize->SetParam("YEAR", year);
    gpMngFlashLocalize->SetParam("MONTH", month);
    gpMngFlashLocalize->SetParam("DAY", day);
    gpMngFlashLocalize->FormatText(buffer, size, 60045810);
    return true;
}

// The achievements' texts: their parameters, and a text of any string table formatted with
// them (the localiser works in table 0 otherwise).
void InstallAchievementTextHooks()
{
    AchievementTextHooks& hooks = GetAchievementTextHooks();
    hooks.setParameter = [](const char* name, const char* value) {
        if (gpMngFlashLocalize)
            gpMngFlashLocalize->SetParam(name, value);
    };
    hooks.clearParameters = [] {
        if (gpMngFlashLocalize)
            gpMngFlashLocalize->ClearParams();
    };
    hooks.formatText = [](int32_t table, uint64_t hashcode, char* out, uint32_t size) {
        if (!gpMngFlashLocalize || size == 0)
            return false;
        // The text is looked up first because FormatText leaves the buffer untouched when there is
        // none; here the caller gets an empty string and false.
        if (!DatabaseText(table, hashcode)) {
            out[0] = '\0';
            return false;
        }
        // The table is switched for this one call and then set to 0, not to its former value.
        // Named tokens are unaffected, since NamedValue gives its own table numbers.
        gpMngFlashLocalize->stringTable = table;
        gpMngFlashLocalize->FormatText(out, size, hashcode);
        gpMngFlashLocalize->stringTable = 0;
        return true;
    };
}

} // namespace

MngFlashLocalize::MngFlashLocalize()
{
    // An empty name marks a slot or a parameter as free, so both arrays must start zeroed.
    std::memset(slots_, 0, sizeof slots_);
    std::memset(params_, 0, sizeof params_);
    // Only the first living instance takes the global pointer and the hooks; a later one still
    // works when called directly.
    if (!gpMngFlashLocalize) {
        gpMngFlashLocalize = this;
        SetLocalizedTextFormatter(&LocalizeFormatter);
        GetNewsHooks().formatDate = &LocalizeNewsDate;
        InstallAchievementTextHooks();
    }
}

MngFlashLocalize::~MngFlashLocalize()
{
    // Only the registered instance takes the hooks down, so destroying another one does not cut
    // off the global one. No other instance takes its place.
    if (gpMngFlashLocalize == this) {
        gpMngFlashLocalize = nullptr;
        SetLocalizedTextFormatter(nullptr);
        GetNewsHooks().formatDate = nullptr;
        AchievementTextHooks& hooks = GetAchievementTextHooks();
        hooks.setParameter = nullptr;
        hooks.clearParameters = nullptr;
        hooks.formatText = nullptr;
    }
}

bool MngFlashLocalize::Init(EngineInstance*)
{
    CopyCut(gLocalizeVersion, sizeof gLocalizeVersion, GetVersionString());
    return true;
}

const char* MngFlashLocalize::VersionText()
{
    return gLocalizeVersion;
}

// Returns how many arguments the text needs, or -1 when the numbers leave a gap: "§1§ §3§" has a
// highest of 3 but only 1 in a row. A 0 is not counted, and repeats count once.
int32_t MngFlashLocalize::CountArguments(const char* text)
{
    if (!text)
        return 0;
    // Which of the numbers 1 to 9 are referred to, in any order: "§2§ §1§" counts two.
    bool seen[10] = {};
    int32_t highest = 0;
    for (const char* p = text; *p;) {
        if (!IsSection(p)) {
            ++p;
            continue;
        }
        const char* content = p + 2;
        const char* end = TokenEnd(content);
        char number[16] = {};
        // The token is not terminated at its closing sign, so up to 15 bytes are copied into a
        // zeroed buffer for sscanf.
        std::memcpy(number, content, std::min<size_t>(size_t(end - content), sizeof number - 1));
        int value = 0;
        if (std::sscanf(number, "%d", &value) == 1 && value < 10 && value > 0) {
            seen[value] = true;
            highest = std::max(highest, value);
        }
        // Stepping over the closing sign matters: left in place it would be taken for the opening
        // of another token.
        p = *end ? end + 2 : end;
    }
    int32_t consecutive = 0;
    // The bound of 9 keeps the index inside the array when all nine numbers are present.
    while (consecutive < 9 && seen[consecutive + 1])
        ++consecutive;
    return highest > consecutive ? -1 : consecutive;
}

// The built-in names are tested before the parameters and by prefix, so a parameter whose name
// begins with one of them is never reached. The token pointer must lead into the original text,
// since the parameter search also compares the closing sign behind it.
void MngFlashLocalize::NamedValue(const char* token, size_t length, char* out, size_t capacity) const
{
    // Without a career the texts a player without one sees.
    IPlayerData* career = gpPlayerData && gpPlayerData->Get() && gpPlayerData->Get()->IsReady() ? gpPlayerData->Get() : nullptr;
    char number[16];
    if (StartsWith(token, length, "PLNA")) {
        CopyCut(out, capacity, career ? career->GetDriver().GetName() : "");
    } else if (StartsWith(token, length, "NEWS")) {
        std::snprintf(number, sizeof number, "%d", career ? career->GetMailbox().CountVisible() : 0);
        CopyCut(out, capacity, number);
    } else if (StartsWith(token, length, "ACHV_PTS")) {
        std::snprintf(number, sizeof number, "%d", career ? int32_t(career->GetAchievements().GetTotalPoints()) : 0);
        CopyCut(out, capacity, number);
    } else if (StartsWith(token, length, "LEVEL")) {
        static constexpr uint64_t kLevelTexts[6] = {0x37add73, 0x38a1fb3, 0x3a8a433, 0x39961f3, 0x3b7e673, 0x39a7b82};
        // Without a career the level is 6, just past the table, which leads to the error text.
        const uint32_t level = career ? career->GetAchievements().ComputeLevel() : 6;
        const char* text = level <= 5 ? DatabaseText(0, kLevelTexts[level]) : nullptr;
        CopyCut(out, capacity, text ? text : "(ERR:LVL)");
    } else if (StartsWith(token, length, "COMPL_PCT")) {
        // A thousand points make 100 percent, and the fraction is dropped: 255 points give 25.5
        // and show "25".
        const uint32_t points = career ? career->GetAchievements().GetTotalPoints() : 0;
        std::snprintf(number, sizeof number, "%d", int32_t(double(points) * 0.001 * 100.0));
        CopyCut(out, capacity, number);
    } else if (StartsWith(token, length, "DRV_MODE")) {
        static constexpr uint64_t kModeTexts[3] = {0x341ad22, 0x350ef62, 0x3b7ee92};
        // This setting comes from the common data, so it needs no career. Modes 1 to 3 map to
        // entries 0 to 2; 0 or anything else gives the error text.
        const int32_t mode = gpPlayerData ? gpPlayerData->GetCommonData().drivingAidLevel : 0;
        const char* text = mode >= 1 && mode <= 3 ? DatabaseText(0, kModeTexts[mode - 1]) : nullptr;
        CopyCut(out, capacity, text ? text : "(ERR:NODRVMODE)");
    } else if (StartsWith(token, length, "RACE_LUX")) {
        const char* text = DatabaseText(7, 0x3ab6967);
        CopyCut(out, capacity, text ? text : "(ERR:RACE_LX)");
    } else if (StartsWith(token, length, "MY_CLUB")) {
        const char* club = career ? career->GetDriver().clubName : "";
        CopyCut(out, capacity, club[0] ? club : "ERR:NO_CLUB");
    } else if (StartsWith(token, length, "REW_MAX")) {
        UNIMPLEMENTED_ONCE(); // the maximum reward of the career's current challenge
        CopyCut(out, capacity, "");
    } else {
        // A parameter's name carries its closing sign, so "NAM" does not match "NAME".
        for (const Param& param : params_) {
            if (param.name[0] && std::strncmp(token, param.name, std::strlen(param.name)) == 0) {
                CopyCut(out, capacity, param.value);
                return;
            }
        }
        CopyCut(out, capacity, "(ERR:3)");
    }
}

// Writes at most capacity bytes, terminator included, and returns whether any token was met, even
// one that turned into an error text. SetVariableText relies on that to tell plain texts from
// expanded ones.
bool MngFlashLocalize::Expand(char* out, size_t capacity, const char* text, const char* const* args,
                              int32_t count) const
{
    if (!out || capacity == 0)
        return false;
    bool replaced = false;
    size_t pos = 0;
    const char* p = text ? text : "";
    while (*p && pos < capacity) {
        if (!IsSection(p)) {
            // The limit by strlen matters for a text that ends in the middle of a character: the
            // full length would step over the terminator.
            const size_t length = std::min(LocalizeCharLength(uint8_t(*p)), std::strlen(p));
            const size_t n = std::min(length, capacity - pos);
            std::memcpy(out + pos, p, n);
            // The position advances by the whole character even if only part of it fitted, so it
            // can pass the capacity. With a capacity of 10, a two-byte character at 9 moves it to
            // 11, the loop ends, and the terminator goes to 9 over the half that was copied.
            pos += length;
            p += length;
            continue;
        }
        const char* content = p + 2;
        const char* end = TokenEnd(content);
        const size_t length = size_t(end - content);
        char value[kSlotTextSize];
        const char* replacement = value;
        // Only a single digit with a closing sign is an argument; an unclosed one is looked up as
        // a name. Both 0 and 1 mean the first argument, 2 the second.
        if (length == 1 && content[0] >= '0' && content[0] <= '9' && *end) {
            const int32_t index = content[0] == '0' ? 0 : content[0] - '1';
            replacement = index < count && args && args[index] ? args[index] : "(ERR:2)";
        } else {
            NamedValue(content, length, value, sizeof value);
        }
        const size_t n = std::min(std::strlen(replacement), capacity - pos);
        std::memcpy(out + pos, replacement, n);
        pos += n;
        replaced = true;
        p = *end ? end + 2 : end;
    }
    out[std::min(pos, capacity - 1)] = '\0';
    return replaced;
}

// A null text leaves the output as it was, so a caller that may ask for a missing text should fill
// the buffer beforehand.
void MngFlashLocalize::Format(char* out, size_t capacity, const char* text, std::initializer_list<const char*> args) const
{
    if (!text || !out || capacity == 0)
        return;
    const int32_t count = CountArguments(text);
    if (count < 0) {
        CopyCut(out, capacity, "(ERR:1)");
        return;
    }
    const char* taken[kParamCount] = {};
    int32_t n = 0;
    // The first null argument ends the list, and those beyond the text's count are ignored. For
    // "§1§ §2§" with "A" and null the result is "A (ERR:2)".
    for (const char* arg : args) {
        if (n >= count || n >= kParamCount || !arg)
            break;
        taken[n++] = arg;
    }
    Expand(out, capacity, text, taken, n);
}

void MngFlashLocalize::FormatText(char* out, size_t capacity, uint64_t hashcode,
                                  std::initializer_list<const char*> args) const
{
    Format(out, capacity, DatabaseText(stringTable, hashcode), args);
}

void MngFlashLocalize::SetVariableText(FlashPlayer* player, const char* text, const char* variable,
                                       const char* argument)
{
    // The slot's name field holds 63 characters and its terminator: a longer name could
    // never be found again, so it is refused like any longer one.
    if (!player || !text || !variable || std::strlen(variable) >= kSlotNameSize)
        return;
    if (CountArguments(text) < 0) {
        player->SetVariableString(variable, "(ERR:1)");
        return;
    }
    char expanded[kSlotTextSize];
    const char* args[1] = {argument};
    // A text without tokens needs no slot and is passed on as the caller gave it.
    if (!Expand(expanded, sizeof expanded, text, args, argument ? 1 : 0)) {
        player->SetVariableStringRef(variable, text);
        return;
    }
    Slot* slot = nullptr;
    // The whole array is searched for the name before a free slot is taken, so a variable set
    // again reuses its slot. The name alone is the key: two players with the same variable name
    // share one slot.
    for (Slot& s : slots_) {
        if (s.name[0] && std::strcmp(s.name, variable) == 0) {
            slot = &s;
            break;
        }
    }
    if (!slot) {
        for (Slot& s : slots_) {
            if (!s.name[0]) {
                slot = &s;
                // The copy fits because the length was checked at the top of the function.
                std::strcpy(slot->name, variable);
                break;
            }
        }
    }
    if (!slot) {
        player->SetVariableString(variable, "(ERR:4)");
        return;
    }
    // The expansion lives in a local buffer that ends with this call, so the movie is given the
    // slot's copy.
    std::memcpy(slot->text, expanded, sizeof slot->text);
    slot->text[kSlotTextSize - 1] = '\0';
    player->SetVariableStringRef(slot->name, slot->text);
}

void MngFlashLocalize::SetVariableFromDB(FlashPlayer* player, const char* variable, uint64_t hashcode,
                                         const char* argument)
{
    SetVariableText(player, DatabaseText(stringTable, hashcode), variable, argument);
}

// Takes the first free place and does not look for an equal name. NamedValue stops at the first
// match, so a new value for a name that is still set needs ClearParams first. When all places are
// taken the parameter is dropped silently.
void MngFlashLocalize::SetParam(const char* name, const char* value)
{
    if (!name || !value || !name[0])
        return;
    for (Param& param : params_) {
        if (param.name[0])
            continue;
        // The name is cut before the closing sign is added, so the sign is never split.
        const size_t n = std::min<size_t>(std::strlen(name), kParamNameSize - 3);
        std::memcpy(param.name, name, n);
        // Three bytes are copied, the two of the sign and the terminator, which is the room
        // reserved above: "YEAR" is stored as "YEAR§".
        std::memcpy(param.name + n, "\xC2\xA7", 3);
        CopyCut(param.value, sizeof param.value, value);
        return;
    }
}

void MngFlashLocalize::SetParamInt(const char* name, int32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    SetParam(name, text);
}

void MngFlashLocalize::SetParamFloat(const char* name, float value)
{
    char text[64];
    // Two decimals, so 3.14159 becomes "3.14"; the buffer holds even the largest float written out
    // in full.
    std::snprintf(text, sizeof text, "%.2f", double(value));
    SetParam(name, text);
}

void MngFlashLocalize::ClearParams()
{
    std::memset(params_, 0, sizeof params_);
}

void MngFlashLocalize::PublishVersion()
{
    if (!gpFlash)
        return;
    gpFlash->ForEachLoadedPlayer([](FlashPlayer* player, int32_t level) {
        // Only movies loaded on levels 0 and 1 get the version. It reaches those loaded at the
        // time of the call, so a later movie needs another call.
        if (level == 0 || level == 1)
            player->SetVariableStringRef("/:Version", gLocalizeVersion);
    });
}
