/*
 * Checks the ImGui service without a window, by watching what it asks of its collaborators. The
 * fixture puts a fake texture device and a recording draw list around a live GSImgui. Tests then
 * either build real ImGui windows and call Draw, or hand RenderDrawData a frame assembled from
 * ImguiTestList and ImguiTestFrame. The recorder keeps the calls as text and the draws with their
 * offsets, material and setup node, and the assertions read these back. The ini file name, the
 * current setup and the callback counter are globals, so the tests that touch them put them back
 * or reset them first.
 */
#include "core/name_hash.h"
#include "debug/gs_imgui.h"
#include "render/camera/camera.h"
#include "render/material.h"
#include "render/render_scene.h"
#include "render/render_2db.h"
#include "render/render_context.h"
#include "render/setup_node.h"
#include "render/vulkan/bitmap.h"
#include "support/fake_texture_device.h"
#include "support/log_capture.h"
#include "support/recording_draw_list.h"
#include "support/shader_table_fixture.h"
#include "system/ka_sys.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A service installed headless (no window): ImGui's display is the window size.
struct GSImguiTest : ::testing::Test {
    void SetUp() override
    {
        // Cleared before Init, the point from which the service can read it. The global outlives
        // the fixture, so TearDown restores the default name.
        gImguiIniFileName = nullptr;
        imgui = std::make_unique<GSImgui>();
        ASSERT_TRUE(imgui->Init(nullptr));
        imgui->SetDrawList(&list);
    }
    void TearDown() override
    {
        // One test has already called Release by the time this runs, so Release must stand a
        // second call on the same object.
        imgui->Release();
        imgui.reset();
        gImguiIniFileName = "imgui.ini";
    }
    // The fake is built with the fixture, ahead of SetUp, so that it is in place when Init creates
    // the font atlas texture.
    testsupport::FakeTextureDevice textures;
    testsupport::RecordingDrawList list;
    std::unique_ptr<GSImgui> imgui;
};

// A hand-made command list: `vertices` vertices numbered by their x, `indices` indices.
struct ImguiTestList {
    // The list gets no shared data. That is enough here because its buffers are filled by hand and
    // ImGui's own drawing functions are not called on it.
    explicit ImguiTestList(int vertices, int indices) : list(nullptr)
    {
        for (int i = 0; i < vertices; ++i) {
            ImDrawVert v{};
            // The y holds the list's vertex count, so lists of different sizes differ in their
            // bytes: vertex 0 is (0, 3) in a list of three and (0, 4) in a list of four. A copy
            // taken from the wrong list then shows up.
            v.pos = ImVec2(float(i), float(vertices));
            v.uv = ImVec2(0.5f, 0.25f);
            v.col = 0xFF000000u | uint32_t(i);
            list.VtxBuffer.push_back(v);
        }
        // Indices wrap round the vertices: six over three vertices give 0 1 2 0 1 2. With no
        // vertices the divisor becomes 1, which avoids a division by zero.
        for (int i = 0; i < indices; ++i)
            list.IdxBuffer.push_back(ImDrawIdx(i % (vertices ? vertices : 1)));
    }
    // The clip rectangle is ImGui's left, top, right, bottom, not a position and a size. The
    // returned reference points into CmdBuffer and holds only until the next AddCommand, which may
    // move the buffer.
    ImDrawCmd& AddCommand(unsigned elements, unsigned indexOffset, unsigned vertexOffset, ImVec4 clip,
                          void* texture = nullptr)
    {
        ImDrawCmd command;
        command.ElemCount = elements;
        command.IdxOffset = indexOffset;
        command.VtxOffset = vertexOffset;
        command.ClipRect = clip;
        command.TextureId = texture;
        list.CmdBuffer.push_back(command);
        return list.CmdBuffer.back();
    }
    ImDrawList list;
};

