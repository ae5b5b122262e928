/*
 * Runs a second options menu, the RUVANE movie, on top of the CONFIGPC movie, switching
 * visibility, input lock and cursor between the two. Update drives it by polling: while idle it
 * watches the CONFIGPC menu and adds a ninth entry there, and a validated entry 9 or 7 calls Open.
 * While open, HandleSubMenus reads what the movie wrote into its variables and opens pages in the
 * shared list; Close hands the screen back. Both movie pointers are cached once found and kept
 * until Reset.
 */
#include "system/mng_ruvane_options.h"

#include "database/gs_database.h"
#include "database/port_strings.h"
#include "flash/audio/flash_sounds.h"
#include "flash/flash_db_movie.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/implementation/flash_sprite.h"
#include "game/gm_base.h"
#include "game_mode_table.h"

#include <cstdio>
#include <cstring>
#include <mutex>

MngRuvaneOptions gMngRuvaneOptions;
MngRuvaneOptions* gpMngRuvaneOptions = &gMngRuvaneOptions;

namespace {

constexpr const char* kRuvaneMovieName = "RUVANE";
constexpr const char* kRuvaneConfigMovie = "CONFIGPC";
constexpr const char* kRuvaneSubMenus = "/menus/ss_menus/ssm";

// The colon parts the sprite path from the variable: "num_ssm" gives
// "/menus/ss_menus/ssm:num_ssm".
std::string RuvSubMenuVariable(const char* name)
{
    return std::string(kRuvaneSubMenus) + ":" + name;
}

} // namespace

// Entries count from 1, so 9 gives "/menus/ss_menus/ssm/sur9".
std::string MngRuvaneOptions::SubMenuSpritePath(int32_t n)
{
    return std::string(kRuvaneSubMenus) + "/sur" + std::to_string(n);
}

int32_t MngRuvaneOptions::GetSubMenuInt(FlashPlayer* player, const char* name) const
{
    return player ? player->GetVariableInt(RuvSubMenuVariable(name).c_str()) : 0;
}

void MngRuvaneOptions::SetSubMenuInt(FlashPlayer* player, const char* name, int32_t value) const
{
    if (player)
        player->SetVariableInt(RuvSubMenuVariable(name).c_str(), value);
}

void MngRuvaneOptions::SetSubMenuText(FlashPlayer* player, const char* prefix, int32_t n, const char* text) const
{
    if (player)
        player->SetVariableString(RuvSubMenuVariable((prefix + std::to_string(n)).c_str()).c_str(), text ? text : "");
}

void MngRuvaneOptions::SetSubMenuCount(FlashPlayer* player, int32_t count) const
{
    if (!player)
        return;
    SetSubMenuInt(player, "nb_ssms", count);
    // The loop covers all twelve entry sprites, so a smaller count also hides the surplus: 9 shows
    // sur1 to sur9 and hides sur10 to sur12.
    for (int32_t n = 1; n <= 12; ++n)
        player->ShowSprite(SubMenuSpritePath(n).c_str(), n <= count);
}

// True while the entry's sprite plays between its "valid" and "change" labels. With the labels at
// frames 10 and 20, frames 10 to 19 count and 20 does not, so a caller that jumps to "change" ends
// the condition.
bool MngRuvaneOptions::IsSubMenuValidating(FlashPlayer* player, int32_t n) const
{
    if (!player)
        return false;
    // Held until the return, so the sprite and its frame are read under the flash service's lock.
    std::unique_lock<std::recursive_mutex> lock;
    if (gpFlash)
        lock = std::unique_lock<std::recursive_mutex>(gpFlash->GetMutex());
    FlashSpriteRef ref;
    if (!player->GetSprite(SubMenuSpritePath(n).c_str(), ref) || !ref.Sprite())
        return false;
    FlashSprite* sprite = ref.Sprite();
    const int32_t valid = sprite->FrameOfLabel("valid");
    const int32_t change = sprite->FrameOfLabel("change");
    return valid >= 1 && sprite->frame >= valid && sprite->frame < change;
}

