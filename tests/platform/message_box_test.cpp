/*
 * Checks when a message may open a window and what is written to stderr otherwise. Each call gets
 * its environment from a fake lookup, so the display and CI settings of the machine running the
 * test don't decide the result. The second test captures stderr and times the call to show that
 * nothing waits for a click.
 */
#include "platform/message_box.h"

#include "platform/clock.h"
#include "support/fake_environment.h"
#include "support/test_deadline.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using testsupport::FakeEnvironment;

TEST(MessageBox, WindowOnlyWithADisplayAndOutsideCi)
{
    EXPECT_FALSE(platform::CanShowMessageWindow(FakeEnvironment{}.Lookup()));
    EXPECT_TRUE(platform::CanShowMessageWindow(FakeEnvironment{{"DISPLAY", ":0"}}.Lookup()));
    EXPECT_TRUE(platform::CanShowMessageWindow(FakeEnvironment{{"WAYLAND_DISPLAY", "wayland-0"}}.Lookup()));
    EXPECT_FALSE(platform::CanShowMessageWindow(FakeEnvironment{{"DISPLAY", ":0"}, {"CI", "true"}}.Lookup()));
    // An empty CI value counts as not set, so the display decides.
    EXPECT_TRUE(platform::CanShowMessageWindow(FakeEnvironment{{"DISPLAY", ":0"}, {"CI", ""}}.Lookup()));
}

TEST(MessageBox, UnderCiReturnsAtOnceWithTheTextOnStderr)
{
    // A display is claimed but CI is set: no window may wait for a click.
    FakeEnvironment env{{"DISPLAY", ":0"}, {"CI", "1"}};
    testing::internal::CaptureStderr();
    const uint64_t start = platform::MonotonicNs();
    const auto outcome =
        platform::ShowMessageBox("Varossa", "Fatal: failed to initialize engine instance\n", env.Lookup());
    const uint64_t elapsed = platform::MonotonicNs() - start;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome, platform::MessageBoxOutcome::kStderr);
    // The text already ends in a newline and gets no second one; the message further down has none
    // and gets one added.
    EXPECT_EQ(err, "Varossa: Fatal: failed to initialize engine instance\n");
    // Waiting for a click would outlast any deadline; a busy machine only makes the write slower.
    EXPECT_LT(elapsed, uint64_t(std::chrono::nanoseconds(testsupport::TestDeadline()).count()));

    testing::internal::CaptureStderr();
    // With no display in the environment, the message goes to stderr even without CI.
    platform::ShowMessageBox("Varossa", "no line end", FakeEnvironment{}.Lookup());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Varossa: no line end\n");
}

} // namespace
