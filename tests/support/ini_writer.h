#pragma once
// Builds the text of an .ini command file from its lines.

#include <initializer_list>
#include <string>

namespace testsupport {

// The lines joined with line feeds, the last one ended too unless lastLineFeed is false.
std::string IniText(std::initializer_list<std::string> lines, bool lastLineFeed = true);

} // namespace testsupport
