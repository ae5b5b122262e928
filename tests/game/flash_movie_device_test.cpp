// The user-interface movies on the render device: the engine started in-process in the sample
// folder (in a child process of its own) runs a mode whose screen manager pushes its level of
// movies; the sample's GENERAL movie, a small mark at the stage's left edge, is drawn with the service's flat
// material into the scene "2D", and the fade-out to the loading screen stops its root at
// "loading" with the database's loading text.
#include "flash/bank/bank_flash.h"
#include "flash/bank/flash_bank_render.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/implementation/flash_resource.h"
#include "flash/implementation/flash_sprite.h"
#include "flash/mng_flash.h"
#include "flash/mng_flash_localize.h"
#include "game/gm_base.h"
#include "krv_instance.h"
#include "player_data/enciphered_block.h"
#include "render/draw_list.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/material.h"
#include "render/render_scene.h"
#include "render/vulkan/render_device.h"
#include "support/flash_movies.h"
#include "support/sample_folder_child.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// No fade-in: the movies show from the first loop frame; quits after three of them.
class FlashScreenMode : public GameMode {
public:
    FlashScreenMode()
    {
        SetFadeFlags(kFadeWaitFrames | kFadeOutBefore2D | kFadeLoadingScreen);
        RegisterManager(&screens);
        RegisterManager(&localize);
    }
    void Update(float, float) override
    {
        if (!(GetFadeFlags() & kFadeWaitFrames) && ++loopFrames == 3)
            QuitGame();
    }
    MngFlash screens;
    MngFlashLocalize localize;
    int loopFrames = 0;
};

struct FlashPixel {
    uint8_t b, g, r; // as the backbuffer stores them
    bool operator==(const FlashPixel& o) const { return b == o.b && g == o.g && r == o.r; }
};

// The exit code says which check failed (0: all held).
int RunFlashScreenMode(const std::string& folder)
{
    if (!testsupport::EnterSampleGameFolder(folder))
        return 10;
    // A child forked from the test keeps the key the test looked up: the folder's replaces it.
    RefreshSaveKey();
    static const char* argv[] = {"", "-log", "flash.log", "-nofocuspause"};
    ParseOptionsAndStartLogging(argv, 4);
    EngineInstance instance(argv, 4, ProgramComposition());
    if (!instance.Init() || !gKaRender.GetDevice() || !gpRender || !gpFlash)
        return 12;
    // The 2D scenes clear to a colour of their own, so that the corners show it.
    SceneViewport* viewport = gpRender->GetViewport(19);
    viewport->clearColour = 0xFF336699u;
    viewport->clearFlags |= 1;

    FlashScreenMode* running = nullptr;
    instance.SetGameModeFactory([&](int32_t) -> GameMode* { return running = new FlashScreenMode; });
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0, format = 0;
    bool read = false, flatDrawn = false;
    SetGameModeRenderFrameHook([&](bool draw) {
        const uint32_t result = gKaRender.RenderFrame(draw);
        if (draw && running && running->loopFrames == 3 && !read) {
            read = gKaRender.GetDevice()->ReadBackbufferPixels(pixels, &width, &height, &format);
            auto* list = dynamic_cast<FlashRenderDrawList*>(gpFlash->SlotAt(0).bank->GetDrawList());
            flatDrawn = list && list->List().GetNumPrimitives() == 1 &&
                        list->List().GetPrimitiveMaterial(0) == FlashDrawEnvironment().flatMaterial;
        }
        return result;
    });
    instance.RunModeLoop();
    SetGameModeRenderFrameHook(nullptr);
    if (!read || width == 0 || height == 0 || pixels.size() < size_t(width) * height * 4)
        return 13;
    auto at = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
        return FlashPixel{p[0], p[1], p[2]};
    };
    const FlashPixel clear{0x33, 0x66, 0x99}, white{0xFF, 0xFF, 0xFF};
    if (!(at(2, 2) == clear) || !(at(width - 3, height - 3) == clear))
        return 14;
    // The mark stands at the left edge, half way down (the sample shaders draw the vertex
    // colour, white); the middle of the view stays clear.
    const float* mark = testsupport::kGeneralMarkRect;
    const auto markX = uint32_t(float(width) * (mark[0] + mark[2]) / 2.0f);
    if (!(at(markX, height / 2) == white))
        return 15;
    if (!(at(width / 2, height / 2) == clear) || !(at(width / 8, height / 2) == clear) ||
        !(at(width / 2, height / 8) == clear))
        return 16;

    // The movie drew with the service's flat material, in the front-end bucket.
    const auto* flat = static_cast<const Material*>(FlashDrawEnvironment().flatMaterial);
    if (!flat || flat->bucketId != 42 || !FlashDrawEnvironment().maskMaterial || !flatDrawn)
        return 19;

    // The fade-out put the GENERAL movie on its loading label; the mode's level is gone.
    FlashPlayer* general = gpFlash->GetLoadedMovie("GENERAL");
    if (!general || gpFlash->LevelCount() != 1)
        return 17;
    FlashSprite& root = general->Resource()->root;
    if (root.FrameOfLabel("loading") == 0 || root.targetFrame != root.FrameOfLabel("loading"))
        return 18;
    char loading[64] = {};
    if (!general->GetVariableText("/:msg_loading", loading, sizeof loading) ||
        std::string(loading) != "Loading the sample...")
        return 20;
    std::fflush(nullptr);
    _exit(0); // the services' release is the engine tests' own business
}

} // namespace

TEST(FlashMoviesOnTheDevice, TheSampleGeneralMovieIsDrawnIntoThe2DSceneAndStopsAtLoading)
{
    testsupport::ExpectSampleFolderChildSucceeds(&RunFlashScreenMode);
}
