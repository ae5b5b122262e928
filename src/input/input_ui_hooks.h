#pragma once
// What the input service and the chat pop-up need of the interface and the player data: the
// message pop-up, the localisation parameters, the current profile's name and the GENERAL
// movie. Those services implement this interface as they arrive; until one is installed, none
// of them exists.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class InputUiHooks {
public:
    virtual ~InputUiHooks() = default;

    // The pop-up service: whether it exists, whether a pop-up is open, whether it blocks
    // input (its block counter or block bit), and opening the message pop-up of one of the
    // system's interface strings, with its built-in text; the answer (0 yes, 1 no,
    // 2 closed) goes to the callback.
    virtual bool HasPopupService() const = 0;
    virtual bool IsPopupOpen() const = 0;
    virtual bool PopupBlocksInput() const = 0;
    virtual void OpenMessagePopup(uint32_t interfaceString, const char* builtInText,
                                  std::function<void(int32_t answer)> onAnswer) = 0;

    // The localisation manager.
    virtual bool HasLocalisation() const = 0;
    virtual void SetLocalisationParam(const char* name, const char* text) = 0;
    virtual void ClearLocalisationParams() = 0;

    // The current profile's name, empty when no profile is loaded.
    virtual std::string CurrentProfileName() const = 0;

    // The debug interface is shown (every device is then disabled).
    virtual bool IsDebugUiShown() const { return false; }

    // The chat pop-up's calls. The GENERAL movie, while it is loaded and active (without it
    // the movie calls do nothing): a label or a frame of a sprite, its text variables and
    // its text focus.
    virtual bool HasGeneralMovie() const { return false; }
    virtual void GeneralGotoLabel(const char* label, const char* spritePath, bool play) {}
    virtual void GeneralGotoFrame(const char* spritePath, int32_t frame, bool play) {}
    virtual void GeneralSetVariableString(const char* variable, const char* text) {}
    // Binds the variable to text that the caller keeps alive.
    virtual void GeneralSetVariableStringRef(const char* variable, const char* text) {}
    virtual void GeneralClearTextFocus() {}
    // The front-end sound mapped to a movie message name.
    virtual void PlayMessageSound(const char* message) {}
    // Releases one input block of the pop-up service.
    virtual void ReleasePopupInputBlock() {}
    // Formats a database string with the localisation parameters into out (size bytes);
    // false without the localisation manager.
    virtual bool FormatLocalisedText(char* out, size_t size, uint32_t stringId) { return false; }
    // The menu directions of a movie level are held back: a pop-up is shown or restoring, or
    // no movie of the level accepts input.
    virtual bool MenuInputBlocked(int32_t movieLevel) const { return false; }
};

InputUiHooks* GetInputUiHooks();
void SetInputUiHooks(InputUiHooks* hooks);
