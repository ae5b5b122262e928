/*
 * Fetches a text variable through a fixed stack buffer, returning empty text on failure.
 */
#include "system/options_pages.h"

#include "flash/flash_player.h"

std::string MovieTextLabel::operator()() const
{
    char buffer[64] = {};
    if (!movie || !movie->GetVariableText(path.c_str(), buffer, sizeof buffer))
        return std::string();
    buffer[63] = '\0';
    return buffer;
}
