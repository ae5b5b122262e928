/*
 * Copies and resets pose buffers in place, reusing storage that is large enough.
 */
#include "render/animation/anim_pose.h"

#include <algorithm>

void AnimPose::SetEntriesFrom(const AnimPose& other)
{
    // Assigning a vector from its own range is not allowed, so a self-call only resets the
    // markers.
    if (&other != this)
        entries.assign(other.entries.begin(), other.entries.end());
    markers.assign(entries.size(), kAnimUnwritten);
}

void AnimPose::CopyFrom(const AnimPose& other)
{
    if (&other == this)
        return;
    entries.assign(other.entries.begin(), other.entries.end());
    markers.assign(other.markers.begin(), other.markers.end());
}

void AnimPose::MarkAllUnwritten()
{
    std::fill(markers.begin(), markers.end(), kAnimUnwritten);
}

void AnimPose::Release()
{
    // clear() would keep the capacity.
    std::vector<AnimPoseEntry>().swap(entries);
    std::vector<float>().swap(markers);
}
