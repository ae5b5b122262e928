#pragma once
// What the input service asks of the player data above it (the player data fills it while it
// is installed); each field says what the input does while it is unset.

struct InputPlayerHooks {
    // Gives player 0 the profile's key map again, with the chosen templates. Unset: the
    // devices keep the bindings they have.
    void (*reapplyKeyMap)() = nullptr;
    // Writes the program's settings file (which holds the template choices). Unset: nothing
    // is written.
    void (*saveSettings)() = nullptr;
};

extern InputPlayerHooks gInputPlayerHooks;
