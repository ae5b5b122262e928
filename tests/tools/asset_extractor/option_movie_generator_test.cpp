// The option movie generator: both banks made from the retail options bank, what the reduced
// movie holds, and every way one bank can fail while the other is still made.
#include "tools/asset_extractor/option_movie_generator.h"

#include "filesystem/bank.h"
#include "flash/flash_player.h"
#include "support/bnk_writer.h"
#include "support/log_capture.h"
#include "support/option_movie_fixture.h"
#include "support/temp_dir.h"
#include "tools/asset_extractor/vmf_movie.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using testsupport::OptionMovieGap;

// Generates the option movie banks from synthetic retail banks laid out in a temporary folder,
// then checks the files and the log. Helpers write the source banks, run the generator while its
// log is captured, and search the parsed movie for labels and sprites. The first test follows one
// bank all the way: container, movie tags, placed widgets and finally the flash player. The second
// damages or removes the LowRes source, or blocks its target, to show that HiRes is still made.
// The last runs the generator twice to see which outputs are written again.
const char* const kOptionHiRes = "EURO/BNK/FrontEnd/HiRes/ConfigPC.bnk";
const char* const kOptionLowRes = "EURO/BNK/FrontEnd/LowRes/ConfigPC.bnk";
const char* const kOptionHiOut = "ruvane_data/flash/HiRes/RUVANE.bnk";
const char* const kOptionLowOut = "ruvane_data/flash/LowRes/RUVANE.bnk";

// The gap names what the fixture leaves out of the movie; by default the bank is complete.
void WriteOptionBank(const testsupport::TempDir& dir, const std::string& path, OptionMovieGap gap = OptionMovieGap::kNone)
{
    const std::vector<uint8_t> bank = testsupport::OptionMovieBank(gap);
    dir.WriteFile(path, bank.data(), bank.size());
}

// Runs the generation below the folder; the log it wrote goes to log.
bool GenerateOptionMovies(const testsupport::TempDir& dir, std::string& log)
{
    // Capturing has to start before the generator runs. The caller's log is replaced, not
    // extended, so a test can use one string for several runs and see only the latest.
    testsupport::StderrLog capture;
    const bool ok = GenerateFrontEndMovies(dir.Path().string().c_str());
    log = capture.Stop();
    return ok;
}

std::vector<uint8_t> OptionBytes(const testsupport::TempDir& dir, const std::string& path)
{
    std::vector<uint8_t> bytes;
    // An ASSERT cannot be used in a function that returns a value, so a failed read is recorded as
    // a test failure and the caller goes on with whatever bytes there are.
    EXPECT_TRUE(ReadWholeFile(dir / path, bytes)) << path;
    return bytes;
}

// The labels of the frame, sorted (each added label opens its frame, before the earlier ones).
std::string OptionLabelsOfFrame(const VMFTag& sprite, size_t frame)
{
    std::vector<std::string> found;
    // Frames count from 1, and a label belongs to the frame that the next ShowFrame closes. A
    // label before the first ShowFrame is therefore on frame 1, and one after it on frame 2.
    size_t current = 1;
    for (const VMFTag& child : sprite.children) {
        if (child.code == kVMFTagShowFrame)
            ++current;
        else if (child.code == kVMFTagFrameLabel && current == frame)
            found.push_back(reinterpret_cast<const char*>(child.data.data()));
    }
    std::sort(found.begin(), found.end());
    std::string labels;
    for (const std::string& label : found)
        labels += label + " ";
    return labels;
}

// Searches only the direct children of the root and returns null if the id is not there. The
// pointer leads into the movie, so it is valid only while the movie lives and its tags are not
// changed.
const VMFTag* OptionSprite(const VMFMovie& movie, uint32_t id)
{
    for (const VMFTag& child : movie.root.children)
        if (child.code == kVMFTagDefineSprite && child.spriteId == id)
            return &child;
    return nullptr;
}

