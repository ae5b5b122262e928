#pragma once
// GameParameter: one editable parameter of a game description, as the parameter lists of the
// menus show it (a name, a value label, an optional text field and a check box state).

#include <cstdint>

class GameParameter {
public:
    enum State : int32_t { kPlain = 0, kLocked = 1, kSet = 2 };

    virtual ~GameParameter() = default;
    // The text field of the parameter, null when it has none.
    virtual const char* TextField() { return nullptr; }
    virtual void NextValue() {}
    virtual void PreviousValue() {}
    // The label the movie shows for the value.
    virtual const char* ValueLabel() { return ""; }

    int32_t state = kPlain;
    uint8_t specialMenu = 0;
    uint64_t nameHashcode = 0;
};
