// The police manager: the radio's rules and dialogues (voice files in a temporary game folder,
// played through the cop client of an audio service on the fake output), the road-block book,
// the fines and the command guard with its popup, and the arrest with its two cinematics.
#include "ai/ai_config.h"
#include "ai/ai_cop_manager.h"
#include "ai/gs_ai.h"
#include "audio/gs_audio.h"
#include "audio/implementation/ka_audio_stream.h"
#include "database/car_physics_row.h"
#include "database/gs_database.h"
#include "filesystem/file_settings.h"
#include "filesystem/gs_file.h"
#include "flash/mng_fade.h"
#include "game/cinematic/mng_cinematics.h"
#include "game/gm_base.h"
#include "game/mechanism/mechanism_career.h"
#include "game/mechanism/mechanism_hud_movie.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_resources.h"
#include "gs_timer.h"
#include "physics/fade_requests.h"
#include "physics/vehicle/physics_vehicle.h"
#include "platform/case_insensitive_path.h"
#include "platform/file_system.h"
#include "player_data/gs_player_data.h"
#include "player_data/player_save.h"
#include "player_data/player_statistics.h"
#include "player_data/saved_driver.h"
#include "road_network_fixture.h"
#include "support/ai_pool_cars.h"
#include "support/audible_client.h"
#include "support/cinematic_writer.h"
#include "support/fake_audio_backend.h"
#include "support/temp_dir.h"
#include "support/test_deadline.h"
#include "support/wav_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// The rows the radio and the road block read: brands and bikes by car id, and the police car.
struct CopTestRows : VehicleRowSource {
    // Brand entries and physics rows are separate maps, so a car can have one without the other
    // and each lookup misses on its own with null. Map nodes stay put, so a pointer handed out
    // survives later inserts but not an erase or clear of its row.
    std::map<uint32_t, VehicleEntry> entries;
    std::map<uint32_t, CarPhysicsRow> rows;
    std::set<uint32_t> bikes;
    const CarPhysicsRow* FindCar(uint32_t carId) override
    {
        auto it = rows.find(carId);
        return it == rows.end() ? nullptr : &it->second;
    }
    const VehicleEntry* FindVehicle(uint32_t carId) override
    {
        auto it = entries.find(carId);
        return it == entries.end() ? nullptr : &it->second;
    }
    // Only the row comes in, not the car id, so it is compared by address with the row of each
    // listed bike. A car therefore needs a row in rows as well as its id in bikes; SetUp gives car
    // 7 one for this reason.
    bool IsBike(const CarPhysicsRow* row) override
    {
        for (const uint32_t id : bikes)
            if (FindCar(id) == row)
                return true;
        return false;
    }
};

class AiCopManagerTest : public testsupport::FakeAudioEngineTest {
protected:
    // The base engine is set up first and each global is copied before it is changed, so that
    // TearDown can put back what the next test expects.
    void SetUp() override
    {
        FakeAudioEngineTest::SetUp();
        savedConfig_ = gAiConfig;
        savedFolder_ = platform::GetCurrentFolder();
        // Voice paths such as Sound/Voices/us/... are relative, so the current folder has to be
        // the temporary one. The path cache is cleared with each change of folder, since its
        // entries could come from the folder before.
        ASSERT_TRUE(platform::SetCurrentFolder(dir.Path().c_str()));
        platform::ClearCaseInsensitivePathCache();
        savedSettings_ = GetFileServiceSettings();
        GetFileServiceSettings().resPath = "";
        ASSERT_TRUE(file_.Init(nullptr));
        SetVehicleRowSource(&rows_);
        CarPhysicsRow police;
        // The width is in millimetres: 2000 is the 2 m that the road-block test multiplies by 3.2
        // for its road.
        police.width = 2000;
        rows_.rows[AiCopMng::kPoliceCarId] = police;

        ai_ = std::make_unique<GSAI>();
        mode_ = std::make_unique<GameMode>();
        // Fines are charged in mode 1; the fine test switches to mode 5 to see the total fall to
        // 0.
        mode_->SetModeId(1);
        player_ = testsupport::AiPoolCars::ClaimLocalPlayerCar(*carStates_);
        player_->carId = 7;
        rows_.rows[7] = CarPhysicsRow{};
        // A line that has never been played reads as last played at 0. Starting the clock at 100
        // puts that well over 30 s ago, so a first request is not refused as a repeat.
        ai_->gameTime = 100.0f;
    }
    void TearDown() override
    {
        // The manager lives inside ai_, so it is released while ai_ and the audio service still
        // exist. The pool cars also go before ai_, whose pool they were added to.
        Cops().Release();
        cars_.cars.clear();
        mode_.reset();
        ai_.reset();
        carStates_.reset();
        SetVehicleRowSource(nullptr);
        file_.Release();
        GetFileServiceSettings() = savedSettings_;
        platform::SetCurrentFolder(savedFolder_.c_str());
        platform::ClearCaseInsensitivePathCache();
        audio_.reset();
        gAiConfig = savedConfig_;
        FakeAudioEngineTest::TearDown();
    }

