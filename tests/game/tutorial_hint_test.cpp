// The tutorial hints: the factory by row code, the trigger hints driven by the tutorial
// service's loop, and the gear and map hints' completion.
#include "core/name_hash.h"
#include "game/gs_tutorial.h"
#include "game/mng_ingame_menu.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"
#include "game/tutorial_hint.h"
#include "game/vehicle/car_state.h"
#include "input/input_config.h"
#include "render/camera/camera.h"
#include "support/camera_input_scope.h"
#include "support/camera_service_scope.h"
#include "support/spot_table_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace {

// Replaces what the hints ask of the game with the fixture's own fields. The hooks capture the
// fixture and read the fields at each call, so a test changes a field and the next query sees it,
// with no hook to install again.
class TutorialHintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TutorialHintTestSeam& h = GetTutorialHintTestSeam();
        h.hasPlayerCar = [] { return true; };
        h.tutorialRunning = [this] { return scripted; };
        h.frameDelta = [this] { return frame; };
        h.context = [this](const uint8_t** spot, Entity** entity) {
            *spot = nearSpot;
            *entity = nearEntity;
        };
        // Just the action whose name equals held reports active. An empty held means that no
        // button is down.
        h.actionState = [this](const char* name) -> uint8_t {
            return std::string(name) == held ? InputAction::kActive : uint8_t(0);
        };
        h.gearboxFlag = [this] { return gearbox; };
    }
    // The hooks point into this fixture, which is destroyed after the test. An empty seam keeps
    // them from being called later and lets the TutorialHintDefaults tests below read the game
    // itself.
    void TearDown() override { GetTutorialHintTestSeam() = TutorialHintTestSeam{}; }

    // Runs the service for seconds in frames of the frame time.
    void Run(GSTutorial& service, float seconds)
    {
        // The small margin absorbs the rounding of the summed frame times. With frames of 0.05 s,
        // 0.1 s gives exactly two updates; without it a sum slightly short of the target would add
        // a frame.
        for (float t = 0.0f; t < seconds - 1e-4f; t += frame)
            service.UpdateHints(frame);
    }

    bool scripted = false;
    bool gearbox = false;
    float frame = 0.05f;
    std::string held;
    const uint8_t* nearSpot = nullptr;
    Entity* nearEntity = nullptr;
};

} // namespace

TEST(TutorialHintFactory, CodesPackBigEndianAndPickTheirClass)
{
    // The first four characters count and the rest is ignored: 'm' 6D, 'a' 61, 'p' 70 and the
    // space 20. A shorter name is filled with zero bytes at the low end.
    EXPECT_EQ(MakeHintCode("map of the island"), 0x6D617020u);
    EXPECT_EQ(MakeHintCode("ab"), 0x61620000u);
    EXPECT_EQ(MakeHintCode(""), 0u);

    // Rows are cut to four characters before the lookup, so "gear_pc" is found as "gear", while
    // "tut_home" becomes "tut_", which has no class. The last three rows expect null and not some
    // general hint.
    struct Case {
        const char* row;
        const std::type_info* kind;
    } cases[] = {
        {"map ", &typeid(TutorialHintMap)},         {"back", &typeid(TutorialHintBack)},
        {"bacv", &typeid(TutorialHintBackView)},    {"camv", &typeid(TutorialHintCameraView)},
        {"dpad", &typeid(TutorialHintDPad)},        {"gear_pc", &typeid(TutorialHintGearbox)},
        {"icha", &typeid(TutorialHintInstantChallenge)}, {"look", &typeid(TutorialHintLookAround)},
        {"star", &typeid(TutorialHintStar)},        {"con1", &typeid(TutorialHintTrigger)},
        {"peiL", &typeid(TutorialHintTrigger)},     {"tut_home", nullptr},
        {"bakv", nullptr},                          {"", nullptr},
    };
    for (const Case& c : cases) {
        std::unique_ptr<TutorialHint> hint(CreateTutorialHint(MakeHintCode(c.row)));
        if (!c.kind) {
            EXPECT_EQ(hint, nullptr) << c.row;
            continue;
        }
        ASSERT_NE(hint, nullptr) << c.row;
        // typeid gives the class really created only when applied to the object; on the pointer it
        // would give the base type for each row.
        const TutorialHint& made = *hint;
        EXPECT_EQ(typeid(made), *c.kind) << c.row;
        EXPECT_FLOAT_EQ(hint->delay, 5.0f);
        EXPECT_FLOAT_EQ(hint->duration, 7.0f);
        EXPECT_EQ(hint->rowIndex, -1);
        // Triggers start with the same delay as the others and differ here in the timer. Their own
        // short delay is set later, when the situation starts, as the convoy test shows.
        EXPECT_FLOAT_EQ(hint->timer, *c.kind == typeid(TutorialHintTrigger) ? 100.0f : 0.0f) << c.row;
    }
    std::unique_ptr<TutorialHint> map(CreateTutorialHint(MakeHintCode("map ")));
    EXPECT_STREQ(map->GetName(), "map ");
}

