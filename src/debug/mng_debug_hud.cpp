/*
 * Draws the debug text lines of the game modes and supplies the values they show. Draw reads two
 * switches that the command-line options set, and for the position lines it asks a process-wide
 * set of source functions, each of which answers false when its subsystem is not there. A line
 * without an answer is left out and the next one moves up. The default sources look up the global
 * services at each call, so they can be built before those services exist. Constructing the
 * manager registers it globally and installs the debug database answers; destroying it undoes
 * both.
 */
#include "debug/mng_debug_hud.h"
#include "debug/debug_database_answers.h"

#include "core/arg_parser.h"
#include "core/logger.h"
#include "debug/debug_text_printer.h"
#include "debug/fps_counter.h"
#include "krv_instance.h"
#include "render/camera/camera_views.h"
#include "render/text_renderer.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/sector.h"
#include "world/streaming_manager.h"

#include <cstdio>

// Constant-initialised, so it already holds false before any dynamic initialiser runs and an
// option handler's true is not overwritten afterwards.
bool gDebugHudShowFps = false;
bool gDebugHudShowPositions = false;
MngDebugHUD* gpDebugHUD = nullptr;

namespace {

// The handler ignores its argument: the option's presence alone turns the switch on.
const ArgRegistration kDebugHudFpsOption{"fps", [](const char*) { gDebugHudShowFps = true; }};
const ArgRegistration kDebugHudPosOption{"pos", [](const char*) { gDebugHudShowPositions = true; }};

constexpr int32_t kDebugHudLineStep = 12;
constexpr size_t kDebugHudTextSize = 268;

DebugHudSources MakeDefaultDebugHudSources()
{
    DebugHudSources sources;
    sources.floatingOrigin = [](float origin[3]) {
        // The installed flag is tested as well as the pointer, because the service object can
        // exist without being installed.
        if (!gpWorldStreaming || !(gpWorldStreaming->GetStreamFlags() & GSWorldStreaming::kFlagInstalled))
            return false;
        const Vec4 o = gpWorldStreaming->GetOrigin();
        origin[0] = o.x;
        origin[1] = o.y;
        origin[2] = o.z;
        return true;
    };
    sources.activeCamera = [](float position[3], const char*& name) {
        if (!CurrentCameraViews() || !CurrentCameraViews()->activeCamera)
            return false;
        const CameraGame& camera = *CurrentCameraViews()->activeCamera;
        position[0] = camera.world.row[3].x;
        position[1] = camera.world.row[3].y;
        position[2] = camera.world.row[3].z;
        // The name is borrowed from the camera's own string, not copied, so it must be used before
        // the camera goes away or is renamed. Draw formats it at once.
        name = camera.name.c_str();
        return true;
    };
    // The player car and the streaming manager join as their subsystems arrive.
    sources.currentSector = [](int32_t sector[4]) {
        const StreamingManager* manager = gpWorld ? gpWorld->GetStreamingManager() : nullptr;
        if (!manager || !manager->pCurrentSector)
            return false;
        const GridCell& cell = manager->pCurrentSector->cell;
        sector[0] = cell.areaX;
        sector[1] = cell.areaZ;
        sector[2] = cell.sectorX;
        sector[3] = cell.sectorZ;
        return true;
    };
    return sources;
}

DebugHudSources& DebugHudSourcesStorage()
{
    // Built on the first call, so the sources are ready whenever another part of the program first
    // asks for them.
    static DebugHudSources sources = MakeDefaultDebugHudSources();
    return sources;
}

} // namespace

DebugHudSources& GetDebugHudSources()
{
    return DebugHudSourcesStorage();
}

void ResetDebugHudSources()
{
    // Assigns in place, so references handed out earlier stay valid. Every replaced source is
    // lost, and playerCarPosition becomes unset because the defaults do not provide one.
    DebugHudSourcesStorage() = MakeDefaultDebugHudSources();
}

MngDebugHUD::MngDebugHUD()
{
    // One HUD at a time: a second one made while the first is registered trips this check.
    ASSERT(gpDebugHUD == nullptr);
    gpDebugHUD = this;
    InstallDebugDatabaseAnswers();
}

MngDebugHUD::~MngDebugHUD()
{
    // Only the registered instance takes the answers away again.
    if (gpDebugHUD == this) {
        RemoveDebugDatabaseAnswers();
        gpDebugHUD = nullptr;
    }
}

void MngDebugHUD::Draw()
{
    char text[kDebugHudTextSize];
    if (gDebugHudShowFps) {
        TextRenderer::SetColor(&kDebugColours[2]);
        TextRenderer::Print(50, 20, GetVersionString());
        // The cast drops any fraction of the rate.
        std::snprintf(text, sizeof text, "%d", int(GetLatchedFps()));
        TextRenderer::Print(360, 20, text);
    }
    if (!gDebugHudShowPositions)
        return;
    TextRenderer::SetColor(&kDebugColours[5]);
    const DebugHudSources& sources = GetDebugHudSources();
    // y advances only after a printed line. With car and camera the rows are 50, 62 and 74;
    // without a car the camera takes 50.
    int32_t y = 50;
    float origin[3] = {0, 0, 0};
    // A source may have written part of the array before answering false, so it is cleared again.
    if (!sources.floatingOrigin || !sources.floatingOrigin(origin))
        origin[0] = origin[1] = origin[2] = 0.0f;
    float position[3] = {0, 0, 0};
    if (sources.playerCarPosition && sources.playerCarPosition(position)) {
        // The car's position is relative to the floating origin, so the origin is added back: 25.5
        // with an origin of 1000 prints 1025.50.
        std::snprintf(text, sizeof text, "CAR.............%2.2f %2.2f %2.2f", double(position[0] + origin[0]),
                      double(position[1] + origin[1]), double(position[2] + origin[2]));
        TextRenderer::Print(100, y, text);
        y += kDebugHudLineStep;
    }
    const char* cameraName = nullptr;
    if (sources.activeCamera && sources.activeCamera(position, cameraName)) {
        std::snprintf(text, sizeof text, "CAMERA..........%2.2f %2.2f %2.2f  (%s)", double(position[0]),
                      double(position[1]), double(position[2]), cameraName ? cameraName : "");
        TextRenderer::Print(100, y, text);
        y += kDebugHudLineStep;
    }
    int32_t sector[4] = {};
    if (sources.currentSector && sources.currentSector(sector)) {
        std::snprintf(text, sizeof text, "CUR_SECTOR......%d-%d-%d-%d", sector[0], sector[1], sector[2], sector[3]);
        TextRenderer::Print(100, y, text);
    }
}