    // The audio service with the cop client; the manager installed on it.
    void InstallWithAudio()
    {
        // Install looks up the cop client, so the service and its "ClientVoiceCop" must exist
        // before it. The two assertions catch a wrong order here instead of in a later test that
        // would only hear silence.
        audio_ = std::make_unique<GSAudio>();
        ASSERT_TRUE(audio_->Init(nullptr));
        testsupport::AddAudibleClient(*audio_, "ClientVoiceCop", "Output");
        Cops().Install();
        ASSERT_NE(Cops().voiceClient, nullptr);
        ASSERT_NE(Cops().GetVoiceSlot().stream, nullptr);
    }
    void WriteVoice(int32_t voice)
    {
        testsupport::WavSpec wav;
        // A constant level instead of zeros, so that a test can tell from the peak of the mix that
        // the line is really being heard.
        wav.samples.assign(4800, 8000);
        const std::vector<uint8_t> image = testsupport::WriteWav(wav);
        dir.WriteFile(std::string("Sound/Voices/us/") + AiCopMng::VoiceFileName(voice), image.data(), image.size());
    }
    void WaitLoaded()
    {
        // The predicate pumps the file service itself, because the completion that ends the
        // loading state is handed over from there. It also waits for the service to go idle, so no
        // request is left running behind the slot.
        testsupport::WaitUntil("the end of the voice's load", [this] {
            file_.Pump();
            return !Cops().GetVoiceSlot().loading && !file_.IsBusy();
        }, std::chrono::milliseconds(1));
    }
    AiCopMng& Cops() { return ai_->copManager; }
    void SetNow(float now) { ai_->gameTime = now; }
    // The line the last event started: the one whose last start is now, -1 when none.
    int32_t PlayedNow() const
    {
        // The exact float comparison works because a start is stamped with the game time
        // unchanged. If two lines started at the same time the lower index wins, so tests that use
        // this move the clock between events.
        for (int32_t v = 0; v < AiCopMng::kVoiceCount; ++v)
            if (ai_->copManager.LastPlayed(v) == ai_->gameTime)
                return v;
        return -1;
    }

    AiConfig savedConfig_;
    std::string savedFolder_;
    FileServiceSettings savedSettings_;
    GSFile file_;
    // The global row source points at this member, so TearDown clears that pointer before the
    // fixture is destroyed.
    CopTestRows rows_;
    std::unique_ptr<GSAudio> audio_;
    // Created with the fixture, since SetUp claims the player's car from it; player_ is a plain
    // pointer that must not be used once this is reset.
    std::unique_ptr<GSCarState> carStates_ = std::make_unique<GSCarState>();
    std::unique_ptr<GSAI> ai_;
    std::unique_ptr<GameMode> mode_;
    CarState* player_ = nullptr;
    testsupport::AiPoolCars cars_;
};

TEST_F(AiCopManagerTest, TheVoiceTableAndTheBrandKeys)
{
    EXPECT_STREQ(AiCopMng::VoiceFileName(0), "V_F_Police_Dispatcher_001.wav");
    EXPECT_STREQ(AiCopMng::VoiceFileName(45), "V_F_Police_Dispatcher_046.wav");
    EXPECT_STREQ(AiCopMng::VoiceFileName(46), "V_M_Police_Car1_001.wav");
    // Index and file number part ways from 46 on, where the speakers are interleaved: index 45 is
    // dispatcher file 046, but 49 is 048 and 75 is 056.
    EXPECT_STREQ(AiCopMng::VoiceFileName(49), "V_F_Police_Dispatcher_048.wav");
    EXPECT_STREQ(AiCopMng::VoiceFileName(58), "V_M_Police_Car3_002.wav");
    EXPECT_STREQ(AiCopMng::VoiceFileName(75), "V_F_Police_Dispatcher_056.wav");
    EXPECT_STREQ(AiCopMng::VoiceFileName(76), "V_M_Police_Car1_010.wav");
    EXPECT_STREQ(AiCopMng::VoiceFileName(80), "V_M_Police_Car2_008.wav");
    EXPECT_STREQ(AiCopMng::VoiceFileName(93), "V_M_Police_Car3_011.wav");
    // 94 is the first index past the table and gives null, so a caller has to check before
    // building a path from the name.
    EXPECT_EQ(AiCopMng::VoiceFileName(94), nullptr);
    EXPECT_EQ(AiCopMng::BrandVoice("FERRARI"), 13);
    EXPECT_EQ(AiCopMng::BrandVoice("Wiesmann"), 40);
    // -1 means that no line names the brand; the brand event then falls back to the general car or
    // bike line.
    EXPECT_EQ(AiCopMng::BrandVoice("WIESMANN"), -1) << "compared exactly";
    EXPECT_EQ(AiCopMng::BrandVoice("YES"), 42);
}

// Event 0 takes the brand's own line when there is one, on a bike too ("AC" gives 0). Only an
// unknown brand looks at the kind of vehicle: 43 for a car, 44 for a bike. No voice file is
// written, since a line's start is stamped even if it cannot be loaded.
TEST_F(AiCopManagerTest, TheBrandLineNamesTheWantedCar)
{
    Cops().enabled = true;
    struct Case {
        const char* brand;
        bool bike;
        int32_t voice;
    } cases[] = {{"FERRARI", false, 13}, {"NOBODY", false, 43}, {"NOBODY", true, 44}, {"AC", true, 0}};
    float now = 100.0f;
    for (const Case& c : cases) {
        rows_.entries[7].brandName = c.brand;
        rows_.bikes.clear();
        if (c.bike)
            rows_.bikes.insert(7);
        // 40 s is more than the 30 s repeat limit, and it gives every case a time of its own, so
        // PlayedNow cannot pick up the line of the case before.
        now += 40.0f;
        SetNow(now);
        Cops().PlayVoiceEvent(0);
        EXPECT_EQ(PlayedNow(), c.voice) << c.brand << c.bike;
    }
}

TEST_F(AiCopManagerTest, ALineDoesNotRestartWithinThirtySecondsAndTheClockGoingBackKeepsItsAge)
{
    Cops().enabled = true;
    Cops().PlayVoiceEvent(6); // 61
    EXPECT_FLOAT_EQ(Cops().LastPlayed(61), 100.0f);
    SetNow(101.0f);
    Cops().PlayVoiceEvent(5); // 60: the slot's voice is another one now
    EXPECT_FLOAT_EQ(Cops().LastPlayed(60), 101.0f);
    SetNow(110.0f);
    Cops().PlayVoiceEvent(6);
    EXPECT_FLOAT_EQ(Cops().LastPlayed(61), 100.0f);
    // 131 - 100 = 31 s, just past the limit, so the line may start again and is stamped anew.
    SetNow(131.0f);
    Cops().PlayVoiceEvent(6);
    EXPECT_FLOAT_EQ(Cops().LastPlayed(61), 131.0f);

    // Played 5 s before the clock goes back by 10 s: still 5 s ago.
    Cops().Update(136.0f, 0.016f);
    // The clock drops from 136 to 126, so the stamps move back by the same 10 s: 131 becomes 121,
    // and 126 - 121 is still 5. Unmoved, the stamp would lie in the future and the line's age
    // would be negative.
    Cops().Update(126.0f, 0.016f);
    EXPECT_FLOAT_EQ(126.0f - Cops().LastPlayed(61), 5.0f);
}

