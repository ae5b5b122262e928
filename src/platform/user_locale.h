#pragma once
// The primary language of the user's default locale as a Windows primary language id,
// read from the first set of LC_ALL, LC_MESSAGES and LANG.

#include "platform/environment.h"

#include <cstdint>

namespace platform {

constexpr int32_t kLanguageNeutral = 0;
constexpr int32_t kLanguageChinese = 4;
constexpr int32_t kLanguageGerman = 7;
constexpr int32_t kLanguageEnglish = 9;
constexpr int32_t kLanguageSpanish = 10;
constexpr int32_t kLanguageFrench = 12;
constexpr int32_t kLanguageItalian = 16;
constexpr int32_t kLanguageJapanese = 17;
constexpr int32_t kLanguageKorean = 18;
constexpr int32_t kLanguagePolish = 21;
constexpr int32_t kLanguageRussian = 25;

// The id of a locale name such as "de_DE.UTF-8"; English for "C", "POSIX" and any other
// language, neutral for an empty name.
int32_t PrimaryLanguageOfLocale(const char* locale);

// The id of the first non-empty of LC_ALL, LC_MESSAGES and LANG (English when none is set).
int32_t GetUserPrimaryLanguage(const EnvironmentLookup& environment = ProcessEnvironment());

} // namespace platform
