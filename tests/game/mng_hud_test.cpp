/*
 * Drives the challenge HUD against small Flash movies built in memory and reads the result back
 * from the movies' variables, frame labels and sprite properties. What the HUD would ask of its
 * neighbours comes from a hook table that a scope object fills with settable values and restores
 * afterwards. A goto sent to a movie lands with its next Advance, so label and frame checks have
 * to follow one. The later tests feed gauge text to the parser and then step the gauges bank
 * through its states, with files, textures and shaders supplied by fixtures.
 */
#include "game/mng_hud.h"

#include "ai/ai_config.h"
#include "audio/radio/radio_hud.h"
#include "flash/entities/flash_render_hooks.h"
#include "flash/implementation/flash_sprite.h"
#include "game/vehicle/car_state.h"
#include "game/hud_test_movies.h"
#include "player_data/gs_player_data.h"
#include "player_data/saved_garage.h"
#include "support/flash_draw_recorder.h"
#include "support/gauge_bank_writer.h"
#include "support/log_capture.h"
#include "support/fake_texture_device.h"
#include "support/memory_bank_files.h"
#include "support/shader_table_fixture.h"
#include "render/texture_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace {

using hudtest::Movie;

// The neighbours the HUD reads, as each test sets them; restored afterwards.
struct HudWorld {
    // Static because the hooks are lambdas without captures; they read these at each call, so a
    // test can change a value between two updates.
    static inline CarState* playerCar = nullptr;
    static inline bool imperial = false;
    static inline float odometer = 0.0f;
    static inline float score = 0.0f;
    static inline CarState* police = nullptr;
    static inline int32_t mode = 1;
    static inline int32_t spots = 0;

    HudSourceHooks saved = GetHudSourceHooks();
    HudWorld()
    {
        HudSourceHooks& h = GetHudSourceHooks();
        h.playerCar = [] { return playerCar; };
        h.imperial = [] { return imperial; };
        h.odometerKm = [] { return odometer; };
        h.policeOff = [] { return false; };
        h.infringementScore = [](CarState*) { return score; };
        h.policeCount = [] { return police ? 1 : 0; };
        h.policeCar = [](int32_t) { return police; };
        h.modeId = [] { return mode; };
        h.movieLive = [](const FlashPlayer*) { return true; };
        h.countSpots = [](int32_t, int32_t) { return spots; };
        h.findCar = [](int32_t, const char** gauge, const char** brand, const char** model, const char** alt) {
            *gauge = "GaugeX";
            *brand = "Brand";
            *model = "Model";
            *alt = "Alt";
            return true;
        };
        // The values outlive the object, so each one is put back to its default here; otherwise a
        // car pointer from an earlier test would still be read.
        playerCar = nullptr;
        imperial = false;
        odometer = score = 0.0f;
        police = nullptr;
        mode = 1;
        spots = 0;
    }
    ~HudWorld() { GetHudSourceHooks() = saved; }
};

// Sets the car's facing in row 2 and its place in row 3, leaving the other rows alone. (0, 1)
// faces along +z, the direction the police test calls front.
void Face(CarState& car, float x, float z, const float position[3])
{
    car.motion.worldTransform.row[2] = Vec4{x, 0.0f, z, 0.0f};
    car.motion.worldTransform.row[3] = Vec4{position[0], position[1], position[2], 1.0f};
}

TEST(MngHud, SpeedGearOdometerAndRevsReachTheGauges)
{
    HudWorld world;
    Movie hudMovie(hudtest::PoliceHudMovie()), gauges(hudtest::GaugesMovie());
    CarState car;
    const float origin[3] = {0, 0, 0};
    Face(car, 0.0f, 1.0f, origin);
    HudWorld::playerCar = &car;
    MngHudChallenge hud;
    hud.BindPlayers(hudMovie.player, gauges.player);
    hud.gaugeState = 6; // no artwork steps in this test

    // The digits are listed units first: 187 gives 7, 8, 1. The fraction is dropped, so 5.9 shows
    // 5, and a speed above three digits is held at 999.
    struct SpeedCase {
        float kmh;
        const char* digits[3];
    } speeds[] = {{1234.0f, {"9", "9", "9"}}, {5.9f, {"5", "0", "0"}}, {187.0f, {"7", "8", "1"}}};
    for (const SpeedCase& c : speeds) {
        car.motion.speed = c.kmh / 3.6f;
        hud.Update(0.016f, 1.0f);
        EXPECT_EQ(gauges.Text("/:Speed_u"), c.digits[0]) << c.kmh;
        EXPECT_EQ(gauges.Text("/:Speed_d"), c.digits[1]) << c.kmh;
        EXPECT_EQ(gauges.Text("/:Speed_c"), c.digits[2]) << c.kmh;
    }

    // The car's gear as the car state keeps it (-1 reverse, 0 neutral, 1 first) and its count
    // from reverse beside it.
    struct GearCase {
        int32_t gear;
        const char* text;
    } gears[] = {{-1, "R"}, {0, "N"}, {1, "1"}, {9, "9"}, {10, "N"}, {-4, "N"}};
    for (const GearCase& c : gears) {
        car.motion.gear = c.gear;
        // The two fields differ by one, so a HUD that read the wrong one would show 2 for first
        // gear and fail.
        car.motion.gearDisplay = c.gear + 1;
        hud.Update(0.016f, 1.0f);
        EXPECT_EQ(gauges.Text("/:Gear"), c.text) << c.gear;
    }

    // 12.96 km splits into 12 whole kilometres padded to eight digits and 9 tenths. The tenths are
    // cut, not rounded, or the reading would jump to 13.0.
    HudWorld::odometer = 12.96f;
    // Radians per second: 100 * 60 / (2 * pi) is 954.9, and the movie gets the whole part, 954.
    car.motion.engineSpeed = 100.0f;
    hud.Update(0.016f, 1.0f);
    EXPECT_EQ(gauges.Text("/:Km"), "00000012");
    EXPECT_EQ(gauges.Text("/:Centaine"), "9");
    EXPECT_EQ(hudMovie.player->GetVariableInt("/:Rpm"), 954);
    // Miles: the same distance and speed in the imperial unit.
    HudWorld::imperial = true;
    // 12.96 km are about 8.05 miles and 100 km/h about 62 mph, hence the 8 and the tens digit 6.
    car.motion.speed = 100.0f / 3.6f;
    hud.Update(0.016f, 1.0f);
    EXPECT_EQ(gauges.Text("/:Km"), "00000008");
    EXPECT_EQ(gauges.Text("/:Speed_d"), "6");
    hud.Release();
}