TEST(OptionMovieGenerator, MakesTheBankOfEachResolution)
{
    testsupport::TempDir dir;
    WriteOptionBank(dir, kOptionHiRes);
    WriteOptionBank(dir, kOptionLowRes);
    // A leftover in the retail tree, which a successful run has to delete.
    dir.WriteFile("EURO/BNK/FrontEnd/HiRes/RUVANE.bnk", "an old copy");
    std::string log;
    ASSERT_TRUE(GenerateOptionMovies(dir, log)) << log;
    const std::string base = dir.Path().string();
    for (const char* out : {kOptionHiOut, kOptionLowOut}) {
        const std::string line = "Generated '" + base + "/" + out + "' (" +
                                 std::to_string(std::filesystem::file_size(dir / out)) + " bytes)\n";
        EXPECT_NE(log.find(line), std::string::npos) << log;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "EURO/BNK/FrontEnd/HiRes/RUVANE.bnk"));

    // The bank reads; the other entries keep their bytes and every entry its date.
    std::vector<uint8_t> source = testsupport::OptionMovieBank();
    std::vector<uint8_t> made = OptionBytes(dir, kOptionHiOut);
    BankData before, after;
    ASSERT_EQ(before.Parse(source.data(), uint32_t(source.size())), BankData::kOk);
    ASSERT_EQ(after.Parse(made.data(), uint32_t(made.size())), BankData::kOk);
    ASSERT_EQ(after.GetEntryCount(), 3u);
    for (int32_t i = 0; i < 3; ++i) {
        BankEntry a, b;
        ASSERT_EQ(before.GetEntry(i, a), BankData::kOk);
        ASSERT_EQ(after.GetEntry(i, b), BankData::kOk);
        EXPECT_EQ(a.dateText, b.dateText) << i;
        EXPECT_EQ(a.name, b.name) << i;
        // Entry 1 is the movie, the only one whose bytes may change.
        if (i != 1) {
            EXPECT_EQ(std::vector<uint8_t>(a.data, a.data + a.usableSize),
                      std::vector<uint8_t>(b.data, b.data + b.usableSize))
                << i;
        }
    }
    BankEntry movieEntry;
    ASSERT_EQ(after.GetEntry(1, movieEntry), BankData::kOk);
    // A separate copy of the movie's bytes, because both the parser and, further down, the player
    // are given a pointer to it.
    std::vector<uint8_t> image(movieEntry.data, movieEntry.data + movieEntry.declaredSize);
    VMFMovie movie;
    ASSERT_TRUE(ParseVMF(movie, image.data(), image.size())) << movie.error;
    EXPECT_TRUE(movie.warnings.empty());

    // The labels: "help" on the frame of "options_2"; "ss_menus" 1, 2, 5-12 on the frame before
    // "options_stop", 3 and 4 on that of "options_3".
    const auto sorted = [](const char* first, std::vector<int> numbers) {
        // Builds the text that OptionLabelsOfFrame returns: sorted("options_3", {3, 4}) gives
        // "options_3 ruvane_3 ruvane_4 ". A null first name is for a frame without a label of its
        // own.
        std::vector<std::string> names;
        if (first)
            names.push_back(first);
        for (int i : numbers)
            names.push_back("ruvane_" + std::to_string(i));
        // This sort is alphabetical, so "ruvane_10" comes before "ruvane_2". It must match the
        // sort in OptionLabelsOfFrame, or equal sets of labels would compare as different.
        std::sort(names.begin(), names.end());
        std::string text;
        for (const std::string& name : names)
            text += name + " ";
        return text;
    };
    const std::string twelve = sorted("options_2", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    ASSERT_NE(OptionSprite(movie, 102), nullptr);
    EXPECT_EQ(OptionLabelsOfFrame(*OptionSprite(movie, 102), 2), twelve);
    ASSERT_NE(OptionSprite(movie, 100), nullptr);
    EXPECT_EQ(OptionLabelsOfFrame(*OptionSprite(movie, 100), 1), sorted("options_3", {3, 4}));
    EXPECT_EQ(OptionLabelsOfFrame(*OptionSprite(movie, 100), 2), sorted(nullptr, {1, 2, 5, 6, 7, 8, 9, 10, 11, 12}));

    // The keymap places the new list sprite (the last new id: 245 + 3).
    const VMFTag* keymap = OptionSprite(movie, 110);
    ASSERT_NE(keymap, nullptr);
    std::vector<uint16_t> placed;
    keymap->CollectPlacedCharacters(placed);
    ASSERT_EQ(placed, (std::vector<uint16_t>{248}));
    const VMFTag* list = OptionSprite(movie, 248);
    ASSERT_NE(list, nullptr);
    std::string names;
    std::vector<uint16_t> depths;
    // Names and depths are collected together in tag order, so both the order of the placements
    // and their depths can be compared afterwards.
    for (const VMFTag& child : list->children) {
        VMFPlacement p;
        if (child.code != kVMFTagPlaceObject2 || !p.Parse(child.data))
            continue;
        names += p.name + " ";
        depths.push_back(p.depth);
        if (p.name.rfind("inf", 0) == 0) {
            // The "inf" widgets stand 9592 units to the right of the column that the "arr" widgets
            // share.
            EXPECT_FLOAT_EQ(p.translateX, testsupport::kOptionWidgetX + 9592.0f) << p.name;
        } else if (p.name.rfind("arr", 0) == 0) {
            EXPECT_FLOAT_EQ(p.translateX, testsupport::kOptionWidgetX) << p.name;
        }
    }
    // Four placements come from the list itself, followed by ten each of "arr", "chk" and "gau"
    // and only eight of "inf": 4 + 10 + 8 + 10 + 10 = 42, the number of depths expected below.
    std::string expected = "bg_list btn_ok title bg_split ";
    for (const char* prefix : {"arr", "inf", "chk", "gau"})
        for (int i = 1; i <= (std::string(prefix) == "inf" ? 8 : 10); ++i)
            expected += prefix + std::to_string(i) + " ";
    EXPECT_EQ(names, expected);
    ASSERT_EQ(depths.size(), 42u);
    // The list's own depths are not in ascending order. The highest is 6, so the added widgets
    // start at 7 and the last of them, at index 41, has depth 44.
    EXPECT_EQ(std::vector<uint16_t>(depths.begin(), depths.begin() + 4), (std::vector<uint16_t>{0, 2, 6, 1}));
    for (size_t i = 4; i < depths.size(); ++i)
        EXPECT_EQ(depths[i], 7 + (i - 4)) << i; // 38 consecutive depths after the list's 0-6
    // The unreached shape is gone, the button's hit shape stays.
    const auto defines = [&](uint32_t id) {
        for (const VMFTag& child : movie.root.children) {
            uint32_t defined = 0;
            // GetCharacterId answers false for a tag that defines no character, so both conditions
            // are needed before the id can be compared.
            if (child.GetCharacterId(defined) && defined == id)
                return true;
        }
        return false;
    };
    EXPECT_FALSE(defines(testsupport::kOptionUnusedShape));
    // Removing unreached characters has to count a button's hit shape as a use, or the button
    // would refer to a shape that is gone.
    EXPECT_TRUE(defines(testsupport::kOptionHitShape));
    EXPECT_FALSE(defines(113));

    // The player binds it.
    const size_t size = gKaFlash.BlockSize(image.data());
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding: 100
    // bytes would become 128.
    void* block = std::aligned_alloc(64, (size + 63) / 64 * 64);
    FlashPlayer* player = gKaFlash.CreatePlayer(block, image.data(), uint32_t(image.size()), "RUVANE.vmf", size);
    EXPECT_NE(player, nullptr);
    // The player was created in this block, so it is destroyed before the block is freed.
    kaFlash::DestroyPlayer(player);
    std::free(block);
}

