#pragma once
// The popup driver of the GENERAL movie as the game modes reach it: its waiting screen.
// The popups come with the user-interface issue; until then the pointer stays null.

#include <cstdint>

class FlashPopup {
public:
    // Shows the waiting screen with the database text of the hash for an expected wait;
    // true when it is shown.
    bool ShowWaiting(uint32_t textHash, float expectedSeconds, bool blockOtherMovies) { return false; }
    bool IsWaitingShown() const { return false; }
};

inline FlashPopup* gpFlashPopup = nullptr;
