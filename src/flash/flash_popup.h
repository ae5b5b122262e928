#pragma once
// FlashPopup: drives the modal boxes of the "GENERAL" movie (warning and message box
// "/avert", tutorial box "/tutorial"), the waiting screen "/waiting" in three lengths and the
// small loading indicator. An open box pauses the running game mode and locks the input of
// the mode's movies; the answer the movie sends is delivered one frame later.

#include <cstdint>

class FlashPlayer;

class PopupCallback {
public:
    virtual ~PopupCallback() = default;
    // answer: 0 the first button, 1 the second, 2 the popup went away without an answer.
    virtual void OnPopupAnswer(int32_t answer, void* userData, int32_t type) = 0;
};

class FlashPopup {
public:
    using AnswerFunction = void (*)(int32_t answer, void* userData, int32_t type);
    using WaitingCompletion = bool (*)(void* userData);

    enum Kind : int32_t { kWarning = 0, kMessage = 1, kTutorial = 2 };
    enum PopupState : int32_t { kClosed = 0, kOpening = 1, kShown = 2, kAnswered = 3 };
    enum WaitingState : int32_t { kNoWait = 0, kShort = 1, kMedium = 2, kLong = 3, kLongEnding = 4, kPlayedOut = 5 };
    static constexpr uint8_t kFlagRestoreDue = 1u << 0;
    static constexpr uint8_t kFlagCursorWasShown = 1u << 1;
    static constexpr uint8_t kFlagModeWasPaused = 1u << 2;
    static constexpr uint8_t kFlagWaitingLocksInput = 1u << 3;

    void Open(uint8_t choice, uint64_t textKey, int32_t textTable, AnswerFunction answerFunction,
              PopupCallback* callback, void* userData, int32_t type, const char* text, bool forceValidButton,
              bool noData, int32_t kind);
    void Close();
    void OpenTutorialPlaceholder();
    bool ShowWaiting(uint64_t textKey, float expectedSeconds, int32_t textTable, WaitingCompletion completion,
                     void* completionData, bool lockInput);
    bool EndWaitingMore();
    bool EndWaiting();
    bool OnWaitingEnd();
    void OnDisplayBegin();
    void OnDisplayEnd();
    // The frame step by the timer's real frame delta (it runs while the game is paused).
    void Update();
    void Update(float realDelta);
    bool IsBusy() const { return displayCount > 0 || (flags & kFlagRestoreDue); }
    int32_t IsOpen() const { return popupState; }
    int32_t GetWaitingState() const { return waitingState; }
    bool IsWaitingShown() const { return waitingState != kNoWait; }
    void SetMovie(FlashPlayer* player) { movie = player; }
    FlashPlayer* GetMovie() const { return movie; }
    // Answer codes of the movie: 0 for "avye", "clms", "neav"; 1 for "avno", "cams".
    void AnswerFirst();
    void AnswerSecond();
    int32_t GetDisplayCount() const { return displayCount; }
    float GetWaitingElapsed() const { return waitingElapsed; }
    uint8_t GetFlags() const { return flags; }

private:
    void SetModeInputLock(bool locked);
    void RestoreMode();

    FlashPlayer* movie = nullptr;
    int32_t waitingState = kNoWait;
    int32_t popupState = kClosed;
    int32_t kind = kWarning;
    uint8_t choice = 0;
    uint64_t textKey = 0;
    int32_t textTable = 0;
    const char* text = nullptr;
    AnswerFunction answerFunction = nullptr;
    PopupCallback* callback = nullptr;
    void* userData = nullptr;
    WaitingCompletion waitingCompletion = nullptr;
    void* waitingData = nullptr;
    float waitingElapsed = 0.0f;
    float waitingMinimum = 0.0f;
    int32_t answer = 0;
    int32_t type = 0;
    int32_t displayCount = 0;
    uint8_t flags = 0;
};

// The timer's real frame delta, 0 without a timer.
float FlashRealDelta();

// The one popup driver (static storage) and the pointer the game reaches it by.
extern FlashPopup gFlashPopup;
extern FlashPopup* gpFlashPopup;
