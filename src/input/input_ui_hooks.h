#pragma once
// What the input service needs of the interface and the player data: the message pop-up,
// the localisation parameters and the current profile's name. Those services implement
// this interface as they arrive; until one is installed, none of them exists.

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
};

InputUiHooks* GetInputUiHooks();
void SetInputUiHooks(InputUiHooks* hooks);
