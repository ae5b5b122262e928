// The environment managers on the real device (SwiftShader under Xvfb, validation layer on):
// the render service started with its scene table, the managers' draw lists handed to "NEAR"
// and drawn through their in-memory materials, whose shaders are GLSL stand-ins packed under
// those materials' permutations; the scene target is read back.
#include "world/mng_electrical_network.h"
#include "world/mng_impostor.h"
#include "world/mng_panel.h"
#include "world/mng_road_network.h"

#include "ai/gs_ai.h"
#include "config/gs_config.h"
#include "render/camera/gs_camera.h"
#include "render/draw_list.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/material.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/vulkan/bitmap.h"
#include "render/render_context.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "render/shaders/shader_binary_cache.h"
#include "render/shaders/shader_descriptor_table.h"
#include "render/shaders/shader_object.h"
#include "render/texture_cache.h"
#include "render/vulkan/render_device.h"
#include "support/camera_service_scope.h"
#include "support/environment_file_writer.h"
#include "support/log_capture.h"
#include "support/manager_scene_objects.h"
#include "support/render_device_scope.h"
#include "support/render_file_writer.h"
#include "support/road_network_writer.h"
#include "system/ka_sys.h"
#include "world/sector.h"
#include "world/streaming_manager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifdef RUVANE_ENVIRONMENT_TEST_SHADERS