namespace {

// A HUD movie with the simulation panel under "/hud/simu" (every dial a sprite of 201 frames)
// and the simulation icon beside it.
testsupport::VmfMovie SimulationPanelMovie()
{
    using testsupport::VmfTimeline;
    VmfTimeline dial;
    for (int i = 0; i < 201; ++i)
        dial.ShowFrame();
    // Builds a sprite whose named children are all copies of the dial, character 10. The depth
    // rises with each child because one depth holds one object on a Flash display list.
    auto holder = [](std::initializer_list<const char*> names) {
        VmfTimeline t;
        uint16_t depth = 1;
        for (const char* name : names)
            t.Place({.depth = depth++, .character = 10, .name = name});
        t.ShowFrame();
        return t;
    };
    // Characters are defined from the inside out, since each number has to exist before a timeline
    // places it: dial 10, its holders 11 to 13, the panel 14 and the hud sprite 15.
    testsupport::VmfMovie movie;
    movie.root.Sprite(10, dial);
    movie.root.Sprite(11, holder({"long", "side"}));
    movie.root.Sprite(12, holder({"pedal"}));
    movie.root.Sprite(13, holder({"up", "down"}));
    VmfTimeline panel;
    panel.Place({.depth = 1, .character = 11, .name = "gmeter"});
    panel.Place({.depth = 2, .character = 12, .name = "accel"});
    panel.Place({.depth = 3, .character = 12, .name = "brake"});
    panel.Place({.depth = 4, .character = 13, .name = "w_f_left"});
    panel.Place({.depth = 5, .character = 10, .name = "s_f_left"});
    panel.Place({.depth = 6, .character = 13, .name = "w_f_right"});
    panel.Place({.depth = 7, .character = 10, .name = "s_f_right"});
    panel.ShowFrame();
    movie.root.Sprite(14, panel);
    VmfTimeline hud;
    hud.Place({.depth = 1, .character = 14, .name = "simu"});
    hud.ShowFrame();
    movie.root.Sprite(15, hud);
    movie.root.Place({.depth = 1, .character = 15, .name = "hud"});
    // Placed on the root, outside "hud", so the icon can stay visible while the panel is hidden.
    movie.root.Place({.depth = 2, .character = 10, .name = "simu_icon"});
    movie.root.ShowFrame();
    return movie;
}

} // namespace

