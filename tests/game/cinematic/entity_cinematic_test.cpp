// The cinematic entity read from its scenario bank and played through the cinematics
// manager: the events of a run, a loop, a stop, the mute, a background cinematic, data it
// cannot play, and the world state cinematic mode saves and gives back.
#include "audio/gs_audio.h"
#include "audio/implementation/ka_audio.h"
#include "game/cinematic/cinematic_voice_emitter.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_display.h"
#include "game/vehicle/vehicle_bike.h"
#include "game/vehicle/vehicle_car.h"
#include "game/vehicle/vehicle_traffic.h"
#include "game/vehicle/vehicle_display_pools.h"
#include "audio/vehicle/gs_vehicle_sound.h"
#include "config/gs_config.h"
#include "filesystem/bank.h"
#include "game/cinematic/cinematic_player.h"
#include "game/cinematic/mng_cinematics.h"
#include "game/gm_scene.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "game/scenaric/entity/entity_driver.h"
#include "game/scenaric/entity/entity_avatar_passenger.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "game/scenaric/spots.h"
#include "physics/vehicle/physics_vehicle.h"
#include "player_data/player_label_settings.h"
#include "render/mng_font_players.h"
#include "support/cinematic_event_log.h"
#include "support/cinematic_writer.h"
#include "support/entity_record_writer.h"
#include "support/log_capture.h"
#include "support/scenario_bank_writer.h"
#include "support/spot_table_writer.h"
#include "world/mng_sector_name.h"
#include "world/mng_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// This key stands both in the record's data references and in the bank's cinematic data list. The
// two must agree, because that shared key is what ties the "CINE" entity to its block.
constexpr uint64_t kCineDataKey = 0xDA7A;
// Four letters and a terminator. The search compares the first four only, since the terminator is
// not part of the block.
constexpr char kCineDataTag[] = "DATA";
// The prop's key is written into the sample block and also given to the bank entity. It must
// differ from the other entity keys, 0x11C and the cinematic's own 0xC1.
constexpr uint64_t kCinePropKey = 0xAC7;
constexpr uint64_t kCineMicKey = 0x11C;

// What the sample bank holds besides the cinematic and its prop.
struct CineBankExtras {
    // The record type of the prop the sample's actor binds to.
    uint32_t propType = testsupport::EntityTypeCode("_ACT");
    // A plain entity "Mic" at (5, 6, 7) that the record names as its listener and anchor.
    bool listener = false;
};

// The writer's ten-second sample as a version-32 scenario bank: the "CINE" record, the data
// block under its key in the cinematic data list, and the scene the block names.
struct CineBankRun {
    // Members are destroyed in reverse order, so the bank goes before the image it was loaded
    // from, the manager and the service. Keep this order when adding members.
    GSScenaric service;
    MngCinematics manager;
    std::vector<uint8_t> image;
    ScenaricBank bank;
    testsupport::CinematicEventLog log;
    // Looked up in the bank, not owned here. It stays null when the bank has no such cinematic, so
    // assert it before use.
    EntityCinematic* cinematic = nullptr;