TEST_F(AiCopManagerTest, WithVoicesOffARoadBlockRequestIsAuthorisedAtOnce)
{
    gAiConfig.PoliceVoicesEnabled = false;
    Cops().enabled = true;
    // Event 4 is the road-block request. With voices off there is no spoken line to wait for, so
    // the authorisation has to come from the call itself or the road block would never be set up.
    Cops().PlayVoiceEvent(4);
    EXPECT_TRUE(Cops().roadBlockAuthorised);
    EXPECT_EQ(PlayedNow(), -1);
    // Disabled, nothing at all.
    Cops().roadBlockAuthorised = false;
    // The enabled flag is stronger than the voice setting: a disabled manager ignores the event
    // and does not authorise either.
    Cops().enabled = false;
    Cops().PlayVoiceEvent(4);
    EXPECT_FALSE(Cops().roadBlockAuthorised);
}

TEST_F(AiCopManagerTest, ChaseChatterDrawsFromTheLinesOfTheChasingCars)
{
    Cops().enabled = true;
    for (const int32_t chasing : {1, 3}) {
        player_->infringement.chasingCount = chasing;
        std::set<int32_t> used;
        float now = 1000.0f * float(chasing);
        // The line is drawn at random, so it takes many draws for each allowed line to turn up.
        // Comparing whole sets then shows both that none is missing and that no line of a car that
        // isn't chasing slips in.
        for (int32_t i = 0; i < 300; ++i) {
            // One second over the repeat limit, so the line just played may be drawn again.
            now += 31.0f;
            SetNow(now);
            Cops().PlayVoiceEvent(10);
            // A draw may start nothing, in which case PlayedNow gives -1 and the round is not
            // counted.
            if (const int32_t v = PlayedNow(); v >= 0)
                used.insert(v);
        }
        if (chasing == 1)
            EXPECT_EQ(used, (std::set<int32_t>{76, 79, 82}));
        else
            EXPECT_EQ(used, (std::set<int32_t>{76, 77, 78, 79, 80, 81, 82, 83, 84}));
        // The manager keeps one time for chatter as a whole; it must equal the newest stamp among
        // the nine lines.
        float latest = 0.0f;
        for (int32_t v = 76; v <= 84; ++v)
            latest = std::max(latest, Cops().LastPlayed(v));
        EXPECT_FLOAT_EQ(Cops().lastChatterTime, latest) << "chatter stamps the chatter time";
    }
}

TEST_F(AiCopManagerTest, AMissingLineLogsItsPathAndTheDialogueGoesOn)
{
    Cops().enabled = true;
    player_->infringement.chasingCount = 1;
    // Event 1 is a dialogue: 46 or 47 opens it and 48 or 49 answers. Neither file exists, so both
    // parts fail within this one call and carry the same stamp of 100.
    Cops().PlayVoiceEvent(1);
    // The opening line is drawn at random, so the stamps tell which of the two it was and which
    // path the log must name.
    const int32_t first = Cops().LastPlayed(46) == 100.0f ? 46 : 47;
    ASSERT_FLOAT_EQ(Cops().LastPlayed(first), 100.0f);
    EXPECT_TRUE(Logged(std::string("Failed to play police voice 'Sound/Voices/us/") + AiCopMng::VoiceFileName(first) + "'"));
    EXPECT_TRUE(Cops().LastPlayed(48) == 100.0f || Cops().LastPlayed(49) == 100.0f) << "48 or 49 follows";
    EXPECT_FALSE(Cops().GetVoiceSlot().loading);
}

TEST_F(AiCopManagerTest, ALanguageCodeThatIsNotTwoLettersFailsTheLineAsAMissingFile)
{
    GSPlayerData playerData;
    // The player data registers itself as the global on construction, and the voice path takes its
    // language from there.
    ASSERT_EQ(gpPlayerData, &playerData);
    Cops().enabled = true;
    WriteVoice(61);
    // The code becomes a folder name in the path. "u/" has the right length but not two letters,
    // and "usa" is letters but too long; each gives an empty path just as "../../x" does.
    for (const char* code : {"../../x", "u/", "usa"}) {
        playerData.SetLanguage(code);
        EXPECT_EQ(AiCopMng::VoicePath(61), "") << code;
    }
    playerData.SetLanguage("us");
    EXPECT_EQ(AiCopMng::VoicePath(61), "Sound/Voices/us/V_M_Police_Car1_006.wav");
    playerData.SetLanguage("../");
    Cops().PlayVoiceEvent(6);
    // With no path to report, the log names the bare file instead.
    EXPECT_TRUE(Logged("Failed to play police voice 'V_M_Police_Car1_006.wav'"));
    EXPECT_EQ(Cops().GetVoiceSlot().buffer, nullptr);
    // The player data is a local that dies with this test, while the fixture's TearDown runs
    // later; the global must not still point at it.
    gpPlayerData = nullptr;
}

