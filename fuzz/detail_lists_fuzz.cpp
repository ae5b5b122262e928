// The world details' sector lists: a road-patch list and a particle emitter list (the input
// split by its first two bytes) handed to the details of a resident sector, then a frame of
// both with the camera in the sector. Nothing reads or writes outside the two lists.
#include "detail_fuzz_rig.h"
#include "render/particles/gs_particles.h"
#include "support/detail_bank_writer.h"
#include "world/details/particles_detail.h"
#include "world/details/road_patch.h"
#include "world/sector.h"
#include "world/streaming_manager.h"

#include <vector>

namespace {

struct DetailListsRig : DetailFuzzRig {
    GSParticles particles;
    StreamingManager manager;
    RoadPatch patches;
    Particles emitters;

    DetailListsRig()
    {
        gpStreamingManager = &manager;
        Sector& sector = manager.GetSector(2);
        sector.cornerX = 768;
        sector.cornerZ = 1536;
        sector.state = Sector::kResident;
        files.files["EURO/BNK/Details/RoadPatch.bnk"] = testsupport::WriteRoadPatchBank();
        patches.Load();
        emitters.Load();
        camera.mainCamera.world.row[3] = {1000, 10, 1700, 1};
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static DetailListsRig* rig = new DetailListsRig;
    if (size < 2)
        return 0;
    const size_t split = std::min<size_t>(size - 2, size_t(data[0] | data[1] << 8));
    std::vector<uint8_t> patchList(data + 2, data + 2 + split);
    std::vector<uint8_t> emitterList(data + 2 + split, data + size);
    Sector& sector = rig->manager.GetSector(2);
    rig->patches.OnSectorLoaded(&sector, patchList.data(), uint32_t(patchList.size()));
    rig->emitters.OnSectorLoaded(&sector, emitterList.data(), uint32_t(emitterList.size()));
    rig->emitters.Update(0.016f);
    rig->patches.Draw();
    rig->patches.OnSectorUnloaded(&sector);
    rig->emitters.OnSectorUnloaded(&sector);
    return 0;
}