// Wraps command lists in the ImDrawData that ImGui would produce. It borrows the lists, so they
// must outlive it, and data.CmdLists points into this object's own vector, so a copied frame would
// still point at the original's array.
struct ImguiTestFrame {
    ImguiTestFrame(std::vector<ImDrawList*> lists, ImVec2 size = {640, 480}, ImVec2 scale = {1, 1},
                   ImVec2 position = {0, 0})
        : pointers(std::move(lists))
    {
        data.Valid = true;
        data.CmdLists = pointers.data();
        data.CmdListsCount = int(pointers.size());
        // The totals are summed once, here, so a list must have its vertices and indices before
        // the frame is made.
        for (ImDrawList* l : pointers) {
            data.TotalVtxCount += l->VtxBuffer.Size;
            data.TotalIdxCount += l->IdxBuffer.Size;
        }
        data.DisplayPos = position;
        data.DisplaySize = size;
        data.FramebufferScale = scale;
    }
    std::vector<ImDrawList*> pointers;
    ImDrawData data;
};

// Turns a recorded draw into its scissor rectangle by applying the setup node and reading what it
// left in gCurrentSetup. A draw without a node or a scissor gives the static rectangle. The global
// stays changed afterwards, and the caller has to clear it.
const ScissorSetupNode::Rect& ImguiTestScissor(const testsupport::RecordingDrawList::Draw& draw)
{
    static const ScissorSetupNode::Rect none;
    if (!draw.setup || !draw.setup->ApplyScissor() || !gCurrentSetup.scissor)
        return none;
    return *gCurrentSetup.scissor;
}

// A global because an ImGui draw callback is a plain function pointer, and a lambda that captures
// a counter cannot become one.
int gImguiTestCallbacks = 0;

} // namespace

TEST_F(GSImguiTest, InstallMakesTheFontAtlasTheOneLiveTexture)
{
    EXPECT_EQ(gpImgui, imgui.get());
    EXPECT_STREQ(imgui->GetName(), "Service : imgui");
    EXPECT_EQ(imgui->GetTexturesInUse(), 1u); // the panel's "Material Usage: 1/32"
    ImGuiIO& io = ImGui::GetIO();
    EXPECT_STREQ(io.BackendRendererName, "imgui_impl_vulkan");
    EXPECT_TRUE(io.BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset);
    EXPECT_TRUE(io.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard);
    auto* material = static_cast<Material*>(io.Fonts->TexID);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->blendSrc, 5);
    EXPECT_EQ(material->blendDst, 6);
    MaterialLayer* layer = material->GetLayer(0);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->parameterHashcode, GSImgui::kSlotMaterialHashcode);
    const TextureSlot& slot = layer->GetTextureSlot(0)->slots[0];
    EXPECT_EQ(slot.hashcode, ComputeNameKey("imgui_tex_0"));
    ASSERT_NE(slot.bitmap, nullptr);
    // Exactly one texture has been created so far, so the first recorded call belongs to the
    // atlas.
    EXPECT_EQ(textures.Count(testsupport::FakeTextureDevice::Op::Create), 1u);
    // The atlas pixels were copied into the bitmap.
    Bitmap* bitmap = textures.calls.at(0).bitmap;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    // Fatal on a mismatch, because the comparison below reads width times height times four bytes
    // from the bitmap as well as from the atlas.
    ASSERT_EQ(bitmap->width, width);
    EXPECT_EQ(bitmap->format, 62u);
    EXPECT_EQ(bitmap->flags & 0x20000u, 0x20000u);
    EXPECT_EQ(std::memcmp(bitmap->GetPixels(0, 0), pixels, size_t(width) * size_t(height) * 4), 0);
    // Creating the file uploads its empty pixels; the atlas goes up once more after the copy.
    ASSERT_EQ(textures.Count(testsupport::FakeTextureDevice::Op::Upload), 2u);
    EXPECT_EQ(textures.calls.back().op, testsupport::FakeTextureDevice::Op::Upload);
    EXPECT_EQ(textures.calls.back().bitmap, bitmap);
    EXPECT_EQ(bitmap->uploaded, 1);
}

