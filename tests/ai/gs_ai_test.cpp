// The AI service's road map from the level's world bank: its two retail road-network streams
// converted and bound once, kept by the service until its release, and every stream that
// binds nothing.
#include "ai/gs_ai.h"

#include "filesystem/bank.h"
#include "support/bnk_writer.h"
#include "support/log_capture.h"
#include "support/memory_bank_files.h"
#include "support/roadmap_stream_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A parsed level bank of the given entries (the bank keeps its own copy of the file).
struct AiLevelBank {
    // Declared before the bank, which is loaded from it, so that it is destroyed after the bank.
    testsupport::MemoryBankFiles files;
    Bank bank;

    explicit AiLevelBank(const std::vector<testsupport::BnkEntrySpec>& entries)
    {
        files.files["level.bnk"] = testsupport::WriteBnk(entries);
        testsupport::StderrLog quiet; // the plain bank reports that it picks no content
        // A non-fatal check, since the fatal ones of the test library return from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(bank.Load(&files, "level.bnk"));
    }
};

// Builds the bank's entries with either road stream left out on request, which gives the
// incomplete banks of the second test.
std::vector<testsupport::BnkEntrySpec> RoadEntries(const testsupport::RoadmapStreams& streams, bool map = true,
                                                   bool details = true)
{
    // An entry that is no road stream is always present, so a bank without the two streams is
    // still not an empty one.
    std::vector<testsupport::BnkEntrySpec> entries = {{"level/notes.bin", 4, 26, {0, 0, 0, 0}}};
    if (map)
        entries.push_back({"level/roadmap.bin", 12, 0, streams.roadMap});
    if (details)
        entries.push_back({"level/roaddetails.bin", 12, 1, streams.details});
    return entries;
}

// The capture starts after the bank has been built and parsed, so the text holds just what the
// service writes while it looks at the bank. An empty string therefore means that it kept silent.
std::string LevelBankLog(GSAI& ai, AiLevelBank& level)
{
    testsupport::StderrLog log;
    ai.OnLevelBankLoaded(level.bank);
    return log.Stop();
}

} // namespace

TEST(AiServiceLevelBank, BindsTheLevelRoadNetworkOnceAndFreesItAtRelease)
{
    auto service = std::make_unique<GSAI>();
    GSAI& ai = *service;
    ai.Install();
    AiLevelBank grid(RoadEntries(testsupport::WriteRoadmapStreams(testsupport::GridNetwork(3, 3))));
    const std::string log = LevelBankLog(ai, grid);
    EXPECT_NE(log.find("[LOG]   ai/gs_ai.cpp:"), std::string::npos) << log;
    // The 3 by 3 grid has 12 roads and the 2 by 2 grid 4, so the count tells which of the two
    // banks is bound.
    EXPECT_NE(log.find(">> AI roadmap loaded (12 roads)\n"), std::string::npos) << log;
    ASSERT_EQ(AiLoadedRoadMap(), &ai.roadMap);
    EXPECT_EQ(ai.roadMap.RoadCount(), 12);
    EXPECT_TRUE(ai.roadMap.DetailsLoaded());
    // Road 12 is the last of the twelve, as ids count from 1; having its bucket shows that the
    // buckets were sized for the whole map.
    ASSERT_NE(ai.roadBuckets.GetRoadBucket(12), nullptr);

    // The service keeps the converted images: the bank may go.
    grid.bank.Unload();
    // Read after the bank was unloaded: a map that still pointed into the bank's memory would fail
    // here.
    ASSERT_NE(ai.roadMap.GetRoad(12), nullptr);
    EXPECT_EQ(ai.roadMap.GetRoad(12)->id, 12u);

    // A loaded map stays: a second level bank is not looked at.
    AiLevelBank small(RoadEntries(testsupport::WriteRoadmapStreams(testsupport::GridNetwork(2, 2))));
    // Neither a success line nor an error is written, and the count stays at 12 instead of falling
    // to 4.
    EXPECT_EQ(LevelBankLog(ai, small), "");
    EXPECT_EQ(ai.roadMap.RoadCount(), 12);

    // Released, the map goes with its images; the next level binds anew.
    ai.Release();
    EXPECT_EQ(AiLoadedRoadMap(), nullptr);
    EXPECT_EQ(ai.roadMap.RoadCount(), 0);
    // The same service is installed a second time, and the bank it ignored above is now the one it
    // binds.
    ai.Install();
    EXPECT_NE(LevelBankLog(ai, small).find("AI roadmap loaded (4 roads)"), std::string::npos);
    EXPECT_EQ(ai.roadMap.RoadCount(), 4);
}

