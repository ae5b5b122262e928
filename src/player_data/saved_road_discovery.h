#pragma once
// The road-discovery record of a career: one bit per road segment (bit s mod 64 of word
// road id + s / 64; words beyond 2599 do not exist), and the rule that keeps the gated roads
// closed until their achievements open them.

#include <cstdint>

class SavedRoadDiscovery {
public:
    static constexpr uint32_t kWordCount = 2600;

    SavedRoadDiscovery() { Reset(); }
    void Reset();

    // Whether the career lets the road be used: false for an id that names no road.
    static bool IsRoadAccessible(uint32_t roadId);
    // True when the segment is not discovered; a null record filters nothing (false).
    static bool IsSegmentUndiscovered(const SavedRoadDiscovery* record, uint32_t roadId, uint32_t segment);
    void MarkSegment(uint32_t roadId, uint32_t segment);
    // 1 for the raceway roads, 2 for the island-area roads, 0 otherwise.
    static int32_t GetGatedArea(uint32_t roadId);
    // The discovery record of the current career, null when there is none.
    static const SavedRoadDiscovery* Current();

private:
    uint64_t words_[kWordCount];
};