TEST_F(GSImguiTest, TexturesBlendOverTheSceneAndImagesCoverIt)
{
    // A built material's blend operation (6) leaves blending off: the glyphs' quads would
    // cover the windows as solid blocks.
    auto* texture = static_cast<Material*>(ImGui::GetIO().Fonts->TexID);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->blendOp, 1); // add
    RuntimeRender2DB file;
    ASSERT_TRUE(file.Create(4, 4, 1, 1, 62, 0, "imgui_test_image"));
    Material* image = imgui->GetImageTexture(&file);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->blendSrc, 2);
    EXPECT_EQ(image->blendDst, 1);
    EXPECT_EQ(image->blendOp, 6); // off
    // Unloaded only after the last look at the image, whose texture slot refers to this file's
    // bitmap.
    file.Unload();
}

TEST_F(GSImguiTest, TheSceneWorldMatrixMakesTheWorldViewProjectionImguisProjection)
{
    // A 2D scene's camera: the unit screen seen from (0.5, 0.5, -2), y down.
    Camera camera;
    camera.SetAspectFromSize(640, 480);
    camera.SetScreenView();
    RenderScene scene;
    scene.camera = &camera;
    scene.SetOrthographic(true);
    imgui->SetScene(&scene);
    // The frame has no command lists. It serves to hand over the display rectangle, placed away
    // from the origin so that a projection that ignores DisplayPos would fail.
    ImguiTestFrame frame({}, {640, 480}, {1, 1}, {10, 20});
    imgui->RenderDrawData(&frame.data);
    // Works on a copy, so updating the projection leaves the scene's own view alone.
    RenderView view = scene.view;
    view.UpdateProjection();
    const Matrix44 wvp =
        MatrixMultiply(MatrixMultiply(imgui->GetSceneWorldMatrix(), camera.view), *view.GetOrthoProjection());
    const Matrix44 projection = imgui->GetProjectionMatrix();
    // Vectors are rows here, so row 3 holds the translation and its column 2 is the depth offset,
    // the one element expected to differ from ImGui's own projection.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // ImGui's vertices have no depth: they land in the middle of the depth range.
            const float expected = r == 3 && c == 2 ? 0.5f : (&projection.row[r].x)[c];
            EXPECT_NEAR((&wvp.row[r].x)[c], expected, 1e-5f) << r << ", " << c;
        }
    // The display's corners reach the corners of clip space, y up.
    const Vec4 topLeft = MatrixTransform({10, 20, 0, 1}, wvp);
    // The far corner is position plus size: 10 + 640 = 650 and 20 + 480 = 500. In x, (650 - 10) *
    // 2 / 640 - 1 = 1.
    const Vec4 bottomRight = MatrixTransform({650, 500, 0, 1}, wvp);
    EXPECT_NEAR(topLeft.x, -1.0f, 1e-5f);
    EXPECT_NEAR(topLeft.y, 1.0f, 1e-5f);
    EXPECT_NEAR(bottomRight.x, 1.0f, 1e-5f);
    EXPECT_NEAR(bottomRight.y, -1.0f, 1e-5f);
    // The scene is a local and the service lives on until TearDown, so the pointer is taken back
    // before the scene goes.
    imgui->SetScene(nullptr);
}

TEST_F(GSImguiTest, TheEventPumpAsksTheVisibleFlagUntilRelease)
{
    // Held by reference, so the checks after Release see the sinks as Release left them.
    SysEventSinks& sinks = gKaSys.Sinks();
    ASSERT_TRUE(sinks.imguiVisible);
    EXPECT_FALSE(sinks.imguiVisible());
    imgui->SetVisible(true);
    EXPECT_TRUE(sinks.imguiVisible());
    // Without a window there is no platform backend to feed.
    EXPECT_FALSE(sinks.imguiEvent);
    imgui->Release();
    EXPECT_FALSE(sinks.imguiVisible);
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
}