TEST_F(AiCopManagerTest, ALineAskedWhileTheSlotHoldsABufferIsDroppedButTheRoadBlockLinesAuthorise)
{
    InstallWithAudio();
    WriteVoice(61);
    Cops().enabled = true;
    Cops().PlayVoiceEvent(6);
    // The file service has not been pumped yet, so the read is still under way: the slot already
    // owns its buffer and counts as taken.
    EXPECT_TRUE(Cops().GetVoiceSlot().loading);
    EXPECT_NE(Cops().GetVoiceSlot().buffer, nullptr);
    SetNow(101.0f);
    Cops().PlayVoiceEvent(5);
    // A dropped line is not stamped, so it keeps the 0 of a line never played and can be asked for
    // again without the 30 s wait.
    EXPECT_FLOAT_EQ(Cops().LastPlayed(60), 0.0f);
    // The request's own line, 58, is dropped as well, but the authorisation must not be lost with
    // it: no later line would bring it.
    Cops().PlayVoiceEvent(4);
    EXPECT_FLOAT_EQ(Cops().LastPlayed(58), 0.0f);
    EXPECT_TRUE(Cops().roadBlockAuthorised);
    WaitLoaded();
    // The sample exists only once the load is complete; from then on the stream plays it.
    EXPECT_NE(Cops().GetVoiceSlot().sample, nullptr);
    EXPECT_EQ(Cops().GetVoiceSlot().stream->GetState(), kaAudioStreamEntry::kPlaying);
    // The mixed output carries the line.
    const std::vector<float> mixed = MixFrames(1024);
    float peak = 0.0f;
    for (const float s : mixed)
        peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.01f);
}

TEST_F(AiCopManagerTest, AFailedReadFreesTheSlotAndTheDialogueGoesOn)
{
    InstallWithAudio();
    WriteVoice(46);
    WriteVoice(47);
    Cops().enabled = true;
    player_->infringement.chasingCount = 1;
    // A status other than read, and a read that failed.
    struct Case {
        // Status and success are checked separately: the first case has a good success flag with
        // the wrong status, the second the right status with a failed read. Either one alone has
        // to count as a failure.
        int32_t status, success;
    } cases[] = {{2, 1}, {GSFile::kRequestDone, 0}};
    for (const Case& c : cases) {
        // The clock stays at 100 for both cases, so the stamps of the first would block the same
        // lines in the second. Reset clears them, and enabled is set again after it.
        Cops().Reset();
        Cops().enabled = true;
        Cops().PlayVoiceEvent(1);
        ASSERT_TRUE(Cops().GetVoiceSlot().loading) << c.status;
        // The read is taken away and its completion reports the failure.
        file_.CancelOrWait(&Cops());
        Cops().OnVoiceLoaded(c.status, c.success, Cops().GetVoiceSlot().request);
        EXPECT_FALSE(Cops().GetVoiceSlot().loading) << c.status;
        EXPECT_TRUE(Cops().LastPlayed(48) == 100.0f || Cops().LastPlayed(49) == 100.0f) << "48 or 49 follows";
        // The follow-up line is missing: the slot holds nothing and the radio can speak again.
        EXPECT_EQ(Cops().GetVoiceSlot().buffer, nullptr) << c.status;
        Cops().PlayVoiceEvent(6);
        EXPECT_FLOAT_EQ(Cops().LastPlayed(61), 100.0f) << c.status;
    }
}

// Road blocks need a road network but no radio, so this fixture builds on the network test and
// takes over only the row source and the player's car.
class AiCopRoadBlockTest : public RoadNetworkTest {
protected:
    AiCopRoadBlockTest()
    {
        SetVehicleRowSource(&rows_);
        CarPhysicsRow police;
        police.width = 2000;
        rows_.rows[AiCopMng::kPoliceCarId] = police;
        player_ = testsupport::AiPoolCars::ClaimLocalPlayerCar(*carStates_);
    }
    // A derived destructor runs before that of its base, so the cars leave the pool while the AI
    // that owns it is still alive.
    ~AiCopRoadBlockTest() override
    {
        cars_.cars.clear();
        SetVehicleRowSource(nullptr);
    }
    CopTestRows rows_;
    std::unique_ptr<GSCarState> carStates_ = std::make_unique<GSCarState>();
    CarState* player_ = nullptr;
    testsupport::AiPoolCars cars_;
};

TEST_F(AiCopRoadBlockTest, ARoadOfThreePointTwoPoliceWidthsNeedsThreeCars)
{
    testsupport::RoadNetworkSpec spec = testsupport::DeadEndNetwork();
    spec.profiles = {testsupport::RoadLaneProfileSpec{}};
    // 3.2 police cars of 2 m make a road 6.4 m wide. Only whole cars count, so the need is 3.
    spec.profiles[0].width = 3.2f * 2.0f;
    Bind(spec);
    AiRoadPos position = AiRoadPos::Empty();
    position.SetAtRoadStart(Road(1), true);
    player_->motion.worldTransform.row[3] = Vec4{100.0f, 0.0f, 100.0f, 1.0f};
    AiCopMng& cops = Ai().copManager;
    // Both flags are set by hand, as after a request that the radio has answered; without the
    // authorisation no position would be given out.
    cops.roadBlockRequested = cops.roadBlockAuthorised = true;
    EXPECT_EQ(cops.SetRoadBlockPosition(position), 3);
    // The next lateral place after the first and after the second car. There is none after the
    // third, as the block is complete by then.
    const float expected[] = {0.0f, 0.66f};
    for (int32_t n = 1; n <= 3; ++n) {
        cars_.Add(Ai().pool, AiVehicle::kKindRoadBlock);
        // Update counts the road-block cars in the pool and sets the place for the next one, so it
        // has to run after each car is added. The update that sees the third car closes the
        // request and clears need and place.
        cops.Update(100.0f + float(n), 0.016f);
        EXPECT_EQ(cops.roadBlockCarCount, n);
        if (n < 3) {
            EXPECT_FLOAT_EQ(cops.roadBlockNextLateral, expected[n - 1]) << n;
            EXPECT_TRUE(cops.roadBlockRequested) << n;
        }
    }
    EXPECT_EQ(cops.roadBlockCarsNeeded, 0) << "ended at the third car";
    EXPECT_FALSE(cops.roadBlockRequested);
    EXPECT_FLOAT_EQ(cops.roadBlockNextLateral, AiCopMng::kNoLateral);
    AiRoadPos out;
    EXPECT_FALSE(cops.GetRoadBlockPosition(&out)) << "no longer authorised: emptied";

    // Without the police car's row the need is 0, after the assertion.
    rows_.rows.clear();
    // Setting the position again works out the need from the police car's row, so a missing row
    // must give 0 and not a count based on no width.
    EXPECT_EQ(cops.SetRoadBlockPosition(position), 0);
}

