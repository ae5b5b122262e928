// Seeds of the render-file fuzz targets, written with the test fixture writers.
#include "fuzz_seeds.h"

#include "core/name_hash.h"
#include "support/render_file_writer.h"

namespace testsupport {

namespace {

Native2DMSpec RenderSeedMaterials()
{
    Native2DMSpec spec;
    Native2DMSlotSet set;
    set.slots.resize(2);
    set.slots[0].hashcode = ComputeNameKey("wall");
    set.slots[0].table = 0;
    set.slots[1].hashcode = ComputeNameKey("wall");
    set.slots[1].table = 0;
    spec.sets = {set, set};
    Native2DMLayer single;
    single.parameterHashcode = 0x183157B81C6C7357ull;
    single.sets = {0};
    single.parameters = {{4, 0, 1, std::vector<uint8_t>(16, 1)}};
    Native2DMLayer list;
    list.kind = 1;
    list.sets = {0, 1};
    spec.layers = {single, list};
    spec.materials = {{ComputeNameKey("bricks"), {0}, {{34, 6}}, {}}, {ComputeNameKey("ground"), {1, 0}, {}, {}}};
    spec.tables = {{{}, {{0, 0}, {1, -1}}}};
    spec.uvLinks = {0xABCD};
    return spec;
}

} // namespace

RUVANE_FUZZ_SEEDS(render_file_fuzz)
{
    RenderFileSpec spec;
    spec.sections = {{RenderTag("AAAA"), 0, 0, std::vector<uint8_t>(8, 0), {{RenderTag("BBBB"), 0, 0, {}, {}, "b", {}, {}}}, "a", {}, {}},
                     {RenderTag("XCCC"), 0, 0, {1, 2, 3, 4}, {}, "c", {}, {}}};
    spec.links = {{"a", 0, "b", 0, true}, {"a", 4, "c", 4, true}};
    emit(WriteRenderFile(spec).bytes);
    emit(WriteNative2DM(RenderSeedMaterials()).bytes);
    emit(WriteRenderFile({}).bytes);
}

RUVANE_FUZZ_SEEDS(render_2db_fuzz)
{
    Bitmap2DBSpec plain;
    plain.loadFlags = 1;
    plain.flags = 0x400;
    emit(Write2DB(plain));
    Bitmap2DBSpec dxt;
    dxt.width = dxt.height = 16;
    dxt.mips = 5;
    dxt.format = 23;
    emit(Write2DB(dxt));
    Bitmap2DBSpec cube;
    cube.flags = 0x40 | 0x4000;
    cube.loadFlags = 2;
    emit(Write2DB(cube));
    Bitmap2DBSpec volume;
    volume.flags = 0x800;
    volume.depth = 3;
    emit(Write2DB(volume));
    Bitmap2DBSpec target;
    target.flags = 0x200;
    target.loadFlags = 1;
    emit(Write2DB(target));
}

RUVANE_FUZZ_SEEDS(uva_fuzz)
{
    emit(WriteSimpleUva(0x1234, {1, 2, 3, 4, 5, 6, 7, 8}));
    emit(WriteUva({{RenderTag("DATA"), {9}, {}}, {RenderTag("ANM!"), UvaHeaderBody(1.1f, 7), {}}}));
    // Keys of every channel, one with packed values.
    emit(WriteUva({{RenderTag("ANM!"), UvaHeaderBody(1.1f, 9), {}},
                   {RenderTag("DATA"),
                    UvaDataBody(2, 0x1F, {{{0, 1, 2}, {0, 1, 0}}, {{1}, {0.5f}}, {{}, {}}, {{0, 3}, {1, 2}},
                                          {{1, 2}, {3, 4}, 1}}),
                    {}},
                   {RenderTag("EOF!"), {}, {}}}));
}

RUVANE_FUZZ_SEEDS(render_2dm_fuzz)
{
    emit(WriteNative2DM(RenderSeedMaterials()).bytes);
    Native2DMSpec bad = RenderSeedMaterials();
    bad.tables[0].countOverride = 65;
    emit(WriteNative2DM(bad).bytes);
    Native2DMSpec plain = RenderSeedMaterials();
    plain.realEntries = false;
    emit(WriteNative2DM(plain).bytes);
}

RUVANE_FUZZ_SEEDS(jpeg_comment_fuzz)
{
    emit({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0, 0, 0xFF, 0xFE, 0x00, 0x06, 'o', 'k', 0, 'x', 0xFF, 0xDA, 0, 2});
    emit({0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x10, 'P', 'h', 'o', 't', 'o', ' ', 'o', 'f', ' ', 'V', 'a', 'r', 'o', 's'});
}

} // namespace testsupport
