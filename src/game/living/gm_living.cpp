/*
 * Runs the living room mode: it picks a house spot, loads that interior and hands the HOME movie's
 * messages to the news, market, album and rankings. Init loads the interior, StartWith binds the
 * movie to the panels, and Update carries out a pending house jump before the scene update, then
 * installs the spot's cinematics once the interior is live. The scenario's currentSpotIndex and
 * the driver's current house are shared state, written both by ResolveHouseSpot and by the jump.
 * The exits stop the mode and ask the engine instance for the next one, while Stop and Release
 * detach the listeners and close the interior.
 */
#include "game/living/gm_living.h"
#include "game/living/flash_career_movie.h"
#include "player_data/saved_mailbox.h"

#include "core/logger.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "flash/gs_flash.h"
#include "game/cinematic/mng_cinematics.h"
#include "game/living/world_draw_switches.h"
#include "game/mng_flash_gm.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/spots.h"
#include "game_mode_table.h"
#include "krv_instance.h"
#include "online/gs_online.h"
#include "physics/physics_tuning.h"
#include "player_data/achievements_data.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/saved_driver.h"
#include "render/camera/gs_camera.h"
#include "world/details/gs_details.h"
#include "world/environment_settings.h"
#include "world/gs_world_streaming.h"
#include "world/mng_ocean.h"

#include <imgui.h>

#include <cstring>

namespace {

constexpr float kSaveCountdownStart = -144000.0f;

// Null both without the player data service and when the service has no career, so callers need a
// single test.
IPlayerData* LivingCareer()
{
    return gpPlayerData ? gpPlayerData->Get() : nullptr;
}

uint64_t LivingCurrentHouse()
{
    // A filled entry replaces the career altogether, so this path works without any player data.
    if (const auto& f = GetLivingTestSeam().currentHouse)
        return f();
    IPlayerData* career = LivingCareer();
    // Without a career the key is 0, which ResolveHouseSpot looks up like any other key before it
    // falls back.
    return career ? career->GetDriver().GetCurrentHouse() : 0;
}

void LivingSetCurrentHouse(uint64_t key)
{
    if (const auto& f = GetLivingTestSeam().setCurrentHouse)
        return f(key);
    if (IPlayerData* career = LivingCareer())
        career->GetDriver().SetCurrentHouse(key);
}

SpotTable* LivingSpots()
{
    return gpScenaric ? &gpScenaric->GetSpotTables().world : nullptr;
}

// Negative indices are refused before the cast, since -1, the value for no spot, would turn into
// 4294967295.
const uint8_t* LivingSpotAt(int32_t index)
{
    SpotTable* spots = LivingSpots();
    return spots && index >= 0 ? spots->Record(uint32_t(index)) : nullptr;
}

// The spot's code with its first letter "L", as the living room's bank is named.
void LivingRoomCode(const uint8_t* spot, char out[9])
{
    // Nine bytes are zeroed and at most eight copied, so even a code that fills all eight keeps
    // its terminator.
    std::memset(out, 0, 9);
    if (!spot)
        return;
    std::memcpy(out, spot + 8, 8);
    // A code "HAB" becomes "LAB"; an empty code stays empty instead of turning into a lone "L".
    if (out[0])
        out[0] = 'L';
}

// Finds the placement of the spot's sector by the spot's key, then the named entity in it. A
// missing spot, scenario or placement and an entity of another class all come back as null.
EntityCinematic* LivingSectorCinematic(const uint8_t* spot, const char* name)
{
    if (const auto& f = GetLivingTestSeam().findSectorCinematic)
        return f(spot, name);
    if (!spot || !gpScenaric)
        return nullptr;
    const uint8_t* placement = gpScenaric->GetSpotTables().sectors.Find(SpotData::Key(spot));
    Entity* entity = placement ? ScenaricBank::FindSectorCinematic(placement, name, nullptr) : nullptr;
    return dynamic_cast<EntityCinematic*>(entity);
}

// The parameter type accepts only arrays of five characters, that is a four-letter code with its
// terminator. A detail that is not found is left out silently.
void LivingDetailSwitch(const char (&code)[5], bool on)
{
    if (!gpDetails)
        return;
    if (KRVDetail* detail = gpDetails->FindDetail(DetailId(code)))
        detail->SetEnabled(on);
}

void LivingSeparator(const char* title)
{
    ImGui::Separator();
    ImGui::TextUnformatted(title);
}

} // namespace

