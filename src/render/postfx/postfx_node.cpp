/*
 * Links effect nodes output to input and evaluates them by recursion from the last node of a
 * chain. ResetEvaluation walks up the input links and sets the marks back to 0; Evaluate follows
 * the same links, runs the producers first and records its own pass in evalState. A reset has to
 * precede each new round, because a stored result is returned without drawing again.
 */
#include "render/postfx/postfx_node.h"

#include "core/logger.h"
#include "render/postfx/postfx_instance.h"

#include <algorithm>

PostFXNode::PostFXNode(uint32_t inputCount, uint32_t outputCount)
    : RenderObjectBase(kKindPostFXNode), numOutputs(std::min(outputCount, kMaxNumLink)),
      numInputs(std::min(inputCount, kMaxNumLink))
{
}

PostFXNode::~PostFXNode()
{
    DestroyEffect();
    SetEnabled(false);
}

void PostFXNode::DestroyEffect()
{
    delete effect;
    effect = nullptr;
}

bool PostFXNode::Link(PostFXNode* consumer, PostFXNode* producer, uint32_t producerOutput, uint32_t consumerInput)
{
    if (!consumer || !producer || consumerInput >= consumer->numInputs || producerOutput >= producer->numOutputs)
        return false;
    // Both ends are written, but an output holds one consumer: linking it to a second one replaces
    // the producer's end, while the first consumer keeps its input link and still evaluates
    // through it.
    consumer->inputLinks[consumerInput] = {producer, int32_t(producerOutput)};
    producer->outputLinks[producerOutput] = {consumer, int32_t(consumerInput)};
    return true;
}

void PostFXNode::SetOutputTarget(RenderTarget* target, uint32_t index)
{
    if (index >= kMaxNumLink) {
        LogAssertFailure(__FILE__, unsigned(__LINE__), "param_3 < kMaxNumLink");
        return;
    }
    // A null target is reported and stored all the same: the node then has no output there.
    if (!target)
        LogAssertFailure(__FILE__, unsigned(__LINE__), "param_2");
    outputTargets[index] = target;
}

void PostFXNode::ClearOutputTarget(uint32_t index)
{
    if (index < kMaxNumLink)
        outputTargets[index] = nullptr;
}

RenderTarget* PostFXNode::GetOutputTarget(uint32_t index) const
{
    return index < numOutputs ? outputTargets[index] : nullptr;
}

PostFX* PostFXNode::GetInputEffect(uint32_t index) const
{
    if (index >= numInputs || !inputLinks[index].node)
        return nullptr;
    return inputLinks[index].node->effect;
}

int32_t PostFXNode::GetInputSlot(uint32_t index) const
{
    return index < numInputs ? inputLinks[index].index : -1;
}

RenderTarget* PostFXNode::GetInputTexture(uint32_t index) const
{
    // Reads the target from the producer's effect, not from the producer node's outputTargets, so
    // the result follows what that effect holds at the moment.
    PostFX* input = GetInputEffect(index);
    const int32_t slot = GetInputSlot(index);
    if (!input || slot < 0)
        return nullptr;
    return input->GetOutput(uint32_t(slot));
}

bool PostFXNode::ResetEvaluation()
{
    evalState = 0;
    for (uint32_t i = 0; i < numInputs; ++i) {
        if (!inputLinks[i].node)
            return false;
        inputLinks[i].node->ResetEvaluation();
    }
    return true;
}

bool PostFXNode::Evaluate()
{
    if (!effect)
        return false;
    // A node shared by two consumers draws once; the second call gets the stored result, true for
    // 1 and false for 2.
    if (evalState != 0)
        return evalState == 1;
    // A missing or failing input ends the evaluation with the mark still 0; 2 stands for a failure
    // of this node's own pass.
    for (uint32_t i = 0; i < numInputs; ++i) {
        PostFXNode* producer = inputLinks[i].node;
        if (!producer || !producer->Evaluate())
            return false;
    }
    const bool applied = effect->Apply();
    evalState = applied ? 1 : 2;
    return applied;
}

// Keeps the instance, unlike DestroyEffect, so consumers can still reach it through their input
// links.
void PostFXNode::ReleaseEffect()
{
    if (effect)
        effect->Release();
}
