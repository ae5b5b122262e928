// Seeds of the save readers: a whole career file (reader 13) and an achievements section with
// three check states before the statistics marker (reader 12).
#include "fuzz_seeds.h"

#include "support/save_writer.h"

RUVANE_FUZZ_SEEDS(save_sections_fuzz)
{
    const uint32_t key[4] = {};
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