TEST_F(AiCopRoadBlockTest, TheArrestedCarIsPulledOverToTheRightHandEdgeOfItsTravelDirection)
{
    Bind(testsupport::DeadEndNetwork()); // the writer's 8 m profile
    AiRoadPos start = AiRoadPos::Empty();
    // An empty span has no road whose width could be used, so the answer is the "no lateral"
    // value.
    EXPECT_FLOAT_EQ(AiCopMng::PullOverLateral(start, 2.0f), AiCopMng::kNoLateral);
    // (half the car + 1 m) over half the road: 2 m of 4 m.
    start.SetAtRoadStart(Road(1), true);
    EXPECT_FLOAT_EQ(AiCopMng::PullOverLateral(start, 2.0f), 0.5f);
    start.SetAtRoadStart(Road(1), false);
    // The lateral is measured across the road in the road's own direction. Driving against it puts
    // the right-hand edge on the other side, so only the sign changes.
    EXPECT_FLOAT_EQ(AiCopMng::PullOverLateral(start, 2.0f), -0.5f);
}

// The pull-over target along the span's road (the arrest places the car there at the
// right-hand edge): the car's place in the span's direction, kept off the span start itself.
TEST_F(AiCopRoadBlockTest, TheArrestedCarPullsOverAlongItsSpanWhereItIs)
{
    Bind(testsupport::DeadEndNetwork()); // road 1 runs straight from x = 100 to 200 at z = 100
    struct Case {
        bool forward;
        float x; // where the car is, a metre beside the centre line
        float targetX;
        bool atStart;
    };
    // Two cars at x = 130 differ only in direction and must stop at the same place. The third is
    // 10 m before the road, where the nearest place would be the start itself; the target is held
    // at t = 0.1 instead, which is x = 100 + 0.1 * 100 = 110.
    const Case cases[] = {{true, 130.0f, 130.0f, false}, {false, 130.0f, 130.0f, false}, {true, 90.0f, 110.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.forward << " " << c.x);
        // The place is counted from the road's start in both directions, as a share of its 100 m:
        // x = 130 gives 0.3, and x = 90 is clamped from -0.1 to 0.
        const float along = std::clamp((c.x - 100.0f) / 100.0f, 0.0f, 1.0f);
        AiRoadPos span = AiRoadPos::Empty();
        span.SetAtRoadStart(Road(1), c.forward);
        AiRoadPos target;
        ASSERT_TRUE(AiCopMng::PullOverTarget(span, AiVec4{c.x, 0.0f, 101.0f, 1.0f}, &target));
        EXPECT_EQ(target.road, Road(1));
        EXPECT_EQ(target.forward, span.forward);
        if (c.atStart)
            EXPECT_FLOAT_EQ(target.t, 0.1f);
        else
            EXPECT_NEAR(target.BezierParameter(), along, 0.01f);
        EXPECT_NEAR(target.GetOffsetPoint(0.0f, 0.0f).x, c.targetX, 0.5f);
    }
    AiRoadPos none;
    // Without a road there is no target, and the caller learns it from the return value.
    EXPECT_FALSE(AiCopMng::PullOverTarget(AiRoadPos::Empty(), AiVec4{130.0f, 0.0f, 100.0f, 1.0f}, &none));
}

// The career the fines are settled with: a new career with the money given.
struct CopCareerScope : MechanismCareerScope {
    explicit CopCareerScope(int32_t money) { Career().GetDriver().SetMoney(money); }
};

class AiCopFineTest : public AiCopManagerTest {
protected:
    void SetUp() override
    {
        AiCopManagerTest::SetUp();
        FillHooks();
    }
    // Kept apart from SetUp because the hooks belong to the manager: a test that builds a new GSAI
    // has to fill them again. They only record what was asked for, so no menu or mode change takes
    // place.
    void FillHooks()
    {
        Cops().hooks.openPopup = [this](uint32_t text, bool accept) { popups.push_back({text, accept}); };
        // Reads the fixture's level at the time of the call, so a test can change the level and
        // compute again without touching the hook.
        Cops().hooks.playerLevel = [this] { return level; };
        Cops().hooks.freeRideAction = [this](uint32_t command) { actions.push_back(command); };
        Cops().hooks.requestGameMode = [this](int32_t id) { requested.push_back(id); };
    }
    void MakeWanted()
    {
        // The score and the counts are separate: a score above the limit makes the player wanted,
        // while the number of collisions sets the fine.
        player_->infringement.collisionScore = gAiConfig.InfLimit + 1.0f;
        player_->infringement.collisionCount = 4; // 4 x 100 at level 0
    }
    struct Popup {
        uint32_t text;
        bool accept;
    };
    std::vector<Popup> popups;
    std::vector<uint32_t> actions;
    std::vector<int32_t> requested;
    int32_t level = 0;
};

TEST_F(AiCopFineTest, TheFineGrowsWithTheLevelAndIsNothingInAMissionThatDoesNotApplyIt)
{
    player_->infringement.collisionCount = 2;
    player_->infringement.propCollisionCount = 4;
    level = 3;
    // 2 collisions at 100 make 200 and 4 props at 25 make 100; level 3 multiplies the sum by 7, so
    // 300 * 7 = 2100.
    Cops().ComputeFines(player_);
    EXPECT_EQ(Cops().carFine, 200);
    EXPECT_EQ(Cops().signFine, 100);
    EXPECT_EQ(Cops().levelFactor, 7);
    EXPECT_EQ(Cops().fineTotal, 2100);
    // One factor for each level from 0 to 6. Level 6 is beyond the scale and falls back to 1.
    const int32_t factors[] = {1, 2, 5, 7, 15, 15, 1};
    for (int32_t l = 0; l <= 6; ++l) {
        level = l;
        Cops().ComputeFines(player_);
        EXPECT_EQ(Cops().levelFactor, factors[l]) << l;
    }
    mode_->SetModeId(5);
    Cops().ComputeFines(player_);
    EXPECT_EQ(Cops().fineTotal, 0);
    // In mode 5 the mission state decides. The total is 0 as long as no hook reports one; the
    // level is still 6 from the loop, hence the factor of 1.
    Cops().hooks.missionState = [] { return 6; };
    Cops().ComputeFines(player_);
    EXPECT_EQ(Cops().levelFactor, 1);
}

