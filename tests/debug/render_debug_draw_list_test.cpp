// The ImGui service's frames in the render core's draw list: primitive records, interleaved
// streams, scissors, re-creation, the scene hand-off, the panels and the image slots.
#include "debug/debug_graph.h"
#include "debug/env_map_preview.h"
#include "debug/gs_imgui.h"
#include "debug/render_debug_draw_list.h"
#include "debug/render_panel.h"
#include "render/draw_list.h"
#include "render/ka_render.h"
#include "render/material.h"
#include "render/mng_env_map.h"
#include "render/render_2db.h"
#include "render/render_3dg.h"
#include "render/render_scene.h"
#include "render/setup_node.h"
#include "render/stream_buffer.h"
#include "render/vulkan/bitmap.h"
#include "support/fake_geometry_device.h"
#include "support/fake_texture_device.h"
#include "support/log_capture.h"
#include "world/gs_mng_resources.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The service installed headless, drawing into its own list over a recording geometry device.
struct ImguiRenderListTest : ::testing::Test {
    void SetUp() override
    {
        // The name is a global read outside this fixture too, so it is cleared before Init and
        // TearDown puts the usual name back.
        gImguiIniFileName = nullptr;
        imgui = std::make_unique<GSImgui>();
        ASSERT_TRUE(imgui->Init(nullptr));
        list = imgui->GetRenderList();
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override
    {
        imgui->Release();
        imgui.reset();
        gImguiIniFileName = "imgui.ini";
        // Reading a scissor back leaves this global set, possibly to a rectangle of the list that
        // has just gone, so it must not survive into the next test.
        gCurrentSetup.scissor = nullptr;
    }
    const uint8_t* VertexBytes() const { return list->GetVertexStream()->cpuCopy; }
    const uint8_t* IndexBytes() const { return list->GetIndexStream()->cpuCopy; }

    // Both fakes are members declared ahead of the service, so they exist before SetUp creates it
    // and are destroyed after it.
    testsupport::FakeGeometryDevice device;
    testsupport::FakeTextureDevice textures;
    std::unique_ptr<GSImgui> imgui;
    DrawList* list = nullptr;
};

// A command list of `vertices` vertices (x = number, colour = 0xA0B0C000 + number) and
// `indices` indices.
struct ImguiRenderListCommands {
    // The ImGui list gets no shared data, which is enough here because its buffers are filled by
    // hand and no ImGui drawing call is made on it.
    ImguiRenderListCommands(int vertices, int indices) : list(nullptr)
    {
        for (int i = 0; i < vertices; ++i)
            list.VtxBuffer.push_back(
                ImDrawVert{ImVec2(float(i), 7.0f), ImVec2(0.5f, 0.25f), 0xA0B0C000u + uint32_t(i)});
        // Indices wrap at the vertex count: 3 vertices and 6 indices give 0 1 2 0 1 2. The vertex
        // count must therefore not be zero when there are indices.
        for (int i = 0; i < indices; ++i)
            list.IdxBuffer.push_back(ImDrawIdx(i % vertices));
    }
    // Both offsets count elements within this one command list, not bytes and not positions in the
    // whole frame.
    void Add(unsigned elements, unsigned indexOffset, unsigned vertexOffset, ImVec4 clip, void* texture = nullptr)
    {
        ImDrawCmd command;
        command.ElemCount = elements;
        command.IdxOffset = indexOffset;
        command.VtxOffset = vertexOffset;
        command.ClipRect = clip;
        command.TextureId = texture;
        list.CmdBuffer.push_back(command);
    }
    ImDrawList list;
};

// ImGui draw data over command lists it does not own. The lists must outlive the frame, and the
// frame must not be copied, because the draw data points into this object's own vector and a copy
// would still point at the original's.
struct ImguiRenderListFrame {
    explicit ImguiRenderListFrame(std::vector<ImDrawList*> lists, ImVec2 scale = {1, 1}) : pointers(std::move(lists))
    {
        data.Valid = true;
        data.CmdLists = pointers.data();
        data.CmdListsCount = int(pointers.size());
        // The totals are what a renderer sizes its buffers from, so they must cover all the lists:
        // 3 and 4 vertices give 7.
        for (ImDrawList* l : pointers) {
            data.TotalVtxCount += l->VtxBuffer.Size;
            data.TotalIdxCount += l->IdxBuffer.Size;
        }
        data.DisplaySize = ImVec2(640, 480);
        data.FramebufferScale = scale;
    }
    std::vector<ImDrawList*> pointers;
    ImDrawData data;
};

// Gets a primitive's scissor by applying its setup list and reading the global it sets. The global
// is cleared first, so a setup list that sets nothing yields an empty rectangle and not the one of
// the previous call.
ScissorSetupNode::Rect ImguiRenderListScissor(const DrawList& list, uint32_t n)
{
    gCurrentSetup.scissor = nullptr;
    const SetupNodeList* setup = list.GetPrimitiveSetupList(n);
    if (!setup || !setup->ApplyScissor() || !gCurrentSetup.scissor)
        return {};
    return *gCurrentSetup.scissor;
}

// Text that ImGui's log captures of what `draw` submits inside a window.
template <typename Draw>
std::string ImguiRenderListPanelText(Draw draw)
{
    // ImGui takes a plain function pointer for the clipboard, so the callback cannot capture a
    // local and writes to a static instead. LogFinish hands over the logged text, and the clearing
    // keeps an earlier result from being returned if nothing was logged.
    static std::string captured;
    captured.clear();
    ImGuiIO& io = ImGui::GetIO();
    io.SetClipboardTextFn = [](void*, const char* text) { captured = text; };
    ImGui::Begin("Panel");
    ImGui::LogToClipboard();
    draw();
    ImGui::LogFinish();
    ImGui::End();
    return captured;
}

} // namespace

