#pragma once
// The services whose whole state follows the floating origin (the cameras' matrices, the
// world's streamed areas): told of each shift after every holder of origin-relative data has
// been, lowest rank first. With none registered a shift tells only the holders.

#include "core/vec4.h"

class OriginShiftFollower {
public:
    virtual ~OriginShiftFollower() = default;
    // `newOrigin` is the origin just taken (x, y, z, 0).
    virtual void FollowOriginShift(const Vec4& newOrigin) = 0;
};

// The ranks of the program's followers, in the order they are told: the cameras rebase before
// the streamed world moves.
constexpr int kOriginFollowerCameras = 0;
constexpr int kOriginFollowerStreamedWorld = 1;

// A follower is registered for exactly its lifetime; one of equal rank goes after the others.
void AddOriginShiftFollower(OriginShiftFollower* follower, int rank);
void RemoveOriginShiftFollower(OriginShiftFollower* follower);
// Tells the followers registered when the call begins.
void TellOriginShiftFollowers(const Vec4& newOrigin);
