// The statistics record: index routing, the free-ride run, the vehicle kind, the pages and
// formats, and the section with the counters the retail layout does not store.
#include "career_fixture.h"
#include "player_data/career_movie.h"
#include "player_data/enciphered_block.h"
#include "player_data/player_save.h"
#include "player_data/player_statistics.h"
#include "player_data/saved_driver.h"

#include <cstring>
#include <map>
#include <string>

namespace {

// SetVariable copies its text, while BindVariable keeps only the pointer. A bound entry therefore
// shows what the buffer holds when the test looks at it, and is usable only while that buffer
// lives.
class StatisticsMovie : public CareerMovie {
public:
    void SetVariable(const char* name, const char* value) override { values[name] = value; }
    void BindVariable(const char* name, const char* text) override { bound[name] = text; }
    std::map<std::string, std::string> values;
    std::map<std::string, const char*> bound;
};

// The hooks capture the fixture and read mode and carId at each call, so a test changes the game
// mode or the car by assigning the field. Id 1012 is the one bike; any other id is a car.
class StatisticsTest : public CareerRecordTest {
protected:
    StatisticsTest()
    {
        CareerTables& hooks = GetCareerHooks();
        hooks.gameMode = [this] { return mode; };
        hooks.currentCarId = [this] { return carId; };
        hooks.isBike = [](uint32_t id) { return id == 1012; };
    }
    int32_t mode = 1;
    uint32_t carId = 117;
    PlayerStatistics statistics;
};

TEST_F(StatisticsTest, AddRoutesCountersAndResultWordsOnly)
{
    statistics.Add(0, 3);
    statistics.Add(61, 4);
    // These lie outside both accepted ranges, counters 0 to 61 and result words 92 to 107, so the
    // 100 must show up nowhere.
    for (uint32_t ignored : {62u, 75u, 91u, 108u, 500u})
        statistics.Add(ignored, 100);
    // Result words come in pairs from 92, the win first: 98 = 92 + 2 * 3 is the win of pair 3 and
    // 99 its loss.
    statistics.Add(98, 2);
    statistics.Add(99, 1);
    EXPECT_EQ(statistics.GetCounter(0), 3u);
    EXPECT_EQ(statistics.GetCounter(61), 4u);
    EXPECT_EQ(statistics.GetResultWins(3), 2u);
    EXPECT_EQ(statistics.GetResultLosses(3), 1u);
    for (uint32_t pair = 0; pair < 8; ++pair)
        if (pair != 3) {
            EXPECT_EQ(statistics.GetResultWins(pair) + statistics.GetResultLosses(pair), 0u) << pair;
        }
    for (uint32_t i = 1; i < 61; ++i)
        EXPECT_EQ(statistics.GetCounter(i), 0u) << i;
    // This cup id lands in pair 3 as well, raising its wins from 2 to 3; the next id belongs to
    // pair 4.
    statistics.CountCupResult(0xC0C1, true, true);
    EXPECT_EQ(statistics.GetResultWins(3), 3u);
    statistics.CountCupResult(0xC0C2, false, false);
    EXPECT_EQ(statistics.GetResultLosses(4), 1u);
}

TEST_F(StatisticsTest, LeavingFreeRideRestartsTheRunAndKeepsTheLongest)
{
    statistics.AddDistance(3.0f);
    statistics.AddDistance(2.0f);
    EXPECT_FLOAT_EQ(statistics.GetLongestRun(), 5.0f);
    // A step outside free ride sets the current run to 0 and its own distance is dropped. The 1.0
    // after the return starts a new run, too short to replace the longest of 5.0.
    mode = 5;
    statistics.AddDistance(1.0f);
    EXPECT_FLOAT_EQ(statistics.GetCurrentRun(), 0.0f);
    mode = 1;
    statistics.AddDistance(1.0f);
    EXPECT_FLOAT_EQ(statistics.GetCurrentRun(), 1.0f);
    EXPECT_FLOAT_EQ(statistics.GetLongestRun(), 5.0f);
}

TEST_F(StatisticsTest, ACarChangeMakesTheNextStepDetermineTheKind)
{
    Driver driver;
    SavedExtraChallengesNotifier notifier(statistics);
    driver.AddNotifier(&notifier);
    // The kind is 0 while undetermined, 1 for a bike and 2 for a car. The step that determines it
    // adds nothing to that kind's distance, so 1.0 and 2.0 leave 2.0 car kilometres.
    statistics.AddDistance(1.0f); // determines: car
    statistics.AddDistance(2.0f);
    EXPECT_EQ(statistics.GetVehicleKind(), 2);
    EXPECT_FLOAT_EQ(statistics.GetCarKm(), 2.0f);
    carId = 1012;
    // The notification reaches the record through the notifier and puts the kind back to 0, so the
    // 4.0 that follows is spent on determining the bike.
    driver.Notify(1);
    EXPECT_EQ(statistics.GetVehicleKind(), 0);
    statistics.AddDistance(4.0f); // determines: bike, counts nothing
    statistics.AddDistance(5.0f);
    EXPECT_EQ(statistics.GetVehicleKind(), 1);
    EXPECT_FLOAT_EQ(statistics.GetBikeKm(), 5.0f);
    EXPECT_FLOAT_EQ(statistics.GetCarKm(), 2.0f);
}

TEST_F(StatisticsTest, PagesWrapAndValuesFormat)
{
    statistics.NextPage(); // closed: nothing
    EXPECT_EQ(statistics.GetPage(), 0);
    // The returned pointers stay valid because the map is static and its nodes do not move when
    // more texts are added; a repeated hashcode gets its first text again.
    GetCareerHooks().menuString = [](uint64_t hashcode) -> const char* {
        static std::map<uint64_t, std::string> texts;
        return texts.emplace(hashcode, "L" + std::to_string(hashcode)).first->second.c_str();
    };
    statistics.Add(2, 4);
    statistics.Add(1, 1);
    statistics.Add(3, 2);
    statistics.times[3].SetDouble(3725.9);
    StatisticsMovie movie;
    statistics.OpenPages(&movie);
    EXPECT_EQ(movie.values["/:stats_title"], "L56085810");
    EXPECT_STREQ(movie.bound["/:txt_field_02"], "\n4\n\n0\n\n0\n\n0\n\n3\n\n0\n");
    EXPECT_EQ(std::string(movie.bound["/:txt_field_01"]).substr(0, 12), "L57836810\n\nL");
    // There are twelve pages, 0 to 11, so stepping back from the first gives 11 and stepping on
    // from there gives 0.
    statistics.PreviousPage();
    EXPECT_EQ(statistics.GetPage(), 11);
    statistics.NextPage();
    EXPECT_EQ(statistics.GetPage(), 0);
    for (int i = 0; i < 3; ++i)
        statistics.NextPage();
    ASSERT_EQ(statistics.GetPage(), 3);
    EXPECT_NE(std::string(statistics.GetPageValues()).find("1:02'05\""), std::string::npos);

    char text[32];
    // 3725.9 seconds are 1 hour (3600), 2 minutes (120) and 5.9 seconds, whose fraction is cut
    // off, not rounded.
    PlayerStatistics::FormatTime(text, sizeof text, 3725.9);
    EXPECT_STREQ(text, "1:02'05\"");
    PlayerStatistics::FormatPercentage(text, sizeof text, 0, 0);
    EXPECT_STREQ(text, "0%");
    // The two numbers are the part and the rest, not the part and the total: 1 of 1 + 2 is 33.3,
    // shown as 33%. With both 0 the total is 0, and the text is 0% instead of a division by zero.
    PlayerStatistics::FormatPercentage(text, sizeof text, 1, 2);
    EXPECT_STREQ(text, "33%");
    PlayerStatistics::FormatShare(text, sizeof text, 5.0f, 0.0f);
    EXPECT_STREQ(text, "0.00");
}

TEST_F(StatisticsTest, TimeGoesByLevelActivityAndKind)
{
    statistics.level = 2;
    // This step already counts in times 0, 3 and 7, giving 1.0 + 2.0 = 3.0, but not in time 10,
    // which starts once the kind is known and so holds 2.0.
    statistics.AddTime(1.0f); // free ride: determines the kind
    statistics.AddTime(2.0f);
    EXPECT_DOUBLE_EQ(statistics.GetTime(0), 3.0);
    EXPECT_DOUBLE_EQ(statistics.GetTime(3), 3.0);
    EXPECT_DOUBLE_EQ(statistics.GetTime(7), 3.0);
    EXPECT_DOUBLE_EQ(statistics.GetTime(10), 2.0);
    mode = 4;
    statistics.AddTime(1.0f);
    EXPECT_DOUBLE_EQ(statistics.GetTime(10), 2.0);
}

TEST_F(StatisticsTest, EveryCounterSurvivesASaveAndARetailSectionStartsThemAtZero)
{
    // Each counter gets a different value, so two slots swapped between Write and Read would show.
    for (uint32_t i = 0; i < PlayerStatistics::kCounterCount; ++i)
        statistics.Add(i, int32_t(1000 + i));
    statistics.Add(92, 7);
    statistics.AddTime(90.0f);
    kaStore out;
    statistics.Write(out);
    const std::vector<uint8_t> bytes = Bytes(out);
    // Marker, 17 words, 11 doubles, 4 blocks, 16 result words, 45 plain words, marker.
    ASSERT_EQ(bytes.size(), 4u * (1 + 17 + 22 + 8 + 16 + 45 + 1));

    PlayerStatistics loaded;
    kaStore in;
    Load(in, bytes);
    loaded.Read(in);
    ASSERT_FALSE(in.has_error());
    for (uint32_t i = 0; i < PlayerStatistics::kCounterCount; ++i)
        EXPECT_EQ(loaded.GetCounter(i), 1000 + i) << i;
    EXPECT_EQ(loaded.GetResultWins(0), 7u);
    EXPECT_DOUBLE_EQ(loaded.GetTime(0), 90.0);

    // The retail game leaves the plain words 0: counters 17 on start again at 0, while
    // counter 16 is still found from its stored half.
    std::vector<uint8_t> retail = bytes;
    // The last 46 words are the 45 plain ones, counters 17 to 61, and the closing marker. The fill
    // stops 4 bytes before the end to keep that marker.
    std::fill(retail.end() - 4 * 46, retail.end() - 4, uint8_t(0));
    PlayerStatistics fromRetail;
    Load(in, retail);
    fromRetail.Read(in);
    EXPECT_EQ(fromRetail.GetCounter(15), 1015u);
    EXPECT_EQ(fromRetail.GetCounter(16), 1016u);
    for (uint32_t i = 17; i < PlayerStatistics::kCounterCount; ++i)
        EXPECT_EQ(fromRetail.GetCounter(i), 0u) << i;
}

TEST_F(StatisticsTest, CounterSixteenRoundTripsSaturatedAndReadsZeroFromARetailHalf)
{
    struct Case {
        int32_t value;
        uint32_t expected;
    };
    // The stored form of counter 16 holds at most 65535, so 70000 comes back as 65535 while
    // smaller values return unchanged.
    for (const Case& c : {Case{3, 3u}, Case{65535, 65535u}, Case{70000, 65535u}}) {
        PlayerStatistics saved;
        saved.Add(16, c.value);
        kaStore out;
        saved.Write(out);
        PlayerStatistics loaded;
        kaStore in;
        Load(in, Bytes(out));
        loaded.Read(in);
        EXPECT_EQ(loaded.GetCounter(16), c.expected) << c.value;
    }
    // A retail save stores the first half of the block of counters 16 and 17 there.
    kaStore out;
    PlayerStatistics().Write(out);
    std::vector<uint8_t> bytes = Bytes(out);
    EncipheredBlock retailBlock;
    // Both values differ from 0, so the 0 expected below cannot simply be one of them read back.
    retailBlock.SetWords(5, 9);
    const uint32_t half = retailBlock.StoredWord(0);
    // Word 0 is the marker and words 1 to 17 belong to counters 0 to 16, so counter 16 sits at
    // byte 68.
    std::memcpy(bytes.data() + 4 * 17, &half, 4);
    PlayerStatistics loaded;
    kaStore in;
    Load(in, bytes);
    loaded.Read(in);
    EXPECT_EQ(loaded.GetCounter(16), 0u);
}

// The career's frame records the top speed of the player's car, on the ground and once the car
// has run for a second since its last reset; without a car nothing changes.
TEST_F(StatisticsTest, TheCareersFrameRecordsTheTopSpeedOnTheGroundAfterTheFirstSecond)
{
    float speed = 0.0f, runTime = 0.0f;
    bool grounded = false, present = true;
    GetCareerHooks().playerVehicleMotion = [&](float& s, uint32_t& car, bool& g, float& r) {
        s = speed;
        car = 117;
        g = grounded;
        r = runTime;
        return present;
    };
    struct Case {
        float speed;
        bool grounded;
        float runTime;
        float top;
    };
    // One save runs through all the cases, so the top speed carries over: 0 after half a second, 0
    // in the air, then 150, still 150 after a slower 120, and finally 180.
    PlayerSave save;
    for (const Case& c : {Case{150.0f, true, 0.5f, 0.0f}, Case{150.0f, false, 5.0f, 0.0f}, Case{150.0f, true, 5.0f, 150.0f},
                          Case{120.0f, true, 5.0f, 150.0f}, Case{180.0f, true, 1.5f, 180.0f}}) {
        speed = c.speed;
        grounded = c.grounded;
        runTime = c.runTime;
        save.Update(0.016f);
        EXPECT_FLOAT_EQ(save.GetStatistics().GetTopSpeed(), c.top) << c.speed << " " << c.grounded << " " << c.runTime;
    }
    // The hook still fills in 300 but returns false, so its values must be ignored and 180 stays.
    present = false;
    speed = 300.0f;
    save.Update(0.016f);
    EXPECT_FLOAT_EQ(save.GetStatistics().GetTopSpeed(), 180.0f);
}

} // namespace