// The simulation panel: g meters and pedals as clamped frames, each wheel scaled by its load
// against the reference load and turned by its steering, its suspension's speeds and travel as
// frames; hidden while the panel flag is clear, the icon shown either way.
TEST(MngHud, TheSimulationPanelShowsTheCarsForcesPedalsAndWheels)
{
    Movie hud(SimulationPanelMovie());
    // The frame gone to (from 0); the movie's frame property counts from 1.
    auto frame = [&](const char* path) { return hud.Frame(path) - 1; };
    ASSERT_TRUE(hud.player->HasSprite("/hud/simu/w_f_left/up"));
    SimulationTelemetry t;
    t.longitudinalG = 0.5f;
    t.lateralG = -3.0f; // below the first frame
    t.throttle = 1.0f;
    t.brake = 0.25f;
    t.referenceLoad = 4000.0f;
    t.wheelCount = 2;
    // The first wheel carries exactly the reference load and sits halfway in its travel, (0.3 -
    // 0.2) / (0.4 - 0.2); the second overshoots on load and down speed and has no travel at all.
    t.wheels[0] = {.load = 4000.0f, .steerAngle = 0.1f, .upSpeed = 0.42f, .downSpeed = 0.0f, .position = 0.3f,
                   .top = 0.4f, .bottom = 0.2f};
    t.wheels[1] = {.load = 90000.0f, .steerAngle = 0.0f, .upSpeed = 0.0f, .downSpeed = 5.0f, .position = 0.3f,
                   .top = 0.3f, .bottom = 0.3f};
    // Hidden beforehand, so that finding it visible later proves the call showed it.
    hud.player->ShowSprite("/simu_icon", false);
    ShowSimulationPanel(hud.player, &t, false, true);
    hud.player->Advance(0, false, false); // the gotos land with the next frame step
    // 0.5 g lands above the middle of the dial at 150, while -3 g is held at frame 1. The pedals
    // run to 100, so a brake of 0.25 gives 25.
    EXPECT_EQ(frame("/hud/simu/gmeter/long"), 150);
    EXPECT_EQ(frame("/hud/simu/gmeter/side"), 1);
    EXPECT_EQ(frame("/hud/simu/accel/pedal"), 100);
    EXPECT_EQ(frame("/hud/simu/brake/pedal"), 25);
    FlashSpriteRef wheel;
    ASSERT_TRUE(hud.player->GetSprite("/hud/simu/w_f_left", wheel));
    // A load equal to the reference gives scales of 40 across and 70 down; 0.1 radian of steering
    // is 5.73 degrees.
    EXPECT_NEAR(wheel.GetProperty(kFlashPropXScale), 40.0f, 0.01f);
    EXPECT_NEAR(wheel.GetProperty(kFlashPropYScale), 70.0f, 0.01f);
    // The movie reads a rotation back without its sign.
    EXPECT_NEAR(std::fabs(wheel.GetProperty(kFlashPropRotation)), 5.729578f, 0.01f);
    EXPECT_EQ(frame("/hud/simu/w_f_left/up"), 42);
    EXPECT_EQ(frame("/hud/simu/w_f_left/down"), 1);
    EXPECT_EQ(frame("/hud/simu/s_f_left"), 50);
    ASSERT_TRUE(hud.player->GetSprite("/hud/simu/w_f_right", wheel));
    EXPECT_NEAR(wheel.GetProperty(kFlashPropXScale), 200.0f, 0.01f) << "the load's scale is held at 200";
    EXPECT_EQ(frame("/hud/simu/w_f_right/down"), 200);
    // Top equals bottom, so there is no range to divide by and no relative position; the
    // suspension shows the fixed frame 100 instead.
    EXPECT_EQ(frame("/hud/simu/s_f_right"), 100) << "an empty travel range";
    FlashSpriteRef sprite;
    ASSERT_TRUE(hud.player->GetSprite("/simu_icon", sprite));
    EXPECT_TRUE(sprite.GetFlagProperty(kFlashPropVisible));
    ASSERT_TRUE(hud.player->GetSprite("/hud/simu", sprite));
    EXPECT_TRUE(sprite.GetFlagProperty(kFlashPropVisible));
    // The flag cleared hides the panel and moves nothing.
    t.throttle = 0.0f;
    // The throttle was set to 0 first, so a pedal still at 100 shows that no dial was moved. The
    // variable sprite still refers to "/hud/simu" from the last lookup.
    ShowSimulationPanel(hud.player, &t, false, false);
    hud.player->Advance(0, false, false);
    EXPECT_FALSE(sprite.GetFlagProperty(kFlashPropVisible));
    EXPECT_EQ(frame("/hud/simu/accel/pedal"), 100);
}

TEST(MngHud, NeedleBendsAtItsMidPoint)
{
    HudNeedle needle;
    // Input range, angle range, then the bend: 100 lies at 90 degrees. Below it 50 gives 45; above
    // it 150 gives 90 + 50 / 100 * 180 = 180. Inputs outside the range are held at its ends, so
    // -10 gives 0 and 250 gives 270.
    const float calibration[6] = {0, 200, 0, 270, 100, 90};
    needle.Calibrate(calibration);
    const float cases[][2] = {{50, 45}, {150, 180}, {100, 90}, {-10, 0}, {250, 270}};
    for (const auto& c : cases) {
        needle.SetValue(c[0]);
        EXPECT_FLOAT_EQ(needle.angle, c[1]) << c[0];
    }
    // An empty range leaves the needle where it is.
    HudNeedle flat;
    // Lowest and highest input are both 5, so there is no slope to work out. The 33 set below
    // matches neither end angle, so a needle sent to one of them would show.
    const float none[6] = {5, 5, 0, 90, -1, -1};
    flat.Calibrate(none);
    flat.angle = 33.0f;
    flat.SetValue(7.0f);
    EXPECT_FLOAT_EQ(flat.angle, 33.0f);
}

TEST(MngHud, CountersClampAndPad)
{
    Movie movie(hudtest::PoliceHudMovie());
    HudCounter counter;
    counter.Bind(movie.player, "/:Sec");
    // Range 0 to 59, padded to two digits: 75 is held at 59 and -4 at 0.
    counter.Configure(0, 59, true, 2);
    const std::pair<int32_t, const char*> cases[] = {{5, "05"}, {75, "59"}, {-4, "00"}, {12, "12"}};
    for (const auto& c : cases) {
        counter.Set(c.first);
        EXPECT_EQ(movie.Text("/:Sec"), c.second) << c.first;
    }
}

