// The intro: its bank streaming through the pool's halves, the state chain, the avatar
// choice, the cinematics' script messages and the cars and props it lends them.
#include "flash/flash_entity.h"
#include "game/avatar/avatar_configuration.h"
#include "game/intro/gm_intro.h"
#include "game/intro/intro_actors.h"
#include "game/intro/intro_settings.h"
#include "game/cinematic/cinematic_player.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_avatar_bank.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/hierarchy_node.h"
#include "render/material.h"
#include "render/render_2dm.h"
#include "render/render_instance.h"
#include "krv_instance.h"
#include "support/driver_avatar_bank.h"
#include "render/texture_cache.h"
#include "support/fake_texture_device.h"
#include "support/log_capture.h"
#include "support/shader_table_fixture.h"
#include "support/render_file_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// One bank read the intro has asked for and that has not ended yet. Keeping the callback lets a
// test decide when the read ends and with what result; until done is called the bank stays in load
// state 1.
struct IntroBankRead {
    std::string file;
    uint8_t* buffer;
    uint32_t capacity;
    std::function<void(bool)> done;
};

// The hooks are shared by all intros, so the fixture swaps in fakes that record into its own
// members and puts the old set back afterwards. The fakes capture the fixture by pointer and must
// not stay installed after it.
class GMIntroTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The hooks are filled before the intro is built, because building one fills the hooks
        // that are still empty with the real services.
        saved = GMIntro::GetHooks();
        GMIntro::Hooks& hooks = GMIntro::GetHooks();
        // Records the style asked for and reports success for any name, so a test can check which
        // styles were loaded without the avatar service.
        hooks.loadStyle = [this](AvatarConfiguration& out, const char* style) {
            styles.push_back(style);
            out = AvatarConfiguration{};
            // Eight characters cover the whole prefix: "AvatarF_Nature" gives the woman's body,
            // "AvatarM_Misfit" gives 0.
            out.body = std::strncmp(style, "AvatarF_", 8) == 0 ? AvatarConfiguration::kBodyWoman : 0;
            return true;
        };
        hooks.setPlayerConfiguration = [this](const AvatarConfiguration&) { ++playerSet; };
        hooks.advanceTutorial = [this] { ++advances; };
        hooks.setWeather = [this](const char* name) { weather = name; };
        // The size is read when the intro asks, so a test can change bankSize between two loads on
        // the same fixture.
        hooks.fileSize = [this](const char*, uint32_t* size) {
            *size = bankSize;
            return true;
        };
        // Returning true means that the read was accepted, not that it ended: nothing is written
        // into the buffer and the callback waits in reads.
        hooks.readBank = [this](const char* file, uint8_t* buffer, uint32_t capacity, std::function<void(bool)> done) {
            reads.push_back({file, buffer, capacity, std::move(done)});
            return true;
        };
        hooks.playMovie = [this](const char*) { return movieOpens; };
        // The start state and avatar options are globals, so they are set to plain values here and
        // again in TearDown; otherwise one test's options would reach the next.
        gIntroStartState = 1;
        gIntroAvatar = -1;
        // Both halves are one block, the second beginning at kHalfSize. The intro is handed a raw
        // pointer into it, so the vector must not be resized while an intro uses it.
        memory.assign(2 * size_t(GMIntro::kHalfSize), 0);
        intro = std::make_unique<GMIntro>();
        intro->SetMemory(memory.data());
        intro->Init(&engine);
    }
    void TearDown() override
    {
        // The intro is released and destroyed while the fakes are still in place, so a hook it
        // might call on the way out does not reach the restored set.
        intro->Release();
        intro.reset();
        GMIntro::GetHooks() = saved;
        gIntroStartState = 1;
        gIntroAvatar = -1;
    }
    // Every queued read ends, failed: the banks come ready without entities.
    void FinishReads()
    {
        // The queue is moved to a local first, since a callback may lead to a new read being
        // pushed onto reads, which would invalidate the loop. Such a read waits for the next call.
        std::vector<IntroBankRead> pending;
        pending.swap(reads);
        for (IntroBankRead& read : pending)
            read.done(false);
    }
    // Ends the queued reads before each update, so a bank asked for in one frame has ended by the
    // next one. A frame lasts 1/60 second, so 60 of them make one second.
    void Frames(int32_t count)
    {
        for (int32_t i = 0; i < count; ++i) {
            FinishReads();
            intro->Update(1.0f / 60.0f, 0.0f);
        }
    }

    GMIntro::Hooks saved;
    EngineInstance engine{nullptr, 0};
    std::vector<uint8_t> memory;
    std::unique_ptr<GMIntro> intro;
    std::vector<std::string> styles;
    std::vector<IntroBankRead> reads;
    uint32_t bankSize = 4096;
    int32_t playerSet = 0;
    int32_t advances = 0;
    std::string weather;
    bool movieOpens = false;
};

} // namespace

