// A photo on the render device: the engine started in-process in the sample folder (in a child
// process of its own, on the software driver with the validation layer on) clears its frames to
// one colour; photo mode's picture holder captures the back buffer, saves it into "Photo" and
// loads it back as the context's first picture.
#include "filesystem/file_direct_access.h"
#include "filesystem/gs_file.h"
#include "flash/gs_flash.h"
#include "game/freeride/mng_photo_mode.h"
#include "game/gm_base.h"
#include "krv_instance.h"
#include "player_data/enciphered_block.h"
#include "render/gs_render.h"
#include "render/ka_render.h"
#include "render/render_scene.h"
#include "support/sample_folder_child.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

class PhotoDeviceMode : public GameMode {
public:
    PhotoDeviceMode()
    {
        SetFadeFlags(kFadeWaitFrames);
        RegisterManager(&photo);
    }
    void Update(float, float) override
    {
        if (!(GetFadeFlags() & kFadeWaitFrames) && ++loopFrames == 4)
            QuitGame();
    }
    MngPhotoMode photo;
    int loopFrames = 0;
};

// The exit code says which check failed (0: all held).
int RunPhotoDeviceMode(const std::string& folder)
{
    if (!testsupport::EnterSampleGameFolder(folder))
        return 10;
    // A child forked from the test keeps the key the test looked up: the folder's replaces it.
    RefreshSaveKey();
    static const char* argv[] = {"", "-log", "photo.log", "-nofocuspause", "-vk_enable_validation_layer"};
    ParseOptionsAndStartLogging(argv, 5);
    EngineInstance instance(argv, 5, ProgramComposition());
    if (!instance.Init() || !gKaRender.GetDevice() || !gpRender || !gpFile)
        return 12;
    // A profile whose folder holds the save contexts.
    GetFileDirectAccessServices().profileName = [](uint32_t) { return std::string("Player"); };
    gpFile->SetActiveProfileFunction([] { return 7u; });
    // The 2D scene clears the frame to (200, 40, 40).
    SceneViewport* viewport = gpRender->GetViewport(19);
    viewport->clearColour = 0xFF2828C8u; // alpha, blue, green, red
    viewport->clearFlags |= 1;
    PhotoDeviceMode* running = nullptr;
    instance.SetGameModeFactory([&](int32_t) -> GameMode* { return running = new PhotoDeviceMode; });
    bool captured = false;
    SetGameModeRenderFrameHook([&](bool draw) {
        const uint32_t result = gKaRender.RenderFrame(draw);
        if (draw && running && running->loopFrames == 3 && !captured) {
            captured = running->photo.holder.CaptureScreen() != nullptr;
            running->photo.holder.SaveJpeg("shot.jpg", "Photo", L"Photos", "(N:x)(ID:1)(FMT:1)", -1, -1);
        }
        return result;
    });
    instance.RunModeLoop();
    SetGameModeRenderFrameHook(nullptr);
    if (!captured)
        return 13;
    // The job ran on the resource worker; its writes go out with the save context's update.
    gpFile->WaitAllRequests();
    for (int i = 0; i < 100 && gpFile->CountQueuedWrites() > 0; ++i)
        gpFile->UpdateSaveContext();
    MngScreenshots loader;
    if (!loader.CreateCapture(64, 64, MngScreenshots::kFormatCapture))
        return 14;
    if (!loader.LoadNthPicture("Photo", 0))
        return 15;
    const uint8_t* centre = loader.GetPixels() + (32 * 64 + 32) * 4;
    const auto near = [](int a, int b) { return std::abs(a - b) <= 8; };
    if (!near(centre[2], 200) || !near(centre[1], 40) || !near(centre[0], 40)) {
        std::fprintf(stderr, "centre %d %d %d\n", centre[2], centre[1], centre[0]);
        return 16;
    }
    loader.FreeCapture();
    std::fflush(nullptr);
    std::ostringstream log;
    log << std::ifstream("photo.log").rdbuf();
    if (log.str().find("Validation Error") != std::string::npos)
        return 17;
    _exit(0); // the services' release is the engine tests' own business
}

} // namespace

TEST(PhotoOnTheDevice, AClearedFrameIsCapturedSavedAndLoadedBack)
{
    testsupport::ExpectSampleFolderChildSucceeds(&RunPhotoDeviceMode);
}
