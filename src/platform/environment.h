#pragma once
// Reading environment variables through a replaceable lookup, so that code which
// depends on HOME, LANG and the like can be exercised with made-up values.

#include <functional>

namespace platform {

// Returns the value of a variable or nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// The process's own environment (getenv).
const EnvironmentLookup& ProcessEnvironment();

} // namespace platform
