// The render service's debug panel in a headless ImGui frame: its groups without a device,
// the HDR widgets over an idle device, the shadow-map group with and without the shadow
// resources, the texts and values it derives, the capture request, and the detail level it
// sets without telling the listeners.
#include "debug/gs_imgui.h"
#include "debug/render_panel.h"
#include "filesystem/gs_file.h"
#include "input/input_ui_hooks.h"
#include "player_data/user_profile.h"
#include "render/draw_list.h"
#include "render/gs_render.h"
#include "render/material.h"
#include "render/mng_shadow.h"
#include "render/postfx/postfx_render_hooks.h"
#include "render/render_2db.h"
#include "render/render_target.h"
#include "render/vulkan/bitmap.h"
#include "render/vulkan/render_device.h"
#include "support/fake_geometry_device.h"
#include "support/fake_render_device.h"
#include "support/temp_dir.h"
#include "world/gs_mng_resources.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// A context of its own with a display and a font atlas; the text of one window is what
// ImGui's log captures (the log opens every tree node).
class RenderPanelImguiTest : public ::testing::Test {
protected:
    // The context in use before the test is remembered because ImGui's current context is global,
    // and other tests may have one of their own.
    void SetUp() override
    {
        previous = ImGui::GetCurrentContext();
        context = ImGui::CreateContext();
        ImGui::SetCurrentContext(context);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 720);
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        // Fetching the pixels is what builds the font atlas, and ImGui refuses to start a frame
        // without a built one. The pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        // A plain function pointer cannot capture the fixture, so the text goes through a static
        // string that Text reads back.
        io.SetClipboardTextFn = [](void*, const char* text) { RenderPanelCaptured() = text; };
    }
    void TearDown() override
    {
        ImGui::DestroyContext(context);
        // The earlier context is restored last, since destroying the current one would leave ImGui
        // without it.
        ImGui::SetCurrentContext(previous);
    }
    static std::string& RenderPanelCaptured()
    {
        static std::string captured;
        return captured;
    }
    template <typename Draw>
    std::string Text(Draw draw)
    {
        // Runs one complete ImGui frame around the drawing function. Render closes the frame, so a
        // test can call Text several times. The string is cleared first so that a frame that logs
        // nothing does not return the previous text.
        RenderPanelCaptured().clear();
        ImGui::NewFrame();
        ImGui::Begin("Render panel");
        ImGui::LogToClipboard();
        draw();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        return RenderPanelCaptured();
    }

    ImGuiContext* previous = nullptr;
    ImGuiContext* context = nullptr;
};

bool RenderPanelHas(const std::string& text, const char* what)
{
    return text.find(what) != std::string::npos;
}

TEST_F(RenderPanelImguiTest, WithoutADeviceEveryGroupShowsAndTheDeviceWidgetsAreLeftOut)
{
    // The shadow manager and the world resources are globals, and the expected labels hold only
    // while neither exists. A leftover from another test stops this one here.
    ASSERT_EQ(gpMngShadow, nullptr);
    ASSERT_EQ(gpMngResources, nullptr);
    const std::string text = Text([] { DrawRenderServicePanel(0.016f); });
    for (const char* label :
         {"Render Time: ", "Soft highlights (SDR)", "HDR scene reference patches", "Capture HDR composition",
          "Geometry", "LOD factor", "LOD Quality", "bFovVsLodOn", "Heightmap", "Wireframe", "Disable footprint cull",
          "Disable stitch mask", "Force finest LOD", "Disable seams", "Fill holes", "Background",
          "Draw background clouds", "Draw sky dome", "Sky dome wireframe", "Ocean", "Reflect opaque heightmap (slot 0)",
          "Env Map", "EnvMap Preview", "Enable debug overlay", "Shadow map", "Shadow resources are not available yet."})
        EXPECT_TRUE(RenderPanelHas(text, label)) << label << "\n" << text;
    for (const char* label : {"Enable Gamma Ramp", "HDR output (Ruvane)", "HDR paper white", "HDR output test pattern"})
        EXPECT_FALSE(RenderPanelHas(text, label)) << label;
    // The sky switches start as the sky dome manager expects them.
    EXPECT_TRUE(RenderPanelHas(text, "[x] Draw sky dome")) << text;
    // The log writes a checkbox as [x] or [ ] before its label, so these two strings test the
    // starting values as well as the presence of the widgets.
    EXPECT_TRUE(RenderPanelHas(text, "[ ] Sky dome wireframe")) << text;
}