TEST_F(TutorialHintTest, AConvoyTriggerShowsATenthOfASecondAfterItComesNearAndAgainOnlyAMinuteLater)
{
    GSTutorial service;
    service.BuildMessages({TutorialRow{"con1", "none", "A convoy", "none", 500}});
    ASSERT_EQ(service.GetMessageCount(), 1);
    TutorialHint& hint = *service.GetMessage(0);
    EXPECT_EQ(service.GetMessage(0)->id, CityHash32("con1", 4));

    // A record with nothing but the entity's type code in its first four bytes; the trigger needs
    // no more to recognise a convoy. The code is copied bytewise because a byte array need not be
    // aligned for a uint32_t.
    uint8_t header[EntityRecordHeader::kSize] = {};
    const uint32_t convoy = EntityCodeOf("CVOY");
    std::memcpy(header, &convoy, 4);
    Entity entity;
    entity.record = header;

    Run(service, 1.0f);
    EXPECT_FALSE(hint.showing) << "nothing near";
    nearEntity = &entity;
    service.UpdateHints(frame); // the situation starts: the delay is the trigger's own 0.1 s
    EXPECT_FLOAT_EQ(hint.delay, 0.1f);
    EXPECT_FALSE(hint.showing);
    // Two frames of 0.05 s make up the 0.1 s delay.
    Run(service, 0.1f);
    EXPECT_TRUE(hint.showing);

    // Shown for its 7 s, then waiting: not again while the convoy stays, until a minute passed.
    Run(service, 7.2f);
    EXPECT_FALSE(hint.showing);
    EXPECT_TRUE(hint.waitingRearm);
    // The minute counts from the end of the display, not from its start. The hint went away about
    // 0.2 s before this run, so it has been hidden for about 55.2 s here and still waits, although
    // more than 62 s have passed since it appeared. The next 6 s carry it past the minute.
    Run(service, 55.0f);
    EXPECT_FALSE(hint.showing);
    EXPECT_TRUE(hint.waitingRearm);
    Run(service, 6.0f);
    EXPECT_FALSE(hint.waitingRearm);
    // The convoy is still near, so the hint comes back without the entity leaving first; its 0.1 s
    // delay fits into these 0.3 s.
    Run(service, 0.3f);
    EXPECT_TRUE(hint.showing);
    // Having been shown does not finish a trigger hint, so it can return at the next convoy.
    EXPECT_FALSE(hint.done);

    // An entity of another type triggers nothing.
    TutorialHintTrigger other(MakeHintCode("hitc"), EntityCodeOf("HIHI"));
    other.SetContext(nullptr, &entity);
    EXPECT_FALSE(other.IsActive());
}

