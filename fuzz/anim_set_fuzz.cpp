// Animation sets: the section walk and the checks of Parse, then ResolveRefs, CollectEntries,
// GetEntry and a cross-fade between the set and itself on a player.
#include "render/animation/anim_player.h"
#include "render/animation/anim_set.h"

#include <cstdint>
#include <vector>

namespace {

const AnimClip* gAnimSetFuzzNoClip = nullptr;

const AnimClip* const* AnimSetFuzzResolve(void*, uint32_t first, uint32_t)
{
    return (first & 1) ? &gAnimSetFuzzNoClip : nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    AnimSet set;
    if (!set.Parse(bytes.data(), bytes.size()))
        return 0;
    set.ResolveRefs(&AnimSetFuzzResolve, nullptr);
    std::vector<AnimEntry> entries;
    set.CollectEntries(entries);
    AnimEntry entry;
    const uint32_t count = set.GetCount();
    for (int32_t i = -1; i <= 4; ++i)
        (void)set.GetEntry(i, &entry);
    if (count > 0)
        (void)set.GetEntry(int32_t(count - 1), &entry);
    (void)set.GetEntry(int32_t(count), &entry);
    (void)set.GetFlags();
    AnimPlayer player;
    player.SetLayerCount(1);
    player.PlayCrossFade(&set, 0.5f, &set, 0.25f, 0.0f);
    player.Update(0.1f);
    return 0;
}
