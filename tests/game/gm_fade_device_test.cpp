// A game mode's fades on the render device: the engine started in-process in the sample folder
// (in a child process of its own) runs a mode that draws a white quad into the 2D scene,
// fades in and out over it through "After2D" and quits, without a validation error.
#include "core/logger.h"
#include "game/gm_base.h"
#include "krv_instance.h"
#include "player_data/enciphered_block.h"
#include "render/draw_list.h"
#include "render/ka_render.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Draws white into "2D" every frame and quits after five loop frames.
class WhiteQuadMode : public GameMode {
public:
    WhiteQuadMode()
    {
        DrawListFormat format;
        format.normals = 0;
        format.texCoords = 0;
        white.Create(1, 4, 0, true, &format, "WhiteQuad", false);
    }
    ~WhiteQuadMode() override
    {
        if (white.IsCreated())
            white.Destroy();
    }
    void Update(float, float) override
    {
        if (GetFadeFlags() & (kFadeWaitFrames | kFadeInBefore2D | kFadeInAfter2D))
            return;
        if (++loopFrames == 5)
            QuitGame();
    }
    void Draw(float, float) override
    {
        white.Reset();
        if (white.Begin(4, 4)) {
            white.SetColor(0, 0xFFFFFFFFu);
            white.Vertex(0.0f, 0.0f, 0.0f);
            white.Vertex(1.0f, 0.0f, 0.0f);
            white.Vertex(0.0f, 1.0f, 0.0f);
            white.Vertex(1.0f, 1.0f, 0.0f);
            white.End();
        }
        if (RenderScene* scene = GetManagerScene(74))
            scene->AddDrawList(&white);
    }
    DrawList white;
    int loopFrames = 0;
};

struct FadeFrame {
    bool draw;
    uint32_t fadeFlags;
    uint8_t alpha;
    uint32_t result;
};

// The exit code says which check failed (0: all held).
int RunWhiteQuadMode(const std::string& folder)
{
    if (!testsupport::EnterSampleGameFolder(folder))
        return 10;
    // A child forked from the test keeps the key the test looked up: the folder's replaces it.
    RefreshSaveKey();
    // The fades follow the frame timer: in its fixed-time mode each frame is a sixth of a
    // second whatever a frame costs on this machine (a later line of the system file wins).
    if (FILE* system = std::fopen((folder + "/SystemPC.ini").c_str(), "ab")) {
        std::fputs("SETTIMER FIXED_TIME\nSETNBVBL 10\n", system);
        std::fclose(system);
    }

    static const char* argv[] = {"", "-log", "fades.log", "-vk_enable_validation_layer", "-nofocuspause"};
    ParseOptionsAndStartLogging(argv, 5);
    EngineInstance instance(argv, 5, ProgramComposition());
    if (!instance.Init() || !gKaRender.GetDevice())
        return 12;
    WhiteQuadMode* running = nullptr;
    instance.SetGameModeFactory([&](int32_t) -> GameMode* { return running = new WhiteQuadMode; });
    std::vector<FadeFrame> frames;
    SetGameModeRenderFrameHook([&](bool draw) {
        const uint32_t result = gKaRender.RenderFrame(draw);
        frames.push_back({draw, running ? running->GetFadeFlags() : 0u, running ? running->GetLastFadeAlpha() : uint8_t(0),
                          result});
        return result;
    });
    instance.RunModeLoop();
    SetGameModeRenderFrameHook(nullptr);
    if (!instance.IsExitRequested())
        return 13;
    // The fades follow the frame time: at least two passes each, the fade-in getting lighter
    // and the fade-out darker.
    size_t fadeIn = 0, loop = 0, fadeOut = 0;
    uint8_t previous = 255, lastAlpha = 0;
    bool monotonic = true;
    for (const FadeFrame& f : frames) {
        if (f.result != kaRender::kStateRunning)
            return 14;
        if (!f.draw)
            continue;
        if (f.fadeFlags & GameMode::kFadeInAfter2D) {
            monotonic = monotonic && f.alpha <= previous;
            ++fadeIn;
        } else if (f.fadeFlags & GameMode::kFadeOutAfter2D && f.alpha > 0) {
            monotonic = monotonic && (fadeOut == 0 || f.alpha >= previous);
            ++fadeOut;
        } else {
            ++loop;
        }
        previous = lastAlpha = f.alpha;
    }
    std::fprintf(stderr, "fade-in %zu, loop %zu, fade-out %zu frames\n", fadeIn, loop, fadeOut);
    std::fflush(nullptr);
    if (fadeIn < 2 || !monotonic)
        return 15;
    if (loop < 5)
        return 16;
    if (fadeOut < 2 || lastAlpha == 0)
        return 17;
    // The log of this start: the mode ran, and the validation layer reported nothing.
    LogClose();
    std::string log;
    if (FILE* file = std::fopen("fades.log", "rb")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            log.append(chunk, n);
        std::fclose(file);
    }
    if (log.find("Switching to game mode") == std::string::npos)
        return 18;
    if (log.find("Validation Error") != std::string::npos)
        return 19;
    std::fflush(nullptr);
    _exit(0); // the services' release is the engine tests' own business
}

} // namespace

TEST(GameModeFadesOnTheDevice, AWhiteQuadModeFadesInAndOutThroughAfter2DWithoutValidationErrors)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests need a display (./test starts Xvfb)";
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteSampleGameFolder(dir.Path().string()));
    const std::string style = testing::FLAGS_gtest_death_test_style;
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(_exit(RunWhiteQuadMode(dir.Path().string())), testing::ExitedWithCode(0), "");
    testing::FLAGS_gtest_death_test_style = style;
    if (HasFailure())
        ADD_FAILURE() << "the start's log:\n" << dir.ReadFile("fades.log");
}
