// Commands of the system file: video mode, screen and window sizes, frame timing, renderer
// pool sizes, input dimensions and a few switches.
#include "config/gs_config.h"
#include "core/logger.h"
#include "input/input_config.h"
#include "input/ka_dev.h"

#include <cstring>

using configtext::Atoi;
using configtext::StartsWith;

namespace {

// Only the start of the text counts, so "4" and "4x" both store 2, and "2" or "2x" stores 1. The
// stored number is not the sample count from the file. Any other text stores 0 and logs a warning.
void SetAntialias(GSConfig& c, const char* value)
{
    if (StartsWith(value, "4")) {
        c.antialiasing = 2;
    } else if (StartsWith(value, "2")) {
        c.antialiasing = 1;
    } else {
        c.antialiasing = 0;
        LOG_WARN("Unknown antialiasing method '%s'\n", value);
    }
}

// Stores the product of the input dimensions: 20 actions and 2 players give 40, and with 3
// channels 120. NBMAXACTIONSPERPLAYER asks for the total without channels; NMAXCHANNELPERACTIONS
// and NBMAXPLAYERS include them, so the last of these commands decides the result.
void UpdateBindingTotal(const GSConfig& c, bool withChannels)
{
    uint32_t total = uint32_t(c.numActionsPerPlayer) * uint32_t(c.numPlayers);
    if (withChannels)
        total *= uint32_t(c.numChannelsPerAction);
    gKaDev.bindingTotal = total;
}

} // namespace