TEST_F(GMIntroTest, StatesUseTheirBanksMasksAndTheHalvesAlternate)
{
    // A state's mask has one bit per bank: states 1 to 3 share mask 2 and states 4 to 6 share mask
    // 4. State 7 has mask 8, which is bit 3, and its bank is number 3.
    const uint32_t masks[8] = {1, 2, 2, 2, 4, 4, 4, 8};
    for (int32_t s = 0; s < 8; ++s)
        EXPECT_EQ(GMIntro::MaskOfState(s), masks[s]) << s;

    intro->LoadBanksForState(1);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_NE(reads[0].file.find("Scenarics/Cinematics/intro/start.bnk"), std::string::npos);
    // The first load fills the half at the start of the memory, and the next half flips from 0 to
    // 1 as soon as the read is asked for, not when it ends.
    EXPECT_EQ(reads[0].buffer, memory.data());
    EXPECT_EQ(intro->GetNextHalf(), 1);
    // The same mask again loads nothing.
    intro->LoadBanksForState(2);
    // States 1 and 2 both have mask 2, so the count stays at one read even though that read has
    // not ended.
    EXPECT_EQ(reads.size(), 1u);
    intro->LoadBanksForState(4);
    ASSERT_EQ(reads.size(), 2u);
    // Mask 4 differs from mask 2, so its bank goes into the other half and leaves the memory of
    // the previous one alone. The next half is then 0 again.
    EXPECT_EQ(reads[1].buffer, memory.data() + GMIntro::kHalfSize);
    EXPECT_EQ(intro->GetNextHalf(), 0);
    EXPECT_EQ(intro->GetMask(), 4u);
    EXPECT_EQ(intro->GetPreviousMask(), 2u);
}

TEST_F(GMIntroTest, ABankOverItsHalfsRestIsNotReadAndItsStateStillComes)
{
    // One byte more than a half holds. The size is asked for before the read, so the bank is
    // marked failed with nothing queued.
    bankSize = GMIntro::kHalfSize + 1;
    intro->LoadBanksForState(7);
    EXPECT_TRUE(reads.empty());
    // A bank's load state is 1 while its read is pending, 2 once that is over and 3 when it has
    // been made ready. A refused bank goes to 2 without a read, so the chain does not wait for a
    // callback that will not come.
    EXPECT_EQ(intro->GetBank(3).loadState, 2);
    EXPECT_TRUE(intro->GetBank(3).failed);
    // This is more than a question: a bank in state 2 is brought to state 3 by the call, which is
    // why the next check finds 3.
    EXPECT_TRUE(intro->AreBanksReady(7));
    EXPECT_EQ(intro->GetBank(3).loadState, 3);
    // The arrival bank sets its weather at the next update.
    ASSERT_NE(intro->GetPendingWeather(), nullptr);
    EXPECT_STREQ(intro->GetPendingWeather(), "CINE_AIRPORT_HA");
    intro->Update(0.016f, 0.0f);
    EXPECT_EQ(weather, "CINE_AIRPORT_HA");

    // Exactly the half's size fits.
    GMIntro fits;
    // A second intro can borrow the same memory because the first has no read pending into it. It
    // needs no Init to load banks, just the memory.
    fits.SetMemory(memory.data());
    bankSize = GMIntro::kHalfSize;
    fits.LoadBanksForState(7);
    EXPECT_EQ(reads.size(), 1u);
    EXPECT_EQ(fits.GetBank(3).loadState, 1);
    // The pending callback was made by the local intro, so the read is ended while that intro
    // still exists.
    FinishReads();
}

