/*
 * Forwards requests from the input side to the popup driver, the localisation manager, the sounds
 * and the GENERAL movie, each looked up at the time of the call. When the service behind a request
 * is absent, the request does nothing or gives a neutral result such as false. Message popups
 * share one global answer object, which keeps both the caller's function and the expanded text
 * while the popup is up. Two free functions lend the fade and popup questions to the force
 * feedback and take them back.
 */
#include "flash/flash_input_ui_hooks.h"

#include "flash/flash_player.h"
#include "flash/flash_popup.h"
#include "flash/gs_flash.h"
#include "flash/mng_fade.h"
#include "flash/mng_flash_localize.h"
#include "flash/front_end_game.h"
#include "physics/force_feedback_output.h"
#include "player_data/user_profile.h"
#include "system/ka_sys.h"

#include <cstdio>
#include <functional>
#include <mutex>

namespace {

// The answer of a message popup opened through the hooks, handed to the caller's function.
class HookedPopupAnswer : public PopupCallback {
public:
    void OnPopupAnswer(int32_t answer, void*, int32_t) override
    {
        // The caller may open the next popup from its answer: take the function out first.
        std::function<void(int32_t)> done = std::move(onAnswer);
        // A moved-from std::function has an unspecified state. Clearing it makes a second answer
        // find nothing to call, and it has to happen before the call so that a function stored by
        // the caller's own answer survives.
        onAnswer = nullptr;
        if (done)
            done(answer);
    }
    std::function<void(int32_t)> onAnswer;
    // Lives beside the function in the global object because the popup is given a pointer to it; a
    // local buffer would end with OpenMessagePopup. Longer texts are cut to fit the terminator.
    char text[512] = {};
};

HookedPopupAnswer gHookedPopupAnswer;

// Null both without the flash service and while GENERAL is not loaded, so one test covers both in
// the callers.
FlashPlayer* HookGeneral()
{
    return gpFlash ? gpFlash->GetLoadedMovie("GENERAL") : nullptr;
}

bool HookFadeActive()
{
    return gpMngFade && gpMngFade->IsFading();
}

// The waiting screen counts as shown even when no popup is open, unlike in IsPopupOpen.
bool HookPopupShown()
{
    return gpFlashPopup && (gpFlashPopup->IsOpen() != FlashPopup::kClosed || gpFlashPopup->IsWaitingShown());
}

} // namespace

void InstallFlashForceFeedbackHooks()
{
    gForceFeedbackScreenHooks.fadeActive = &HookFadeActive;
    gForceFeedbackScreenHooks.popupShown = &HookPopupShown;
}

void ClearFlashForceFeedbackHooks()
{
    // Each hook is cleared only if it still points here, so one replaced in the meantime is left
    // alone.
    if (gForceFeedbackScreenHooks.fadeActive == &HookFadeActive)
        gForceFeedbackScreenHooks.fadeActive = nullptr;
    if (gForceFeedbackScreenHooks.popupShown == &HookPopupShown)
        gForceFeedbackScreenHooks.popupShown = nullptr;
}

bool FlashInputUiHooks::IsDebugUiShown() const
{
    // The debug interface tells the system whether it is shown while it is installed.
    const std::function<bool()>& shown = gKaSys.Sinks().imguiVisible;
    // Calling an empty std::function throws, so an uninstalled debug interface must be caught by
    // the first test.
    return shown && shown();
}

bool FlashInputUiHooks::IsPopupOpen() const
{
    return gFlashPopup.IsOpen() != FlashPopup::kClosed;
}

bool FlashInputUiHooks::PopupBlocksInput() const
{
    return gFlashPopup.IsBusy();
}

