#pragma once
// The post-effect graph: nodes that each own one effect instance and are linked output to
// input. The last node of a chain sits in the frame order like a render scene; when the
// frame graph reaches it, it evaluates its inputs (each node at most once per frame) and
// then runs its own pass. The node classes pair with the effect classes of the same name
// without "Node"; their parameters are the fields the owners and the game's drivers write.

#include "render/frame_graph.h"

#include <cstdint>
#include <string>

class PostFX;
class RenderTarget;
struct Bitmap;

class PostFXNode : public RenderObjectBase {
public:
    static constexpr uint32_t kMaxNumLink = 4;
    // Node flag bit 0: after drawing, copy the output target into its 2DB's texture.
    static constexpr uint32_t kNodeCopyToTexture = 1;

    struct LinkEnd {
        PostFXNode* node = nullptr;
        int32_t index = -1;
    };

    PostFXNode(uint32_t inputs, uint32_t outputs);
    ~PostFXNode() override;
    PostFXNode(const PostFXNode&) = delete;
    PostFXNode& operator=(const PostFXNode&) = delete;

    virtual uint32_t GetType() const = 0;

    // Makes output `producerOutput` of the producer input `consumerInput` of the consumer;
    // false (nothing changed) for a missing producer or an index beyond the link counts.
    static bool Link(PostFXNode* consumer, PostFXNode* producer, uint32_t producerOutput, uint32_t consumerInput);
    // Stores nothing for an index of 4 or more, and refuses a null target: a node never
    // draws into a target it was not given.
    void SetOutputTarget(RenderTarget* target, uint32_t index);
    // Forgets output `index` (the owner gave its target back).
    void ClearOutputTarget(uint32_t index);
    RenderTarget* GetOutputTarget(uint32_t index) const;
    uint32_t GetNumOutputs() const { return numOutputs; }
    uint32_t GetNumInputs() const { return numInputs; }
    PostFX* GetInputEffect(uint32_t index) const;
    int32_t GetInputSlot(uint32_t index) const;
    // The producer effect's output target of input i; null without one.
    RenderTarget* GetInputTexture(uint32_t index) const;
    const LinkEnd& GetInputLink(uint32_t index) const { return inputLinks[index % kMaxNumLink]; }
    const LinkEnd& GetOutputLink(uint32_t index) const { return outputLinks[index % kMaxNumLink]; }
    uint32_t GetNodeFlags() const { return nodeFlags; }
    void SetNodeFlags(uint32_t value) { nodeFlags = value; }
    int32_t GetStencilBit() const { return stencilBit; }
    void SetStencilBit(int32_t bit) { stencilBit = bit; }
    uint32_t GetEvalState() const { return evalState; }
    PostFX* GetEffect() const { return effect; }

    // Clears the visited marks of the node and its inputs; false when an input is missing.
    bool ResetEvaluation();
    // Evaluates the inputs, then the node's own pass, once per frame; whether it produced
    // its output.
    bool Evaluate();
    // Lets the effect drop its device objects; the next evaluation creates it again and
    // reads the node's targets anew (owners call it whenever they change them).
    void ReleaseEffect();

    std::string label;

protected:
    void DestroyEffect();

    PostFX* effect = nullptr;
    LinkEnd outputLinks[kMaxNumLink];
    LinkEnd inputLinks[kMaxNumLink];
    RenderTarget* outputTargets[kMaxNumLink] = {};
    uint32_t numOutputs = 0;
    uint32_t numInputs = 0;
    uint32_t nodeFlags = kNodeCopyToTexture;
    int32_t stencilBit = -1;
    uint8_t evalState = 0; // 0 not evaluated this frame, 1 produced, 2 failed
};

// A leaf that hands a render target on as its output, or a bitmap (a cube map, a picture)
// to the effects that only sample their input.
class PostFXNodeTexSample : public PostFXNode {
public:
    PostFXNodeTexSample();
    uint32_t GetType() const override { return 0; }
    void SetTexture(RenderTarget* target) { texture = target; }
    void SetTexture(Bitmap* picture) { bitmap = picture; }
    RenderTarget* texture = nullptr;
    Bitmap* bitmap = nullptr;
};

// A copy of its input into its output (a device copy when the input has no 2DB).
class PostFXNodeBlit : public PostFXNode {
public:
    PostFXNodeBlit();
    uint32_t GetType() const override { return 24; }
    uint8_t blendOp = 1;
    uint8_t blendSrc = 2;
    uint8_t blendDst = 1;
};

// Draws its input into the colour target bound when the frame graph reached it.
class PostFXNodeEnvMapScene : public PostFXNode {
public:
    PostFXNodeEnvMapScene();
    uint32_t GetType() const override { return 19; }
    uint8_t blendOp = 6;
    uint8_t blendSrc = 2;
    uint8_t blendDst = 1;
};

// 4 x 4 box down-scale and 4-tap up-scale.
class PostFXNodeDownscale : public PostFXNode {
public:
    PostFXNodeDownscale();
    uint32_t GetType() const override { return 27; }
};