TEST_F(ImguiRenderListTest, TwoCommandListsBecomeRecordsOverInterleavedStreams)
{
    // The first list has 3 vertices and the second 4, both with 6 indices, so offsets that forget
    // the preceding list give wrong numbers for the third command.
    ImguiRenderListCommands a(3, 6), b(4, 6);
    a.Add(3, 0, 0, {0, 0, 100, 50});
    a.Add(3, 3, 1, {10.5f, 20.25f, 30.75f, 40.9f});
    int texture = 0;
    b.Add(6, 0, 2, {0, 0, 640, 480}, &texture);
    ImguiRenderListFrame frame({&a.list, &b.list}, {2, 2});
    imgui->RenderDrawData(&frame.data);

    ASSERT_TRUE(list->IsCreated());
    EXPECT_EQ(list->GetName(), "imgui_rlist");
    EXPECT_EQ(list->GetVertexSize(), 20u);
    EXPECT_EQ(list->GetIndexSize(), 2u);
    ASSERT_EQ(list->GetNumPrimitives(), 3u);
    struct Expected {
        uint32_t firstIndex, indexCount, positionOffset;
    };
    // The second command starts one vertex in, 1 * 20 bytes. The third belongs to the second list:
    // its indices follow the first list's 6, and its vertices start after 3 * 20 = 60 bytes plus
    // its own offset of 2 * 20 = 40.
    const Expected expected[3] = {{0, 3, 0}, {3, 3, 20}, {6, 6, 60 + 40}};
    for (uint32_t n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        Primitive* p = list->GetPrimitive(n);
        EXPECT_EQ(p->type, 3);
        EXPECT_EQ(p->indexFormat, 1);
        EXPECT_EQ(p->firstIndex, expected[n].firstIndex);
        EXPECT_EQ(p->indexCount, expected[n].indexCount);
        // The count is the whole frame's 3 + 4 vertices for each record, while the part a command
        // draws is chosen by its stream offsets and index range.
        EXPECT_EQ(p->vertexCount, 7u);
        EXPECT_EQ(p->StreamOffsets()[0], expected[n].positionOffset);
        // An ImGui vertex is two floats of position, two of texture coordinate and a packed
        // colour, so the colour lies 16 bytes into the 20.
        EXPECT_EQ(p->StreamOffsets()[1], expected[n].positionOffset + 16);
        // Both streams advance one whole ImGui vertex: the packed layout.
        EXPECT_EQ(p->streams[0].format, 7);
        EXPECT_EQ(p->streams[2].count, 1);
        EXPECT_EQ(p->streams[2].format, 2);
        EXPECT_EQ(p->layoutVariant, kPrimitiveLayoutVariantMarker);
    }
    // The layout the primitive asks the device for: four floats as the position on stream 0,
    // the colour on stream 1, packed (20 bytes a vertex on both).
    Primitive* first = list->GetPrimitive(0);
    first->CreateVertexLayout();
    const testsupport::FakeGeometryDevice::Layout* layout = device.Find(first->layout);
    ASSERT_NE(layout, nullptr);
    EXPECT_TRUE(layout->variant);
    ASSERT_EQ(layout->elements.size(), 2u);
    EXPECT_EQ(layout->elements[0].stream, 0);
    EXPECT_EQ(layout->elements[0].type, 7);
    EXPECT_EQ(layout->elements[0].usage, 0);
    EXPECT_EQ(layout->elements[1].stream, 1);
    EXPECT_EQ(layout->elements[1].type, 2);
    EXPECT_EQ(layout->elements[1].usage, 10);
    // The address of a local integer serves as the texture. It is only carried through the list
    // and compared, and must not be used as a material.
    EXPECT_EQ(list->GetPrimitiveMaterial(2), reinterpret_cast<Material*>(&texture));

    // The colour of the third command's first vertex (b's vertex 2) lies at its colour offset.
    uint32_t colour = 0;
    // Vertex 2 of the second list was given the colour 0xA0B0C000 + 2, so reading at the recorded
    // offset proves that the list and vertex offsets were both added.
    std::memcpy(&colour, VertexBytes() + list->GetPrimitive(2)->StreamOffsets()[1], 4);
    EXPECT_EQ(colour, 0xA0B0C002u);
    float position[4] = {};
    std::memcpy(position, VertexBytes() + list->GetPrimitive(2)->StreamOffsets()[0], 16);
    EXPECT_EQ(position[0], 2.0f);
    // The four floats are x, y, u, v, so element 2 is the horizontal texture coordinate, 0.5 for
    // all the vertices made here.
    EXPECT_EQ(position[2], 0.5f);
    EXPECT_EQ(std::memcmp(VertexBytes(), a.list.VtxBuffer.Data, 60), 0);
    EXPECT_EQ(std::memcmp(VertexBytes() + 60, b.list.VtxBuffer.Data, 80), 0);
    // The second list's indices begin at byte 6 * 2 = 12 and are copied unchanged. They still
    // count from their own list's first vertex, which works because the stream offsets carry the
    // base.
    EXPECT_EQ(std::memcmp(IndexBytes() + 12, b.list.IdxBuffer.Data, 12), 0);
    // The written bytes are marked for the device copy.
    EXPECT_EQ(list->GetVertexStream()->dirtyStart, 0u);
    // Seven vertices of 20 bytes are 140, the least that has to be copied to the device.
    EXPECT_GE(list->GetVertexStream()->dirtyEnd, 140u);

    // Scissors in whole framebuffer pixels, one node per draw.
    const ScissorSetupNode::Rect r0 = ImguiRenderListScissor(*list, 0);
    // The clip rectangle is in display units, so the framebuffer scale of 2 turns 100 by 50 into
    // 200 by 100.
    EXPECT_EQ(r0.width, 200);
    EXPECT_EQ(r0.height, 100);
    const ScissorSetupNode::Rect r1 = ImguiRenderListScissor(*list, 1);
    // Fractions are cut off after scaling. The left edge 10.5 becomes 21 and the top 20.25 becomes
    // 40.5, then 40. The extent of 20.25 by 20.65 becomes 40.5 by 41.3, then 40 by 41.
    EXPECT_EQ(r1.x, 21);
    EXPECT_EQ(r1.y, 40);
    EXPECT_EQ(r1.width, 40);
    EXPECT_EQ(r1.height, 41);
    // The two draws need setup lists of their own, or the later scissor would also apply to the
    // earlier draw.
    EXPECT_NE(list->GetPrimitiveSetupList(0), list->GetPrimitiveSetupList(1));
}