LivingTestSeam& GetLivingTestSeam()
{
    // Built on the first call and shared by every caller, so an entry set once stays in force
    // until it is overwritten.
    static LivingTestSeam hooks;
    return hooks;
}

GMLiving::GMLiving()
{
    // Managers after the base's: reflections, the showroom's car control (the base's own),
    // logo display, album, rankings, spot picture.
    RegisterManager(&reflections);
    RegisterManager(&logoDisplay);
    RegisterManager(&album);
    // The rankings get their owner and movie manager before they are registered, so they are
    // complete when the base first calls them.
    rankings.SetOwner(this, &flashGM);
    RegisterManager(&rankings);
    RegisterManager(&spotPicture);
    market.showroom.carControl = &showCaseCarControl;
    SetFadeFlags(kFadeFlags);
    // Done in the constructor so that a spot is chosen before Init loads the interior.
    ResolveHouseSpot();
    UNIMPLEMENTED(); // the mails of the living room
}

GMLiving::~GMLiving()
{
    // Stop detaches too; this covers a mode destroyed without it, whose panel would otherwise stay
    // attached to the career's mailbox.
    newsPanel.DetachNotifier();
}

// The answer steers two places in Update: whether the room is lit there, and whether the short
// intro is looked for.
bool GMLiving::CameFromBoot()
{
    const int32_t previous = gpEngineInstance ? gpEngineInstance->GetPreviousGameMode() : -1;
    return previous == GM_BOOTMENU || previous == GM_LOGIN || previous == GM_INTRO_DEMO;
}

void GMLiving::ResolveHouseSpot()
{
    if (!gpScenaric)
        return;
    SpotTable& spots = gpScenaric->GetSpotTables().world;
    const uint8_t* current = LivingSpotAt(gpScenaric->currentSpotIndex);
    // A house that is already current stays, and the driver's house is not rewritten in that case.
    if (current && SpotData::Kind(current) == SpotData::kHouse)
        return;
    int32_t index = spots.IndexOf(LivingCurrentHouse());
    const uint8_t* spot = index >= 0 ? spots.Record(uint32_t(index)) : nullptr;
    // The search writes its index through the last argument, so the index stored below belongs to
    // the spot returned.
    if (index < 0)
        spot = spots.FindNthOfKindAndSub(SpotData::kHouse, 2, 0, &index);
    // Stored even when no spot was found: an index of -1 makes Update try again once the spot
    // table has records.
    gpScenaric->currentSpotIndex = index;
    if (!spot)
        return;
    LOG_DEBUG("House spot resolved: index %d, hashcode 0x%016llx, position %.1f %.1f %.1f\n", index,
              (unsigned long long)SpotData::Key(spot), double(SpotData::X(spot)), double(SpotData::Y(spot)),
              double(SpotData::Z(spot)));
    // Reached only with a spot in hand, so a failed search leaves the driver's house as it was.
    LivingSetCurrentHouse(SpotData::Key(spot));
}

bool GMLiving::Init(EngineInstance* instance)
{
    GameModeWorldBase::Init(instance);
    if (gpMngOcean)
        gEnvironmentSwitches.ocean = true;
    living.Load();
    living.GetInterior().active = 1;
    // Set before Start, where BindMovie gives the market its movie.
    market.owner = this;
    SetWorldDrawSwitches(WorldDrawStreaming(), true);
    // The sound side picks the front-end music of the mode.
    music.playRequested = 1;
    return true;
}

void GMLiving::Start()
{
    GameModeScene::Start();
    // Achievement popups wait while the room plays a cinematic (its background loop aside).
    GetAchievementLivingHooks().livingCinematic = [this] {
        // The lambda keeps a pointer to this mode, which is why Stop empties the hook. The three
        // cinematics may each be null, or be the same one, as the short intro is also made the
        // mode's cinematic.
        for (const EntityCinematic* cinematic : {GetModeCinematic(), GetIntro(), shortIntro})
            if (cinematic && cinematic->IsPlaying())
                return true;
        return false;
    };
    LivingDetailSwitch("bird", false);
    LivingDetailSwitch("papr", false);
    StartWith(gpFlash ? gpFlash->GetPlayer(kMovie) : nullptr);
}

