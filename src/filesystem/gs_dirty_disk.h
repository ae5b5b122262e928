#pragma once
// The read-error service: tells the player, once, that a file could not be read from a
// mounted archive, and ends the game.
//
// ReportArchiveReadError may be called from any thread (the file loader thread included)
// and also before the service exists: the report is kept and the service acts on it on the
// main thread.

#include "game_system.h"

#include <atomic>
#include <cstdint>

// Records a failed read from a mounted archive.
void ReportArchiveReadError();
// Whether a report is waiting for the service (tests).
bool IsArchiveReadErrorPending();
void ResetArchiveReadErrorForTests();

class GSDirtyDisk : public GameSystem {
public:
    static constexpr uint64_t kReadErrorText = 55966810; // string table 0
    static constexpr const char* kReadErrorFallback = "_Connection lost";

    GSDirtyDisk();
    ~GSDirtyDisk() override;

    const char* GetName() const override { return "Service : Dirty Disk"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Release() override {}

    // Opens the read-error popup unless it was opened before. Safe from any thread: the
    // popup is driven from the main thread.
    void ShowReadError();
    // The player's answer (any answer, also "replaced by another popup"): the game ends.
    void OnPopupAnswer(int32_t answer, void* userData, int32_t popupType);
    // The popup driver's answer function: userData is the service.
    static void PopupAnswerFunction(int32_t answer, void* userData, int32_t popupType);

    bool IsReadErrorShown() const { return readErrorShown.load(); }

private:
    void OpenPopupOnMainThread();

    std::atomic<bool> readErrorShown{false};
    std::atomic<bool> popupRequested{false};
};

extern GSDirtyDisk* gpDirtyDisk;