TEST_F(ImguiRenderListTest, TheListIsMadeAgainOnlyWhenAFrameNeedsMore)
{
    ImguiRenderListCommands small(3, 3), large(8, 12);
    // The large list needs 8 vertices and 12 indices, so the small one fits in what it leaves
    // behind, while both together need 11, 15 and two primitives.
    small.Add(3, 0, 0, {0, 0, 10, 10});
    large.Add(12, 0, 0, {0, 0, 10, 10});
    ImguiRenderListFrame first({&large.list}), second({&small.list}), third({&large.list, &small.list});
    imgui->RenderDrawData(&first.data);
    const uint8_t* block = list->GetBlock();
    const uint32_t buffers = device.buffersCreated;
    // One buffer holds the vertices and one the indices.
    EXPECT_EQ(buffers, 2u);
    imgui->RenderDrawData(&second.data);
    // An unchanged block address together with an unchanged buffer count shows that the smaller
    // frame reused the list and did not make an equal one.
    EXPECT_EQ(list->GetBlock(), block);
    EXPECT_EQ(device.buffersCreated, buffers);
    // Reuse must still drop the previous frame's records, so the single primitive has the small
    // list's 3 indices and not the old 12.
    EXPECT_EQ(list->GetNumPrimitives(), 1u);
    EXPECT_EQ(list->GetPrimitive(0)->indexCount, 3u);
    imgui->RenderDrawData(&third.data);
    EXPECT_EQ(device.buffersCreated, buffers + 2);
    EXPECT_EQ(device.LiveBuffers(), 2u); // the first list's buffers went
    EXPECT_EQ(list->GetMaxPrimitives(), 2u);
    // The capacities are checked as lower bounds, which leaves the list free to reserve more than
    // the 8 + 3 vertices and 12 + 3 indices it needs.
    EXPECT_GE(list->GetVertexCapacity(), 11u);
    EXPECT_GE(list->GetIndexCapacity(), 15u);
    EXPECT_EQ(list->GetNumPrimitives(), 2u);
    EXPECT_EQ(list->GetPrimitive(1)->firstIndex, 12u);
    // The small list follows the large one's 8 vertices, 8 * 20 = 160 bytes.
    EXPECT_EQ(list->GetPrimitive(1)->StreamOffsets()[0], 160u);
}

