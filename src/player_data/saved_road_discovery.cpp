/*
 * Records which road segments the player has visited and answers whether a road may be used.
 * Marking sets bits in the enciphered word table, while the queries read those bits or ask the
 * AI's road network and the career through hooks that may be unset. One static pointer publishes
 * the record in use to code that has no career at hand, and Read and Write move the table to and
 * from the save.
 */
#include "player_data/saved_road_discovery.h"

#include "core/ka_store.h"
#include "core/logger.h"
#include "player_data/career_hooks.h"

namespace {

// Not owned: whoever publishes a record must replace it or set null before the record goes away.
const SavedRoadDiscovery* gCurrentRoadDiscovery = nullptr;

} // namespace

RoadDiscoveryHooks& GetRoadDiscoveryHooks()
{
    static RoadDiscoveryHooks hooks;
    return hooks;
}

void SavedRoadDiscovery::Reset()
{
    for (EncipheredBlock& word : words_)
        word.Set64(0);
}

int32_t SavedRoadDiscovery::GetGatedArea(uint32_t roadId)
{
    // Ids 1068 and 1109 belong to area 1, and 1191 to 1194, both ends included, to area 2.
    if (roadId == 1068 || roadId == 1109)
        return 1;
    if (roadId >= 1191 && roadId <= 1194)
        return 2;
    return 0;
}

bool SavedRoadDiscovery::IsRoadAccessible(uint32_t roadId)
{
    const RoadDiscoveryHooks& roads = GetRoadDiscoveryHooks();
    if (!roads.roadExists || !roads.roadExists(roadId))
        return false;
    const int32_t area = GetGatedArea(roadId);
    if (area != 0) {
        const auto& flag = GetCareerHooks().roadAreaOpen;
        // Without a career both areas stay closed.
        return flag && flag(area);
    }
    return true;
}

bool SavedRoadDiscovery::IsSegmentUndiscovered(const SavedRoadDiscovery* record, uint32_t roadId, uint32_t segment)
{
    if (!record)
        return false;
    // Segments past 63 run on into the following words: road 10, segment 70 is word 10 + 1 = 11,
    // bit 6. The 64-bit sum cannot wrap, so the range check holds for any arguments.
    const uint64_t word = uint64_t(roadId) + segment / 64;
    if (word >= kWordCount)
        return true;
    return (record->words_[word].Get64() & (uint64_t(1) << (segment % 64))) == 0;
}

void SavedRoadDiscovery::MarkSegment(uint32_t roadId, uint32_t segment)
{
    const uint64_t word = uint64_t(roadId) + segment / 64;
    if (word < kWordCount)
        words_[word].Set64(words_[word].Get64() | uint64_t(1) << (segment % 64));
}

void SavedRoadDiscovery::MarkCurrentRoad(uint8_t trackingState, uint32_t roadId, float startFraction,
                                         float endFraction)
{
    const RoadDiscoveryHooks& roads = GetRoadDiscoveryHooks();
    if ((trackingState & 3) != 1 || roadId == 0 || !roads.segmentAt)
        return;
    // The middle of the stretch picks the segment: fractions 0.2 and 0.6 ask for the one at 0.4. A
    // negative answer means there is none.
    const int32_t segment = roads.segmentAt(roadId, (startFraction + endFraction) * 0.5f);
    if (segment >= 0)
        MarkSegment(roadId, uint32_t(segment));
}

void SavedRoadDiscovery::DiscoverSpotRoad(int32_t kind, int32_t category, uint16_t roadId, uint8_t segment)
{
    if (kind == 8 && category >= 5 && category <= 8) {
        UNIMPLEMENTED_ONCE();
        return;
    }
    // Must be read before MarkSegment sets the bit, or no visit would count as the first.
    const bool wasUndiscovered = IsSegmentUndiscovered(this, roadId, segment);
    MarkSegment(roadId, segment);
    if (!wasUndiscovered)
        return;
    if (const auto& evaluate = GetCareerHooks().evaluateAchievements)
        evaluate(7);
}

void SavedRoadDiscovery::MarkAll()
{
    for (EncipheredBlock& word : words_)
        word.Set64(~uint64_t(0));
}

float SavedRoadDiscovery::GetRoadLength(const AiRoadMap& map, bool all) const
{
    const RoadDiscoveryHooks& roads = GetRoadDiscoveryHooks();
    return roads.roadLength ? roads.roadLength(map, *this, all) : 0.0f;
}

void SavedRoadDiscovery::Read(kaStore& store)
{
    for (EncipheredBlock& word : words_)
        word.PopStored(store);
}

void SavedRoadDiscovery::Write(kaStore& store) const
{
    // Same ascending word order as Read; changing one without the other would shift the saved
    // words.
    for (const EncipheredBlock& word : words_)
        word.PushStored(store);
}

const SavedRoadDiscovery* SavedRoadDiscovery::Current() { return gCurrentRoadDiscovery; }

void SavedRoadDiscovery::SetCurrent(const SavedRoadDiscovery* record) { gCurrentRoadDiscovery = record; }
