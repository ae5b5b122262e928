/*
 * Plays the intro and outro as picture pages steered by a Flash movie. When the movie sends
 * "afsc", the base class loads the picture of the current page and registers a render hook that
 * draws it over the sprite "/lure"; "ende" hands over to the mode's own ending. The intro then
 * asks for the living mode, while the outro asks the engine to exit. The outro also times its
 * pages itself, stops bots and cops, and gives the local player's car to the player. The hook
 * carries a raw pointer to the mode, so it must be gone before the mode is.
 */
#include "game/intro/gm_demo.h"

#include "ai/gs_ai.h"
#include "config/gs_config.h"
#include "core/logger.h"
#include "flash/entities/flash_render_hooks.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "game/freeride/mng_screenshots.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/local_player.h"
#include "game/vehicle/car_state.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "player_data/gs_player_data.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "player_data/local_player_data.h"

#include <cstdio>

namespace {

// The disable reason bit the video bumper sets in the level-1 movies' flag words.
constexpr uint32_t kDemoBumperReason = 1u << 1;

// The array reference of 5 accepts only four-character literals with their terminator.
bool DemoCode(uint32_t code, const char (&text)[5])
{
    return code == FlashCode(text);
}

} // namespace

std::string DemoPicturePath(const char* root, const char* prefix, int32_t page)
{
    char path[256];
    // Root "EURO/BNK/", prefix "intr" and page 3 give
    // "EURO/BNK/FrontEnd/AllRes/DemoBump/intr03.jpg". A path beyond 255 characters is cut.
    std::snprintf(path, sizeof path, "%sFrontEnd/AllRes/DemoBump/%s%02d.jpg", root ? root : "", prefix ? prefix : "",
                  int(page));
    return path;
}

// One shared instance; a loadPicture set in it takes the place of the screenshot manager's loader.
DemoTestSeam& GetDemoTestSeam()
{
    static DemoTestSeam hooks;
    return hooks;
}

GMDemoBase::GMDemoBase() : screenshots(std::make_unique<MngScreenshots>()) {}

GMDemoBase::~GMDemoBase()
{
    // Needed even if Release was never called, since the hook would otherwise keep calling with a
    // destroyed object.
    gFlashRenderHooks.Unregister(&GMDemoBase::DrawPicture);
}

bool GMDemoBase::Init(EngineInstance* instance)
{
    GameModeScene::Init(instance);
    screenshots->CreateCapture(kPictureWidth, kPictureHeight, MngScreenshots::kFormatCapture);
    return true;
}

void GMDemoBase::Release()
{
    // The hook goes first, so no drawing can start while the picture and the capture are being
    // given up.
    gFlashRenderHooks.Unregister(&GMDemoBase::DrawPicture);
    picture = nullptr;
    screenshots->FreeCapture();
    GameModeScene::Release();
}

void GMDemoBase::SetPrefix(const char* text)
{
    std::snprintf(prefix, sizeof prefix, "%s", text ? text : "");
}

void GMDemoBase::StartMovie(const char* label)
{
    // The player is looked up once and kept; if the movie is not there yet, the next call tries
    // again.
    if (!demoMovie && gpFlash)
        demoMovie = gpFlash->GetPlayer(kMovie);
    if (demoMovie)
        demoMovie->GotoLabel(label, "/", true);
}

bool GMDemoBase::OnFlashMessage(uint32_t message, FlashPlayer*)
{
    if (DemoCode(message, "afsc")) {
        if (!demoMovie)
            return true;
        // A page replaces the picture of the one before, drawn or not: the hook is there once.
        gFlashRenderHooks.Unregister(&GMDemoBase::DrawPicture);
        const int32_t page = demoMovie->GetVariableInt("/:num_txt");
        const std::string path = DemoPicturePath(gpConfig ? gpConfig->resPath.c_str() : "EURO/BNK/", prefix, page);
        const DemoTestSeam& hooks = GetDemoTestSeam();
        picture = hooks.loadPicture ? hooks.loadPicture(path.c_str())
                                    : screenshots->LoadPicture(path.c_str(), nullptr, nullptr, 0);
        // A failed load leaves the hook off, so the page runs without a picture, and the message
        // still counts as handled.
        if (picture)
            gFlashRenderHooks.Register(kHookName, &GMDemoBase::DrawPicture, this);
        return true;
    }
    if (DemoCode(message, "ende")) {
        OnDemoEnd();
        return true;
    }
    return false;
}