TEST(MngHud, PoliceShieldsFollowTheScoreAndTheGaugeTheNearestCar)
{
    HudWorld world;
    Movie hudMovie(hudtest::PoliceHudMovie());
    CarState car, cop;
    const float origin[3] = {0, 0, 0};
    Face(car, 0.0f, 1.0f, origin);
    HudWorld::playerCar = &car;
    MngHudChallenge hud;
    hud.BindPlayers(hudMovie.player, nullptr);
    FlashPlayer* m = hudMovie.player;
    const float t1 = gAiConfig.InfLimit;
    // The HUD's gotos land with the movie's next frame step.
    auto step = [&] {
        hud.Update(0.016f, 1.0f);
        m->Advance(0, false, false);
    };

    // Exactly at the limit already counts: the first shield is on and the arrest flag set, while
    // 0.01 below it the shield twinkles and the flag is clear.
    HudWorld::score = t1;
    step();
    EXPECT_TRUE(m->IsOnLabel("HUD/cop/shield_01", "on"));
    EXPECT_FALSE(m->IsOnLabel("HUD/cop/shield_02", "twinkle"));
    EXPECT_FALSE(m->IsOnLabel("HUD/cop/shield_02", "on"));
    EXPECT_EQ(m->GetVariableInt("/:IsUnderArrest"), 1);

    HudWorld::score = t1 - 0.01f;
    step();
    EXPECT_TRUE(m->IsOnLabel("HUD/cop/shield_01", "twinkle"));
    EXPECT_EQ(m->GetVariableInt("/:IsUnderArrest"), 0);

    HudWorld::score = gAiConfig.InfThirdCopLimit;
    step();
    for (const char* s : {"HUD/cop/shield_01", "HUD/cop/shield_02", "HUD/cop/shield_03"})
        EXPECT_TRUE(m->IsOnLabel(s, "on")) << s;

    // A police car straight ahead at the capture distance, then at the search distance.
    HudWorld::police = &cop;
    const float capture[3] = {0, 0, gAiConfig.PoliceCaptureDistance};
    Face(cop, 0, 1, capture);
    step();
    // The gauge's frame is noted, then the gauge is sent to frame 100 by hand. Equal readings mean
    // that the HUD had put it there; comparing this way avoids depending on how frames are
    // counted.
    const int32_t full = hudMovie.Frame("HUD/cop/distance/gauge");
    m->GotoFrame(100, "HUD/cop/distance/gauge", false);
    m->Advance(0, false, false);
    EXPECT_EQ(full, hudMovie.Frame("HUD/cop/distance/gauge"));
    EXPECT_TRUE(m->IsOnLabel("HUD/cop/distance/d_front", "on"));
    EXPECT_TRUE(m->IsOnLabel("HUD/cop/distance/d_rear", "off"));

    // A car off to the side at the search distance leaves the gauge at frame 1. The side check
    // takes left or right, so it does not fix which sign of x is which.
    const float search[3] = {-gAiConfig.PoliceSearchDistance, 0, 0};
    Face(cop, 0, 1, search);
    step();
    const int32_t far = hudMovie.Frame("HUD/cop/distance/gauge");
    m->GotoFrame(1, "HUD/cop/distance/gauge", false);
    m->Advance(0, false, false);
    EXPECT_EQ(far, hudMovie.Frame("HUD/cop/distance/gauge"));
    EXPECT_TRUE(m->IsOnLabel("HUD/cop/distance/d_front", "off"));
    EXPECT_TRUE(m->IsOnLabel("HUD/cop/distance/d_right", "on") || m->IsOnLabel("HUD/cop/distance/d_left", "on"));

    // Beyond twice the delete distance the car does not count: all directions off.
    const float gone[3] = {0, 0, 2.0f * gAiConfig.PoliceDeleteDistance + 1.0f};
    Face(cop, 0, 1, gone);
    // Front is switched on by hand first; finding it off after the step shows that the HUD turned
    // it off rather than never having touched it.
    m->GotoLabel("on", "HUD/cop/distance/d_front", false);
    m->Advance(0, false, false);
    step();
    EXPECT_TRUE(m->IsOnLabel("HUD/cop/distance/d_front", "off"));

    // Score below half the limit: the shields go off and "HUD/cop" is hidden.
    HudWorld::score = 0.0f;
    step();
    FlashSpriteRef copSprite;
    ASSERT_TRUE(m->GetSprite("HUD/cop", copSprite));
    EXPECT_FALSE(copSprite.GetFlagProperty(kFlashPropVisible));
    hud.Release();
}

// Without hooks the HUD reads the owners: the current garage car's kilometres, the car's own
// police record, and no police without the AI service (the "online" look).
TEST(MngHud, WithoutHooksTheOdometerAndThePoliceComeFromTheirOwners)
{
    HudWorld world;
    HudSourceHooks& h = GetHudSourceHooks();
    // Clearing hooks after HudWorld has set them leaves its car, unit and mode in place; its
    // destructor restores the whole table.
    h.odometerKm = nullptr;
    h.policeOff = nullptr;
    h.infringementScore = nullptr;
    h.policeCount = nullptr;
    h.policeCar = nullptr;
    h.countSpots = nullptr;
    h.playingVideo = nullptr;
    GSPlayerData* saved = std::exchange(gpPlayerData, nullptr);
    {
        GSPlayerData player;
        GarageSlot slot;
        slot.Assign(42, 0, 0, 0, 7);
        // The slot's kilometres, split into 12 and 9 tenths as in the first test. Without a slot
        // the counters show zeros instead of keeping the last reading.
        slot.extraFloat = 12.96f;
        Movie hudMovie(hudtest::PoliceHudMovie()), gauges(hudtest::GaugesMovie());
        CarState car;
        const float origin[3] = {0, 0, 0};
        Face(car, 0.0f, 1.0f, origin);
        HudWorld::playerCar = &car;
        MngHudChallenge hud;
        hud.BindPlayers(hudMovie.player, gauges.player);
        hud.gaugeState = 6;
        const struct {
            GarageSlot* slot;
            const char* km;
            const char* tenths;
        } cases[] = {{&slot, "00000012", "9"}, {nullptr, "00000000", "0"}};
        for (const auto& c : cases) {
            player.SetCurrentCarSlot(c.slot);
            hud.Update(0.016f, 1.0f);
            EXPECT_EQ(gauges.Text("/:Km"), c.km);
            EXPECT_EQ(gauges.Text("/:Centaine"), c.tenths);
        }
        EXPECT_EQ(hudMovie.player->GetVariableInt("/:IsUnderArrest"), 0);
        hud.SetLockFlags();
        for (int32_t i = 0; i < 8; ++i)
            EXPECT_EQ(hudMovie.player->GetVariableInt(("/menus/ss_menus/ssm/:lock_" + std::to_string(i)).c_str()), 1);
        hud.Release();
    }
    gpPlayerData = saved;
}

