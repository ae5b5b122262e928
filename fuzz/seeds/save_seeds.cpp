// Seeds of the save readers, one for each reader the first byte picks: the profile list, the
// common data (enciphered as stored), the career's sections, an achievements section with three
// check states before the statistics marker, and a whole career file. A career file is a
// quarter of a megabyte whatever it holds; with the sections as seeds of their own, each reader
// is explored from a small input of its own, not only from a career's mutations.
#include "fuzz_seeds.h"

#include "support/save_writer.h"

namespace {

void EmitSaveSeed(const FuzzSeedEmit& emit, uint8_t reader, std::vector<uint8_t> bytes)
{
    bytes.insert(bytes.begin(), reader);
    emit(bytes);
}

} // namespace

RUVANE_FUZZ_SEEDS(save_sections_fuzz)
{
    const uint32_t key[4] = {};
    EmitSaveSeed(emit, 0, testsupport::ProfileListFile({"Alice", "Bob"}, testsupport::ProfileKey("Bob")));
    testsupport::CommonDataSpec common;
    common.language = "GB";
    common.nickname = "Seed";
    common.bindings = {{.action = "CAR_ACCEL", .control = "Keyboard", .display = "Z"}};
    std::vector<uint8_t> commonImage = testsupport::CommonDataImage(common);
    testsupport::EncipherSaveImage(commonImage, key);
    EmitSaveSeed(emit, 1, commonImage);
    EmitSaveSeed(emit, 2, testsupport::MiscSection({{"Version", "2"}, {"Intro", "1"}}));
    EmitSaveSeed(emit, 3, testsupport::ItemTableSection({{1, 117}, {3, 118}}, 0));
    EmitSaveSeed(emit, 4,
                 testsupport::RankingSection({{.key = 42, .rank = 1, .value = 61.5f, .splitCount = 2, .splitIndex = 0}},
                                             {100, 200}, key));
    EmitSaveSeed(emit, 5, testsupport::DriverSection({.name = "Seed", .money = 5000, .clubName = "Club"}, key));
    EmitSaveSeed(emit, 6, testsupport::GarageSection({{.carId = 117, .uniqueId = 1, .house = 7}}, key));
    EmitSaveSeed(emit, 7, testsupport::CarReserveSection(11, 2000, 117, 0));
    testsupport::StatisticsSectionSpec statistics;
    statistics.counters[0] = 3;
    statistics.times[0] = 12.5;
    EmitSaveSeed(emit, 8, testsupport::StatisticsSection(statistics, key));
    EmitSaveSeed(emit, 9, testsupport::MailboxSection({{.title = "Seed", .text = "Hello", .language = "GB"}}));
    EmitSaveSeed(emit, 10, testsupport::NewsListSection(1, 1, {{.id = 5, .used = 1, .date = 9000}}, {{.id = 6, .used = 1}}));
    EmitSaveSeed(emit, 11, testsupport::RoadDiscoverySection({{3, 0xF0}}, key));
    testsupport::CareerFileSpec spec;
    spec.driver.name = "Seed";
    spec.driver.money = 5000;
    spec.garage = {{.carId = 117, .uniqueId = 1}};
    spec.misc = {{"Version", "2"}};
    spec.tutorial = std::vector<uint8_t>(8, 0);
    std::vector<uint8_t> career = testsupport::CareerFileImage(spec, key);
    career.insert(career.begin(), 13);
    emit(career);

    testsupport::AchievementsSectionSpec achievements;
    achievements.withChecks = true;
    achievements.checkStates = {1, 0, 1};
    std::vector<uint8_t> section = testsupport::AchievementsSection(achievements, key);
    section.insert(section.begin(), 12);
    section.insert(section.end(), {0, 0, 0xC1, 0x03});
    emit(section);
}