    // propName: the sample's prop is renamed and bound to an "_ACT" entity of the bank.
    explicit CineBankRun(uint32_t flags, bool damageWords = false, std::vector<uint64_t> keys = {},
                         const char* propName = nullptr, CineBankExtras extras = {})
    {
        // The manager has to be running before a test calls Play; once it is stopped, Play returns
        // false, as the orphan case below shows.
        manager.Init(nullptr);
        std::vector<uint8_t> block, scene;
        // Without a prop name the sample keeps "Prop" with key 0, and no entity is added to the
        // bank for it.
        testsupport::WriteCinSample(&block, &scene, false, propName ? propName : "Prop",
                                    propName ? kCinePropKey : 0);
        // The damage has to be done here, before the block is copied into the bank's raw files
        // further down.
        if (damageWords) {
            // DATA word 8 past the cap: the work buffer gets no size.
            const auto data = std::search(block.begin(), block.end(), kCineDataTag, kCineDataTag + 4);
            // The tag itself is word 0, so word 8 lies 8 x 4 = 32 bytes after the start of the
            // tag.
            const size_t at = size_t(data - block.begin()) + 32;
            // This is 16777217, one more than 2^24. Counted at 32 bytes each that is 536870944
            // bytes, which still fits in 32 bits, so the refusal tested here is not a matter of
            // overflow.
            const uint32_t huge = (1u << 24) + 1;
            std::memcpy(block.data() + at, &huge, 4);
        }
        testsupport::ScenarioBankSpec spec;
        spec.version = 32;
        spec.raw.push_back({"cine\\c_sample.cin", 0, 0, block});
        spec.raw.push_back({"scene01", 0, 0, scene});
        testsupport::CinematicRecordSpec record;
        record.flags = flags;
        record.dataReferences = {kCineDataKey};
        record.keys = keys;
        // The same keys are given twice, as the main list and as the named list "whh", so the copy
        // test can count how many resources come out of both.
        if (!keys.empty())
            record.namedLists = {{"whh", keys}};
        // One entity serves as both listener and stream anchor, so a single key is enough to
        // switch on both behaviours.
        if (extras.listener)
            record.listener = record.streamAnchor = kCineMicKey;
        testsupport::EntityRecordSpec header;
        header.name = "C_SAMPLE";
        header.typeCode = testsupport::EntityTypeCode("CINE");
        spec.entities.push_back(
            testsupport::WriteEntityRecordWith(header, testsupport::WriteCinematicPayload(record, 32), 32));
        // Entities and keys are parallel lists. Each entity pushed needs its key pushed in the
        // same order, or the keys after it would name the wrong entities.
        spec.entityKeys.push_back(0xC1);
        if (propName) {
            testsupport::EntityRecordSpec prop;
            prop.name = "Crate";
            prop.typeCode = extras.propType;
            // An "_ACT" entity needs the actor record with its own payload, while other types get
            // the plain entity record.
            spec.entities.push_back(extras.propType == testsupport::EntityTypeCode("_ACT")
                                        ? testsupport::WriteActorRecord(prop, {}, 32)
                                        : testsupport::WriteEntityRecord(prop, 32));
            spec.entityKeys.push_back(kCinePropKey);
        }
        if (extras.listener) {
            testsupport::EntityRecordSpec mic;
            mic.name = "Mic";
            mic.position[0] = 5.0f;
            mic.position[1] = 6.0f;
            mic.position[2] = 7.0f;
            spec.entities.push_back(testsupport::WriteEntityRecord(mic, 32));
            spec.entityKeys.push_back(kCineMicKey);
        }
        // The lists have to exist before one is indexed. The resize makes ten empty ones, and only
        // the cinematic data list is then filled.
        spec.keyLists.resize(10);
        spec.keyLists[ScenaricBank::kListCinematicData] = {{0, kCineDataKey}};
        image = testsupport::WriteScenarioBank(spec);
        // Loading takes two steps: the image is handed over, then UpdateLoad brings the bank to
        // ready. The lookup below must come after both.
        bank.LoadFromMemory(image.data(), uint32_t(image.size()), 0, 0, nullptr, false);
        bank.UpdateLoad();
        // The record is named "C_SAMPLE" but asked for in lower case, so the lookup must not
        // depend on case.
        cinematic = bank.FindCinematic("c_sample");
        if (cinematic)
            cinematic->listener = &log;
    }
    // Advances by frames x step seconds, one manager update per step. The updates go on after a
    // cinematic has ended, so a test may overshoot the ten seconds freely.
    void Run(int frames, float step)
    {
        for (int i = 0; i < frames; ++i)
            manager.UpdateCinematics(0.0f, step);
    }
};

} // namespace

TEST(EntityCinematic, ARunToTheEndSendsItsEventsAndCountsAsExclusive)
{
    CineBankRun run(0);
    ASSERT_TRUE(run.bank.IsReady());
    ASSERT_NE(run.cinematic, nullptr);
    // Comparing pointers shows that the entity uses the bank's block itself and not a copy of it.
    EXPECT_EQ(run.cinematic->GetDataBlock(), run.bank.FindCinematicData(kCineDataKey, nullptr));
    EXPECT_GT(run.cinematic->GetWorkBufferSlots(), 0u);
    EXPECT_TRUE(run.cinematic->stopOnSkip);
    run.cinematic->startValue = 0.8f;
    ASSERT_TRUE(run.cinematic->Play());
    EXPECT_FLOAT_EQ(run.cinematic->duration, 10.0f);
    EXPECT_FLOAT_EQ(run.cinematic->currentTime, 8.0f); // the start value is a fraction
    EXPECT_EQ(run.manager.GetMainCount(), 1);
    EXPECT_TRUE(run.cinematic->IsInCinematicMode());
    // 8.5 lies before the last second, 9.0 to 10.0 in it, 10.5 past the end.
    run.Run(5, 0.5f);
    // Play sends 0, 10 and 5. The updates at 9.0, 9.5, 10.0 and 10.5 each send a 6, and 8.5 sends
    // none. The last of them also finds the end, and sends 7, 2, 3 and 9 in that same update.
    EXPECT_EQ(run.log.events, (std::vector<int32_t>{0, 10, 5, 6, 6, 6, 6, 7, 2, 3, 9}));
    EXPECT_TRUE(run.cinematic->IsFinished());
    EXPECT_FALSE(run.cinematic->IsInCinematicMode());
    EXPECT_EQ(run.manager.GetMainCount(), 0);
    EXPECT_EQ(run.manager.FindPlaying(), nullptr);

    // Finished, it plays again from its bank.
    run.log.events.clear();
    // The earlier 0.8 would start the second run at 8 seconds again, so it is reset to begin at 0.
    run.cinematic->startValue = 0.0f;
    ASSERT_TRUE(run.cinematic->Play());
    EXPECT_EQ(run.log.events, (std::vector<int32_t>{0, 10, 5}));
    EXPECT_FLOAT_EQ(run.cinematic->currentTime, 0.0f);
}

