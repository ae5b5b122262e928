/*
 * Runs the work that has to finish before the game proper: generating the front-end movies when
 * their folder is absent, then seeding pipelines in short slices so that frames keep coming.
 * Update drives both, leaves the mode through Exit once nothing is pending, and otherwise shows a
 * progress bar when the wait grows long. The record count and the seeding come from the render
 * device unless a seed source has been set to stand in for it.
 */
#include "game/first_run_setup/gm_first_run_setup.h"

#include "core/logger.h"
#include "filesystem/gs_file.h"
#include "flash/mng_fade.h"
#include "platform/file_system.h"
#include "render/draw_list.h"
#include "render/geometry_device.h"
#include "render/ka_render.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "render/text_renderer.h"
#include "render/vulkan/pso_library.h"
#include "render/vulkan/render_device.h"
#include "tools/asset_extractor/front_end_movie_generator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

PipelineSeedSource gFirstRunSeedSource;

constexpr const char* kFirstRunFlashFolder = "/ruvane_data/flash/";
constexpr uint8_t kFirstRunTriangleStrip = 4;
// The longest working folder the generation takes (a folder cut to fit would be another one).
constexpr size_t kFirstRunMaxFolder = 259;
// The 2D screen of the draw lists spans 1 by 1.
constexpr float kFirstRun2DWidth = 1.0f;
constexpr float kFirstRun2DHeight = 1.0f;

uint64_t FirstRunRecordCount()
{
    // Each hook is tested on its own, so a source may replace the count, the seeding or both.
    // Without a hook and without a device the count is 0.
    if (gFirstRunSeedSource.recordCount)
        return gFirstRunSeedSource.recordCount();
    const RenderDevice* device = gKaRender.GetDevice();
    return device ? uint64_t(device->GetUserLibrary().Size() + device->GetSeedLibrary().Size()) : 0;
}

size_t FirstRunSeed(size_t budget)
{
    if (gFirstRunSeedSource.seed)
        return gFirstRunSeedSource.seed(budget);
    RenderDevice* device = gKaRender.GetDevice();
    // No device reports nothing pending, which lets Update finish instead of waiting for ever.
    return device ? device->SeedPipelines(budget) : 0;
}

bool FirstRunFlashFolderExists()
{
    return gpFile && gpFile->Exists(kFirstRunFlashFolder);
}

void GenerateFirstRunMovies()
{
    const std::string folder = platform::GetCurrentFolder();
    // A folder too long for the generation's buffer is not cut into another folder: the
    // generation is skipped as failed.
    const bool generated = !folder.empty() && folder.size() <= kFirstRunMaxFolder &&
                           GenerateFrontEndMovies(folder.c_str());
    if (!generated)
        LOG_WARN("Failed to generate the Ruvane front-end movies\n");
}

} // namespace

void SetPipelineSeedSource(PipelineSeedSource source)
{
    // Set the source before the mode is constructed, since the constructor takes its starting
    // count from it.
    gFirstRunSeedSource = std::move(source);
}

bool IsFirstRunSetupNeeded()
{
    // Either reason is enough: a missing movie folder, or a record count above 0 even when the
    // folder exists.
    return !FirstRunFlashFolderExists() || FirstRunRecordCount() != 0;
}

// The count is taken once, before any seeding, and stays the total that progress is measured
// against. The draw list is optional: without a geometry device, or when its creation fails, it
// stays null and the drawing code tests for that.
GMFirstRunSetup::GMFirstRunSetup() : initialSeedCount(FirstRunRecordCount())
{
    // Coloured 2D vertices alone: no normal, second colour or texture coordinate, 16-bit
    // indices.
    if (!GetGeometryDevice())
        return;
    progressList = std::make_unique<DrawList>();
    if (!CreateFadeDrawList(*progressList, 4, 16, false, "FirstRunSetup"))
        progressList.reset();
}

GMFirstRunSetup::~GMFirstRunSetup()
{
    if (progressList && progressList->IsCreated())
        progressList->Destroy();
    progressList.reset();
}