TEST_F(ImguiRenderListTest, AShownFrameGoesToTheSceneAndAFailedListDoesNot)
{
    RenderScene scene;
    scene.CreateContent(nullptr, nullptr, nullptr, 0, "imgui");
    // The scene starts disabled so that finding it enabled later shows that drawing a visible
    // frame turned it on.
    scene.SetEnabled(false);
    imgui->SetScene(&scene);

    // Hidden without a request: nothing is rendered, the list is not touched.
    imgui->Draw(0.016f);
    EXPECT_FALSE(list->IsCreated());
    EXPECT_TRUE(scene.GetContent()->drawLists.empty());

    // A new window shows from its second frame.
    imgui->SetVisible(true);
    for (int frame = 0; frame < 2; ++frame) {
        ImGui::Begin("Shown");
        ImGui::Text("text");
        ImGui::End();
        // The frame graph empties the scene's lists once it has drawn them.
        scene.ClearFrameLists();
        imgui->Draw(0.016f);
    }
    ASSERT_TRUE(list->IsCreated());
    EXPECT_GT(list->GetNumPrimitives(), 0u);
    // Text and window shapes are drawn from the font atlas, so the first primitive carries the
    // atlas texture as its material.
    EXPECT_EQ(list->GetPrimitiveMaterial(0), static_cast<Material*>(ImGui::GetIO().Fonts->TexID));
    EXPECT_TRUE(scene.IsEnabled());
    ASSERT_EQ(scene.GetContent()->drawLists.size(), 1u);
    EXPECT_EQ(scene.GetContent()->drawLists[0], list);
    scene.ClearFrameLists();

    // Without device buffers the list cannot be made: the frame is neither copied nor drawn.
    imgui->GetDrawList()->Destroy();
    // The list was destroyed just before because one that is large enough would be reused without
    // asking the device for buffers, and the failure would never be reached.
    device.failBufferCreations = 2;
    testsupport::StderrLog log;
    ImGui::Begin("Shown");
    ImGui::Text("text");
    ImGui::End();
    imgui->Draw(0.016f);
    // The failed creation reports itself on stderr, so the log is captured around the draw and
    // stopped here to read it.
    EXPECT_NE(log.Stop().find("bSuccess"), std::string::npos);
    EXPECT_FALSE(list->IsCreated());
    EXPECT_TRUE(scene.GetContent()->drawLists.empty());
}