TEST_F(AiCopFineTest, AFineThePlayerCannotPayDisablesTheAcceptButtonAndSettlingItLeadsToJail)
{
    // 250 is less than the 400 that MakeWanted brings, so the popup can only be refused.
    CopCareerScope career(250);
    gAiConfig.EnableJail = true;
    MakeWanted();
    // True means that the guard has taken the command and the caller must not run it.
    EXPECT_TRUE(Cops().GuardFreeRideCommand(FlashCode("home")));
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].text, AiCopMng::kTextCannotPay);
    EXPECT_FALSE(popups[0].accept);
    // The car is out of the player's hands while the popup is open; the answer gives it back.
    EXPECT_TRUE(player_->aiControlled);
    EXPECT_EQ(Cops().fineTotal, 400);
    // An answer of 1 refuses and 0 accepts. Refusing drops the held command without running it.
    Cops().OnPopupAnswer(1, nullptr, 0); // refused
    EXPECT_EQ(Cops().pendingCommand, 0u);
    EXPECT_FALSE(player_->aiControlled);
    EXPECT_TRUE(actions.empty());

    // Settled through the options menu instead: what there is is taken.
    Cops().SettleFine(player_, false, true, true, false);
    EXPECT_EQ(career.Career().GetDriver().GetMoney(), 0);
    // The statistic counts what was really taken: 250 of the 400. The shortfall, with the jail
    // enabled, is what sets jailPending, although the record itself is wiped.
    EXPECT_EQ(career.Career().GetStatistics().GetCounter(47), 250u);
    EXPECT_TRUE(Cops().jailPending);
    EXPECT_EQ(player_->infringement.collisionScore, 0.0f);
    // The next free-ride frame asks for the jail.
    Cops().Update(101.0f, 0.016f);
    EXPECT_EQ(requested, std::vector<int32_t>{AiCopMng::kJailMode});
    EXPECT_TRUE(mode_->IsExitRequested());
    EXPECT_FALSE(Cops().jailPending);
}

TEST_F(AiCopFineTest, TheGuardSwallowsACommandDuringAFadeAndAcceptingRunsItWithThePoliceOff)
{
    CopCareerScope career(5000);
    GSTimer timer;
    MakeWanted();
    PushFadeRequest(FadeRequest::kFadeIn);
    // During a fade the command is taken but neither held nor asked about, so it is simply lost:
    // no popup, nothing pending.
    EXPECT_TRUE(Cops().GuardFreeRideCommand(FlashCode("home")));
    EXPECT_TRUE(popups.empty());
    EXPECT_EQ(Cops().pendingCommand, 0u);
    ClearFadeRequests();
    // Not wanted: the caller runs it.
    player_->infringement.collisionScore = 0.0f;
    EXPECT_FALSE(Cops().GuardFreeRideCommand(FlashCode("home")));

    MakeWanted();
    ai_->copsDisabled = 0;
    Cops().enabled = true;
    EXPECT_TRUE(Cops().GuardFreeRideCommand(FlashCode("home")));
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].text, AiCopMng::kTextFineToPay);
    EXPECT_TRUE(popups[0].accept);
    EXPECT_EQ(gpTimer->GetGameSpeed(), 0.0f) << "paused for the popup";
    // A second command while one is held goes on as usual.
    EXPECT_FALSE(Cops().GuardFreeRideCommand(FlashCode("info")));

    // Accepting pays 5000 - 400 = 4600, wipes the record, switches the police off, ends the pause
    // and runs the held command.
    Cops().OnPopupAnswer(0, nullptr, 0);
    EXPECT_EQ(actions, std::vector<uint32_t>{FlashCode("home")});
    EXPECT_EQ(ai_->copsDisabled, 1);
    EXPECT_FALSE(Cops().enabled);
    EXPECT_EQ(career.Career().GetDriver().GetMoney(), 4600);
    EXPECT_EQ(player_->infringement.collisionScore, 0.0f);
    EXPECT_FALSE(player_->aiControlled);
    EXPECT_EQ(gpTimer->GetGameSpeed(), 1.0f);
    EXPECT_EQ(Cops().pendingCommand, 0u);

    // With jail pending every command is taken.
    Cops().jailPending = true;
    EXPECT_TRUE(Cops().GuardMovieCommand(FlashCode("goma"), nullptr));
}

TEST_F(AiCopFineTest, TheFinePopupPlaysOnTheMenuMixAndRefusingOrPayingBringsTheMixBack)
{
    CopCareerScope career(5000);
    GSTimer timer;
    InstallWithAudio();
    const uint32_t menuMix = audio_->GetClientMask("MixMenu");
    // Flipping two bits of the menu's mask gives a mix that is sure to differ from it, so both the
    // change to the menu mix and the way back can be seen.
    const uint32_t playing = menuMix ^ 0x5u;
    // Refusing comes first and paying last. The mix must come back both times, but only the second
    // answer may add to actions.
    for (const int32_t answer : {1, 0}) {
        audio_->SetClientMuteMask(playing);
        MakeWanted();
        EXPECT_TRUE(Cops().GuardFreeRideCommand(FlashCode("home"))) << answer;
        EXPECT_EQ(audio_->GetMixState(), menuMix) << "only the menu's sounds while it asks";
        EXPECT_EQ(gpTimer->GetGameSpeed(), 0.0f);
        Cops().OnPopupAnswer(answer, nullptr, 0);
        EXPECT_EQ(audio_->GetMixState(), playing) << answer;
        EXPECT_EQ(gpTimer->GetGameSpeed(), 1.0f) << answer;
    }
    // Paying ran the held command once; refusing dropped it.
    EXPECT_EQ(actions, std::vector<uint32_t>{FlashCode("home")});
}