// The handlers keep a pointer to the configuration, so the object must stay at the same address
// for as long as commands can run.
void RegisterSystemKeys(GSConfig& config)
{
    GSConfig* c = &config;
    // Names are matched by their beginning. PAL60 and NTSC store the same size and rate; an
    // unknown name keeps the current ones.
    c->RegisterCommand("SETVIDEO", [c](const char* v) {
        if (StartsWith(v, "PAL60")) {
            c->width = 640, c->height = 480, c->refreshRate = 60;
        } else if (StartsWith(v, "PAL50")) {
            c->width = 640, c->height = 480, c->refreshRate = 50;
        } else if (StartsWith(v, "NTSC")) {
            c->width = 640, c->height = 480, c->refreshRate = 60;
        }
        // Computed for every input, matched or not, so the step follows the rate now in force: 50
        // gives 0.02 seconds and 60 about 0.0167. The rate must not be zero at this point.
        c->fixedTimeStep = 1.0f / float(c->refreshRate);
    });
    c->RegisterCommand("SETSCREENRATIO", [c](const char* v) { c->SetWideScreen(StartsWith(v, "RATIO_16_9")); });
    // Text that doesn't start with "TRUE" clears the flag, so there is no invalid value and no
    // warning.
    c->RegisterCommand("SETWINDOWED", [c](const char* v) { c->SetDisplayFlag(kDisplayWindowed, StartsWith(v, "TRUE")); });
    c->RegisterCommand("SETANTIALIAS", [c](const char* v) { SetAntialias(*c, v); });
    // Shares its field with SETANTIALIAS, so whichever of the two is read last wins.
    c->RegisterCommand("SETHDANTIALIAS", [c](const char* v) { SetAntialias(*c, v); });
    c->RegisterCommand("SETWIDTH", [c](const char* v) { c->width = uint16_t(Atoi(v)); });
    c->RegisterCommand("SETHEIGHT", [c](const char* v) { c->height = uint16_t(Atoi(v)); });
    c->RegisterCommand("SETWINWIDTH", [c](const char* v) { c->winWidth = uint16_t(Atoi(v)); });
    c->RegisterCommand("SETWINHEIGHT", [c](const char* v) { c->winHeight = uint16_t(Atoi(v)); });
    // The stored numbers don't follow the order of the tests: AUTO is 0, MANUAL is 1 and DESKTOP
    // is 2. An unknown word logs a warning and keeps the current mode.
    c->RegisterCommand("SETFULLSCREENRESOLUTION", [c](const char* v) {
        if (StartsWith(v, "AUTO"))
            c->fullscreenMode = 0;
        else if (StartsWith(v, "DESKTOP"))
            c->fullscreenMode = 2;
        else if (StartsWith(v, "MANUAL"))
            c->fullscreenMode = 1;
        else
            LOG_WARN("Unknown fullscreen mode '%s'\n", v);
    });
    c->RegisterCommand("SETHDSYNCTOVBL", [c](const char* v) { c->SetSyncToVbl(StartsWith(v, "TRUE")); });
    // Bound to the same field as SETNBVBL further down; the later line in the file takes effect.
    c->BindInt("SETHDNBVBL", &c->numVbl);
    c->RegisterCommand("SETHDWIDTH", [c](const char* v) { c->width = uint16_t(Atoi(v)); });
    c->RegisterCommand("SETHDHEIGHT", [c](const char* v) { c->height = uint16_t(Atoi(v)); });
    c->BindUIntAlt("NBMAXKEYBOARDS", &gKaDev.NbMaxKeyboards);
    c->BindUIntAlt("NBMAXMICE", &gKaDev.NbMaxMice);
    c->BindUIntAlt("NBMAXJOYSTICKS", &gKaDev.NbMaxJoysticks);
    // Gives every existing player a new action array of the requested size. NBMAXPLAYERS replaces
    // the player array and the action arrays in it, so it has to be read before this command.
    c->RegisterCommand("NBMAXACTIONSPERPLAYER", [c](const char* v) {
        const int32_t n = Atoi(v);
        if (n < 0 || n > GSConfig::kMaxActionsPerPlayer) {
            LOG_WARN("NBMAXACTIONSPERPLAYER %d refused (0 to %d); %d kept\n", n, GSConfig::kMaxActionsPerPlayer,
                     c->numActionsPerPlayer);
            return;
        }
        c->numActionsPerPlayer = n;
        UpdateBindingTotal(*c, false);
        // The player count can be above zero while no player array exists yet; the second
        // condition stops the loop in that case.
        for (int32_t p = 0; p < c->numPlayers && c->playerInputConfigs; ++p) {
            PlayerInputConfig& player = c->playerInputConfigs[size_t(p)];
            // The slots point into the array being replaced.
            std::memset(player.actionSlots, 0, sizeof player.actionSlots);
            player.actionCount = n;
            // The assignment frees the old array, which is why the slots pointing into it were
            // cleared first. The new actions are value-initialised, and a count of 0 leaves a null
            // pointer that agrees with actionCount.
            player.actions = n > 0 ? std::make_unique<InputAction[]>(size_t(n)) : nullptr;
        }
    });
    c->RegisterCommand("NMAXCHANNELPERACTIONS", [c](const char* v) {
        // The input service sizes every action's binding array with it.
        const int32_t n = Atoi(v);
        if (n < 0 || n > GSConfig::kMaxChannelsPerAction) {
            LOG_WARN("NMAXCHANNELPERACTIONS %d refused (0 to %d); %d kept\n", n, GSConfig::kMaxChannelsPerAction,
                     c->numChannelsPerAction);
            return;
        }
        c->numChannelsPerAction = n;
        UpdateBindingTotal(*c, true);
    });
    // A number outside the range changes nothing. An accepted one replaces all player
    // configurations, even when the count is the same, so earlier per-player settings are
    // discarded; 0 leaves no array at all.
    c->RegisterCommand("NBMAXPLAYERS", [c](const char* v) {
        const int32_t n = Atoi(v);
        if (n < 0 || n > GSConfig::kMaxPlayers) {
            LOG_WARN("NBMAXPLAYERS %d refused (0 to %d); %d kept\n", n, GSConfig::kMaxPlayers, c->numPlayers);
            return;
        }
        c->numPlayers = n;
        UpdateBindingTotal(*c, true);
        c->playerInputConfigs = n > 0 ? std::make_unique<PlayerInputConfig[]>(size_t(n)) : nullptr;
    });
    // Only the fixed-time bit is switched and the other timer flags are kept. An unknown word
    // changes nothing but the log.
    c->RegisterCommand("SETTIMER", [c](const char* v) {
        if (StartsWith(v, "REAL_TIME"))
            c->timerFlags &= ~kTimerFixedTime;
        else if (StartsWith(v, "FIXED_TIME"))
            c->timerFlags |= kTimerFixedTime;
        else
            LOG_WARN("Unknown timer mode '%s'\n", v);
    });
    c->RegisterCommand("SETSYNCTOVBL", [c](const char* v) { c->SetSyncToVbl(StartsWith(v, "TRUE")); });
    c->BindInt("SETNBVBL", &c->numVbl);
    c->BindInt("SETNBMAXINSTANCE", &c->maxInstances);
    c->BindInt("SETNBMAXHIERNODE", &c->maxHierarchyNodes);
    c->RegisterCommand("SETHDRI", [c](const char* v) { c->SetDisplayFlag(kDisplayHdri, Atoi(v) != 0); });
    c->RegisterCommand("SETMOVIE", [c](const char* v) { c->SetDisplayFlag(kDisplayMoviesEnabled, StartsWith(v, "ON")); });
    // SETPROFILE and the two memory check commands are accepted and have no effect.
    c->RegisterCommand("SETPROFILE", [](const char*) {});
    c->RegisterCommand("SETMEMCHECK", [](const char*) {});
    c->RegisterCommand("SETMEMCHECKSIZE", [](const char*) {});
}
