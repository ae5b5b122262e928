// Commands of the devices file: player actions and their bindings, the key-map action
// definitions, group exclusions, force feedback, dead zones and driving defaults.
#include "config/gs_config.h"
#include "core/logger.h"
#include "input/gs_device.h"
#include "input/input_config.h"
#include "input/ka_dev.h"
#include "render/camera/gs_camera.h"

#include <cstring>

using configtext::Atof;
using configtext::Atoi;
using configtext::StartsWith;

namespace {

// Finds the slot for an action in two passes: first a slot that already has the name, then the
// first one still called "Unamed", which is claimed for it. Searching for the name first lets
// repeated ADDACTION lines collect their bindings in one slot. Gives null when there is no array
// or when no slot is left.
InputAction* FindActionSlot(PlayerInputConfig& player, const std::string& name)
{
    for (int32_t i = 0; i < player.actionCount && player.actions; ++i)
        if (name == player.actions[size_t(i)].name)
            return &player.actions[size_t(i)];
    for (int32_t i = 0; i < player.actionCount && player.actions; ++i) {
        InputAction& action = player.actions[size_t(i)];
        if (std::strcmp(action.name, "Unamed") == 0) {
            // The strict comparison leaves room for the terminator, which the zeroed field
            // supplies.
            if (name.size() < sizeof action.name) {
                std::memset(action.name, 0, sizeof action.name);
                std::memcpy(action.name, name.data(), name.size());
            }
            return &action;
        }
    }
    return nullptr;
}

// Reads seven tokens in a fixed order: action, player, category, group, device, device ordinal and
// control. The shared cursor makes that order part of the file format. The binding is then made on
// the devices that are present and also recorded once in the key map.
void AddAction(GSConfig& c, const std::string& value)
{
    size_t cursor = 0;
    const std::string actionName = GSConfig::ParseStringToken(value, cursor);
    const std::string playerSelector = GSConfig::ParseStringToken(value, cursor);
    const int32_t category = GSConfig::ParseIntToken(value, cursor);
    const std::string group = GSConfig::ParseStringToken(value, cursor);
    const std::string deviceName = GSConfig::ParseStringToken(value, cursor);
    const std::string ordinalSelector = GSConfig::ParseStringToken(value, cursor);
    const std::string controlName = GSConfig::ParseStringToken(value, cursor);

    // The key-map screen indexes its 32 exclusion masks by the group.
    const int groupNumber = group.empty() ? -1 : static_cast<unsigned char>(group[0]) - 'A';
    // Group letters start at 'A': "C" gives 2 and "`" gives 31, while a lower-case "a" would give
    // 32 and is refused. An empty group gives -1. The test comes before anything is changed, so a
    // refused line claims no slot and leaves no key-map entry.
    if (groupNumber < 0 || groupNumber >= kActionGroupCount) {
        LOG_WARN("ADDACTION '%s': action group '%s' refused (A to `)\n", actionName.c_str(), group.c_str());
        return;
    }

    // "ALL" covers players 0 to numPlayers - 1, which is an empty range without players. Otherwise
    // the selector is one player number counted from 0.
    int32_t firstPlayer = 0;
    int32_t lastPlayer = c.numPlayers - 1;
    if (playerSelector != "ALL")
        firstPlayer = lastPlayer = Atoi(playerSelector.c_str());
    // With "ALL" as the ordinal each player gets the device whose ordinal equals the player
    // number, so player 1 is bound to the second device of that name.
    const bool ordinalPerPlayer = ordinalSelector == "ALL";
    const int32_t ordinal = ordinalPerPlayer ? 0 : Atoi(ordinalSelector.c_str());

    for (int32_t p = firstPlayer; p <= lastPlayer; ++p) {
        if (p < 0 || p >= c.numPlayers || !c.playerInputConfigs)
            continue;
        // The slot is looked up, and claimed if need be, before the device is tested. An action
        // therefore has its name in the player's array even when the device isn't connected.
        InputAction* slot = FindActionSlot(c.playerInputConfigs[size_t(p)], actionName);
        Device* device = gKaDev.GetDevice(gKaDev.FindDeviceByName(deviceName.c_str(), ordinalPerPlayer ? p : ordinal));
        if (!slot || !device)
            continue;
        const int32_t control = device->FindControlIndex(controlName.c_str());
        if (control >= 0)
            slot->AddBinding(false, 0, &device->Control(uint32_t(control)));
    }

    // Runs once for each accepted command, whichever players or devices were found above. A
    // per-player ordinal is recorded as 0.
    kaDev::RegisterBinding(controlName.c_str(), deviceName.c_str(), ordinalPerPlayer ? uint8_t(0) : uint8_t(ordinal), 0,
                           0, uint8_t(category), uint8_t(groupNumber), actionName.c_str());
}

// Reads pairs of group letters and marks the two groups of a pair as excluding each other. Letters
// 'A' to '`' stand for bits 0 to 31: "AC" sets bit 2 in mask 0 and bit 0 in mask 2. Both masks are
// set, so either group can be asked about the other. Bits are only added, so several commands
// build up one set.
void ActionsExclusions(const char* v)
{
    const size_t length = std::strlen(v);
    size_t i = 0;
    // Needs two characters, so a single letter left at the end is ignored.
    while (i + 1 < length) {
        const int c1 = static_cast<unsigned char>(v[i]);
        const int c2 = static_cast<unsigned char>(v[i + 1]);
        if (c1 >= 65 && c1 <= 96 && c2 >= 65 && c2 <= 96) {
            gActionGroupExclusions[c1 - 65] |= 1u << (c2 - 65);
            gActionGroupExclusions[c2 - 65] |= 1u << (c1 - 65);
        }
        // Pairs may be separated by spaces or run together, but the two letters of a pair have to
        // be adjacent.
        i += 2;
        while (i < length && v[i] == ' ')
            ++i;
    }
}

} // namespace