TEST(MngHud, ActivityStatusLocksAndObjectiveMarkers)
{
    HudWorld world;
    Movie hudMovie(hudtest::PoliceHudMovie());
    MngHudChallenge hud;
    hud.BindPlayers(hudMovie.player, nullptr);
    HudWorld::spots = 3;
    // The spot name is matched with its case: "carWash" is known, "CarWash" is not and leaves the
    // status text untouched.
    hudMovie.player->SetVariableString("/:WhatSpot", "carWash");
    hud.UpdateActivityStatus();
    EXPECT_EQ(hudMovie.Text("/:ActivityStatus"), "_3 available Car Wash");
    hudMovie.player->SetVariableString("/:ActivityStatus", "kept");
    hudMovie.player->SetVariableString("/:WhatSpot", "CarWash");
    hud.UpdateActivityStatus();
    EXPECT_EQ(hudMovie.Text("/:ActivityStatus"), "kept");

    HudWorld::spots = 0;
    hud.SetLockFlags();
    EXPECT_EQ(hudMovie.player->GetVariableInt("/menus/ss_menus/ssm/:lock_7"), 1);

    const float p[4] = {1, 2, 3, 1};
    // Slots run from 0 to 7, so 8 and -1 are dropped. The loop afterwards makes sure that neither
    // call wrote into another slot.
    hud.SetObjectiveMarker(3, p, "finish");
    hud.SetObjectiveMarker(8, p, "ignored");
    hud.SetObjectiveMarker(-1, p, "ignored");
    EXPECT_STREQ(hud.Objective(3).name, "finish");
    EXPECT_FLOAT_EQ(hud.Objective(3).position[2], 3.0f);
    for (int32_t i = 0; i < 8; ++i) {
        if (i != 3) {
            EXPECT_EQ(hud.Objective(i).name, nullptr) << i;
        }
    }
    hud.Release();
}

TEST(MngHud, ReleaseLeavesTheMovieNoTextInsideTheHud)
{
    HudWorld world;
    Movie hudMovie(hudtest::PoliceHudMovie());
    CarState car;
    car.carId = 55;
    car.kind = kCarKindPlayer;
    {
        MngHudChallenge hud;
        hud.BindPlayers(hudMovie.player, nullptr);
        hud.UpdateCarName(&car);
        EXPECT_EQ(hudMovie.Text("/:CarName"), "Brand Model");
        // Written straight into the HUD's buffer with no call to the movie: the movie reads that
        // memory itself. Release therefore has to unbind the texts before the buffer goes.
        std::strcpy(hud.logText, "a line");
        EXPECT_EQ(hudMovie.Text("/:Log"), "a line");
        hud.Release();
    }
    // The HUD is gone: the movie's texts are the empty constant, not its freed buffers.
    EXPECT_EQ(hudMovie.Text("/:CarName"), "");
    EXPECT_EQ(hudMovie.Text("/:Log"), "");
}

TEST(MngHudChallenge, TimeCountersPadToTwoDigits)
{
    Movie hudMovie(hudtest::PoliceHudMovie());
    MngHudChallenge hud;
    hud.BindPlayers(hudMovie.player, nullptr);
    EXPECT_EQ(hudMovie.Text("/:Min"), "00");
    // 65.5 seconds are 6550 hundredths: 6550 / 6000 is 1 minute, 65 % 60 leaves 5 seconds and 6550
    // % 100 leaves 50.
    const int32_t c = int32_t(65.5f * 100.0f);
    hud.counters[MngHudChallenge::kMinCd].Set(c / 6000);
    hud.counters[MngHudChallenge::kSecCd].Set((c / 100) % 60);
    hud.counters[MngHudChallenge::kCentCd].Set(c % 100);
    EXPECT_EQ(hudMovie.Text("/:MinCd"), "01");
    EXPECT_EQ(hudMovie.Text("/:SecCd"), "05");
    EXPECT_EQ(hudMovie.Text("/:CentCd"), "50");
}

