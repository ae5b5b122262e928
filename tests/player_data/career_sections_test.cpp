// The career records read the sections the fixture writer makes in the retail layout, and
// write back the same bytes where the layout keeps everything.
#include "career_fixture.h"
#include "player_data/player_statistics.h"
#include "player_data/saved_car_reserve.h"
#include "player_data/saved_driver.h"
#include "player_data/saved_garage.h"
#include "player_data/saved_mailbox.h"
#include "player_data/saved_road_discovery.h"
#include "support/save_writer.h"

namespace {

// The same sixteen bytes as the fixture's RUVANE_SAVE_KEY, taken as little-endian words: 00 11 22
// 33 becomes 0x33221100. The two must agree, or the sections written here could not be deciphered
// on loading.
constexpr uint32_t kCareerSectionsKey[4] = {0x33221100u, 0x77665544u, 0xBBAA9988u, 0xFFEEDDCCu};

using CareerSectionsTest = CareerRecordTest;

TEST_F(CareerSectionsTest, DriverAndGarageFromTheWriter)
{
    testsupport::DriverSectionSpec spec;
    spec.id = 1234321;
    spec.name = "Varossa";
    spec.money = 5000;
    spec.coupons = 12;
    spec.distance = 42.5f;
    spec.currentCar = 2;
    spec.clubFlag = 1;
    spec.house = 0x0000000A0000000Bull;
    spec.tutorialStep = 7;
    // A negative value, to show that the sign survives the section.
    spec.tutorialSubStep = -1;
    spec.online = 1;
    spec.clubName = "Sirens";
    Driver driver;
    kaStore in;
    Load(in, testsupport::DriverSection(spec, kCareerSectionsKey));
    driver.Load(in);
    ASSERT_FALSE(in.has_error());
    EXPECT_EQ(driver.id, spec.id);
    EXPECT_STREQ(driver.GetName(), "Varossa");
    EXPECT_EQ(driver.GetMoney(), 5000);
    EXPECT_EQ(driver.GetCoupons(), 12);
    EXPECT_FLOAT_EQ(driver.GetKm(), 42.5f);
    EXPECT_EQ(driver.currentCar, 2);
    // The section holds 1, but loading leaves the flag at 0, so this field does not come back from
    // a save.
    EXPECT_EQ(driver.clubFlag, 0);
    EXPECT_EQ(driver.GetCurrentHouse(), spec.house);
    EXPECT_EQ(driver.tutorialStep, 7u);
    EXPECT_EQ(driver.tutorialSubStep, -1);
    EXPECT_TRUE(driver.online);
    EXPECT_STREQ(driver.clubName, "Sirens");

    // Place 0 has a house but no car, place 1 a complete car, and place 2 car 230 with the unique
    // id -1, meaning none.
    std::vector<testsupport::GaragePlaceSpec> places(3);
    places[0].house = 10;
    places[1] = {117, 5, 0, 1, 2, 0, 812.5f, 10, 3};
    places[2] = {230, -1, 0, 0, 0, 0, 0.0f, 11, 0};
    Garage garage;
    const std::vector<uint8_t> bytes = testsupport::GarageSection(places, kCareerSectionsKey);
    Load(in, bytes);
    garage.Load(in);
    ASSERT_FALSE(in.has_error());
    // Counts the places with a car, so the empty place 0 is left out, while car 230 still counts
    // before Validate.
    EXPECT_EQ(garage.GetCount(), 2);
    EXPECT_EQ(garage.slots[1].GetCarId(), 117u);
    EXPECT_EQ(garage.slots[1].rimIndex, 2);
    EXPECT_FLOAT_EQ(garage.slots[1].extraFloat, 812.5f);
    EXPECT_EQ(garage.GetHouseKey(1), 10u);
    EXPECT_EQ(garage.slots[1].flags, 3u);
    // Saved before Validate, which changes the garage and would make the bytes differ.
    kaStore out;
    garage.Save(out);
    EXPECT_EQ(Bytes(out), bytes);
    // The car without unique id goes, its place with it.
    GetCareerHooks().carExists = [](uint32_t) { return true; };
    GetCareerHooks().vehicleBankExists = [](uint32_t) { return true; };
    // Both hooks accept any car, so the missing unique id is the only reason left for dropping
    // slot 2.
    EXPECT_TRUE(garage.Validate());
    EXPECT_FALSE(garage.slots[2].IsValid());
    EXPECT_EQ(garage.GetHouseKey(2), 0u);
}

TEST_F(CareerSectionsTest, ARetailStatisticsSectionLoadsTheUnstoredCountersAsZero)
{
    testsupport::StatisticsSectionSpec spec;
    // Fills 18 counters with 10 to 27. Only the first 16 are loaded; 16 and 17 must read as zero
    // although the section has values for them.
    for (uint32_t i = 0; i < 18; ++i)
        spec.counters[i] = 10 + i;
    spec.times[0] = 3725.0;
    spec.times[9] = 60.0;
    // Two words per pair with the wins first, so pair 3 starts at word 2 * 3 = 6.
    spec.resultWords[6] = 4; // pair 3's wins
    PlayerStatistics statistics;
    // Set beforehand to show that Read also resets counters the section does not supply, instead
    // of leaving old values in place.
    statistics.Add(40, 9);
    kaStore in;
    const std::vector<uint8_t> bytes = testsupport::StatisticsSection(spec, kCareerSectionsKey);
    Load(in, bytes);
    statistics.Read(in);
    ASSERT_FALSE(in.has_error());
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(statistics.GetCounter(i), 10 + i) << i;
    for (uint32_t i = 16; i < PlayerStatistics::kCounterCount; ++i)
        EXPECT_EQ(statistics.GetCounter(i), 0u) << i;
    EXPECT_DOUBLE_EQ(statistics.GetTime(0), 3725.0);
    EXPECT_DOUBLE_EQ(statistics.GetTime(9), 60.0);
    EXPECT_EQ(statistics.GetResultWins(3), 4u);
}

TEST_F(CareerSectionsTest, MailNewsReserveAndRoadsFromTheWriter)
{
    testsupport::MailSpec mail;
    mail.heading = 2;
    mail.layout = 6;
    mail.title = std::string(150, 'T'); // longer than the field: cut and ended
    mail.text = "Welcome";
    mail.extra = {'1', '2', '/', '3', '/', '4'};
    mail.language = "it";
    mail.answered = 1;
    mail.firstFlag = 2; // only 1 reads as set
    SavedMailbox mailbox;
    kaStore in;
    Load(in, testsupport::MailboxSection({mail}));
    mailbox.Read(in);
    ASSERT_FALSE(in.has_error());
    // 143 of the 150 characters are kept, and a terminator ends them.
    EXPECT_EQ(std::string(mailbox.places[0].title), std::string(143, 'T'));
    EXPECT_STREQ(mailbox.places[0].text, "Welcome");
    EXPECT_TRUE(mailbox.places[0].answered);
    EXPECT_FALSE(mailbox.places[0].firstFlag);
    // The two letters are held as one number, so the comparison goes through the same conversion.
    EXPECT_EQ(mailbox.places[0].language, LanguageCodeValue("it"));
    EXPECT_FALSE(mailbox.places[1].IsUsed());

    SavedNewsList news;
    // The first argument says two entries are in use, although three are given.
    Load(in, testsupport::NewsListSection(2, 0, {{1, 1, 9331, {}}, {2, 1, 9000, {}}, {3, 1, 9400, {}}}, {}));
    news.Read(in);
    ASSERT_FALSE(in.has_error());
    EXPECT_EQ(news.countA, 2u);
    EXPECT_FALSE(news.listA[2].used); // beyond the count
    news.RemoveOld(9331);
    // The limit is inclusive: the entries with 9331 and 9000 both go, which leaves none.
    EXPECT_EQ(news.countA, 0u);

    SavedCarReserve reserve;
    // The four different numbers would reveal fields read in the wrong order.
    Load(in, testsupport::CarReserveSection(77, 5000, 120, 130));
    reserve.Load(in);
    EXPECT_EQ(reserve.seed, 77u);
    EXPECT_EQ(reserve.elapsed, 5000u);
    EXPECT_EQ(reserve.arrivedCar, 120u);
    EXPECT_EQ(reserve.reservedCar, 130u);

    SavedRoadDiscovery roads;
    // Each pair is a road index and a 64-bit mask with one bit per segment, so 1ull << 40 marks
    // segment 40 of road 5, and the value 1 marks segment 0 of road 2599.
    const std::vector<uint8_t> bytes = testsupport::RoadDiscoverySection({{5, 1ull << 40}, {2599, 1}}, kCareerSectionsKey);
    Load(in, bytes);
    roads.Read(in);
    EXPECT_FALSE(SavedRoadDiscovery::IsSegmentUndiscovered(&roads, 5, 40));
    EXPECT_FALSE(SavedRoadDiscovery::IsSegmentUndiscovered(&roads, 2599, 0));
    // A road the section does not list stays undiscovered.
    EXPECT_TRUE(SavedRoadDiscovery::IsSegmentUndiscovered(&roads, 6, 0));
    kaStore out;
    roads.Write(out);
    // Writing straight after reading must give the same section byte for byte, enciphering
    // included.
    EXPECT_EQ(Bytes(out), bytes);
}

} // namespace
