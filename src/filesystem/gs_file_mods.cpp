// The file service's mount pass of the mod packs.
#include "filesystem/gs_file.h"

#include "filesystem/file_settings.h"
#include "filesystem/mod_manager.h"

void GSFile::EnumerateContext(int32_t /*argument*/)
{
    // Held throughout: no lookup or asynchronous read sees the slots while they change.
    MutexGuard guard(serviceMutex);
    ModMountServices services;
    services.unmountPackSlots = [this] {
        for (int32_t slot = kFirstPackSlot; slot < kMapSlotCount; ++slot)
            UnmountMap(slot);
    };
    services.mountMap = [this](const char* stripPrefix, const char* bigPath, const char* mapPath, int32_t slotCount,
                               int32_t firstSlot, uint32_t* entries) {
        const int32_t slot = MountMap(stripPrefix, bigPath, mapPath, slotCount, firstSlot);
        if (slot >= 0 && entries)
            *entries = filemaps[size_t(slot)]->RecordCount();
        return slot;
    };
    services.resourcePath = GetFileServiceSettings().resPath;
    CXmlInstaller& installer = GetXmlInstaller();
    services.careerLoaded = [&installer] {
        const ModInstallerServices& s = installer.Services();
        return s.careerReady && s.careerReady();
    };
    RunModMountPass(GetModManager(), installer, services);
}