TEST_F(GMIntroTest, WithoutItsCinematicsTheChainWalksToTheChoiceAndOnToTheEnd)
{
    // Every read ends failed, so no bank brings a cinematic. The chain must then pass from state 1
    // to the choice, state 2, by itself and stop there until a message comes.
    intro->Start();
    Frames(3);
    EXPECT_EQ(intro->GetState(), 2);
    EXPECT_EQ(advances, 0);
    // "ncha" at the last style and "pcha" at the first change nothing.
    intro->SetSelectedForTests(7);
    // The eight styles run from 0 to 7 and stepping does not wrap round: 7 stays 7 here, and 0
    // stays 0 below.
    intro->OnFlashMessage(FlashCode("ncha"), nullptr);
    EXPECT_EQ(intro->GetSelected(), 7);
    intro->SetSelectedForTests(0);
    intro->OnFlashMessage(FlashCode("pcha"), nullptr);
    EXPECT_EQ(intro->GetSelected(), 0);
    // The choice's confirmation enters state 3 two frames later.
    EXPECT_FALSE(intro->OnFlashMessage(FlashCode("ccha"), nullptr));
    // The confirmation only sets a delayed state. The first update still leaves the intro in state
    // 2 and the second one makes the change.
    intro->Update(0.016f, 0.0f);
    EXPECT_EQ(intro->GetState(), 2);
    intro->Update(0.016f, 0.0f);
    // The check is that the choice was left, not that the state is 3, as a state without its
    // cinematic may be passed through at once.
    EXPECT_NE(intro->GetState(), 2);
    // A movie that cannot be opened counts as ended: the chain reaches the arrival.
    Frames(6);
    EXPECT_EQ(intro->GetState(), 7);
    // The tutorial is advanced once on the way from the choice to the arrival; the walk up to the
    // choice left the count at 0.
    EXPECT_EQ(advances, 1);
}

TEST_F(GMIntroTest, TheStartStateAndAvatarOptionsPresetTheChoice)
{
    // The cases build their own intros on the same memory, so the fixture's intro goes first. It
    // is built again at the end because TearDown calls Release on it.
    intro.reset();
    struct {
        int32_t state, avatar;
        int32_t selected, playerSets;
    } cases[] = {{3, 4, 4, 1}, {1, 4, 0, 1}, {1, -1, 0, 0}};
    // An avatar option of 4 sets the player's configuration in either start state, but becomes the
    // selection only when starting at state 3, past the choice. Starting at state 1 the selection
    // stays 0, and with -1 no configuration is set at all.
    for (const auto& c : cases) {
        gIntroStartState = c.state;
        gIntroAvatar = c.avatar;
        styles.clear();
        playerSet = 0;
        GMIntro mode;
        mode.SetMemory(memory.data());
        mode.Init(&engine);
        mode.Start();
        EXPECT_EQ(mode.GetSelected(), c.selected) << c.state << " " << c.avatar;
        EXPECT_EQ(playerSet, c.playerSets) << c.state << " " << c.avatar;
        if (c.avatar == 4) {
            ASSERT_FALSE(styles.empty());
            EXPECT_EQ(styles[0], "AvatarF_Nature");
        }
        FinishReads();
        mode.Update(0.016f, 0.0f);
        // The exact state is left open: with its banks failed the chain may already have moved
        // past the start state in one update, and the choice is accepted too.
        EXPECT_EQ(mode.GetState() >= c.state || mode.GetState() == 2, true);
        mode.Release();
    }
    intro = std::make_unique<GMIntro>();
    intro->SetMemory(memory.data());
    intro->Init(&engine);
}