TEST_F(ImguiRenderListTest, ThePanelCountsTheScissorsAndTheLiveTextures)
{
    ImguiRenderListCommands a(3, 3);
    a.Add(3, 0, 0, {0, 0, 10, 10});
    a.Add(3, 0, 0, {0, 0, 20, 10});
    ImguiRenderListFrame frame({&a.list});
    imgui->RenderDrawData(&frame.data);
    const std::string text = ImguiRenderListPanelText([this] { imgui->DrawDebug(0.016f); });
    // The two commands differ in clip width, 10 and 20, and each takes a scissor node of its own,
    // which makes 2 in use.
    EXPECT_NE(text.find("SetupGraph Usage: 2/128"), std::string::npos) << text;
    EXPECT_NE(text.find("Material Usage: 1/32"), std::string::npos) << text;
}

TEST_F(ImguiRenderListTest, A17thImageInAFrameShowsInTheFirstImagesSlot)
{
    // The files are held by pointer so that their addresses stay fixed while the vector grows. The
    // service is given those addresses.
    std::vector<std::unique_ptr<RuntimeRender2DB>> files;
    for (int i = 0; i < 17; ++i) {
        auto& file = files.emplace_back(std::make_unique<RuntimeRender2DB>());
        ASSERT_TRUE(file->Create(4, 4, 1, 1, 62, 0x20000, ("imgui_list_image_" + std::to_string(i)).c_str()));
    }
    imgui->SetVisible(true);
    std::vector<Material*> shown;
    // A new window shows from its second frame.
    for (int frame = 0; frame < 2; ++frame) {
        // Only the last frame's materials are kept, so that the indices below match the files and
        // the frame that was actually drawn.
        shown.clear();
        ImGui::Begin("Images");
        for (auto& file : files) {
            shown.push_back(imgui->GetImageTexture(file.get()));
            ImGui::Image(shown.back(), ImVec2(16, 16));
        }
        ImGui::End();
        imgui->Draw(0.016f);
    }

    // There are 16 image slots, numbered from 0. The image at index 16 is one too many and wraps
    // round to slot 0.
    EXPECT_EQ(shown[16], shown[0]);
    std::vector<Material*> drawn;
    for (uint32_t n = 0; n < list->GetNumPrimitives(); ++n)
        drawn.push_back(list->GetPrimitiveMaterial(n));
    // Every image draws with its slot's material; the first slot now shows the 17th file.
    for (int i = 1; i < 16; ++i)
        EXPECT_NE(std::find(drawn.begin(), drawn.end(), shown[size_t(i)]), drawn.end()) << i;
    // The first and the 17th image share this material, so one or more draws with it are accepted.
    EXPECT_GE(std::count(drawn.begin(), drawn.end(), shown[0]), 1);
    // The slot's material is changed in place, so both images that use it end up with the 17th
    // file's bitmap, including the one submitted first.
    EXPECT_EQ(shown[0]->GetLayer(0)->GetTextureSlot(0)->slots[0].hashcode, files[16]->GetBitmap()->hashcode);
    for (auto& file : files)
        file->Unload();
}

