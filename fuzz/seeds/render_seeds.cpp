// Seeds of the render-file fuzz targets, written with the test fixture writers.
#include "fuzz_seeds.h"

#include "core/name_hash.h"
#include "support/render_file_writer.h"

namespace testsupport {

namespace {

// Makes the render inputs by filling specs and handing them to the fixture writers, whose bytes go
// to emit. The material, geometry and scene helpers return a new spec on each call, so a target
// can emit one as built and then alter another without touching the first. Several numbers in a
// spec are positions in its own lists, so the order of those lists counts. The remaining targets
// build bitmaps, UV animations, JPEG comments, model records and height map bodies directly.
Native2DMSpec RenderSeedMaterials()
{
    Native2DMSpec spec;
    Native2DMSlotSet set;
    set.slots.resize(2);
    // Both slots carry the key of "wall", so a lookup by name within this set meets a duplicate.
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
    // This layer refers to sets 0 and 1, so the spec needs both of its equal sets; the layer above
    // uses set 0 alone.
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
    // "b" is nested inside "a", while "c" stands beside it, so the two links below cover a parent
    // with its child and two sections of the same level.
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
    // Five levels are the full chain of a 16 x 16 bitmap: 16, 8, 4, 2 and 1.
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
    // Here the DATA chunk comes before ANM! and no EOF! chunk closes the list; the next seed has
    // the other order and the closing chunk.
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
    // The table still lists two entries, so the overridden count of 65 disagrees with what is
    // there.
    bad.tables[0].countOverride = 65;
    emit(WriteNative2DM(bad).bytes);
    Native2DMSpec plain = RenderSeedMaterials();
    plain.realEntries = false;
    emit(WriteNative2DM(plain).bytes);
}

RUVANE_FUZZ_SEEDS(jpeg_comment_fuzz)
{
    // A JPEG segment length counts its own two bytes: the comment's 6 leaves four bytes, "ok", a
    // zero and "x", so the text has a terminator before its end. A start-of-scan marker follows.
    emit({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0, 0, 0xFF, 0xFE, 0x00, 0x06, 'o', 'k', 0, 'x', 0xFF, 0xDA, 0, 2});
    // Length 16 leaves 14 bytes, exactly the text, which has no terminating zero and ends the
    // input with no marker after it.
    emit({0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x10, 'P', 'h', 'o', 't', 'o', ' ', 'o', 'f', ' ', 'V', 'a', 'r', 'o', 's'});
}

} // namespace testsupport

namespace testsupport {

namespace {

// Returns a spec of two geometries, an indexed square and a height map primitive. The square's
// four corners are drawn by the six indices 0, 1, 2, 0, 2, 3. Its primitive names the streams by
// position, index data at 0 and vertex data at 1, so the order of spec.streams must match. The
// positions are followed by 80 filler bytes in the vertex stream. The keys 0xB0 and 0xB1 are those
// of the objects in RenderSeedScene.
Native3DGSpec RenderSeedGeometry()
{
    Native3DGSpec spec;
    Native3DGPrimitive prim;
    prim.vertexCount = 4;
    prim.indexCount = 6;
    prim.descriptors[0] = {1, 0};
    prim.descriptors[1] = {1, 22};
    prim.descriptors[4] = {2, 1};
    prim.indexStream = 0;
    prim.vertexStream = 1;
    Native3DGStream is, vs;
    is.data = IndexStreamData({0, 1, 2, 0, 2, 3}, true);
    vs.data = PositionStreamData({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
    vs.data.resize(vs.data.size() + 16 + 64, 0x5A);
    spec.streams = {is, vs};
    Native3DGPrimitive map;
    map.type = 7;
    map.heights = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    spec.geometries = {{0xB0, RenderTag("GEOM"), {prim}}, {0xB1, RenderTag("GEOM"), {map}}};
    return spec;
}

Native3DDSpec RenderSeedScene()
{
    Native3DDSpec spec;
    spec.banks = {{{0xA1, 0xA2}, {{0xA3, 5}}}};
    Native3DDObject object;
    object.hashcode = 0xB0;
    Native3DDObject ground;
    ground.hashcode = 0xB1;
    ground.heightMap = true;
    ground.heightMapData = std::vector<uint8_t>(16, 3);
    spec.objects = {object, ground};
    // The four instances get the keys 0x100 to 0x103 and all use bank 0, the only one in the spec.
    for (int i = 0; i < 4; ++i) {
        Native3DDInstance d;
        d.hashcode = 0x100 + uint64_t(i);
        d.bank = 0;
        d.levels = {{0, 1e9f}, {1, 2e9f}};
        spec.instances.push_back(d);
    }
    spec.records = {{0, 0, 3, 0, -1, {}}, {1, 1, 1, 0, 0, {}}, {0, 2, 0, 0, 1, {}}, {0, 3, 0, 0, 0, {}}};
    spec.hierarchies = {{0x7EE, 0}, {0x7EF, 2}};
    return spec;
}

} // namespace

} // namespace testsupport

RUVANE_FUZZ_SEEDS(render_3dg_fuzz)
{
    emit(testsupport::WriteNative3DG(testsupport::RenderSeedGeometry()).bytes);
    testsupport::Native3DGSpec strip = testsupport::RenderSeedGeometry();
    strip.geometries[0].primitives[0].type = 4;
    strip.geometries[0].primitives[0].indexFormat = 0;
    // The primitive keeps its vertexCount of 4 and indexCount of 6, so the new list also has six
    // indices, none above 3.
    strip.streams[0].data = testsupport::IndexStreamData({0, 1, 2, 3, 0, 1}, false);
    emit(testsupport::WriteNative3DG(strip).bytes);
}

RUVANE_FUZZ_SEEDS(render_3dd_fuzz)
{
    emit(testsupport::WriteNative3DD(testsupport::RenderSeedScene()).bytes);
    testsupport::Native3DDSpec flat = testsupport::RenderSeedScene();
    flat.withHierarchies = false;
    flat.records.clear();
    emit(testsupport::WriteNative3DD(flat).bytes);
}

RUVANE_FUZZ_SEEDS(model_instance_fuzz)
{
    // The first byte is the bank version.
    auto withVersion = [&](uint8_t version, const testsupport::ModelRecordSpec& spec) {
        // One version value goes both into the leading byte and to the writer, so the prefix
        // agrees with the layout of the record behind it.
        std::vector<uint8_t> bytes{version};
        std::vector<uint8_t> record = testsupport::WriteModelRecord(spec, version);
        bytes.insert(bytes.end(), record.begin(), record.end());
        emit(bytes);
    };
    withVersion(20, {0xF00D, 5, {1, 2, 3, 4, 5}, {9, 9}, {}});
    withVersion(3, {0, 3, {1, 2, 3}, {}, {}});
    // The second number is 2 against a list of three values; in the two seeds above it equals the
    // list's length, 5 and 3.
    withVersion(10, {0, 2, {1, 2, 3}, {7}, {}});
}

RUVANE_FUZZ_SEEDS(heightmap_tile_detail_fuzz)
{
    // Bodies of runtime "HMAP" sections: a full pyramid of mixed tiles, and a short one.
    std::vector<testsupport::HeightMapTileError> tiles(256);
    // Tile 0 and each multiple of 77 (77, 154, 231) get both the negative error and the negative
    // height; other multiples of 7 or 11 get one of them.
    for (size_t t = 0; t < tiles.size(); ++t) {
        tiles[t].e[0] = t % 7 == 0 ? -1.0f : 0.5f;
        tiles[t].e[1] = 2.0f;
        tiles[t].height = t % 11 == 0 ? -3.0f : 1.0f;
    }
    const float sphere[4] = {128, 0, 128, 200};
    std::vector<uint8_t> full =
        testsupport::WriteRuntimeHeightMapSection(sphere, 16, 1.0f, testsupport::WriteHeightMapPyramid(tiles));
    // The first 16 bytes of the written section are cut off to leave the body, so the writer has
    // to return at least that many, also for the short section below.
    emit(std::vector<uint8_t>(full.begin() + 16, full.end()));
    std::vector<uint8_t> shortBody = testsupport::WriteRuntimeHeightMapSection(sphere, 16, 1.0f, {});
    emit(std::vector<uint8_t>(shortBody.begin() + 16, shortBody.end()));
}
