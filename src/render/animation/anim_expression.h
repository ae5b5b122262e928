#pragma once
// Animation expressions: corrections of a skeleton's pose after the layers have been blended
// and before the skin matrices are computed. Each expression fades through its own weight;
// an expression whose weight is below 1e-6 does nothing (and does not fail). Bones are named
// by the skeleton's 32-bit keys and looked up at every evaluation. A failing expression (bone
// missing, transform not invertible, no solution) leaves the pose as it is and sets its
// failure bit, cleared at the start of every evaluation; later expressions still run.
//
// The owner creates, fills and chains the expressions and keeps them alive; the player holds
// only the root of the chain.

#include <cstdint>

class AnimPlayer;

// A point an expression aims at, moved smoothly toward its target point, or the model-space
// position of a bone when boneKey names one.
struct AnimTarget {
    static constexpr uint32_t kNoBone = 0xFFFFFFFFu;

    uint32_t boneKey = kNoBone;
    float current[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float target[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float fadeTime = 0.0f; // seconds left to reach the target (turn speed 0)
    float turnSpeed = 0.0f; // radians per second; 0 moves the current point linearly in time

    // Aims at a point, reached in time seconds (at once for 0).
    void Set(const float* point, float time);
    void Update(const AnimPlayer& player, float dt);
};

class AnimExpression {
public:
    static constexpr uint32_t kFailed = 1u << 0;

    virtual ~AnimExpression();
    virtual void Evaluate(AnimPlayer& player, float dt) = 0;

    bool Failed() const { return (flags & kFailed) != 0; }

    uint32_t flags = 0;
    AnimExpression* next = nullptr;
    float weight = 1.0f;
    float targetWeight = 1.0f;
    float fadeTime = 0.0f; // seconds left to reach the target weight

protected:
    // Clears the failure bit and fades the weight; false when the weight is too small to act.
    bool BeginEvaluation(float dt);
    void FadeWeight(float dt);
};

// A chain of expressions: its next pointer is the head of the chain it holds (not owned).
class AnimExpressionList : public AnimExpression {
public:
    void Append(AnimExpression* expression);
    void Clear() { next = nullptr; }
    void Evaluate(AnimPlayer& player, float dt) override;
};

// Turns a bone so that its axis, seen in model space, lines up with the reference vector.
class AnimAlign1NParams : public AnimExpression {
public:
    void Evaluate(AnimPlayer& player, float dt) override;

    uint32_t boneKey = 0;
    float reference[3] = {0.0f, 0.0f, 0.0f};
    float axis[3] = {0.0f, 0.0f, 0.0f};
};

// Turns a bone so that its child points at the target.
class AnimTarget2NParams : public AnimExpression {
public:
    void Evaluate(AnimPlayer& player, float dt) override;

    AnimTarget target;
    uint32_t boneKey = 0;
    uint32_t childKey = 0;
};

// Two-bone inverse kinematics: root, middle and end bone, the end reaching for the target.
class AnimIK3NParams : public AnimExpression {
public:
    void Evaluate(AnimPlayer& player, float dt) override;

    AnimTarget target;
    uint32_t rootKey = 0;
    uint32_t middleKey = 0;
    uint32_t endKey = 0;
};

// Moves a bone onto the target.
class AnimLinkParams : public AnimExpression {
public:
    void Evaluate(AnimPlayer& player, float dt) override;

    AnimTarget target;
    uint32_t boneKey = 0;
};
