#include "flash/flash_filesystem_answers.h"

#include "filesystem/file_error_hooks.h"
#include "flash/flash_popup.h"
#include "flash/gs_flash.h"

namespace {

// The warning box of the GENERAL movie; without the movie there is no box to show.
bool OpenReadErrorPopup(uint64_t textKey, const char* fallback, FileErrorHooks::Answer answer, void* userData)
{
    if (!gpFlash || !gpFlash->GetLoadedMovie("GENERAL"))
        return false;
    gFlashPopup.Open(0, textKey, 0, answer, nullptr, userData, 0, fallback, false, false, FlashPopup::kWarning);
    return true;
}

} // namespace

void InstallFlashFilesystemAnswers()
{
    GetFileErrorHooks().openReadErrorPopup = &OpenReadErrorPopup;
}

void RemoveFlashFilesystemAnswers()
{
    FileErrorHooks& hooks = GetFileErrorHooks();
    if (hooks.openReadErrorPopup == &OpenReadErrorPopup)
        hooks.openReadErrorPopup = nullptr;
}