TEST_F(RenderPanelImguiTest, AnIdleDeviceShowsSdrOutputAndTheAutomaticPeakUntilAPeakIsSet)
{
    // The device is only constructed, never started, and goes to the output group directly as an
    // argument, so no global has to be set.
    RenderDevice device;
    std::string text = Text([&] { DrawRenderPanelOutput(&device); });
    for (const char* label : {"Enable Gamma Ramp", "HDR output (Ruvane)", "(inactive)", "HDR paper white (nits)",
                              "[x] Auto HDR peak", "(display: unknown)", "HDR highlight strength",
                              "HDR output test pattern", "Capture HDR composition"})
        EXPECT_TRUE(RenderPanelHas(text, label)) << label << "\n" << text;
    EXPECT_TRUE(RenderPanelHas(text, "[ ] HDR output (Ruvane)")) << text;
    // The peak slider shows what the automatic setting uses: no display peak, 1000 nits.
    EXPECT_TRUE(RenderPanelHas(text, "1000")) << text;
    // The numbers are looked for anywhere in the text, not next to their labels, so a failure
    // prints the whole text to show where they stood.
    EXPECT_TRUE(RenderPanelHas(text, "203")) << text; // paper white

    // A peak set by hand ends the automatic mode: the box is cleared and the slider shows 2500 in
    // place of the 1000 fallback.
    device.SetHdrPeakLuminance(2500.0f);
    text = Text([&] { DrawRenderPanelOutput(&device); });
    EXPECT_TRUE(RenderPanelHas(text, "[ ] Auto HDR peak")) << text;
    EXPECT_TRUE(RenderPanelHas(text, "2500")) << text;
}

TEST_F(RenderPanelImguiTest, TheShadowGroupShowsTheMapsTheirDumpsAndTheManagersCounts)
{
    testsupport::FakeRenderDevice fakeDevice;
    // The fake device reports a capability for format 3, the format both render targets below are
    // created with.
    fakeDevice.formatCaps[3] = 1;
    RenderTarget* exterior = RenderTarget::Create(64, 32, 3, 0, RenderTarget::kNoDepth);
    RenderTarget* cockpit = RenderTarget::Create(16, 16, 3, 0, RenderTarget::kNoDepth);
    ASSERT_NE(exterior, nullptr);
    ASSERT_NE(cockpit, nullptr);
    GSMngResources resources;
    gpMngResources = &resources;

    // Resources without maps are not there yet; the manager's counts show regardless.
    std::string text;
    {
        // The manager lives only inside this block, so the second drawing below runs with maps but
        // without a manager.
        MngShadow shadow;
        text = Text([] { DrawRenderServicePanel(0.016f); });
        // The resources object exists but has no maps yet, and the group treats that the same as
        // having no resources at all.
        EXPECT_TRUE(RenderPanelHas(text, "Shadow resources are not available yet.")) << text;
        EXPECT_TRUE(RenderPanelHas(text, "[x] Exterior shadows")) << text;
        EXPECT_TRUE(RenderPanelHas(text, "Exterior: 0 casters, 0 receivers")) << text;
        EXPECT_TRUE(RenderPanelHas(text, "Cockpit: 0 casters, 0 receivers")) << text;
    }

    resources.shadow.Use(exterior, 64, 32, cockpit, 16, 16);
    text = Text([] { DrawRenderServicePanel(0.016f); });
    // The text has been captured by now, so the global is cleared and the targets are destroyed
    // before the checks. No check needs them.
    gpMngResources = nullptr;
    RenderTarget::Destroy(exterior);
    RenderTarget::Destroy(cockpit);
    EXPECT_FALSE(RenderPanelHas(text, "not available")) << text;
    // The exterior map is 64 by 32, not square, so a label that swapped width and height would not
    // match.
    for (const char* label : {"Exterior map (64x32)", "Dump exterior map", "Cockpit map (16x16)", "Dump cockpit map"})
        EXPECT_TRUE(RenderPanelHas(text, label)) << label << "\n" << text;
    EXPECT_FALSE(RenderPanelHas(text, "Exterior shadows")) << "no manager, no manager switches";
}