TEST(RenderDebugDrawListTest, GraphLinesAreImmediatePrimitivesOfTheList)
{
    // The device is declared before the line list so that it is still there when the list gives
    // its buffers back.
    testsupport::FakeGeometryDevice device;
    RenderDebugDrawList lines;
    ASSERT_TRUE(lines.Create(8, 64, 0, true, "graph_lines", false));
    EXPECT_EQ(lines.GetRenderList(), &lines.GetList());
    DebugGraph graph;
    ASSERT_TRUE(graph.Init(1, &lines, 0.1f, 1.0f, 8, 4.0f));
    // Names and range labels are switched off to leave only the graph's lines to be counted.
    graph.showNames = false;
    graph.showRangeLabels = false;
    graph.curves[0].AddPoint(1.0f, 0.5f);
    graph.curves[0].AddPoint(2.0f, 0.25f);
    graph.Draw(2.0f);
    DrawList& list = lines.GetList();
    // The frame, then the curve (its range 0.1..1 has no zero line).
    ASSERT_EQ(list.GetNumPrimitives(), 2u);
    EXPECT_EQ(list.GetPrimitive(0)->type, kDebugPrimitiveLines);
    EXPECT_EQ(list.GetPrimitive(0)->vertexCount, 4u);
    // The curve has exactly the two points added above, one vertex for each.
    EXPECT_EQ(list.GetPrimitive(1)->vertexCount, 2u);
    EXPECT_EQ(list.GetPrimitiveMaterial(0), nullptr);
    lines.Destroy();
    // Destroy must return the buffers itself, since the list object is still alive at this point.
    EXPECT_EQ(device.LiveBuffers(), 0u);
}

TEST_F(ImguiRenderListTest, TheRenderPanelShowsTheRenderTime)
{
    // The render time is a value of the global renderer, so it is saved and put back straight
    // after the text is taken, before any check.
    const float time = gKaRender.renderTime;
    gKaRender.renderTime = 12.25f;
    const std::string text = ImguiRenderListPanelText([] { DrawRenderServicePanel(0.016f); });
    gKaRender.renderTime = time;
    // Without a started device there is no frame slot and no output pass to switch.
    EXPECT_NE(text.find("Render Time: 12.250 (internal frame index 0)"), std::string::npos) << text;
    EXPECT_EQ(text.find("Gamma Ramp"), std::string::npos) << text;
}

TEST_F(ImguiRenderListTest, ThePreviewWithoutResourcesSaysSoAndAsksForTheFrame)
{
    const std::string text = ImguiRenderListPanelText([] { DrawEnvMapPreviewWindow(nullptr); });
    EXPECT_NE(text.find("EnvMap resources are not available yet."), std::string::npos) << text;
    // Nothing made the service visible in this test, and a hidden service renders only on request.
    // The window therefore has to ask, or its message would not be seen.
    EXPECT_TRUE(imgui->IsDrawRequested());
}

