#pragma once
// The flash service as the game modes reach it: its movies by name, its mutex and its
// cursor state. The service itself comes with the user-interface issue; until then the
// pointer stays null and every caller skips what needs a movie.

#include <cstdint>
#include <functional>
#include <mutex>

class FlashPlayer;

class GSFlash {
public:
    struct CursorState {
        uint8_t firstFlag = 0; // set while the cursor is not given to the movies
    };

    // The player of a movie known to the service and loaded; null otherwise.
    FlashPlayer* GetLoadedMovie(const char* name) { return nullptr; }
    // Calls fn with the player and level of every ready movie; answers how many.
    uint32_t ForEachLoadedPlayer(const std::function<void(FlashPlayer*, int32_t)>& fn) { return 0; }
    std::recursive_mutex& GetMutex() { return mutex; }
    CursorState& GetCursorState() { return cursor; }

private:
    std::recursive_mutex mutex;
    CursorState cursor;
};

inline GSFlash* gpFlash = nullptr;