namespace {

// The permutations the managers' materials select; the test table packs the stand-ins under them.
constexpr uint64_t kEnvironmentShaderPairs[][2] = {
    {0x63EE84A2030976F2ull, 0xE376D3512C24FCEFull}, // cables
    {0x60BE88BE45E6A48Aull, 0xE026DF4D6ACB2E97ull}, // road network
    {0x1B8E445D65F9B23Full, 0x9B1613AE4AD43822ull}, // the test's impostor material
    {0x683BB8ACCBB3AA8Dull, 0xE8A3EF5FE49E2090ull}, // road panels
};
// Names the material that the impostor test builds in memory.
constexpr uint64_t kImpostorMaterialHashcode = 0x5A17ull;

// Each test gives one manager its data from memory, aims the camera with Look, then calls the
// manager's Update to build geometry and Draw to hand it to the scene. Frame renders that scene
// and returns its pixels for checking. The fixture replaces global state (render service,
// streaming manager, shader table, validation flag) and puts it back afterwards.
class EnvironmentDeviceTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
        // The error count runs on across tests, so the fixture compares it with this starting
        // value instead of zero.
        errorsBefore = GetValidationErrorCount();
        savedRender = gpRender;
        gpRender = nullptr;
        savedValidation = gVkEnableValidationLayer;
        // The flag and the shader table path are set before the device scope starts, so the device
        // and the shaders it loads come up with them. Clearing the cache first drops entries read
        // from another table.
        gVkEnableValidationLayer = true;
        GetShaderBinaryCache().Clear();
        GetShaderBinaryCache().SetTablePath(RUVANE_ENVIRONMENT_TEST_SHADERS);
        scope = std::make_unique<testsupport::RenderDeviceScope>();
        ASSERT_TRUE(scope->started);
        config = std::make_unique<GSConfig>();
        config->SetDisplayFlag(kDisplayWindowed, true);
        // The size matches the 320 x 240 aspect that Look gives the camera.
        config->winWidth = 320;
        config->winHeight = 240;
        render = std::make_unique<GSRender>();
        ASSERT_TRUE(render->Init(nullptr));
        ShaderDescriptorTable rows;
        std::string text;
        // Each pair becomes two table rows, a vertex and a pixel shader. With 16 hex digits per
        // hash both rows take 76 characters, well within the 128-byte line.
        for (const uint64_t* pair : kEnvironmentShaderPairs) {
            char line[128];
            std::snprintf(line, sizeof line, "0 0x%016llX vs 0x1 0 Common 0\n0 0x%016llX ps 0 0 Common 0\n",
                          (unsigned long long)pair[0], (unsigned long long)pair[1]);
            text += line;
        }
        ASSERT_TRUE(rows.Parse(text, "environment device test"));
        gpRenderContext->PreloadShaders(rows.Rows());
        nearScene = render->GetScene(kSceneNear);
        // The managers draw into their main view, and Frame reads the targets of the near scene.
        // The pixel checks mean something only if the two are the same scene.
        ASSERT_EQ(GetManagerMainView(), nearScene);
        savedCamera = nearScene->camera;
        // The scene now looks through the fixture's camera, so its own pointer is saved and
        // restored before the render service is released.
        nearScene->camera = &camera->renderCamera;
        savedStreaming = gpStreamingManager;
        streaming = std::make_unique<StreamingManager>();
        gpStreamingManager = streaming.get();
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so each object may be
        // missing here. Waiting for the device comes first because the last frame may still use
        // resources freed below.
        if (RenderDevice* device = gKaRender.GetDevice())
            device->WaitIdle();
        gpStreamingManager = savedStreaming;
        streaming.reset();
        if (nearScene)
            nearScene->camera = savedCamera;
        // Release is called only on a service whose Init took hold, since SetUp can fail between
        // creating it and starting it.
        if (render && render->IsInstalled())
            render->Release();
        render.reset();
        config.reset();
        gpRender = savedRender;
        // The cached textures belong to the device, so they are dropped before the scope shuts it
        // down.
        TextureCache::Clear();
        scope.reset();
        // The count is compared only after the device is gone, so validation errors raised while
        // destroying it are caught too.
        EXPECT_EQ(GetValidationErrorCount(), errorsBefore);
        gVkEnableValidationLayer = savedValidation;
        GetShaderBinaryCache().Clear();
        // The table path is global; later tests expect the regular cache file.
        GetShaderBinaryCache().SetTablePath("ruvane_data/shader_cache.bin");
    }
    // Puts the same pose into the render camera, the camera service's main camera and both views.
    // Managers place their geometry by one and the scene is rendered through another, so a
    // difference would shift the picture. Call it before the manager's Update.
    void Look(const Vec4& eye, const Vec4& target)
    {
        CameraGame& c = camera->renderCamera;
        c.SetAspectFromSize(320.0f, 240.0f);
        c.SetFieldOfView(3.14159265f / 3.0f);
        c.nearPlane = 0.5f;
        c.farPlane = 5000.0f;
        c.relPosition = c.position = eye;
        c.relTarget = c.target = target;
        c.up = {0, 1, 0, 0};
        c.LookAt(eye, c.up, target);
        // Copied after LookAt, so the main camera also receives the matrices computed there.
        camera->mainCamera = c;
        camera->mainViewCopy = nearScene->view;
        // The copied view still points at the camera it was copied with, so it is redirected to
        // the fixture's camera, which lives as long as the test.
        camera->mainViewCopy.camera = &c;
        camera->mainViewCopy.SetDepthRange(0.5f, 5000.0f);
        nearScene->view.camera = &c;
        nearScene->view.SetDepthRange(0.5f, 5000.0f);
    }
    // Draws the frame and reads the scene target back (four bytes a texel: blue, green, red, alpha).
    std::vector<uint8_t> Frame(uint32_t* width, uint32_t* height)
    {
        render->Draw(0.016f);
        EXPECT_EQ(gKaRender.RenderFrame(true), kaRender::kStateRunning);
        // The frame must be finished on the device before its target is read.
        gKaRender.GetDevice()->WaitIdle();
        RenderTarget* target = nearScene->targets ? nearScene->targets[0] : nullptr;
        std::vector<uint8_t> bytes;
        if (!target)
            return bytes;
        // Callers index the bytes with the target's own size returned here, not with the window
        // size they asked for.
        EXPECT_TRUE(gKaRender.GetDevice()->ReadRenderTargetPixels(target->GetTexture(), bytes));
        *width = uint32_t(target->GetWidth());
        *height = uint32_t(target->GetHeight());
        return bytes;
    }

    std::unique_ptr<testsupport::RenderDeviceScope> scope;
    std::unique_ptr<GSConfig> config;
    std::unique_ptr<GSRender> render;
    testsupport::CameraServiceScope camera;
    std::unique_ptr<StreamingManager> streaming;
    RenderScene* nearScene = nullptr;

private:
    GSRender* savedRender = nullptr;
    StreamingManager* savedStreaming = nullptr;
    Camera* savedCamera = nullptr;
    bool savedValidation = false;
    uint32_t errorsBefore = 0;
};