TEST_F(GSImguiTest, HiddenWithoutARequestNothingIsRenderedAndTheListIsUntouched)
{
    // ImGui accepts windows only inside an open frame. Init must therefore leave one open, and
    // each Draw must open the next after closing the current one, even when nothing is rendered.
    ImGui::Begin("Hidden window");
    ImGui::Text("text");
    ImGui::End();
    imgui->Draw(0.016f);
    EXPECT_EQ(imgui->GetRenderedFrames(), 0u);
    EXPECT_TRUE(list.calls.empty());
    // A request renders one frame and is cleared (a new window shows from its second frame).
    imgui->RequestDraw();
    imgui->Draw(0.016f);
    EXPECT_EQ(imgui->GetRenderedFrames(), 1u);
    EXPECT_FALSE(imgui->IsDrawRequested());
    ImGui::Begin("Hidden window");
    ImGui::Text("text");
    ImGui::End();
    imgui->SetVisible(true);
    imgui->Draw(0.016f);
    EXPECT_EQ(imgui->GetRenderedFrames(), 2u);
    // Fatal when empty, since the next line reads the first draw.
    ASSERT_FALSE(list.draws.empty());
    EXPECT_EQ(list.draws.front().material, static_cast<Material*>(ImGui::GetIO().Fonts->TexID));
}

TEST_F(GSImguiTest, TwoCommandListsOffsetTheirIndicesAndVertexBytes)
{
    ImguiTestList a(3, 6), b(4, 6);
    a.AddCommand(3, 0, 0, {0, 0, 100, 50});
    a.AddCommand(3, 3, 1, {10.5f, 20.25f, 30.75f, 40.9f});
    // Only the address matters: it travels through TextureId and is compared with the recorded
    // material.
    int marker = 0;
    b.AddCommand(6, 0, 0, {0, 0, 640, 480}, &marker);
    ImguiTestFrame frame({&a.list, &b.list}, {640, 480}, {2, 2});
    imgui->RenderDrawData(&frame.data);

    ASSERT_GE(list.calls.size(), 3u);
    // Three commands, 3 + 4 vertices and 6 + 6 indices. At 20 bytes a vertex and 2 an index, that
    // makes the 140 and 24 bytes of the next two calls.
    EXPECT_EQ(list.calls[0], "Create 3 7 12 imgui_rlist");
    EXPECT_EQ(list.calls[1], "Vertices 140");
    EXPECT_EQ(list.calls[2], "Indices 24");
    ASSERT_EQ(list.draws.size(), 3u);
    const auto& d = list.draws;
    EXPECT_EQ(d[0].item.primitiveType, 3u);
    EXPECT_EQ(d[0].item.instanceCount, 1u);
    EXPECT_EQ(d[0].item.firstIndex, 0u);
    EXPECT_EQ(d[0].item.indexCount, 3u);
    EXPECT_EQ(d[0].item.streamOffsets[0], 0u);
    EXPECT_EQ(d[0].item.streamOffsets[1], 16u);
    EXPECT_EQ(d[1].item.firstIndex, 3u);
    // The command's vertex offset of 1 becomes 1 * 20 bytes, and the colour stream starts 16 bytes
    // into the same vertex, at 36. The second list begins after three vertices, hence 60 and 76
    // below.
    EXPECT_EQ(d[1].item.streamOffsets[0], 20u);
    EXPECT_EQ(d[1].item.streamOffsets[1], 36u);
    EXPECT_EQ(d[2].item.firstIndex, 6u);
    EXPECT_EQ(d[2].item.indexCount, 6u);
    EXPECT_EQ(d[2].item.streamOffsets[0], 60u);
    EXPECT_EQ(d[2].item.streamOffsets[1], 76u);
    EXPECT_EQ(d[2].material, reinterpret_cast<Material*>(&marker));
    EXPECT_EQ(imgui->GetSetupUsage(), 3u);

    // Scissors in whole framebuffer pixels.
    const ScissorSetupNode::Rect r0 = ImguiTestScissor(d[0]);
    EXPECT_EQ(r0.x, 0);
    EXPECT_EQ(r0.width, 200);
    EXPECT_EQ(r0.height, 100);
    const ScissorSetupNode::Rect r1 = ImguiTestScissor(d[1]);
    // Scaled by 2, the clip edges are 21, 40.5, 61.5 and 81.8. Fractions are dropped, which leaves
    // a corner at 21, 40 and a size of 40 by 41.
    EXPECT_EQ(r1.x, 21);
    EXPECT_EQ(r1.y, 40);
    EXPECT_EQ(r1.width, 40);
    EXPECT_EQ(r1.height, 41);
    // ImguiTestScissor left the global pointing at the last rectangle it applied. It is cleared so
    // that no later code reads it.
    gCurrentSetup.scissor = nullptr;

    // The vertex and index bytes of both lists, one after the other.
    std::vector<uint8_t> vertices(a.list.VtxBuffer.Size * 20 + b.list.VtxBuffer.Size * 20);
    std::memcpy(vertices.data(), a.list.VtxBuffer.Data, size_t(a.list.VtxBuffer.Size) * 20);
    std::memcpy(vertices.data() + a.list.VtxBuffer.Size * 20, b.list.VtxBuffer.Data, size_t(b.list.VtxBuffer.Size) * 20);
    EXPECT_EQ(list.vertexBytes, vertices);
    ASSERT_EQ(list.indexBytes.size(), 24u);
    // The second list's indices start at byte 12 and are copied as they are, still counting from
    // 0. The draw's stream offsets, not the indices, account for the three vertices ahead of them.
    EXPECT_EQ(std::memcmp(list.indexBytes.data() + 12, b.list.IdxBuffer.Data, 12), 0);

    // The projection maps the display onto clip space.
    EXPECT_FLOAT_EQ(imgui->GetProjection()[0], 2.0f / 640);
    EXPECT_FLOAT_EQ(imgui->GetProjection()[1], 2.0f / 480);
    EXPECT_FLOAT_EQ(imgui->GetProjection()[2], -1.0f);
}