TEST(GMIntroPieces, TheCameraMoveIsEasedAndTheChoiceTimeFollowsIt)
{
    IntroCameraMove move;
    // The first and third vectors are the eye's start and end. The last argument is the duration,
    // so the two steps of 0.35 make up the whole 0.7.
    move.Begin(Vec4{0, 0, 0, 1}, Vec4{0, 0, 1, 1}, Vec4{10, 0, 0, 1}, Vec4{10, 0, 1, 1}, 0.7f);
    move.Step(0.35f);
    // Half the time gives half the way, 5 of 10, because the easing is symmetric about its middle.
    EXPECT_NEAR(move.eye.x, 5.0f, 1e-3f);
    move.Step(0.35f);
    EXPECT_FALSE(move.running);
    // At the end the eye stands on the target itself, without a remainder from the easing.
    EXPECT_FLOAT_EQ(move.eye.x, 10.0f);
    // A move of no time jumps.
    move.Begin(Vec4{0, 0, 0, 1}, Vec4{}, Vec4{3, 0, 0, 1}, Vec4{}, 0.0f);
    EXPECT_FALSE(move.running);
    EXPECT_FLOAT_EQ(move.eye.x, 3.0f);

    IntroRamp ramp;
    // The ramp starts at 0 and runs evenly: half of the 1.0 second gives half of 0.5, which is
    // 0.25. The second step brings the time to 1.1, and the value stops at 0.5 instead of going on
    // to 0.55.
    ramp.RunTo(0.5f, 1.0f);
    ramp.Step(0.5f);
    EXPECT_NEAR(ramp.value, 0.25f, 1e-5f);
    ramp.Step(0.6f);
    EXPECT_FLOAT_EQ(ramp.value, 0.5f);
}

TEST_F(GMIntroTest, ScriptMessagesOfTheCinematics)
{
    // The first number is the ramp's end value and the second its time, where 100 comes out as a
    // duration of 1.0. A missing or empty argument and an unknown code all return false.
    EXPECT_TRUE(intro->OnScriptMessage("fxca:0.5:100", nullptr));
    EXPECT_FLOAT_EQ(intro->GetRamp().end, 0.5f);
    EXPECT_FLOAT_EQ(intro->GetRamp().duration, 1.0f);
    EXPECT_FALSE(intro->OnScriptMessage("fxca", nullptr));
    EXPECT_FALSE(intro->OnScriptMessage("fxca:", nullptr));
    EXPECT_FALSE(intro->OnScriptMessage("zzzz:1", nullptr));

    // The name ends at the colon, so "RAIN:" gives "RAIN". The message just stores it; the weather
    // hook is called by the next Update.
    EXPECT_TRUE(intro->OnScriptMessage("wthr:RAIN:", nullptr));
    ASSERT_NE(intro->GetPendingWeather(), nullptr);
    EXPECT_STREQ(intro->GetPendingWeather(), "RAIN");
    intro->Update(0.016f, 0.0f);
    EXPECT_EQ(weather, "RAIN");
    weather.clear();
    EXPECT_FALSE(intro->OnScriptMessage("wthr", nullptr));
    // The update has used up the pending weather, and the refused message without a name puts
    // nothing in its place.
    EXPECT_EQ(intro->GetPendingWeather(), nullptr);

    // "zfar" gives the cinematic's resources the far clip planes and takes them back; "shak"
    // keeps the cinematic's shake.
    EntityCinematic cinematic;
    // The messages that act on a cinematic get it as the second argument. The first number of
    // "zfar" turns the override on or off.
    EXPECT_TRUE(intro->OnScriptMessage("zfar:1:0", &cinematic));
    EXPECT_TRUE(cinematic.GetCollection().IsClipOverridden());
    EXPECT_TRUE(intro->OnScriptMessage("zfar:0:0", &cinematic));
    EXPECT_FALSE(cinematic.GetCollection().IsClipOverridden());
    EXPECT_TRUE(intro->OnScriptMessage("shak:0.5:2", &cinematic));
    EXPECT_TRUE(cinematic.shakeOn);
    EXPECT_FLOAT_EQ(cinematic.shake[0], 0.5f);
    EXPECT_FLOAT_EQ(cinematic.shake[1], 2.0f);
    EXPECT_FALSE(intro->OnScriptMessage("shak", &cinematic));

    // Two zeros do not turn the blur off: they give an amount of 20 and a rate of 1000 in fixed
    // mode.
    EXPECT_TRUE(intro->OnScriptMessage("fxrv:0:0", nullptr));
    EXPECT_FLOAT_EQ(intro->GetSpeedBlur().amount, 20.0f);
    EXPECT_FLOAT_EQ(intro->GetSpeedBlur().rate, 1000.0f);
    EXPECT_TRUE(intro->GetSpeedBlur().fixedMode);

    // In speed-dependent mode a speed of 100 gives three times the amount.
    IntroSpeedBlur blur;
    // The target equals the amount and the stored speed equals the real one, 10 units in 0.1
    // second, so nothing has to be approached during the step. What is left is the factor: 2 times
    // 3 is 6.
    blur.target = blur.amount = 2.0f;
    blur.rate = 4.0f;
    blur.speed = 100.0f;
    blur.lastPosition = Vec4{0, 0, 0, 1};
    EXPECT_NEAR(blur.Step(0.1f, Vec4{10, 0, 0, 1}), 6.0f, 1e-4f);
}

