/*
 * Builds, in memory, the effect, sky and font resources that tests load in place of real ones,
 * each returned as the bytes of a bank or a bare bitmap. Small helpers make bank entries for
 * bitmaps, materials and font descriptors, and the bank writers collect these and pass them to
 * WriteBnk. The pieces of a bank find one another by name key: a scene's material bank, its
 * objects and its hierarchies carry the same keys as the material and geometry entries beside
 * them. The last function gathers a default set into a map from resource path to file bytes.
 */
#include "support/world_resource_writer.h"

#include "core/ka_store.h"
#include "core/name_hash.h"
#include "support/prt_writer.h"
#include "support/render_file_writer.h"

namespace testsupport {

// The name serves twice, in the bitmap itself and in the entry's path, so "cloud" gives
// FX\cloud.2db. Font pages get the FX folder too, since the path doesn't depend on the type.
// Subtype 3 marks a bitmap here, beside 0 for scenes, 1 for geometry, 2 for materials and 7 for
// font descriptors.
BnkEntrySpec FxBitmapEntry(int16_t type, const std::string& name, uint64_t hashcode)
{
    Bitmap2DBSpec bitmap;
    bitmap.name = name;
    bitmap.hashcode = hashcode;
    BnkEntrySpec entry;
    entry.path = "FX\\" + name + ".2db";
    entry.type = type;
    entry.subtype = 3;
    entry.data = Write2DB(bitmap);
    return entry;
}

BnkEntrySpec FxMaterialEntry(int16_t type, const std::string& path, const std::vector<uint64_t>& materials)
{
    // Single-texture materials that take the shaders of the default pair.
    BnkEntrySpec entry;
    entry.path = path;
    entry.type = type;
    entry.subtype = 2;
    entry.data = WriteParticleMaterials(materials);
    return entry;
}

std::vector<uint8_t> WriteEarthBank()
{
    Native3DDSpec scene;
    for (const char* name : {"HAWAII", "EARTH"}) {
        Native3DDInstance instance;
        instance.hashcode = ComputeNameKey(name);
        scene.instances.push_back(instance);
    }
    // Two records in one tree: the first uses instance 0, has one descendant and no parent (-1);
    // the second uses instance 1 and has record 0 as its parent. The indices follow the order in
    // which the loop above pushed the names.
    scene.records = {{0, 0, 1, 0, -1, {}}, {0, 1, 0, 0, 0, {}}};
    scene.hierarchies = {{ComputeNameKey("HAWAII"), 0}};
    BnkEntrySpec geometry{"FX\\earth.3dg", 15, 1, WriteNative3DG(Native3DGSpec{}).bytes, 0};
    BnkEntrySpec sceneEntry{"FX\\earth.3dd", 15, 0, WriteNative3DD(scene).bytes, 0};
    return WriteBnk({FxBitmapEntry(15, "earthmap"), FxMaterialEntry(15, "FX\\earth.2dm", {ComputeNameKey("EARTH")}),
                     geometry, sceneEntry});
}

std::vector<uint8_t> WriteSkyBank(const SkyBankSpec& spec)
{
    std::vector<BnkEntrySpec> entries;
    for (size_t i = 0; i < spec.bitmaps.size(); ++i) {
        entries.push_back(FxBitmapEntry(15, spec.bitmaps[i]));
        // A bitmap with a colour keeps the entry's path and type, and only its data is replaced.
        // Bitmaps beyond the end of the colour list keep the default image.
        if (i < spec.bitmapColours.size()) {
            Bitmap2DBSpec bitmap;
            bitmap.name = spec.bitmaps[i];
            bitmap.loadFlags = 1; // its texture is made when it is bound
            bitmap.flags = 0x400;
            const uint32_t c = spec.bitmapColours[i];
            // Each pixel is the colour's four bytes, lowest first: 0x11223344 is stored as 44 33
            // 22 11.
            for (uint32_t p = 0; p < uint32_t(bitmap.width) * bitmap.height; ++p)
                for (uint32_t b = 0; b < 4; ++b)
                    bitmap.pixels.push_back(uint8_t(c >> (8 * b)));
            entries.back().data = Write2DB(bitmap);
        }
    }

    Native2DMSpec materials;
    Native2DMSlotSet set;
    set.slots.resize(spec.materialSlots);
    for (uint32_t i = 0; i < spec.materialSlots; ++i)
        set.slots[i].hashcode = 0x1234 + i;
    materials.sets = {set};
    Native2DMLayer layer;
    layer.parameterHashcode = 0x5555;
    layer.sets = {0};
    layer.parameters = {Native2DMParameter{0, 0, 0, std::vector<uint8_t>(16, 0)}};
    materials.layers = {layer};
    materials.materials = {{ComputeNameKey("SKY"), {0}, {}, {}}};
    entries.push_back({"FX\\sky.2dm", 15, 2, WriteNative2DM(materials).bytes, 0});

    Native3DDSpec scene;
    scene.banks = {{{ComputeNameKey("SKY")}, {}}};
    const uint64_t geometryKey = 0xD0E;
    const bool withGeometry = !spec.positions.empty();
    if (withGeometry) {
        Native3DDObject object;
        object.hashcode = geometryKey;
        object.sphere[3] = 1e6f;
        // Taken from the description, not from the geometry below, which holds one primitive, so a
        // test can make the two disagree.
        object.primitiveCount = spec.objectPrimitives;
        scene.objects = {object};
    }
    for (size_t h = 0; h < spec.hierarchies.size(); ++h) {
        const std::vector<SkyNodeSpec>& nodes = spec.hierarchies[h];
        // Parents are given as positions within their own hierarchy, while records are numbered
        // across the whole scene; this base converts one to the other.
        const int first = int(scene.records.size());
        for (size_t n = 0; n < nodes.size(); ++n) {
            Native3DDInstance instance;
            instance.hashcode = ComputeNameKey(nodes[n].name.c_str());
            instance.bank = 0;
            std::copy(nodes[n].position, nodes[n].position + 3, instance.world + 12);
            // Only the first node of the first hierarchy gets a level, and so draws the object;
            // the other nodes just carry a name and a position.
            if (withGeometry && h == 0 && n == 0)
                instance.levels = {{0, 1e30f}};
            uint16_t subtree = 0;
            // Descendants: the nodes after this one whose parent chain reaches it.
            for (size_t m = n + 1; m < nodes.size(); ++m) {
                // Nodes must be listed depth first, because the count stops at the first node
                // outside the subtree. With parents -1, 0, 1, 0 the counts are 3, 1, 0, 0: for
                // node 1, node 2 counts and node 3 ends the loop. Parent chains must end at a
                // negative index, or this walk wouldn't finish.
                int p = nodes[m].parent;
                while (p >= 0 && size_t(p) != n)
                    p = nodes[size_t(p)].parent;
                if (p < 0)
                    break;
                ++subtree;
            }
            const int parent = nodes[n].parent < 0 ? -1 : first + nodes[n].parent;
            // Has to come before the instance is pushed, as the current size is the index that
            // instance will get.
            scene.records.push_back({0, int(scene.instances.size()), subtree, 0, parent, {}});
            scene.instances.push_back(instance);
        }
        // The hierarchy is keyed by its first node's name, so that node must exist and be the
        // root.
        scene.hierarchies.push_back({ComputeNameKey(nodes[0].name.c_str()), first});
    }
    Native3DGSpec geometry;
    if (withGeometry) {
        const uint32_t count = uint32_t(spec.positions.size() / 3);
        Native3DGPrimitive primitive;
        primitive.type = 3;
        // An override of 0 means the real count. Another value changes only the declared number;
        // the indices and stream data still follow the positions.
        primitive.vertexCount = spec.vertexCountOverride ? spec.vertexCountOverride : count;
        std::vector<uint32_t> indices;
        // Consecutive vertices form triangles and leftovers are dropped: 7 vertices give indices 0
        // to 5.
        for (uint32_t i = 0; i + 2 < count; i += 3)
            indices.insert(indices.end(), {i, i + 1, i + 2});
        primitive.indexCount = uint32_t(indices.size());
        primitive.descriptors[0] = {1, 0};
        primitive.descriptors[4] = {1, spec.uvFormat};
        primitive.indexStream = 0;
        primitive.vertexStream = 1;
        Native3DGStream is, vs;
        is.data = IndexStreamData(indices, true);
        vs.data = PositionStreamData(spec.positions);
        const uint32_t uvBytes = Native3DGFormatBytes(spec.uvFormat);
        std::vector<uint8_t> uv = PositionStreamData(spec.uvs);
        // Fits the coordinates to the format's size for every vertex, filling with zeros or
        // cutting the excess. They then follow all the positions in the same stream, not
        // interleaved with them.
        uv.resize(size_t(count) * uvBytes, 0);
        vs.data.insert(vs.data.end(), uv.begin(), uv.end());
        // The order matters: the primitive names stream 0 for indices and stream 1 for vertices.
        geometry.streams = {is, vs};
        geometry.geometries = {{geometryKey, RenderTag("GEOM"), {primitive}}};
    }
    entries.push_back({"FX\\sky.3dg", 15, 1, WriteNative3DG(geometry).bytes, 0});
    entries.push_back({"FX\\sky.3dd", 15, 0, WriteNative3DD(scene).bytes, 0});
    return WriteBnk(entries);
}

std::vector<uint8_t> WriteFontDescriptor(const FontDescriptorSpec& spec)
{
    kaStore store;
    store.begin_write(kaStore::TypeIdFromName("IFontDesc1.1"));
    store.push_string(spec.fontName.c_str());
    store.push_string(spec.materialName.c_str());
    // With countGiven set, the stored count can differ from the glyphs, which are all written
    // regardless.
    store.push_int(uint32_t(spec.countGiven ? spec.countOverride : int32_t(spec.glyphs.size())));
    for (const std::array<int32_t, 8>& glyph : spec.glyphs)
        for (int32_t word : glyph)
            store.push_int(uint32_t(word));
    const uint8_t* bytes = store.get_buffer();
    // Copied out because the buffer belongs to the local store.
    return std::vector<uint8_t>(bytes, bytes + store.get_size());
}

std::vector<uint8_t> WriteFontBank(const std::vector<FontDescriptorSpec>& fonts,
                                   const std::vector<std::string>& pageMaterials, uint32_t bitmapCount)
{
    std::vector<BnkEntrySpec> entries;
    // Without page materials the bank has no material entry at all, rather than an empty one.
    if (!pageMaterials.empty()) {
        std::vector<uint64_t> keys;
        for (const std::string& name : pageMaterials)
            keys.push_back(ComputeNameKey(name.c_str()));
        entries.push_back(FxMaterialEntry(1, "Fonts\\page.2dm", keys));
    }
    for (uint32_t i = 0; i < bitmapCount; ++i)
        entries.push_back(FxBitmapEntry(1, "fontpage" + std::to_string(i)));
    for (const FontDescriptorSpec& font : fonts)
        entries.push_back(BnkEntrySpec{font.entryName, 3, 7, WriteFontDescriptor(font), 0});
    return WriteBnk(entries);
}

std::map<std::string, std::vector<uint8_t>> WorldResourceFiles()
{
    Bitmap2DBSpec grass;
    grass.name = "SETGRASS";
    Bitmap2DBSpec bush;
    bush.name = "SETBUSH";
    std::map<std::string, std::vector<uint8_t>> files;
    files["FX/SkidMarks.bnk"] = WriteBnk({FxBitmapEntry(2, "skidmark")});
    // The two set textures are bare bitmap files, not wrapped in a bank like the others.
    files["FX/setgrass.2DB"] = Write2DB(grass);
    files["FX/setbush.2DB"] = Write2DB(bush);
    files["FX/clouds.bnk"] = WriteBnk({FxBitmapEntry(15, "cloud")});
    files["FX/dome.bnk"] = WriteBnk({FxBitmapEntry(15, "dome")});
    files["FX/sun.bnk"] = WriteBnk({FxBitmapEntry(15, "suncore")});
    files["FX/Earth.bnk"] = WriteEarthBank();
    files["FX/Ocean.bnk"] = WriteBnk({FxBitmapEntry(15, "DETAIL")});
    files["FX/river.bnk"] =
        WriteBnk({FxBitmapEntry(1, "river"), FxMaterialEntry(1, "FX\\river.2dm", {ComputeNameKey("RIVER")})});
    files["FrontEnd/AllRes/LogoTexturePage.bnk"] =
        WriteBnk({FxMaterialEntry(1, "Logos\\page.2dm", {ComputeNameKey("LOGO_A")}), FxBitmapEntry(1, "logopage")});
    // One glyph, whose first word is the code of 'A'. The -1 is ignored since countGiven is false,
    // so the stored count is 1.
    FontDescriptorSpec font{"Fonts\\krv_pc.fnt", "KRV_PC", "KRV_PC", {{'A', 0, 0, 0, 0, 0, 0, 0}}, -1, false};
    files["FrontEnd/FontPlayers.bnk"] = WriteFontBank({font}, {"KRV_PC"}, 1);
    return files;
}

} // namespace testsupport