void FlashInputUiHooks::OpenMessagePopup(uint32_t, const char* builtInText, std::function<void(int32_t)> onAnswer)
{
    // The system's own interface strings have no database text: the built-in text is
    // expanded with the parameters set for it.
    if (gpMngFlashLocalize)
        gpMngFlashLocalize->Format(gHookedPopupAnswer.text, sizeof gHookedPopupAnswer.text, builtInText);
    else
        std::snprintf(gHookedPopupAnswer.text, sizeof gHookedPopupAnswer.text, "%s", builtInText ? builtInText : "");
    // A popup still open hears answer 2 before the new function is stored.
    if (gFlashPopup.IsOpen() != FlashPopup::kClosed)
        gFlashPopup.Close();
    gHookedPopupAnswer.onAnswer = std::move(onAnswer);
    gFlashPopup.Open(1, 0, 0, nullptr, &gHookedPopupAnswer, nullptr, 0, gHookedPopupAnswer.text, false, false,
                     FlashPopup::kMessage);
}

bool FlashInputUiHooks::HasLocalisation() const
{
    return gpMngFlashLocalize != nullptr;
}

void FlashInputUiHooks::SetLocalisationParam(const char* name, const char* text)
{
    if (gpMngFlashLocalize)
        gpMngFlashLocalize->SetParam(name, text);
}

void FlashInputUiHooks::ClearLocalisationParams()
{
    if (gpMngFlashLocalize)
        gpMngFlashLocalize->ClearParams();
}

bool FlashInputUiHooks::HasGeneralMovie() const
{
    return HookGeneral() != nullptr;
}

void FlashInputUiHooks::GeneralGotoLabel(const char* label, const char* spritePath, bool play)
{
    if (FlashPlayer* general = HookGeneral()) {
        // The mutex is recursive, so a thread that already holds it can come through here again
        // without blocking itself.
        std::lock_guard<std::recursive_mutex> lock(gpFlash->GetMutex());
        general->GotoLabel(label, spritePath, play);
    }
}

void FlashInputUiHooks::GeneralGotoFrame(const char* spritePath, int32_t frame, bool play)
{
    if (FlashPlayer* general = HookGeneral()) {
        std::lock_guard<std::recursive_mutex> lock(gpFlash->GetMutex());
        // The hook takes the sprite before the frame, the player the frame before the path; mind
        // the swap when changing either signature.
        general->GotoFrame(frame, spritePath, play);
    }
}

void FlashInputUiHooks::GeneralSetVariableString(const char* variable, const char* text)
{
    if (FlashPlayer* general = HookGeneral()) {
        std::lock_guard<std::recursive_mutex> lock(gpFlash->GetMutex());
        general->SetVariableString(variable, text);
    }
}

void FlashInputUiHooks::GeneralSetVariableStringRef(const char* variable, const char* text)
{
    if (FlashPlayer* general = HookGeneral()) {
        std::lock_guard<std::recursive_mutex> lock(gpFlash->GetMutex());
        general->SetVariableStringRef(variable, text);
    }
}

void FlashInputUiHooks::GeneralClearTextFocus()
{
    if (FlashPlayer* general = HookGeneral()) {
        std::lock_guard<std::recursive_mutex> lock(gpFlash->GetMutex());
        general->ClearTextFocus();
    }
}

void FlashInputUiHooks::PlayMessageSound(const char* message)
{
    if (gpFlashSounds)
        gpFlashSounds->PlayMessageSound(message, false);
}

void FlashInputUiHooks::ReleasePopupInputBlock()
{
    gFlashPopup.OnDisplayEnd();
}

bool FlashInputUiHooks::FormatLocalisedText(char* out, size_t size, uint32_t stringId)
{
    if (!gpMngFlashLocalize)
        return false;
    gpMngFlashLocalize->FormatText(out, size, stringId);
    // True means only that the manager was there to ask, not that the id has a text. On false the
    // buffer has not been written, so the caller must not read it.
    return true;
}

bool FlashInputUiHooks::MenuInputBlocked(int32_t movieLevel) const
{
    // Outside a scene mode the answer is false even while a popup is busy.
    if (!gpFrontEndScene)
        return false;
    // A busy popup blocks every level. Otherwise input is blocked when no player passes the
    // kInputLock query for the given level; without the flash service only the popup counts.
    return gFlashPopup.IsBusy() || (gpFlash && !gpFlash->AnyPlayerEnabled(GSFlash::kInputLock, movieLevel));
}

std::string FlashInputUiHooks::CurrentProfileName() const
{
    return GetProfileList().ActiveName();
}
