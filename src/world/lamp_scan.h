#pragma once
// The level's lamp scan: a thread of its own walks the level folder on disk once per level,
// reads the instance placements of every sector bank it finds and lists the lamps of the
// whole level, so that far lamps glow too. The main thread owns the one scan and joins it
// before another starts.

#include "core/matrix44.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct Lamp;
struct LightModel;

// Once per frame: starts a scan when the configured level changed (stopping the old one).
void UpdateLampScan();
// Cancels and joins the running scan and forgets it.
void StopLampScan();
// The lamps of the finished scan of the current level, or null while none is finished.
const std::vector<Lamp>* GetLampScanResult();

// The scan's thread body, run here directly by tests: the banks found below the folder and the
// lamps of them; false when the cancel flag stopped it.
struct LampScanResult {
    std::vector<Lamp> lamps;
    uint32_t banks = 0;
};
bool ScanLevelFolder(const std::string& folder, int32_t sectorsX, int32_t sectorsZ,
                     const std::vector<LightModel>& models, const std::atomic<bool>* cancel, LampScanResult* out);
// Reads the placements of one bank file into lamps (nothing from a file it cannot use).
void ScanSectorBank(const std::string& path, const Vec4& sectorOrigin, const std::vector<LightModel>& models,
                    std::vector<Lamp>& lamps);
// The sector origin of a bank file name "Sector-ax-az-sx-sz.bnk"; false for other names.
bool SectorBankOrigin(const std::string& name, int32_t sectorsX, int32_t sectorsZ, Vec4* origin);
// The level folder of a level name below the resource root, found without regard to case.
std::string LampScanFolder(const std::string& levelName);