TEST(EntityCinematic, ALoopNeverEndsAndLeavesTheClientMask)
{
    // The audio object has to exist before the play that changes its mask. The value 0x5A only
    // needs to be recognisable, so that an untouched mask can be told from one set to 0.
    GSAudio audio;
    audio.SetClientMuteMask(0x5A);
    CineBankRun looping(EntityCinematic::kRecordLoop);
    ASSERT_NE(looping.cinematic, nullptr);
    ASSERT_TRUE(looping.cinematic->Play());
    EXPECT_TRUE(looping.cinematic->loop);
    // Thirty seconds is three times the sample's length, so a cinematic that ignored the loop flag
    // would have sent its end event 7 by now.
    looping.Run(30, 1.0f);
    EXPECT_EQ(looping.log.Count(7), 0u);
    EXPECT_TRUE(looping.cinematic->IsPlaying());
    EXPECT_EQ(audio.GetMixState(), 0x5Au);
    looping.cinematic->Stop(true);
    EXPECT_EQ(audio.GetMixState(), 0x5Au);
    EXPECT_FALSE(audio.transitionPending);

    // A cinematic that ends sets the mask (none of the named clients here) and asks for the
    // mode's mix again when it stops.
    CineBankRun once(0);
    ASSERT_TRUE(once.cinematic->Play());
    // With record flags 0 the mask goes from 0x5A to 0 as soon as the play starts, whereas the
    // loop left it alone.
    EXPECT_EQ(audio.GetMixState(), 0u);
    once.Run(12, 1.0f);
    EXPECT_TRUE(audio.transitionPending);
}

TEST(EntityCinematic, AStopWaitsForTheNextUpdateUnlessItFinishesNow)
{
    CineBankRun run(0);
    ASSERT_TRUE(run.cinematic->Play());
    run.log.events.clear();
    // A stop that does not finish now sends 2 and ends the playing state at once. Events 3 and 9
    // only come with the next manager update.
    run.cinematic->Stop(false);
    EXPECT_EQ(run.log.events, std::vector<int32_t>{2});
    EXPECT_FALSE(run.cinematic->IsPlaying());
    run.Run(1, 0.1f);
    EXPECT_EQ(run.log.events, (std::vector<int32_t>{2, 3, 9}));

    // Only requested (no start yet): both events at once, and the manager's slot is freed.
    CineBankRun requested(0);
    // Play(false) sends event 0 and takes a main slot, but the start events 10 and 5 are left to
    // the next update.
    ASSERT_TRUE(requested.cinematic->Play(false));
    EXPECT_EQ(requested.manager.GetMainCount(), 1);
    requested.cinematic->Stop(false);
    // Neither 10 nor 5 appears because the cinematic never started. There is nothing to wind down
    // over an update, so 2, 3 and 9 follow in the same call.
    EXPECT_EQ(requested.log.events, (std::vector<int32_t>{0, 2, 3, 9}));
    EXPECT_EQ(requested.manager.GetMainCount(), 0);

    // A request starts at the next update.
    CineBankRun later(0);
    ASSERT_TRUE(later.cinematic->Play(false));
    later.Run(1, 0.1f);
    EXPECT_EQ(later.log.events, (std::vector<int32_t>{0, 10, 5}));
}

TEST(EntityCinematic, TheMuteFreezesTheClockButNotTheFadeLeadEvent)
{
    CineBankRun run(0);
    ASSERT_TRUE(run.cinematic->Play());
    run.Run(1, 2.0f);
    run.cinematic->SetSoundMuted(true);
    // Three updates of 2 seconds would move the clock from 2.0 to 8.0. Muted, it stays at 2.0.
    run.Run(3, 2.0f);
    EXPECT_FLOAT_EQ(run.cinematic->currentTime, 2.0f);
    EXPECT_EQ(run.log.Count(6), 0u);
    run.cinematic->SetSoundMuted(false);
    // Unmuted, the clock resumes from where it froze: 2.0 + 7.5 = 9.5, inside the last second, so
    // this update sends the first event 6.
    run.Run(1, 7.5f);
    EXPECT_FLOAT_EQ(run.cinematic->currentTime, 9.5f);
    run.cinematic->SetSoundMuted(true);
    // The clock stays at 9.5, yet each muted update still sends a 6, which makes 1 + 3 = 4. Had
    // time moved on to 12.5, the cinematic would have ended.
    run.Run(3, 1.0f);
    EXPECT_FLOAT_EQ(run.cinematic->currentTime, 9.5f);
    EXPECT_EQ(run.log.Count(6), 4u);
    EXPECT_TRUE(run.cinematic->IsPlaying());
}