TEST_F(GSImguiTest, TheListIsRebuiltOnlyWhenAFrameNeedsMore)
{
    ImguiTestList small(3, 3), large(8, 12);
    small.AddCommand(3, 0, 0, {0, 0, 10, 10});
    large.AddCommand(12, 0, 0, {0, 0, 10, 10});
    ImguiTestFrame first({&large.list});
    ImguiTestFrame second({&small.list});
    ImguiTestFrame third({&large.list, &small.list});
    imgui->RenderDrawData(&first.data);
    imgui->RenderDrawData(&second.data);
    // Each drawn frame records four calls, so the second frame starts at call 4 and the third at
    // call 8. The second needs 3 vertices and 3 indices, which fit the 8 and 12 already there, so
    // the list is reset and reused.
    EXPECT_EQ(list.calls[4], "Reset");
    imgui->RenderDrawData(&third.data);
    EXPECT_EQ(list.calls[8], "Destroy");
    // The third frame needs 8 + 3 vertices and 12 + 3 indices, more than the list holds, so it is
    // destroyed and made again at the new size.
    EXPECT_EQ(list.calls[9], "Create 2 11 15 imgui_rlist");
    EXPECT_EQ(list.draws.size(), 2u);
}

TEST_F(GSImguiTest, AFrameWhoseListCannotBeMadeIsNeitherCopiedNorDrawn)
{
    ImguiTestList a(3, 3);
    a.AddCommand(3, 0, 0, {0, 0, 10, 10});
    ImguiTestFrame frame({&a.list});
    {
        testsupport::StderrLog log;
        list.failCreate = true;
        imgui->RenderDrawData(&frame.data);
        EXPECT_NE(log.Stop().find("bSuccess"), std::string::npos);
    }
    // The failed creation is the last thing asked of the list: no storage is requested after it.
    EXPECT_EQ(list.calls, (std::vector<std::string>{"Create 1 3 3 imgui_rlist"}));
    list.failCreate = false;
    // Now the list can be made but hands out no memory. The frame also shows that an earlier
    // failure does not stop the service from trying again.
    list.noStorage = true;
    list.calls.clear();
    {
        testsupport::StderrLog log;
        imgui->RenderDrawData(&frame.data);
        const std::string text = log.Stop();
        EXPECT_NE(text.find("vtx_dst"), std::string::npos);
        EXPECT_NE(text.find("idx_dst"), std::string::npos);
    }
    EXPECT_TRUE(list.draws.empty());
    // Both buffers are asked for, the second being 3 indices of 2 bytes, and both failures are
    // logged before the frame is given up without a draw.
    EXPECT_EQ(list.calls.back(), "Indices 6");
}

