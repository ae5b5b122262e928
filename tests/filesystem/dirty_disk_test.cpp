/*
 * Checks how an archive read error, reported from any thread, becomes one message to the player
 * and then the end of the game. ReportArchiveReadError records the error for the whole process,
 * GSDirtyDisk picks it up, and its Update opens the popup through the file error hooks. The exit
 * request follows at once if no box could be shown, otherwise only when the box is answered.
 */
#include "filesystem/gs_dirty_disk.h"
#include "filesystem/file_error_hooks.h"

#include "krv_instance.h"
#include "log_lines.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

class DirtyDisk : public testing::Test {
protected:
    // The recorded error outlives any one GSDirtyDisk, so it is cleared before and after each
    // test; otherwise one test's report would show up in the next.
    void SetUp() override { ResetArchiveReadErrorForTests(); }
    void TearDown() override { ResetArchiveReadErrorForTests(); }
};

TEST_F(DirtyDisk, ReadErrorsFromSeveralThreadsOpenOnePopupAndEndTheGame)
{
    const char* argv[] = {""};
    EngineInstance instance(argv, 1);
    GSDirtyDisk disk;
    ASSERT_TRUE(disk.Init(&instance));
    EXPECT_EQ(disk.GetName(), std::string("Service : Dirty Disk"));
    LogLines log;
    std::vector<std::thread> loaders;
    for (int i = 0; i < 4; ++i)
        loaders.emplace_back([&] {
            // Each of the four loaders both reports and shows the error while the main thread
            // shows it too, so five callers compete for a single popup.
            ReportArchiveReadError();
            disk.ShowReadError();
        });
    disk.ShowReadError();
    for (std::thread& t : loaders)
        t.join();
    EXPECT_TRUE(disk.IsReadErrorShown());
    EXPECT_FALSE(instance.IsExitRequested()); // acted on by the main thread's update
    disk.Update(0.0f, 0.0f);
    // The second update must not open or log the popup again, as the count of 1 checks.
    disk.Update(0.0f, 0.0f);
    EXPECT_EQ(log.Count("Read error on the game data"), 1);
    EXPECT_TRUE(instance.IsExitRequested());
}

TEST_F(DirtyDisk, AShownWarningBoxEndsTheGameOnlyWithItsAnswer)
{
    struct Box {
        FileErrorHooks::Answer answer = nullptr;
        void* userData = nullptr;
        int opened = 0;
        bool shows = true;
    };
    // Static, so that the hook below can reach it without capturing anything. It keeps its values
    // between runs, hence the reset on the next line.
    static Box box;
    box = Box{};
    FileErrorHooks& hooks = GetFileErrorHooks();
    // The hooks are shared by the process, so the old set is kept here and put back at the end.
    const FileErrorHooks saved = hooks;
    hooks.openReadErrorPopup = [](uint64_t textKey, const char* fallback, FileErrorHooks::Answer answer,
                                  void* userData) {
        EXPECT_EQ(textKey, GSDirtyDisk::kReadErrorText);
        EXPECT_STREQ(fallback, GSDirtyDisk::kReadErrorFallback);
        ++box.opened;
        box.answer = answer;
        box.userData = userData;
        return box.shows;
    };
    const char* argv[] = {""};
    {
        EngineInstance instance(argv, 1);
        GSDirtyDisk disk;
        ASSERT_TRUE(disk.Init(&instance));
        LogLines log;
        ReportArchiveReadError();
        disk.Update(0.0f, 0.0f);
        disk.Update(0.0f, 0.0f);
        EXPECT_EQ(box.opened, 1);
        EXPECT_FALSE(instance.IsExitRequested()); // the box waits for the player
        EXPECT_EQ(log.Count("Read error on the game data"), 0);
        ASSERT_NE(box.answer, nullptr);
        // Plays the player's answer with the userData given to the hook, while the instance and
        // the disk are still alive. The exit request is there straight away, without another
        // Update.
        box.answer(1, box.userData, 0);
        EXPECT_TRUE(instance.IsExitRequested());
    }
    // A front end that cannot show the box: logged, and the game ends at once.
    ResetArchiveReadErrorForTests();
    // Starts the second round with no answer and a count of 0, so opened is 1 again after one
    // update.
    box = Box{};
    box.shows = false;
    {
        EngineInstance instance(argv, 1);
        GSDirtyDisk disk;
        ASSERT_TRUE(disk.Init(&instance));
        LogLines log;
        ReportArchiveReadError();
        disk.Update(0.0f, 0.0f);
        EXPECT_EQ(box.opened, 1);
        EXPECT_EQ(log.Count("Read error on the game data"), 1);
        EXPECT_TRUE(instance.IsExitRequested());
    }
    hooks = saved;
}

TEST_F(DirtyDisk, AReportBeforeTheServiceExistsIsKept)
{
    {
        LogLines log;
        ReportArchiveReadError();
        ReportArchiveReadError();
        // Repeated reports give one log line, even with no service to show them.
        EXPECT_EQ(log.Count("could not be read from a mounted archive"), 1);
    }
    GSDirtyDisk disk;
    ASSERT_TRUE(disk.Init(nullptr));
    // Init alone picks up the earlier report; no Update is needed, and a null instance is
    // accepted.
    EXPECT_TRUE(disk.IsReadErrorShown());
}

TEST_F(DirtyDisk, NothingHappensWithoutAReadError)
{
    GSDirtyDisk disk;
    ASSERT_TRUE(disk.Init(nullptr));
    LogLines log;
    disk.Update(0.0f, 0.0f);
    EXPECT_FALSE(disk.IsReadErrorShown());
    EXPECT_EQ(log.Count("Read error"), 0);
}

} // namespace