TEST(IntroActors, CarsAreSharedByTheirSlotAndGoWithTheirLastReference)
{
    IntroActors actors;
    // The acquire and release functions find the slots through this global. It points at a local,
    // so it is cleared before the test ends.
    gpIntroActors = &actors;
    IntroCarTestSeam saved = GetIntroCarTestSeam();
    std::vector<int32_t> created;
    std::vector<uint8_t> driveBy;
    int32_t destroyed = 0;
    // Only the address of this buffer is used. The fakes never look inside it, so it need not be a
    // real car.
    alignas(8) static unsigned char fakeCar[8];
    GetIntroCarTestSeam().create = [&](int32_t id) {
        created.push_back(id);
        return reinterpret_cast<CarState*>(fakeCar);
    };
    GetIntroCarTestSeam().destroy = [&](CarState*) { ++destroyed; };
    GetIntroCarTestSeam().setDriveBy = [&](CarState*, uint8_t value) { driveBy.push_back(value); };

    bool made = false;
    IntroCarSlot* slot = AcquireIntroCar(nullptr, "Car0_272_D_CAR", &made);
    // The digit after "Car" picks the slot, here 0; the props further down use "Car1" and are
    // counted in slot 1.
    ASSERT_EQ(slot, &actors.slots[0]);
    EXPECT_TRUE(made);
    ASSERT_EQ(created.size(), 1u);
    // The 272 in the name is not passed on as it stands: the car is created with the id 1505.
    EXPECT_EQ(created[0], 1505);
    EXPECT_EQ(slot->references, 1);
    // References count every holder, uses the holders after the first. The calls below go through
    // 1 and 0, 2 and 1, 3 and 2, and the releases come back the same way.
    EXPECT_EQ(slot->uses, 0);
    EXPECT_EQ(AcquireIntroCar(nullptr, "Car0_272_D_CAR", &made), slot);
    // The second acquisition reports true as well, although no further car is created; the third
    // one reports false.
    EXPECT_TRUE(made);
    EXPECT_EQ(slot->references, 2);
    EXPECT_EQ(slot->uses, 1);
    // Automatic driving, value 2, is set when the second holder comes. The first acquisition sent
    // nothing, so the list holds a single entry.
    EXPECT_EQ(driveBy, std::vector<uint8_t>{2});
    AcquireIntroCar(nullptr, "Car0_272_D_CAR", &made);
    EXPECT_FALSE(made);
    ReleaseIntroCar(nullptr, *slot);

    slot->objectAttached = true;
    ReleaseIntroCar(nullptr, *slot); // uses back to 0: player driving again
    EXPECT_EQ(driveBy.back(), 1);
    EXPECT_EQ(destroyed, 0);
    ReleaseIntroCar(nullptr, *slot);
    // The car is destroyed with the third release, when the references reach 0, and its slot is
    // emptied for a later car.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(slot->car, nullptr);

    // Names that address no slot, or are too short to, lend nothing.
    for (const char* name : {"Ab", "Car", "Car4_100_D_CAR", "Car0_100", "Car0x"})
        EXPECT_EQ(AcquireIntroCar(nullptr, name, &made), nullptr) << name;

    // Props: the slot counts at most eight, the 97th record is refused.
    for (int32_t i = 0; i < 9; ++i)
        EXPECT_NE(AcquireIntroProp(nullptr, "Car1_Fork_FL"), nullptr);
    // Nine props were asked for and all nine got a record, but the slot lists just eight of them.
    EXPECT_EQ(actors.slots[1].propCount, 8);
    // Unlike a car, a prop whose name addresses no slot is still lent, with no car slot attached.
    // This is the tenth record in use.
    EXPECT_EQ(AcquireIntroProp(nullptr, "Ab")->carSlot, nullptr);
    // Counting starts at 10 for the nine records of Car1 and the one of "Ab". The loop takes the
    // rest, so the next request gets null.
    for (int32_t i = 10; i < IntroActors::kPropRecords; ++i)
        EXPECT_NE(AcquireIntroProp(nullptr, "prop"), nullptr);
    EXPECT_EQ(AcquireIntroProp(nullptr, "prop"), nullptr);
    EXPECT_EQ(GetIntroAvatar(0), nullptr);

    // The fakes hold references to this test's locals, so they must be gone before those are
    // destroyed.
    GetIntroCarTestSeam() = saved;
    gpIntroActors = nullptr;
}

