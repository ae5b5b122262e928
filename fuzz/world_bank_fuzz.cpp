// World banks: a content group and an area bank loaded from any bank image, then unloaded.
// Nothing is left in the collections or the instance pool afterwards.
#include "core/logger.h"
#include "filesystem/bank.h"
#include "render/file_collection_3d.h"
#include "render/object_pool.h"
#include "render/render_instance.h"
#include "support/prt_writer.h"
#include "support/shader_table_fixture.h"
#include "world/area_geometry.h"
#include "world/content_group.h"

#include <memory>
#include <vector>


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The same bytes are later loaded into the area's own buffer, so its size bounds the input.
    if (!size || size > AreaBank::kBufferSize)
        return 0;
    GetLogSettings().silent = true;
    static testsupport::ShaderTableFixture shaders;
    // Group and area live on from one input to the next, so each load also runs on objects that
    // have been loaded and unloaded before.
    static auto group = std::make_unique<ContentGroup>(14);
    static auto area = std::make_unique<AreaBank>();
    // Taken before either load, to be compared once both are unloaded.
    const uint64_t before = FileCollection3D::GetInstancePool().InUse();
    testsupport::MemoryBankFiles source;
    source.files["common.bnk"].assign(data, data + size);
    source.files["area.bnk"] = source.files["common.bnk"];

    Bank bank;
    if (bank.Load(&source, "common.bnk")) {
        // One loaded bank feeds the same object twice, as group 14 and then as group 13, with an
        // unload after each.
        group->group = 14;
        group->Load(bank);
        group->Unload();
        group->group = 13;
        group->Load(bank);
        group->Unload();
    }
    if (group->files3D.GetSceneFiles().count || group->files2D.GetMaterialFiles().count)
        __builtin_trap();

    area->cellX = 1;
    area->cellZ = 1;
    area->cornerX = area->cornerZ = 6144;
    area->desc.Set("Area-1/Area-1-1/Area-1-1", 6144, 6144, 6144, 6144, 24.0f, 0);
    // The result is not looked at: the unload and the checks after it must also hold when the load
    // is refused.
    area->Load(&source, "area.bnk", area->Buffer(), AreaBank::kBufferSize);
    area->Unload();
    if (FileCollection3D::GetInstancePool().InUse() != before || area->terrain.collection.GetSceneFiles().count)
        __builtin_trap();
    return 0;
}
