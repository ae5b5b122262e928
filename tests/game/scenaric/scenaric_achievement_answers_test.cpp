// What the achievement checks read from the scenario service once it is installed: the
// world spot table's races and dealers and the extra challenges by type; and the spots'
// career facts (level, ranking) read from the player data.
#include "core/name_hash.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_extra_challenge.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/spots.h"
#include "player_data/achievement_checks.h"
#include "player_data/achievements_data.h"
#include "player_data/challenge_states.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/saved_misc.h"
#include "player_data/saved_ranking.h"
#include "player_data/saved_road_discovery.h"
#include "support/entity_record_writer.h"
#include "support/memory_bank_files.h"
#include "support/scenario_bank_writer.h"
#include "support/spot_table_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using testsupport::MainSpot;

constexpr uint64_t kScenAchEmptyDealer = 0x31;

MainSpot ScenAchSpot(uint64_t key, uint8_t kind, uint8_t sub, uint16_t road = 0, uint8_t segment = 0)
{
    MainSpot spot{key, "", 0.0f, 0.0f, kind};
    spot.subKind = sub;
    spot.road = road;
    spot.segment = segment;
    return spot;
}

struct ScenAchCheckResult {
    uint32_t rowKey;
    uint32_t progress, total;
};

} // namespace

TEST(ScenaricAchievementAnswers, TheChecksCountTheServicesRacesDealersAndExtraChallenges)
{
    testsupport::MemoryBankFiles files;
    ScenaricBank::fileSource = &files;
    GetAchievementWorld() = AchievementWorld{};
    GSScenaric service;
    ASSERT_TRUE(service.Init(nullptr));
    ASSERT_TRUE(GetAchievementWorld().spotCount && GetAchievementWorld().extraChallengeCount);
    // The car shops are the database's answer; a dealer without cars is left out.
    GetAchievementWorld().dealerOffersCars = [](uint64_t key) { return key != kScenAchEmptyDealer; };

    const uint64_t paintDeluxe = ComputeNameKey("RSFE0040");
    std::vector<MainSpot> spots = {
        ScenAchSpot(0x10, 7, 0x00),          // solo time attack, gold
        ScenAchSpot(0x11, 7, 0x30),          // solo race, silver
        ScenAchSpot(0x12, 7, 0x31),          // multi-player race, gold
        ScenAchSpot(0x13, 7, 0xF0),          // solo without sub-kind, no result
        ScenAchSpot(paintDeluxe, 7, 0x10),   // solo speed, gold
        ScenAchSpot(0x20, 0, 0),             // a house
        ScenAchSpot(0x30, 1, 0, 5, 3),       // dealer on a discovered segment
        ScenAchSpot(kScenAchEmptyDealer, 1, 0, 5, 4),
        ScenAchSpot(0x32, 1, 0, 6, 3),       // dealer on an undiscovered segment
        ScenAchSpot(0x33, 1, 0),             // dealer off the road network
    };
    std::sort(spots.begin(), spots.end(), [](const MainSpot& a, const MainSpot& b) { return a.key < b.key; });
    const std::vector<uint8_t> entry = testsupport::WriteSpotTableEntry(testsupport::WriteMainSpotTable(spots));
    service.GetSpotTables().world.Attach(entry.data(), uint32_t(entry.size()));

    // The first convoy is a challenge of number 7: its entry of the item table says whether
    // it is done.
    EntityExtraChallenge convoyA;
    convoyA.challengeIndex = 7;
    Entity convoyB, hitchHiker, other;
    Entity* entities[4] = {&convoyA, &convoyB, &hitchHiker, &other};
    const uint32_t codes[4] = {testsupport::EntityTypeCode("CVOY"), testsupport::EntityTypeCode("CVOY"),
                               testsupport::EntityTypeCode("HIHI"), testsupport::EntityTypeCode("CARP")};
    std::vector<uint8_t> headers[4];
    for (int i = 0; i < 4; ++i) {
        testsupport::EntityRecordSpec spec;
        spec.name = "ExtraChallenge0";
        spec.typeCode = codes[i];
        headers[i] = testsupport::WriteEntityHeader(spec, 5);
        entities[i]->record = headers[i].data() + 16;
    }
    testsupport::SetArrayElements(service.extraChallengeBank->entities,
                                  {{1, &convoyA}, {2, &hitchHiker}, {3, &other}, {4, &convoyB}});

    SavedMisc misc;
    SavedRanking ranking;
    ranking.BindMisc(&misc);
    for (uint64_t key : {uint64_t(0x10), uint64_t(0x12), paintDeluxe})
        ranking.UpdateLowest(key, 1, 10.0f);
    ranking.UpdateLowest(0x11, 2, 10.0f);
    SavedRoadDiscovery roads;
    roads.MarkSegment(5, 3);
    SavedItemTable items;
    items.flags[7] |= SavedItemTable::kCompleted;
    AchievementsData data;
    AchievementCareer career;
    career.ranking = &ranking;
    career.roads = &roads;
    career.items = &items;
    data.BindCareer(career);

    const ScenAchCheckResult cases[] = {
        {54736935, 3, 5}, // golds of every cup
        {55736935, 2, 4}, // golds of the solo cups
        {58736935, 0, 4}, // all solo golds: the race and the one without sub-kind are not
        {59736935, 1, 1}, // all solo time attacks
        {60736935, 0, 1}, // all solo races
        {61736935, 1, 1}, // all solo speed runs
        {56136935, 1, 1}, // the paint-deluxe challenge
        {59936935, 0, 1}, // the geek challenge is no spot of the table
        {57136935, 2, 3}, // dealers with cars: the discovered one and the one off the network
        {55136935, 0, 2}, // all convoys: one of the two is done
        {63036935, 0, 1}, // hitch-hikers
        {62036935, 1, 0}, // shopping: nothing to do is done
        {57736935, 1, 3}, // every extra challenge
    };
    for (const ScenAchCheckResult& c : cases) {
        const auto check = CreateAchievementCheck(c.rowKey);
        ASSERT_TRUE(check) << c.rowKey;
        uint32_t total = 99;
        EXPECT_EQ(check->Progress(data, &total), c.progress) << AchievementKindName(c.rowKey);
        EXPECT_EQ(total, c.total) << AchievementKindName(c.rowKey);
    }
    // The flagged count reads the same entries (here put in place without a career).
    gPlayerChallengeStates.states.assign(8, 0);
    EXPECT_EQ(service.CountExtraChallengesFlagged(testsupport::EntityTypeCode("CVOY")), 0);
    gPlayerChallengeStates.states[7] = PlayerChallengeStates::kFlagged;
    EXPECT_EQ(service.CountExtraChallengesFlagged(testsupport::EntityTypeCode("CVOY")), 1);
    EXPECT_EQ(service.CountExtraChallengesFlagged(testsupport::EntityTypeCode("HIHI")), 0);
    gPlayerChallengeStates.states.clear();

    uint32_t total = 0;
    const auto convoys = CreateAchievementCheck(55136935);
    EXPECT_EQ(convoys->DisplayProgress(data, &total), 1u) << "the page counts the numbered convoy";
    const auto allSolo = CreateAchievementCheck(58736935);
    EXPECT_EQ(allSolo->DisplayProgress(data, &total), 2u) << "the page counts the solo golds";

    testsupport::SetArrayElements(service.extraChallengeBank->entities, {});
    service.GetSpotTables().world.Clear();
    service.Release();
    EXPECT_FALSE(GetAchievementWorld().spotCount) << "a released service answers no spot";
    EXPECT_FALSE(GetAchievementWorld().extraChallengeCount);
    GetAchievementWorld() = AchievementWorld{};
    ScenaricBank::fileSource = nullptr;
}

