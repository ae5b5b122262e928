#pragma once
// What the database tells the front end: a load of its tables, after which what the front end
// shows in the game's language follows it. The front end fills the table while it is installed.

#include <functional>

struct FrontEndFacts {
    // The tables were loaded (at the start, on a change of language or of the mods): the
    // front end reloads what follows the language (the GPS prompts). Unset: nothing follows.
    std::function<void()> tablesLoaded;
};

FrontEndFacts& GetFrontEndFacts();
