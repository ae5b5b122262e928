#include "support/free_ride_drive.h"

#include "support/game_process.h"
#include "support/x_window.h"

#include <cstdlib>

namespace testsupport {

float LastLoggedCarSpeed(const std::string& log)
{
    static const std::string kWhoosh = ">> Speed:";
    const size_t at = log.rfind(kWhoosh);
    return at == std::string::npos ? -1.0f : std::strtof(log.c_str() + at + kWhoosh.size(), nullptr);
}

bool CreepIntoPrompt(pid_t game, const std::string& window, const std::function<std::string()>& log,
                     const std::string& prompt, std::string& failed)
{
    const auto prompted = [&](const std::string& text) { return text.find(prompt) != std::string::npos; };
    // A start that leaves the car standing short of the prompt is given again, a few times.
    // Each poll reads the (verbose, long) log once.
    for (int start = 0; !prompted(log()); ++start) {
        if (start == 10) {
            failed = prompt + " (the car started 10 times)";
            return false;
        }
        const std::string rolling = "6 km/h with Up held, or " + prompt;
        if (!HoldKeyUntil(window, "Up", rolling, [&] {
                const std::string text = log();
                return GameProcessEnded(game) || prompted(text) || LastLoggedCarSpeed(text) >= 6.0f;
            }) ||
            GameProcessEnded(game)) {
            failed = rolling;
            return false;
        }
        const std::string creeping = prompt + ", or the car standing";
        if (!WaitWhileRunning(game, creeping, [&] {
                const std::string text = log();
                const float speed = LastLoggedCarSpeed(text);
                return prompted(text) || (speed >= 0.0f && speed < 1.0f);
            })) {
            failed = creeping;
            return false;
        }
    }
    return true;
}

} // namespace testsupport
