/*
 * Builds the sample clothes shop's fixtures: two scenario banks written to disk, and a spot and an
 * owned-clothes block returned to the caller. Inside a bank each pose is given the key of its
 * clip. The two banks keep their keys apart: the room's poses 12 to 18 take 0xB9E0C to 0xB9E12,
 * and the heel layer's pose 19 takes 0xB9E13.
 */
#include "support/sample_clothes_shop.h"

#include "support/entity_record_writer.h"
#include "support/render_file_writer.h"
#include "support/sample_game.h"
#include "support/scenario_bank_writer.h"
#include "core/name_hash.h"

#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace testsupport {

namespace {

// A folder that cannot be created is not reported by itself; the file then fails to open and the
// result is false.
bool ClothesShopWriteFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes)
{
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// The catalogue's heel layer: "HeelLayer", whose entry 19 is the high shoes' pose, a clip of
// the bank.
std::vector<uint8_t> HeelLayerBank()
{
    constexpr uint32_t kVersion = 32;
    ScenarioBankSpec spec;
    spec.version = kVersion;
    spec.raw.push_back({"anims\\heel.clip", 9, 9, WriteClipEntry({{kClipChunkData, SampleHoldClip(0.05f)}})});
    spec.keyLists.resize(10);
    // The same key stands in this list and in entry 19 of the set below, which ties the two
    // together.
    spec.keyLists[5].push_back({0, 0xB9E13});
    spec.entities.push_back(WriteEntityRecordWith(EntityRecordAt("HeelLayer", EntityTypeCode("ANMS"), 0.0f, 0.0f, 0.0f),
                                                  WriteAnmSetPayload({{19, 0xB9E13}}, kVersion), kVersion));
    spec.entityKeys.push_back(0xE7F0);
    return WriteScenarioBank(spec);
}

// The room's reflection for the avatars: a small cube map named "CUBECAR".
std::vector<uint8_t> RoomCubeMap()
{
    Bitmap2DBSpec cube;
    cube.name = "CUBECAR";
    cube.flags = 0x40; // a cube: six faces follow one another in the pixels
    return Write2DB(cube);
}

} // namespace

std::vector<uint8_t> SampleAvatarRoomBank(const std::vector<std::string>& cinematics, uint64_t poseKeys, uint64_t entityKeys)
{
    constexpr uint32_t kVersion = 32;
    std::vector<std::pair<int32_t, uint64_t>> poses;
    std::vector<std::pair<std::vector<uint8_t>, uint64_t>> clips;
    // Pose and clip share a key, and each clip is made from a value of its own: pose 12 gets
    // poseKeys + 12 and 0.12.
    for (int32_t id = 12; id <= 18; ++id) {
        poses.push_back({id, poseKeys + uint64_t(id)});
        clips.push_back({SampleHoldClip(0.01f * float(id)), poseKeys + uint64_t(id)});
    }
    // The four entities take entityKeys to entityKeys + 3, so a caller leaves that run of keys
    // free.
    return SampleCinematicBank(
        cinematics, {},
        {{WriteEntityRecordWith(EntityRecordAt("C_INTRO", EntityTypeCode("_CAM"), 0.0f, 1.6f, -3.0f), WriteCameraPayload(0.9f, 1.5f), kVersion), entityKeys},
         {WriteEntityRecordWith(EntityRecordAt("C_head", EntityTypeCode("_CAM"), 0.0f, 1.7f, -1.0f), WriteCameraPayload(0.5f, 1.5f), kVersion), entityKeys + 1},
         {WriteEntityRecord(EntityRecordAt("Ent01", EntityTypeCode("_ENT"), 0.0f, 0.0f, 0.0f), kVersion), entityKeys + 2},
         {WriteEntityRecordWith(EntityRecordAt("Anims", EntityTypeCode("ANMS"), 0.0f, 0.0f, 0.0f), WriteAnmSetPayload(poses, kVersion), kVersion),
          entityKeys + 3}},
        clips, {RoomCubeMap()});
}

MainSpot SampleClothesShopSpot(float x, float z)
{
    MainSpot spot{ComputeNameKey(kSampleClothesShopName), kSampleClothesShopName, x + 300.0f, z, 3};
    return spot;
}

std::vector<uint8_t> SampleCareerOwnedClothes()
{
    // One little-endian word of colour bits for each clothe id, from the block's third byte
    // (its first two hold the section's tag in memory).
    constexpr uint32_t kTop = 11;
    // In memory the word of clothe 11 is at byte 2 x 11 = 22; without the two tag bytes that
    // leaves 20 zeros, then 0x0005, whose bits 0 and 2 are set.
    std::vector<uint8_t> block(2 * kTop - 2, 0);
    block.push_back(0x05); // colours 0 and 2
    block.push_back(0x00);
    return block;
}

bool WriteSampleClothesShop(const std::filesystem::path& root)
{
    bool ok = ClothesShopWriteFile(root / kSampleClothesShopInterior,
                                   SampleAvatarRoomBank({kSampleClothesShopIntro, kSampleClothesShopLoop}, 0xB9E00, 0xE7E0));
    // The call stands before the && so that this bank is written even when the first one failed.
    ok = ClothesShopWriteFile(root / "EURO/BNK/scenarics/Avatars/heellayer.bnk", HeelLayerBank()) && ok;
    return ok;
}

} // namespace testsupport
