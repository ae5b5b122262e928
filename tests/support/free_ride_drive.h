#pragma once
// The player's car driven in a free-ride start of the game program as a player would, by the
// keys and what the verbose log says of the car, never by a time on a key: a frame of a loaded
// machine can last seconds while the physics runs on with the key held, so a time on the
// accelerator is no distance.

#include <sys/types.h>

#include <functional>
#include <string>

namespace testsupport {

// The player car's speed in km/h on the last "Speed:" line of a verbose free-ride log (the
// whoosh logs it once a frame); -1 without one.
float LastLoggedCarSpeed(const std::string& log);

// The metres the car drove in the log text from `from` on: the speeds of its "Speed:" lines
// (one a frame) over the log times between them, each frame's time taken at most as
// `framePhysicsSeconds` when that is above 0 (a physics stepped in the frame advances no more
// than its steps, however long the frame lasts).
float LoggedCarDistance(const std::string& log, size_t from, float framePhysicsSeconds = 0.0f);

// How far a creep drives before it gives up.
struct CreepReach {
    float metres = 60.0f;
    // The physics time a frame advances at most: 0 for the physics on its thread, which runs on
    // the log's clock; five steps for the physics stepped in the frame (5/60 s at 60 a second).
    float framePhysicsSeconds = 0.0f;
};

// Drives the car from a standstill into the spot or character ahead on its heading until its
// enter prompt (`prompt`) is in the log: "Up" until the car rolls at 6 km/h, after which it
// creeps on in first gear at idle (some 9 km/h, a few metres a second), slowly enough to be
// still inside when the prompt's ENTER is read; "Up" again only if it stands short. The car is
// not braked: on a loaded machine a brake held from a creep can fail to hold the car for seconds,
// and it slides out of a trigger it had just entered. `log` reads the program's log; false, with
// `failed` naming the step waited for in vain, when a step misses the test deadline, the
// program `game` ends, or the car has driven `reach` without the prompt (it went past the
// place: `failed` then names the prompts the log has), so that a missed prompt ends the drive
// in the time the distance takes rather than at the deadline.
bool CreepIntoPrompt(pid_t game, const std::string& window, const std::function<std::string()>& log,
                     const std::string& prompt, std::string& failed, const CreepReach& reach = {});

} // namespace testsupport
