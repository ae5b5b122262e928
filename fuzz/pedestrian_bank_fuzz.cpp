// The pedestrian bank: any image as "CHARACTERS/PEDESTRIANS.bnk", its content sorted, then
// displays dressed and spawned by every model and slot mode, an animator bound and linked, and
// everything released. Nothing reads outside the image.
#include "support/memory_bank_files.h"
#include "support/shader_table_fixture.h"
#include "render/render_2dm.h"
#include "world/gs_pedestrians.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static testsupport::ShaderTableFixture shaders;
    testsupport::MemoryBankFiles files;
    files.files["EURO/BNK/CHARACTERS/PEDESTRIANS.bnk"] = std::vector<uint8_t>(data, data + size);
    GSPedestrians service;
    service.LoadBank(&files, nullptr, false);
    AvatarCommonBnk& bank = service.GetBank();
    for (uint32_t g = 0; g < 3; ++g)
        for (uint32_t i = 0; i < bank.GetSceneCount(g); ++i)
            bank.SetModelValue(g, i, 1);
    PedestrianDisplay* display = service.AcquireDisplay(0);
    PedestrianAnimator* animator = service.AcquireAnimator(0);
    for (int32_t group = 0; group < 3; ++group)
        for (int32_t mode = 0; mode < 3; ++mode) {
            PedestrianDescription description;
            description.group = group;
            description.modelMode = mode;
            description.matchValue = 1;
            description.modelIndex = mode;
            for (uint32_t slot = 0; slot < AvatarCommonBnk::kSlots; ++slot)
                description.slots[slot] = {mode, int32_t(slot) * 3 + mode};
            service.SpawnDisplay(display, description);
            if (service.BindAnimator(animator, group, nullptr))
                animator->player.Update(0.0f);
            service.LinkAnimator(animator, display);
        }
    service.FindModel(0, 1);
    service.ReleaseDisplay(display);
    service.ReleaseAnimator(animator);
    service.Release();
    return 0;
}
