#include "support/avatar_writer.h"

#include "core/crc32.h"
#include "support/anim_writer.h"
#include "support/bnk_writer.h"
#include "support/byte_writer.h"
#include "support/render_file_writer.h"

namespace testsupport {

namespace {

void AvtWriteRecords(ByteWriter& out, const std::vector<AvtRecord>& records)
{
    for (const AvtRecord& record : records) {
        ByteWriter body;
        body.U16BE(AvatarFieldTag(record.field));
        if (record.nested.empty())
            body.Bytes(record.value);
        else
            AvtWriteRecords(body, record.nested);
        out.U16BE(uint16_t(body.Size())).Bytes(body.bytes);
    }
}

} // namespace

uint16_t AvatarFieldTag(const std::string& field)
{
    const std::string text = "AvatarConfiguration::" + field;
    const uint32_t crc = crc::Standard(text.data(), text.size());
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
    out.U16BE(AvatarFieldTag(rootField));
    AvtWriteRecords(out, records);
    return out.bytes;
}

AvatarBankEntry AvatarBankGeometry(const std::string& path, uint64_t geometryKey)
{
    Native3DGSpec spec;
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
    for (const AvatarBankEntry& e : entries) {
        BnkEntrySpec spec;
        spec.path = e.path;
        spec.type = e.type;
        spec.data = e.data;
        specs.push_back(spec);
    }
    return WriteBnk(specs);
}

} // namespace testsupport
