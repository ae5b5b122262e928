#pragma once
// The simulation bubble around the player in which the AI spawns and keeps its cars. Holds
// its place until the bubble is built: its centre is what the AI vehicles' distance fade
// reads.

#include "ai/ai_math.h"

class AiSimBubble {
public:
    AiVec4 centre{0.0f, 0.0f, 0.0f, 1.0f};
    AiVec4 velocity{0.0f, 0.0f, 0.0f, 0.0f};
};
