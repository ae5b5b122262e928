// The game's side of the configuration service: its command tables and the services whose
// records the command files fill (the input devices, the physics tuning and the renderer's
// configuration changes).
#include "config/gs_config.h"

#include "core/logger.h"
#include "input/input_config.h"
#include "input/ka_dev.h"
#include "physics/physics_tuning.h"
#include "render/render_settings.h"

#include <cstring>

namespace {

// Reached through the registerKeys hook. Each call adds one command group to the same
// configuration.
void RegisterConfigKeyTables(GSConfig& config)
{
    RegisterSystemKeys(config);
    RegisterGameKeys(config);
    RegisterDeviceKeys(config);
    RegisterReplayKeys(config);
    RegisterAudioKeys(config);
    RegisterRadioKeys(config);
    RegisterPhysicsKeys(config);
    RegisterFxKeys(config);
    RegisterWeatherKeys(config);
    RegisterLeaderboardKeys(config);
}

// Resolves each entry of kInputActionTable to a pointer into the player's own actions array, so
// slot a belongs to table entry a. The slots go stale if that array is replaced and must then be
// bound again.
void BindConfigActionSlots(GSConfig& config)
{
    for (int32_t p = 0; p < config.numPlayers && config.playerInputConfigs; ++p) {
        PlayerInputConfig& player = config.playerInputConfigs[size_t(p)];
        for (int32_t a = 0; a < kInputActionCount; ++a) {
            InputAction* found = nullptr;
            // A linear search by name; the first match wins, and at most 32 characters are
            // compared.
            for (int32_t i = 0; i < player.actionCount && player.actions; ++i)
                if (std::strncmp(player.actions[size_t(i)].name, kInputActionTable[a].name, 32) == 0) {
                    found = &player.actions[size_t(i)];
                    break;
                }
            // An action that isn't found only logs a warning, and its slot keeps the value it had.
            if (found)
                player.actionSlots[a] = found;
            else
                LOG_WARN("Could not find action '%s' in player input config\n", kInputActionTable[a].name);
        }
    }
}

// The listener list is given the address of config, so following must be switched off before that
// object goes away.
void FollowConfigRenderChanges(GSConfig& config, bool follow)
{
    if (follow)
        AddConfigurationChangeListener(&config);
    else
        RemoveConfigurationChangeListener(&config);
}

} // namespace

void InstallConfigSettingsAnswers()
{
    ConfigSettingsHooks& hooks = GetConfigSettingsHooks();
    hooks.registerKeys = RegisterConfigKeyTables;
    hooks.clearDeviceBindings = [] { kaDev::ClearBindings(); };
    hooks.bindActionSlots = BindConfigActionSlots;
    hooks.resetBikeTuning = ResetBikeTuning;
    hooks.selectCarTuning = SelectCarTuning;
    hooks.followRenderChanges = FollowConfigRenderChanges;
}

// Default hooks replace the whole set. A listener added through followRenderChanges stays
// registered, so it has to be removed while the hooks are still in place.
void RemoveConfigSettingsAnswers()
{
    GetConfigSettingsHooks() = ConfigSettingsHooks{};
}