void GMFirstRunSetup::Update(float delta, float)
{
    totalTime += delta;
    if (!generated) {
        if (!FirstRunFlashFolderExists())
            GenerateFirstRunMovies();
        // Set even when the generation failed, so it is tried once for this object and not again
        // each frame.
        generated = true;
    }

    using Clock = std::chrono::steady_clock;
    // The clock starts after the movie generation, so that time does not eat into the seeding
    // slice.
    const Clock::time_point start = Clock::now();
    size_t pending = 0;
    // A budget of 1 a call lets the clock be checked between calls. The test comes last, so each
    // frame makes at least one call and progress cannot stall; one slow call can overrun the
    // slice.
    do
        pending = FirstRunSeed(1);
    while (pending != 0 &&
           std::chrono::duration<double, std::milli>(Clock::now() - start).count() < kSliceMilliseconds);

    if (pending == 0) {
        LOG_INFO("First run setup done (%.2f s)\n", double(totalTime));
        Exit();
        return;
    }
    // The count test also guards the division. With 200 records at the start and 50 pending, the
    // fraction is 0.75.
    if (totalTime >= kProgressDelaySeconds && initialSeedCount != 0)
        DrawProgress(1.0f - float(pending) / float(initialSeedCount));
}

void GMFirstRunSetup::DrawProgress(float fraction)
{
    const float w = kFirstRun2DWidth;
    const float h = kFirstRun2DHeight;
    if (progressList && progressList->IsCreated()) {
        progressList->Reset();
        if (progressList->Begin(kFirstRunTriangleStrip, 4)) {
            // The black quad covers the whole screen and goes in first; the dark track and the
            // light fill follow in the same list and lie over it.
            progressList->SetColor(0, 0xFF000000u);
            progressList->Vertex(0.0f, 0.0f, -1.0f);
            progressList->Vertex(w, 0.0f, -1.0f);
            progressList->Vertex(0.0f, h, -1.0f);
            progressList->Vertex(w, h, -1.0f);
            progressList->End();
        }
        DrawRect(w / 4.0f, 0.75f * h, w / 2.0f, 0.01f * h, 0xFF303030u);
        // The track runs from x 0.25 to 0.75, so a fraction of 0.75 fills a width of 0.375. The
        // clamp keeps the fill inside the track when more is pending than was first counted, which
        // makes the fraction negative.
        DrawRect(w / 4.0f, 0.75f * h, std::clamp(fraction, 0.0f, 1.0f) * w / 2.0f, 0.01f * h, 0xFFD0D0D0u);
        if (RenderScene* scene = GetManagerScene(kSceneAfter2D))
            scene->AddDrawList(progressList.get());
    }

    char text[64];
    // The lower bound matters here too, as converting a negative float to unsigned is undefined.
    // The percentage is cut, not rounded: 0.759 prints 75%.
    std::snprintf(text, sizeof text, "Preparing shaders... %u%%", unsigned(std::max(fraction, 0.0f) * 100.0f));
    const uint32_t white = 0xFFFFFFFFu;
    TextRenderer::SetColor(&white);
    const float pixelWidth = float(GetManagerRenderWidth());
    const float pixelHeight = float(GetManagerRenderHeight());
    // Text is placed in pixels, unlike the quads: at 1280 by 720 it starts at 320, 511, level with
    // the bar's left end and 0.04 of the height above it. It is printed even without a draw list.
    TextRenderer::Print(int32_t(pixelWidth / w * (w / 4.0f)), int32_t(pixelHeight / h * (0.75f * h - 0.04f * h)),
                        text);
}

void GMFirstRunSetup::DrawRect(float x, float y, float width, float height, uint32_t colour)
{
    // Each rectangle is its own Begin and End pair, so call this only after the previous strip has
    // ended.
    if (!progressList || !progressList->IsCreated() || !progressList->Begin(kFirstRunTriangleStrip, 4))
        return;
    progressList->SetColor(0, colour);
    progressList->Vertex(x, y, -1.0f);
    progressList->Vertex(x + width, y, -1.0f);
    progressList->Vertex(x, y + height, -1.0f);
    progressList->Vertex(x + width, y + height, -1.0f);
    progressList->End();
}