bool MngRuvaneOptions::IsWhereTo(FlashPlayer* player, const char* text)
{
    char where[256] = {};
    if (!player || !player->GetVariableText("/:WhereTo", where, sizeof(where)))
        return false;
    return std::strcmp(where, text) == 0;
}

// Returns true only if all four sprites were found. Update relies on this to repeat the hiding
// until it has worked.
bool MngRuvaneOptions::ShowOwnMenus(bool on)
{
    if (!ownMovie)
        return false;
    bool found = ownMovie->ShowSprite("/fond", false);
    // ShowSprite stands before the && so that it runs for each sprite even after one was missing.
    for (const char* sprite : {"/menus", "/help", "/keymap"})
        found = ownMovie->ShowSprite(sprite, on) && found;
    if (gpFlash) {
        gpFlash->SetMovieFlag(kRuvaneMovieName, GSFlash::kInputLock, on, 1u << 5);
        // The top drawing pass is the flash service's second layer.
        gpFlash->SetDrawLayer(kRuvaneMovieName, on ? 1 : 0);
        gpFlash->SetDrawLayer("GENERAL", on ? 1 : 0);
        FlashPlayer* general = gpFlash->GetLoadedMovie("GENERAL");
        if (general)
            general->ShowSprite("/mouse", !on);
        // The cursor follows the menu that takes the input: this movie while shown, otherwise
        // GENERAL, which may be null when not loaded.
        gpFlash->GetCursor().movie = on ? ownMovie : general;
    }
    ownMovie->ShowSprite("/mouse", false);
    return found;
}

void MngRuvaneOptions::ShowConfigMenus(bool on)
{
    if (!configMovie)
        return;
    configMovie->ShowSprite("/menus", on);
    configMovie->ShowSprite("/help", on);
    if (gpFlash)
        gpFlash->SetMovieFlag(kRuvaneConfigMovie, GSFlash::kInputLock, on, 1u << 5);
}

void MngRuvaneOptions::Update(float delta, float)
{
    // Both movies must be loaded before either pointer is kept; with only one present the search
    // repeats at the next Update. Clearing the hidden flag makes a newly found movie get hidden
    // again.
    if (!ownMovie) {
        FlashPlayer* own = gpFlash ? gpFlash->GetLoadedMovie(kRuvaneMovieName) : nullptr;
        FlashPlayer* config = gpFlash ? gpFlash->GetLoadedMovie(kRuvaneConfigMovie) : nullptr;
        if (!own || !config) {
            ownMovie = configMovie = nullptr;
            return;
        }
        ownMovie = own;
        configMovie = config;
        gpFlash->SetMovieOwner(this, kRuvaneMovieName);
        list.SetMovie(ownMovie);
        state = kIdle;
        flags &= ~(kFlagBackLastFrame | kFlagMenusHidden);
        lastConfigEntry = 0;
        selectedEntry = 0;
    }
    if (state == kIdle) {
        if (!(flags & kFlagMenusHidden) && ShowOwnMenus(false))
            flags |= kFlagMenusHidden;
        WatchConfigMenu();
        return;
    }
    if (state == kOpen) {
        if (gpFlash)
            gpFlash->SetMovieFlag(kRuvaneMovieName, GSFlash::kInputLock, true, 0xFFFFFFFFu);
        // The movie is back at its resting label, so the menu has ended and control returns to
        // CONFIGPC.
        if (ownMovie->IsOnLabel("/menus", "default")) {
            Close();
            return;
        }
        // Sampled before the list can change, so a back press that closes the list does not also
        // close the menu behind it in the same update.
        const bool listWasOpen = list.GetState() != OptionsList::kClosed;
        HandleSubMenus();
        list.Update(delta);
        // When the menu was entered straight at the video page, closing that list closes
        // everything instead of falling back to the four entries.
        if ((flags & kFlagEnteredByVideo) && listWasOpen && list.GetState() == OptionsList::kClosed) {
            Close();
            return;
        }
        const int32_t command = menuCommand ? menuCommand() : gpFlash ? gpFlash->TranslateMenuKey() : 0;
        if (command == kBackCommand && !(flags & kFlagBackLastFrame) && !listWasOpen &&
            IsWhereTo(ownMovie, "ruvane") && state == kOpen) {
            state = kClosing;
            ownMovie->GotoLabel("close", "/menus", true);
        }
        // Remembers whether back was down, so a held key acts once and must be released before it
        // counts again.
        flags = command == kBackCommand ? flags | kFlagBackLastFrame : flags & ~kFlagBackLastFrame;
        return;
    }
    // Closing: the "close" animation plays on until the movie reaches "default".
    if (ownMovie->IsOnLabel("/menus", "default"))
        Close();
}

