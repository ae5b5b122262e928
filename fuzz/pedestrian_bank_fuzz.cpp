// The pedestrian bank: any image as "CHARACTERS/PEDESTRIANS.bnk", its content sorted, then the
// pools used and everything released. Nothing reads outside the image.
#include "support/memory_bank_files.h"
#include "support/shader_table_fixture.h"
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
    if (PedestrianDisplay* display = service.AcquireDisplay(0))
        service.ReleaseDisplay(display);
    service.AcquireAnimator(0);
    service.Release();
    return 0;
}
