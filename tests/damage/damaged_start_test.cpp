// Starts of the sample game, each on a folder where one file the start reads is damaged (cut,
// emptied, flipped with its bank's checksums sealed again, words set past the end or to huge
// counts): the program neither crashes, nor reports to a sanitizer, nor hangs; it reads the
// file (a line of its log names it) and goes on to the step the start plays to, or ends on its
// own; and a save it could not read is still there as it was. The steps: free ride; the shop
// started alone; the drive from free ride into the dealer ahead and its shop; the time attack
// and the solo race of the mission mode.
#include "damage/file_damage.h"
#include "support/free_ride_drive.h"
#include "support/game_process.h"
#include "support/log_lines.h"
#include "support/police_sample.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "support/x_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <ostream>
#include <vector>

namespace {

using damagesweep::Damage;

// The step a damaged start plays to, and so the files it reads.
enum class SweptStep {
    kFreeRide,   // "-freeride": the world, the cars, the AI, the settings and the saves
    kShop,       // "-gm 4": the shop without a spot, its interior, movie and cinematics
    // Free ride, then the drive into the dealer ahead and ENTER at its prompt: the spot's bank,
    // its showroom and the car it sells (the database, whose damage can take the dealer away,
    // is damaged in the free-ride start).
    kDealer,
    kTimeAttack, // "-gm 5": the folder's time attack, its check points and HUD
    kRace,       // "-gm 5" on the folder's solo race against two AI opponents
};

// A file of the sample folder that a start to its step reads.
struct SweptFile {
    const char* path;
    SweptStep step = SweptStep::kFreeRide;
    // Text files are damaged by cuts and flips alone: they hold no words to set.
    bool text = false;
    // A save: a start that could not read it must leave it as it was.
    bool save = false;
    // The profile whose start reads it (the folder's default profile when null).
    const char* profile = nullptr;
};

const SweptFile kSweptFiles[] = {
    {"EURO/BNK/scenarics/Missions/scworld.bnk"},
    {"EURO/BNK/scenarics/Packs/pack_spots.bnk"},
    {"EURO/BNK/Level/Level_0/RidedSpt.bnk"},
    {"EURO/BNK/Level/Level_0/Rided.bnk"},
    {"EURO/BNK/Level/Level_0/CommonWorld.bnk"},
    {"EURO/BNK/Level/Level_0/Area-7/Area-7-8/Area-7-8.bnk"},
    {"EURO/BNK/Level/Level_0/Area-7/Area-7-8/Sector-7-8-6-4.bnk"},
    {"EURO/BNK/Vehicules/Default.bnk"},
    {"EURO/BNK/Physics/tires.bnk"},
    {"EURO/BNK/DataBase/DB.bnk"},
    {"EURO/BNK/DataBase/AIConfig.xml", SweptStep::kFreeRide, true},
    {"EURO/BNK/DataBase/AIBotPers.xml", SweptStep::kFreeRide, true},
    {"EURO/BNK/DataBase/Cameras.bin"},
    {"EURO/BNK/Sound/Physics/SFXConfig.bin"},
    {"EURO/BNK/Frontend/HiRes/HUD.bnk"},
    {"ZeruDU.ini", SweptStep::kFreeRide, true},
    {"DevicesPC.ini", SweptStep::kFreeRide, true},
    {"Documents/Varossa/savegame/ProfileList.dat", SweptStep::kFreeRide, false, true},
    {"Documents/Varossa/savegame/Career/playersave/commondt.sav", SweptStep::kFreeRide, false, true, "Career"},
    {"Documents/Varossa/savegame/Career/playersave/playersave", SweptStep::kFreeRide, false, true, "Career"},
    {"EURO/BNK/Interior/ICD_15B.bnk", SweptStep::kShop},
    {"EURO/BNK/Frontend/HiRes/SHOPS.bnk", SweptStep::kShop},
    {"EURO/BNK/scenarics/Cinematics/car_dealer.bnk", SweptStep::kShop},
    {"EURO/BNK/Level/Level_0/Spots/CD_SAMPL.bnk", SweptStep::kDealer},
    {"EURO/BNK/Interior/ID_SAMPL.bnk", SweptStep::kDealer},
    {"EURO/BNK/Vehicules/alpha_rs.bnk", SweptStep::kDealer},
    {"EURO/BNK/IGE/SAMPLETA.IGE", SweptStep::kTimeAttack},
    {"EURO/BNK/scenarics/Packs/pack_cp_virtual.bnk", SweptStep::kTimeAttack},
    {"EURO/BNK/Frontend/HiRes/HUD_CHA.bnk", SweptStep::kTimeAttack},
    {"EURO/BNK/IGE/SAMPLERA.IGE", SweptStep::kRace},
};

const Damage kBinaryDamages[] = {Damage::kCutHalf, Damage::kCutHeader, Damage::kCutLastByte, Damage::kEmpty,
                                 Damage::kFlipped, Damage::kFlippedTables, Damage::kPastEnd, Damage::kHugeCounts};
const Damage kTextDamages[] = {Damage::kCutHalf, Damage::kCutHeader, Damage::kEmpty, Damage::kFlipped};

// A row of the file table and the damage done to it.
struct SweptStart {
    size_t file = 0;
    Damage damage = Damage::kEmpty;
};

// The parameter as the test's listing shows it (no dots: the test summary reads the listing).
void PrintTo(const SweptStart& start, std::ostream* out)
{
    *out << "file " << start.file << " " << damagesweep::DamageName(start.damage);
}

std::vector<SweptStart> SweptStarts(SweptStep step)
{
    std::vector<SweptStart> starts;
    for (size_t file = 0; file < std::size(kSweptFiles); ++file) {
        if (kSweptFiles[file].step != step)
            continue;
        if (kSweptFiles[file].text)
            for (Damage damage : kTextDamages)
                starts.push_back({file, damage});
        else
            for (Damage damage : kBinaryDamages)
                starts.push_back({file, damage});
    }
    return starts;
}

std::string SweptStartName(const testing::TestParamInfo<SweptStart>& info)
{
    std::string name = std::filesystem::path(kSweptFiles[info.param.file].path).filename().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name + "_" + damagesweep::DamageName(info.param.damage);
}

std::vector<uint8_t> ReadSweptBytes(const std::filesystem::path& path)
{
    const std::string text = testsupport::ReadWholeFile(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::string LowerSwept(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Makes the sample folder at `path` start as the step needs.
bool PrepareSweptFolder(SweptStep step, const std::string& path)
{
    switch (step) {
    case SweptStep::kDealer:
        // No traffic car stands in the way of the drive, and the car moves by the frames the
        // drive sees: on its thread the physics would run on through a loaded machine's
        // seconds-long frames with "Up" held, and the car race past the dealer before the
        // drive read its speed.
        return testsupport::EmptySampleTrafficZones(path) && testsupport::UseSamplePhysicsInFrames(path, 60);
    case SweptStep::kRace:
        return testsupport::UseSampleRace(path);
    default:
        return true;
    }
}

std::vector<std::string> SweptArguments(SweptStep step)
{
    switch (step) {
    case SweptStep::kShop: return {"-gm", "4"};
    case SweptStep::kTimeAttack:
    case SweptStep::kRace: return {"-gm", "5"};
    default: return {"-freeride"};
    }
}

// Plays the start to its step's end while the program runs: true once it is there; false, with
// what it waited for in vain in `failed`, when the program ended or a wait missed the deadline.
bool PlaySweptStep(SweptStep step, pid_t game, const testsupport::TempDir& dir, std::string& failed)
{
    const auto wait = [&](const std::string& text) {
        failed = text;
        return testsupport::WaitForFileTextWhileRunning(game, dir, "damaged.log", text);
    };
    switch (step) {
    case SweptStep::kFreeRide:
        // Free ride's first frames set its audio mix: the start went on past the damage.
        return wait("Audio mix state for game mode 1");
    case SweptStep::kShop:
        return wait("Audio mix state for game mode 4");
    case SweptStep::kTimeAttack:
    case SweptStep::kRace: {
        // The mission's first frames set its audio mix; it then plays on for frames, each of which
        // logs the car's speed. A mission file read as damaged leaves the mission's parameters at
        // their defaults and its entities unread: the mission runs on, waiting for the player.
        if (!wait("Audio mix state for game mode 5"))
            return false;
        const auto frames = [&] { return testsupport::CountOf(dir.ReadFile("damaged.log"), ">> Speed:"); };
        const size_t first = frames();
        failed = "30 frames of the mission";
        return testsupport::WaitWhileRunning(game, failed, [&] { return frames() >= first + 30; });
    }
    case SweptStep::kDealer: {
        if (!wait("Player car arrived at "))
            return false;
        failed = "the program's window";
        const std::string window = testsupport::WaitForProgramWindow(game);
        if (window.empty())
            return false;
        const auto log = [&] { return dir.ReadFile("damaged.log"); };
        if (!testsupport::CreepIntoPrompt(game, window, log, "Enter prompt for carDealer", failed, {.framePhysicsSeconds = 5.0f / 60.0f}))
            return false;
        const char* const shop = "Switching to game mode 'SHOP'...";
        failed = shop;
        if (!testsupport::HoldKeyUntil(window, "Return", shop, [&] {
                return testsupport::GameProcessEnded(game) || log().find(shop) != std::string::npos;
            }) ||
            testsupport::GameProcessEnded(game))
            return false;
        return wait("Audio mix state for game mode 4");
    }
    }
    return false;
}

class DamagedStart : public testing::TestWithParam<SweptStart> {};

TEST_P(DamagedStart, NeitherCrashesNorHangsAndNamesTheFile)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    const SweptFile& swept = kSweptFiles[GetParam().file];
    const Damage damage = GetParam().damage;
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    ASSERT_TRUE(PrepareSweptFolder(swept.step, dir.Path().string()));
    const std::filesystem::path file = dir.Path() / swept.path;
    const std::vector<uint8_t> original = ReadSweptBytes(file);
    ASSERT_FALSE(original.empty()) << swept.path;
    const std::vector<uint8_t> damaged = damagesweep::DamageFile(original, damage);
    if (damage != Damage::kCutLastByte && damage != Damage::kEmpty && damage != Damage::kCutHalf) {
        ASSERT_TRUE(damaged != original) << "the damage changed nothing in " << swept.path;
    }
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(damaged.data()), std::streamsize(damaged.size()));
        ASSERT_TRUE(out.good());
    }

    std::vector<std::string> arguments = {"-log", "damaged.log", "-verbose"};
    for (const std::string& word : SweptArguments(swept.step))
        arguments.push_back(word);
    if (swept.profile)
        arguments.insert(arguments.end(), {"-profile", swept.profile});
    const pid_t game = testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, arguments);
    ASSERT_GT(game, 0);
    std::string failed;
    const bool reached = PlaySweptStep(swept.step, game, dir, failed);
    const bool endedAlone = !reached && testsupport::GameProcessEnded(game);
    const int status = (reached || !endedAlone) ? testsupport::EndGameProcess(game) : testsupport::WaitGameProcess(game);
    const std::string log = dir.ReadFile("damaged.log");
    const std::string errors = dir.ReadFile("stderr.txt");

