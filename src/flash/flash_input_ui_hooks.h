#pragma once
// What the input service, the chat pop-up and the radio need of the user interface, given by
// the flash service: the popups of the GENERAL movie, the localised texts, the front-end
// sounds, the GENERAL movie's variables and sprites, and whether the debug interface is up.
// The steering force feedback asks the same interface whether a fade or a popup is on screen.

#include "input/input_ui_hooks.h"

class FlashInputUiHooks : public InputUiHooks {
public:
    bool HasPopupService() const override { return true; }
    bool IsPopupOpen() const override;
    bool PopupBlocksInput() const override;
    void OpenMessagePopup(uint32_t interfaceString, const char* builtInText,
                          std::function<void(int32_t answer)> onAnswer) override;

    bool HasLocalisation() const override;
    void SetLocalisationParam(const char* name, const char* text) override;
    void ClearLocalisationParams() override;
    // The active profile of the profile list.
    std::string CurrentProfileName() const override;
    // The ImGui service is shown.
    bool IsDebugUiShown() const override;

    bool HasGeneralMovie() const override;
    void GeneralGotoLabel(const char* label, const char* spritePath, bool play) override;
    void GeneralGotoFrame(const char* spritePath, int32_t frame, bool play) override;
    void GeneralSetVariableString(const char* variable, const char* text) override;
    void GeneralSetVariableStringRef(const char* variable, const char* text) override;
    void GeneralClearTextFocus() override;
    void PlayMessageSound(const char* message) override;
    void ReleasePopupInputBlock() override;
    bool FormatLocalisedText(char* out, size_t size, uint32_t stringId) override;
    // Only while a scene mode runs (its debug HUD manager exists).
    bool MenuInputBlocked(int32_t movieLevel) const override;
};

// The force feedback's fade and popup questions, answered by the running scene mode's fade
// manager and the popup driver (a popup or the waiting screen); cleared again on release.
void InstallFlashForceFeedbackHooks();
void ClearFlashForceFeedbackHooks();
