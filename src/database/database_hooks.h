#pragma once
// What the database's default host asks of the services above it: one table per answering
// service, each filled by that service while it exists. An unset entry answers as if the
// service did not exist.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct DatabaseConfigHooks {
    // The configured resource root. Unset: "EURO/BNK/".
    std::function<std::string()> resourceRoot;
    // The configured language code. Unset: the user's locale picks the language.
    std::function<std::string()> language;
};

struct DatabasePlayerHooks {
    // The player's language code. Unset or empty: the configuration's language.
    std::function<std::string()> languageCode;
    // Stores a new language code with the player. Unset: nothing is stored.
    std::function<void(const char* code)> setLanguage;
    // The car ids of the player's garage slots that count. Unset: no garage, no cars.
    std::function<std::vector<uint32_t>()> garageCarIds;
    // The tables were loaded: the player's records built from them follow. Unset: nothing
    // follows.
    std::function<void()> tablesLoaded;
};

struct DatabaseDebugHooks {
    // Whether the debug HUD switch is on. Unset: off.
    std::function<bool()> debugSwitch;
};

// The services whose answers are the database's own follow its lifetime. Plain function
// pointers, so that the table is set before any constructor runs: a follower may register
// itself while the program's other globals are still being made.
struct DatabaseLifetimeHooks {
    // A database was made (it is gpDatabase now). Unset: nobody follows.
    void (*created)() = nullptr;
    // The database is about to go (it is still gpDatabase). Unset: nobody follows.
    void (*destroyed)() = nullptr;
};

extern DatabaseConfigHooks gDatabaseConfigHooks;
extern DatabasePlayerHooks gDatabasePlayerHooks;
extern DatabaseDebugHooks gDatabaseDebugHooks;
extern DatabaseLifetimeHooks gDatabaseLifetimeHooks;