void GMLiving::StartWith(FlashPlayer* movie)
{
    homeMovie = movie;
    // Without the movie nothing below happens: the panels stay unbound, the save countdown is not
    // restarted and pendingScene is not set.
    if (!homeMovie)
        return;
    // The panel needs its movie before the Refresh below writes the first news to it.
    newsPanel.movie = homeMovie;
    IPlayerData* career = LivingCareer();
    // The news are the career's mailbox: its messages visible in the player's language.
    if (career) {
        newsPanel.AttachNotifier(&career->GetMailbox());
        newsPanel.Refresh(0);
    }
    // ShownNews returns null until this exists, so the news messages can use it without a test of
    // their own.
    newsMovie = std::make_unique<FlashCareerMovie>(homeMovie);
    homeMovie->GotoLabel("living_in", "/", true);
    // "/:WhereFrom" is written only on the way back from the garage or the dressing room; after
    // other modes the movie keeps the value it has.
    const int32_t previous = gpEngineInstance ? gpEngineInstance->GetPreviousGameMode() : -1;
    if (previous == GM_GARAGE)
        homeMovie->SetVariableString("/:WhereFrom", "garage");
    else if (previous == GM_DRESSING)
        homeMovie->SetVariableString("/:WhereFrom", "avatar");
    album.SetMovie(homeMovie);
    // The album's statistics pages show the career's statistics.
    album.statistics = career ? &career->GetStatistics() : nullptr;
    market.BindMovie(homeMovie, &flashGM);
    if (gpWorldStreaming && gpWorldStreaming->GetTrackedPosition())
        gpWorldStreaming->SetTrackedPosition(nullptr);
    // The save countdown starts again from the living room's entry value.
    if (gpPlayerData) {
        gpPlayerData->saveCountdown = kSaveCountdownStart;
        gpPlayerData->saveCountdownRunning = 1;
    }
    // Lets Update light the room from the next frame on.
    pendingScene = true;
    if (career)
        career->GetAchievements().Evaluate(7);
}

NewsMessage* GMLiving::ShownNews()
{
    IPlayerData* career = LivingCareer();
    if (!career || !homeMovie || !newsMovie)
        return nullptr;
    SavedMailbox& mailbox = career->GetMailbox();
    // The movie counts news from 1. With three visible messages, 3 gives index 2, while 0 and 4
    // give null.
    const int32_t n = homeMovie->GetVariableInt("/:num_news") - 1;
    return n >= 0 && n < mailbox.CountVisible() ? &mailbox.GetVisibleMessage(n) : nullptr;
}

void GMLiving::LeaveFirstPerson()
{
    firstPerson.Leave();
}