TEST_F(GSImguiTest, ClippedCommandsAreSkippedCallbacksCalledAndThe129thCommandDropped)
{
    ImguiTestList a(3, 3);
    a.AddCommand(3, 0, 0, {10, 0, 10, 10}); // no width
    // The bottom edge, 5, lies above the top edge, 20, so the height is negative rather than zero.
    a.AddCommand(3, 0, 0, {0, 20, 10, 5});  // no height
    ImDrawCmd& callback = a.AddCommand(0, 0, 0, {0, 0, 10, 10});
    callback.UserCallback = [](const ImDrawList*, const ImDrawCmd*) { ++gImguiTestCallbacks; };
    // This is ImGui's marker value, not a real function. The service has to recognise it, as
    // calling it would jump to an invalid address.
    a.AddCommand(0, 0, 0, {0, 0, 10, 10}).UserCallback = ImDrawCallback_ResetRenderState;
    // All of these share the same three indices, so the small list is enough. Only their number
    // matters: one more than the 128 setup nodes.
    for (int i = 0; i < 129; ++i)
        a.AddCommand(3, 0, 0, {0, 0, 10, 10});
    ImguiTestFrame frame({&a.list});
    gImguiTestCallbacks = 0;
    testsupport::StderrLog log;
    imgui->RenderDrawData(&frame.data);
    imgui->RenderDrawData(&frame.data);
    const std::string text = log.Stop();
    // One call for each of the two frames.
    EXPECT_EQ(gImguiTestCallbacks, 2);
    EXPECT_EQ(list.draws.size(), 128u);
    // Still 128 after two frames: the count starts again with each frame instead of adding up.
    EXPECT_EQ(imgui->GetSetupUsage(), 128u);
    // Reported once, not every frame.
    const size_t first = text.find("setupUsage < kScissorNodes");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("setupUsage < kScissorNodes", first + 1), std::string::npos);
}

TEST_F(GSImguiTest, AFrameWithoutVerticesEmptiesTheList)
{
    ImguiTestList a(3, 3);
    a.AddCommand(3, 0, 0, {0, 0, 10, 10});
    ImguiTestFrame full({&a.list});
    ImguiTestFrame empty({});
    imgui->RenderDrawData(&full.data);
    // Makes sure there is a draw to get rid of. Without the reset, the previous frame's windows
    // would stay in the list.
    ASSERT_EQ(list.draws.size(), 1u);
    imgui->RenderDrawData(&empty.data);
    EXPECT_EQ(list.calls.back(), "Reset");
    EXPECT_TRUE(list.draws.empty());
    EXPECT_EQ(imgui->GetSetupUsage(), 0u);
}

// A display of zero width would put a zero under the projection's 2 / width. Unlike a frame
// without vertices, this one leaves the list alone: not even a reset is recorded.
TEST_F(GSImguiTest, AMinimisedDisplayDrawsNothing)
{
    ImguiTestList a(3, 3);
    a.AddCommand(3, 0, 0, {0, 0, 10, 10});
    ImguiTestFrame frame({&a.list}, {0, 480});
    imgui->RenderDrawData(&frame.data);
    EXPECT_TRUE(list.calls.empty());
}