TEST(EntityCinematic, ABackgroundCinematicTakesNoCameraNorCinematicMode)
{
    GSAudio audio;
    audio.SetClientMuteMask(0x5A);
    CineBankRun run(EntityCinematic::kRecordBackground);
    ASSERT_TRUE(run.cinematic->Play());
    EXPECT_TRUE(run.cinematic->IsPlaying());
    EXPECT_FALSE(run.cinematic->IsInCinematicMode());
    EXPECT_EQ(run.manager.GetMainCount(), 0);
    EXPECT_EQ(run.manager.GetCurrent(), nullptr);
    EXPECT_EQ(run.cinematic->GetCollection().GetCamera(), nullptr);
    EXPECT_EQ(audio.GetMixState(), 0x5Au);
    // Twelve seconds pass the end of the sample. The background run therefore ends by itself and
    // sends its single event 3, although it never held a main slot.
    run.Run(12, 1.0f);
    EXPECT_EQ(run.log.Count(3), 1u);
    EXPECT_EQ(run.manager.GetMainCount(), 0);
}

TEST(EntityCinematic, DataItCannotPlayAbortsThePlay)
{
    testsupport::StderrLog log;
    CineBankRun capped(0, true);
    ASSERT_NE(capped.cinematic, nullptr);
    EXPECT_EQ(capped.cinematic->GetWorkBufferSlots(), 0u);
    EXPECT_FALSE(capped.cinematic->Play());
    // The capture has to end before the text can be searched, and it had to begin before the bank
    // was built and played.
    const std::string text = log.Stop();
    EXPECT_NE(text.find("Cinematic 'C_SAMPLE': no playable data (cin="), std::string::npos) << text;
    EXPECT_NE(text.find("buffer=0 bank="), std::string::npos) << text;
    // An aborted play still announces itself with 0 and closes with 2 and 3. It sends neither the
    // start events 10 and 5 nor the 9 that follows a normal stop, and it keeps no main slot.
    EXPECT_EQ(capped.log.events, (std::vector<int32_t>{0, 2, 3}));
    EXPECT_EQ(capped.manager.GetMainCount(), 0);

    // Without the manager a play is a stop.
    CineBankRun orphan(0);
    // Stopping the manager after the bank is loaded leaves a complete cinematic with nowhere to
    // register. Since nothing was playing, the stop that replaces the play sends no event.
    orphan.manager.Stop();
    EXPECT_FALSE(orphan.cinematic->Play());
    EXPECT_TRUE(orphan.log.events.empty());
}

TEST(EntityCinematic, LeavingCinematicModeGivesEveryValueBack)
{
    GSConfig config;
    GSAudio audio;
    MixerConfig mixer;
    mixer.name = "MixerCinematic";
    audio.AddMixer(mixer);
    GSVehicleSound vehicles;
    // A starting value other than the default is chosen so that the check after the stop can tell
    // a restored mask from a cleared one.
    vehicles.SetMutedCategories(0x01);
    MngSectorName sectorName;
    // The player's own label setting stays as it is; the labels' display switch goes off.
    PlayerLabelSettings labels;
    // The global points at a local, so it has to be cleared again before this test returns.
    gpPlayerLabelSettings = &labels;
    gPlayerLabelState.display[0] = true;
    MngWorld world;
    world.noCamera = 0;
    config.currentEffectSet.entries[0].flags = 0x1D;
    config.currentEffectSet.entries[1].flags = 0x02;
    // Of the car displays, those in use render for the cinematic.
    GSCarDisplay carDisplay;
    gpCarDisplay = &carDisplay;
    // Bike 3 is marked as in use and bike 2 is left alone, which gives the later checks one
    // display that must change and one that must not.
    carDisplay.GetPools().Bike(3).displayFlags |= VehicleBase::kDisplayInUse;

    CineBankRun run(EntityCinematic::kRecordMuteVehicles);
    // The player's car without its driving control while the cinematic plays.
    PhysicsVehicle vehicle;
    // The override does nothing: the test only needs the object's address, to see the pointer
    // taken away and then given back.
    struct NoControl : PhysicsDrivingControl {
        void ApplyDrivingInputs(PhysicsVehicle&) override {}
    } control;
    vehicle.drivingControl = &control;
    vehicle.inputs.inputMode = 3;
    run.service.playerVehicle = &vehicle;
    ASSERT_TRUE(run.cinematic->Play());
    EXPECT_EQ(vehicle.drivingControl, nullptr);
    EXPECT_EQ(vehicle.inputs.inputMode, 0);
    // The two entries show that flags are not simply cleared. 0x1D loses bits 2 to 4, keeps bit 0
    // and gains bit 1, giving 0x03, while 0x02 loses bit 1 and becomes 0.
    EXPECT_EQ(config.currentEffectSet.entries[0].flags, 0x03);
    EXPECT_EQ(config.currentEffectSet.entries[1].flags, 0x00);
    EXPECT_TRUE(audio.FindMixer("MixerCinematic")->on);
    EXPECT_EQ(vehicles.GetMutedCategories(), EntityCinematic::kMutedVehicleCategories);
    EXPECT_FALSE(sectorName.IsEnabled());
    EXPECT_TRUE(labels.labels);
    EXPECT_FALSE(gPlayerLabelState.display[0]);
    EXPECT_EQ(world.noCamera, 1);
    EXPECT_TRUE(carDisplay.GetPools().Bike(3).cinematicRendering);
    EXPECT_FALSE(carDisplay.GetPools().Bike(2).cinematicRendering);

    // Finishing now gives the values back inside this call, so the checks below need no manager
    // update in between.
    run.cinematic->Stop(true);
    EXPECT_EQ(vehicle.drivingControl, &control);
    EXPECT_EQ(vehicle.inputs.inputMode, 0); // not given back
    // The vehicle is declared after the run and is destroyed before it, so the service must let go
    // of the pointer here.
    run.service.playerVehicle = nullptr;
    EXPECT_FALSE(audio.FindMixer("MixerCinematic")->on);
    EXPECT_EQ(vehicles.GetMutedCategories(), 0x01u);
    EXPECT_TRUE(sectorName.IsEnabled());
    EXPECT_TRUE(labels.labels);
    EXPECT_TRUE(gPlayerLabelState.display[0]);
    EXPECT_EQ(world.noCamera, 0);
    EXPECT_TRUE(audio.transitionPending);
    gpPlayerLabelSettings = nullptr;
}

