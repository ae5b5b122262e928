#pragma once
// Writers of the player's save files in their retail forms, for tests: "ProfileList.dat"
// (little-endian), and the big-endian kaStore images of "commondt.sav" and of the career's
// misc, item-table and ranking sections, written field by field on ByteWriter; the save
// files' block-by-block XTEA encipher.

#include "support/byte_writer.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Per name its uint16 length and bytes, then 0xFFFF and the default key.
std::vector<uint8_t> ProfileListFile(const std::vector<std::string>& names, uint64_t defaultKey);
// The key of a profile name: the low 16 bits of its CRC-32.
uint64_t ProfileKey(const std::string& name);

// One binding of the "KMAP" block.
struct SavedBindingSpec {
    std::string action;
    std::string control;
    std::string display;
    uint8_t kind = 0;
    uint8_t subkind = 0;
    uint8_t ordinal = 0;
    std::array<uint8_t, 16> id = {};
    uint8_t flag1 = 0;
    uint8_t flag2 = 0;
};

// Every field of "commondt.sav" in the file's order; the defaults are those of a cleared
// record without audio service or radio.
struct CommonDataSpec {
    uint32_t fileId = 52;
    std::string language;
    int32_t imperial = 0;
    int32_t displayOption1 = 1, displayOption4 = 1, displayOption2 = 1, gpsRotation = 1, helpSystem = 0;
    float gamma = 0.5f, radialBlur = 0.5f, shakeCamera = 0.0f;
    int32_t subtitles = 0, gearbox = 1;
    float pad = 0.0f, bar = 0.5f, mouse = 0.5f, quiver = 0.5f;
    int32_t drivingAid = 1, reserved = 0;
    int32_t stakeSwitch = 0, stakeValue = 1000, wheel = 0;
    float linearity = 0.5f;
    int32_t mouseInvert = 0, autoClutch = 1, hShifter = 0, headTracking = 0, ffbInvert = 0;
    float seatHeight = 0.0f, seatPosition = 0.0f;
    int32_t cameraView = 0, padConfig = 1;
    int32_t onlineProfile = 0, formFlag = 0;
    // Written at these buffer lengths (shorter texts are padded with zeros).
    std::string nickname, email, password;
    uint16_t nicknameLength = 32, emailLength = 52, passwordLength = 32;
    uint32_t keyMapMagic = 0x4B4D4150u;
    std::vector<SavedBindingSpec> bindings;
    std::array<uint8_t, 9> onlineOptions = {1, 1, 0, 1, 1, 1, 1, 1, 1};
    uint32_t width = 0, height = 0, refresh = 0, antiAliasing = 0, hdr = 0, detail = 0;
    std::array<uint32_t, 4> identity = {};
    float voiceVolume = 1.0f, voiceThreshold = 0.16f, voiceInput = 0.5f;
    uint8_t loopBack = 0, playerVoices = 1;
    // The audio part (speaker mode, count, per channel volume and flag); empty: two zeros.
    uint32_t speakerMode = 0;
    std::vector<std::pair<float, uint32_t>> channels;
    uint64_t stationKey = 0;
    float radioVolume = 0.0f;
};

// The plain image (not padded); with a wrong magic only the magic of the key map is written.
std::vector<uint8_t> CommonDataImage(const CommonDataSpec& spec);

// The career's misc values: 128 (key, value) strings, empty ones where the list ends.
std::vector<uint8_t> MiscSection(const std::vector<std::pair<std::string, std::string>>& entries);
// The item table: 100 (flags, car id) pairs as 32-bit words, then the spare value.
std::vector<uint8_t> ItemTableSection(const std::vector<std::pair<uint32_t, uint32_t>>& items, uint32_t spare);

// One ranking entry in plain words; the writer enciphers its blocks with the key.
struct RankingEntrySpec {
    uint64_t key = 0;
    int32_t rank = -1;
    float value = 0.0f;
    uint32_t splitCount = 0;
    uint32_t splitIndex = 0xFFFFFFFFu;
};
// The ranking section: 500 entries (empty ones after the given), the pool size and words.
std::vector<uint8_t> RankingSection(const std::vector<RankingEntrySpec>& entries, const std::vector<uint32_t>& pool,
                                    const uint32_t key[4], uint32_t poolSize = 3000);

// Enciphers every whole 8-byte block on its own after padding to a multiple of 8.
void EncipherSaveImage(std::vector<uint8_t>& image, const uint32_t key[4]);
void DecipherSaveImage(std::vector<uint8_t>& image, const uint32_t key[4]);

} // namespace testsupport
