#pragma once
// A node of the post-effect graph: one full-screen effect whose inputs are other nodes.
// The frame graph runs it like a scene. So far only what the frame graph calls exists; the
// effects and the linking come with the post-effect service.

#include "render/frame_graph.h"

class PostFXNode : public RenderObjectBase {
public:
    static constexpr uint32_t kMaxNumLink = 4;

    PostFXNode(uint32_t inputs, uint32_t outputs);

    // Clears the visited marks of the node and its inputs; false when an input is missing.
    bool ResetEvaluation();
    // Evaluates the node (and the inputs it needs) for this frame; whether it drew its output.
    bool Evaluate();

    PostFXNode* inputs[kMaxNumLink] = {};
    uint32_t numInputs = 0;
    uint32_t numOutputs = 0;
    uint32_t evalState = 0; // 0 not evaluated this frame, 1 produced, 2 failed
};