TEST_F(TutorialHintTest, SpotTriggersMatchKindAndSubKindAndNeverADisabledSpot)
{
    using testsupport::MainSpot;
    // Paint and rental share kind 8 and differ in the sub-kind alone, so a trigger that compared
    // just the kind would confuse them.
    MainSpot paint{1, "paint", 0, 0, 8};
    paint.subKind = 9;
    MainSpot rental{2, "rental", 0, 0, 8};
    rental.subKind = 2;
    MainSpot dealer{3, "dealer", 0, 0, 1};
    dealer.subKind = 7;
    MainSpot multi{4, "multi", 0, 0, 7};
    multi.subKind = 0x31; // a multi-player race needs an online account: not enabled
    const std::vector<uint8_t> records = testsupport::WriteMainSpotTable({paint, rental, dealer, multi});
    // Records have a fixed size and keep the order of the list above, so n is the position in that
    // list, not the spot's number. The pointers lead into records, which has to stay alive and
    // unchanged while a hint holds one.
    auto record = [&records](int n) { return records.data() + n * SpotData::kSize; };

    // A spot of -1 stands for nothing near. "peiL" is tried at both spots of kind 8 and "deal" and
    // "deaB" at the same dealer, so each pair isolates the sub-kind or the code.
    struct Case {
        const char* code;
        int spot;
        bool active;
    } cases[] = {
        {"peiL", 0, true}, {"peiL", 1, false}, {"rent", 1, true}, {"deal", 2, true},
        {"deaB", 2, false}, {"racM", 3, false}, {"esta", -1, false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<TutorialHint> hint(CreateTutorialHint(MakeHintCode(c.code)));
        hint->SetContext(c.spot >= 0 ? record(c.spot) : nullptr, nullptr);
        EXPECT_EQ(hint->IsActive(), c.active) << c.code << " at " << c.spot;
    }
    // Same code and same dealer record as the active row above; the missing car alone turns the
    // result.
    GetTutorialHintTestSeam().hasPlayerCar = [] { return false; };
    std::unique_ptr<TutorialHint> any(CreateTutorialHint(MakeHintCode("deal")));
    any->SetContext(record(2), nullptr);
    EXPECT_FALSE(any->IsActive()) << "no player car";
}

TEST_F(TutorialHintTest, TheGearHintCompletesAtTheFirstShiftWithTheGearboxFlagClear)
{
    TutorialHintGearbox gear(MakeHintCode("gear"));
    // While the flag is set the hint is neither offered nor completed, even with a shift held.
    // Clearing the flag makes it active, and either shift direction then completes it.
    gearbox = true;
    held = "CAR_GUP";
    EXPECT_FALSE(gear.IsActive());
    EXPECT_FALSE(gear.IsCompleted()) << "a shift with the flag set teaches nothing";
    gearbox = false;
    held.clear();
    EXPECT_TRUE(gear.IsActive());
    EXPECT_FALSE(gear.IsCompleted());
    held = "CAR_GDOWN";
    EXPECT_TRUE(gear.IsCompleted());

    // Through the service: the completed hint is done for good.
    GSTutorial service;
    service.BuildMessages({TutorialRow{"gear", "none", "Shift", "none", 100}});
    // The flag is still clear and CAR_GDOWN still held from above, so a single update finds the
    // hint completed, before it was ever shown.
    service.UpdateHints(0.1f);
    EXPECT_TRUE(service.GetMessage(0)->done);
}

TEST_F(TutorialHintTest, TheMapHintCompletesOnlyAfterTheMapOpenedOutsideTheScriptedTutorial)
{
    GSTutorial service;
    service.BuildMessages({TutorialRow{"map ", "none", "Open the map", "none", 100}});
    // The cast to a reference throws if the service built another class for this code, so the
    // lines below cannot run on a wrong object.
    auto& map = dynamic_cast<TutorialHintMap&>(*service.GetMessage(0));
    scripted = true;
    // Opening the map while the tutorial is scripted must not count, or the hint would be used up
    // before the player opens it on his own.
    map.OnMapOpened();
    EXPECT_FALSE(map.mapSeenOutsideTutorial);
    EXPECT_FALSE(map.IsActive());
    scripted = false;
    EXPECT_TRUE(map.IsActive());
    EXPECT_FALSE(map.IsCompleted());
    // Goes through the service this time, which has to pass the call on to the map hint.
    service.OnMapOpened();
    EXPECT_TRUE(map.mapSeenOutsideTutorial);
    EXPECT_TRUE(map.IsCompleted());
}

TEST(TutorialHintContext, TheNearestOpenSpotWithinAHundredUnitsThatTheScriptDoesNotBlock)
{
    // The global is emptied before the local scenaric is built and put back after the inner block
    // has destroyed it, so later tests find it as it was.
    GSScenaric* saved = std::exchange(gpScenaric, nullptr);
    {
        GSScenaric scenaric;
        const std::vector<uint8_t> entry = testsupport::WriteSpotTableEntry(testsupport::WriteMainSpotTable(
            {{1, "far", 50.0f, 0.0f, 0}, {2, "near", 30.0f, 0.0f, 0}, {3, "out", 0.0f, 150.0f, 0}}));
        scenaric.GetSpotTables().world.Attach(entry.data(), uint32_t(entry.size()));
        const SpotTable& table = scenaric.GetSpotTables().world;
        const float at[3] = {0.0f, 0.0f, 0.0f};
        const uint8_t* spot = nullptr;
        Entity* entity = nullptr;
        // The distances are 50, 30 and 150: the spot at 30 wins and the one at 150 is beyond the
        // limit.
        GSTutorial::FindHintContext(at, true, &spot, &entity);
        EXPECT_EQ(spot, table.Find(2));
        EXPECT_EQ(entity, nullptr);
        // Driving home at step 11 every spot but the house is blocked.
        scenaric.tutorial.step = 11;
        // The house is the spot at 50, so a result of spot 1 shows that the nearer one at 30 was
        // passed over because of the step and not of the distance.
        scenaric.tutorial.houseSpot = table.Find(1);
        GSTutorial::FindHintContext(at, true, &spot, &entity);
        EXPECT_EQ(spot, table.Find(1));
        const float away[3] = {0.0f, 0.0f, 400.0f};
        // The step is reset first, so that distance alone explains the empty result. spot still
        // holds the last answer, so the search must write null when it finds nothing.
        scenaric.tutorial.step = 0;
        GSTutorial::FindHintContext(away, true, &spot, &entity);
        EXPECT_EQ(spot, nullptr) << "nothing within 100 units";
    }
    gpScenaric = saved;
}

// Without hooks the hints read the game itself: the player's car's wheels on the road, and the
// in-game menu's radio page.
TEST(TutorialHintDefaults, TheBackHintReadsThePlayersWheelsAndTheDPadHintTheMenusRadioPage)
{
    GSScenaric* saved = std::exchange(gpScenaric, nullptr);
    {
        GSScenaric scenaric;
        CarState car;
        scenaric.localPlayer.carState = &car;
        TutorialHintBack back(MakeHintCode("back"));
        car.motion.wheelsOnRoad = 0;
        EXPECT_TRUE(back.IsActive()) << "no wheel on the road";
        car.motion.wheelsOnRoad = 2;
        EXPECT_FALSE(back.IsActive());
        // The missing car must be told apart from a car with no wheel on the road: the first gives
        // no hint, the second does.
        scenaric.localPlayer.carState = nullptr;
        EXPECT_FALSE(back.IsActive()) << "no car";

        TutorialHintDPad dpad(MakeHintCode("dpad"));
        EXPECT_FALSE(dpad.IsCompleted()) << "no menu";
        // The hint is not handed this menu; it finds it by itself once one exists. Both the page
        // and the state must fit, so the radio page does not count while it is opening.
        MngInGameMenu menu;
        menu.kind = MngInGameMenu::kRadio;
        menu.state = MngInGameMenu::kOpening;
        EXPECT_FALSE(dpad.IsCompleted()) << "not shown yet";
        menu.state = MngInGameMenu::kShown;
        EXPECT_TRUE(dpad.IsCompleted());
        menu.kind = MngInGameMenu::kDriving;
        EXPECT_FALSE(dpad.IsCompleted()) << "another page";
    }
    gpScenaric = saved;
}

// The look hint asks the camera and the first player's actions: it shows while the camera
// gives an exterior view, and is learnt once a head-look action goes past the camera's dead
// zone, as the camera itself takes the head look.
TEST(TutorialHintDefaults, TheLookHintShowsInAnExteriorViewAndIsLearntPastTheCamerasDeadZone)
{
    testsupport::CameraInputScope input;
    TutorialHintLookAround look(MakeHintCode("look"));
    {
        testsupport::CameraServiceScope camera;
        // Flags and whether they count as an exterior view. The cockpit row carries other bits as
        // well and still counts as interior.
        const struct {
            uint32_t flags;
            bool active;
        } views[] = {{CameraGame::kDefaultShowFlags, true}, {0x1Du | CameraGame::kShowCockpit, false},
                     {CameraGame::kShowHood, false}, {0x10000u, false}, {CameraGame::kShowDetached, true}};
        for (const auto& v : views) {
            camera->activeCameraFlags = v.flags;
            EXPECT_EQ(look.IsActive(), v.active) << std::hex << v.flags;
        }

        camera->lookDeadZone = 0.3f;
        EXPECT_FALSE(look.IsCompleted()) << "no head look";
        // The comparison is strict: exactly 0.3 is still inside the dead zone, and 0.31 below is
        // outside.
        input.SetAction("CAR_HEAD_UP", 0.3f);
        EXPECT_FALSE(look.IsCompleted()) << "at the dead zone";
        // Released first, so that the downward action alone can complete the hint.
        input.SetAction("CAR_HEAD_UP", 0.0f);
        input.SetAction("CAR_HEAD_DOWN", 0.31f);
        EXPECT_TRUE(look.IsCompleted());
        // Released so that the check without a camera below rests on CAR_HEAD_LEFT alone.
        input.SetAction("CAR_HEAD_DOWN", 0.0f);
    }
    // Without the camera service: any view counts as exterior and the dead zone is 0.
    EXPECT_TRUE(look.IsActive());
    input.SetAction("CAR_HEAD_LEFT", 0.01f);
    EXPECT_TRUE(look.IsCompleted());
}