TEST(OptionMovieGenerator, EachBankSucceedsOrFailsOnItsOwn)
{
    // A case prepares a folder and states the result, the log lines and what is left on disk.
    // lowFolder is false when LowRes fails before anything is written, and true when the run gets
    // as far as its output folder.
    struct Case {
        const char* what;
        std::function<void(const testsupport::TempDir&)> prepare;
        bool ok;
        std::vector<std::string> lines; // "<base>" stands for the folder
        bool hiWritten, lowFolder;
    };
    const std::string lowPath = std::string("<base>/") + kOptionLowRes;
    // HiRes is always complete here, so only the LowRes bank can fail. lowGap is captured by value
    // because the returned function runs after this call has ended.
    const auto both = [](OptionMovieGap lowGap) {
        return [lowGap](const testsupport::TempDir& dir) {
            WriteOptionBank(dir, kOptionHiRes);
            WriteOptionBank(dir, kOptionLowRes, lowGap);
        };
    };
    // Where a case expects two lines in one string, they must follow each other directly in the
    // log: first the reason, then the path with an empty detail. The lower-case tree must be found
    // as well, while its output keeps the usual spelling. In the last case a folder with something
    // in it stands at the target's path, so no file can take its place.
    const Case cases[] = {
        {"LowRes missing", [](const testsupport::TempDir& dir) { WriteOptionBank(dir, kOptionHiRes); }, false,
         {"Cannot read '" + lowPath + "'\n"}, true, false},
        {"no movie", both(OptionMovieGap::kNoMovie), false, {"'" + lowPath + "' holds no movie\n"}, true, false},
        {"a movie that does not parse",
         [](const testsupport::TempDir& dir) {
             WriteOptionBank(dir, kOptionHiRes);
             testsupport::BnkEntrySpec movie;
             movie.path = "Movies\\CONFIGPC.vmf";
             movie.data = {'V', 'M', 'F', 0, 1, 2, 3, 4};
             const std::vector<uint8_t> bank = testsupport::WriteBnk({movie});
             dir.WriteFile(kOptionLowRes, bank.data(), bank.size());
         },
         false, {"Cannot parse the movie of '" + lowPath + "': "}, true, false},
        {"no split background", both(OptionMovieGap::kNoSplitDepth), false,
         {"The controls page has no split background\n'" + lowPath + "': \n"}, true, false},
        {"no widget", both(OptionMovieGap::kNoWidget), false,
         {"The controls page has no 'sur3' widget\n'" + lowPath + "': \n"}, true, false},
        {"no root placement", both(OptionMovieGap::kNoMouse), false,
         {"'" + lowPath + "': no root placement named 'mouse'\n"}, true, false},
        {"a lower-case retail tree",
         [](const testsupport::TempDir& dir) {
             WriteOptionBank(dir, "euro/bnk/frontend/hires/configpc.bnk");
             WriteOptionBank(dir, "euro/bnk/frontend/lowres/configpc.bnk");
             dir.WriteFile("euro/bnk/frontend/lowres/ruvane.bnk", "old");
         },
         true, {"Generated '<base>/ruvane_data/flash/LowRes/RUVANE.bnk'"}, true, true},
        {"a target that cannot be replaced",
         [&](const testsupport::TempDir& dir) {
             both(OptionMovieGap::kNone)(dir);
             std::filesystem::create_directories(dir.Path() / kOptionLowOut / "in_the_way");
         },
         false, {"Cannot write '<base>/" + std::string(kOptionLowOut) + "'\n"}, true, true},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so that nothing made by the case before can pass for output
        // of this one.
        testsupport::TempDir dir;
        c.prepare(dir);
        std::string log;
        EXPECT_EQ(GenerateOptionMovies(dir, log), c.ok) << c.what << "\n" << log;
        const std::string base = dir.Path().string();
        // Taken by value because the marker is replaced in place. The inner loop ends when no
        // "<base>" is left in the line.
        for (std::string line : c.lines) {
            for (size_t at; (at = line.find("<base>")) != std::string::npos;)
                line.replace(at, 6, base);
            EXPECT_NE(log.find(line), std::string::npos) << c.what << ": " << line << "\n" << log;
        }
        EXPECT_EQ(std::filesystem::is_regular_file(dir / kOptionHiOut), c.hiWritten) << c.what;
        EXPECT_EQ(std::filesystem::exists(dir / "ruvane_data/flash/LowRes"), c.lowFolder) << c.what;
        // No partly written file may stay beside the target, not even when the target could not be
        // replaced.
        EXPECT_FALSE(std::filesystem::exists(dir / (std::string(kOptionLowOut) + ".part"))) << c.what;
        // Only the lower-case tree puts an old copy here, and it must be removed although its name
        // is spelt differently.
        EXPECT_FALSE(std::filesystem::exists(dir / "euro/bnk/frontend/lowres/ruvane.bnk")) << c.what;
    }
}