TEST(EntityCinematic, TheStreamOverrideGoesBackUnlessThePlayerHeldItItself)
{
    for (const bool playerHolds : {false, true}) {
        MngWorld world;
        world.noCamera = 1;
        CineBankRun run(0);
        // The world's switch is already 1 before the play. After the stop it is 1 again when the
        // player's override is 0, and becomes 0 when that override is 1.
        run.service.localPlayer.streamOverride = playerHolds ? 1 : 0;
        ASSERT_TRUE(run.cinematic->Play());
        EXPECT_EQ(world.noCamera, 1);
        run.cinematic->Stop(true);
        EXPECT_EQ(world.noCamera, playerHolds ? 0 : 1) << playerHolds;
    }
}

TEST(EntityCinematic, PlacementsComeFromSpotsMatricesAndPositions)
{
    // Spot 7 at (100, 5, -20) turned by its resident sector's placement; spot 8 at (30, 1, 40)
    // of a sector not resident; spot 9 is not in the world table.
    const std::vector<uint8_t> world =
        testsupport::WriteMainSpotTable({{7, "SPOTA", 100.0f, -20.0f, 0, false, 0, 0, 5.0f},
                                         {8, "SPOTB", 30.0f, 40.0f, 0, false, 0, 0, 1.0f}});
    // Spot 9 lives in a table of its own that is never given to the service, so its record is
    // readable but the search of the world table cannot find it.
    const std::vector<uint8_t> elsewhere = testsupport::WriteMainSpotTable({{9, "SPOTC", 1.0f, 1.0f}});
    testsupport::SectorSpotSpec turned;
    turned.key = 7;
    turned.rotation[0] = 0.3f;
    turned.rotation[1] = 1.2f;
    turned.rotation[2] = -0.5f;
    turned.position[0] = 999.0f; // the placement's own position is not the spot's
    const std::vector<uint8_t> placements = testsupport::WriteSectorSpots({turned});
    CineBankRun run(EntityCinematic::kRecordBackground);
    SpotTables& tables = run.service.GetSpotTables();
    // The tables hold raw pointers into the vectors above, which therefore have to outlive every
    // lookup. The counts are set by hand and must match the records written.
    tables.world.records = world.data();
    tables.world.count = 2;
    tables.sectors.slots[2].records = placements.data();
    tables.sectors.slots[2].count = 1;
    const uint8_t* present = tables.world.Record(0);
    const uint8_t* unplaced = tables.world.Record(1);
    const uint8_t* missing = elsewhere.data();
    Matrix44 turn;
    // The expected rotation comes from the same helper, so the cases check that the placement's
    // rotation reaches the root, not the formula behind it.
    SectorSpot::MakeRotation(turn, placements.data());
    const Matrix44 axes;
    struct Case {
        const char* what;
        const uint8_t* spot;
        float height;
        float expected[3];
        const Matrix44* rotation;
    } cases[] = {{"a spot of a resident sector", present, 2.0f, {100.0f, 7.0f, -20.0f}, &turn},
                 {"a spot of a sector not resident", unplaced, 0.0f, {30.0f, 1.0f, 40.0f}, &axes},
                 {"a spot missing from the table", missing, 2.0f, {0.0f, 2.0f, 0.0f}, &axes}};
    for (const Case& c : cases) {
        // The height is added to the spot's own: 5 + 2 = 7 for the first case. For the missing
        // spot it is added to the origin, giving (0, 2, 0), and the cinematic plays all the same.
        run.cinematic->PlayAtSpot(c.spot, c.height);
        EXPECT_TRUE(run.cinematic->IsPlaying()) << c.what;
        EXPECT_EQ(run.cinematic->GetSpot(), c.spot) << c.what;
        EXPECT_TRUE(run.cinematic->rootPlaced) << c.what;
        // The root is a 4x4 matrix stored by rows: elements 0 to 11 hold the three axis rows, and
        // 12 to 14 the translation.
        const float* root = run.cinematic->GetCollection().RootTransform();
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(root[12 + i], c.expected[i]) << c.what;
            EXPECT_FLOAT_EQ(run.cinematic->rootTranslation[i], c.expected[i]) << c.what;
        }
        for (int i = 0; i < 12; ++i)
            EXPECT_NEAR(root[i], c.rotation->Data()[i], 1e-6f) << c.what << " element " << i;
        // Each case must start from a stopped cinematic, otherwise IsPlaying could still be true
        // from the case before.
        run.cinematic->Stop(true);
    }
    // Guards the first case: were the rotation close to the identity, a placement that was ignored
    // would pass unnoticed.
    EXPECT_GT(std::abs(turn.row[0].x - 1.0f), 0.1f) << "the placement turns";
    Matrix44 matrix;
    EXPECT_FALSE(EntityCinematic::GetSpotMatrix(missing, matrix));
    EXPECT_FALSE(EntityCinematic::GetSpotMatrix(nullptr, matrix));
    EXPECT_TRUE(EntityCinematic::GetSpotMatrix(present, matrix));
    EXPECT_FLOAT_EQ(matrix.row[3].x, 100.0f);

    // A position places without playing; a matrix places and plays.
    run.cinematic->SetPlacementPosition({1.0f, 2.0f, 3.0f, 0.0f});
    EXPECT_FALSE(run.cinematic->IsPlaying());
    EXPECT_FLOAT_EQ(run.cinematic->GetCollection().RootTransform()[14], 3.0f);
    Matrix44 placed;
    placed.row[3] = {4.0f, 5.0f, 6.0f, 1.0f};
    // Both a spot and a matrix are given, and the matrix decides the place: the root's x is 4, not
    // the spot's 100.
    EXPECT_TRUE(run.cinematic->PlayAtPlacement(present, placed));
    EXPECT_TRUE(run.cinematic->IsPlaying());
    EXPECT_FLOAT_EQ(run.cinematic->GetCollection().RootTransform()[12], 4.0f);
}