void GMLiving::Update(float delta, float time)
{
    // A jump waits for the start of a frame because DrawDebugMenu, which sets it, goes on using
    // the interior afterwards.
    if (pendingJump != -1) {
        const uint8_t* spot = LivingSpotAt(pendingJump);
        if (spot && SpotData::Kind(spot) == SpotData::kHouse) {
            char code[9];
            LivingRoomCode(spot, code);
            LOG_INFO("Switching to house spot %d '%s' at (%.1f %.1f %.1f)\n", pendingJump, code,
                     double(SpotData::X(spot)), double(SpotData::Y(spot)), double(SpotData::Z(spot)));
            // First person is left while the old interior is still loaded. The cinematic pointers
            // are cleared before Close as well, so nothing uses them until InstallSpotCinematics
            // finds those of the new house.
            LeaveFirstPerson();
            loop = nullptr;
            intro = nullptr;
            living.Close();
            // The scenario is known to exist here, since LivingSpotAt returned a spot. Index and
            // driver's house are both changed before Load, so that the load already sees the new
            // house.
            gpScenaric->currentSpotIndex = pendingJump;
            LivingSetCurrentHouse(SpotData::Key(spot));
            living.Load();
            // The new interior needs its own cinematics, so the block below has to run again once
            // it is live.
            introHandled = false;
        }
        // Cleared whatever the spot was: an index without a record or of another kind is dropped,
        // not retried every frame.
        pendingJump = -1;
    }
    // Asked again each frame, so the light returns when trading goes back to none. After a boot
    // mode this does nothing, and OnCinematicEvent lights the room when the short intro stops.
    if (market.GetState() == kTradingNone && pendingScene && !CameFromBoot())
        living.LightingOn();
    UNIMPLEMENTED_ONCE(); // the frame's report, once, before the scene update
    GameModeScene::Update(delta, time);
    // Covers a spot table that was still empty when the constructor looked for a house.
    if (gpScenaric && gpScenaric->currentSpotIndex == -1 && gpScenaric->GetSpotTables().world.count > 0)
        ResolveHouseSpot();
    living.Update();
    market.Update(delta);
    SceneInterior& interior = living.GetInterior();
    // Runs once for each loaded interior and not before it is live, because the cinematics are
    // looked up in its scenario.
    if (!introHandled && interior.state == SceneInterior::kLive) {
        ScenaricBankEntities entities(interior.GetScenario());
        InstallSpotCinematics(interior.spot, &entities);
        if (CameFromBoot()) {
            const uint8_t* house = LivingSpotAt(gpScenaric ? gpScenaric->currentSpotIndex : -1);
            if (EntityCinematic* cinematic = LivingSectorCinematic(house, kShortIntro)) {
                // Remembered so that OnCinematicEvent can tell this cinematic's stop from the
                // others'.
                shortIntro = cinematic;
                SetModeCinematic(cinematic);
                cinematic->stopOnSkip = false;
                cinematic->StartMusic();
                // Clears the finished bit and leaves the other flags alone. The cast is needed
                // because the complement is computed as an int.
                cinematic->flags &= uint8_t(~EntityCinematic::kFlagFinished);
                // The room stays dark until the short intro stops.
                GetFade().flags |= MngFade::kFlagHoldOpaque;
            }
        }
        introHandled = true;
    }
    firstPerson.UpdateInput(&interior, loop);
    UNIMPLEMENTED_ONCE(); // the end of the living room's frame
}

void GMLiving::Stop()
{
    // The hook holds a pointer to this mode, so it goes first and cannot be called on a stopped
    // mode.
    GetAchievementLivingHooks().livingCinematic = nullptr;
    LeaveFirstPerson();
    living.LightingOff();
    newsPanel.DetachNotifier();
    // The market's panels let go of the movie's data before the base stops the scene.
    market.DetachPanels();
    GameModeScene::Stop();
}

void GMLiving::Release()
{
    // Stop does this too, as with the lights below; Release repeats it so that it does not depend
    // on Stop having run.
    LeaveFirstPerson();
    UNIMPLEMENTED(); // the living room's release
    // The news are the career's mail, which carries no pictures of its own: nothing to release.
    market.ReleaseShowroom();
    SceneInterior& interior = living.GetInterior();
    living.LightingOff();
    // Undoes what Init set, before the interior itself is closed.
    interior.active = 0;
    living.Close();
    SetWorldDrawSwitches(WorldDrawStreaming(), true);
    GameModeWorldBase::Release();
}

bool GMLiving::OnCinematicEvent(int32_t event, EntityCinematic* cinematic)
{
    // The test for null matters: once shortIntro is empty, an event without a cinematic would
    // otherwise compare equal to it.
    if (event == kEventStopRequested && cinematic && cinematic == shortIntro) {
        living.LightingOn();
        shortIntro = nullptr;
        // Releases the hold Update placed on the fade; the lights are on by then, so the picture
        // opens on a lit room.
        GetFade().flags &= ~MngFade::kFlagHoldOpaque;
    }
    // The base receives the event in every case, the short intro's stop included.
    return GameModeScene::OnCinematicEvent(event, cinematic);
}

void GMLiving::ReplayLivingCinematic()
{
    // Whatever plays is stopped first, even when there is no loop to put in its place.
    cinematics.StopCurrent();
    if (loop) {
        // Makes this mode the one told of the loop's events.
        loop->listener = this;
        loop->PlayAtSpot(living.GetInterior().spot, 0.0f);
    }
}

