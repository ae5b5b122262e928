#pragma once
// The text lines a driving object prints onto its vehicle's debug page.

#include <cstdarg>
#include <cstdint>
#include <cstdio>

struct AiDebugLines {
    static constexpr int32_t kMaxLines = 32;
    static constexpr int32_t kLineLength = 96;

    char text[kMaxLines][kLineLength] = {};
    int32_t count = 0;

    // Adds a formatted line; lines beyond the page are dropped.
    void Print(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
    {
        if (count >= kMaxLines)
            return;
        va_list args;
        va_start(args, format);
        std::vsnprintf(text[count++], kLineLength, format, args);
        va_end(args);
    }
    void Clear() { count = 0; }
};
