#include "game/video_bumper/gm_video_bumper.h"

#include "config/gs_config.h"
#include "core/logger.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "flash/mng_flash.h"
#include "flash/mng_flash_localize.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "movie/bink_movie.h"
#include "movie/ka_movie.h"
#include "movie/mng_movie.h"
#include "render/draw_list.h"
#include "render/geometry_device.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "world/gs_world.h"

#include <mutex>
#include <strings.h>

// The bumper's screen manager: every movie message that reaches it is routed as the flash
// manager routes it.
class MngVideoBumper : public MngFlash {
public:
    explicit MngVideoBumper(GMVideoBumper* owner) : mode(owner) {}
    const char* GetName() const override { return "MngVideoBumper"; }
    GMVideoBumper* GetMode() const { return mode; }

private:
    GMVideoBumper* mode;
};

namespace {

VideoBumperQueue gVideoBumperQueue;

constexpr uint8_t kBumperTriangleStrip = 4;
constexpr const char* kBumperOptionsMovie = "CONFIGPC";

bool BumperMoviesEnabled()
{
    // Movies are on unless the configuration turned them off.
    return !gpConfig || gpConfig->GetDisplayFlag(kDisplayMoviesEnabled);
}

// Whether the flash service's table names the movie at all: the flag setters warn about a name
// they do not know, and a data set without interface movies is no fault of the bumper.
bool BumperMovieDeclared(const std::string& name)
{
    if (!gpFlash || name.empty())
        return false;
    for (const FlashMovieDescriptor& d : gpFlash->Movies())
        if (strcasecmp(d.name.c_str(), name.c_str()) == 0)
            return true;
    return false;
}

void SetBumperMovieFlag(const std::string& name, int32_t word, bool on)
{
    if (BumperMovieDeclared(name))
        gpFlash->SetMovieFlag(name.c_str(), word, on, GMVideoBumper::kFlashReasonBit);
}

FlashPlayer* BumperLoadedMovie(const std::string& name)
{
    return BumperMovieDeclared(name) ? gpFlash->GetLoadedMovie(name.c_str()) : nullptr;
}

void RunBootBumper(EngineInstance* instance, uint32_t fadeFlags)
{
    auto bumper = std::make_unique<GMVideoBumper>();
    GameMode::SetFadeFlags(bumper.get(), fadeFlags);
    GameMode::Run(bumper.get(), instance);
}

} // namespace

void SetNextVideo(const char* name)
{
    gVideoBumperQueue.nextVideo = name ? name : "";
    LOG_DEBUG("Next video set to '%s'\n", gVideoBumperQueue.nextVideo.c_str());
}

void ClearNextVideo()
{
    gVideoBumperQueue.nextVideo.clear();
}

void SetNextGameMode(int32_t modeId)
{
    gVideoBumperQueue.nextGameMode = modeId;
    const char* name = GetGameModeName(modeId);
    LOG_DEBUG("Next game mode set to '%s'\n", name ? name : "");
}

void AllowSkip()
{
    gVideoBumperQueue.skippable = true;
}

void SetPostVideoAction(const char* movie, const char* path, const char* label, bool play)
{
    VideoBumperQueue& q = gVideoBumperQueue;
    q.postVideoArmed = true;
    q.postVideoMovie = movie ? movie : "";
    q.postVideoPath = path ? path : "";
    q.postVideoLabel = label ? label : "";
    q.postVideoPlay = play;
}

const VideoBumperQueue& GetVideoBumperQueue()
{
    return gVideoBumperQueue;
}

void ResetVideoBumperQueue()
{
    gVideoBumperQueue = VideoBumperQueue{};
}

void RunBootMovies(EngineInstance* instance)
{
    if (!instance)
        return;
    instance->RequestGameMode(GM_VIDEO_BUMPER);
    SetNextVideo("Vorla.bik");
    SetNextGameMode(GM_VIDEO_BUMPER);
    AllowSkip();
    instance->RequestGameMode(GM_VIDEO_BUMPER);
    SetPostVideoAction("LOG_IN", "/popup", "on", false);
    RunBootBumper(instance, 0);
    ClearNextVideo();

    SetNextVideo("Bumper_PALTO_KRV.bik");
    SetNextGameMode(GM_LOGIN);
    AllowSkip();
    SetPostVideoAction("LOG_IN", "/popup", "on", false);
    RunBootBumper(instance, GameMode::kFadeFlagsVideoBumper);
    instance->RequestGameMode(GM_LOGIN);
}

