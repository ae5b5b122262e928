// District names: the sector's name from the level table, "Zazi" off the grid, for an index of
// N or more and for names and rows outside the table; the display's five seconds, a change
// during them shown at once afterwards, fades that hold it back, and names cut to 126 letters.
#include "world/mng_sector_name.h"

#include "environment_fixture.h"
#include "flash/flash_world_answers.h"
#include "flash/mng_fade.h"
#include "player_data/saved_mailbox.h"
#include "support/environment_file_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Area (1, 0) sector (2, 3) is "Bay" (1), its neighbour (3, 3) index 3 = N, all else "Hill" (0).
uint32_t DistrictIndexOf(int32_t ax, int32_t az, int32_t sx, int32_t sz)
{
    if (ax == 1 && az == 0 && sz == 3)
        return sx == 2 ? 1u : sx == 3 ? 3u : 0u;
    if (ax == 2 && az == 0 && sx == 0 && sz == 0)
        return 2u;
    return 0u;
}

class SectorNameTest : public testing::Test {
protected:
    void SetUp() override
    {
        table = testsupport::WriteDistrictTable({"Hill", "Bay", std::string(200, 'L')}, StreamingManager::kAreasX,
                                                StreamingManager::kAreasZ, StreamingManager::kSectorsPerArea,
                                                &DistrictIndexOf);
        env.streaming->levelEntries.districtNames = table.data();
        env.streaming->levelEntries.districtNamesSize = uint32_t(table.size());
        // The fades answer the names as the flash service installs them.
        InstallFlashWorldAnswers();
    }
    void TearDown() override { RemoveFlashWorldAnswers(); }
    // The centre of a sector.
    static Vec4 Centre(const GridCell& cell)
    {
        const Vec4 corner = StreamingManager::CellToWorld(cell);
        return {corner.x + 384.0f, 0.0f, corner.z + 384.0f, 1.0f};
    }
    void Enter(const GridCell& cell)
    {
        Sector& sector = env.streaming->GetSector(0);
        sector.cell = cell;
        env.streaming->pCurrentSector = &sector;
        env.streaming->centreArea = &env.streaming->Area(0);
    }

    testsupport::EnvironmentFixture env;
    std::vector<uint8_t> table;
};

TEST_F(SectorNameTest, NamesComeFromTheTableAndZaziStandsForTheUnknown)
{
    MngSectorName names;
    EXPECT_STREQ(names.GetSectorName(100, 0, 100), "Zazi"); // no table read yet
    ASSERT_TRUE(names.Init(nullptr));
    EXPECT_EQ(names.GetNameCount(), 3u);
    const Vec4 bay = Centre({1, 0, 2, 3});
    EXPECT_STREQ(names.GetSectorName(bay.x, 0, bay.z), "Bay");
    const Vec4 hill = Centre({4, 4, 1, 1});
    EXPECT_STREQ(names.GetSectorName(hill.x, 0, hill.z), "Hill");
    const Vec4 indexN = Centre({1, 0, 3, 3});
    EXPECT_STREQ(names.GetSectorName(indexN.x, 0, indexN.z), "Zazi");
    EXPECT_STREQ(names.GetSectorName(-2000.0f, 0, 100.0f), "Zazi"); // west of the island

    // A name pointing outside the table, and a row outside it, answer "Zazi" too; another table
    // builds the pointers anew.
    std::vector<uint8_t> damaged = table;
    const uint32_t far = 0x7FFFFFF0u;
    std::memcpy(damaged.data() + 48 + 4 * 1, &far, 4);                    // "Bay"
    std::memcpy(damaged.data() + 48 + 4 * 4 + 4 * (4 * 11 + 4), &far, 4); // the row of area (4, 4)
    env.streaming->levelEntries.districtNames = damaged.data();
    ASSERT_TRUE(names.Init(nullptr));
    EXPECT_STREQ(names.GetSectorName(bay.x, 0, bay.z), "Zazi");
    EXPECT_STREQ(names.GetSectorName(hill.x, 0, hill.z), "Zazi");
    // A table too short for its own counts gives no names at all.
    env.streaming->levelEntries.districtNamesSize = 100;
    ASSERT_TRUE(names.Init(nullptr));
    EXPECT_EQ(names.GetNameCount(), 0u);
}

TEST_F(SectorNameTest, ADistrictShowsForFiveSecondsAndTheNextFollowsAtOnce)
{
    MngFade fade;
    gpMngFade = &fade;
    fade.flags = 0;
    MngSectorName names;
    ASSERT_TRUE(names.Init(nullptr));
    names.Start();
    const float step = 0.125f; // exact in binary: every phase ends on a frame
    auto run = [&](float seconds) {
        for (int32_t n = int32_t(seconds / step + 0.5f); n > 0; --n)
            names.UpdateDisplay(step);
    };
    Enter({1, 0, 0, 0}); // A: "Hill"
    names.UpdateDisplay(step);
    EXPECT_STREQ(names.GetDisplayText(), "<Hill");
    EXPECT_EQ(names.GetDisplayState(), MngSectorName::kFadingIn);
    EXPECT_EQ(names.GetDrawnAlpha(), -1); // the first name waits two seconds
    run(2.2f);
    EXPECT_GT(names.GetDrawnAlpha(), 0);
    run(0.5f);
    EXPECT_EQ(names.GetDisplayState(), MngSectorName::kHolding);
    run(5.0f);
    ASSERT_EQ(names.GetDisplayState(), MngSectorName::kIdle);

    // A -> B -> A: B holds its five seconds, then A follows without a delay.
    Enter({1, 0, 2, 3});
    names.UpdateDisplay(step);
    EXPECT_STREQ(names.GetDisplayText(), "<Bay");
    Enter({1, 0, 0, 0});
    int32_t frames = 0;
    while (names.GetDisplayState() != MngSectorName::kIdle && frames < 100) {
        EXPECT_STREQ(names.GetDisplayedName(), "Bay");
        names.UpdateDisplay(step);
        ++frames;
    }
    EXPECT_FLOAT_EQ(frames * step, 5.0f);
    names.UpdateDisplay(step);
    EXPECT_STREQ(names.GetDisplayText(), "<Hill");
    run(0.1f);
    EXPECT_GT(names.GetDrawnAlpha(), 0); // no second delay

    // While the screen is faded out a change waits; a long name is cut to 126 letters.
    run(6.0f);
    fade.flags = 1;
    Enter({2, 0, 0, 0});
    names.UpdateDisplay(step);
    EXPECT_EQ(names.GetDisplayState(), MngSectorName::kIdle);
    fade.flags = 0;
    names.UpdateDisplay(step);
    EXPECT_EQ(std::strlen(names.GetDisplayText()), 127u);
    EXPECT_EQ(names.GetDisplayText()[0], '<');
    gpMngFade = nullptr;
}

} // namespace

TEST_F(SectorNameTest, TheNewsPageAsksTheInstalledManagerForTheDistrict)
{
    {
        MngSectorName names;
        ASSERT_TRUE(names.Init(nullptr));
        const Vec4 bay = Centre({1, 0, 2, 3});
        EXPECT_STREQ(NewsSectorName(bay.x, bay.z), "Bay");
    }
    const Vec4 bay = Centre({1, 0, 2, 3});
    EXPECT_EQ(NewsSectorName(bay.x, bay.z), nullptr);
}
