/*
 * Publishes four small services through global pointers, set in the constructor and cleared in the
 * destructor only if they still point at that object. Each asserts that it is the sole instance of
 * its class.
 */
#include "gs_small_services.h"

#include "core/arg_parser.h"
#include "core/logger.h"
#include "flash/gs_flash.h"

#include <cstring>

GSSubtitles* gpSubtitles = nullptr;
GSPub* gpPub = nullptr;
GSConsole* gpConsole = nullptr;
GSProfile* gpProfile = nullptr;

namespace {
bool gNoPub = false;
// Constructing this static object registers the option before main runs; the handler ignores its
// argument and only raises the flag.
const ArgRegistration kNoPubOption{"nopub", [](const char*) { gNoPub = true; }};
} // namespace

GSSubtitles::GSSubtitles()
{
    ASSERT(gpSubtitles == nullptr);
    gpSubtitles = this;
}

GSSubtitles::~GSSubtitles()
{
    if (gpSubtitles == this)
        gpSubtitles = nullptr;
}

bool GSSubtitles::Init(EngineInstance* engineInstance)
{
    counters[0] = counters[1] = counters[2] = 0;
    // The movie is looked up once, here, so it must be loaded before this Init; otherwise the
    // pointer stays null.
    generalMoviePlayer = gpFlash ? gpFlash->GetLoadedMovie("GENERAL") : nullptr;
    std::memset(text, 0, sizeof text);
    return true;
}

GSPub::GSPub()
{
    ASSERT(gpPub == nullptr);
    gpPub = this;
}

GSPub::~GSPub()
{
    if (gpPub == this)
        gpPub = nullptr;
}

bool GSPub::IsNoPub()
{
    return gNoPub;
}

GSConsole::GSConsole()
{
    ASSERT(gpConsole == nullptr);
    gpConsole = this;
}

GSConsole::~GSConsole()
{
    if (gpConsole == this)
        gpConsole = nullptr;
}

GSProfile::GSProfile()
{
    ASSERT(gpProfile == nullptr);
    gpProfile = this;
}

GSProfile::~GSProfile()
{
    if (gpProfile == this)
        gpProfile = nullptr;
}