// Several handlers keep a plain pointer to config, so it must stay at the same address for as long
// as its commands can run.
void RegisterDeviceKeys(GSConfig& config)
{
    GSConfig* c = &config;
    c->RegisterCommand("USEAUTOMATIC", [c](const char* v) {
        // Applies to the first player only, and is dropped when the player array doesn't exist
        // yet.
        if (c->playerInputConfigs && c->numPlayers >= 1)
            c->playerInputConfigs[0].useAutomatic = Atoi(v) != 0 ? 1 : 0;
    });
    c->RegisterCommand("ADDACTION", [c](const char* v) { AddAction(*c, v); });
    c->RegisterCommand("ADDACTIONAND", [](const char*) { UNIMPLEMENTED(); });
    c->RegisterCommand("SETINVERTMOUSE", [c](const char* v) { c->SetDisplayFlag(kDisplayInvertMouse, StartsWith(v, "TRUE")); });
    c->RegisterCommand("ACTIONSEXCLUSIONS", ActionsExclusions);
    c->BindFloat("FFB_FACTOR", &gForceFeedback.ffbFactor);
    c->RegisterCommand("FFB_SLIPANGLE", [](const char* v) {
        const std::string value = v;
        size_t cursor = 0;
        const int32_t i = GSConfig::ParseIntToken(value, cursor);
        const float x = GSConfig::ParseFloatToken(value, cursor);
        const float y = GSConfig::ParseFloatToken(value, cursor);
        // The index comes from the file and the curve has three points; a point with another index
        // is dropped.
        if (i >= 0 && i <= 2)
            gForceFeedback.slipAngleCurve[i] = CurvePoint{x, y};
    });
    c->RegisterCommand("FFB_SPEEDFACTOR", [](const char* v) {
        const std::string value = v;
        size_t cursor = 0;
        const int32_t i = GSConfig::ParseIntToken(value, cursor);
        const float s = GSConfig::ParseFloatToken(value, cursor);
        const float f = GSConfig::ParseFloatToken(value, cursor);
        // Four points here. The speed is written in miles per hour and stored in metres per
        // second, while the factor is stored as read.
        if (i >= 0 && i <= 3)
            gForceFeedback.speedFactorCurve[i] = CurvePoint{s * GSConfig::kMphToMetresPerSecond, f};
    });
    c->RegisterCommand("FFB_LOADFROMACCEL", [](const char* v) { GSConfig::ParseFloatTokens(v, gForceFeedback.loadFromAccel, 3); });
    c->RegisterCommand("FFB_LOADFACTOR", [](const char* v) { GSConfig::ParseFloatTokens(v, gForceFeedback.loadFactor, 3); });
    c->BindFloat("STEERINGDEADZONE", &gSteeringDeadZone);
    c->BindFloat("BRAKEDEADZONE", &gBrakeDeadZone);
    c->BindFloat("STEERINGTURN", &gSteeringTurn);
    c->BindFloat("STEERINGLINEARITY", &gSteeringLinearity);
    c->RegisterCommand("CAMERADEADZONE", [](const char* v) { StaticCamera()->lookDeadZone = float(Atof(v)); });
    // These three names are accepted and their values dropped.
    c->RegisterCommand("INVERTACCEL", [](const char*) {});
    c->RegisterCommand("INVERTBRAKE", [](const char*) {});
    c->RegisterCommand("PEDALSSEPARATED", [](const char*) {});
    c->RegisterCommand("DEFAULTSENSITIVITY", [](const char* v) { gDefaultSensitivity = Atoi(v); });
    c->RegisterCommand("DEFAULTSEATPOSITION", [](const char* v) { GSConfig::ParseFloatTokens(v, gDefaultSeatPosition, 2); });
    c->RegisterCommand("HEADTRACKINGUDP", [](const char* v) {
        const std::string value = v;
        size_t cursor = 0;
        const std::string host = GSConfig::ParseStringToken(value, cursor);
        const int32_t port = GSConfig::ParseIntToken(value, cursor);
        // Checked before the device is touched, so a bad port leaves the current endpoint as it
        // was.
        if (port < 1 || port > 65535) {
            LOG_WARN("HeadTrackingUDP: invalid port %d\n", port);
            return;
        }
        if (gpDevice)
            gpDevice->SetHeadTrackingEndpoint(host, port);
    });
    c->RegisterCommand("ACCELDEADZONE", [](const char* v) { gAccelDeadZone = float(Atof(v)); });
}