TEST(DrawFlashImageQuad, FourVerticesInStripOrderOneDepthStepInFront)
{
    testsupport::FlashDrawRecorder list;
    FlashRenderState state;
    state.depth = 0.5f;
    // One step added to the depth gives 0.5 - 0.125 = 0.375, the z expected of each vertex.
    state.depthStep = -0.125f;
    DrawFlashImageQuad(0.1f, 0.2f, 0.3f, 0.4f, 10, 20, 30, 40, &list, &state);
    ASSERT_EQ(list.primitives.size(), 1u);
    const auto& p = list.primitives[0];
    EXPECT_EQ(p.kind, FlashDrawTarget::kTriangleStrip);
    ASSERT_EQ(p.vertices.size(), 4u);
    // Columns are x, y, u, v. The larger y comes first, and left before right, which lets the
    // strip's two triangles share the diagonal.
    const float expected[4][4] = {{10, 40, 0.1f, 0.4f}, {30, 40, 0.3f, 0.4f}, {10, 20, 0.1f, 0.2f}, {30, 20, 0.3f, 0.2f}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(p.vertices[i].x, expected[i][0]) << i;
        EXPECT_FLOAT_EQ(p.vertices[i].y, expected[i][1]) << i;
        EXPECT_FLOAT_EQ(p.vertices[i].u, expected[i][2]) << i;
        EXPECT_FLOAT_EQ(p.vertices[i].v, expected[i][3]) << i;
        EXPECT_FLOAT_EQ(p.vertices[i].z, 0.375f) << i;
    }

    state.mode = 1;
    DrawFlashImageQuad(0, 0, 1, 1, 0, 0, 1, 1, &list, &state);
    EXPECT_EQ(list.primitives.back().kind, FlashDrawTarget::kLineStrip);
    // Mode 2 draws nothing, and neither does mode 0 while output is switched off, so the count
    // stays at the two quads from before. The environment is global, hence the reset of its flag.
    state.mode = 2;
    DrawFlashImageQuad(0, 0, 1, 1, 0, 0, 1, 1, &list, &state);
    state.mode = 0;
    FlashDrawEnvironment().noOutput = true;
    DrawFlashImageQuad(0, 0, 1, 1, 0, 0, 1, 1, &list, &state);
    FlashDrawEnvironment().noOutput = false;
    EXPECT_EQ(list.primitives.size(), 2u);
}

TEST(DrawFlashImageQuad, TheRadioLogoDrawsThroughItOnTheHudMovie)
{
    HudWorld world;
    Movie hudMovie(hudtest::PoliceHudMovie());
    MngHudChallenge hud;
    hud.BindPlayers(hudMovie.player, nullptr);
    RadioHud& radio = GetRadioHud();
    EXPECT_TRUE(radio.HasHudMovie());
    // A made-up address that is compared and not dereferenced here. It is static so that the
    // lambda below can use it without a capture.
    static Material* const logo = reinterpret_cast<Material*>(0x4000);
    const RadioHud::DrawHook hook = [](void* list, void*) {
        // x, y, width and height, unlike the corner pairs DrawFlashImageQuad takes: 10 + 30 = 40
        // and 20 + 40 = 60.
        const float rect[4] = {10, 20, 30, 40};
        GetRadioHud().DrawImageQuad(list, logo, rect);
    };
    radio.RegisterRenderHook("radio_lure_test", hook, nullptr);
    testsupport::FlashDrawRecorder list;
    FlashRenderState state;
    gFlashRenderHooks.Dispatch(&list, 0.0f, nullptr, &state, "radio_lure_test");
    ASSERT_EQ(list.primitives.size(), 1u);
    EXPECT_EQ(list.primitives[0].material, logo);
    EXPECT_EQ(list.primitives[0].color, 0xFFFFFFFFu);
    ASSERT_EQ(list.primitives[0].vertices.size(), 4u);
    EXPECT_FLOAT_EQ(list.primitives[0].vertices[1].x, 40.0f); // x + width
    EXPECT_FLOAT_EQ(list.primitives[0].vertices[0].y, 60.0f); // y + height
    radio.UnregisterRenderHook(hook);
    hud.Release();
}

// ---- gauge tokens and the gauges bank

struct GaugeHud {
    // Declared in this order so that the HUD is destroyed first, then the movie it points to, and
    // the hooks last.
    HudWorld world;
    Movie gauges{hudtest::GaugesMovie()};
    MngHudChallenge hud;
    GaugeHud() { hud.gaugesMovie = gauges.player; }
    void Parse(const std::string& text)
    {
        ParseGaugeTokens(&hud, text.data(), text.size());
        gauges.player->Advance(0, false, false);
    }
};

TEST(ParseGaugeTokens, StyleOnlyInTheHudSection)
{
    // Tokens before any section count, as do those under a section written exactly "[HUD]". Lower
    // case, a longer name or a missing bracket make the parser pass over what follows.
    struct Case {
        const char* text;
        bool applies;
    } cases[] = {{"[HUD]\nstyle = sport\n", true},
                 {"style sport", true},
                 {"[hud]\nstyle = sport\n", false},
                 {"[HUDX]\nstyle = sport\n", false},
                 {"[HUD\nstyle = sport\n", false}};
    for (const Case& c : cases) {
        GaugeHud g;
        g.Parse(c.text);
        EXPECT_EQ(g.gauges.player->IsOnLabel("/HUD/compteur_ext", "sport"), c.applies) << c.text;
        EXPECT_EQ(g.gauges.player->IsOnLabel("/HUD/compteur_int", "sport"), c.applies) << c.text;
        if (c.applies) {
            EXPECT_GT(g.hud.styleFrameOuter, 0) << c.text;
        }
    }
}