TEST(EntityCinematic, CopiesRestartsAndDeactivation)
{
    CineBankRun run(EntityCinematic::kRecordSkippable, false, {0x51, 0x52, 0x53});
    EXPECT_EQ(run.cinematic->FindResourceKeyIndex(0x52), 1);
    EXPECT_EQ(run.cinematic->FindResourceKeyIndex(0x99), -1);

    // A copy (as a life set makes) finds the bank's block again once instantiated.
    std::unique_ptr<Entity> made(run.cinematic->Clone());
    // Clone returns a base Entity, so the cast also proves that the copy has the full cinematic
    // type. The owning pointer is declared after the run, so the copy is gone before the bank and
    // log it refers to.
    auto* copy = dynamic_cast<EntityCinematic*>(made.get());
    ASSERT_NE(copy, nullptr);
    // The copy carries over its flags, bank and listener but not the work buffer. Instantiate has
    // to come before Play to supply the block and the buffer.
    EXPECT_EQ(copy->GetWorkBufferSlots(), 0u);
    EXPECT_TRUE(copy->IsSkippable());
    EXPECT_EQ(copy->scenarioBank, &run.bank);
    EXPECT_EQ(copy->listener, &run.log);
    copy->Instantiate();
    EXPECT_EQ(copy->GetDataBlock(), run.cinematic->GetDataBlock());
    EXPECT_GT(copy->GetWorkBufferSlots(), 0u);
    // Playing resolves the resource keys. The absent list still takes three places, so the total
    // is 3 x 3 = 9 and not 6.
    ASSERT_TRUE(copy->Play());
    // Three lists of three: the main list, no "w" list, and the "whh" list.
    EXPECT_EQ(copy->GetResolvedResources().size(), 9u);
    EXPECT_EQ(run.manager.GetMainCount(), 1);

    // A restart while playing goes back to the beginning and keeps playing.
    run.Run(2, 1.0f);
    run.log.events.clear();
    // Set by hand so that the check below shows the restart clearing it.
    copy->paused = true;
    copy->Restart();
    EXPECT_FLOAT_EQ(copy->currentTime, 0.0f);
    EXPECT_FALSE(copy->paused);
    EXPECT_TRUE(copy->IsPlaying());
    // A restart is not a stop followed by a play, which would have sent events such as 2, 3 and 0
    // again.
    EXPECT_TRUE(run.log.events.empty());

    // Deactivation stops it and drops its data until the next instantiation.
    copy->Deactivate();
    EXPECT_FALSE(copy->IsPlaying());
    EXPECT_EQ(copy->GetDataBlock(), nullptr);
    EXPECT_EQ(copy->GetWorkBufferSlots(), 0u);
    EXPECT_EQ(run.manager.GetMainCount(), 0);
    copy->Instantiate();
    EXPECT_TRUE(copy->Play());
    copy->Stop(true);
}