    // Neither a hang (the deadline's kill) nor a crash nor a sanitizer's report.
    EXPECT_TRUE(reached || endedAlone) << "the start neither played to its end nor ended: waited in vain for " << failed
                                       << "\n" << log;
    EXPECT_LT(status, 128) << "the start ended by signal " << status - 128 << "\n" << errors;
    if (reached) {
        EXPECT_EQ(status, 0) << errors;
    }
    for (const char* report : {"Sanitizer", "runtime error"})
        EXPECT_EQ(errors.find(report), std::string::npos) << errors;
    // The start read the damaged file.
    const std::string name = std::filesystem::path(swept.path).filename().string();
    EXPECT_NE(LowerSwept(log).find(LowerSwept(name)), std::string::npos) << "no line names " << name << "\n" << log;
    if (swept.save) {
        EXPECT_EQ(ReadSweptBytes(file), damaged) << "the start overwrote the damaged " << swept.path;
    }
}

INSTANTIATE_TEST_SUITE_P(FreeRide, DamagedStart, testing::ValuesIn(SweptStarts(SweptStep::kFreeRide)), SweptStartName);
INSTANTIATE_TEST_SUITE_P(Shop, DamagedStart, testing::ValuesIn(SweptStarts(SweptStep::kShop)), SweptStartName);
INSTANTIATE_TEST_SUITE_P(Dealer, DamagedStart, testing::ValuesIn(SweptStarts(SweptStep::kDealer)), SweptStartName);
INSTANTIATE_TEST_SUITE_P(TimeAttack, DamagedStart, testing::ValuesIn(SweptStarts(SweptStep::kTimeAttack)), SweptStartName);
INSTANTIATE_TEST_SUITE_P(Race, DamagedStart, testing::ValuesIn(SweptStarts(SweptStep::kRace)), SweptStartName);

} // namespace
