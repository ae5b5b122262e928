/*
 * Finds lamps by reading sector banks straight from disk: the sector's origin comes from the
 * bank's name, and placements whose key has a light model become lamps. The tests go from the
 * name, through a folder walk and damaged banks, up to the background scan that follows the
 * configured level. That last part works on global settings and models, which its test swaps and
 * restores. UpdateLampScan starts a scan, GetLampScanResult stays null until it is done, and
 * StopLampScan drops the result.
 */
#include "world/lamp_scan.h"

#include "config/gs_config.h"
#include "filesystem/file_settings.h"
#include "world/rvn_lights.h"

#include "support/bnk_writer.h"
#include "support/log_capture.h"
#include "support/sector_bank_folder.h"
#include "support/temp_dir.h"
#include "support/world_bank_writer.h"
#include "support/test_deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

using testsupport::PmiSpec;
using testsupport::TempDir;

// Only the first key has a light model, so placements with the second must give no lamp.
constexpr uint64_t kScanLampKey = 0x4C414D50ull;
constexpr uint64_t kScanOtherKey = 0x54524545ull;

// The model sits 5 above its placement, so a placement at height 100 gives a lamp at y = 105.
std::vector<LightModel> ScanModels()
{
    LightModel m;
    m.key = kScanLampKey;
    m.position[1] = 5.0f;
    m.radius = 9.0f;
    return {m};
}

// The group without a model comes first and has two records, so the scan has to step over it to
// reach the one lamp.
PmiSpec ScanPlacements(float x, float z)
{
    PmiSpec spec;
    testsupport::PmiGroupSpec lamps;
    lamps.key = kScanLampKey;
    testsupport::PmiRecordSpec r;
    r.x = x;
    r.z = z;
    r.height = 100.0f;
    lamps.records = {r};
    testsupport::PmiGroupSpec trees;
    trees.key = kScanOtherKey;
    trees.records = {r, r};
    spec.groups = {trees, lamps};
    return spec;
}

// Copies bytes because the offset need not be aligned. It does no range check: at + 4 must lie
// within the buffer.
void PutScanWord(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    std::memcpy(b.data() + at, &v, 4);
}

} // namespace

TEST(LampScanTest, BankNamesGiveTheSectorOrigin)
{
    Vec4 origin;
    ASSERT_TRUE(SectorBankOrigin("Sector-1-2-3-5.bnk", 8, 8, &origin));
    // x is (1 * 8 + 3) * 768 = 8448 plus half a sector, 384, for the odd last number; the name
    // ending in 4 below gets no such half. z is (2 * 8 + 5) * 768 = 16128.
    EXPECT_EQ(origin.x, 8832.0f);
    EXPECT_EQ(origin.z, 16128.0f);
    ASSERT_TRUE(SectorBankOrigin("Sector-1-2-3-4.bnkXYZ", 8, 8, &origin)); // the tail is not checked
    EXPECT_EQ(origin.x, (1 * 8 + 3) * 768.0f);
    EXPECT_FALSE(SectorBankOrigin("Sector-1-2-3.bnk", 8, 8, &origin));
    EXPECT_FALSE(SectorBankOrigin("Area-1-2.bnk", 8, 8, &origin));
}

TEST(LampScanTest, FolderWalkFindsTheLampsOfEveryBank)
{
    TempDir dir;
    const PmiSpec near = ScanPlacements(10.0f, 20.0f);
    // The same placements go into both layer resources, so this one bank yields two lamps.
    testsupport::WriteSectorBankFile(dir, "Level_0/Sub/Sector-1-2-3-5.bnk", &near, &near);
    // A bank whose word at 16 is not 0 counts but adds nothing; so does a folder named like one.
    std::vector<uint8_t> odd = testsupport::WriteSectorBank(&near, nullptr);
    PutScanWord(odd, 16, 1);
    dir.WriteFile("Level_0/Sector-0-0-0-0.bnk", odd.data(), odd.size());
    std::filesystem::create_directories(dir.Path() / "Level_0" / "Sector-0-0-0-1.bnk");
    dir.WriteFile("Level_0/readme.txt", "not a bank");

    LampScanResult result;
    ASSERT_TRUE(ScanLevelFolder(dir / "Level_0", 8, 8, ScanModels(), nullptr, &result));
    EXPECT_EQ(result.banks, 3u);
    // One lamp from each of the two placement resources, the sector origin in the transform.
    ASSERT_EQ(result.lamps.size(), 2u);
    for (const Lamp& lamp : result.lamps) {
        EXPECT_NEAR(lamp.x, 8832.0f + 10.0f, 0.05f);
        EXPECT_NEAR(lamp.y, 105.0f, 0.05f);
        EXPECT_NEAR(lamp.z, 16128.0f + 20.0f, 0.05f);
        EXPECT_EQ(lamp.model, 0.0f);
    }

    // A missing folder is an empty walk; a cancel seen at the first entry gives no result.
    LampScanResult none;
    EXPECT_TRUE(ScanLevelFolder(dir / "Missing", 8, 8, ScanModels(), nullptr, &none));
    EXPECT_EQ(none.banks, 0u);
    // Set before the walk starts, so the scan must notice it without finishing a bank.
    const std::atomic<bool> cancel{true};
    LampScanResult cancelled;
    EXPECT_FALSE(ScanLevelFolder(dir / "Level_0", 8, 8, ScanModels(), &cancel, &cancelled));
    EXPECT_TRUE(cancelled.lamps.empty());
}