TEST_F(ImguiRenderListTest, ThePreviewShowsTheCamerasAndWhereTheCaptureLooks)
{
    EnvMapPreviewView view;
    view.viewName = "hood";
    view.capturing = true;
    view.fovDegrees = 140.0f;
    view.farPlane = 60.0f;
    view.position = {1, 2, 3, 1};
    // The target minus the position is 0, 0, -10, which normalises to 0, 0, -1. Its dot product
    // with the view direction 0, 0, 1 is -1, so the capture looks behind.
    view.lookTarget = {1, 2, -7, 1};
    view.viewDir = {0, 0, 1, 0};
    // The translation differs from the position above, so the resolved row cannot pass by
    // repeating the position that was fed in.
    view.translation = {-4.5f, 0.25f, 1000.0f, 1};
    std::string text = ImguiRenderListPanelText([&view] { DrawEnvMapPreviewWindow(&view); });
    // Builds a row exactly as the window prints it: the label padded to 13 characters, then three
    // numbers 9 wide with two decimals. A change to the window's column format has to be made here
    // too.
    const auto row = [](const char* label, float x, float y, float z) {
        char line[96];
        std::snprintf(line, sizeof line, "%-13s %9.2f %9.2f %9.2f", label, double(x), double(y), double(z));
        return std::string(line);
    };
    for (const std::string& expected :
         {std::string("View: hood   Capture: on"), std::string("FOV: 140.0 deg   Far plane: 60.0 m"),
          std::string("Capture camera (as fed to updateMatrix)"), row("Position", 1, 2, 3), row("Look dir", 0, 0, -1),
          std::string("dot( look dir, view dir ): -1.000  (behind)"), std::string("Capture camera (resolved basis)"),
          row("Translation", -4.5f, 0.25f, 1000.0f)})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;

    // Eye and target (nearly) together: the raw difference, which points nowhere, is ahead.
    view.lookTarget = {1.00005f, 2, 3, 1};
    view.capturing = false;
    text = ImguiRenderListPanelText([&view] { DrawEnvMapPreviewWindow(&view); });
    EXPECT_NE(text.find("Capture: off"), std::string::npos) << text;
    // The two points are only about 0.00005 apart, which prints as 0.00. Had the difference been
    // normalised, the first number would read 1.00.
    EXPECT_NE(text.find(row("Look dir", 0, 0, 0)), std::string::npos) << text;
    // The tiny difference lies along x and the view direction along z, so the dot product is 0,
    // and zero counts as ahead.
    EXPECT_NE(text.find("(ahead)"), std::string::npos) << text;
}

TEST_F(ImguiRenderListTest, TheManagersPreviewShowsTheFlatPicturesOfTheWorldResources)
{
    MngEnvMap manager;
    // The shown switch outlives the manager and this test, so it is turned off again once the
    // frames are drawn.
    SetEnvMapPreviewShown(true);
    // Without the world resources there is nothing to show yet.
    std::string text = ImguiRenderListPanelText([] { DrawMngEnvMapPreview(); });
    EXPECT_NE(text.find("EnvMap resources are not available yet."), std::string::npos) << text;

    // The capture cube map is no flat picture and the capture target is not there: the
    // capture image stays empty, the sphere map shows.
    GSMngResources resources;
    RuntimeRender2DB cube, sphere;
    // Apart from the name, the two bitmaps differ only in the cube flag, so the flag is what
    // decides which of them is shown.
    ASSERT_TRUE(cube.Create(4, 4, 1, 1, 62, kBitmapCube, "envmap_preview_cube"));
    ASSERT_TRUE(sphere.Create(4, 4, 1, 1, 62, 0, "envmap_preview_sphere"));
    resources.cubemap.captureCubeMap = &cube;
    resources.cubemap.sphereMap = &sphere;
    // The global points at a local object, so it is cleared after the frames and before the object
    // goes out of scope.
    gpMngResources = &resources;
    imgui->SetVisible(true);
    for (int frame = 0; frame < 2; ++frame) { // a new window shows from its second frame
        text = ImguiRenderListPanelText([] { DrawMngEnvMapPreview(); });
        imgui->Draw(0.016f);
    }
    gpMngResources = nullptr;
    SetEnvMapPreviewShown(false);
    EXPECT_EQ(text.find("not available"), std::string::npos) << text;
    std::vector<uint64_t> shown;
    // A primitive may have no material, so null is skipped before the bitmap's hash code is read
    // from the first texture slot.
    for (uint32_t n = 0; n < list->GetNumPrimitives(); ++n)
        if (Material* material = list->GetPrimitiveMaterial(n))
            shown.push_back(material->GetLayer(0)->GetTextureSlot(0)->slots[0].hashcode);
    EXPECT_NE(std::find(shown.begin(), shown.end(), sphere.GetBitmap()->hashcode), shown.end());
    EXPECT_EQ(std::find(shown.begin(), shown.end(), cube.GetBitmap()->hashcode), shown.end());
    cube.Unload();
    sphere.Unload();
}
