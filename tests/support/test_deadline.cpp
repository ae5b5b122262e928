#include "support/test_deadline.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace testsupport {

namespace {

std::string TestDeadlineMissed(const std::string& awaited)
{
    return awaited + " did not come within the test deadline of " + std::to_string(TestDeadlineSeconds()) + " s (" +
           kTestDeadlineScaleVariable + " scales it)";
}

} // namespace

std::chrono::milliseconds TestDeadline()
{
    static const std::chrono::milliseconds deadline = [] {
        double scale = 1.0;
        if (const char* text = std::getenv(kTestDeadlineScaleVariable)) {
            char* end = nullptr;
            const double value = std::strtod(text, &end);
            if (end != text && value > 0.0)
                scale = value;
            else
                std::fprintf(stderr, "%s='%s' is not a positive factor; the deadline stays %d s\n",
                             kTestDeadlineScaleVariable, text, kTestDeadlineSeconds);
        }
        return std::chrono::milliseconds(static_cast<long long>(kTestDeadlineSeconds * 1000.0 * scale));
    }();
    return deadline;
}

int TestDeadlineSeconds()
{
    return int((TestDeadline().count() + 999) / 1000);
}

bool WaitUntil(const std::string& awaited, const std::function<bool()>& done, std::chrono::microseconds poll)
{
    const auto end = std::chrono::steady_clock::now() + TestDeadline();
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end) {
            // One last look: the event may have come while the clock ran out.
            if (done())
                return true;
            std::fprintf(stderr, "%s\n", TestDeadlineMissed(awaited).c_str());
            return false;
        }
        std::this_thread::sleep_for(poll);
    }
}

} // namespace testsupport
