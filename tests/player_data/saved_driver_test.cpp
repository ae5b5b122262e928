// The driver record: the money counting, the save of money being counted, the fields the
// reader drops or bounds, and the statistics of a new driver.
#include "career_fixture.h"
#include "player_data/player_statistics.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_garage.h"

#include <cstring>
#include <string>

namespace {

// Exercises a driver's money counting, save record and start values, with a statistics object
// bound so that counted amounts can be read back. The statistics are bound before Init because
// Init writes the starting counters into them. Pending money is set first, PlayMoneyGainAnimation
// starts the count, and Update then moves the amount into the money step by step. The sound hook
// logs each stopped group, which shows when a count ends.
class DriverTest : public CareerRecordTest {
protected:
    // The driver saved, then loaded into the other.
    static void SaveAndLoad(const Driver& from, Driver& into)
    {
        kaStore out;
        from.Save(out);
        kaStore in;
        Load(in, Bytes(out));
        into.Load(in);
        EXPECT_FALSE(in.has_error());
    }

    DriverTest()
    {
        GetCareerHooks().stopSoundGroup = [this](const char* group) { stopped.push_back(group); };
        driver.BindStatistics(&statistics);
        driver.Init("Ada", 1234567, 0, 0, 0, 0, 0, 0);
    }
    PlayerStatistics statistics;
    Driver driver;
    std::vector<std::string> stopped;
};

TEST_F(DriverTest, PendingMoneyCountsIntoTheMoneyOverOneSecond)
{
    driver.SetPendingMoney(1000);
    driver.PlayMoneyGainAnimation();
    // Forgets the stops logged so far, so the list holds only those made while counting.
    stopped.clear();
    // Five steps of 0.1 s are half the second, so about 500 of 1000 has moved. The tolerance of 60
    // is less than one step of 100, so a missed step still fails.
    for (int i = 0; i < 5; ++i)
        driver.Update(0.1f);
    EXPECT_NEAR(driver.GetMoney(), 500, 60);
    EXPECT_TRUE(stopped.empty());
    // The sixth step allows for rounding in the sum of 0.1f. The loop ends once the count time
    // turns negative, -1 meaning that nothing is being counted.
    for (int i = 0; i < 6 && driver.GetCountTime() >= 0.0f; ++i)
        driver.Update(0.1f);
    EXPECT_EQ(driver.GetMoney(), 1000);
    EXPECT_EQ(driver.GetPendingMoney(), 0);
    EXPECT_EQ(driver.GetCountTime(), -1.0f);
    EXPECT_EQ(stopped, std::vector<std::string>{"money"});
}

TEST_F(DriverTest, CountingDownStopsAtZero)
{
    driver.SetMoney(300);
    // 300 - 1000 would be -700. The money stops at 0 and the unpaid rest is dropped, not left
    // pending.
    driver.SetPendingMoney(-1000);
    driver.PlayMoneyGainAnimation();
    for (int i = 0; i < 12; ++i) {
        driver.Update(0.1f);
        EXPECT_GE(driver.GetMoney(), 0);
    }
    EXPECT_EQ(driver.GetMoney(), 0);
    EXPECT_EQ(driver.GetPendingMoney(), 0);
}

TEST_F(DriverTest, ASaveWhileCountingStoresTheWholeAmount)
{
    driver.SetMoney(200);
    driver.SetPendingMoney(1000);
    driver.PlayMoneyGainAnimation();
    // About 300 of the 1000 has moved by now. The save adds what is still pending, so the result
    // is 200 + 1000 = 1200 wherever the count stands.
    driver.Update(0.3f);
    driver.clubFlag = 1;
    std::strcpy(driver.clubName, "Kestrels");
    Driver loaded;
    SaveAndLoad(driver, loaded);
    EXPECT_EQ(loaded.id, 1234567u);
    EXPECT_EQ(loaded.GetMoney(), 1200);
    EXPECT_EQ(loaded.GetPendingMoney(), 0);
    EXPECT_EQ(loaded.clubFlag, 0);
    EXPECT_STREQ(loaded.clubName, "Kestrels");
    EXPECT_STREQ(loaded.GetName(), "Ada");
}

TEST_F(DriverTest, AFullLengthNameReadsBackTerminated)
{
    // Leaves no terminating zero in the name, so the reader has to supply one.
    std::memset(driver.name, 'N', Driver::kNameSize);
    kaStore out;
    driver.Save(out);
    // The file keeps exactly 32 bytes of name after the id.
    const std::vector<uint8_t> bytes = Bytes(out);
    // 38 is 4 bytes of id, 2 of length and 32 of name. The length is stored high byte first, hence
    // 0 and then 32.
    ASSERT_GE(bytes.size(), 38u);
    EXPECT_EQ(bytes[4], 0);
    EXPECT_EQ(bytes[5], 32);

    Driver loaded;
    kaStore in;
    Load(in, bytes);
    loaded.Load(in);
    EXPECT_EQ(std::string(loaded.GetName()), std::string(32, 'N'));
}

TEST_F(DriverTest, TheTemporaryCarIsSavedAsTheRememberedSlot)
{
    Garage garage;
    // The garage record leaves out the temporary place, so a saved kTemporarySlot would point at
    // no car after loading.
    garage.rememberedSlot = 12;
    driver.BindGarage(&garage);
    driver.currentCar = Driver::kTemporarySlot;
    Driver loaded;
    SaveAndLoad(driver, loaded);
    EXPECT_EQ(loaded.currentCar, 12);
}

TEST_F(DriverTest, InitRecordsTheStartOnlyForANewDriver)
{
    PlayerStatistics fresh;
    Driver newDriver;
    newDriver.BindStatistics(&fresh);
    newDriver.Init("Bo", 1000001, 200000, 30, 0, 0, 0, 0);
    EXPECT_EQ(fresh.GetCounter(33), 200000u);
    EXPECT_EQ(fresh.GetCounter(51), 30u);
    CareerNoteCounter notes;
    newDriver.AddNotifier(&notes);
    // Nothing else happened since the notifier was added, so AddNotifier itself sends message 0.
    EXPECT_EQ(notes.messages, std::vector<uint32_t>{0});

    // A second Init on the same driver leaves the id, the money and both counters as the first
    // call set them.
    newDriver.Init("Cy", 1000002, 5, 5, 3, 0, 0, 0);
    EXPECT_EQ(newDriver.id, 1000001u);
    EXPECT_EQ(newDriver.GetMoney(), 200000);
    EXPECT_EQ(fresh.GetCounter(33), 200000u);
    EXPECT_EQ(fresh.GetCounter(51), 30u);
}

TEST_F(DriverTest, SpendingCountsByCategoryAndTheHouseNeedsAPlace)
{
    // Spending only lowers the pending money; the money itself follows when it is counted.
    driver.Spend(700, 14, true);
    EXPECT_EQ(statistics.GetCounter(48), 700u);
    EXPECT_EQ(driver.GetPendingMoney(), -700);
    driver.SetMoney(-5);
    EXPECT_EQ(driver.GetMoney(), 0);

    Garage garage;
    driver.BindGarage(&garage);
    garage.slots[3].houseKey.Set64(77);
    CareerNoteCounter notes;
    driver.AddNotifier(&notes);
    notes.messages.clear();
    // No place carries key 78, so the current house stays 0. The refused call still sends message
    // 1, which is why two are expected.
    driver.SetCurrentHouse(78);
    EXPECT_EQ(driver.GetCurrentHouse(), 0u);
    driver.SetCurrentHouse(77);
    EXPECT_EQ(driver.GetCurrentHouse(), 77u);
    EXPECT_EQ(notes.messages, (std::vector<uint32_t>{1, 1}));
}

} // namespace