TEST_F(EnvironmentDeviceTest, ACableAcrossTheViewIsDrawn)
{
    const std::vector<uint8_t> layout = testsupport::WritePowerLineLayout({{1, {{0.0f, 0.0f, 0.0f}}}});
    // Two poles 12 units apart across the view, 6 ahead of the eye at the origin (the sector's
    // corner lies at -100, -100).
    const std::vector<uint8_t> line =
        testsupport::WriteSectorPowerLines({{94, 1, 94}, {106, 1, 94}}, {{0, 0, 1, 0}});
    // The level entries point straight into the local vector, which therefore has to outlive the
    // network. The cast only fits the pointer type of the entry.
    streaming->levelEntries.powerLinesIsland = const_cast<uint8_t*>(layout.data());
    streaming->levelEntries.powerLinesIslandSize = uint32_t(layout.size());
    MngElectricalNetwork network;
    // The log is captured around Init because a material whose shader is not found reports it
    // there. Checking the text separates a wrong permutation from a drawing error.
    testsupport::StderrLog log;
    ASSERT_TRUE(network.Init(nullptr));
    const std::string text = log.Stop();
    EXPECT_EQ(text.find("Failed to load material shader"), std::string::npos) << text;
    ASSERT_TRUE(network.IsActive());
    Sector& sector = streaming->GetSector(0);
    // With the corner at -100, pole positions 94 and 106 become -6 and 6 in x, and z 94 becomes
    // -6.
    sector.cornerX = sector.cornerZ = -100;
    ASSERT_EQ(network.RegisterSector(&sector, line.data(), uint32_t(line.size())), 0);
    Look({0, 0, 0, 1}, {0, 0, -6, 1});
    network.Update(0.016f, 0.0f);
    // Update builds the cable's indices, so an empty result is caught here before any pixels are
    // looked at.
    ASSERT_GT(network.GetIndexCount(), 0);
    network.Draw();
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> bytes = Frame(&width, &height);
    ASSERT_EQ(bytes.size(), size_t(width) * height * 4);
    // A cable a pixel or two thick: nearly every column of the middle half of the view has a
    // white texel.
    uint32_t columns = 0;
    // At 6 units the 60 degree view reaches about 4.6 units to each side, so poles at -6 and 6 lie
    // outside it and the cable crosses the whole picture. The inner loop ends at the first white
    // texel of a column.
    for (uint32_t x = width / 4; x < 3 * width / 4; ++x) {
        bool white = false;
        for (uint32_t y = 0; y < height && !white; ++y) {
            const uint8_t* p = &bytes[(size_t(y) * width + x) * 4];
            white = p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF;
        }
        columns += white ? 1 : 0;
    }
    // For a width of 320 this asks for 144 of the 160 columns, which leaves room for a few where
    // the thin line is not fully white.
    EXPECT_GE(columns, width / 2 * 9 / 10);
    network.Release();
}

TEST_F(EnvironmentDeviceTest, AClassZeroRibbonOverBlackReadsItsNearAlpha)
{
    testsupport::RoadNetworkSpec spec;
    spec.roads.push_back(testsupport::StraightRoad(0, 0, {-100, 0, 0}, {100, 0, 0}));
    spec.cellSize = 10000.0f;
    const testsupport::RoadNetworkImages images = testsupport::WriteRoadNetwork(spec);
    // Vectors of 64-bit words give the images 8-byte alignment, which a byte vector does not
    // promise. Size / 8 + 2 words leaves room for a partial last word: 20 bytes get 4 words, or 32
    // bytes. The exact byte size is still what gets bound.
    std::vector<uint64_t> roadMap(images.roadMap.size() / 8 + 2), details(images.details.size() / 8 + 2);
    std::memcpy(roadMap.data(), images.roadMap.data(), images.roadMap.size());
    std::memcpy(details.data(), images.details.data(), images.details.size());
    GSAI ai;
    // The map is bound before the road manager starts and unbound after its release, so it stays
    // available for the manager's whole life.
    ASSERT_TRUE(ai.BindRoadMap(roadMap.data(), uint32_t(images.roadMap.size()), details.data(),
                               uint32_t(images.details.size())));
    MngRoadNetwork roads;
    testsupport::StderrLog log;
    ASSERT_TRUE(roads.Init(nullptr));
    const std::string text = log.Stop();
    EXPECT_EQ(text.find("Failed to load material shader"), std::string::npos) << text;
    // The small z offset keeps the view direction from being exactly parallel to the up vector (0,
    // 1, 0), which would leave LookAt without a sideways axis.
    Look({0, 20, 0.01f, 1}, {0, 0, 0, 1}); // straight down from 20: band 0, near alpha
    roads.Update(0.016f, 0.0f);
    // A negative index would mean that Update built no ribbon.
    ASSERT_GE(roads.GetRibbonPrimitive(), 0);
    roads.Draw();
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> bytes = Frame(&width, &height);
    ASSERT_EQ(bytes.size(), size_t(width) * height * 4);
    // The target holds blue, green, red, alpha: 0.6 of full blue over black.
    const uint8_t* centre = &bytes[(size_t(height / 2) * width + width / 2) * 4];
    // 0.6 x 255 = 153, with one step allowed for rounding. Green and red at 0 show that nothing
    // but the blue was blended in.
    EXPECT_NEAR(centre[0], 153, 1);
    EXPECT_EQ(centre[1], 0);
    EXPECT_EQ(centre[2], 0);
    // From 20 units up the view reaches about 11.5 units above and below the centre. The road runs
    // across the picture, so this corner lies beside it and shows the black background.
    const uint8_t* corner = &bytes[(size_t(2) * width + 2) * 4];
    EXPECT_EQ(corner[0], 0);
    roads.Release();
    ai.UnbindRoadMap();
}

