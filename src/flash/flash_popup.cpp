/*
 * Runs the modal boxes and the waiting screen as two state machines that share one movie and one
 * set of flags. Opening a box stores its answer targets and starts the sprite; the movie's own
 * messages then move it to shown and answered, and the frame step delivers the answer and undoes
 * the pause, the input lock and the cursor change. A waiting screen ends in two steps: its closing
 * animation is started, then the movie's end message runs the completion. The frame step must
 * therefore keep running while the mode is paused.
 */
#include "flash/flash_popup.h"

#include "database/gs_database.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/mng_flash_localize.h"
#include "running_mode.h"
#include "gs_timer.h"

#include <algorithm>
#include <mutex>

FlashPopup gFlashPopup;
FlashPopup* gpFlashPopup = &gFlashPopup;

float FlashRealDelta()
{
    return gpTimer ? gpTimer->GetSystemDelta() : 0.0f;
}

void FlashPopup::SetModeInputLock(bool locked)
{
    if (!gpFlash)
        return;
    // The flag functions take "on" as input allowed, so the lock is passed inverted: locked true
    // gives false, which sets the popup's bit in the input-lock word.
    gpFlash->SetLevelFlag(1, GSFlash::kInputLock, GSFlash::kPopupLockBit, !locked);
    gpFlash->SetMovieFlag("CONFIGPC", GSFlash::kInputLock, !locked, GSFlash::kPopupLockBit);
}

void FlashPopup::RestoreMode()
{
    if (gpRunningMode) {
        gpRunningMode->SetFadesAdvance(true);
        gpRunningMode->SetPaused((flags & kFlagModeWasPaused) != 0);
    }
}

void FlashPopup::Open(uint8_t newChoice, uint64_t newKey, int32_t newTable, AnswerFunction newFunction,
                      PopupCallback* newCallback, void* newData, int32_t newType, const char* newText,
                      bool forceValidButton, bool noData, int32_t newKind)
{
    // A box still open is replaced, and its owner is told so with answer 2 before its targets are
    // overwritten.
    if (popupState != kClosed) {
        if (answerFunction)
            answerFunction(2, userData, type);
        if (callback)
            callback->OnPopupAnswer(2, userData, type);
    }
    choice = newChoice;
    textKey = newKey;
    textTable = newTable;
    answerFunction = newFunction;
    callback = newCallback;
    userData = newData;
    type = newType;
    text = newText;
    kind = newKind;
    // Stays closed unless the sprite exists, so a request without a movie or sprite leaves no box
    // that waits for the movie.
    popupState = kClosed;
    answer = 2;
    const char* sprite = kind == kTutorial ? "/tutorial" : "/avert";
    if (!movie)
        return;
    std::unique_lock<std::recursive_mutex> lock;
    if (gpFlash)
        lock = std::unique_lock<std::recursive_mutex>(gpFlash->GetMutex());
    if (!movie->HasSprite(sprite))
        return;
    if (gpRunningMode)
        gpRunningMode->SetFadesAdvance(false);
    popupState = kOpening;
    const char* variable = nullptr;
    if (kind == kWarning) {
        movie->GotoLabel(choice == 0 ? "on" : noData ? "no_data" : "on_choice", sprite, true);
        variable = "/:m_AvertText";
    } else if (kind == kMessage) {
        movie->GotoLabel("msg", sprite, true);
        movie->SetVariableInt("/:IsCancel", choice);
        movie->SetVariableInt("/:NoValidButton", forceValidButton ? 0 : choice);
        variable = "/:m_MsgText";
    } else {
        movie->GotoLabel(type == 1 ? "on_group" : type == 2 ? "on_group_moto" : "on", sprite, true);
        movie->SetVariableString("/:WhatButton", "empty");
        movie->SetVariableString("/:TutorialTitle", "");
        movie->SetVariableStringRef("/:TutorialText", text ? text : "");
        // The tutorial box uses only the plain text; its key and table are not looked up.
        return;
    }
    if (textKey) {
        if (gpMngFlashLocalize) {
            gpMngFlashLocalize->stringTable = textTable;
            gpMngFlashLocalize->SetVariableFromDB(movie, variable, textKey, nullptr);
            // The table choice is a field of the global localizer, so it goes back to 0 once this
            // text is set.
            gpMngFlashLocalize->stringTable = 0;
        } else if (const char* dbText = gpDatabase ? gpDatabase->GetString(textTable, textKey) : nullptr) {
            movie->SetVariableStringRef(variable, dbText);
        } else {
            movie->SetVariableString(variable, text ? text : "#ERR: no localized message");
        }
    } else {
        movie->SetVariableString(variable, text ? text : "#ERR: no message");
    }
}

void FlashPopup::Close()
{
    RestoreMode();
    // The mode resumes at once, but the input lock and the cursor are undone by the next Update,
    // which this flag asks for. No answer is delivered, because the state is already closed by
    // then.
    flags |= kFlagRestoreDue;
    popupState = kClosed;
    // With the count at 0, a late end message from the movie is ignored by OnDisplayEnd.
    displayCount = 0;
    if (!movie)
        return;
    if (kind == kTutorial)
        movie->GotoLabel("close", "/tutorial", false);
    else
        movie->GotoLabel("default", "/avert", false);
}

