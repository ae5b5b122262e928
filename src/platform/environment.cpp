/*
 * Wraps getenv in one shared lookup object, built on first use and returned by reference.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace platform {

const EnvironmentLookup& ProcessEnvironment()
{
    static const EnvironmentLookup lookup = [](const char* name) -> const char* { return std::getenv(name); };
    return lookup;
}

} // namespace platform