TEST(ParseGaugeTokens, AddHudCalibratesNeedles)
{
    GaugeHud g;
    // The lines vary what the parser accepts: either case, quotes, an equals sign, commas and
    // CRLF. interior_xyz names no needle checked here, and the last line shows that a comment
    // without a line feed is still a comment.
    g.Parse("addhud interior_rpm 0 8000 -120 120\r\n"
            "ADDHUD \"interior_kmh\" = 0, 300, 0, 270, 100, 120\n"
            "ADDHUD interior_mph 0 200 0 270\n"
            "ADDHUD interior_xyz 1 2 3 4\n"
            "# last line without a line feed: style sport");
    const HudNeedle& rpm = g.hud.rpmNeedleInner;
    EXPECT_FLOAT_EQ(rpm.inputMax, 8000.0f);
    EXPECT_FLOAT_EQ(rpm.angleMin, -120.0f);
    // Four numbers set no bend, so the middle input stays at -1; six numbers set it, here 100 at
    // 120 degrees.
    EXPECT_FLOAT_EQ(rpm.inputMid, -1.0f);
    const HudNeedle& speed = g.hud.speedNeedleInner;
    EXPECT_FLOAT_EQ(speed.inputMax, 300.0f);
    EXPECT_FLOAT_EQ(speed.inputMid, 100.0f);
    EXPECT_FLOAT_EQ(speed.angleMid, 120.0f);
    EXPECT_FLOAT_EQ(g.hud.speedNeedleMph[1], 200.0f);
    EXPECT_FALSE(g.gauges.player->IsOnLabel("/HUD/compteur_ext", "sport"));

    HudNeedle bent = speed;
    bent.player = nullptr;
    bent.SetValue(100.0f);
    EXPECT_FLOAT_EQ(bent.angle, 120.0f);
}

TEST(ParseGaugeTokens, UnknownWordsAreLoggedAndSkipped)
{
    testsupport::StderrLog log;
    GaugeHud g;
    g.Parse("bogus 1\nstyle classic\n");
    // The word is reported in upper case though the text has it in lower case, and the next line
    // is still parsed.
    EXPECT_NE(log.Stop().find("Unknown gauge token 'BOGUS'"), std::string::npos);
    EXPECT_TRUE(g.gauges.player->IsOnLabel("/HUD/compteur_ext", "classic"));
}

// The gauges bank of the car, read from memory (its materials register with the render
// context's shaders).
struct GaugeRender {
    testsupport::FakeTextureDevice textures;
    testsupport::ShaderTableFixture shaders;
    ~GaugeRender() { TextureCache::Clear(); }
};

// The base order matters: the textures and shaders are built first and destroyed last, so they
// outlive the HUD and its bank. Release runs in the destructor's body, before the car and the
// memory files go.
struct GaugeBankRig : GaugeRender, GaugeHud {
    testsupport::MemoryBankFiles files;
    // Static for the capture-free exists hook. Left empty, it makes the hook report the car's own
    // bank as absent.
    static inline std::string existing;
    GaugeBankRig()
    {
        hud.Init(nullptr);
        hud.gaugesBank.files = &files;
        hud.gaugesBank.exists = [](const char* path) { return existing == path; };
        existing.clear();
        CarState* car = new CarState();
        car->carId = 7;
        ownedCar.reset(car);
        hud.car = car;
        hud.gaugesMode = 2;
    }
    ~GaugeBankRig() { hud.Release(); }
    std::unique_ptr<CarState> ownedCar;
};

TEST(HudGaugesBank, WalksThroughItsStatesAndFallsBackToHud01)
{
    GaugeBankRig rig;
    // A width of 800 leads to the HiRes folder, 640 to LowRes. The car's GaugeX bank is reported
    // missing, so the path falls back to Hud01.
    rig.hud.screenWidth = 800.0f;
    testsupport::GaugeBankSpec spec;
    spec.tokens = "[HUD]\nSTYLE sport\n";
    rig.files.files["FrontEnd/HiRes/Gauges/Hud01.bnk"] = testsupport::WriteGaugeBank(spec);
    rig.hud.gaugeState = 1;
    rig.hud.StepGaugeState(); // 1 without hooks -> 3 -> load (4) -> 5
    EXPECT_STREQ(rig.hud.gaugesBank.lastPath, "FrontEnd/HiRes/Gauges/Hud01.bnk");
    EXPECT_EQ(rig.hud.gaugesBank.bankState, 2);
    EXPECT_EQ(rig.hud.gaugeState, 5);
    rig.hud.StepGaugeState(); // the dials are still on their way to the style
    EXPECT_EQ(rig.hud.gaugeState, 5);
    rig.gauges.player->Advance(0, false, false);
    EXPECT_TRUE(rig.gauges.player->IsOnLabel("/HUD/compteur_ext", "sport"));
    rig.hud.StepGaugeState(); // the dials stand on the style: the needle binds
    EXPECT_EQ(rig.hud.gaugeState, 6);

}

TEST(HudGaugesBank, TakesTheCarsOwnBankWhenItExists)
{
    GaugeBankRig own;
    own.hud.screenWidth = 640.0f;
    GaugeBankRig::existing = "FrontEnd/LowRes/Gauges/GaugeX.bnk";
    own.files.files[GaugeBankRig::existing] = testsupport::WriteGaugeBank({});
    own.hud.gaugeState = 3;
    own.hud.StepGaugeState();
    EXPECT_STREQ(own.hud.gaugesBank.lastPath, "FrontEnd/LowRes/Gauges/GaugeX.bnk");
    EXPECT_EQ(own.hud.gaugeState, 5);
}

