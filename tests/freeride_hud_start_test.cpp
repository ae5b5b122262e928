// Free ride's HUD inside a whole start: the engine started in-process in the sample folder (in
// a child process of its own) runs free ride with the program's own services and nothing
// replaced. The shortcut menu's locks, the activity status and the dealers' spot list count
// the sample's spots (one car dealer, named by its shop row, nothing else), and at the island
// zoom the minimap draws the level terrain's map; the world streams the dealer's spot bank. In a second start the GPS shows its distance
// in the profile's unit, the route tracer takes its style from the GPS camera's zoom, and a
// rented car stays rented while its time counts down.
#include "flash/flash_player.h"
#include "game/freeride/flash_list_spots.h"
#include "game/freeride/gm_freeride.h"
#include "game/gm_base.h"
#include "game/mng_flash_gm.h"
#include "game/mechanism/race_results.h"
#include "game/mng_hud.h"
#include "game/mng_trac_road.h"
#include "game/vehicle/car_state.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"
#include "game/overlay_draw_list.h"
#include "game_mode_table.h"
#include "gs_intro_pool.h"
#include "krv_instance.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/local_player_data.h"
#include "render/camera/camera_gps.h"
#include "render/camera/gs_camera.h"
#include "render/material.h"
#include "support/sample_engine_start.h"
#include "support/sample_folder_child.h"
#include "support/world_bank_writer.h"
#include "world/gs_world.h"
#include "world/spot_stream.h"
#include "world/streaming_manager.h"
#include "world/area_geometry.h"
#include "render/gs_render.h"
#include "render/render_scene.h"
#include "render/hierarchy_node.h"
#include "render/render_instance.h"
#include "render/render_3dd.h"
#include "game/scenaric/scenaric_bank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <unistd.h>

