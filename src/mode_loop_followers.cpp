/*
 * Keeps one process-wide list of follower pointers and passes the mode loop's events on to them in
 * the order they registered. The list does not own the followers, so they must remove themselves
 * before they go. The telling functions walk a copy of the list, while the question about the
 * intro's resources walks the list itself. There is no lock, so the callers have to share one
 * thread.
 */
#include "mode_loop_followers.h"

#include <algorithm>
#include <vector>

namespace {

// Never destroyed: static services leave the list from their destructors at exit.
std::vector<ModeLoopFollower*>& ModeLoopFollowers()
{
    static std::vector<ModeLoopFollower*>& followers = *new std::vector<ModeLoopFollower*>();
    return followers;
}

template <class Step>
void TellFollowers(Step step)
{
    // A copy: a follower may leave or arrive while it is told.
    const std::vector<ModeLoopFollower*> followers = ModeLoopFollowers();
    for (ModeLoopFollower* follower : followers)
        step(*follower);
}

} // namespace

void AddModeLoopFollower(ModeLoopFollower* follower)
{
    auto& followers = ModeLoopFollowers();
    // Null and repeated pointers are dropped, so a follower hears an event once.
    if (follower && std::find(followers.begin(), followers.end(), follower) == followers.end())
        followers.push_back(follower);
}

void RemoveModeLoopFollower(ModeLoopFollower* follower)
{
    auto& followers = ModeLoopFollowers();
    followers.erase(std::remove(followers.begin(), followers.end(), follower), followers.end());
}

void TellModeLoopStarting()
{
    TellFollowers([](ModeLoopFollower& follower) { follower.ModeLoopStarting(); });
}

void TellStartupProfileNamed(const char* name)
{
    TellFollowers([name](ModeLoopFollower& follower) { follower.StartupProfileNamed(name); });
}

void TellModeEnded()
{
    TellFollowers([](ModeLoopFollower& follower) { follower.ModeEnded(); });
}

void TellModeLoopEnded()
{
    TellFollowers([](ModeLoopFollower& follower) { follower.ModeLoopEnded(); });
}

void TellFrameStarting()
{
    TellFollowers([](ModeLoopFollower& follower) { follower.FrameStarting(); });
}

bool AnyFollowerHoldsIntroResources()
{
    const auto& followers = ModeLoopFollowers();
    // False when the list is empty.
    return std::any_of(followers.begin(), followers.end(),
                       [](const ModeLoopFollower* follower) { return follower->HoldsIntroResources(); });
}
