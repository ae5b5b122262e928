#pragma once
// Effect instances and prefabricated steps. A PostFX knows its shaders and draws its node's
// pass; it is created lazily at its node's first evaluation (shaders looked up by hashcode,
// output targets copied from the node) and released on device reset. A PostFXStep builds a
// small chain of nodes with their targets and names one output node for the frame order.

#include <cstdint>

class PostFXNode;
class RenderTarget;
class VertexShader;
class PixelShader;
struct Bitmap;

class PostFX {
public:
    explicit PostFX(PostFXNode* owner);
    virtual ~PostFX();
    PostFX(const PostFX&) = delete;
    PostFX& operator=(const PostFX&) = delete;

    virtual bool Create();
    // Forgets both shaders and the created mark: the next Apply creates the effect again.
    virtual void Release();
    // The pass; the base makes sure the instance is created.
    virtual bool Apply();
    virtual uint64_t GetVertexShaderHash() const { return 0; }
    virtual uint64_t GetPixelShaderHash() const { return 0; }

    PostFXNode* GetOwner() const { return owner; }
    bool IsCreated() const { return created; }
    RenderTarget* GetOutput(uint32_t index) const { return index < 4 ? outputs[index] : nullptr; }
    VertexShader* GetVertexShader() const { return vertexShader; }
    PixelShader* GetPixelShader() const { return pixelShader; }

protected:
    // The shader of the render context's shader table; null when absent.
    static VertexShader* FindVertexShader(uint64_t hashcode);
    static PixelShader* FindPixelShader(uint64_t hashcode);
    // A parameter through the pixel shader's constant map, and one through the vertex
    // table of a shader's map (its second map); parameters a map lacks are skipped.
    static void SetPixelParameter(const PixelShader* shader, uint32_t parameter, const float* data, uint32_t vectors);
    static void SetVertexParameter(const VertexShader* shader, uint32_t parameter, const float* data,
                                   uint32_t vectors);
    static void SetMapVertexParameter(const PixelShader* shader, uint32_t parameter, const float* data,
                                      uint32_t vectors);
    // The bitmap of a target's 2DB; null without one.
    static Bitmap* TargetBitmap(const RenderTarget* target);
    // The bitmap input i samples: its target's, or the bitmap of a texture sample of one.
    Bitmap* InputBitmap(uint32_t index) const;
    // Binds the target at colour slot 0 with a whole viewport and sets the quad's target size.
    static void BindDestination(RenderTarget* target);
    // Draws the quad with the node's stencil bit (a stencil-limited pass first clears the
    // target to transparent black).
    void DrawQuad() const;
    // Copies the target into its 2DB's texture when the node asks for it.
    void CopyWhenAsked(RenderTarget* target) const;
    // A bitmap on a texture stage, through the render state cache.
    static void BindStage(Bitmap* bitmap, uint32_t stage);

    PostFXNode* owner;
    VertexShader* vertexShader = nullptr;
    PixelShader* pixelShader = nullptr;
    bool created = false;
    RenderTarget* outputs[4] = {};
};

class PostFXStep {
public:
    explicit PostFXStep(uint32_t stepKind) : kind(stepKind) {}
    virtual ~PostFXStep() = default;
    PostFXStep(const PostFXStep&) = delete;
    PostFXStep& operator=(const PostFXStep&) = delete;

    virtual bool Create() { return true; }
    virtual void Update() {}
    virtual void Destroy() {}
    virtual bool OnRenderConfigurationChanged() { return true; }
    virtual PostFXNode* GetOutputNode() const { return nullptr; }

    uint32_t kind;
};
