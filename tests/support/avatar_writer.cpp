/*
 * Builds avatar test data as byte vectors: compact records, tagged configuration images and whole
 * banks. A configuration image starts as a tree of AvtRecord values, which WriteAvt flattens with
 * each field name reduced to a 16-bit tag. Bank content is made in steps: the entry builders
 * return one typed entry each, AvatarSamplePart combines them into the files of a part, and
 * WriteSampleAvatarBanks packs such groups through WriteAvatarBank. The files of a part find each
 * other by keys hashed from names, so the same mesh, material and bitmap strings must reach each
 * builder.
 */
#include "support/avatar_writer.h"

#include "core/crc32.h"
#include "support/anim_writer.h"
#include "support/bnk_writer.h"
#include "support/byte_writer.h"
#include "core/name_hash.h"
#include "support/render_file_writer.h"

#include <cstring>

namespace testsupport {

namespace {

// Writes each record as a big-endian length, the field tag, then the value or the nested records
// in the same form. The length counts the tag but not itself: AvtU16("_StyleID", 8) becomes 00 04,
// two tag bytes, 00 08. A record with neither value nor nested records still writes its tag, with
// length 2. If both are filled, the nested records win and the value is dropped.
void AvtWriteRecords(ByteWriter& out, const std::vector<AvtRecord>& records)
{
    for (const AvtRecord& record : records) {
        ByteWriter body;
        body.U16BE(AvatarFieldTag(record.field));
        if (record.nested.empty())
            body.Bytes(record.value);
        else
            AvtWriteRecords(body, record.nested);
        // The body is built in its own writer because its length has to come first. The length
        // field has 16 bits, so a group with all its nested records must stay below 65536 bytes.
        out.U16BE(uint16_t(body.Size())).Bytes(body.bytes);
    }
}

} // namespace

uint16_t AvatarFieldTag(const std::string& field)
{
    const std::string text = "AvatarConfiguration::" + field;
    const uint32_t crc = crc::Standard(text.data(), text.size());
    // The cast keeps the low half of the XOR, so both halves of the CRC take part: 0x12345678
    // folds to 0x1234 ^ 0x5678 = 0x444C.
    return uint16_t((crc >> 16) ^ crc);
}

std::vector<uint8_t> WriteCompactAvatar(const CompactAvatar& record, size_t cut)
{
    ByteWriter out;
    out.U16BE(record.typeId).U16BE(record.style).U16BE(record.body).U16BE(record.skin).U16BE(record.eye);
    for (uint16_t word : record.clotheWords)
        out.U16BE(word);
    for (uint8_t byte : record.faceBytes)
        out.U8(byte);
    out.U8(record.motoClothes);
    // The full record is 10 + 36 + 16 + 1 = 63 bytes. A cut of 1 removes just motoClothes, and a
    // cut of 63 or more gives an empty vector instead of letting the unsigned subtraction wrap.
    out.bytes.resize(out.Size() > cut ? out.Size() - cut : 0);
    return out.bytes;
}

AvtRecord AvtU16(const std::string& field, uint16_t value)
{
    return AvtRecord{field, {uint8_t(value >> 8), uint8_t(value)}, {}};
}

AvtRecord AvtU8(const std::string& field, uint8_t value)
{
    return AvtRecord{field, {value}, {}};
}

AvtRecord AvtGroup(const std::string& field, std::vector<AvtRecord> nested)
{
    return AvtRecord{field, {}, std::move(nested)};
}

std::string AvtClotheField(bool bike, const std::string& slot)
{
    // The car set has no set index in its clothe field, while AvtColorField names the set in both
    // cases. The text is hashed into the tag, so one differing character gives another field.
    return std::string("_ClotheID16") + (bike ? "[AVATAR_CLOTHE_SET_BIKE]" : "") + "[AVATAR_PART_" + slot + "]";
}

std::string AvtColorField(bool bike, const std::string& slot)
{
    return std::string("_ColorID8") + (bike ? "[AVATAR_CLOTHE_SET_BIKE]" : "[AVATAR_CLOTHE_SET_CAR]") +
           "[AVATAR_PART_" + slot + "]";
}

std::string AvtFaceField(const std::string& face)
{
    return "_FaceParam[" + face + "]";
}

std::vector<uint8_t> WriteAvt(const std::vector<AvtRecord>& records, const std::string& rootField)
{
    ByteWriter out;
    // The root tag stands alone, without the length that precedes the tag of each record.
    out.U16BE(AvatarFieldTag(rootField));
    AvtWriteRecords(out, records);
    return out.bytes;
}

AvatarBankEntry AvatarBankGeometry(const std::string& path, uint64_t geometryKey)
{
    Native3DGSpec spec;
    // The empty braces leave the geometry without primitives; AvatarBankPartGeometry makes one
    // that has a triangle.
    spec.geometries.push_back(Native3DGGeometry{geometryKey, RenderTag("GEOM"), {}});
    return AvatarBankEntry{path, 1, WriteNative3DG(spec).bytes};
}

AvatarBankEntry AvatarBankBitmap(const std::string& path, const std::string& bitmapName, std::vector<uint8_t> pixels,
                                 bool upload)
{
    Bitmap2DBSpec spec;
    if (upload) {
        spec.loadFlags = 1;
        spec.flags = 0x400;
    }
    spec.name = bitmapName;
    spec.pixels = std::move(pixels);
    return AvatarBankEntry{path, 3, Write2DB(spec)};
}

AvatarBankEntry AvatarBankMaterial(const std::string& path, uint64_t materialKey)
{
    Native2DMSpec spec;
    Native2DMMaterial material;
    material.hashcode = materialKey;
    spec.materials.push_back(material);
    return AvatarBankEntry{path, 2, WriteNative2DM(spec).bytes};
}

AvatarBankEntry AvatarBankScene(const std::string& path)
{
    return AvatarBankEntry{path, 0, WriteNative3DD(Native3DDSpec{}).bytes};
}

AvatarBankEntry AvatarBankSkeleton(const std::string& path, uint32_t boneKey)
{
    ByteWriter out;
    out.Zeros(32);
    SkeletonBoneSpec root;
    root.key = boneKey;
    out.Bytes(WriteSkeleton({root}));
    return AvatarBankEntry{path, 7, out.bytes};
}

std::vector<uint8_t> WriteAvatarBank(const std::vector<AvatarBankEntry>& entries)
{
    std::vector<BnkEntrySpec> specs;
    // Entries keep their order, so an entry's position in the argument is also its index in the
    // bank.
    for (const AvatarBankEntry& e : entries) {
        BnkEntrySpec spec;
        spec.path = e.path;
        spec.type = e.type;
        spec.data = e.data;
        specs.push_back(spec);
    }
    return WriteBnk(specs);
}

AvatarBankEntry AvatarBankMaterials(const std::string& path, const std::vector<AvatarMaterialSpec>& materials)
{
    Native2DMSpec spec;
    for (const AvatarMaterialSpec& m : materials) {
        // Each material gets one set and one layer of its own. All three lists grow together, so
        // material i uses layer i and layer i uses set i.
        Native2DMSlotSet set;
        // The slot holds the hashed bitmap name, so it resolves only to a bitmap whose own name,
        // not its path, is the same string.
        for (const std::string& bitmap : m.bitmaps)
            set.slots.push_back(Native2DMSlot{0, ComputeNameKey(bitmap.c_str()), {}, -1});
        spec.sets.push_back(set);
        Native2DMLayer layer;
        layer.parameterHashcode = m.shader;
        // The set is pushed before this line, so size() - 1 is its index; the layer index below
        // relies on the same order.
        layer.sets = {int(spec.sets.size() - 1)};
        for (const auto& [id, value] : m.parameters) {
            std::vector<uint8_t> data(16);
            std::memcpy(data.data(), value.data(), 16);
            layer.parameters.push_back(Native2DMParameter{id, 0, 0, data});
        }
        spec.layers.push_back(layer);
        Native2DMMaterial material;
        material.hashcode = ComputeNameKey(m.name.c_str());
        material.layers = {int(spec.layers.size() - 1)};
        // Opaque and two-sided (no culling, alpha test off, no blending), so that the one
        // triangle of a part shows on the device whichever way a capture camera looks at it.
        material.state = {{27, 3}, {29, 1}, {34, 6}};
        spec.materials.push_back(material);
    }
    return AvatarBankEntry{path, 2, WriteNative2DM(spec).bytes};
}

AvatarBankEntry AvatarBankPartScene(const std::string& path, const std::string& mesh,
                                    const std::vector<std::string>& materials)
{
    // This key ties the object, the instance and the hierarchy together, and
    // AvatarBankPartGeometry hashes the same mesh name for its geometry.
    const uint64_t key = ComputeNameKey(mesh.c_str());
    Native3DDSpec spec;
    Native3DDBank bank;
    // These keys match the hashcodes that AvatarBankMaterials derives from the same material
    // names. An empty list still leaves one bank, with no materials.
    for (const std::string& m : materials)
        bank.materials.push_back(ComputeNameKey(m.c_str()));
    spec.banks.push_back(bank);
    Native3DDObject object;
    object.hashcode = key;
    spec.objects.push_back(object);
    Native3DDInstance instance;
    instance.hashcode = key;
    instance.bank = 0;
    instance.levels = {Native3DDLevel{0, 0.0f}};
    spec.instances.push_back(instance);
    Native3DDRecord record;
    record.instance = 0;
    spec.records.push_back(record);
    spec.hierarchies.push_back({key, 0});
    return AvatarBankEntry{path, 0, WriteNative3DD(spec).bytes};
}

AvatarBankEntry AvatarBankPartGeometry(const std::string& path, const std::string& mesh)
{
    Native3DGSpec spec;
    Native3DGStream indices;
    indices.data = IndexStreamData({0, 1, 2}, true);
    Native3DGStream positions;
    positions.data = PositionStreamData({0, 0, 0, 1, 0, 0, 0, 1, 0});
    // Adds 12 zero bytes behind the stream's position data; the primitive below still counts three
    // vertices.
    positions.data.resize(positions.data.size() + 12, 0);
    spec.streams = {indices, positions};
    Native3DGPrimitive primitive;
    primitive.vertexCount = 3;
    primitive.indexCount = 3;
    primitive.descriptors[0] = {1, 0};
    primitive.descriptors[1] = {1, 22};
    // Stream indices follow the order in spec.streams: indices first, then positions.
    primitive.indexStream = 0;
    primitive.vertexStream = 1;
    spec.geometries.push_back(Native3DGGeometry{ComputeNameKey(mesh.c_str()), RenderTag("GEOM"), {primitive}});
    return AvatarBankEntry{path, 1, WriteNative3DG(spec).bytes};
}

AvatarBankEntry AvatarBankResized(AvatarBankEntry entry, uint32_t claimed, size_t entryBytes)
{
    // The entry is taken by value, so the caller's copy keeps its data. The resize comes first so
    // that the claimed size is written into the final bytes at offsets 8 to 11; an entry cut below
    // 12 bytes has no room for it and stays unpatched.
    entry.data.resize(entryBytes, 0);
    if (entry.data.size() >= 12)
        std::memcpy(entry.data.data() + 8, &claimed, 4);
    return entry;
}

std::vector<AvatarBankEntry> AvatarSamplePart(const std::string& mesh, const std::vector<std::string>& materials,
                                              uint64_t shader)
{
    std::vector<AvatarMaterialSpec> specs;
    // The material keeps its bare name while its bitmap name includes the mesh: "MAN_BODY" with
    // "HEAD" gives material "HEAD" and bitmap "MAN_BODY_HEAD_TEX". Parts in one bank can therefore
    // share a material key but not a bitmap.
    for (const std::string& m : materials)
        specs.push_back(AvatarMaterialSpec{m, shader, {mesh + "_" + m + "_TEX"}, {}});
    std::vector<AvatarBankEntry> entries = {AvatarBankMaterials(mesh + ".2DM", specs),
                                            AvatarBankPartScene(mesh + ".3DD", mesh, materials),
                                            AvatarBankPartGeometry(mesh + ".3DG", mesh)};
    // The name must be put together exactly as in the material specs above, or the texture slots
    // would point at no bitmap.
    for (const std::string& m : materials)
        entries.push_back(AvatarBankBitmap(mesh + "_" + m + "_TEX.2DB", mesh + "_" + m + "_TEX", {}, true));
    return entries;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> WriteSampleAvatarBanks()
{
    std::vector<std::pair<std::string, std::vector<uint8_t>>> banks;
    const auto add = [](std::vector<AvatarBankEntry>& to, const std::vector<AvatarBankEntry>& from) {
        to.insert(to.end(), from.begin(), from.end());
    };

    std::vector<AvatarBankEntry> bodies;
    for (const char* body : {"MAN_BODY", "WOMAN_BODY"}) {
        // Seven materials make ten entries per body: material, scene, geometry and seven bitmaps.
        // The skeleton is added separately as the eleventh.
        add(bodies, AvatarSamplePart(body, {"HEAD", "TORSO", "ARMS", "LEGS", "FEET", "HANDS", "SEXE"}));
        bodies.push_back(AvatarBankSkeleton(std::string(body) + ".XSB"));
    }
    // The low-detail bodies add five entries each and no skeleton, which brings this bank to 32
    // entries.
    for (const char* lod : {"MAN_LOD", "WOMAN_LOD"})
        add(bodies, AvatarSamplePart(lod, {"FRONT", "BACK"}));
    banks.push_back({"Avatar/COMMON_BODIES.bnk", WriteAvatarBank(bodies)});

    // The default clothes of the slots whose clothes lie in the common bank.
    std::vector<AvatarBankEntry> common;
    for (const char* mesh :
         {"M_EYEBROWS01_COMMON", "M_SUN_GLASSES_RIZIRA", "M_LEATHER_MITT_VAZOREVO", "M_HELMET_VAR_UVODUZ",
          "M_MOTO_GLOVES_VAR_UVODUZ", "W_LONG_HAIR01_COMMON", "W_EYEBROWS01_COMMON", "W_SUN_GLASSES01_VODE",
          "W_LEATHER_MITT_VAZOREVO", "W_HELMET_VAR_UVODUZ", "W_MOTO_GLOVES_VAR_UVODUZ"})
        add(common, AvatarSamplePart(mesh, {"MAIN"}));
    banks.push_back({"Avatar/CLOTHES/COMMON_CLOTHES.bnk", WriteAvatarBank(common)});

    // The default tops, bottoms and shoes, each in its brand's folder.
    const std::pair<const char*, const char*> brandClothes[] = {
        {"TORVEL", "M_BLOUSON_TORVEL"},           {"TORVEL", "M_BAGGY_TORVEL"},
        {"TORVEL", "M_BASKET_TORVEL"},            {"VAR_UVODUZ", "M_MOTO_TOP_VAR_UVODUZ"},
        {"VAR_UVODUZ", "M_MOTO_BOTTOM_VAR_UVODUZ"}, {"VAR_UVODUZ", "M_MOTO_BOOT_VAR_UVODUZ"},
        {"TORVEL", "W_TANK_TORVEL"},              {"TORVEL", "W_JEANS_LOW_TORVEL"},
        {"TORVEL", "W_BASKET_TORVEL"},            {"VAR_UVODUZ", "W_MOTO_TOP_VAR_UVODUZ"},
        {"VAR_UVODUZ", "W_MOTO_BOTTOM_VAR_UVODUZ"}, {"VAR_UVODUZ", "W_MOTO_BOOT_VAR_UVODUZ"},
    };
    // Each mesh gets a bank of its own with four entries, for example
    // "Avatar/CLOTHES/TORVEL/M_BLOUSON_TORVEL.bnk".
    for (const auto& [brand, mesh] : brandClothes)
        banks.push_back({std::string("Avatar/CLOTHES/") + brand + "/" + mesh + ".bnk",
                         WriteAvatarBank(AvatarSamplePart(mesh, {"MAIN"}))});

    // The configurations carry entry type 0, the number that scenes also use, so the type alone
    // does not tell them apart. They name only the fields they set.
    banks.push_back({"Avatar/CONFIG/STYLES.bnk",
                     WriteAvatarBank({{"hostess.avt", 0, WriteAvt({AvtU16("_StyleID", 8), AvtU16("_BodyID", 1)})},
                                      {"driver.avt", 0, WriteAvt({AvtU16("_StyleID", 0)})}})});
    banks.push_back({"Avatar/CONFIG/PNJ.bnk",
                     WriteAvatarBank({{"seller_bob.avt", 0, WriteAvt({AvtU16("_StyleID", 5)})},
                                      {"hostess_ann.avt", 0, WriteAvt({AvtU16("_StyleID", 8), AvtU16("_BodyID", 1)})}})});
    return banks;
}

} // namespace testsupport
