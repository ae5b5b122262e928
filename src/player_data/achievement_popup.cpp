/*
 * Queues achievement and reward texts in two fixed rings and plays them one at a time on the flash
 * movie through a hook table. The push calls copy text in; Update, called repeatedly, opens the
 * oldest waiting entry, keeps it open for kOpenSeconds and then closes it, with achievements going
 * ahead of rewards. Both kinds share one state and one open time, so two popups are not open
 * together.
 */
#include "player_data/achievement_popup.h"

#include "core/logger.h"

#include <cstring>

namespace {

// strncpy writes no terminator when the text fills the limit, so the last byte is set by hand: 399
// characters fit, and null becomes an empty text.
void PopupCopy(char* out, const char* text)
{
    std::strncpy(out, text ? text : "", AchievementPopupQueue::kTextSize - 1);
    out[AchievementPopupQueue::kTextSize - 1] = '\0';
}

float PopupNow()
{
    const auto& hooks = GetAchievementPopupHooks();
    return hooks.now ? hooks.now() : 0.0f;
}

} // namespace

AchievementPopupHooks& GetAchievementPopupHooks()
{
    static AchievementPopupHooks hooks;
    return hooks;
}

void AchievementPopupQueue::Clear()
{
    std::memset(achievements, 0, sizeof achievements);
    std::memset(rewards, 0, sizeof rewards);
    achievementRead = achievementWrite = rewardRead = rewardWrite = 0;
    achievementFull = rewardFull = false;
    openTime = 0.0f;
    state = kNone;
}

void AchievementPopupQueue::PushAchievement(const char* title, const char* text)
{
    // Equal indexes mean either empty or full, and the flag tells which. With both at 3 and the
    // ring full, reading moves to 4, slot 3 is overwritten and writing moves to 4, so the ring is
    // full again.
    if (achievementFull)
        achievementRead = (achievementRead + 1) % kRingSize;
    PopupCopy(achievements[achievementWrite].title, title);
    PopupCopy(achievements[achievementWrite].text, text);
    achievementWrite = (achievementWrite + 1) % kRingSize;
    achievementFull = achievementWrite == achievementRead;
}

void AchievementPopupQueue::PushReward(const char* text)
{
    if (rewardFull)
        rewardRead = (rewardRead + 1) % kRingSize;
    PopupCopy(rewards[rewardWrite], text);
    rewardWrite = (rewardWrite + 1) % kRingSize;
    rewardFull = rewardWrite == rewardRead;
}

void AchievementPopupQueue::Update(bool allowed)
{
    const auto& hooks = GetAchievementPopupHooks();
    const bool loaded = hooks.generalLoaded && hooks.generalLoaded();
    if (state != kNone) {
        if (PopupNow() - openTime <= kOpenSeconds)
            return;
        // The state is kept while the movie is away, so the close label is still sent once it is
        // back.
        if (!loaded)
            return;
        if (hooks.gotoLabel)
            hooks.gotoLabel(state == kAchievementShown ? "/achievement" : "/reward", "close");
        state = kNone;
        return;
    }
    if (!allowed || !loaded)
        return;
    openTime = PopupNow();
    // Without the sprite the entry stays in its ring and a waiting reward gets its turn.
    if (PendingAchievements() > 0 && hooks.hasSprite && hooks.hasSprite("/achievement")) {
        const Achievement& entry = achievements[achievementRead];
        if (hooks.bindText) {
            hooks.bindText("/:AchievementsTitle", entry.title);
            hooks.bindText("/:AchievementsText", entry.text);
        }
        if (hooks.gotoLabel)
            hooks.gotoLabel("/achievement", "open");
        LOG_INFO("Achievement popup: '%s' / '%s'\n", entry.title, entry.text);
        achievementRead = (achievementRead + 1) % kRingSize;
        achievementFull = false;
        state = kAchievementShown;
        return;
    }
    if (PendingRewards() > 0 && hooks.hasSprite && hooks.hasSprite("/reward")) {
        if (hooks.bindText)
            hooks.bindText("/:RewardText", rewards[rewardRead]);
        if (hooks.gotoLabel)
            hooks.gotoLabel("/reward", "open");
        LOG_DEBUG("Reward popup: '%s'\n", rewards[rewardRead]);
        rewardRead = (rewardRead + 1) % kRingSize;
        rewardFull = false;
        state = kRewardShown;
    }
}
