// Placement files: the record walk of both layers and both layers' build on a sector whose
// placement set knows the seeds' keys. Every record visited lies inside the image, and every
// text handed on ends inside it.
#include "world/placement_file.h"

#include "core/logger.h"
#include "filesystem/bank.h"
#include "support/prt_writer.h"
#include "support/shader_table_fixture.h"
#include "support/world_bank_writer.h"
#include "world/instance_layer.h"
#include "world/sector_content.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

volatile float gPmiSink;

// A sector content whose placement set has the objects 0x7EE and 0x9A4E, one with a
// shadow-receiving material.
SectorContent& PmiFuzzContent()
{
    static testsupport::ShaderTableFixture shaders;
    static Bank bank;
    static std::unique_ptr<SectorContent> content;
    if (content)
        return *content;
    testsupport::PlacementSetSpec set;
    set.objects = {0x7EE, 0x9A4E};
    set.materials = {{0x91A, 0x1234, 3, {1, 2, 3, 4}}, {0x5EC, InstanceLayer::kShadowReceiverLayer, 3, {1, 2, 3, 4}}};
    content = std::make_unique<SectorContent>();
    testsupport::MemoryBankFiles source;
    source.files["sector.bnk"] = testsupport::WriteBnk(testsupport::PlacementSetEntries(set));
    bank.Load(&source, "sector.bnk");
    uint32_t size = 0;
    if (uint8_t* data = bank.FindFirst(5, 0, &size))
        content->placementScene.Load(data, size);
    if (uint8_t* data = bank.FindFirst(5, 2, &size))
        content->placementMaterials.Load(data, size);
    content->placementCollection.AddSceneFile(&content->placementScene);
    content->placementScene.LinkMaterials(&content->placementMaterials);
    content->MarkPlacementSetReady();
    return *content;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    GetLogSettings().silent = true;
    SectorContent& content = PmiFuzzContent();
    std::vector<uint8_t> image(data, data + size);
    const uint8_t* begin = image.data();
    const uint8_t* end = begin + image.size();
    for (uint32_t layer = 0; layer < 2; ++layer)
        PlacementFile::ForEachRecord(
            begin, image.size(), layer, {}, [](uint64_t) { return true; },
            [](uint64_t, const Matrix44& m) { gPmiSink = m.row[3].x; });
    for (uint32_t layer = 0; layer < 2; ++layer) {
        content.layers[layer].Build(content, layer, begin, image.size(), {768.0f, 0.0f, 0.0f, 0.0f}, {});
        for (const PlacedInstance& p : content.layers[layer].records) {
            if (!p.extraData)
                continue;
            const auto* text = static_cast<const uint8_t*>(p.extraData);
            if (text < begin || text >= end || !std::memchr(text, 0, size_t(end - text)))
                __builtin_trap();
        }
    }
    content.FreeLayers();
    return 0;
}
