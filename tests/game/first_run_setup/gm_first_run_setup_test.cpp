// The first-run set-up over a pipeline source of the test's own, in a file service's working
// folder: when it runs, the movie step, the seeding slices, and the progress screen.
#include "game/first_run_setup/gm_first_run_setup.h"

#include "filesystem/file_service_fixture.h"
#include "render/draw_list.h"
#include "render/render_3dg.h"
#include "render/render_scene.h"
#include "render/text_renderer.h"
#include "support/fake_geometry_device.h"
#include "support/fake_scene_table.h"
#include "support/log_capture.h"
#include "support/managers_test_registry.h"
#include "support/option_movie_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

// The fixture replaces the pipeline source with two callbacks over its own counters: one reports
// the total, the other creates up to n pipelines and returns how many are left. Tests set the
// counters with Records, build the mode, then drive it by calling Update with chosen steps.
class FirstRunSetupTest : public FileServiceTest {
protected:
    void SetUp() override
    {
        FileServiceTest::SetUp();
        // Each call creates one pipeline, taking `milliseconds`.
        SetPipelineSeedSource({[this] { return uint64_t(records); },
                               [this](size_t n) {
                                   if (milliseconds)
                                       std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
                                   // The counters are unsigned, so the minimum keeps a request
                                   // larger than the remainder from wrapping round: with 1 left
                                   // and n = 4, the result is 0.
                                   pending -= std::min(pending, n);
                                   ++calls;
                                   return pending;
                               }});
        gTextRenderer.ReleaseQueue();
    }
    void TearDown() override
    {
        gTextRenderer.ReleaseQueue();
        // The callbacks capture this fixture, so they must be taken out of the global source
        // before the fixture is destroyed.
        SetPipelineSeedSource({});
        FileServiceTest::TearDown();
    }
    void Records(size_t count)
    {
        // Both counters start equal, meaning that nothing has been seeded. Only pending falls as
        // pipelines are created, and the total stays as the base of the percentage.
        records = pending = count;
    }
    bool ProgressSubmitted()
    {
        // Submission is judged by finding the mode's own progress list among those of the scene
        // drawn after the 2D one. Without a mode the answer is false.
        const std::vector<DrawList*>& lists = table.Scene(GameMode::kSceneAfter2D).GetContent()->drawLists;
        return mode && std::find(lists.begin(), lists.end(), mode->GetProgressList()) != lists.end();
    }
    // The x and the width of primitive n of the progress list.
    std::pair<float, float> Span(uint32_t n)
    {
        DrawList* list = mode->GetProgressList();
        // The vertices follow the stream header, and the primitive's first stream offset counts
        // from there. Positions are three floats, 12 bytes, packed one after another. The width is
        // the second vertex's x minus the first's, so it relies on these two being the left and
        // right ends of one edge.
        const uint8_t* data = reinterpret_cast<const uint8_t*>(list->GetVertexRecord()) + DrawList::kStreamHeaderSize;
        float first[3], second[3];
        const uint32_t at = list->GetPrimitive(n)->StreamOffsets()[0];
        std::memcpy(first, data + at, 12);
        std::memcpy(second, data + at + 12, 12);
        return {first[0], second[0] - first[0]};
    }

    testsupport::FakeGeometryDevice geometry;
    testsupport::ManagerDrawListRegistry registry;
    testsupport::FakeSceneTable table;
    size_t records = 0, pending = 0, calls = 0;
    int milliseconds = 0;
    // Declared last, the mode is destroyed first, while the table, the registry and the device
    // above still exist.
    std::unique_ptr<GMFirstRunSetup> mode;
};

} // namespace

TEST_F(FirstRunSetupTest, ItRunsWhileTheMovieFolderIsMissingOrARecordIsLeft)
{
    struct Case {
        bool folder;
        size_t records;
        bool needed;
    };
    for (const Case c : {Case{true, 0, false}, Case{false, 0, true}, Case{true, 2, true}, Case{false, 2, true}}) {
        // Each case starts without the folder, or one made by an earlier case would carry over.
        // Removing a path that does not exist is no error.
        std::filesystem::remove_all(dir.Path() / "ruvane_data/flash");
        if (c.folder)
            std::filesystem::create_directories(dir.Path() / "ruvane_data/flash");
        Records(c.records);
        EXPECT_EQ(IsFirstRunSetupNeeded(), c.needed) << c.folder << " " << c.records;
    }
}