TEST_F(StatisticsTest, ABoughtCarCountsInItsGroupsClassAndOneNotBoughtOrOfAnUnknownGroupInNone)
{
    GetCareerHooks().carCategory = [](uint32_t id) -> uint64_t { return id == 117 ? 77800264 : id == 1012 ? 73900264 : 5; };
    const struct {
        uint32_t carId;
        bool bought, variant;
        uint32_t counter, classCounter; // the class counter 0: none
    } cases[] = {
        {117, true, false, 2, 16}, // a car of the class of counter 16
        {1012, true, true, 1, 8},  // a bike's variant
        {118, true, false, 2, 0},  // a group of no known class
        {117, false, false, 6, 0}, // not bought: no class
    };
    for (const auto& c : cases) {
        // A new record for each row keeps the counts apart.
        PlayerStatistics fresh;
        fresh.CountCarPurchase(c.carId, c.bought, c.variant);
        // The sum shows that no other counter moved: 2 when the class is counted too, otherwise 1.
        // Bought car 117, for example, raises counters 2 and 16.
        uint32_t counted = 0;
        for (uint32_t i = 0; i < 61; ++i)
            counted += fresh.GetCounter(i);
        EXPECT_EQ(fresh.GetCounter(c.counter), 1u) << c.carId;
        if (c.classCounter)
            EXPECT_EQ(fresh.GetCounter(c.classCounter), 1u) << c.carId;
        EXPECT_EQ(counted, c.classCounter ? 2u : 1u) << c.carId;
    }
    GetCareerHooks().carCategory = nullptr;
}
