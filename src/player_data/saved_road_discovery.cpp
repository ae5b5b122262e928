#include "player_data/saved_road_discovery.h"

#include "ai/gs_ai.h"
#include "core/logger.h"

#include <cstring>

void SavedRoadDiscovery::Reset() { std::memset(words_, 0, sizeof words_); }

int32_t SavedRoadDiscovery::GetGatedArea(uint32_t roadId)
{
    if (roadId == 1068 || roadId == 1109)
        return 1;
    if (roadId >= 1191 && roadId <= 1194)
        return 2;
    return 0;
}

bool SavedRoadDiscovery::IsRoadAccessible(uint32_t roadId)
{
    if (!gpAI || !gpAI->roadMap.GetRoad(roadId))
        return false;
    if (GetGatedArea(roadId) != 0) {
        // The road-area flags of the achievements are not kept yet: both read clear.
        UNIMPLEMENTED_ONCE();
        return false;
    }
    return true;
}

bool SavedRoadDiscovery::IsSegmentUndiscovered(const SavedRoadDiscovery* record, uint32_t roadId, uint32_t segment)
{
    if (!record)
        return false;
    uint64_t word = uint64_t(roadId) + segment / 64;
    if (word >= kWordCount)
        return true;
    return (record->words_[word] & (uint64_t(1) << (segment % 64))) == 0;
}

void SavedRoadDiscovery::MarkSegment(uint32_t roadId, uint32_t segment)
{
    uint64_t word = uint64_t(roadId) + segment / 64;
    if (word < kWordCount)
        words_[word] |= uint64_t(1) << (segment % 64);
}

const SavedRoadDiscovery* SavedRoadDiscovery::Current()
{
    // The player data service does not hand out a career record yet.
    UNIMPLEMENTED_ONCE();
    return nullptr;
}
