/*
 * Judges the car by the game's log alone: speeds are parsed from its text, summed into a distance,
 * and checked against the awaited prompt at each poll. CreepIntoPrompt repeats two waits, one
 * holding Up until the car rolls and one leaving it to creep on. Either wait also ends on the
 * prompt or on too much distance, and a car that merely stops is started again.
 */
#include "support/free_ride_drive.h"

#include "support/game_process.h"
#include "support/x_window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace testsupport {

float LastLoggedCarSpeed(const std::string& log)
{
    static const std::string kWhoosh = ">> Speed:";
    const size_t at = log.rfind(kWhoosh);
    return at == std::string::npos ? -1.0f : std::strtof(log.c_str() + at + kWhoosh.size(), nullptr);
}

float LoggedCarDistance(const std::string& log, size_t from, float framePhysicsSeconds)
{
    static const std::string kWhoosh = ">> Speed:";
    float metres = 0.0f, lastTime = 0.0f, lastSpeed = 0.0f;
    bool first = true;
    for (size_t at = log.find(kWhoosh, from); at != std::string::npos; at = log.find(kWhoosh, at + kWhoosh.size())) {
        // The line's "[  seconds]" stamp.
        const size_t line = log.rfind('\n', at);
        // Without a newline before the marker the line is the log's first, so the search starts at
        // 0. A bracket found past the marker belongs to later text, and the line is then skipped.
        const size_t open = log.find('[', line == std::string::npos ? 0 : line);
        if (open == std::string::npos || open > at)
            continue;
        const float time = std::strtof(log.c_str() + open + 1, nullptr);
        const float speed = std::strtof(log.c_str() + at + kWhoosh.size(), nullptr) / 3.6f;
        if (!first && time > lastTime) {
            const float frame = time - lastTime;
            // Mean speed times elapsed time: 7.2 then 10.8 km/h, 0.5 s apart, is 2 and 3 m/s and
            // adds 1.25 m; a cap of 0.1 s cuts that to 0.25 m.
            metres += 0.5f * (speed + lastSpeed) * (framePhysicsSeconds > 0.0f ? std::min(frame, framePhysicsSeconds) : frame);
        }
        first = false;
        lastTime = time;
        lastSpeed = speed;
    }
    return metres;
}

namespace {

// The log's enter prompts, one a line, for a failure's message.
std::string LoggedPrompts(const std::string& log)
{
    static const std::string kPrompt = "Enter prompt for ";
    std::string prompts;
    for (size_t at = log.find(kPrompt); at != std::string::npos; at = log.find(kPrompt, at + 1))
        prompts += "\n  " + log.substr(at, log.find('\n', at) - at);
    return prompts.empty() ? " none" : prompts;
}

} // namespace

bool CreepIntoPrompt(pid_t game, const std::string& window, const std::function<std::string()>& log,
                     const std::string& prompt, std::string& failed, const CreepReach& reach)
{
    const auto prompted = [&](const std::string& text) { return text.find(prompt) != std::string::npos; };
    // Distance counts from this offset, so earlier driving is left out; the log must only grow
    // during the call.
    const size_t from = log().size();
    const auto driven = [&](const std::string& text) { return LoggedCarDistance(text, from, reach.framePhysicsSeconds); };
    const auto past = [&](const std::string& text) { return driven(text) > reach.metres; };
    const auto giveUp = [&](const std::string& text) {
        char metres[32];
        std::snprintf(metres, sizeof metres, "%.0f m", double(driven(text)));
        failed = prompt + " within " + std::to_string(int(reach.metres)) + " m of driving (the car drove " + metres +
                 " past it; the log's prompts:" + LoggedPrompts(text.substr(from)) + ")";
        return false;
    };
    // A start that leaves the car standing short of the prompt is given again, a few times.
    // Each poll reads the (verbose, long) log once.
    for (int start = 0; !prompted(log()); ++start) {
        // Checked before the key is pressed, so ten starts are made and the eleventh round fails.
        if (start == 10) {
            failed = prompt + " (the car started 10 times)";
            return false;
        }
        const std::string rolling = "6 km/h with Up held, or " + prompt;
        if (!HoldKeyUntil(window, "Up", rolling, [&] {
                const std::string text = log();
                return GameProcessEnded(game) || prompted(text) || past(text) || LastLoggedCarSpeed(text) >= 6.0f;
            }) ||
            GameProcessEnded(game)) {
            failed = rolling;
            return false;
        }
        const std::string creeping = prompt + ", or the car standing";
        // A speed of -1 means no speed line yet, hence the test for 0 and above. If the hold ended
        // on the distance, this condition already holds and the give-up below follows.
        if (!WaitWhileRunning(game, creeping, [&] {
                const std::string text = log();
                const float speed = LastLoggedCarSpeed(text);
                return prompted(text) || past(text) || (speed >= 0.0f && speed < 1.0f);
            })) {
            failed = creeping;
            return false;
        }
        const std::string text = log();
        if (!prompted(text) && past(text))
            return giveUp(text);
    }
    return true;
}

} // namespace testsupport