// A built intro answers every question from the services itself; a fake a test put in first
// stays, and the answers outlive no intro: without one the movie opens nothing.
TEST(GMIntroServices, TheIntroFillsItsEmptyHooksAndKeepsATestsOwn)
{
    const GMIntro::Hooks savedHooks = GMIntro::GetHooks();
    const IntroCarTestSeam savedCars = GetIntroCarTestSeam();
    // Both sets are emptied first, since building an intro fills only what is empty. The weather
    // fake set below is the one entry it must leave alone.
    GMIntro::GetHooks() = GMIntro::Hooks{};
    GetIntroCarTestSeam() = IntroCarTestSeam{};
    std::string weather;
    GMIntro::GetHooks().setWeather = [&](const char* name) { weather = name; };
    {
        GMIntro mode;
        const GMIntro::Hooks& hooks = GMIntro::GetHooks();
        EXPECT_TRUE(hooks.loadStyle && hooks.setPlayerConfiguration && hooks.advanceTutorial && hooks.readBank &&
                    hooks.fileSize && hooks.playMovie);
        hooks.setWeather("CINE_AIRPORT_HA");
        EXPECT_EQ(weather, "CINE_AIRPORT_HA");
        const IntroCarTestSeam& cars = GetIntroCarTestSeam();
        ASSERT_TRUE(cars.create && cars.destroy && cars.setDriveBy);

        // Without the avatar service no style loads; without the car-state service no car is
        // made and the slot stays free.
        AvatarConfiguration configuration;
        EXPECT_FALSE(hooks.loadStyle(configuration, "AvatarM_Misfit"));
        // It starts as true so that the check shows that a failed acquisition also writes the
        // flag.
        bool made = true;
        EXPECT_EQ(AcquireIntroCar(nullptr, "Car0_272_D_CAR", &made), nullptr);
        EXPECT_FALSE(made);
        EXPECT_EQ(mode.GetActors().slots[0].references, 0);

        // Automatic driving hands the car to the AI's driving; player driving gives it back, so
        // that its driver counts as driving it.
        PhysicsVehicle vehicle;
        CarState car;
        car.physicsVehicle = &vehicle;
        // The same values reach this function from the car slots: 2 when a second holder comes, 1
        // when the uses are back at 0.
        cars.setDriveBy(&car, 2);
        EXPECT_EQ(vehicle.aiDriven, 1);
        EXPECT_EQ(vehicle.playerControl, 0);
        cars.setDriveBy(&car, 1);
        EXPECT_EQ(vehicle.aiDriven, 0);
        EXPECT_EQ(vehicle.playerControl, 1);
        // The vehicle is a local that the car merely points at, so the link is cut before both are
        // destroyed.
        car.physicsVehicle = nullptr;
    }
    EXPECT_FALSE(GMIntro::GetHooks().playMovie("IntroKRV.bik"));
    GMIntro::GetHooks() = savedHooks;
    GetIntroCarTestSeam() = savedCars;
}

