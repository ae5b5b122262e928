#pragma once
// MngRuvaneOptions: the system's own options menus. It adds a ninth entry "RUVANE" to the
// options menu of CONFIGPC and, when that entry (or the retail video entry) is validated, shows
// the menus of the generated "RUVANE" movie over it: controls, game settings, video (the
// display pages) and mods (the mods page), the last two shown in the option list widget.
// One static object lives for the whole run; the pause-menu service updates and resets it.
// The flash service registers the movie when it first loads a level.

#include "flash/flash_entity.h"
#include "system/display_pages.h"
#include "system/mods_page.h"
#include "system/options_list.h"

#include <cstdint>
#include <functional>
#include <string>

class FlashPlayer;

class MngRuvaneOptions : public FlashEntity {
public:
    enum State : int32_t { kIdle = 0, kOpen = 1, kClosing = 2 };
    static constexpr uint32_t kFlagBackLastFrame = 1u << 0;
    static constexpr uint32_t kFlagStraightToVideo = 1u << 1;
    static constexpr uint32_t kFlagEnteredByVideo = 1u << 2;
    static constexpr uint32_t kFlagMenusHidden = 1u << 3;
    static constexpr int32_t kBackCommand = 8;

    void Update(float delta, float time) override;
    bool OnMessage(const uint32_t* words, FlashPlayer* player) override { return OnFlashMessage(words, player); }
    bool OnFlashMessage(const uint32_t* words, FlashPlayer* player);
    void Reset();
    void Open();
    void Close();

    static std::string SubMenuSpritePath(int32_t n);
    int32_t GetSubMenuInt(FlashPlayer* player, const char* name) const;
    void SetSubMenuInt(FlashPlayer* player, const char* name, int32_t value) const;
    void SetSubMenuText(FlashPlayer* player, const char* prefix, int32_t n, const char* text) const;
    void SetSubMenuCount(FlashPlayer* player, int32_t count) const;
    bool IsSubMenuValidating(FlashPlayer* player, int32_t n) const;
    static bool IsWhereTo(FlashPlayer* player, const char* text);
    bool ShowOwnMenus(bool on);
    void ShowConfigMenus(bool on);
    void WatchConfigMenu();
    void HandleSubMenus();

    // Tests replace the frame's menu command (absent: the flash service's).
    std::function<int32_t()> menuCommand;

    FlashPlayer* ownMovie = nullptr;
    FlashPlayer* configMovie = nullptr;
    OptionsList list;
    DisplayOptionsState display;
    ModStateSnapshot mods;
    int32_t lastConfigEntry = 0;
    int32_t selectedEntry = 0;
    int32_t state = kIdle;
    uint32_t flags = 0;
};

extern MngRuvaneOptions gMngRuvaneOptions;
extern MngRuvaneOptions* gpMngRuvaneOptions;
