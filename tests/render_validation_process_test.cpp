// The game program in free ride under the Vulkan validation layer: every texture slot a draw
// binds is a view of the kind its shader reads, also where the effect banks hold no textures
// at all and a material names a bitmap that no bank holds; and no warning or error is told
// twice for the same cause.
#include "core/name_hash.h"
#include "support/bnk_writer.h"
#include "support/game_process.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "support/world_resource_writer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// The warning and error lines of a log that come more than once, told without their times.
std::vector<std::string> RepeatedReports(const std::string& log)
{
    std::map<std::string, int> seen;
    std::vector<std::string> repeated;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(at, end - at);
        at = end + 1;
        const size_t text = line.find("] [");
        if (text == std::string::npos)
            continue;
        line.erase(0, text + 2);
        if ((line.rfind("[WARN]", 0) == 0 || line.rfind("[ERROR]", 0) == 0) && ++seen[line] == 2)
            repeated.push_back(line);
    }
    return repeated;
}

bool WriteValidationFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// The sample folder with the effect banks cut down to the least their readers take: no
// bitmap in any of them, and the river's material left naming a bitmap that is not there.
bool WriteTexturelessEffectsSample(const std::filesystem::path& root)
{
    if (!testsupport::WriteSampleGameFolder(root.string()))
        return false;
    bool ok = true;
    for (const char* bank : {"SkidMarks", "clouds", "dome", "sun", "Ocean"})
        ok = WriteValidationFile(root / "EURO/BNK/FX" / (std::string(bank) + ".bnk"), testsupport::WriteBnk({})) && ok;
    ok = WriteValidationFile(root / "EURO/BNK/FX/river.bnk",
                             testsupport::WriteBnk({testsupport::FxMaterialEntry(1, "FX\\river.2dm",
                                                                                 {ComputeNameKey("RIVER")})})) &&
         ok;
    return ok;
}

TEST(RenderValidationProcess, FreeRideBindsEveryTextureAsItsShaderReadsIt)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    struct Case {
        const char* what;
        bool textureless;
    };
    for (const Case c : {Case{"the effect banks without textures", true}, Case{"the whole sample", false}}) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        ASSERT_TRUE(c.textureless ? WriteTexturelessEffectsSample(dir.Path())
                                  : testsupport::WriteSampleGameFolder(dir.Path().string()));
        const pid_t game =
            testsupport::StartSampleFolderProgram(dir, RUVANE_PROGRAM_PATH, {"-log", "validation.log", "-freeride"});
        // The mode's first frames set its audio mix, after its world was drawn.
        const bool running =
            testsupport::WaitForFileTextWhileRunning(game, dir, "validation.log", "Audio mix state for game mode 1");
        EXPECT_EQ(testsupport::EndGameProcess(game), 0);
        const std::string log = dir.ReadFile("validation.log");
        ASSERT_TRUE(running) << log;
        EXPECT_NE(log.find("Switching to game mode 'FREE RIDE'..."), std::string::npos) << log;
        EXPECT_EQ(log.find("Validation Error"), std::string::npos) << log;
        // What goes wrong again with every car, draw or frame is told once per cause.
        for (const std::string& line : RepeatedReports(log))
            ADD_FAILURE() << "told more than once: " << line;
    }
}

} // namespace
