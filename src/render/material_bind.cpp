// What binding a material's layer needs from the layer itself: its shader constants, the
// sampler keys of its slots and the once-only missing-texture report.

#include "core/logger.h"
#include "core/mutex.h"
#include "render/material.h"

#include <cstring>
#include <set>

namespace {

// Supplies what a layer bind needs: parameters turned into register writes, slot settings turned
// into sampler keys, and warnings given once. The two sets remember by address what was already
// reported, and this one lock guards both. Addresses stay in them until ResetMaterialReports, so a
// new material at a reused address stays silent until then.
Mutex gMaterialReportLock("MaterialReports");
std::set<uintptr_t> gReportedMissingTextures; // material x 16 + slot
std::set<uintptr_t> gReportedConstantLayers;

// Maps 0 and 1 to 0, 2 to 2, 3 to 1 and 4 to 3; an index of 5 or more falls back to 0.
uint8_t BindAddressMode(uint8_t index)
{
    static constexpr uint8_t kModes[5] = {0, 0, 2, 1, 3};
    return index < 5 ? kModes[index] : 0;
}

} // namespace

uint32_t MaterialLayer::CollectShaderConstants(MaterialConstantWrite* out, uint32_t max)
{
    uint32_t written = 0;
    const uint32_t count = GetParameterCount();
    for (uint32_t i = 0; i < count && written < max; ++i) {
        const MaterialParameterEntry& entry = Entries()[i];
        const uint8_t* data = GetParameterData(i);
        // Only whole 16-byte vectors count: 40 bytes give 2 vectors and the last 8 bytes are not
        // sent.
        const uint32_t vectors = entry.dataSize / 16;
        // The id is tested before the subtraction, so the remaining room cannot wrap below zero.
        if (!data || entry.id >= kMaterialShaderRegisters || vectors > kMaterialShaderRegisters - entry.id) {
            MutexGuard guard(gMaterialReportLock);
            // One warning per layer: further bad parameters of the same layer are skipped
            // silently.
            if (gReportedConstantLayers.insert(reinterpret_cast<uintptr_t>(this)).second)
                LOG_WARN("Material layer %p parameter %u (register %u, %u bytes) does not fit the shader constants and is skipped\n",
                         static_cast<void*>(this), i, entry.id, entry.dataSize);
            continue;
        }
        out[written++] = {entry.stage != 0, entry.id, vectors, reinterpret_cast<const float*>(data)};
    }
    return written;
}

void BuildSlotSamplerKey(const TextureSlot& slot, uint8_t key[8])
{
    std::memset(key, 0, 8);
    key[0] = BindAddressMode(slot.settings[4]); // slot byte 28
    key[1] = BindAddressMode(slot.settings[5]); // slot byte 29
    key[2] = 2;
    key[3] = slot.settings[2]; // slot byte 26
    key[4] = slot.settings[2];
    key[5] = slot.settings[3]; // slot byte 27
}

bool ReportMissingTexture(const Material* material, uint32_t slot, const TextureSlot& texture)
{
    MutexGuard guard(gMaterialReportLock);
    // The key keeps slots apart while they are below 16: material 0x1000 with slot 3 gives
    // 0x10003.
    if (!gReportedMissingTextures.insert(reinterpret_cast<uintptr_t>(material) * 16 + slot).second)
        return false;
    char name[8], hashcode[8];
    std::memcpy(name, &texture.name, 8);
    std::memcpy(hashcode, &texture.hashcode, 8);
    LOG_WARN("Material %p Layer[0] Texture[%u] (type '%.8s' hashcode '%.8s') is missing! Pink fallback will be used...\n",
             static_cast<const void*>(material), slot, name, hashcode);
    return true;
}

void ResetMaterialReports()
{
    MutexGuard guard(gMaterialReportLock);
    gReportedMissingTextures.clear();
    gReportedConstantLayers.clear();
}