// The common way out to the garage, the dressing room and the house menu. The exit to free ride
// repeats these steps itself because it places the outro request between them.
void GMLiving::Leave(int32_t modeId)
{
    Exit();
    if (gpEngineInstance)
        gpEngineInstance->RequestGameMode(modeId);
    if (homeMovie)
        homeMovie->StopSprite("/");
}

// Returns true when the message was taken. Codes the switch does not settle go on to the market,
// the album and the rankings.
bool GMLiving::OnFlashMessage(uint32_t message, FlashPlayer*)
{
    switch (message) {
    case FlashCode("mahe"):
        if (homeMovie)
            homeMovie->SetVariableString("/:mails_help ", "There's no new mail");
        return true;
    case FlashCode("news"):
        if (gpOnline)
            gpOnline->SetNewsOpen(true);
        if (NewsMessage* news = ShownNews()) {
            news->Show(*newsMovie);
            spotPicture.movie = homeMovie;
            std::snprintf(spotPicture.spritePath, sizeof spotPicture.spritePath, "%s", kNewsPictureSprite);
            const SpotTable* spots = gpScenaric ? &gpScenaric->GetSpotTables().world : nullptr;
            // A news item with spot key 0 passes null, which removes the picture of the item shown
            // before.
            spotPicture.ShowSpot(spots && news->spotKey ? spots->Find(news->spotKey) : nullptr);
        }
        return true;
    case FlashCode("nehe"):
    case FlashCode("newq"):
        if (gpOnline)
            gpOnline->SetNewsOpen(false);
        return true;
    case FlashCode("locs"):
        if (NewsMessage* news = ShownNews())
            news->ShowSpotLocation(*newsMovie);
        return true;
    case FlashCode("nede"):
        // ShownNews has checked the movie, the career and the range of the number, so the index
        // passed on is valid.
        if (ShownNews())
            if (IPlayerData* career = LivingCareer())
                career->GetMailbox().DeleteMessage(homeMovie->GetVariableInt("/:num_news") - 1);
        // The count shown goes down with it.
        newsPanel.Refresh(0);
        return true;
    case FlashCode("rsdm"):
        if (gpPlayerData)
            gpPlayerData->StartNewCareer(true);
        return true;
    case FlashCode("gain"):
        // Only the loading screen bit is taken out; the other fade flags stay for the way to the
        // garage.
        SetFadeFlags(GetFadeFlags() & ~kFadeLoadingScreen);
        Leave(GM_GARAGE);
        return true;
    case FlashCode("avin"):
        Leave(GM_DRESSING);
        return true;
    case FlashCode("liou"):
        Leave(GM_HOME);
        return true;
    case FlashCode("gofr"): {
        if (gpScenaric)
            gpScenaric->demoMoviePending = 0;
        Exit();
        if (gpEngineInstance)
            gpEngineInstance->RequestGameMode(GM_FREE_RIDE);
        const uint8_t* spot = living.GetInterior().spot;
        if (gpScenaric && spot) {
            // The outro uses the spot's code with its own first letter, unlike LivingRoomCode. The
            // ninth byte stays zero as the terminator.
            char bank[9] = {};
            std::memcpy(bank, spot + 8, 8);
            // The outro is requested only with a spot at hand; the request for free ride above is
            // made either way.
            gpScenaric->SetPendingRequest(kOutroFolder, bank, kOutro, GM_FREE_RIDE, spot);
        }
        if (homeMovie)
            homeMovie->StopSprite("/");
        return true;
    }
    case FlashCode("rain"):
    case FlashCode("raou"):
        // The answer of the rankings is not passed on: these two codes end here.
        rankings.OnMessage(message);
        return true;
    case FlashCode("answ"):
        UNIMPLEMENTED_ONCE(); // the answer to a mail
        return true;
    case FlashCode("vgcd"):
        // While the news are open this code is swallowed; otherwise it goes on to the managers
        // below.
        if (gpOnline && gpOnline->IsNewsOpen())
            return true;
        break;
    default:
        break;
    }
    // Only "sndp" carries a second word. The first word must be the same code, so words left from
    // another message give 0 instead of a wrong argument.
    const uint32_t argument = message == FlashCode("sndp") && gpModeMessageWords && gpModeMessageWords[0] == message
                                  ? gpModeMessageWords[1]
                                  : 0u;
    // The first manager that answers true ends the chain, so a code known to two of them reaches
    // only the earlier one.
    return market.OnMessage(message) || album.OnMessage(message) || rankings.OnMessage(message, argument);
}

