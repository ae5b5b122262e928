// Starts of the sample game into free ride, each on a folder where one file the start reads
// is damaged (cut, emptied, flipped with its bank's checksums sealed again, words set past the
// end or to huge counts): the program neither crashes, nor reports to a sanitizer, nor hangs;
// it reads the file (a line of its log names it) and goes on into free ride or ends on its own;
// and a save it could not read is still there as it was.
#include "damage/file_damage.h"
#include "support/game_process.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"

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

// A file of the sample folder that a free-ride start reads.
struct SweptFile {
    const char* path;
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
    {"EURO/BNK/DataBase/AIConfig.xml", true},
    {"EURO/BNK/DataBase/AIBotPers.xml", true},
    {"EURO/BNK/DataBase/Cameras.bin"},
    {"EURO/BNK/Sound/Physics/SFXConfig.bin"},
    {"EURO/BNK/Frontend/HiRes/HUD.bnk"},
    {"ZeruDU.ini", true},
    {"DevicesPC.ini", true},
    {"Documents/Varossa/savegame/ProfileList.dat", false, true},
    {"Documents/Varossa/savegame/Career/playersave/commondt.sav", false, true, "Career"},
    {"Documents/Varossa/savegame/Career/playersave/playersave", false, true, "Career"},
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

std::vector<SweptStart> SweptStarts()
{
    std::vector<SweptStart> starts;
    for (size_t file = 0; file < std::size(kSweptFiles); ++file) {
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

class DamagedStart : public testing::TestWithParam<SweptStart> {};

TEST_P(DamagedStart, NeitherCrashesNorHangsAndNamesTheFile)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    const SweptFile& swept = kSweptFiles[GetParam().file];
    const Damage damage = GetParam().damage;
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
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

    std::vector<std::string> arguments = {"-log", "damaged.log", "-freeride", "-verbose"};
    if (swept.profile)
        arguments.insert(arguments.end(), {"-profile", swept.profile});
    const pid_t game = testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, arguments);
    ASSERT_GT(game, 0);
    // Free ride's first frames set its audio mix: the start went on past the damage.
    const bool reached =
        testsupport::WaitForFileTextWhileRunning(game, dir, "damaged.log", "Audio mix state for game mode 1");
    const bool endedAlone = !reached && testsupport::GameProcessEnded(game);
    const int status = (reached || !endedAlone) ? testsupport::EndGameProcess(game) : testsupport::WaitGameProcess(game);
    const std::string log = dir.ReadFile("damaged.log");
    const std::string errors = dir.ReadFile("stderr.txt");

    // Neither a hang (the deadline's kill) nor a crash nor a sanitizer's report.
    EXPECT_TRUE(reached || endedAlone) << "the start neither reached free ride nor ended\n" << log;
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

INSTANTIATE_TEST_SUITE_P(FreeRide, DamagedStart, testing::ValuesIn(SweptStarts()), SweptStartName);

} // namespace
