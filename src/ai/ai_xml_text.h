#pragma once
// Numbers and attributes of the AI's XML files: read as the C library's atof and atoi read them
// (the numeric prefix, else 0) and written as printf writes them, both in the C locale whatever
// the process's locale is.

#include "core/markup.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <string>

inline locale_t AiXmlClassicLocale()
{
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return classic;
}

inline float AiConfigAtof(const std::string& text)
{
    return float(strtod_l(text.c_str(), nullptr, AiXmlClassicLocale()));
}

inline int32_t AiConfigAtoi(const std::string& text)
{
    return int32_t(uint32_t(std::strtol(text.c_str(), nullptr, 10)));
}

// "%.Nf" of a float (printf's rounding of the exact value).
inline std::string AiConfigFixed(float value, int precision)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, double(value), std::chars_format::fixed, precision);
    return std::string(buffer, result.ptr);
}

inline std::string AiConfigInt(int32_t value) { return std::to_string(value); }

// An attribute the element carries with a value: an empty one counts as missing.
inline bool AiConfigAttrib(const Markup& doc, const char* name, std::string& value)
{
    value = doc.GetAttrib(name);
    return !value.empty();
}
