/*
 * Fits text into a fixed name buffer, silently cutting whatever does not fit.
 */
#include "audio/audio_settings.h"

#include <cstring>

void CopyAudioName(char (&destination)[kAudioNameSize], const std::string& text)
{
    const size_t n = text.size() < kAudioNameSize - 1 ? text.size() : kAudioNameSize - 1;
    std::memcpy(destination, text.data(), n);
    destination[n] = '\0';
}
