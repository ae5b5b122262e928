#pragma once
// The popups of the achievements on the "GENERAL" movie: a ring of eight achievement popups
// (title and text) and a ring of eight reward popups, shown one at a time for 12 seconds.
// The flash movies answer through a small hook table that the flash service fills; without
// it (or without the movie) the popups wait in their rings.

#include <cstdint>
#include <functional>

struct AchievementPopupHooks {
    // Whether the "GENERAL" movie is loaded, and whether it has the sprite.
    std::function<bool()> generalLoaded;
    std::function<bool(const char* sprite)> hasSprite;
    // Binds a movie variable to a text (the text stays owned by the caller).
    std::function<void(const char* variable, const char* text)> bindText;
    std::function<void(const char* variable, int32_t value)> setValue;
    // Sends a sprite to a label ("open", "close").
    std::function<void(const char* sprite, const char* label)> gotoLabel;
    // The level-1 movie's variables (nothing while that movie is not loaded).
    std::function<void(const char* variable, int32_t value)> setLevelValue;
    // The level-1 movie's texts (copied by the movie) and its level sprite sent to a frame.
    std::function<void(const char* variable, const char* text)> setLevelText;
    std::function<void(const char* sprite, int32_t frame)> stopLevelSprite;
    // The pause menu's variables (nothing while CONFIGPC is not loaded).
    std::function<void(const char* variable, int32_t value)> setOptionsValue;
    // Seconds of the game clock.
    std::function<float()> now;
};

AchievementPopupHooks& GetAchievementPopupHooks();

class AchievementPopupQueue {
public:
    static constexpr int32_t kRingSize = 8;
    static constexpr uint32_t kTextSize = 400;
    static constexpr float kOpenSeconds = 12.0f;
    static constexpr int32_t kNone = 0;
    static constexpr int32_t kAchievementShown = 1;
    static constexpr int32_t kRewardShown = 2;

    AchievementPopupQueue() { Clear(); }
    void Clear();
    // A full ring drops its oldest entry, so that eight popups queued before any is shown
    // are never lost all at once.
    void PushAchievement(const char* title, const char* text);
    void PushReward(const char* text);
    // Shows and closes the popups; `allowed` false keeps queued ones waiting.
    void Update(bool allowed);

    int32_t PendingAchievements() const { return (achievementWrite - achievementRead + kRingSize) % kRingSize + (achievementFull ? kRingSize : 0); }
    int32_t PendingRewards() const { return (rewardWrite - rewardRead + kRingSize) % kRingSize + (rewardFull ? kRingSize : 0); }
    int32_t GetState() const { return state; }

private:
    struct Achievement {
        char title[kTextSize];
        char text[kTextSize];
    };
    Achievement achievements[kRingSize];
    int32_t achievementRead = 0;
    int32_t achievementWrite = 0;
    bool achievementFull = false;
    char rewards[kRingSize][kTextSize];
    int32_t rewardRead = 0;
    int32_t rewardWrite = 0;
    bool rewardFull = false;
    float openTime = 0.0f;
    int32_t state = kNone;
};