// A 16-column view strip (64 x 4, column c four texels wide): blue c x 16, green 255 - c x 16,
// red 0x40.
std::vector<uint8_t> EnvironmentViewStrip()
{
    testsupport::Bitmap2DBSpec spec;
    spec.name = "IMPOSTOR_STRIP";
    spec.width = 64;
    spec.height = 4;
    spec.loadFlags = 1;
    spec.pixels.assign(64 * 4 * 4, 0);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            uint8_t* p = &spec.pixels[(y * 64 + x) * 4];
            // The column runs from 0 to 15, so blue ends at 240 and green at 15 without leaving a
            // byte. Each column has its own colour, so a single texel tells which one was drawn.
            const uint8_t c = uint8_t(x / 4);
            p[0] = uint8_t(c * 16);
            p[1] = uint8_t(255 - c * 16);
            p[2] = 0x40;
            p[3] = 0xFF;
        }
    return testsupport::Write2DB(spec);
}

TEST_F(EnvironmentDeviceTest, AnImpostorShowsItsViewCellsColumn)
{
    std::vector<uint8_t> strip = EnvironmentViewStrip();
    Render2DB bitmap;
    ASSERT_TRUE(bitmap.Load(strip.data(), strip.size()));
    // The texture is on the device before any frame samples it.
    ASSERT_TRUE(bitmap.GetBitmap()->UploadNow());
    // The object's own impostor material: one slot naming the strip.
    const size_t bytes = Render2DM::ComputeBuildSize(0, 0);
    // The material is built in place in this block, which the test owns. Its 16-byte alignment has
    // to be repeated in the matching delete at the end.
    void* image = ::operator new(bytes, std::align_val_t(16));
    Material* material = Render2DM::BuildInMemory(image, kImpostorMaterialHashcode, 1, 0, 0, 0);
    // The slot names its texture by hashcode. LinkBitmap below matches that against the strip, so
    // this has to be set before linking.
    material->GetLayer(0)->GetTextureSlot(0)->slots[0].hashcode = bitmap.GetBitmap()->hashcode;
    Render2DM file;
    testsupport::StderrLog log;
    ASSERT_TRUE(file.LoadBuilt(image, bytes));
    const std::string text = log.Stop();
    EXPECT_EQ(text.find("Failed to load material shader"), std::string::npos) << text;
    file.LinkBitmap(&bitmap);
    {
        // The inner block destroys the manager and the scene objects before the material and
        // bitmap they use are unloaded.
        testsupport::ManagerSceneObjects objects;
        RenderInstance* instance = objects.Add({0, 0, -10, 1}, 2.0f);
        instance->colour = 0x00FFFFFFu;
        ImpostorInstance item;
        item.instance = instance;
        MngImpostor impostors;
        ASSERT_TRUE(impostors.Init(nullptr));
        Look({0, 0, 0, 1}, {0, 0, -10, 1});
        // Seen from the eye the object lies at 270 degrees: cell 11.
        ASSERT_EQ(MngImpostor::ViewCell(instance->GetPosition(), 0.0f, {0, 0, 0, 1}, false), 11);
        // The manager is given the item, its instance and the material by pointer, so all three
        // stay alive until its release.
        MngImpostor::AddInstance(&impostors, &item, material, false);
        impostors.Update(0.016f, 0.0f);
        impostors.Draw();
        uint32_t width = 0, height = 0;
        const std::vector<uint8_t> texels = Frame(&width, &height);
        ASSERT_EQ(texels.size(), size_t(width) * height * 4);
        const uint8_t* centre = &texels[(size_t(height / 2) * width + width / 2) * 4];
        // Column 11 of the strip holds blue 176, green 79 and red 64. A neighbouring column would
        // be 16 off in blue and green, far beyond the tolerance of 2.
        EXPECT_NEAR(centre[0], 11 * 16, 2);
        EXPECT_NEAR(centre[1], 255 - 11 * 16, 2);
        EXPECT_NEAR(centre[2], 0x40, 2);
        impostors.Release();
    }
    // The device may still be using the texture of the last frame, so it must be idle before the
    // unloads. The material file goes before the bitmap it is linked to, and its memory block
    // last.
    gKaRender.GetDevice()->WaitIdle();
    file.Unload();
    bitmap.Unload();
    ::operator delete(image, std::align_val_t(16));
}