// The panel inside the ImGui service's own frame, whose images land in its draw list.
TEST(RenderPanelImageTest, TheShadowMapsShowAsImagesOfTheirBitmaps)
{
    testsupport::FakeGeometryDevice geometry;
    testsupport::FakeRenderDevice fakeDevice;
    fakeDevice.formatCaps[3] = 1;
    gImguiIniFileName = nullptr;
    auto imgui = std::make_unique<GSImgui>();
    ASSERT_TRUE(imgui->Init(nullptr));
    imgui->SetVisible(true);

    // Render-target bitmaps, as the world resources make them.
    RuntimeRender2DB files[2];
    ASSERT_TRUE(files[0].Create(8, 4, 1, 1, 3, kBitmapNoPixels, "render_panel_exterior"));
    ASSERT_TRUE(files[1].Create(4, 4, 1, 1, 3, kBitmapNoPixels, "render_panel_cockpit"));
    RenderTarget* maps[2] = {RenderTarget::Create(8, 4, 3, 0, RenderTarget::kNoDepth),
                             RenderTarget::Create(4, 4, 3, 0, RenderTarget::kNoDepth)};
    ASSERT_NE(maps[0], nullptr);
    ASSERT_NE(maps[1], nullptr);
    // The target has to know its bitmap, because the bitmap's hash code is how the drawn image is
    // recognised below.
    maps[0]->SetRender2DB(&files[0]);
    maps[1]->SetRender2DB(&files[1]);
    GSMngResources resources;
    resources.shadow.Use(maps[0], 8, 4, maps[1], 4, 4);
    gpMngResources = &resources;

    // A new window shows from its second frame; only the shadow group is open, so that its
    // images fit on the display.
    for (int frame = 0; frame < 2; ++frame) {
        // The place and size are set for each frame so that the images fall inside the window.
        // ImGui leaves out items that are clipped away, and they would then be missing from the
        // draw list.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(640, 720));
        ImGui::Begin("Render panel");
        // Opens the header by writing its state directly. This has to come between Begin and the
        // panel, because both the identifier and the storage belong to the current window.
        ImGui::GetStateStorage()->SetInt(ImGui::GetID("Shadow map"), 1);
        DrawRenderServicePanel(0.016f);
        ImGui::End();
        imgui->Draw(0.016f);
    }
    std::vector<uint64_t> shown;
    const DrawList* list = imgui->GetRenderList();
    // The draw list is searched through hash codes, which are copied out here, so the targets can
    // be destroyed before the comparison.
    for (uint32_t n = 0; n < list->GetNumPrimitives(); ++n)
        if (Material* material = list->GetPrimitiveMaterial(n))
            shown.push_back(material->GetLayer(0)->GetTextureSlot(0)->slots[0].hashcode);
    // The global is cleared before the maps it refers to are destroyed.
    gpMngResources = nullptr;
    for (RenderTarget* map : maps)
        RenderTarget::Destroy(map);
    for (RuntimeRender2DB& file : files) {
        // Each file is unloaded only after its own hash code has been compared, since the bitmap
        // is read in the check.
        EXPECT_NE(std::find(shown.begin(), shown.end(), file.GetBitmap()->hashcode), shown.end());
        file.Unload();
    }
    // The service is released and destroyed while both fake devices still exist.
    imgui->Release();
    imgui.reset();
    gImguiIniFileName = "imgui.ini";
}

