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

// The driver record; its blocks (money, coupons, distance, house) enciphered with the key.
struct DriverSectionSpec {
    uint32_t id = 1000000;
    std::string name;
    int32_t money = 0, coupons = 0;
    float distance = 0.0f;
    uint16_t currentCar = 0;
    uint32_t clubFlag = 0;
    uint64_t house = 0;
    uint32_t storedWord = 0, tutorialStep = 0;
    int32_t tutorialSubStep = 0, online = 0;
    std::string clubName;
};
std::vector<uint8_t> DriverSection(const DriverSectionSpec& spec, const uint32_t key[4]);

// One garage place: a car description record (empty unless a car id is given), the house key
// block and the flag word.
struct GaragePlaceSpec {
    uint32_t carId = 0; // 0: no car
    int32_t uniqueId = -1;
    uint8_t state = 0;
    int32_t colour = 0, rim = 0, interior = 0;
    float mileage = 0.0f;
    uint64_t house = 0;
    uint32_t flags = 0;
};
// 640 places, free ones after the given.
std::vector<uint8_t> GarageSection(const std::vector<GaragePlaceSpec>& places, const uint32_t key[4]);

// The car reserve's four words.
std::vector<uint8_t> CarReserveSection(uint32_t seed, uint32_t elapsed, uint32_t arrived, uint32_t reserved);

// The statistics section as the retail game writes it: the first 17 counter words (counters
// given in pairs by block; the 17th word the first half of block 8), times, single blocks,
// result pairs, and the 45 plain words (0 unless given).
struct StatisticsSectionSpec {
    uint32_t counters[18] = {};
    double times[11] = {};
    uint32_t resultWords[16] = {};
    uint32_t plainWords[45] = {};
};
std::vector<uint8_t> StatisticsSection(const StatisticsSectionSpec& spec, const uint32_t key[4]);

// One mailbox place; 64 places, empty ones after the given.
struct MailSpec {
    uint8_t heading = 0, layout = 0;
    std::string title, text;
    std::vector<uint8_t> extra;
    int32_t highlightedRank = -1;
    uint64_t spotKey = 0;
    uint16_t date = 0;
    uint32_t values[3] = {};
    std::string clubName, clubDescription;
    uint8_t firstFlag = 0, answered = 0;
    std::string language; // two letters
};
std::vector<uint8_t> MailboxSection(const std::vector<MailSpec>& places);

struct NewsEntrySpec {
    uint32_t id = 0;
    uint8_t used = 0;
    uint16_t date = 0;
    uint32_t values[2] = {};
};
std::vector<uint8_t> NewsListSection(uint32_t countA, uint32_t countB, const std::vector<NewsEntrySpec>& listA,
                                     const std::vector<NewsEntrySpec>& listB);

// 2600 discovery words, each enciphered whole (0 unless given).
std::vector<uint8_t> RoadDiscoverySection(const std::vector<std::pair<uint32_t, uint64_t>>& words, const uint32_t key[4]);

// The avatar section: the compact configuration of a cleared avatar (style given) in a nested
// store, then the 4098-byte store of the tag and the opaque bytes (zeros unless given).
std::vector<uint8_t> AvatarSectionBytes(uint16_t style, uint16_t tag, const std::vector<uint8_t>& opaque);

// The achievements section: six counter blocks, 150 bot bytes, eight reward-car blocks, then,
// when checks are given, their count and one word each (1 locked, 0 achieved).
struct AchievementsSectionSpec {
    uint32_t counters[6] = {};
    std::vector<uint8_t> botsBeaten = std::vector<uint8_t>(150, 1);
    uint32_t rewardCars[8] = {};
    std::vector<uint32_t> checkStates;
    bool withChecks = false;
};
std::vector<uint8_t> AchievementsSection(const AchievementsSectionSpec& spec, const uint32_t key[4]);

// The plain career file "playersave": version, save counter, the CRC-32 values of the account
// strings, then the sections of a fresh career unless given, the tutorial part and the change
// counter (left out with `withChange` false, as a file that ends after the statistics).
struct CareerFileSpec {
    uint32_t version = 93;
    uint32_t saveCounter = 1;
    std::string nickname, email, password;
    // 0 stores the password's CRC; the system itself stores 0.
    bool passwordCrc = false;
    DriverSectionSpec driver;
    std::vector<GaragePlaceSpec> garage;
    uint16_t avatarStyle = 0;
    // The avatar section's opaque block as the file holds it (zeros beyond).
    std::vector<uint8_t> avatarBlock;
    std::vector<std::pair<std::string, std::string>> misc;
    AchievementsSectionSpec achievements;
    StatisticsSectionSpec statistics;
    std::vector<uint8_t> tutorial;
    // The road-discovery words given (word index, bits); the others 0.
    std::vector<std::pair<uint32_t, uint64_t>> roadWords;
    uint32_t changeCounter = 0;
    bool withChange = true;
};
std::vector<uint8_t> CareerFileImage(const CareerFileSpec& spec, const uint32_t key[4]);
// The CRC-32 of a text as the career file keeps it (0 for an empty one).
uint32_t CareerAccountCrc(const std::string& text);

// Enciphers every whole 8-byte block on its own after padding to a multiple of 8.
void EncipherSaveImage(std::vector<uint8_t>& image, const uint32_t key[4]);
void DecipherSaveImage(std::vector<uint8_t>& image, const uint32_t key[4]);

} // namespace testsupport