TEST(ScenaricAchievementAnswers, TheSpotsReadTheLevelAndTheRankingOfTheCareer)
{
    const SpotTestSeam saved = std::exchange(gSpotTestSeam, SpotTestSeam{});
    GSPlayerData* previous = std::exchange(gpPlayerData, nullptr);
    const uint64_t key = ComputeNameKey("RACE0001");
    EXPECT_EQ(SpotPlayerLevel(), 0) << "no career";
    EXPECT_EQ(SpotSavedRanking(key), -1);
    {
        GSPlayerData service;
        ASSERT_EQ(gpPlayerData, &service);
        service.Init(nullptr);
        IPlayerData& career = *service.Get();
        auto check = CreateAchievementCheck(53936935);
        check->points = 130;
        check->locked = false;
        career.GetAchievements().Checks().push_back(std::move(check));
        EXPECT_EQ(SpotPlayerLevel(), 2) << "130 points";

        const MainSpot race = ScenAchSpot(key, 7, 0x30);
        const std::vector<uint8_t> record = testsupport::WriteMainSpotTable({race});
        SpotFilterBlock block;
        SpotData::FillFilterBlock(record.data(), &block);
        EXPECT_EQ(block.challengeBits & 0x60u, 0x40u) << "no gold yet";
        career.GetRanking().UpdateLowest(key, 1, 10.0f);
        EXPECT_EQ(SpotSavedRanking(key), 1);
        SpotData::FillFilterBlock(record.data(), &block);
        EXPECT_EQ(block.challengeBits & 0x60u, 0x20u) << "the gold of the career";

        // A hook set answers instead of the career.
        gSpotTestSeam.playerLevel = [] { return 4; };
        EXPECT_EQ(SpotPlayerLevel(), 4);
        gSpotTestSeam.playerLevel = nullptr;
        service.Release();
    }
    gSpotTestSeam = saved;
    gpPlayerData = previous;
}
