#include "render/postfx/postfx_node.h"

#include "core/logger.h"

PostFXNode::PostFXNode(uint32_t inputCount, uint32_t outputCount)
    : RenderObjectBase(kKindPostFXNode), numInputs(inputCount < kMaxNumLink ? inputCount : kMaxNumLink),
      numOutputs(outputCount < kMaxNumLink ? outputCount : kMaxNumLink)
{
}

bool PostFXNode::ResetEvaluation()
{
    evalState = 0;
    for (uint32_t i = 0; i < numInputs; ++i) {
        if (!inputs[i])
            return false;
        inputs[i]->ResetEvaluation();
    }
    return true;
}

bool PostFXNode::Evaluate()
{
    if (evalState != 0)
        return evalState == 1;
    // The effect passes come with the post-effect service: a node draws nothing yet.
    UNIMPLEMENTED_ONCE();
    evalState = 2;
    return false;
}