// The roadside character's marker, a live copy of the mode, hides and shows with the others.
TEST(EntityCinematic, SpotMeshesOfTheModeHideAndShow)
{
    GSScenaric service;
    MngActorWorld actors;
    struct SpotMeshEntity {
        // The type code is the first four bytes of the record. The entity points at this array
        // inside the same object, so the struct must not be copied or moved once built.
        uint8_t recordBytes[52] = {};
        Entity entity;
        // Taking an array of five lets the compiler insist on exactly four letters and a
        // terminator.
        explicit SpotMeshEntity(const char (&code)[5])
        {
            const uint32_t type = EntityCodeOf(code);
            std::memcpy(recordBytes, &type, 4);
            entity.record = recordBytes;
        }
    } meshEntity("SPTM"), propEntity("_ACT");
    Entity* mesh = &meshEntity.entity;
    Entity* prop = &propEntity.entity;
    ASSERT_TRUE(actors.AddEntity(mesh));
    ASSERT_TRUE(actors.AddEntity(prop));
    const uint32_t shown = Entity::kStateVisible | Entity::kStateActive;

    SetSpotMeshesVisible(false);
    EXPECT_EQ(mesh->state & shown, 0u);
    EXPECT_EQ(prop->state & shown, shown); // not a spot mesh
    SetSpotMeshesVisible(true);
    EXPECT_EQ(mesh->state & shown, shown);
    // The entities are declared after the actor world and are destroyed before it, so they have to
    // be taken out while they still exist.
    actors.RemoveEntity(mesh);
    actors.RemoveEntity(prop);
}

TEST(EntityCinematic, CopyModeActsOnLiveCopiesDestroyedAtTheStop)
{
    // A live copy needs three things at once: copy mode, a scene mode, and a prop that is not a
    // fan. Each of the last three rows breaks one of them and expects the bank's entity to act
    // instead.
    const struct {
        const char* what;
        bool copyMode, sceneMode;
        const char* propName;
        bool copied;
    } cases[] = {
        {"copy mode", true, true, "Crate", true},
        {"bank entities", false, true, "Crate", false},
        {"no scene mode", true, false, "Crate", false},
        {"a fan", true, true, "VENTILO_1", false},
    };
    for (const auto& c : cases) {
        // The scene is declared before the run so that it outlives it, and it is built afresh for
        // each row so that no actor carries over.
        std::optional<GameModeScene> scene;
        if (c.sceneMode)
            scene.emplace();
        CineBankRun run(0, false, {}, c.propName);
        ASSERT_NE(run.cinematic, nullptr) << c.what;
        const Entity* bankProp = run.bank.FindEntityByKey(kCinePropKey);
        ASSERT_NE(bankProp, nullptr) << c.what;
        // The mode has to be set before Play, which is when the actor slots receive their
        // entities.
        run.cinematic->GetCollection().SetCopyMode(c.copyMode);
        ASSERT_TRUE(run.cinematic->Play()) << c.what;
        const CinResCollection& collection = run.cinematic->GetCollection();
        const CinActorSlot* slot = nullptr;
        for (int32_t i = 0; i < collection.GetActorCount(); ++i)
            if (std::strcmp(collection.GetActor(i).name, c.propName) == 0)
                slot = &collection.GetActor(i);
        ASSERT_NE(slot, nullptr) << c.what;
        const auto* acting = dynamic_cast<const Entity*>(slot->entity);
        const MngActor* live = scene ? &scene->GetActors() : nullptr;
        EXPECT_EQ(slot->spawned, c.copied) << c.what;
        if (c.copied) {
            ASSERT_NE(acting, nullptr) << c.what;
            EXPECT_NE(acting, bankProp) << c.what;
            EXPECT_EQ(acting->templateEntity, bankProp) << c.what;
            // The scene must hold the copy and nothing else. The const_cast only makes the types
            // match for the comparison.
            EXPECT_EQ(live->Entities(), std::vector<Entity*>{const_cast<Entity*>(acting)}) << c.what;
        } else {
            EXPECT_EQ(acting, bankProp) << c.what;
            if (live) {
                EXPECT_EQ(live->GetEntityCount(), 0u) << c.what;
            }
        }
        // The end of the run destroys the copy in the scene's actors; the template stays.
        run.Run(25, 0.5f);
        // 25 x 0.5 = 12.5 seconds, well past the end at 10. The copy is destroyed by then, so the
        // acting pointer must not be followed from here on.
        ASSERT_TRUE(run.cinematic->IsFinished()) << c.what;
        if (live) {
            EXPECT_EQ(live->GetEntityCount(), 0u) << c.what;
        }
        EXPECT_EQ(run.bank.FindEntityByKey(kCinePropKey), bankProp) << c.what;
    }
}

