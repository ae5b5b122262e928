#pragma once
// Writes a small game folder that holds what the program reads at start-up, built with
// the project's own fixture writers (never copies of retail files).

#include <string>

namespace testsupport {

// Creates (or refreshes) the sample game folder at path. Returns false on a write error.
bool WriteSampleGameFolder(const std::string& path);

} // namespace testsupport
