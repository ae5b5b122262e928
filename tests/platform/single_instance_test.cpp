/*
 * Tests a lock, identified by a name and a folder, that lets one process at a time count as the
 * running instance. Since the holder may ask again and still succeed, refusal can only be seen
 * from another process, so a forked child makes the competing request and passes its result back
 * as its exit code.
 */
#include "platform/single_instance.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using platform::SingleInstanceResult;

// Runs an acquisition in a forked child and returns what it got.
SingleInstanceResult AcquireInChild(const char* name, const char* folder)
{
    pid_t child = ::fork();
    // _exit skips the exit handlers and stream flushing inherited from the test process. Only the
    // low 8 bits reach the parent, so the enum values must fit in 0 to 255.
    if (child == 0)
        ::_exit(int(platform::AcquireSingleInstanceLock(name, folder)));
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit code to convert.
    if (!WIFEXITED(status))
        return SingleInstanceResult::kUnavailable;
    return SingleInstanceResult(WEXITSTATUS(status));
}

TEST(SingleInstance, SecondProcessIsRefusedUntilRelease)
{
    testsupport::TempDir folder;
    const std::string path = folder.Path().string();

    ASSERT_EQ(platform::AcquireSingleInstanceLock("Varossa", path.c_str()), SingleInstanceResult::kAcquired);
    EXPECT_EQ(platform::AcquireSingleInstanceLock("Varossa", path.c_str()), SingleInstanceResult::kAcquired)
        << "the holder asking again keeps its lock";
    EXPECT_EQ(AcquireInChild("Varossa", path.c_str()), SingleInstanceResult::kAlreadyRunning);

    platform::ReleaseSingleInstanceLock();
    EXPECT_EQ(AcquireInChild("Varossa", path.c_str()), SingleInstanceResult::kAcquired);
    // The child's lock ended with the child.
    EXPECT_EQ(platform::AcquireSingleInstanceLock("Varossa", path.c_str()), SingleInstanceResult::kAcquired);
    platform::ReleaseSingleInstanceLock();
}

TEST(SingleInstance, MissingFolderIsUnavailableNotRunning)
{
    testsupport::TempDir folder;
    const std::string missing = folder.Path().string() + "/missing";
    EXPECT_EQ(platform::AcquireSingleInstanceLock("Varossa", missing.c_str()), SingleInstanceResult::kUnavailable);
}

} // namespace
