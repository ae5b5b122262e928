#pragma once
// A game object for the road-network tests: a box of a given size at a place and heading.

#include "ai/gs_ai.h"
#include "game/game_object.h"

#include <cmath>

namespace testsupport {

class FakeGameObject : public GameObject {
public:
    FakeGameObject() = default;
    FakeGameObject(float x, float y, float z, float heading = 0.0f) { Place(x, y, z, heading); }
    // A test object leaves the buckets when it goes, so that no bucket holds a dead object.
    ~FakeGameObject() override
    {
        if (gpAI)
            gpAI->roadBuckets.RemoveObject(this);
    }

    // Puts the object at a place, its forward axis along the heading (radians from +z).
    void Place(float x, float y, float z, float heading = 0.0f)
    {
        const float s = std::sin(heading), c = std::cos(heading);
        matrix.row[0] = AiDirection(c, 0.0f, -s);
        matrix.row[1] = AiDirection(0.0f, 1.0f, 0.0f);
        matrix.row[2] = AiDirection(s, 0.0f, c);
        matrix.row[3] = AiPoint(x, y, z);
    }

    int32_t GetKind() const override { return kind; }
    AiFrame GetMatrix() const override { return matrix; }
    AiVec4 GetPosition() const override { return matrix.Position(); }
    void GetBoundingSphere(AiVec4* centre, float* radius) const override
    {
        *centre = matrix.Position();
        *radius = 0.5f * std::sqrt(width * width + length * length);
    }
    AiVec4 GetVelocity() const override { return velocity; }
    float GetWidthOnRoad(int32_t) const override { return widthOnRoad; }
    AiFrame GetBox() const override
    {
        AiFrame box;
        box.row[0] = matrix.row[0] * width;
        box.row[1] = matrix.row[1] * height;
        box.row[2] = matrix.row[2] * length;
        box.row[3] = matrix.row[3];
        return box;
    }
    const GameObjectAiDriver* GetAiDriver() const override { return hasDriver ? &driver : nullptr; }

    AiFrame matrix;
    AiVec4 velocity = AiDirection(0.0f, 0.0f, 0.0f);
    int32_t kind = 1;
    float width = 2.0f, height = 1.5f, length = 4.0f;
    float widthOnRoad = 0.0f;
    bool hasDriver = false;
    GameObjectAiDriver driver;
};

} // namespace testsupport
