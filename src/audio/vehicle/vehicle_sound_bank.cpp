#include "audio/vehicle/vehicle_sound_bank.h"

#include "core/logger.h"

#include <cstdio>
#include <cstring>

CommonVehicleSounds gCommonVehicleSounds;

namespace {

XmbNode VehicleBankConfig(const Bank& bank, const char* entryName)
{
    BankEntry entry;
    if (!bank.IsLoaded() || bank.View().GetEntryByName(entryName, entry) < 0 || !entry.data)
        return XmbNode();
    return XmbNode::OpenRoot(entry.data, entry.usableSize);
}

} // namespace

VehicleWave FindVehicleWave(const Bank& bank, const char* name)
{
    BankEntry entry;
    if (!name || !bank.IsLoaded() || bank.View().GetEntryByName(name, entry) < 0 || !entry.data)
        return {};
    return {entry.data, entry.usableSize};
}

bool VehicleSoundBank::Load(const VehicleBankSources& sources, const char* dataRoot, const char* bankName)
{
    name = bankName ? bankName : "";
    char path[512];
    std::snprintf(path, sizeof path, "%sSound/Vehicules/%s%s%s", dataRoot ? dataRoot : "", name.c_str(), "_audio",
                  ".bnk");
    if (!LoadWithBootDatas(sources.files, sources.boot, path, sources.bootFirst) || !IsLoaded()) {
        LOG_ERROR("Failed to load vehicle sound bank '%s'!\n", path);
        return false;
    }
    config = VehicleBankConfig(*this, "CarVSTConfig.xmb");
    if (config.IsEmpty()) {
        LOG_ERROR("'%s' has no usable CarVSTConfig.xmb!\n", name.c_str());
        return false;
    }
    XmbNode files = config.GetChild("SampleFiles");
    const uint32_t count = files.IsArray() ? files.GetArrayCount() : 0;
    waveCount = int32_t(count < uint32_t(kMaxWaves) ? count : uint32_t(kMaxWaves));
    for (int32_t i = 0; i < waveCount; ++i) {
        const char* entry = files.GetArrayElement(uint32_t(i)).GetBlob(nullptr);
        if (entry && std::strcmp(entry, "No sample file") != 0)
            waves[i] = FindVehicleWave(*this, entry);
    }
    return true;
}

bool CommonVehicleSounds::Load(const VehicleBankSources& sources, const char* dataRoot)
{
    if (!config.IsEmpty())
        return true;
    char path[512];
    std::snprintf(path, sizeof path, "%sSound/Vehicules/Common.bnk", dataRoot ? dataRoot : "");
    if (!LoadWithBootDatas(sources.files, sources.boot, path, sources.bootFirst) || !IsLoaded()) {
        LOG_ERROR("Failed to load the common vehicle sound bank '%s'!\n", path);
        return false;
    }
    config = VehicleBankConfig(*this, "CommonVSTConfig.xmb");
    if (config.IsEmpty()) {
        LOG_ERROR("'%s' has no usable CommonVSTConfig.xmb!\n", path);
        return false;
    }
    XmbNode files = config.GetChild("SampleFiles");
    const uint32_t count = files.IsArray() ? files.GetArrayCount() : 0;
    waves.assign(count, VehicleWave{});
    for (uint32_t i = 0; i < count; ++i)
        waves[i] = FindVehicleWave(*this, files.GetArrayElement(i).GetBlob(nullptr));
    LOG_INFO("Common vehicle sounds loaded ('%s', %d waves)\n", path, int32_t(count));
    return true;
}

void CommonVehicleSounds::Clear()
{
    config = XmbNode();
    waves.clear();
    Unload();
}