void GMDemoBase::DrawPicture(FlashDrawTarget* context, float, FlashSprite*, void* user, FlashRenderState*, const char*)
{
    auto* self = static_cast<GMDemoBase*>(user);
    if (!self || !self->picture || !self->demoMovie)
        return;
    DrawPictureOverSprite(context, self->demoMovie, "/lure", self->picture);
}

GMIntroDemo::GMIntroDemo()
{
    SetModeId(GM_INTRO_DEMO);
}

void GMIntroDemo::Start()
{
    GameModeScene::Start();
    StartMovie("intro");
    SetPrefix("intr");
    if (demoMovie && gpPlayerData)
        demoMovie->SetVariableInt("/:PadConfig", gpPlayerData->GetCommonData().padConfiguration);
}

void GMIntroDemo::OnDemoEnd()
{
    if (gpEngineInstance)
        gpEngineInstance->RequestGameMode(GM_LIVING);
    Exit();
}

GMOutroDemo::GMOutroDemo()
{
    SetModeId(GM_OUTRO_DEMO);
}

void GMOutroDemo::Start()
{
    GameModeScene::Start();
    if (gpAI) {
        gpAI->botsDisabled = 1;
        gpAI->copsDisabled = 1;
        gpAI->copManager.enabled = false;
        gpAI->pool.DisableBots();
        gpAI->pool.DisableCops();
    }
    StartMovie("outro");
    if (gpGameMode)
        gpGameMode->SetPaused(false);
    if (FlashPlayer* general = gpFlash ? gpFlash->GetPlayer("GENERAL") : nullptr) {
        general->GotoLabel("w_out", "/waiting", false);
        general->GotoLabel("off", "avert", false);
        general->GotoLabel("default", "/tutorial", false);
    }
    if (gpFlash)
        gpFlash->SetLevelFlag(1, GSFlash::kInputLock, kDemoBumperReason, false);
    SetPrefix("outr");
    // The player drives the outro's car again, as a car given back by the AI.
    CarState* car = gpScenaric ? gpScenaric->GetLocalPlayer().carState : nullptr;
    if (car && car->physicsVehicle && gpPhysics) {
        {
            // The inner braces hold the physics lock just for the two writes, which change who
            // drives the car, and release it before logging.
            PhysicsLock lock;
            car->physicsVehicle->drivingControl = gpPhysics;
            car->physicsVehicle->playerControl = 1;
        }
        LOG_INFO("Outro demo: the player drives the local player's car\n");
    }
    // Zero or less means that no page is being timed; the first "afsc" starts the timer.
    pageTimer = -1.0f;
}

bool GMOutroDemo::OnFlashMessage(uint32_t message, FlashPlayer* movie)
{
    // The timer starts before the base class loads anything, so a missing picture does not hold up
    // the outro.
    if (DemoCode(message, "afsc"))
        pageTimer = kPageSeconds;
    return GMDemoBase::OnFlashMessage(message, movie);
}

void GMOutroDemo::Update(float delta, float time)
{
    GameModeScene::Update(delta, time);
    if (pageTimer <= 0.0f || !demoMovie)
        return;
    pageTimer -= delta;
    if (pageTimer > 0.0f)
        return;
    const int32_t page = demoMovie->GetVariableInt("/:num_txt");
    const int32_t pages = demoMovie->GetVariableInt("/:nb_txt");
    // On page 2 of 3 the movie moves on with "change"; on page 3 of 3 it goes to "close". The
    // timer is then stopped, so this happens once per page until the next "afsc" starts it again.
    demoMovie->GotoLabel(page < pages ? "change" : "close", "/", true);
    pageTimer = -1.0f;
}

void GMOutroDemo::Stop()
{
    GameModeScene::Stop();
    ReleaseLocalPlayerCar(true);
}

void GMOutroDemo::OnDemoEnd()
{
    if (gpGameMode)
        gpGameMode->Exit();
    if (gpEngineInstance)
        gpEngineInstance->RequestExit();
}
