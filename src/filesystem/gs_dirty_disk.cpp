#include "filesystem/gs_dirty_disk.h"

#include "core/logger.h"
#include "filesystem/file_error_hooks.h"
#include "running_mode.h"

GSDirtyDisk* gpDirtyDisk = nullptr;

namespace {

std::atomic<bool> gReadErrorPending{false};

} // namespace

FileErrorHooks& GetFileErrorHooks()
{
    static FileErrorHooks hooks;
    return hooks;
}

void ReportArchiveReadError()
{
    if (!gReadErrorPending.exchange(true))
        LOG_ERROR("A file could not be read from a mounted archive\n");
}

bool IsArchiveReadErrorPending()
{
    return gReadErrorPending.load();
}

void ResetArchiveReadErrorForTests()
{
    gReadErrorPending.store(false);
}

GSDirtyDisk::GSDirtyDisk()
{
    ASSERT(gpDirtyDisk == nullptr);
    gpDirtyDisk = this;
}

GSDirtyDisk::~GSDirtyDisk()
{
    if (gpDirtyDisk == this)
        gpDirtyDisk = nullptr;
}

bool GSDirtyDisk::Init(EngineInstance* engineInstance)
{
    instance = engineInstance;
    // A report made before the service existed is acted on now.
    if (gReadErrorPending.load())
        ShowReadError();
    return true;
}

void GSDirtyDisk::ShowReadError()
{
    gReadErrorPending.store(true);
    if (readErrorShown.exchange(true))
        return;
    popupRequested.store(true);
}

void GSDirtyDisk::Update(float time, float delta)
{
    if (gReadErrorPending.load() && !readErrorShown.load())
        ShowReadError();
    if (popupRequested.exchange(false))
        OpenPopupOnMainThread();
}

void GSDirtyDisk::OpenPopupOnMainThread()
{
    // The front end's warning box; its answer, whatever it is, ends the game. Without a box
    // the error is logged and the game ends as the answer would end it.
    if (const auto open = GetFileErrorHooks().openReadErrorPopup;
        open && open(kReadErrorText, kReadErrorFallback, &GSDirtyDisk::PopupAnswerFunction, this))
        return;
    LOG_ERROR("Read error on the game data (%s); the game ends\n", kReadErrorFallback);
    OnPopupAnswer(0, nullptr, 0);
}

void GSDirtyDisk::PopupAnswerFunction(int32_t answer, void* userData, int32_t popupType)
{
    if (userData)
        static_cast<GSDirtyDisk*>(userData)->OnPopupAnswer(answer, nullptr, popupType);
}

void GSDirtyDisk::OnPopupAnswer(int32_t answer, void* userData, int32_t popupType)
{
    QuitGame();
}
