#pragma once
// What the read-error service asks of the front end: the warning box that tells the player a
// mounted archive could not be read. The front end fills the table while it is installed.

#include <cstdint>

struct FileErrorHooks {
    // The player's answer to the box: the answer, the user data given when it opened, the
    // box's type.
    using Answer = void (*)(int32_t answer, void* userData, int32_t popupType);
    // Opens the read-error warning box with the text of `textKey` (`fallback` where the text
    // table has none); the answer comes through `answer` with `userData`. Answers false when
    // no box can be shown. Unset: false (no front end).
    bool (*openReadErrorPopup)(uint64_t textKey, const char* fallback, Answer answer, void* userData) = nullptr;
};

FileErrorHooks& GetFileErrorHooks();