TEST(HudGaugesBank, AMissingOrOversizedBankStaysInState4)
{
    // With 0 no file is supplied; with the buffer's size the token text alone fills the buffer, so
    // the whole bank cannot fit. Both leave the bank unloaded, and a further update does not move
    // the state on.
    for (const size_t extra : {size_t(0), size_t(HudGaugesBank::kBufferSize)}) {
        GaugeBankRig rig;
        if (extra) {
            testsupport::GaugeBankSpec spec;
            spec.tokens = std::string(extra, '#');
            rig.files.files["FrontEnd/HiRes/Gauges/Hud01.bnk"] = testsupport::WriteGaugeBank(spec);
        }
        rig.hud.gaugeState = 3;
        rig.hud.StepGaugeState();
        EXPECT_EQ(rig.hud.gaugeState, 4) << extra;
        EXPECT_EQ(rig.hud.gaugesBank.bankState, 0) << extra;
        rig.hud.Update(0.016f, 1.0f);
        EXPECT_EQ(rig.hud.gaugeState, 4) << extra;
    }
}

TEST(HudGaugesBank, CounterExtentsFollowTheScreenWidth)
{
    for (const float width : {800.0f, 640.0f}) {
        GaugeBankRig rig;
        rig.hud.screenWidth = width;
        testsupport::GaugeBankSpec spec;
        spec.materials = {"EXT_RPM"};
        rig.files.files[std::string("FrontEnd/") + (width > 640 ? "HiRes" : "LowRes") + "/Gauges/Hud01.bnk"] =
            testsupport::WriteGaugeBank(spec);
        rig.hud.gaugeState = 3;
        rig.hud.StepGaugeState();
        ASSERT_EQ(rig.hud.gaugesBank.bankState, 2) << width;
        rig.hud.BindCounterTextures(false);
        EXPECT_NE(rig.hud.rpmCounter.material, nullptr) << width;
        EXPECT_FLOAT_EQ(rig.hud.rpmCounter.uvMax[0], width > 640 ? 1.0f : 0.8359375f) << width;
        EXPECT_TRUE(rig.hud.counterHookOuter) << width;
        rig.hud.BindCounterTextures(true);
        EXPECT_FALSE(rig.hud.counterHookOuter) << width;
        EXPECT_TRUE(rig.hud.counterHooksInner) << width;
        EXPECT_FLOAT_EQ(rig.hud.rpmCounter.uvMax[0], width > 640 ? 1.0f : 0.8359375f) << width;
        EXPECT_EQ(rig.hud.speedCounter.material, nullptr) << width;
    }
}

TEST(HudGaugesBank, TheMoviesNeedleBitmapComesBackWithoutNeedle)
{
    GaugeBankRig rig;
    FlashResource* movie = rig.gauges.player->Resource();
    const uint8_t* bitmap = movie->CharacterOfKind(41, 20);
    ASSERT_NE(bitmap, nullptr);
    FlashTextureBinding own;
    own.material = reinterpret_cast<void*>(0x1234);
    // Just the first pointer of the movie's entry is replaced, the rest is kept. The fake material
    // is there to be told apart from the bank's.
    FlashBinding entry = movie->GetBinding(bitmap);
    entry.first = &own;
    movie->SetBinding(bitmap, entry);
    auto current = [&] { return static_cast<FlashTextureBinding*>(movie->GetBinding(bitmap).first); };

    testsupport::GaugeBankSpec with;
    rig.files.files["FrontEnd/HiRes/Gauges/Hud01.bnk"] = testsupport::WriteGaugeBank(with);
    rig.hud.gaugeState = 3;
    rig.hud.StepGaugeState();
    // Telling the HUD that the dials' present frames are the wanted style lets the next step go
    // from state 5 to 6 without advancing the movie.
    rig.hud.styleFrameOuter = rig.gauges.Frame("/HUD/compteur_ext");
    rig.hud.styleFrameInner = rig.gauges.Frame("/HUD/compteur_int");
    rig.hud.StepGaugeState();
    ASSERT_EQ(rig.hud.gaugeState, 6);
    ASSERT_NE(current(), &own);
    EXPECT_EQ(current()->material, rig.hud.gaugesBank.FindMaterial("NEEDLE"));

    // The next car's bank has no "NEEDLE": the movie's own binding is back.
    testsupport::GaugeBankSpec without;
    without.materials = {"INT_RPM"};
    rig.files.files["FrontEnd/HiRes/Gauges/Hud01.bnk"] = testsupport::WriteGaugeBank(without);
    // Back to 3 as for a change of car: the first step loads and stops at state 5, the second
    // binds and reaches 6.
    rig.hud.gaugeState = 3;
    rig.hud.StepGaugeState();
    rig.hud.StepGaugeState();
    EXPECT_EQ(rig.hud.gaugeState, 6);
    EXPECT_EQ(current(), &own);

    // And at the release after a substitution.
    rig.files.files["FrontEnd/HiRes/Gauges/Hud01.bnk"] = testsupport::WriteGaugeBank(with);
    rig.hud.gaugeState = 3;
    rig.hud.StepGaugeState();
    rig.hud.StepGaugeState();
    ASSERT_NE(current(), &own);
    // Release must put the binding back before the bank's material goes, or the movie would keep a
    // pointer to it. The rig's destructor calls Release again, so it has to bear a second call.
    rig.hud.Release();
    EXPECT_EQ(current(), &own);
}

} // namespace