GMVideoBumper::GMVideoBumper()
    : movieManager(std::make_unique<MngMovie>()), localizeManager(std::make_unique<MngFlashLocalize>()),
      flashManager(std::make_unique<MngVideoBumper>(this))
{
    RegisterManager(movieManager.get());
    RegisterManager(localizeManager.get());
    RegisterManager(flashManager.get());

    // The black full-screen quad, in the render size (it covers the 2D screen whatever its
    // scale). Without a geometry device (tools, tests without one) the mode runs without it.
    if (!GetGeometryDevice())
        return;
    quad = std::make_unique<DrawList>();
    DrawListFormat format;
    if (!quad->Create(10, 20, 0, true, &format, "VideoBumper", false)) {
        quad.reset();
        return;
    }
    const float w = float(GetManagerRenderWidth());
    const float h = float(GetManagerRenderHeight());
    if (quad->Begin(kBumperTriangleStrip, 4)) {
        quad->SetColor(0, 0);
        quad->Vertex(0.0f, 0.0f, -1.0f);
        quad->Vertex(w, 0.0f, -1.0f);
        quad->Vertex(0.0f, h, -1.0f);
        quad->Vertex(w, h, -1.0f);
        quad->End();
    }
}

GMVideoBumper::~GMVideoBumper()
{
    if (quad && quad->IsCreated())
        quad->Destroy();
    quad.reset();
    if (gpMngFlashLocalize == localizeManager.get())
        gpMngFlashLocalize = nullptr;
    flashManager.reset();
    localizeManager.reset();
    movieManager.reset();
}

void GMVideoBumper::Start()
{
    const VideoBumperQueue& q = gVideoBumperQueue;
    // A movie that cannot be opened leaves the manager without one: it ends at once, as a
    // skipped one does, and nothing of it is drawn.
    if (BumperMoviesEnabled() && !movieManager->LoadMovie(q.nextVideo.c_str()))
        movieEnded = true;
    if (gpWorld)
        gpWorld->SetEnabled(false);
    if (q.postVideoArmed && BumperLoadedMovie(q.postVideoMovie))
        SetBumperMovieFlag(q.postVideoMovie, GSFlash::kPause, false);
    SetBumperMovieFlag(kBumperOptionsMovie, GSFlash::kInputLock, false);
}

void GMVideoBumper::Update(float, float)
{
    SubmitQuad(kSceneBefore2D);
    if (!BumperMoviesEnabled()) {
        Leave();
        return;
    }
    VideoBumperQueue& q = gVideoBumperQueue;
    if (!movieEnded) {
        const MovieHandle* movie = movieManager->GetMovie();
        if (movie && movie->movie && !movie->movie->IsFinished()) {
            // A key already held when the movie started skips only after it was let go once.
            if (!MngMovie::IsSkipRequested()) {
                skipArmed = true;
                return;
            }
            if (!skipArmed || !q.skippable)
                return;
        }
        movieEnded = true;
    }
    SubmitQuad(kSceneAfter2D);
    if (q.postVideoArmed) {
        if (FlashPlayer* player = BumperLoadedMovie(q.postVideoMovie)) {
            std::lock_guard<std::recursive_mutex> lock(gpFlash->GetMutex());
            player->GotoLabel(q.postVideoLabel.c_str(), q.postVideoPath.c_str(), q.postVideoPlay);
        }
        q.postVideoArmed = false;
        return; // the mode stays one more frame
    }
    Leave();
}

void GMVideoBumper::Stop()
{
    if (gpWorld)
        gpWorld->SetEnabled(true);
    SetBumperMovieFlag(kBumperOptionsMovie, GSFlash::kInputLock, true);
}

void GMVideoBumper::SubmitQuad(uint32_t scene)
{
    if (!quad || !quad->IsCreated() || quad->GetNumPrimitives() == 0)
        return;
    if (RenderScene* target = GetManagerScene(scene))
        target->AddDrawList(quad.get());
}

void GMVideoBumper::Leave()
{
    Exit();
    gVideoBumperQueue.postVideoArmed = false;
    if (gpEngineInstance)
        gpEngineInstance->RequestGameMode(gVideoBumperQueue.nextGameMode);
}