TEST_F(FirstRunSetupTest, WithoutRecordsTheFirstUpdateTriesTheMoviesOnceAndEnds)
{
    Records(0);
    // The HiRes options bank alone: its movie is made, the LowRes one fails, and the mode goes on.
    const std::vector<uint8_t> bank = testsupport::OptionMovieBank();
    dir.WriteFile("EURO/BNK/FrontEnd/HiRes/ConfigPC.bnk", bank.data(), bank.size());
    mode = std::make_unique<GMFirstRunSetup>();
    // Capturing must begin before Update, since that single call both tries the movies and writes
    // the closing line.
    testsupport::StderrLog capture;
    mode->Update(0.02f, 0.0f);
    const std::string log = capture.Stop();
    // This holds although one of the two movies failed: the flag tells that the step was tried,
    // not that it succeeded.
    EXPECT_TRUE(mode->IsGenerated());
    EXPECT_TRUE(mode->IsExitRequested());
    EXPECT_NE(log.find("/ruvane_data/flash/HiRes/RUVANE.bnk' ("), std::string::npos) << log;
    EXPECT_NE(log.find("Cannot read '"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to generate the Ruvane front-end movies"), std::string::npos) << log;
    // The time logged equals the one step passed to Update.
    EXPECT_NE(log.find("First run setup done (0.02 s)"), std::string::npos) << log;
    EXPECT_FALSE(ProgressSubmitted());
}

TEST_F(FirstRunSetupTest, SeedingWithinHalfASecondShowsNoProgress)
{
    // With the folder present and records pending, the movie step is skipped and only the seeding
    // remains.
    std::filesystem::create_directories(dir.Path() / "ruvane_data/flash");
    Records(4);
    mode = std::make_unique<GMFirstRunSetup>();
    EXPECT_EQ(mode->GetInitialSeedCount(), 4u);
    testsupport::StderrLog capture;
    mode->Update(0.1f, 0.0f); // every record within one slice
    const std::string log = capture.Stop();
    // Four calls for four records show that the mode asks for one pipeline at a time. With no
    // delay set, all of them fit into one slice.
    EXPECT_EQ(calls, 4u);
    EXPECT_TRUE(mode->IsExitRequested());
    EXPECT_EQ(log.find("Cannot read '"), std::string::npos) << log; // the folder is there
    EXPECT_FALSE(ProgressSubmitted());
    EXPECT_EQ(gTextRenderer.GetLineCount(), 0u);
}

TEST_F(FirstRunSetupTest, AfterHalfASecondTheProgressShowsWhatIsDoneTruncated)
{
    std::filesystem::create_directories(dir.Path() / "ruvane_data/flash");
    Records(4);
    milliseconds = 34; // one pipeline fills a slice
    mode = std::make_unique<GMFirstRunSetup>();
    // The first step brings the elapsed time to 0.3, below the half second; the second brings it
    // to 0.6, above it. Each update seeds one record, so pending goes 4, 3, 2.
    mode->Update(0.3f, 0.0f);
    EXPECT_EQ(pending, 3u);
    EXPECT_FALSE(ProgressSubmitted()); // not yet half a second
    mode->Update(0.3f, 0.0f);
    EXPECT_EQ(pending, 2u);
    ASSERT_TRUE(ProgressSubmitted());
    ASSERT_EQ(gTextRenderer.GetLineCount(), 1u);
    // Two of four are left: 1 - 2/4 gives 50%.
    EXPECT_STREQ(gTextRenderer.GetLine(0).text, "Preparing shaders... 50%");
    EXPECT_EQ(gTextRenderer.GetLine(0).colour, 0xFFFFFFFFu);
    EXPECT_FALSE(mode->IsExitRequested());

    // 3 of 4 pending: a quarter, the bar's fill a quarter of its frame; black screen, frame, fill.
    gTextRenderer.ReleaseQueue();
    mode->DrawProgress(1.0f - 3.0f / 4.0f);
    EXPECT_STREQ(gTextRenderer.GetLine(0).text, "Preparing shaders... 25%");
    ASSERT_EQ(mode->GetProgressList()->GetNumPrimitives(), 3u);
    EXPECT_FLOAT_EQ(Span(0).second, 1.0f);
    // The frame spans 0.25 to 0.75 of the screen. The fill shares its left edge and takes the
    // fraction of its width: 0.25 * 0.5 = 0.125.
    EXPECT_FLOAT_EQ(Span(1).first, 0.25f);
    EXPECT_FLOAT_EQ(Span(1).second, 0.5f);
    EXPECT_FLOAT_EQ(Span(2).first, 0.25f);
    EXPECT_FLOAT_EQ(Span(2).second, 0.125f);
    // A fraction beyond the ends keeps the fill inside the frame.
    mode->DrawProgress(1.5f);
    // Unclamped, 1.5 would make the fill 0.75 wide; held at 1 it matches the frame's 0.5.
    EXPECT_FLOAT_EQ(Span(2).second, 0.5f);
}

TEST_F(FirstRunSetupTest, AWorkingFolderTooLongForTheGenerationSkipsItWithTheWarning)
{
    std::filesystem::path deep = dir.Path();
    // Each pass adds 41 characters, a separator and a 40-letter name, until the path exceeds 270.
    // Short components are used because file systems limit the length of a single name.
    while (deep.string().size() <= 270)
        deep /= std::string(40, 'd');
    std::filesystem::create_directories(deep);
    ASSERT_TRUE(platform::SetCurrentFolder(deep.c_str()));
    Records(0);
    mode = std::make_unique<GMFirstRunSetup>();
    testsupport::StderrLog capture;
    mode->Update(0.02f, 0.0f);
    const std::string log = capture.Stop();
    // No mention of the generator in the log, together with the warning below, shows that the step
    // was given up before it ran. The mode still ends.
    EXPECT_EQ(log.find("front_end_movie_generator"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to generate the Ruvane front-end movies"), std::string::npos) << log;
    EXPECT_TRUE(mode->IsExitRequested());
}
