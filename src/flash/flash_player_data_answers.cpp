// The player data's popups, level-1 movie values and save-waiting screen go through the
// front end's movies.
#include "flash/flash_player_data_answers.h"

#include "flash/flash_player.h"
#include "flash/flash_popup.h"
#include "flash/gs_flash.h"
#include "gs_timer.h"
#include "player_data/achievement_popup.h"
#include "player_data/gs_player_data.h"

namespace {

FlashPlayer* FlashGeneralMovie()
{
    return gpFlash ? gpFlash->GetLoadedMovie("GENERAL") : nullptr;
}

// The first mode movie, null before it is up.
FlashPlayer* FlashLevelOneMovie()
{
    return gpFlash && gpFlash->LevelCount() > 1 ? gpFlash->GetPlayerAt(1, 0) : nullptr;
}

// The achievement, reward and level-up popups live on GENERAL; the level-1 movie shows the
// unlocked features, the caption and the player's level.
void FillAchievementPopupHooks()
{
    AchievementPopupHooks& hooks = GetAchievementPopupHooks();
    hooks.generalLoaded = [] { return FlashGeneralMovie() != nullptr; };
    hooks.hasSprite = [](const char* sprite) {
        FlashPlayer* general = FlashGeneralMovie();
        return general && general->HasSprite(sprite);
    };
    hooks.bindText = [](const char* variable, const char* text) {
        if (FlashPlayer* general = FlashGeneralMovie())
            general->SetVariableStringRef(variable, text);
    };
    hooks.setValue = [](const char* variable, int32_t value) {
        if (FlashPlayer* general = FlashGeneralMovie())
            general->SetVariableInt(variable, value);
    };
    hooks.gotoLabel = [](const char* sprite, const char* label) {
        if (FlashPlayer* general = FlashGeneralMovie())
            general->GotoLabel(label, sprite, true);
    };
    hooks.setLevelValue = [](const char* variable, int32_t value) {
        if (FlashPlayer* movie = FlashLevelOneMovie())
            movie->SetVariableInt(variable, value);
    };
    hooks.setLevelText = [](const char* variable, const char* text) {
        if (FlashPlayer* movie = FlashLevelOneMovie())
            movie->SetVariableString(variable, text);
    };
    hooks.stopLevelSprite = [](const char* sprite, int32_t frame) {
        if (FlashPlayer* movie = FlashLevelOneMovie())
            movie->GotoFrame(frame, sprite, false);
    };
    hooks.setOptionsValue = [](const char* variable, int32_t value) {
        if (FlashPlayer* options = gpFlash ? gpFlash->GetLoadedMovie("CONFIGPC") : nullptr)
            options->SetVariableInt(variable, value);
    };
    hooks.now = [] { return gpTimer ? gpTimer->GetGameTime() : 0.0f; };
}


} // namespace

void InstallFlashPlayerDataAnswers()
{
    FillAchievementPopupHooks();
    PlayerDataScreenHooks& screens = GetPlayerDataScreenHooks();
    screens.openSaveWaiting = [](uint64_t text, float seconds) {
        if (gpFlashPopup)
            gpFlashPopup->ShowWaiting(text, seconds, 0, nullptr, nullptr, false);
    };
    // Only while the first mode movie is up: before it there is nothing to set.
    screens.setLevelValue = [](const char* variable, int32_t value) {
        if (FlashPlayer* movie = FlashLevelOneMovie())
            movie->SetVariableInt(variable, value);
    };
}

void RemoveFlashPlayerDataAnswers()
{
    GetAchievementPopupHooks() = AchievementPopupHooks{};
    GetPlayerDataScreenHooks() = PlayerDataScreenHooks{};
}
