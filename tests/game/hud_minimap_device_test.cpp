// The HUD minimap on the device, inside a whole start: the engine started in-process in the
// sample folder (in a child process of its own, SwiftShader under Xvfb, validation layer on)
// runs free ride with the fixture "HUD" movie whose minimap holds "mmap_lure", and the island's
// map a green bitmap (the world's own background is red). At zoom 0 the island quad fills the
// map target (render scene 23), and the lure shows that target in the window. The folder's
// shader table draws the blended 2D materials textured (the sample table draws them in their
// vertex colour only).
#include "game/gm_base.h"
#include "game/gm_world.h"
#include "game/hud_minimap.h"
#include "game/mng_hud.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "render/ka_render.h"
#include "render/material.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/render_target.h"
#include "render/vulkan/render_device.h"
#include "support/prescribed_reports.h"
#include "support/flash_movies.h"
#include "support/log_capture.h"
#include "support/render_file_writer.h"
#include "support/sample_engine_start.h"
#include "support/sample_folder_child.h"
#include "support/test_deadline.h"
#include "world/gs_mng_resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#ifdef RUVANE_MINIMAP_TEST_SHADERS

namespace {

Material* gMinimapDeviceIsland = nullptr;

bool MinimapDeviceWrite(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// A read-back pixel as the device stores it: blue, green, red.
bool MinimapDeviceGreen(const uint8_t* p) { return p[0] < 16 && p[1] > 240 && p[2] < 16; }

// The exit code says which check failed (0: all held).
int MinimapShowsTheGreenIsland(const std::string& folder)
{
    // The folder's textured shader table and its HUD movie with the lure.
    std::error_code failed;
    std::filesystem::copy_file(RUVANE_MINIMAP_TEST_SHADERS, std::filesystem::path(folder) / "ruvane_data/shader_cache.bin",
                               std::filesystem::copy_options::overwrite_existing, failed);
    if (failed)
        return 30;
    for (const char* resolution : {"HiRes", "LowRes"})
        if (!MinimapDeviceWrite(std::filesystem::path(folder) / "EURO/BNK/Frontend" / resolution / "HUD.bnk",
                                testsupport::FlashMovieBank("HUD", testsupport::FlashHudMinimapMovie())))
            return 31;
    gVkEnableValidationLayer = true;
    testsupport::StderrLog log;
    testsupport::SampleEngineStart engine(folder);
    if (const int notStarted = engine.Failure(11))
        return notStarted;
    EngineInstance& instance = *engine.instance;
    RenderDevice* device = gKaRender.GetDevice();
    if (!device || !gpMngResources)
        return 12;

    // The island's map: a material whose first slot holds a green 4 x 4 bitmap.
    testsupport::Bitmap2DBSpec green;
    green.name = "island_map";
    green.loadFlags = 1;
    green.flags = 0x400;
    for (int i = 0; i < 16; ++i)
        green.pixels.insert(green.pixels.end(), {0x00, 0xFF, 0x00, 0xFF}); // blue, green, red, alpha
    std::vector<uint8_t> greenImage = testsupport::Write2DB(green);
    Render2DB greenFile;
    if (!greenFile.Load(greenImage.data(), greenImage.size()))
        return 13;
    const size_t islandBytes = Render2DM::ComputeBuildSize(0, 0);
    void* islandBlock = ::operator new(islandBytes, std::align_val_t(16));
    gMinimapDeviceIsland = Render2DM::BuildInMemory(islandBlock, 0x1234, 1, 0, 0, 1);
    TextureSlotSet* islandSlots = gMinimapDeviceIsland->GetLayer(0)->GetTextureSlot(0);
    islandSlots->slots[0].bitmap = greenFile.GetBitmapSection();
    islandSlots->slots[0].hashcode = 0x1234;
    GetMinimapTestSeam().islandMap = [] { return gMinimapDeviceIsland; };

    // The mode takes the running mode's id, whose movies it loads.
    instance.RequestGameMode(GM_FREE_RIDE);
    std::unique_ptr<GameMode> mode(CreateGameMode(GM_FREE_RIDE));
    auto* world = dynamic_cast<GameModeWorld*>(mode.get());
    if (!world)
        return 14;
    testsupport::SampleModeRun run(*mode, instance);
    run.Start();
    // A frame as the mode loop draws it.
    const auto frame = [&] {
        run.Frame();
        instance.DrawServices(1.0f / 60.0f);
        mode->Draw(1.0f / 60.0f, run.time);
        for (Manager* manager : mode->GetManagers())
            manager->Draw();
        instance.DispatchResource();
        return gKaRender.RenderFrame(true) == kaRender::kStateRunning;
    };
    // The HUD binds its movies when they have loaded, before the car is there: once the car
    // is, it binds them again to take it.
    bool running = true;
    testsupport::WaitUntil("the free-ride car", [&] {
        running = running && frame();
        return !running || world->GetPlayerCar() != nullptr;
    }, std::chrono::microseconds(0));
    auto* hud = dynamic_cast<MngHudChallenge*>(gpHud);
    if (!running || !hud || !world->GetPlayerCar())
        return 24;
    hud->OnStreamEvent();
    // The minimap hooks the lure; then the map goes to zoom 0.
    testsupport::WaitUntil("the minimap's lure hooked", [&] {
        running = running && frame();
        return !running || (gpHud && gpHud->minimap.IsInitialised() && gpHud->minimap.lureHooked);
    }, std::chrono::microseconds(0));
    if (!running)
        return 15;
    if (!gpHud || !gpHud->minimap.lureHooked)
        return 16;
    HudMinimap& map = gpHud->minimap;
    RenderTarget* target = gpMngResources->hudMap.target;
    if (!target)
        return 18;
    const uint32_t tw = uint32_t(target->GetWidth()), th = uint32_t(target->GetHeight());
    std::vector<uint8_t> bytes;
    const auto readTarget = [&] {
        device->WaitIdle();
        return device->ReadRenderTargetPixels(target->GetTexture(), bytes) && bytes.size() >= size_t(tw) * th * 4;
    };
    // At the closest zoom the island's map is not drawn (nor any area tile: none is hooked).
    if (map.zoomLevel != 3 || !frame() || !readTarget())
        return 19;
    if (MinimapDeviceGreen(&bytes[(size_t(th / 2) * tw + tw / 2) * 4]))
        return 28;
    map.zoomLevel = map.previousZoomLevel = 0;
    map.zoomTransition = 1.0f;
    for (int i = 0; i < 4; ++i)
        if (!frame())
            return 17;
    // Scene 23's target: green under the island quad, which covers at zoom 0 the part of the
    // target that the lure shows.
    if (!readTarget())
        return 29;
    const float uw = std::min(1.0f, map.targetFraction[0]), uh = std::min(1.0f, map.targetFraction[1]);
    const auto at = [](uint32_t size, float part) { return uint32_t(float(size) * part); };
    for (const auto& [x, y] : {std::pair<uint32_t, uint32_t>{at(tw, uw / 2), at(th, uh / 2)},
                               {at(tw, uw / 4), at(th, uh / 4)},
                               {at(tw, uw * 3 / 4), at(th, uh * 3 / 4)}})
        if (!MinimapDeviceGreen(&bytes[(size_t(y) * tw + x) * 4])) {
            const uint8_t* p = &bytes[(size_t(y) * tw + x) * 4];
            std::fprintf(stderr, "map target at %u, %u: %02x %02x %02x\n", x, y, p[0], p[1], p[2]);
            return 20;
        }
    // The window: green inside the lure, in the middle of its part on the screen (the stage is
    // fitted to the window's width, so that its top and bottom may lie outside).
    uint32_t width = 0, height = 0, format = 0;
    if (!device->ReadBackbufferPixels(bytes, &width, &height, &format) || bytes.size() < size_t(width) * height * 4)
        return 21;
    const float top = std::max(map.lureRect[1], 0.0f), bottom = std::min(map.lureRect[1] + map.lureRect[3], 1.0f);
    if (!(map.lureRect[2] > 0.0f) || !(bottom > top))
        return 25;
    const uint32_t lx = uint32_t((map.lureRect[0] + map.lureRect[2] * 0.5f) * float(width));
    const uint32_t ly = uint32_t((top + bottom) * 0.5f * float(height));
    if (lx >= width || ly >= height)
        return 26;
    const uint8_t* lure = &bytes[(size_t(ly) * width + lx) * 4];
    if (!MinimapDeviceGreen(lure)) {
        std::fprintf(stderr, "window at the lure (%u, %u): %02x %02x %02x\n", lx, ly, lure[0], lure[1], lure[2]);
        return 22;
    }
    // Outside it the HUD shows no map.
    const uint8_t* outside = &bytes[(size_t(height * 3 / 4) * width + width / 8) * 4];
    if (MinimapDeviceGreen(outside))
        return 27;
    if (GetValidationErrorCount() != 0)
        return 23;
    // Nor did the start and the frames log an error (beyond the prescribed reports and the
    // bitmaps the texture cache already holds, which every start in the folder reports).
    const std::string text = log.Stop();
    bool errors = false;
    for (size_t at = text.find("[ERROR]"); at != std::string::npos; at = text.find("[ERROR]", at + 1)) {
        const std::string line = text.substr(at, text.find('\n', at) - at);
        if (testsupport::IsPrescribedReport(line) ||
            (line.find("Failed to register ") != std::string::npos && line.find("(already in cache!)") != std::string::npos))
            continue;
        std::fprintf(stderr, "%s\n", line.c_str());
        errors = true;
    }
    if (errors)
        return 32;
    std::fflush(nullptr);
    _exit(0); // the services' release is the engine tests' own business
}

} // namespace

TEST(HudMinimapOnTheDevice, TheGreenIslandMapFillsTheMapTargetAndShowsInTheLure)
{
    testsupport::ExpectSampleFolderChildSucceeds(&MinimapShowsTheGreenIsland);
}

#endif
