#pragma once
// The road-discovery record of a career: one bit per road segment (bit s mod 64 of word
// road id + s / 64; words beyond 2599 do not exist), each word kept enciphered in memory,
// and the rule that keeps the gated roads closed until their achievements open them.

#include "player_data/enciphered_block.h"

#include <cstdint>

class AiRoadMap;
class SavedRoadDiscovery;
class kaStore;

// What the road-discovery record asks of the AI's road network. The AI fills it
// (ai/ai_player_data_answers.cpp); the answers read the AI service of the moment. Each field
// says what the record sees while it is unset.
struct RoadDiscoveryHooks {
    // Whether the network has a road of that id; unset: no road.
    bool (*roadExists)(uint32_t roadId) = nullptr;
    // The segment at a fraction of the road's path; unset (or no path): -1, none.
    int32_t (*segmentAt)(uint32_t roadId, float fraction) = nullptr;
    // The road map the AI has loaded; unset: null, none loaded.
    const AiRoadMap* (*loadedMap)() = nullptr;
    // The sum of the segment lengths of every road of the map, all of them or those the
    // record discovered; unset: 0.
    float (*roadLength)(const AiRoadMap& map, const SavedRoadDiscovery& record, bool all) = nullptr;
};
RoadDiscoveryHooks& GetRoadDiscoveryHooks();

class SavedRoadDiscovery {
public:
    static constexpr uint32_t kWordCount = 2600;

    SavedRoadDiscovery() { Reset(); }
    // Every word the encipherment of 0.
    void Reset();

    // Whether the career lets the road be used: false for an id that names no road.
    static bool IsRoadAccessible(uint32_t roadId);
    // True when the segment is not discovered; a null record filters nothing (false).
    static bool IsSegmentUndiscovered(const SavedRoadDiscovery* record, uint32_t roadId, uint32_t segment);
    void MarkSegment(uint32_t roadId, uint32_t segment);
    // The segment at the middle of the stretch the player's car covers, while its tracking
    // state's low two bits are 1.
    void MarkCurrentRoad(uint8_t trackingState, uint32_t roadId, float startFraction, float endFraction);
    // A spot's segment; the first visit runs the achievement checks.
    void DiscoverSpotRoad(int32_t kind, int32_t category, uint16_t roadId, uint8_t segment);
    void MarkAll();
    // Sum of the segment lengths of every road of the map: all, or the discovered ones.
    float GetRoadLength(const AiRoadMap& map, bool all) const;
    // 1 for the raceway roads, 2 for the island-area roads, 0 otherwise.
    static int32_t GetGatedArea(uint32_t roadId);

    void Read(kaStore& store);
    void Write(kaStore& store) const;

    // The discovery record of the current career, null when there is none; the career
    // publishes its record while it is active.
    static const SavedRoadDiscovery* Current();
    static void SetCurrent(const SavedRoadDiscovery* record);

    // One word deciphered.
    uint64_t Word(uint32_t index) const { return index < kWordCount ? words_[index].Get64() : 0; }

private:
    EncipheredBlock words_[kWordCount];
};
