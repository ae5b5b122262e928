#pragma once
// What the models and animation references read from a scenario bank ask of the scenario
// service above: the layout version of the bank being read and the banks registered with it.
// Each field answers as a program without the service does while it is unset.

#include <cstdint>
#include <vector>

class Render2DB;
class Render2DM;
class Render3DD;
class Render3DG;
struct ScenaricBank;

struct ModelBankHooks {
    // The format version of the bank being read; unset: 0.
    uint32_t (*formatVersion)() = nullptr;
    // The banks registered with the service, searched for a file a model's own bank lacks;
    // null (and unset): none.
    const std::vector<ScenaricBank*>* (*registeredBanks)() = nullptr;
    // A bank's scene, geometry, material and bitmap file of a reference; unset: null, the
    // bank has none.
    Render3DD* (*findScene)(const ScenaricBank* bank, uint64_t reference) = nullptr;
    Render3DG* (*findGeometry)(const ScenaricBank* bank, uint64_t reference) = nullptr;
    Render2DM* (*findMaterial)(const ScenaricBank* bank, uint64_t reference) = nullptr;
    Render2DB* (*findBitmap)(const ScenaricBank* bank, uint64_t reference) = nullptr;
};
extern ModelBankHooks gModelBankHooks;

// The format version of the bank being read, 0 while nobody answers.
inline uint32_t ModelBankFormatVersion()
{
    return gModelBankHooks.formatVersion ? gModelBankHooks.formatVersion() : 0;
}
