#pragma once
// A race's ordered checkpoints as road positions, numbered from 1: what the race-path
// controller plans through, and where it writes back each leg's ends. The mission mode and
// the debug race provide one each and set it as the AI service's current race.

#include "ai/ai_road_pos.h"

#include <cstdint>

class AiRaceDescriptor {
public:
    virtual ~AiRaceDescriptor() = default;
    // Checkpoints 1 to this count are read; 0 or less means no race route.
    virtual int32_t GetCheckpointCount() = 0;
    // The checkpoint's road position; false (out untouched or without road) when there is none.
    virtual bool GetCheckpoint(int32_t index, AiRoadPos& out) = 0;
    // Replaces the checkpoint's road position.
    virtual void SetCheckpoint(int32_t index, const AiRoadPos& position) = 0;
};