TEST_F(EnvironmentDeviceTest, APanelGlyphIsDrawnOnItsLine)
{
    testsupport::Bitmap2DBSpec spec;
    spec.name = "PANEL_FONT";
    spec.width = spec.height = 16;
    spec.loadFlags = 1;
    spec.pixels.assign(16 * 16 * 4, 0xFF); // one white glyph filling the font
    spec.flags = 0x400;                     // uploaded when its texture is made
    std::vector<uint8_t> fontBitmap = testsupport::Write2DB(spec);
    // The glyph's rectangle, 0 to 16 both ways, takes in the whole 16 x 16 bitmap, so every texel
    // it samples is white and the drawn colour comes from the panel's brightness alone.
    const std::vector<uint8_t> font =
        testsupport::WritePanelFont({{0, 16, 0, 16}}, {{{-1.0f, 1.0f, 0.0f, 1.0f, -1.0f, 0.0f, 1}}});
    // Both level entries point into local vectors, which are declared before the panel manager and
    // so outlive it.
    streaming->levelEntries.roadPanelBitmaps = fontBitmap.data();
    streaming->levelEntries.roadPanelBitmapsSize = uint32_t(fontBitmap.size());
    streaming->levelEntries.roadPanelPlacements = const_cast<uint8_t*>(font.data());
    streaming->levelEntries.roadPanelPlacementsSize = uint32_t(font.size());
    testsupport::ManagerSceneObjects objects;
    const uint8_t text[] = {0, 0};
    RenderInstance* instance = objects.Add({0, 0, -10, 1});
    // The instance only points at the text, so the array has to stay alive while the panel is
    // used.
    instance->extraData = text;
    {
        MngPanel panel;
        testsupport::StderrLog log;
        ASSERT_TRUE(panel.Init(nullptr));
        const std::string messages = log.Stop();
        EXPECT_EQ(messages.find("Failed to load material shader"), std::string::npos) << messages;
        ASSERT_TRUE(panel.IsReady());
        Look({0, 0, 0, 1}, {0, 0, -10, 1});
        // The panel is added before Update, which decides whether it is shown. WasDrawn already
        // reports that decision before Draw hands anything to the scene.
        panel.AddPanel(instance);
        panel.Update(0.016f, 0.0f);
        ASSERT_TRUE(panel.WasDrawn());
        panel.Draw();
        uint32_t width = 0, height = 0;
        const std::vector<uint8_t> texels = Frame(&width, &height);
        ASSERT_EQ(texels.size(), size_t(width) * height * 4);
        // The glyph covers the line's square around the centre, in the panel's grey (no sun:
        // brightness 0.35); the corner stays black.
        const uint8_t* centre = &texels[(size_t(height / 2) * width + width / 2) * 4];
        // 0.35 x 255 = 89.25, equal in all three channels because the glyph is white.
        EXPECT_NEAR(centre[0], 89, 2);
        EXPECT_NEAR(centre[1], 89, 2);
        EXPECT_NEAR(centre[2], 89, 2);
        // A black corner shows that the grey comes from the glyph's square and not from a fill of
        // the whole target.
        EXPECT_EQ(texels[(size_t(2) * width + 2) * 4], 0);
        panel.Release();
    }
    // The device finishes its work before the font and the scene objects go out of scope.
    gKaRender.GetDevice()->WaitIdle();
}

} // namespace

#endif
