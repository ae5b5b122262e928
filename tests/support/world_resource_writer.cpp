#include "support/world_resource_writer.h"

#include "core/ka_store.h"
#include "core/name_hash.h"
#include "support/prt_writer.h"
#include "support/render_file_writer.h"

namespace testsupport {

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
    scene.records = {{0, 0, 1, 0, -1, {}}, {0, 1, 0, 0, 0, {}}};
    scene.hierarchies = {{ComputeNameKey("HAWAII"), 0}};
    BnkEntrySpec geometry{"FX\\earth.3dg", 15, 1, WriteNative3DG(Native3DGSpec{}).bytes, 0};
    BnkEntrySpec sceneEntry{"FX\\earth.3dd", 15, 0, WriteNative3DD(scene).bytes, 0};
    return WriteBnk({FxBitmapEntry(15, "earthmap"), FxMaterialEntry(15, "FX\\earth.2dm", {ComputeNameKey("EARTH")}),
                     geometry, sceneEntry});
}

std::vector<uint8_t> WriteFontDescriptor(const FontDescriptorSpec& spec)
{
    kaStore store;
    store.begin_write(kaStore::TypeIdFromName("IFontDesc1.1"));
    store.push_string(spec.fontName.c_str());
    store.push_string(spec.materialName.c_str());
    store.push_int(uint32_t(spec.countGiven ? spec.countOverride : int32_t(spec.glyphs.size())));
    for (const std::array<int32_t, 8>& glyph : spec.glyphs)
        for (int32_t word : glyph)
            store.push_int(uint32_t(word));
    const uint8_t* bytes = store.get_buffer();
    return std::vector<uint8_t>(bytes, bytes + store.get_size());
}

std::vector<uint8_t> WriteFontBank(const std::vector<FontDescriptorSpec>& fonts,
                                   const std::vector<std::string>& pageMaterials, uint32_t bitmapCount)
{
    std::vector<BnkEntrySpec> entries;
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
    FontDescriptorSpec font{"Fonts\\krv_pc.fnt", "KRV_PC", "KRV_PC", {{'A', 0, 0, 0, 0, 0, 0, 0}}, -1, false};
    files["FrontEnd/FontPlayers.bnk"] = WriteFontBank({font}, {"KRV_PC"}, 1);
    return files;
}

} // namespace testsupport
