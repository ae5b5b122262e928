/*
 * Joins lines with line feeds; a running count singles out the last one, and no lines give empty
 * text.
 */
#include "support/ini_writer.h"

namespace testsupport {

std::string IniText(std::initializer_list<std::string> lines, bool lastLineFeed)
{
    std::string text;
    size_t i = 0;
    for (const std::string& line : lines) {
        text += line;
        if (++i < lines.size() || lastLineFeed)
            text += '\n';
    }
    return text;
}

} // namespace testsupport
