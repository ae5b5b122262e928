// Seeds of the world population's fuzz targets: detail banks, a road-patch list joined to an
// emitter list behind the two-byte length of the first, and a pedestrian bank.
#include "fuzz_seeds.h"

#include "support/anim_writer.h"
#include "support/bnk_writer.h"
#include "support/detail_bank_writer.h"
#include "support/world_bank_writer.h"

namespace testsupport {

RUVANE_FUZZ_SEEDS(detail_bank_fuzz)
{
    emit(WriteRoadPatchBank());
    emit(WriteDetailBank({"FAUCON", "PIGEON", "MOUETTE", "MOINEAU", "NOIR"}, 5));
    emit(WriteDetailBank({"J_01", "J_02"}, 2));
}

RUVANE_FUZZ_SEEDS(detail_lists_fuzz)
{
    const std::vector<uint8_t> patches =
        WriteRoadPatchList({RoadPatchAt(230, 5, 160, 3, 1), RoadPatchAt(240, 5, 170, 12, 0)});
    PmiSpec pmi;
    pmi.maxHeight = 100.0f;
    PmiGroupSpec group;
    group.key = 0x5EED;
    group.records = {PmiRecordSpec{}, PmiRecordSpec{}};
    pmi.groups = {group};
    const std::vector<uint8_t> emitters = WritePmi(pmi);
    std::vector<uint8_t> seed = {uint8_t(patches.size()), uint8_t(patches.size() >> 8)};
    seed.insert(seed.end(), patches.begin(), patches.end());
    seed.insert(seed.end(), emitters.begin(), emitters.end());
    emit(seed);
}

RUVANE_FUZZ_SEEDS(pedestrian_bank_fuzz)
{
    std::vector<uint8_t> skeleton(32, 0);
    const std::vector<uint8_t> bones = WriteSkeleton({SkeletonBoneSpec{}, SkeletonBoneSpec{0, 0}});
    skeleton.insert(skeleton.end(), bones.begin(), bones.end());
    emit(WriteBnk({{"male.skl", 1, 3, skeleton}, {"shared.2dm", 1, 9, WriteDetailMaterials({"PEDESTRIAN"})},
                   {"slot.2dm", 1, 10, WriteDetailMaterials({"ACC"})}}));
    // A dressed male: a model of one instance, its TOP and ACC materials and their variants.
    const std::vector<uint8_t> clothes = WritePedestrianMaterials({{"TOP", 1.0f}, {"ACC", 2.0f}});
    emit(WriteBnk({{"m.3dd", 1, 0, WritePedestrianScene(0x1000)}, {"m.2dm", 1, 2, clothes},
                   {"male.skl", 1, 3, skeleton}, {"shared.2dm", 1, 9, clothes}, {"acc.2dm", 1, 10, clothes},
                   {"bod.2dm", 1, 10, clothes}, {"top.2dm", 1, 10, clothes}}));
}

} // namespace testsupport