// Needs the scenario for its spot table and draws nothing without it. A row picked here only sets
// pendingJump, and Update does the work.
void GMLiving::DrawDebugMenu(float)
{
    if (!gpScenaric)
        return;
    SpotTable& spots = gpScenaric->GetSpotTables().world;
    const int32_t current = gpScenaric->currentSpotIndex;
    SceneInterior& interior = living.GetInterior();
    LivingSeparator("House");
    if (const uint8_t* spot = LivingSpotAt(current)) {
        char code[9];
        LivingRoomCode(spot, code);
        ImGui::Text("Spot %d '%s'  hashcode 0x%016llx", current, code, (unsigned long long)SpotData::Key(spot));
        ImGui::Text("Origin %.1f %.1f %.1f", double(SpotData::X(spot)), double(SpotData::Y(spot)),
                    double(SpotData::Z(spot)));
    } else {
        ImGui::Text("No house spot resolved (index %d)", current);
    }
    ImGui::Text("Scene state %d (4 = Live), root node %p", interior.state, static_cast<void*>(interior.bank));
    LivingSeparator("Jump to house");
    ImGui::BeginChild("HouseList", ImVec2(0.0f, 200.0f), true);
    bool any = false;
    for (uint32_t i = 0; i < spots.count; ++i) {
        const uint8_t* spot = spots.Record(i);
        if (SpotData::Kind(spot) != SpotData::kHouse)
            continue;
        any = true;
        char code[9];
        LivingRoomCode(spot, code);
        char row[96];
        // ImGui counts the text after ## as part of the row's identity, so two houses with the
        // same code remain separate rows.
        std::snprintf(row, sizeof row, "%s##%u   lvl %u   %.0f %.0f %.0f", code, i, unsigned(SpotData::RequiredLevel(spot)),
                      double(SpotData::X(spot)), double(SpotData::Y(spot)), double(SpotData::Z(spot)));
        // Picking the house already current does nothing, so the room is not reloaded for it.
        if (ImGui::Selectable(row, int32_t(i) == current) && int32_t(i) != current)
            pendingJump = int32_t(i);
    }
    if (!any)
        ImGui::TextUnformatted("No house spots loaded yet.");
    // ImGui wants EndChild after every BeginChild, whatever the latter returned.
    ImGui::EndChild();
    LivingSeparator("Camera");
    ImGui::Text("First Person Mode Active: %i", firstPerson.IsActive() ? 1 : 0);
    if (firstPerson.IsActive()) {
        if (ImGui::Button("Leave first person"))
            LeaveFirstPerson();
    } else if (ImGui::Button("Enter first person")) {
        firstPerson.Enter(&interior, loop);
    }
    const Vec4& hullMin = firstPerson.GetHullMin();
    const Vec4& hullMax = firstPerson.GetHullMax();
    ImGui::Text("Hull %u triangles", firstPerson.GetHullTriangles());
    ImGui::Text("  min %.1f %.1f %.1f", double(hullMin.x), double(hullMin.y), double(hullMin.z));
    ImGui::Text("  max %.1f %.1f %.1f", double(hullMax.x), double(hullMax.y), double(hullMax.z));
    if (gpCamera)
        if (CameraGame* camera = gpCamera->FindCamera(SceneLiving::kCameraView, nullptr)) {
            // The fourth row of the world matrix holds the camera's position.
            const Vec4& position = camera->world.row[3];
            ImGui::Text("Render camera %.1f %.1f %.1f", double(position.x), double(position.y), double(position.z));
        }
    ImGui::Checkbox("Draw collision wireframe (gDrawCollisionVis)", &gDrawCollisionVis);
}
