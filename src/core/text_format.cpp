#include "core/text_format.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<LanguageCodeSource> gLanguageCodeSource{nullptr};
std::atomic<LocalizedTextFormatter> gLocalizedTextFormatter{nullptr};

const char* CurrentLanguageCode()
{
    LanguageCodeSource source = gLanguageCodeSource.load();
    const char* code = source ? source() : nullptr;
    return code ? code : "us";
}

// Milliseconds of a time in seconds, truncated toward zero. Values outside the range of an
// int saturate instead of overflowing the conversion; NaN counts as 0.
int ToMilliseconds(float seconds)
{
    float ms = seconds * 1000.0f;
    if (std::isnan(ms))
        return 0;
    // 2147483520 is the largest float below 2^31.
    if (ms >= 2147483520.0f)
        return INT_MAX;
    if (ms <= -2147483648.0f)
        return INT_MIN;
    return int(ms);
}

} // namespace

void SetLanguageCodeSource(LanguageCodeSource source)
{
    gLanguageCodeSource.store(source);
}

void SetLocalizedTextFormatter(LocalizedTextFormatter formatter)
{
    gLocalizedTextFormatter.store(formatter);
}

char* FormatLapTime(char* buffer, uint32_t centiseconds)
{
    if (buffer == nullptr)
        return nullptr;
    uint32_t v = centiseconds;
    std::snprintf(buffer, kTextFormatBufferSize, "%d'%02d\"%02d", int(v / 6000), int((v / 100) % 60), int(v % 100));
    return buffer;
}

char* FormatTimeSeconds(char* buffer, float seconds)
{
    if (buffer == nullptr)
        return nullptr;
    if (seconds == 0.0f) {
        std::snprintf(buffer, kTextFormatBufferSize, "0'00\"00");
        return buffer;
    }
    int m = ToMilliseconds(seconds);
    int minutes = m / 60000;
    std::snprintf(buffer, kTextFormatBufferSize, "%3d'%02d\"%02d", minutes, m / 1000 - 60 * minutes, (m % 1000) / 10);
    return buffer;
}

char* FormatThousands(char* buffer, int32_t value)
{
    if (buffer == nullptr)
        return nullptr;
    const char* separator = std::strcmp(CurrentLanguageCode(), "us") == 0 ? "," : " ";

    // Each step formats into a buffer of the full size, so the text never exceeds 31 characters.
    char text[kTextFormatBufferSize] = "";
    char step[kTextFormatBufferSize];
    while (value >= 1000) {
        // A text that would not fit is cut at the buffer's end.
        if (std::snprintf(step, sizeof step, "%s%03d%s", separator, int(value % 1000), text) < 0)
            step[0] = '\0';
        std::strcpy(text, step);
        value /= 1000;
    }
    if (std::snprintf(buffer, kTextFormatBufferSize, "%d%s", int(value), text) < 0)
        buffer[0] = '\0';

    if (LocalizedTextFormatter formatter = gLocalizedTextFormatter.load()) {
        // The money format writes nothing when the current language lacks it, leaving the
        // grouped text in place.
        std::strcpy(step, buffer);
        formatter(buffer, kTextFormatBufferSize, kMoneyFormatHashcode, step);
    }
    return buffer;
}