TEST(EntityCinematic, BorrowedEntitiesAreSeenAgainAsBeforeTheCinematic)
{
    // The timeline shows the prop; the end gives it back hidden, no longer driven. Without
    // a scene mode nothing is given back.
    for (const bool sceneMode : {true, false}) {
        std::optional<GameModeScene> scene;
        if (sceneMode)
            scene.emplace();
        CineBankRun run(0, false, {}, "Crate", {.propType = testsupport::EntityTypeCode("_ENT")});
        ASSERT_NE(run.cinematic, nullptr);
        Entity* prop = run.bank.FindEntityByKey(kCinePropKey);
        ASSERT_NE(prop, nullptr);
        // Hidden before the play, so that the prop being visible afterwards can only come from the
        // cinematic.
        prop->SetVisible(false);
        ASSERT_TRUE(run.cinematic->Play());
        EXPECT_TRUE(prop->IsVisible()) << sceneMode;
        EXPECT_TRUE(prop->HasBegunCinematic()) << sceneMode;
        run.Run(25, 0.5f);
        ASSERT_TRUE(run.cinematic->IsFinished());
        // With a scene the prop returns to hidden. Without one it stays as the timeline left it,
        // visible, though in both cases it is no longer driven.
        EXPECT_EQ(prop->IsVisible(), !sceneMode);
        EXPECT_FALSE(prop->HasBegunCinematic()) << sceneMode;
    }
}

TEST(EntityCinematic, TheListenerEntityHearsWhileItPlays)
{
    GSAudio audio;
    for (const bool withListener : {true, false}) {
        CineBankRun run(0, false, {}, nullptr, {.listener = withListener});
        ASSERT_NE(run.cinematic, nullptr);
        const CinResCollection& collection = run.cinematic->GetCollection();
        EXPECT_EQ(collection.IsStreamAnchored(), withListener);
        ASSERT_TRUE(run.cinematic->Play());
        // The ears leave the camera only while a listener entity is bound, and the end of the run
        // hands them back.
        EXPECT_EQ(audio.listenerFollowsCamera, !withListener);
        if (withListener) {
            ASSERT_NE(collection.GetListenerEntity(), nullptr);
            EXPECT_EQ(collection.GetListenerEntity()->name, "Mic");
            // The listener takes the position of "Mic", (5, 6, 7), during Play itself; no update
            // has run yet.
            EXPECT_FLOAT_EQ(gAudioListener.position[0], 5.0f);
            EXPECT_FLOAT_EQ(gAudioListener.position[2], 7.0f);
        }
        run.Run(25, 0.5f);
        ASSERT_TRUE(run.cinematic->IsFinished());
        EXPECT_TRUE(audio.listenerFollowsCamera);
        EXPECT_EQ(collection.GetListenerEntity(), nullptr);
    }
}

TEST(EntityCinematic, AnAvatarLeavesTheCinematicByItsKind)
{
    CineBankRun run(0);
    ASSERT_NE(run.cinematic, nullptr);
    CinematicVoiceEmitter line;
    const struct {
        const char* what;
        int32_t kind;
        bool stillReferenced, followUp, skipped;
        bool begun, postureKept, followUpPlays;
    } cases[] = {
        {"driver still held", EntityAvatar::kKindPlayerDriver, true, false, false, true, true, false},
        {"driver let go", EntityAvatar::kKindPlayerDriver, false, false, false, false, false, false},
        {"driver skipped", EntityAvatar::kKindPlayerDriver, false, false, true, false, false, false},
        {"character with a follow-up", EntityAvatar::kKindAny, false, true, false, false, true, true},
        {"character skipped", EntityAvatar::kKindAny, false, true, true, false, true, false},
    };
    for (const auto& c : cases) {
        EntityDriver avatar;
        avatar.SetKind(c.kind);
        avatar.SetPostureMode(2);
        // Driving and the begun flag both start false, so any true value checked below must have
        // been set by the way out of the cinematic.
        avatar.SetDriving(false);
        avatar.voiceEmitter = &line;
        avatar.SetCinematicBegun(false);
        // A skip goes through OnCinematicStop, which takes no follow-up. That is why the skipped
        // character's follow-up does not play although its row has one.
        if (c.skipped)
            avatar.OnCinematicStop();
        else
            avatar.OnCinematicEnd(c.stillReferenced, c.followUp ? run.cinematic : nullptr);
        EXPECT_EQ(avatar.voiceEmitter, nullptr) << c.what;
        EXPECT_EQ(avatar.HasBegunCinematic(), c.begun) << c.what;
        EXPECT_EQ(avatar.avatarMode, c.postureKept ? 2u : 0u) << c.what;
        EXPECT_EQ(avatar.IsDriving(), c.kind == EntityAvatar::kKindPlayerDriver) << c.what;
        EXPECT_EQ(run.cinematic->IsPlaying(), c.followUpPlays) << c.what;
        // Ends a follow-up started by this row, so the next row's IsPlaying check starts from
        // false.
        run.cinematic->Stop(true);
    }
    // A passenger leaves its car.
    CarState car;
    EntityAvatarPassenger passenger;
    passenger.AttachToCar(&car);
    passenger.SeatRiding();
    // The link runs both ways, car to passenger and passenger to car. Both ends are checked
    // afterwards, since one left behind would point at an avatar no longer in the car.
    car.passenger = &passenger;
    passenger.OnCinematicEnd(false, nullptr);
    EXPECT_EQ(car.passenger, nullptr);
    EXPECT_EQ(passenger.carState, nullptr);
    EXPECT_FALSE(passenger.IsSeated());
}