TEST_F(GMIntroTest, SkippingBeforeTheChoiceGoesToItAndAfterItEndsTheIntro)
{
    struct {
        // A pointer to member lets one loop put its cinematic into a different field of the intro
        // each time. A state of -1 means that the intro ends there, so the advance of the tutorial
        // is checked instead of a state.
        EntityCinematic* GMIntro::*slot;
        int32_t state;
        int32_t advances;
    } cases[] = {
        {&GMIntro::sc01, 2, 0}, {&GMIntro::sc02, 2, 0}, {&GMIntro::sc03, -1, 1},
        {&GMIntro::plane02, -1, 1}, {&GMIntro::plane04, -1, 1},
    };
    for (const auto& c : cases) {
        advances = 0;
        GMIntro mode;
        mode.SetMemory(memory.data());
        mode.Init(&engine);
        EntityCinematic cinematic;
        cinematic.skipped = true;
        mode.*c.slot = &cinematic;
        // The removal event arrives for a skipped cinematic as well as for one that played out;
        // the skipped flag set above decides where the chain goes.
        mode.OnCinematicEvent(CinematicPlayer::kEventRemoved, &cinematic);
        if (c.state >= 0) {
            EXPECT_EQ(mode.GetState(), c.state);
        }
        EXPECT_EQ(advances, c.advances);
        // A state change may have queued reads whose callbacks belong to this intro, so they are
        // ended before it is released and goes out of scope.
        FinishReads();
        mode.Release();
    }
    // Not skipped, the first cinematic's end starts the second (missing here: on to the choice).
    advances = 0;
    GMIntro mode;
    mode.SetMemory(memory.data());
    mode.Init(&engine);
    EntityCinematic first;
    mode.sc01 = &first;
    // The second cinematic's field is still empty, so starting it falls through to state 2 in the
    // same call, without an update.
    mode.OnCinematicEvent(CinematicPlayer::kEventRemoved, &first);
    EXPECT_EQ(mode.GetState(), 2);
    EXPECT_EQ(advances, 0);
    FinishReads();
    mode.Release();
}

TEST_F(GMIntroTest, ChoiceMessagesWaitForTheCameraMove)
{
    intro->Start();
    Frames(3);
    ASSERT_EQ(intro->GetState(), 2);
    intro->SetSelectedForTests(3);
    // Each style has its place 0.7 seconds after the one before: 3 times 0.7 is 2.1.
    EXPECT_FLOAT_EQ(intro->ChoiceTime(), 2.1f);
    EXPECT_FALSE(intro->OnFlashMessage(FlashCode("ncha"), nullptr));
    // The selection changes at once, while the camera is still on its way to the new style.
    EXPECT_EQ(intro->GetSelected(), 4);
    EXPECT_TRUE(intro->GetCameraMove().running);
    // During the move the playback comes from the previous style's place.
    EXPECT_NEAR(intro->ChoiceTime(), 0.7f * 4 - 0.7f, 1e-4f);
    // With the camera moving, neither a further step nor the confirmation is kept for later: the
    // selection stays 4 and no delayed state is set.
    intro->OnFlashMessage(FlashCode("ncha"), nullptr);
    intro->OnFlashMessage(FlashCode("ccha"), nullptr);
    EXPECT_EQ(intro->GetSelected(), 4);
    EXPECT_EQ(intro->GetDelayedState(), 0);
    // One second of updates is enough for the move to end, after which "pcha" is taken again and
    // steps from 4 to 3.
    Frames(60);
    EXPECT_FALSE(intro->GetCameraMove().running);
    intro->OnFlashMessage(FlashCode("pcha"), nullptr);
    EXPECT_EQ(intro->GetSelected(), 3);
}

// A cinematic starting in the intro brings its scenery's root to the world's present origin
// (the root was placed at its bank's activation).
TEST_F(GMIntroTest, AStartingCinematicsSceneryRootTakesTheCurrentOrigin)
{
    RenderInstance rootInstance;
    HierarchyNode node;
    node.instance = &rootInstance;
    ScenaricBank bank;
    bank.root.node = &node;
    // Row 3 is the position. The placement stays in world coordinates while the node's local
    // matrix is relative to the world origin, so the expected values are 120, 4 and -60 less that
    // origin.
    bank.root.placement.row[3] = Vec4{120, 4, -60, 1};
    EntityCinematic cinematic;
    cinematic.scenarioBank = &bank;
    intro->StartCinematic(nullptr, &cinematic, true);
    EXPECT_FLOAT_EQ(node.local.row[3].x, 120.0f - WorldOrigin().x);
    EXPECT_FLOAT_EQ(node.local.row[3].z, -60.0f - WorldOrigin().z);
    // The instance's world matrix must follow in the same call, or the scenery would be drawn at
    // its old place.
    EXPECT_FLOAT_EQ(rootInstance.world.row[3].y, 4.0f - WorldOrigin().y);
    // The node and the bank are locals of the test, so the pointers to them are cleared before the
    // destructors run.
    bank.root.node = nullptr;
    cinematic.scenarioBank = nullptr;
}