void MngRuvaneOptions::WatchConfigMenu()
{
    if (!configMovie)
        return;
    if (!IsWhereTo(configMovie, "options")) {
        lastConfigEntry = 0;
        return;
    }
    // Matches only the movie's own count of 8. Once it is 9 the block is skipped, and it runs
    // again if the movie sets 8 anew.
    if (GetSubMenuInt(configMovie, "nb_ssms") == 8) {
        SetSubMenuCount(configMovie, 9);
        SetSubMenuText(configMovie, "name_", 9, GetPortString(PS_Ruvane));
        SetSubMenuText(configMovie, "lock_", 9, "0");
    }
    const int32_t entry = GetSubMenuInt(configMovie, "num_ssm");
    // Acts on a change of entry only, otherwise the help animation would restart at each update.
    if (entry != lastConfigEntry) {
        lastConfigEntry = entry;
        if (entry == 9)
            configMovie->GotoLabel("back", "/help", true);
    }
    if (IsSubMenuValidating(configMovie, 9)) {
        // Leaves the validating frames, so the same press cannot open the menu a second time after
        // it closes.
        configMovie->GotoLabel("change", SubMenuSpritePath(9).c_str(), true);
        configMovie->SetVariableInt("/:release_button", 0);
        Open();
    } else if (IsSubMenuValidating(configMovie, 7)) {
        configMovie->GotoLabel("change", SubMenuSpritePath(7).c_str(), true);
        configMovie->SetVariableInt("/:release_button", 0);
        // Set before Open and kept by it; HandleSubMenus consumes it once the movie reports its
        // options page.
        flags |= kFlagStraightToVideo;
        Open();
    }
}

void MngRuvaneOptions::Open()
{
    if (!ownMovie || state != kIdle)
        return;
    // Treats back as already held, so a key still down from CONFIGPC does not close the new menu
    // at once.
    flags |= kFlagBackLastFrame;
    state = kOpen;
    selectedEntry = 0;
    // Clears a destination left from the previous visit, which HandleSubMenus would otherwise take
    // as current.
    ownMovie->SetVariableString("/:WhereTo", "");
    if (gpDatabase) {
        FlashDbMovie dbMovie(ownMovie);
        gpDatabase->PushFrontEndStrings(0, 0, &dbMovie);
    }
    // Written after the database strings, so this title is the value that stays.
    ownMovie->SetVariableString("/:m_Options", GetPortString(PS_Ruvane));
    ShowConfigMenus(false);
    ShowOwnMenus(true);
    ownMovie->SetSpriteProperty("/help", kFlashPropAlpha, 100.0f);
    ownMovie->GotoLabel("open", "/menus", true);
}

void MngRuvaneOptions::Close()
{
    flags &= ~(kFlagStraightToVideo | kFlagEnteredByVideo);
    state = kIdle;
    list.Clear();
    ShowOwnMenus(false);
    ShowConfigMenus(true);
}

