#include "player_data/saved_road_discovery.h"

#include "ai/ai_road_map.h"
#include "ai/ai_road_path.h"
#include "ai/ai_road_pos.h"
#include "ai/gs_ai.h"
#include "core/ka_store.h"
#include "core/logger.h"
#include "player_data/career_hooks.h"

namespace {

const SavedRoadDiscovery* gCurrentRoadDiscovery = nullptr;

// The length of one segment: the arc length of its pieces.
float DiscoverySegmentLength(const AiRoad* road, int32_t segment)
{
    const AiRoadSegment* record = road->Segment(segment);
    if (!record)
        return 0.0f;
    float length = 0.0f;
    for (int32_t p = 0; p < record->PieceCount(); ++p)
        length += AiRoadPiece::ArcLength(road, segment, p, 0.0f, 1.0f);
    return length;
}

} // namespace

void SavedRoadDiscovery::Reset()
{
    for (EncipheredBlock& word : words_)
        word.Set64(0);
}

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
    if ((trackingState & 3) != 1 || roadId == 0 || !gpAI)
        return;
    AiRoad* road = gpAI->roadMap.GetRoad(roadId);
    AiRoadPath* path = road ? AiGetRoadPath(road) : nullptr;
    if (!path)
        return;
    AiRoadPos position;
    path->PosFromFraction((startFraction + endFraction) * 0.5f, &position);
    if (position.segment >= 0)
        MarkSegment(roadId, uint32_t(position.segment));
}

void SavedRoadDiscovery::DiscoverSpotRoad(int32_t kind, int32_t category, uint16_t roadId, uint8_t segment)
{
    if (kind == 8 && category >= 5 && category <= 8) {
        UNIMPLEMENTED_ONCE();
        return;
    }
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
    float total = 0.0f;
    const AiRoad* roads = map.Roads();
    for (int32_t r = 0; roads && r < map.RoadCount(); ++r) {
        const AiRoad& road = roads[r];
        for (int32_t s = 0; s < road.SegmentCount(); ++s) {
            if (all || !IsSegmentUndiscovered(this, road.id, uint32_t(s)))
                total += DiscoverySegmentLength(&road, s);
        }
    }
    return total;
}

void SavedRoadDiscovery::Read(kaStore& store)
{
    for (EncipheredBlock& word : words_)
        word.PopStored(store);
}

void SavedRoadDiscovery::Write(kaStore& store) const
{
    for (const EncipheredBlock& word : words_)
        word.PushStored(store);
}

const SavedRoadDiscovery* SavedRoadDiscovery::Current() { return gCurrentRoadDiscovery; }

void SavedRoadDiscovery::SetCurrent(const SavedRoadDiscovery* record) { gCurrentRoadDiscovery = record; }