TEST(OptionMovieGenerator, AnUnchangedBankIsLeftAndAnyOtherContentReplaced)
{
    testsupport::TempDir dir;
    WriteOptionBank(dir, kOptionHiRes);
    WriteOptionBank(dir, kOptionLowRes);
    std::string log;
    ASSERT_TRUE(GenerateOptionMovies(dir, log)) << log;
    const std::vector<uint8_t> made = OptionBytes(dir, kOptionHiOut);
    // Read before the second run, as the reference for whether the file is written again.
    const auto stamp = std::filesystem::last_write_time(dir / kOptionHiOut);
    dir.WriteFile(kOptionLowOut, "other content");

    ASSERT_TRUE(GenerateOptionMovies(dir, log)) << log;
    // The unchanged HiRes bank must not be mentioned in the log at all.
    EXPECT_EQ(log.find("HiRes/RUVANE.bnk"), std::string::npos) << log;
    EXPECT_NE(log.find("Generated '" + dir.Path().string() + "/" + kOptionLowOut + "'"), std::string::npos) << log;
    EXPECT_EQ(OptionBytes(dir, kOptionHiOut), made);
    // Equal bytes alone would not tell an untouched file from one rewritten with the same content,
    // so the write time is compared too.
    EXPECT_EQ(std::filesystem::last_write_time(dir / kOptionHiOut), stamp);
    // Both sources are the same fixture bank, so the repaired LowRes file must equal the HiRes
    // one.
    EXPECT_EQ(OptionBytes(dir, kOptionLowOut), made);
}

} // namespace