TEST(RenderPanelTest, TheHdrTextsAndTheAutomaticPeak)
{
    EXPECT_STREQ(GetRenderPanelHdrStateText(true), "(active)");
    EXPECT_STREQ(GetRenderPanelHdrStateText(false), "(inactive)");
    // Zero, a negative value and a value that is not a number all count as an unknown display and
    // fall back to 1000. A known peak is used as it is, whether below the fallback, as 800, or far
    // above it, as 10000.
    const struct {
        float displayPeak;
        const char* text;
        float automatic;
    } cases[] = {
        {0.0f, "(display: unknown)", 1000.0f},
        {-3.0f, "(display: unknown)", 1000.0f},
        {std::nanf(""), "(display: unknown)", 1000.0f},
        {800.0f, "(display: 800 nits)", 800.0f},
        {10000.0f, "(display: 10000 nits)", 10000.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char text[48];
        // The buffer size is passed along, so a longer text needs a larger array here.
        FormatRenderPanelDisplayPeak(c.displayPeak, text, sizeof(text));
        EXPECT_STREQ(text, c.text);
        HdrSettings settings;
        settings.displayPeak = c.displayPeak;
        EXPECT_EQ(GetRenderPanelAutomaticPeak(settings), c.automatic);
    }
}

TEST(RenderPanelTest, TheCaptureAsksThePostEffectsForHdrFollowedByTheNameField)
{
    PostFXRenderHooks& hooks = PostFXHooks();
    // The pointer leads to the panel's own text buffer, so writing to it below acts like typing in
    // the field.
    char* field = GetRenderPanelCaptureName();
    EXPECT_STREQ(field, "capture");
    RequestRenderPanelCapture();
    EXPECT_EQ(hooks.captureName, "hdr_capture");
    std::strcpy(field, "dusk_run");
    RequestRenderPanelCapture();
    // The field is read when the request is made: dusk_run gives hdr_dusk_run, with the prefix
    // added by the panel.
    EXPECT_EQ(hooks.captureName, "hdr_dusk_run");
    // The field and the pending capture name outlive the test, so both are put back to what the
    // next one expects.
    std::strcpy(field, "capture");
    hooks.captureName.clear();
}

// The active profile of the settings file, with a pop-up service and localisation that are
// never asked.
struct RenderPanelProfileHooks : InputUiHooks {
    bool HasPopupService() const override { return false; }
    bool IsPopupOpen() const override { return false; }
    bool PopupBlocksInput() const override { return false; }
    void OpenMessagePopup(uint32_t, const char*, std::function<void(int32_t)>) override {}
    bool HasLocalisation() const override { return false; }
    void SetLocalisationParam(const char*, const char*) override {}
    void ClearLocalisationParams() override {}
    // The name must match the profile added to the list in the test and the folder in the path the
    // test reads.
    std::string CurrentProfileName() const override { return "Driver"; }
};

TEST(RenderPanelTest, SavingTheHdrValuesWritesTheProfilesSettingsFile)
{
    testsupport::TempDir dir;
    const char* documents = std::getenv("XDG_DOCUMENTS_DIR");
    // The old value is copied before it is replaced, because setenv may invalidate the string that
    // getenv returned.
    const std::string savedDocuments = documents ? documents : "";
    // Documents are sent to a temporary folder, so the save cannot touch the user's own settings.
    setenv("XDG_DOCUMENTS_DIR", (dir / "Documents").c_str(), 1);
    RenderPanelProfileHooks hooks;
    SetInputUiHooks(&hooks);
    {
        GSFile file;
        ProfileList& profiles = GetProfileList();
        profiles.Clear();
        ASSERT_TRUE(profiles.Add("Driver"));
        // A profile is made active by its key and not by its name, so the key is derived from the
        // name first.
        ASSERT_TRUE(profiles.SetActive(ProfileList::KeyOf("Driver")));
        SaveRenderPanelHdrSettings();
        profiles.Clear();
    }
    SetInputUiHooks(nullptr);
    // The old pointer is only tested for null here. That tells a variable that was unset from one
    // that was empty, so the first is removed again and not left as an empty string.
    if (documents)
        setenv("XDG_DOCUMENTS_DIR", savedDocuments.c_str(), 1);
    else
        unsetenv("XDG_DOCUMENTS_DIR");
    std::ifstream in(dir / "Documents/Varossa/savegame/Driver/Ruvane.ini");
    ASSERT_TRUE(in.good());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the section heading is looked for. The values written under it are not checked.
    EXPECT_NE(text.find("[Video]"), std::string::npos) << text;
}

// Counts the notifications it receives, so that a test can tell a silent change of level from an
// announced one.
struct RenderPanelCountingListener : RenderConfigurationChangeListener {
    bool OnRenderConfigurationChange(int32_t) override
    {
        ++calls;
        return true;
    }
    int calls = 0;
};

TEST(RenderPanelTest, ThePanelsDetailLevelSetsTheLevelsValuesButTellsNoListener)
{
    ASSERT_NE(gpRender, nullptr);
    // This is the global render service and not a local one, so the level and the listener list
    // must be left as they were found.
    GSRender& render = *gpRender;
    RenderPanelCountingListener listener;
    render.AddDetailListener(&listener);
    // Level 2 is the starting point, and the test ends by setting it again.
    ASSERT_EQ(render.detailLevel, 2);

    const struct {
        uint32_t level;
        float scale, farFactor;
    } cases[] = {{0, 0.6f, 0.25f}, {1, 0.8f, 0.5f}, {2, 1.0f, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_TRUE(render.ApplyDetailLevel(c.level));
        EXPECT_EQ(render.detailLevel, int32_t(c.level));
        EXPECT_FLOAT_EQ(render.detailLevelScale, c.scale);
        // The far plane is taken from the base distance and not from its current value. Going from
        // level 0 to level 1 therefore gives half the base and not half of the quarter set before.
        EXPECT_FLOAT_EQ(render.farPlane, render.baseFarPlane * c.farFactor);
    }
    EXPECT_FALSE(render.ApplyDetailLevel(3));
    // Level 3 is beyond the last one. The call is refused and the level stays at 2, where the
    // final case of the table left it.
    EXPECT_EQ(render.detailLevel, 2);
    // None of the four calls above, the refused one included, reached the listener.
    EXPECT_EQ(listener.calls, 0);
    // The options' detail level still tells them.
    render.SetDetailLevel(1);
    EXPECT_EQ(listener.calls, 1);
    // The usual level is restored for later tests. The listener hears this too, which is why the
    // count is checked before.
    render.SetDetailLevel(2);
    // The listener is a local object, so it has to be taken off the global service before it goes
    // out of scope.
    render.RemoveDetailListener(&listener);
}

} // namespace
