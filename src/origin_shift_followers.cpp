/*
 * Keeps a rank-ordered list of pointers it doesn't own and passes each new origin along it, so
 * followers must be removed before they are destroyed.
 */
#include "origin_shift_followers.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<int, OriginShiftFollower*>>& OriginShiftFollowers()
{
    static std::vector<std::pair<int, OriginShiftFollower*>> followers;
    return followers;
}

} // namespace

void AddOriginShiftFollower(OriginShiftFollower* follower, int rank)
{
    auto& followers = OriginShiftFollowers();
    // Finds the first entry of a higher rank: with ranks 0, 0, 1, a new 0 goes in at index 2.
    const auto after = std::upper_bound(followers.begin(), followers.end(), rank,
                                        [](int value, const auto& entry) { return value < entry.first; });
    followers.insert(after, {rank, follower});
}

void RemoveOriginShiftFollower(OriginShiftFollower* follower)
{
    auto& followers = OriginShiftFollowers();
    // Drops every entry of this follower; an unregistered one changes nothing.
    followers.erase(std::remove_if(followers.begin(), followers.end(),
                                   [follower](const auto& entry) { return entry.second == follower; }),
                    followers.end());
}

void TellOriginShiftFollowers(const Vec4& newOrigin)
{
    // A copy: a follower may leave or arrive while it is told.
    const auto followers = OriginShiftFollowers();
    for (const auto& entry : followers)
        entry.second->FollowOriginShift(newOrigin);
}