// The three guards over the states the guard reads: which commands they take, the popup and
// its pause, the mix while it asks and after a refusal, and the held command run once on
// accepting.
TEST_F(AiCopFineTest, TheGuardsTakeOrPassTheirCommandsByTheStateAndAcceptingRunsTheHeldOneOnce)
{
    CopCareerScope career(5000);
    GSTimer timer;
    InstallWithAudio();
    const uint32_t menuMix = audio_->GetClientMask("MixMenu");
    const uint32_t playing = menuMix ^ 0x5u;
    // The states are set up one at a time on top of a wanted player, except for kNotWanted.
    enum State { kNotWanted, kWanted, kFadePending, kBusy, kJailPending, kCommandPending };
    struct Case {
        State state;
        bool taken, popup;
    };
    // Only kWanted leads to the popup. A fade, a busy car and a pending jail swallow the command,
    // while an unwanted player or a command already held lets it through to the caller.
    const Case cases[] = {{kNotWanted, false, false}, {kWanted, true, true},       {kFadePending, true, false},
                          {kBusy, true, false},       {kJailPending, true, false}, {kCommandPending, false, false}};
    enum Guard { kFreeRide, kMovie, kBookmark };
    // Never read through: the held movie and bookmark are handed to the actions as they are.
    FlashPlayer* const movie = reinterpret_cast<FlashPlayer*>(uintptr_t(0x1000));
    FlashListBookmark* const bookmark = reinterpret_cast<FlashListBookmark*>(uintptr_t(0x2000));
    std::vector<std::string> ran;
    for (const Guard guard : {kFreeRide, kMovie, kBookmark}) {
        for (const Case& c : cases) {
            // The answer matters only when a popup opens; the other states just run twice with the
            // same result.
            for (const int32_t answer : {1, 0}) {
                SCOPED_TRACE(testing::Message() << "guard " << guard << " state " << c.state << " answer " << answer);
                // A manager of its own for every case: the last one's pause does not carry over.
                Cops().Release();
                ai_.reset();
                ai_ = std::make_unique<GSAI>();
                // The new manager knows neither the audio client nor the hooks, so both are set
                // again before the guard is tried.
                Cops().Install();
                FillHooks();
                Cops().hooks.movieCommandAction = [&ran](uint32_t command, FlashPlayer* held) {
                    ran.push_back("movie " + std::to_string(command) + (held ? " held" : ""));
                };
                Cops().hooks.bookmarkAction = [&ran](uint32_t command, FlashListBookmark* held) {
                    ran.push_back("bookmark " + std::to_string(command) + (held ? " held" : ""));
                };
                ran.clear();
                actions.clear();
                popups.clear();
                audio_->SetClientMuteMask(playing);
                // Timer, mix, fade requests and the player's car outlive the manager, so each
                // round has to set them back itself.
                gpTimer->SetGameSpeed(1.0f);
                player_->busy[0] = 0;
                player_->infringement.Reset();
                ClearFadeRequests();
                // The player is wanted in the blocking states too, so a missing popup is due to
                // the state and not to there being nothing to pay.
                if (c.state != kNotWanted)
                    MakeWanted();
                if (c.state == kFadePending)
                    PushFadeRequest(FadeRequest::kFadeIn);
                if (c.state == kBusy)
                    player_->busy[0] = 1;
                if (c.state == kJailPending)
                    Cops().jailPending = true;
                if (c.state == kCommandPending)
                    Cops().pendingCommand = FlashCode("info");

                uint32_t command = FlashCode("home");
                bool taken = false;
                if (guard == kFreeRide) {
                    taken = Cops().GuardFreeRideCommand(command);
                } else if (guard == kMovie) {
                    command = FlashCode("goma");
                    taken = Cops().GuardMovieCommand(command, movie);
                } else {
                    command = FlashCode("goto");
                    taken = Cops().GuardBookmarkCommand(command, bookmark);
                }
                // The fade request is global and has done its part once the guard has answered; it
                // must not affect what follows.
                ClearFadeRequests();
                EXPECT_EQ(taken, c.taken);
                // An assertion, not an expectation, because popups[0] is read further down.
                ASSERT_EQ(popups.size(), c.popup ? 1u : 0u);
                if (!c.popup) {
                    EXPECT_EQ(gpTimer->GetGameSpeed(), 1.0f);
                    EXPECT_EQ(audio_->GetMixState(), playing);
                    EXPECT_TRUE(ran.empty() && actions.empty());
                    continue;
                }
                EXPECT_EQ(popups[0].text, AiCopMng::kTextFineToPay);
                EXPECT_TRUE(popups[0].accept);
                EXPECT_EQ(gpTimer->GetGameSpeed(), 0.0f) << "paused while it asks";
                EXPECT_EQ(audio_->GetMixState(), menuMix) << "only the menu's sounds while it asks";
                EXPECT_EQ(Cops().pendingCommand, command);
                Cops().OnPopupAnswer(answer, nullptr, 0);
                EXPECT_EQ(Cops().pendingCommand, 0u);
                EXPECT_FALSE(player_->aiControlled);
                // The bookmark's "goto" leaves the pause to the spot list it opens.
                if (guard != kBookmark) {
                    EXPECT_EQ(gpTimer->GetGameSpeed(), 1.0f);
                    EXPECT_EQ(audio_->GetMixState(), playing);
                }
                // Both lists stay empty after a refusal. Comparing them whole also shows that an
                // accepted command ran exactly once, through its own guard's action and no other,
                // and that its movie or bookmark was still with it.
                std::vector<std::string> expected;
                std::vector<uint32_t> expectedActions;
                if (answer == 0) {
                    if (guard == kMovie)
                        expected = {"movie " + std::to_string(command) + " held"};
                    else if (guard == kBookmark)
                        expected = {"bookmark " + std::to_string(command) + " held"};
                    else
                        expectedActions = {command};
                    EXPECT_EQ(ai_->copsDisabled, 1) << "paying switches the police off";
                    EXPECT_FALSE(player_->infringement.IsWanted());
                }
                EXPECT_EQ(ran, expected);
                EXPECT_EQ(actions, expectedActions);
            }
        }
    }
}

