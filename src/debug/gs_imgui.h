#pragma once
// The ImGui service: owns the Dear ImGui context, feeds it the window's events, turns ImGui's
// font atlas into a render-core bitmap and material, and every shown frame converts ImGui's
// draw data into one draw list with one scissor node per draw command.

#include "core/matrix44.h"
#include "game_system.h"

#include <cstdint>
#include <memory>

class DebugDrawList;
class DrawList;
class Render2DB;
class RenderScene;
struct ImDrawData;
struct Material;

// Where ImGui keeps its window layout; null keeps none (tests).
extern const char* gImguiIniFileName;

class GSImgui : public GameSystem {
public:
    static constexpr uint32_t kTextureSlots = 32;
    static constexpr uint32_t kScissorNodes = 128;
    static constexpr uint32_t kImageSlots = 16;
    static constexpr uint32_t kPendingEventLimit = 1024;
    static constexpr uint32_t kVertexBytes = 20;
    static constexpr uint32_t kColourOffset = 16;
    static constexpr uint64_t kSlotMaterialHashcode = 0xADEADBADBEEFull;
    // The "imgui" shader pair every slot material draws with.
    static constexpr uint64_t kVertexShaderHash = 0xF123445D9D1D1FE4ull;
    static constexpr uint64_t kPixelShaderHash = 0x71BB13AEB23095F9ull;

    GSImgui();
    ~GSImgui() override;

    const char* GetName() const override { return "Service : imgui"; }
    bool Init(EngineInstance* engineInstance) override;
    void Draw(float delta) override;
    void Release() override;
    void DrawDebug(float delta) override;

    // A texture identifier that shows the render file's bitmap in an image widget; null for
    // a null file or a file without a bitmap. Sixteen slots are used in turn.
    Material* GetImageTexture(Render2DB* file);

    // Converts one frame of draw data into the draw list (the render step after ImGui's
    // frame has ended).
    void RenderDrawData(ImDrawData* drawData);

    // The draw list the frames are converted into: the service's own "imgui_rlist" from
    // install, or another one (not owned; tests). Without one nothing is drawn.
    void SetDrawList(DebugDrawList* list) { drawList = list; }
    DebugDrawList* GetDrawList() const { return drawList; }
    // The service's own list (null before install and after release).
    DrawList* GetRenderList() const;
    // The render scene that draws ImGui's list each shown frame (not owned; the render
    // service's ImGui scene).
    void SetScene(RenderScene* imguiScene) { scene = imguiScene; }
    RenderScene* GetScene() const { return scene; }

    bool IsVisible() const { return visible; }
    void SetVisible(bool shown) { visible = shown; }
    bool IsDrawRequested() const { return drawRequested; }
    void RequestDraw() { drawRequested = true; }
    uint32_t GetSetupUsage() const { return setupUsage; }
    uint32_t GetTexturesInUse() const;
    // The ImGui scene's projection of the last rendered frame: scale (x, y), offset (x, y).
    const float* GetProjection() const { return projection; }
    // The same projection as a matrix for row vectors onto the device's clip space, whose y
    // runs up: display pixels (y down) go to (x sx + ox, -(y sy + oy)). What the ImGui scene
    // hands the "imgui" vertex shader as its world-view-projection.
    Matrix44 GetProjectionMatrix() const;
    // The matrix the frame's draws carry: with the ImGui scene's view and projection it
    // makes GetProjectionMatrix their world-view-projection.
    Matrix44 GetSceneWorldMatrix() const;
    // Frames rendered (ImGui frames ended and converted).
    uint32_t GetRenderedFrames() const { return renderedFrames; }

private:
    struct State;

    void BeginFrame();
    bool FillDrawList(ImDrawData* drawData);
    void IssueDrawCommands(ImDrawData* drawData);

    std::unique_ptr<State> state;
    DebugDrawList* drawList = nullptr;
    RenderScene* scene = nullptr;
    uint32_t setupUsage = 0;
    uint32_t nextImageSlot = 0;
    uint32_t renderedFrames = 0;
    float projection[4] = {1, 1, 0, 0};
    bool visible = false;
    bool drawRequested = false;
    bool platformReady = false;
    bool contextReady = false;
    bool shadersReady = false;
    uint32_t shaderGeneration = 0; // of the render context's shaders the pair came from
};

extern GSImgui* gpImgui;