void FlashPopup::OpenTutorialPlaceholder()
{
    popupState = kOpening;
    kind = kTutorial;
    choice = 1;
    answer = 2;
    type = 0;
    textKey = 0;
    textTable = 0;
    text = nullptr;
    answerFunction = nullptr;
    callback = nullptr;
    userData = nullptr;
}

bool FlashPopup::ShowWaiting(uint64_t key, float expectedSeconds, int32_t table, WaitingCompletion completion,
                             void* completionData, bool lockInput)
{
    if (waitingState != kNoWait)
        return false;
    flags = lockInput ? uint8_t(flags | kFlagWaitingLocksInput) : uint8_t(flags & ~kFlagWaitingLocksInput);
    waitingCompletion = completion;
    waitingData = completionData;
    waitingElapsed = 0.0f;
    if (lockInput)
        SetModeInputLock(true);
    // The length picks both state and label: 0.5 s gives kShort and waiting_1, 2 s kMedium and
    // waiting_3, 5 s kLong and waiting_more.
    const int32_t state = expectedSeconds <= 1.0f ? kShort : expectedSeconds <= 3.0f ? kMedium : kLong;
    if (movie) {
        static const char* const kWaitingLabels[3] = {"waiting_1", "waiting_3", "waiting_more"};
        const char* dbText = gpDatabase ? gpDatabase->GetString(table, key) : nullptr;
        movie->SetVariableStringRef("/:msg", dbText ? dbText : "");
        movie->GotoLabel(kWaitingLabels[state - 1], "/waiting", true);
    }
    waitingState = state;
    return true;
}

bool FlashPopup::EndWaitingMore()
{
    if (waitingState != kLong)
        return false;
    // A long wait stays up at least 3.3 s: ended after 1 s it lasts until 3.3, ended after 5 s it
    // closes at the next Update.
    waitingMinimum = std::max(3.3f, waitingElapsed);
    waitingState = kLongEnding;
    return true;
}

bool FlashPopup::EndWaiting()
{
    if (waitingState == kNoWait)
        return false;
    if (movie)
        movie->GotoLabel("w_out", "/waiting", true);
    waitingState = kPlayedOut;
    waitingElapsed = 0.0f;
    return true;
}

bool FlashPopup::OnWaitingEnd()
{
    // State and targets are cleared before the completion runs, so the completion may start a new
    // waiting screen.
    waitingState = kNoWait;
    const WaitingCompletion completion = waitingCompletion;
    void* data = waitingData;
    waitingCompletion = nullptr;
    waitingData = nullptr;
    if (flags & kFlagWaitingLocksInput)
        SetModeInputLock(false);
    return completion ? completion(data) : false;
}

void FlashPopup::OnDisplayBegin()
{
    // Displays can nest; only the first saves the pause and cursor state, or a second would save
    // the values this one has set.
    if (displayCount++ == 0) {
        flags &= ~kFlagRestoreDue;
        if (gpRunningMode) {
            flags = gpRunningMode->IsPaused() ? uint8_t(flags | kFlagModeWasPaused) : uint8_t(flags & ~kFlagModeWasPaused);
            gpRunningMode->SetFadesAdvance(false);
            gpRunningMode->SetPaused(true);
        }
        SetModeInputLock(true);
        if (gpFlash) {
            FlashCursor& cursor = gpFlash->GetCursor();
            flags = cursor.shown ? uint8_t(flags | kFlagCursorWasShown) : uint8_t(flags & ~kFlagCursorWasShown);
            cursor.shown = 0;
            cursor.kindLocked = 0;
        }
    }
    if (popupState == kOpening)
        popupState = kShown;
}

void FlashPopup::OnDisplayEnd()
{
    if (displayCount <= 0)
        return;
    if (--displayCount == 0) {
        flags |= kFlagRestoreDue;
        // A tutorial box is answered by disappearing; without a button message its answer is still
        // the 2 set when it was opened.
        if (kind == kTutorial && popupState == kShown)
            popupState = kAnswered;
    }
}

void FlashPopup::AnswerFirst()
{
    answer = 0;
    if (popupState == kShown)
        popupState = kAnswered;
}

void FlashPopup::AnswerSecond()
{
    answer = 1;
    if (popupState == kShown)
        popupState = kAnswered;
}

void FlashPopup::Update()
{
    Update(FlashRealDelta());
}

void FlashPopup::Update(float realDelta)
{
    if (popupState == kAnswered) {
        // Closed before the callbacks, so that an Open made from one of them does not report this
        // box as replaced.
        popupState = kClosed;
        if (answerFunction)
            answerFunction(answer, userData, type);
        if (callback)
            callback->OnPopupAnswer(answer, userData, type);
    }
    if (flags & kFlagRestoreDue) {
        RestoreMode();
        SetModeInputLock(false);
        if ((flags & kFlagCursorWasShown) && gpFlash)
            gpFlash->GetCursor().shown = 1;
        flags &= ~kFlagRestoreDue;
    }
    if (waitingState >= kShort && waitingState <= kLongEnding) {
        waitingElapsed += realDelta;
        if (waitingState == kLongEnding && waitingElapsed >= waitingMinimum) {
            if (movie)
                movie->GotoLabel("w_out", "/waiting", true);
            waitingElapsed = 0.0f;
            waitingState = kPlayedOut;
        }
    }
    if (movie && movie->HasSprite("/load_scr_popup"))
        movie->ShowSprite("/load_scr_popup", waitingState == kNoWait);
}