class PostFXNodeUpscale : public PostFXNode {
public:
    PostFXNodeUpscale();
    uint32_t GetType() const override { return 30; }
};

// Keeps what is brighter than the threshold.
class PostFXNodeLuminanceFilter : public PostFXNode {
public:
    PostFXNodeLuminanceFilter();
    uint32_t GetType() const override { return 16; }
    float threshold = 0.0f;
};

// Combines two inputs with two coefficients.
class PostFXNodeModulate : public PostFXNode {
public:
    PostFXNodeModulate();
    uint32_t GetType() const override { return 18; }
    float coef0 = 1.0f;
    float coef1 = 0.0f;
    uint8_t unused[8] = {};

protected:
    struct NoEffect {};
    explicit PostFXNodeModulate(NoEffect);
};

// The bright pass of the high dynamic range chain.
class PostFXNodeModulateHDR : public PostFXNodeModulate {
public:
    PostFXNodeModulateHDR();
    uint32_t GetType() const override { return 17; }
    void SetThreshold(float value) { threshold = value; }
    void SetMiddleGray(float value) { middleGray = value; }
    float threshold = 0.0f;
    float middleGray = 0.32f;
};

// Colour grading without HDR: saturation, contrast and a colour balance.
class PostFXNodeDesaturate : public PostFXNode {
public:
    PostFXNodeDesaturate();
    uint32_t GetType() const override { return 21; }
    // Each clamped to -1..1.
    void SetBalance(float r, float g, float b);
    // Stored unchanged (the caller clamps the saturation to 0..1).
    void SetSaturation(float value) { saturation = value; }
    void SetContrast(float value) { contrast = value; }
    float balance[3] = {0.0f, 0.0f, 0.0f};
    float saturation = 1.0f;
    float contrast = 1.0f;
};

class PostFXNodeRadialBlur : public PostFXNode {
public:
    PostFXNodeRadialBlur();
    uint32_t GetType() const override { return 8; }
    float centreX = 0.5f;
    float centreY = 0.5f;
    float strength = 0.1f;
    Bitmap* mask = nullptr;
};

class PostFXNodeCubemapToSphere : public PostFXNode {
public:
    PostFXNodeCubemapToSphere();
    uint32_t GetType() const override { return 20; }
    void SetAmount(float value); // clamped to 0..1
    void SetParam1(float value) { param1 = value; }
    void SetParam2(float value) { param2 = value; }
    float amount = 1.0f;
    float param1 = 0.0f;
    float param2 = 0.0f;
};

// Separable Gaussian blur over two work targets of the owner.
class PostFXNodeBlur : public PostFXNode {
public:
    PostFXNodeBlur();
    uint32_t GetType() const override { return 5; }
    virtual uint32_t GetBlurKind() const { return 5; }
    void SetPassCount(uint32_t count) { passCount = count; }
    void SetSigma(float value) { sigma = value; }
    void SetWorkTargets(RenderTarget** targets) { workTargets = targets; }
    uint32_t passCount = 1;
    float sigma = 1.0f;
    RenderTarget** workTargets = nullptr;

protected:
    struct NoEffect {};
    explicit PostFXNodeBlur(NoEffect);
};

class PostFXNodeGlow : public PostFXNodeBlur {
public:
    PostFXNodeGlow();
    uint32_t GetType() const override { return 7; }
    uint32_t GetBlurKind() const override { return 6; }
};

class PostFXNodeBlurOcean : public PostFXNodeBlur {
public:
    PostFXNodeBlurOcean();
    uint32_t GetType() const override { return 4; }
    uint32_t GetBlurKind() const override { return 4; }
    void SetStep(float value) { step = value; }
    float step = 1.0f;
};

// Average luminance with eye adaptation (input 0 the scene, input 1 last frame's value).
class PostFXNodeTonemap : public PostFXNode {
public:
    PostFXNodeTonemap();
    uint32_t GetType() const override { return 28; }
    RenderTarget* stageTargets[4] = {};
    float adaptTime = 2.5f;
    uint8_t adapt = 1;
    float minLum = 0.0f;
    float maxLum = 100000.0f;
};

// Star-shaped light streaks in four directions.
class PostFXNodeLightStreak : public PostFXNode {
public:
    PostFXNodeLightStreak();
    uint32_t GetType() const override { return 23; }
    RenderTarget** workTargets = nullptr; // at least 5
    uint32_t passCount = 3;
};

// The HDR composition of scene, luminance, bloom and streaks.
class PostFXNodeHDR : public PostFXNode {
public:
    PostFXNodeHDR();
    uint32_t GetType() const override { return 29; }
    void SetMiddleGray(float value) { middleGray = value; }
    void SetContrast(float value) { contrast = value; }
    void SetSaturation(float value); // clamped to 0..1
    void SetBalance(float r, float g, float b); // each clamped to -1..1
    void SetGlowMod(float value) { glowMod = value; }
    void SetStarMod(float value) { starMod = value; }
    float middleGray = 0.32f;
    float contrast = 1.0f;
    float saturation = 1.0f;
    float balance[3] = {0.0f, 0.0f, 0.0f};
    float glowMod = 0.0f;
    float starMod = 0.0f;
};
