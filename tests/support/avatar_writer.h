#pragma once
// Writers of the avatar files for tests: compact configuration records of the career save,
// ".avt" configuration images naming any subset of their fields, and avatar banks.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The 16-bit tag of a configuration field: "AvatarConfiguration::" + the field, CRC-32 folded.
uint16_t AvatarFieldTag(const std::string& field);

// A compact record as the career save holds it; `cut` drops that many bytes from its end.
struct CompactAvatar {
    uint16_t typeId = 0x5053;
    uint16_t style = 0, body = 0, skin = 0, eye = 0;
    uint16_t clotheWords[18] = {}; // car set then bike set: id << 4 | colour
    uint8_t faceBytes[16] = {};
    uint8_t motoClothes = 0;
};
std::vector<uint8_t> WriteCompactAvatar(const CompactAvatar& record, size_t cut = 0);

// One record of an ".avt" image: its field (after "AvatarConfiguration::") and either its
// value bytes or, for "_ClotheID" and "_FaceParam", its nested records.
struct AvtRecord {
    std::string field;
    std::vector<uint8_t> value;
    std::vector<AvtRecord> nested;
};
AvtRecord AvtU16(const std::string& field, uint16_t value);
AvtRecord AvtU8(const std::string& field, uint8_t value);
AvtRecord AvtGroup(const std::string& field, std::vector<AvtRecord> nested);
// The field names of a clothe id, a colour and a face parameter.
std::string AvtClotheField(bool bike, const std::string& slot); // slot "HAIR" .. "HELMET"
std::string AvtColorField(bool bike, const std::string& slot);
std::string AvtFaceField(const std::string& face); // "AVATAR_EYES_HEIGHT" ..
// The image: the root tag (of "AvatarConfiguration()" unless given) and the records.
std::vector<uint8_t> WriteAvt(const std::vector<AvtRecord>& records,
                              const std::string& rootField = "AvatarConfiguration()");

// Entries of avatar banks, by the banks' own entry types (0 scene, 1 geometry, 2 material,
// 3 bitmap, 7 skeleton description); paths "\" separated.
struct AvatarBankEntry {
    std::string path;
    int16_t type = 0;
    std::vector<uint8_t> data;
};
AvatarBankEntry AvatarBankGeometry(const std::string& path, uint64_t geometryKey);
// A 4 x 4 bitmap whose hashcode is the name key of `bitmapName` (pixels as given or a
// pattern); `upload` marks it for the texture device.
AvatarBankEntry AvatarBankBitmap(const std::string& path, const std::string& bitmapName,
                                 std::vector<uint8_t> pixels = {}, bool upload = false);
AvatarBankEntry AvatarBankMaterial(const std::string& path, uint64_t materialKey = 0x4D41);
AvatarBankEntry AvatarBankScene(const std::string& path);
// A skeleton description: a 32-byte header, then one root bone.
AvatarBankEntry AvatarBankSkeleton(const std::string& path, uint32_t boneKey = 0x10);
std::vector<uint8_t> WriteAvatarBank(const std::vector<AvatarBankEntry>& entries);

// A material of an avatar part: its name (the key it is found by), the shader key of its
// layer, the bitmaps its texture slots name and its parameters (id, four floats).
struct AvatarMaterialSpec {
    std::string name;
    uint64_t shader = 0;
    std::vector<std::string> bitmaps;
    std::vector<std::pair<uint32_t, std::array<float, 4>>> parameters;
};
AvatarBankEntry AvatarBankMaterials(const std::string& path, const std::vector<AvatarMaterialSpec>& materials);
// The scene of a part: one hierarchy and one instance keyed by the mesh name, its object
// drawing the mesh's geometry with the named materials.
AvatarBankEntry AvatarBankPartScene(const std::string& path, const std::string& mesh,
                                    const std::vector<std::string>& materials = {});
// The geometry of a part, keyed by the mesh name: one triangle.
AvatarBankEntry AvatarBankPartGeometry(const std::string& path, const std::string& mesh);
// The sample set of avatar banks, by path under the resource root: "Avatar/COMMON_BODIES.bnk"
// (the man's and woman's bodies and low-detail bodies with their skeletons),
// "Avatar/CLOTHES/COMMON_CLOTHES.bnk" (the default clothes of the common slots), a brand bank
// per default top, bottom and shoes, and "Avatar/CONFIG/STYLES.bnk" and "Avatar/CONFIG/PNJ.bnk"
// with their ".avt" configurations. Every bitmap a material names is present.
std::vector<std::pair<std::string, std::vector<uint8_t>>> WriteSampleAvatarBanks();
// The files of one part of the sample set: material (named materials, each with a bitmap),
// scene and geometry, plus the bitmaps, the entries named after the mesh.
std::vector<AvatarBankEntry> AvatarSamplePart(const std::string& mesh, const std::vector<std::string>& materials,
                                              uint64_t shader = 0x4156415441524D41ull);

// An entry whose image header claims `claimed` bytes, padded (or cut) to `entryBytes`.
AvatarBankEntry AvatarBankResized(AvatarBankEntry entry, uint32_t claimed, size_t entryBytes);

} // namespace testsupport