// Leaving the intro movie's state takes the player's driver out of the car it sits in; the
// states before keep it seated.
TEST_F(GMIntroTest, LeavingTheMovieStateUnseatsThePlayersDriver)
{
    GSScenaric scenaric;
    GSCarState cars;
    testsupport::DriverAvatarBank driverBank;
    // The avatar bank is borrowed from the fixture and the old one put back at the end, because
    // the service would otherwise keep a pointer to a local.
    ScenaricAvatarBank* savedBank = gpScenaric->avatarBank;
    gpScenaric->avatarBank = &driverBank.avatars;
    EntityAvatar* held = driverBank.avatars.AcquireAvatar(ScenaricAvatarBank::kAnyKey, EntityAvatar::kKindPlayerDriver);
    ASSERT_NE(held, nullptr);
    EntityDriver* driver = held->AsDriver();
    ASSERT_NE(driver, nullptr);
    CarState car;
    // Car and driver point at each other. Both directions are set here, and both must be null once
    // the driver is unseated.
    car.driver = driver;
    driver->SetCarState(&car);
    {
        testsupport::StderrLog quiet;
        // States 4 and 5 are entered first, so that the step to 6 is a real departure from state
        // 5.
        intro->SetState(false, 4);
        intro->SetState(false, 5);
    }
    EXPECT_EQ(car.driver, driver);
    {
        testsupport::StderrLog quiet;
        intro->SetState(false, 6);
    }
    EXPECT_EQ(car.driver, nullptr);
    EXPECT_EQ(driver->carState, nullptr);
    // The avatar is given back to the bank it came from before that bank is taken out of the
    // service.
    driverBank.avatars.ReleaseAvatar(held);
    gpScenaric->avatarBank = savedBank;
}

// The intro's bank 1 draws three of its materials, known by their keys, in a kind of their
// own; the bank's other materials keep theirs.
TEST(GMIntroPieces, TheThreeKeyedMaterialsOfTheFirstBankTakeTheIntrosKind)
{
    static constexpr uint64_t kKeyed[3] = {0x4F535F5448477B98ull, 0x000031305F4D554Cull, 0x54847FAFB298A298ull};
    static constexpr uint64_t kOther = 0x1234567890ABCDEFull;
    testsupport::Native2DMSpec spec;
    testsupport::Native2DMSlotSet set;
    set.slots.resize(1);
    set.slots[0].hashcode = 0x1234;
    spec.sets = {set};
    testsupport::Native2DMLayer layer;
    layer.parameterHashcode = 0x5555;
    layer.sets = {0};
    spec.layers = {layer};
    // The other material stands between the keyed ones, so marking by position instead of by key
    // would be noticed.
    for (const uint64_t key : {kKeyed[0], kOther, kKeyed[1], kKeyed[2]})
        spec.materials.push_back({key, {0}, {}, {}});
    std::vector<uint8_t> image = testsupport::WriteNative2DM(spec).bytes;
    // The materials take their shaders from the table as they load.
    testsupport::FakeTextureDevice textures;
    testsupport::ShaderTableFixture shaders;
    Render2DM file;
    {
        testsupport::StderrLog quiet;
        ASSERT_TRUE(file.Load(image.data(), image.size()));
    }
    // Gives -1 for a key that the file does not hold, so a missing material cannot pass for one of
    // some kind.
    auto kindOf = [&file](uint64_t key) {
        RenderSection* section = file.FindMaterialSection(key);
        return section ? int32_t(reinterpret_cast<Material*>(section->Body())->bucketId) : -1;
    };
    const int32_t otherKind = kindOf(kOther);
    ASSERT_NE(otherKind, -1);
    // The other material must start with a different kind, or the check that it keeps its own
    // would prove nothing.
    ASSERT_NE(otherKind, GMIntro::kIntroMaterialKind);
    ScenaricBank bank;
    bank.materials.push_back({1, &file});
    GMIntro::MarkIntroMaterials(bank);
    for (const uint64_t key : kKeyed)
        EXPECT_EQ(kindOf(key), GMIntro::kIntroMaterialKind) << std::hex << key;
    EXPECT_EQ(kindOf(kOther), otherKind);
    // The bank's entry points at the local file, so it is dropped first. The texture cache is
    // shared and is emptied while the fake device still exists.
    bank.materials.clear();
    TextureCache::Clear();
}