TEST(LampScanTest, DamagedBanksAreReadOnlyInsideTheFile)
{
    TempDir dir;
    const PmiSpec near = ScanPlacements(10.0f, 20.0f);
    testsupport::BnkLayout layout;
    // The layout reports where the entry table landed, so the cases can damage an entry's offset
    // at +8 and its size at +12.
    const std::vector<uint8_t> good = testsupport::WriteBnk(
        {{"Sector/Layer0", 5, 10, testsupport::WritePmi(near), 0}}, {}, &layout);
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        size_t lamps; // at most this many (a capped count may still reach the one real entry)
    };
    const Case cases[] = {
        {"intact", 0, 0, 1},
        {"entry count far past the file", 40, 0x7FFFFFF0u, 1},
        {"negative entry count", 40, 0xFFFFFFFFu, 0},
        {"entry table past the file", 48, 0x7FFFFFF0u, 0},
        {"data offset past the file", layout.entryTable + 8, 0x7FFFFFF0u, 0},
        {"data size past the file", layout.entryTable + 12, 0x7FFFFFF0u, 0},
        {"negative data offset", layout.entryTable + 8, 0xFFFFFF00u, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bank = good;
        // Offset 0 marks the intact case, which is written unpatched.
        if (c.at)
            PutScanWord(bank, c.at, c.value);
        dir.WriteFile("bank.bnk", bank.data(), bank.size());
        std::vector<Lamp> lamps;
        ScanSectorBank(dir / "bank.bnk", Vec4{}, ScanModels(), lamps);
        EXPECT_LE(lamps.size(), c.lamps) << c.what;
        // The upper bound alone would also pass with no lamps at all, so the intact bank must give
        // exactly one.
        if (!c.at) {
            EXPECT_EQ(lamps.size(), 1u);
        }
    }
    std::vector<Lamp> lamps;
    dir.WriteFile("short.bnk", std::string(71, '\0'));
    ScanSectorBank(dir / "short.bnk", Vec4{}, ScanModels(), lamps);
    ScanSectorBank(dir / "absent.bnk", Vec4{}, ScanModels(), lamps);
    EXPECT_TRUE(lamps.empty());
}

TEST(LampScanTest, ALevelChangeCancelsTheOldScanQuietly)
{
    TempDir dir;
    const PmiSpec near = ScanPlacements(10.0f, 20.0f);
    // One placement resource here and two in Level_B, so the number of lamps tells which level a
    // result belongs to.
    testsupport::WriteSectorBankFile(dir, "LEVEL/level_a/Sector-0-0-0-0.bnk", &near, nullptr);
    testsupport::WriteSectorBankFile(dir, "LEVEL/Level_B/Sector-0-0-0-0.bnk", &near, &near);
    GSConfig config;
    GSConfig* const savedConfig = gpConfig;
    gpConfig = &config;
    FileServiceSettings& files = GetFileServiceSettings();
    const FileServiceSettings savedFiles = files;
    files.useDvdPath = false;
    files.resPath = dir.Path().string() + "/";
    const std::vector<LightModel> savedModels = gLampGlow.lampModels;
    gLampGlow.lampModels = ScanModels();

    // The scan runs in the background, so the result is polled until it is no longer null.
    auto waitForResult = [] {
        testsupport::WaitUntil("the lamp scan's result", [] { return GetLampScanResult() != nullptr; },
                               std::chrono::milliseconds(2));
        return GetLampScanResult();
    };
    testsupport::StderrLog log;
    config.levelName = "Level_A"; // the folders are found without regard to case
    UpdateLampScan();
    const std::vector<Lamp>* a = waitForResult();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->size(), 1u);
    // The unchanged pointer shows that the same level was not scanned again.
    UpdateLampScan(); // same level: the result stays
    EXPECT_EQ(GetLampScanResult(), a);
    config.levelName = "Level_B";
    // The old result has to be gone when this returns; otherwise the wait below would end at once
    // with Level_A's single lamp.
    UpdateLampScan();
    const std::vector<Lamp>* b = waitForResult();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size(), 2u);
    config.levelName.clear(); // no level: nothing changes
    UpdateLampScan();
    EXPECT_NE(GetLampScanResult(), nullptr);
    // Stopped before the log is read and before the globals go back, so that no scan is still
    // writing or reading them.
    StopLampScan();
    EXPECT_EQ(GetLampScanResult(), nullptr);
    const std::string text = log.Stop();
    EXPECT_NE(text.find("Found 1 lamp(s) in 1 sector bank(s) of '"), std::string::npos) << text;
    EXPECT_NE(text.find("Found 2 lamp(s) in 1 sector bank(s) of '"), std::string::npos) << text;

    gLampGlow.lampModels = savedModels;
    files = savedFiles;
    gpConfig = savedConfig;
}