TEST_F(GSImguiTest, SixteenImageSlotsAreUsedInTurn)
{
    EXPECT_EQ(imgui->GetImageTexture(nullptr), nullptr);
    // Held by pointer, so the files stay where they are while the vector grows.
    std::vector<std::unique_ptr<RuntimeRender2DB>> files;
    std::vector<Material*> answers;
    for (int i = 0; i < 17; ++i) {
        auto& file = files.emplace_back(std::make_unique<RuntimeRender2DB>());
        ASSERT_TRUE(file->Create(4, 4, 1, 1, 62, 0x20000, ("imgui_test_image_" + std::to_string(i)).c_str()));
        answers.push_back(imgui->GetImageTexture(file.get()));
        ASSERT_NE(answers.back(), nullptr);
    }
    // The 17th image takes the first one's slot.
    for (int i = 1; i < 16; ++i)
        EXPECT_NE(answers[size_t(i)], answers[0]) << i;
    // Slots go round: image 16 lands on slot 16 - 16 = 0. A material kept from the first call now
    // shows the newest picture, so no more than 16 images can be on show at once.
    EXPECT_EQ(answers[16], answers[0]);
    Material* last = answers[16];
    EXPECT_EQ(last->blendSrc, 2);
    EXPECT_EQ(last->blendDst, 1);
    EXPECT_EQ(last->GetLayer(0)->GetTextureSlot(0)->slots[0].hashcode, files[16]->GetBitmap()->hashcode);
    // A file without a bitmap shows nothing, nor does one that is not a flat picture.
    Render2DB empty;
    EXPECT_EQ(imgui->GetImageTexture(&empty), nullptr);
    RuntimeRender2DB cube;
    ASSERT_TRUE(cube.Create(4, 4, 1, 1, 62, kBitmapCube, "imgui_test_cube"));
    EXPECT_EQ(imgui->GetImageTexture(&cube), nullptr);
    cube.Unload();
    for (auto& file : files)
        file->Unload();
}

TEST_F(GSImguiTest, TheWindowsShaderPairIsLookedUpAgainAfterAShaderReset)
{
    testsupport::ShaderTableFixture shaders(false);
    VertexShader* vs = shaders.AddVertexShader(GSImgui::kVertexShaderHash);
    PixelShader* ps = shaders.AddPixelShader(GSImgui::kPixelShaderHash);
    Material* font = static_cast<Material*>(ImGui::GetIO().Fonts->TexID);
    ASSERT_NE(font, nullptr);
    // Builds one window and draws it, as a running program would each frame.
    const auto frame = [this] {
        ImGui::Begin("Shader window");
        ImGui::Text("text");
        ImGui::End();
        imgui->Draw(0.016f);
    };
    imgui->SetVisible(true);
    // Drawn twice because a new window shows from its second frame.
    frame();
    frame();
    EXPECT_EQ(font->vertexShaders[0], vs);
    EXPECT_EQ(font->pixelShaders[0], ps);
    // A reset destroys the shader objects: the windows keep no pointer to them, and take the
    // new ones once the table has them again.
    gpRenderContext->ResetShaders();
    // The table is empty at this point, so the lookup finds nothing and the material must hold
    // null rather than the old pointers. Checking here matters, since a new shader object could be
    // given the old one's address.
    frame();
    EXPECT_EQ(font->vertexShaders[0], nullptr);
    EXPECT_EQ(font->pixelShaders[0], nullptr);
    VertexShader* vsAgain = shaders.AddVertexShader(GSImgui::kVertexShaderHash);
    PixelShader* psAgain = shaders.AddPixelShader(GSImgui::kPixelShaderHash);
    // The previous frame's lookup failed, so the service must keep looking in later frames instead
    // of settling for null.
    frame();
    EXPECT_EQ(font->vertexShaders[0], vsAgain);
    EXPECT_EQ(font->pixelShaders[0], psAgain);
}
