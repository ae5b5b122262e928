/*
 * Maps the first non-empty locale variable to a language number by comparing its leading letters,
 * in lower case, with a small table. That first variable decides, even when its language is not in
 * the table and English results.
 */
#include "platform/user_locale.h"

#include <cctype>
#include <cstring>

namespace platform {

namespace {

struct UserLocaleLanguage {
    const char* code;
    int32_t id;
};

constexpr UserLocaleLanguage kUserLocaleLanguages[] = {
    {"de", kLanguageGerman},  {"es", kLanguageSpanish},   {"fr", kLanguageFrench},
    {"it", kLanguageItalian}, {"ja", kLanguageJapanese},  {"ko", kLanguageKorean},
    {"pl", kLanguagePolish},  {"ru", kLanguageRussian},   {"zh", kLanguageChinese},
};

} // namespace

int32_t PrimaryLanguageOfLocale(const char* locale)
{
    if (!locale || !locale[0])
        return kLanguageNeutral;
    // The language is the lower-case letters before "_", ".", "@" or the end.
    char code[4] = {};
    size_t n = 0;
    // Reading up to three letters tells "fr" from a longer code such as "fil", which gives n = 3
    // and so English; the fourth byte stays 0 as the terminator.
    while (n < 3 && std::isalpha(static_cast<unsigned char>(locale[n]))) {
        code[n] = char(std::tolower(static_cast<unsigned char>(locale[n])));
        ++n;
    }
    if (n == 2)
        for (const UserLocaleLanguage& entry : kUserLocaleLanguages)
            if (std::strcmp(entry.code, code) == 0)
                return entry.id;
    return kLanguageEnglish;
}

int32_t GetUserPrimaryLanguage(const EnvironmentLookup& environment)
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = environment ? environment(name) : nullptr;
        if (value && value[0])
            return PrimaryLanguageOfLocale(value);
    }
    return kLanguageEnglish;
}

} // namespace platform