namespace {

// The message as the HUD's movie sends it: its text packed four characters a word.
bool SendHudMessage(GameMode& mode, FlashPlayer* movie, const char* text)
{
    uint32_t words[16] = {};
    for (size_t i = 0; text[i] && i < sizeof words; ++i)
        words[i / 4] |= uint32_t(uint8_t(text[i])) << (24 - 8 * (i % 4));
    gpModeMessageWords = words;
    const bool handled = mode.OnFlashMessage(words[0], movie);
    gpModeMessageWords = nullptr;
    return handled;
}

int FreeRideHudCountsTheSampleSpots(const std::string& folder)
{
    testsupport::SampleEngineStart engine(folder);
    if (const int failed = engine.Failure(11))
        return failed;
    // The running mode's id, which the flash service loads the mode's movies by.
    engine.instance->RequestGameMode(GM_FREE_RIDE);
    std::unique_ptr<GameMode> mode(CreateGameMode(GM_FREE_RIDE));
    if (!mode)
        return 12;
    mode->SetModeId(GM_FREE_RIDE);
    testsupport::SampleModeRun run(*mode, *engine.instance);
    // As the program's mode loop does before a mode it starts directly: the intro's banks go
    // back, and the world streams spots again.
    ReleaseIntroResources();
    run.Start();
    for (int frame = 0; frame < 600 && !(gpHud && gpHud->hudMovie); ++frame)
        run.Frame();
    if (!gpHud || !gpHud->hudMovie)
        return 13;
    FlashPlayer* hud = gpHud->hudMovie;
    // Its first frames place the menus' sprites.
    for (int frame = 0; frame < 60; ++frame)
        run.Frame();

    // The activities page of the shortcut menu: a kind with no spot is locked.
    if (!SendHudMessage(*mode, hud, "ssmnactivities"))
        return 14;
    for (int32_t i = 0; i < 8; ++i) {
        char path[48];
        std::snprintf(path, sizeof path, "/menus/ss_menus/ssm/:lock_%d", i);
        char value[16] = {};
        if (!hud->GetVariableText(path, value, sizeof value)) {
            std::fprintf(stderr, "%s unreadable (%d)\n", path, hud->GetVariableInt(path));
            return 15;
        }
        // Lock 0 is the car dealers', lock 3 the car rentals', lock 6 the realtors' agencies',
        // lock 7 the clothes shops'.
        if (std::strcmp(value, i == 0 || i == 3 || i == 6 || i == 7 ? "0" : "1") != 0) {
            std::fprintf(stderr, "%s is %s\n", path, value);
            return 16;
        }
    }
    hud->SetVariableString("/:WhatSpot", "carDealer");
    if (!SendHudMessage(*mode, hud, "acti"))
        return 17;
    char status[64] = {};
    hud->GetVariableText("/:ActivityStatus", status, sizeof status);
    if (std::strcmp(status, "_1 available Car Dealer") != 0) {
        std::fprintf(stderr, "activity status '%s'\n", status);
        return 18;
    }

    // The spot list of the dealers: the sample's one dealer, named by its shop row.
    auto* freeRide = dynamic_cast<GMFreeride*>(mode.get());
    if (!freeRide)
        return 22;
    FlashListSpots& list = freeRide->GetSpotList();
    list.ChooseKind("carDealer");
    if (list.getListLength() != 1 || list.LineName(0) != testsupport::kIslandDealerName) {
        std::fprintf(stderr, "%d dealer line(s), the first '%s'\n", list.getListLength(), list.LineName(0).c_str());
        return 23;
    }

    // The world streams the spot banks of the scenario service's tables: the dealer's, near
    // the start, stands in a slot.
    StreamingManager* spotsStreaming = gpWorld ? gpWorld->GetStreamingManager() : nullptr;
    if (!spotsStreaming || !gpScenaric || spotsStreaming->Spots().tables != &gpScenaric->GetSpotTables())
        return 24;
    bool dealerStreamed = false;
    for (const SpotStreamer::Slot& slot : spotsStreaming->Spots().slots) {
        const uint8_t* main = slot.record ? gpScenaric->GetSpotTables().world.Find(SpotData::Key(slot.record)) : nullptr;
        dealerStreamed = dealerStreamed || (main && slot.spot.state == Spot::kInstantiated &&
                                            std::strncmp(reinterpret_cast<const char*>(main + 8), testsupport::kIslandDealerCode, 8) == 0);
    }
    if (!dealerStreamed)
        return 25;
    // Its scenery hangs from the bank's root with its plate's model, whose object is linked to
    // the geometry the bank's scenery record names (without it the plate draws nothing), and
    // the scenario service's draw hands it to the main view while the spot's cell is visible.
    ScenaricBank* dealerBank = nullptr;
    for (uint32_t n = 0; n < GSScenaric::kSpotBanks; ++n)
        if (gpScenaric->GetSpotBank(n).root.node)
            dealerBank = &gpScenaric->GetSpotBank(n);
    HierarchyNode* scenery = dealerBank ? dealerBank->root.node : nullptr;
    RenderInstance* plate = scenery && scenery->next ? scenery->next->instance : nullptr;
    if (!plate || !plate->GetCurrentObject())
        return 26;
    if (!reinterpret_cast<const SceneObject*>(plate->GetCurrentObject()->Body())->geometry)
        return 27;
    RenderScene* mainView = gpRender ? gpRender->GetMainView() : nullptr;
    SceneContent* content = mainView ? mainView->GetContent() : nullptr;
    if (!content)
        return 28;
    mainView->ClearFrameLists();
    gpScenaric->Draw(0.0f);
    if (std::find(content->hierarchies.begin(), content->hierarchies.end(), scenery) == content->hierarchies.end())
        return 29;

    // The whole island's zoom: the minimap's map record takes the level terrain's picture.
    HudMinimap& minimap = gpHud->minimap;
    minimap.zoomLevel = 1;
    minimap.previousZoomLevel = 1;
    for (int frame = 0; frame < 10; ++frame)
        run.Frame();
    Material* map = minimap.mapMaterialRecords[4];
    MaterialLayer* layer = map ? map->GetLayer(0) : nullptr;
    TextureSlotSet* slots = layer ? layer->GetTextureSlot(0) : nullptr;
    StreamingManager* streaming = gpWorld ? gpWorld->GetStreamingManager() : nullptr;
    Material* island = streaming && streaming->LevelTerrain().materials.GetMaterialCount() > 0
                           ? streaming->LevelTerrain().materials.GetMaterial(0)
                           : nullptr;
    MaterialLayer* islandLayer = island ? island->GetLayer(0) : nullptr;
    TextureSlotSet* islandSlots = islandLayer ? islandLayer->GetTextureSlot(0) : nullptr;
    if (!islandSlots || !islandSlots->slots[0].bitmap || islandSlots->slots[0].hashcode != testsupport::kIslandMapBitmap)
        return 19;
    if (!slots || slots->slots[0].bitmap != islandSlots->slots[0].bitmap)
        return 20;
    if (!minimap.HasDrawList() || minimap.GetDrawList()->PrimitiveCount() == 0)
        return 21;
    std::fflush(nullptr);
    _exit(0); // the services' release is the engine tests' own business
}

// Free ride started in the sample folder up to its HUD movie; 0 when it is there.
int StartFreeRideToItsHud(testsupport::SampleEngineStart& engine, std::unique_ptr<GameMode>& mode,
                          std::optional<testsupport::SampleModeRun>& run)
{
    if (const int failed = engine.Failure(11))
        return failed;
    engine.instance->RequestGameMode(GM_FREE_RIDE);
    mode.reset(CreateGameMode(GM_FREE_RIDE));
    if (!mode)
        return 12;
    mode->SetModeId(GM_FREE_RIDE);
    run.emplace(*mode, *engine.instance);
    run->Start();
    for (int frame = 0; frame < 600 && !(gpHud && gpHud->hudMovie); ++frame)
        run->Frame();
    return gpHud && gpHud->hudMovie ? 0 : 13;
}

int FreeRideGpsTracerAndRentalFollowThePlayer(const std::string& folder)
{
    testsupport::SampleEngineStart engine(folder);
    std::unique_ptr<GameMode> mode;
    std::optional<testsupport::SampleModeRun> run;
    if (const int failed = StartFreeRideToItsHud(engine, mode, run))
        return failed;
    FlashPlayer* hud = gpHud->hudMovie;

    // The GPS: a destination on the island's roads, 150 m south on the road east of the
    // start; its distance follows the profile's unit either way.
    if (!gpScenaric || !gpPlayerData)
        return 30;
    GSScenaric::MapMarker& target = gpScenaric->mapMarkers[2];
    target.x = testsupport::kIslandStartX + 75.0f;
    target.z = testsupport::kIslandStartZ + 150.0f;
    target.y = testsupport::IslandHeight(target.x, target.z);
    target.w = 1.0f;
    target.name = "target";
    for (const auto& [imperial, unit] : {std::pair{1, "mi."}, {0, "km"}}) {
        gpPlayerData->GetCommonData().imperialUnits = imperial;
        char shown[16] = {};
        for (int frame = 0; frame < 240 && std::strcmp(shown, unit) != 0; ++frame) {
            run->Frame();
            hud->GetVariableText("gps_Unit", shown, sizeof shown);
        }
        if (std::strcmp(shown, unit) != 0 || std::strcmp(gpHud->gps.shownUnit, unit) != 0) {
            std::fprintf(stderr, "imperial %d: the GPS shows '%s' ('%s')\n", imperial, shown, gpHud->gps.shownUnit);
            return 31 + imperial;
        }
    }

    // The route tracer reads the GPS camera's zoom level itself: 2 draws style 1, 3 style 2,
    // the other levels style 3 (each level set at once, without the zoom's transition).
    auto* gps = gpCamera ? dynamic_cast<CameraGPS*>(gpCamera->FindCamera(GSCamera::kGpsCameraId, nullptr)) : nullptr;
    if (!gps)
        return 40;
    MngTracRoadMap tracer;
    tracer.Init(engine.instance ? &*engine.instance : nullptr);
    for (const auto& [level, style] : {std::pair{2, 1}, {3, 2}, {1, 3}, {4, 3}}) {
        gps->SetZoomLevel(level, level);
        tracer.Update(1.0f / 60.0f, 0.0f);
        if (tracer.style != style) {
            std::fprintf(stderr, "zoom %d: tracer style %d\n", level, tracer.style);
            return 41;
        }
    }
    tracer.Release();

    // A car rented for 600 s, as the rental shop's counter rents it into the garage: after
    // 2 s of free ride it is still the player's, with about 598 s left.
    // The car rented is the one the player drives, into a new career.
    gpPlayerData->StartNewCareer(false);
    IPlayerData* career = MechanismCareer();
    if (!career || !gpHud->car)
        return 50;
    career->GetGarage().PutRentalCar(uint32_t(gpHud->car->carId), 600.0f, 0, 0, 0);
    if (gpScenaric->rentalTimeLeft != 600.0f)
        return 51;
    for (int frame = 0; frame < 120; ++frame)
        run->Frame();
    const float left = gpScenaric->rentalTimeLeft;
    if (!gpPlayerData->IsRentalCarActive() || left < 597.5f || left > 598.5f) {
        std::fprintf(stderr, "rented %d, %.3f s left\n", gpPlayerData->IsRentalCarActive(), double(left));
        return 52;
    }
    std::fflush(nullptr);
    _exit(0);
}

} // namespace

TEST(FreeRideHudStart, TheGpsUnitTheTracersStyleAndARentalFollowThePlayerInTheSampleFolder)
{
    testsupport::ExpectSampleFolderChildSucceeds(&FreeRideGpsTracerAndRentalFollowThePlayer);
}

TEST(FreeRideHudStart, TheShortcutLocksTheActivityStatusAndTheIslandMapOfTheSampleFolder)
{
    testsupport::ExpectSampleFolderChildSucceeds(&FreeRideHudCountsTheSampleSpots);
}