TEST_F(AiCopFineTest, TheRecordIsSavedAndRestoredAroundTransitions)
{
    player_->infringement.collisionScore = 9.0f;
    player_->infringement.wantedLevel = 2;
    Cops().SaveInfringement();
    EXPECT_TRUE(Cops().savedValid);
    // Takes the place of the transition, which wipes the live record.
    player_->infringement.Reset();
    Cops().RestoreInfringement();
    EXPECT_EQ(player_->infringement.collisionScore, 9.0f);
    EXPECT_EQ(player_->infringement.wantedLevel, 2);
    // Restoring uses the copy up: the flag falls and the copy is blanked, so an old record cannot
    // come back at a later transition.
    EXPECT_FALSE(Cops().savedValid);
    EXPECT_EQ(Cops().savedInfringement.collisionScore, 0.0f);
}

// The arrest: a scenario bank holding both cinematics (the writer's sample timeline).
class AiCopArrestTest : public AiCopFineTest {
protected:
    void SetUp() override
    {
        AiCopFineTest::SetUp();
        testsupport::WriteCinSample(&block_, &scene_);
        // The images are kept as members because the bank and both cinematics are set up from
        // these buffers and work on after SetUp has returned.
        bankImage_ = testsupport::WriteCinSceneBank({{"scene01", scene_}});
        ASSERT_EQ(scenes_.Parse(bankImage_.data(), uint32_t(bankImage_.size())), BankData::kOk);
        const uint32_t code = EntityCode::kCINE;
        // The record carries only its type code in the first four bytes; the rest stays zero.
        std::memcpy(record_, &code, 4);
        // Both cinematics share one record and one timeline, so their names alone tell the manager
        // which to play first. The bank holds plain pointers to these members and owns neither.
        for (EntityCinematic* c : {&defeat_, &last_}) {
            c->record = record_;
            c->SetBlock(block_.data(), block_.size(), &scenes_);
            bank_.entities.elements.push_back(c);
        }
        defeat_.name = "c_police_defeat";
        last_.name = "c_police_defeat_l";
        bank_.state = ScenaricBank::kReady;
        cinematics_.Init(nullptr);
        gpMngFade = &fade_;
        Cops().hooks.hudMovie = [this] { return hud_.player; };
        Cops().hooks.groundHeight = [](float, float) { return 2.0f; };
    }
    void TearDown() override
    {
        // A cinematic that stops calls its listener, the manager, so both are stopped before the
        // base TearDown destroys it. The bank's list is emptied as well, since it points at
        // members of this fixture.
        defeat_.Stop(true);
        last_.Stop(true);
        bank_.entities.elements.clear();
        bank_.state = ScenaricBank::kEmpty;
        gpMngFade = nullptr;
        AiCopFineTest::TearDown();
    }

    std::vector<uint8_t> block_, scene_, bankImage_;
    BankData scenes_;
    uint8_t record_[EntityRecordHeader::kSize] = {};
    EntityCinematic defeat_, last_;
    ScenaricBank bank_;
    MngCinematics cinematics_;
    MngFade fade_;
    mechtest::HudMovie hud_;
};

TEST_F(AiCopArrestTest, TheArrestFadesPlaysBothCinematicsAndGivesTheCarBack)
{
    CopCareerScope career(1000);
    // Without a bank there is nothing to play, so the arrest must not begin at all; otherwise the
    // player would be left waiting for an end that never comes.
    EXPECT_FALSE(Cops().StartArrest()) << "no scenario bank";
    Cops().cinematicBank = &bank_;
    MakeWanted();
    player_->motion.worldTransform.row[3] = Vec4{10.0f, 5.0f, 20.0f, 1.0f};
    PhysicsVehicle physics;
    player_->physicsVehicle = &physics;
    // The AI takes the player's car over before the arrest starts, and this is what sets
    // underArrest.
    ai_->pool.TakeOverPlayerCar(0, player_);
    ASSERT_TRUE(player_->infringement.underArrest);

    ASSERT_TRUE(Cops().StartArrest());
    EXPECT_TRUE(fade_.IsFading());
    EXPECT_FLOAT_EQ(fade_.duration, 0.5f);
    EXPECT_EQ(hud_.Text("/:IsMapAvailable"), "0");
    // The arrest begins with the fade alone; the cinematic has to wait until the picture is
    // covered.
    EXPECT_FALSE(defeat_.IsPlaying());
    // Once the fade is through, the defeat plays.
    for (int32_t i = 0; i < 8 && !defeat_.IsPlaying(); ++i)
        fade_.Update(0.1f, 0.0f);
    ASSERT_TRUE(defeat_.IsPlaying());
    EXPECT_EQ(defeat_.listener, &Cops());
    EXPECT_EQ(player_->aiVehicle, nullptr) << "the AI let go of the car";

    // Its stop tells the manager.
    defeat_.Stop(true);
    EXPECT_EQ(career.Career().GetDriver().GetMoney(), 600) << "the fine is paid";
    EXPECT_EQ(hud_.Text("/:Total"), "400");
    EXPECT_TRUE(last_.IsPlaying());

    // The second stop ends the arrest: the flags are cleared, the player steers again, and the map
    // and the traffic come back.
    last_.Stop(true);
    EXPECT_FALSE(player_->infringement.underArrest);
    EXPECT_FALSE(player_->infringement.arrestFinished);
    EXPECT_FALSE(player_->aiControlled);
    // The clock has stood at 100 all along, so the grace period runs from there.
    EXPECT_FLOAT_EQ(player_->infringement.graceEnd, 100.0f + gAiConfig.InfACGraceDelay) << "given back (action 2)";
    EXPECT_EQ(player_->infringement.collisionScore, 0.0f);
    EXPECT_EQ(hud_.Text("/:IsMapAvailable"), "1");
    EXPECT_EQ(ai_->trafficPaused, 0);
    // The physics vehicle is a local of this test, while the player's car lives on until TearDown.
    player_->physicsVehicle = nullptr;
}

} // namespace