void MngRuvaneOptions::Reset()
{
    // Close still needs both pointers, so it runs before they are dropped. The next Update then
    // searches for the movies and repeats the first setup.
    if (state != kIdle && ownMovie)
        Close();
    state = kIdle;
    ownMovie = configMovie = nullptr;
}

void MngRuvaneOptions::HandleSubMenus()
{
    if (IsWhereTo(ownMovie, "options")) {
        // Replacing "options" with "ruvane" makes this setup run once per arrival, and the same
        // value later tells Update that back may close the menu.
        ownMovie->SetVariableString("/:WhereTo", "ruvane");
        ownMovie->SetVariableInt("/:num_ssm_temp", 0);
        selectedEntry = 0;
        list.ConfirmFromMovie();
        SetSubMenuCount(ownMovie, 4);
        static const char* const kNames[] = {"/:mpc_Controls", "/:m_GameSettings", "/:mpc_Video"};
        char text[128];
        for (int32_t n = 1; n <= 3; ++n) {
            // A failed read then leaves an empty name instead of the previous entry's text.
            text[0] = 0;
            ownMovie->GetVariableText(kNames[n - 1], text, sizeof(text));
            SetSubMenuText(ownMovie, "name_", n, text);
            SetSubMenuText(ownMovie, "lock_", n, "0");
        }
        SetSubMenuText(ownMovie, "name_", 4, GetPortString(PS_Mods));
        // The fourth entry gets lock "0" in the login mode only; any other mode, or none, gives
        // "1".
        const bool inLogin = gpGameMode && gpGameMode->GetModeId() == GM_LOGIN;
        SetSubMenuText(ownMovie, "lock_", 4, inLogin ? "0" : "1");
        if (flags & kFlagStraightToVideo) {
            flags = (flags & ~kFlagStraightToVideo) | kFlagEnteredByVideo;
            SetSubMenuInt(ownMovie, "num_ssm", 3);
            ownMovie->GotoLabel("ruvane_3", "/menus/ss_menus", true);
            OpenDisplayPages(display, list, ownMovie);
        }
        return;
    }
    if (IsWhereTo(ownMovie, "ruvane")) {
        const int32_t n = GetSubMenuInt(ownMovie, "num_ssm");
        // selectedEntry is 0 after the setup, so the first entry reported always refreshes the
        // help; the range check also guards the index into kHelp.
        if (n != selectedEntry && n >= 1 && n <= 4) {
            static const uint32_t kHelp[] = {PS_RuvaneControls, PS_RuvaneGameplay, PS_RuvaneVideo, PS_ModsDescription};
            selectedEntry = n;
            ownMovie->SetVariableString("/:mpc_GameSettingsHelp", GetPortString(kHelp[n - 1]));
            ownMovie->GotoLabel(("ruvane_" + std::to_string(n)).c_str(), "/help", true);
        }
    }
    const int32_t chosen = ownMovie->GetVariableInt("/:num_ssm_temp");
    if (chosen > 0) {
        // The choice is zeroed once read, so one press opens its page once.
        ownMovie->SetVariableInt("/:num_ssm_temp", 0);
        if (chosen == 3)
            OpenDisplayPages(display, list, ownMovie);
        else if (chosen == 4)
            OpenModsPage(mods, list);
    }
}

bool MngRuvaneOptions::OnFlashMessage(const uint32_t* words, FlashPlayer*)
{
    if (!words || state != kOpen)
        return false;
    // The list sees each message first; only what it declines is tested as a sound request.
    if (list.OnMessage(words))
        return true;
    if (words[0] == FlashCode("sndp")) {
        char name[64];
        FlashWordsText(words + 1, name, sizeof(name));
        if (gpFlashSounds)
            gpFlashSounds->PlayMessageSound(name, false);
        // Counts as handled even without a sound service.
        return true;
    }
    return false;
}