TEST(AiServiceLevelBank, MissingOrDamagedStreamsBindNothing)
{
    const testsupport::RoadmapStreams good = testsupport::WriteRoadmapStreams(testsupport::GridNetwork(2, 2));
    testsupport::RoadmapStreams shortMap = good, shortDetails = good;
    // The other stream stays whole in each damaged pair, so a failure can be put down to the one
    // that was cut.
    shortMap.roadMap.resize(43);
    shortDetails.details.resize(shortDetails.details.size() / 2);
    const char* const kFailed = "[ERROR] ai/gs_ai.cpp:";
    struct Case {
        const char* what;
        std::vector<testsupport::BnkEntrySpec> entries;
        bool failed; // false: silently nothing
    } cases[] = {
        {"no road network", RoadEntries(good, false, false), false},
        {"the roadmap without its details", RoadEntries(good, true, false), false},
        {"the details without their roadmap", RoadEntries(good, false, true), false},
        {"a truncated roadmap", RoadEntries(shortMap), true},
        {"truncated details", RoadEntries(shortDetails), true},
    };
    // Each case has a service of its own; a map left from an earlier case would make the service
    // skip the bank and hide the result.
    for (const Case& c : cases) {
        auto service = std::make_unique<GSAI>();
        GSAI& ai = *service;
        ai.Install();
        AiLevelBank level(c.entries);
        const std::string log = LevelBankLog(ai, level);
        EXPECT_EQ(AiLoadedRoadMap(), nullptr) << c.what;
        EXPECT_EQ(ai.roadMap.RoadCount(), 0) << c.what;
        // A bank lacking one or both streams is treated as a level without a road network and is
        // not an error; only streams that are present but cannot be converted are reported.
        if (!c.failed) {
            EXPECT_EQ(log, "") << c.what;
            continue;
        }
        // The converter's own line, then the service's.
        const size_t failed = log.find(kFailed);
        EXPECT_NE(log.find("[ERROR] ai/roadmap_upgrader"), std::string::npos) << c.what << "\n" << log;
        // Fatal, because the comparison below searches from this position, and a position of npos
        // would make it throw instead of fail.
        ASSERT_NE(failed, std::string::npos) << c.what << "\n" << log;
        // Compares from the ">>" up to the end of the log, so the service's message must also be
        // the last thing written.
        EXPECT_EQ(log.compare(log.find(">>", failed), std::string::npos, ">> Failed to upgrade the AI roadmap!\n"), 0)
            << c.what << "\n" << log;
        EXPECT_EQ(log.find("AI roadmap loaded"), std::string::npos) << c.what;
    }
}

TEST(AiServiceTrafficLights, PhasesOfTwentySecondsInGroupsOfTwoThreeFour)
{
    auto service = std::make_unique<GSAI>();
    GSAI& ai = *service;
    ai.Install();
    // A value the service would not write, so that the check after the call shows the time
    // untouched when no light is found.
    float time = -1.0f;
    EXPECT_EQ(ai.GetTrafficLightState(0, &time), GSAI::kLightOff) << "no road map";
    EXPECT_EQ(time, -1.0f);
    testsupport::RoadNetworkSpec spec = testsupport::GridNetwork(2, 2);
    // Five lights split as 2 + 3. A group's cycle is 20 seconds for each of its lights, hence 40
    // and 60 here.
    spec.headerWord = 5; // lights 0-1 in a group of two, 2-4 in a group of three
    AiLevelBank level(RoadEntries(testsupport::WriteRoadmapStreams(spec)));
    LevelBankLog(ai, level);
    // Fatal, since the cases below mean nothing if the number of lights did not survive the
    // conversion.
    ASSERT_EQ(ai.roadMap.HeaderWord(), 5u);

    struct Case {
        int32_t light;
        float time;
        int32_t state;
    } cases[] = {
        {0, 0.0f, GSAI::kLightGreen},   {0, 14.999f, GSAI::kLightGreen}, {0, 15.0f, GSAI::kLightAmber},
        {0, 19.999f, GSAI::kLightAmber}, {0, 20.0f, GSAI::kLightRed},    {0, 39.999f, GSAI::kLightRed},
        {0, 40.0f, GSAI::kLightGreen},  {1, 0.0f, GSAI::kLightRed},      {1, 25.0f, GSAI::kLightGreen},
        {2, 0.0f, GSAI::kLightGreen},   {2, 20.0f, GSAI::kLightRed},     {2, 59.999f, GSAI::kLightRed},
        {2, 60.0f, GSAI::kLightGreen},  {4, 41.0f, GSAI::kLightGreen},   {4, 57.0f, GSAI::kLightAmber},
        {5, 0.0f, GSAI::kLightOff},     {-1, 0.0f, GSAI::kLightOff},
    };
    // Each light has its turn of 20 seconds, 15 green and 5 amber, and is red for the rest of the
    // cycle; a boundary belongs to the phase it begins. Light 4 is third in its group, so its turn
    // starts at 40: at 41 it is 1 second in and green, at 57 it is 17 in and amber. Lights 5 and
    // -1 lie outside the map's five and are off.
    for (const Case& c : cases) {
        ai.gameTime = c.time;
        EXPECT_EQ(ai.GetTrafficLightState(c.light, &time), c.state) << "light " << c.light << " at " << c.time;
    }
    ai.gameTime = 12.5f;
    // For a light that exists the time is written too; 12.5 is within the first cycle.
    ai.GetTrafficLightState(0, &time);
    EXPECT_FLOAT_EQ(time, 12.5f);
}
