// The car showcase's lights, its car list messages over a spawn of the test's own, the
// default cars of missing and disabled rows, and an empty car list.
#include "database/car_physics_row.h"
#include "flash/flash_entity.h"
#include "game/avatar/gm_car_showcase.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/gs_car_state.h"
#include "game/vehicle/vehicle_resources.h"

#include "render/render_manager_access.h"
#include "render/render_scene.h"

#include "support/fake_scene_table.h"
#include "support/fake_vehicle_display.h"
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace {

// The showcase with a spawn that succeeds for the listed indices and records every try.
class TriedShowcase : public GMCarShowcase {
public:
    bool SpawnCurrentCar() override
    {
        tried.push_back(GetCurrentIndex());
        return spawnable.count(GetCurrentIndex()) != 0;
    }
    std::vector<int32_t> tried;
    std::set<int32_t> spawnable;
};

// A four-character message code of a text, in the order FlashCode gives it.
uint32_t ShowcaseCode(const char* text)
{
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[2])) << 8 |
           uint32_t(uint8_t(text[3]));
}

struct ShowcaseCase {
    const char* message;
    int32_t index;
    std::set<int32_t> spawnable;
    std::vector<int32_t> tried;
    int32_t endIndex;
};

// Rows of the test's own: present or missing, enabled or not, bike or car.
class ShowcaseRows : public VehicleRowSource {
public:
    struct Row {
        bool enabled;
        bool bike;
    };
    const CarPhysicsRow* FindCar(uint32_t carId) override { return rows.count(carId) ? &row : nullptr; }
    bool IsEnabled(uint32_t carId) override { return rows.count(carId) && rows[carId].enabled; }
    // Whether the row asked about is a bike (the test sets it for the car it chooses).
    bool IsBike(const CarPhysicsRow*) override { return bikeQuery; }
    std::map<uint32_t, Row> rows;
    CarPhysicsRow row;
    bool bikeQuery = false;
};

} // namespace

TEST(CarShowcase, TheLightsFollowTheTurnSignalModeTheBlinkAndTheHeadlightsSwitch)
{
    struct Case {
        int32_t mode;
        bool blink, lights;
        uint8_t lightBits, signalBits;
    } cases[] = {
        {0, true, false, 0x00, 0x00},  {1, true, false, 0x80, 0x00}, {1, false, false, 0x00, 0x00},
        {2, true, false, 0x00, 0x01},  {3, true, true, 0x28, 0x00},  {3, false, true, 0x08, 0x00},
    };
    for (const Case& c : cases) {
        GMCarShowcase showcase;
        CarState car;
        testsupport::FakeVehicleDisplay display;
        // Bits the lights do not own stay as they are; the indicator bits are replaced.
        car.motion.lightBits = 0xA2;
        car.motion.signalBits = 0x05;
        showcase.SetShownCar(&car, &display);
        showcase.turnSignalMode = c.mode;
        showcase.blinkOn = c.blink;
        showcase.lightsEnabled = c.lights;
        showcase.ApplyLights();
        EXPECT_EQ(car.motion.lightBits, uint8_t(0x02 | c.lightBits)) << c.mode << c.blink << c.lights;
        EXPECT_EQ(car.motion.signalBits, uint8_t(0x04 | c.signalBits)) << c.mode << c.blink << c.lights;
        EXPECT_FLOAT_EQ(showcase.headlightIntensity, c.lights ? 1.0f : 0.0f);
        showcase.SetShownCar(nullptr, nullptr);
    }
}

TEST(CarShowcase, TheIndicatorsBlinkInHalfSecondPhasesFromAModeChange)
{
    GMCarShowcase showcase;
    CarState car;
    showcase.SetShownCar(&car, nullptr);
    showcase.StepTurnSignals(1, 0.1f);
    EXPECT_TRUE(showcase.blinkOn);
    EXPECT_TRUE(car.motion.lightBits & CarMotion::kLightLeftIndicator);
    showcase.StepTurnSignals(1, 0.3f);
    EXPECT_TRUE(showcase.blinkOn);
    showcase.StepTurnSignals(1, 0.3f);
    EXPECT_FALSE(showcase.blinkOn);
    EXPECT_FALSE(car.motion.lightBits & CarMotion::kLightLeftIndicator);
    showcase.StepTurnSignals(2, 0.0f);
    EXPECT_TRUE(showcase.blinkOn) << "a new mode starts on";
    EXPECT_TRUE(car.motion.signalBits & 1u);
    showcase.SetShownCar(nullptr, nullptr);
}

TEST(CarShowcase, PreviousAndNextCarSkipCarsThatDoNotSpawnAndRunOnAtTheEnds)
{
    const ShowcaseCase cases[] = {
        {"prca", 0, {1, 2, 3}, {1}, 1},          // at the first car "prca" is "neca"
        {"prca", 2, {0, 1, 2, 3}, {1}, 1},
        {"prca", 3, {0}, {2, 1, 0}, 0},          // nearest first, down to the first car
        {"prca", 2, {3}, {1, 0, 1, 2, 3}, 3},    // none before spawns: on as "neca" from the first
        {"neca", 1, {3}, {2, 3}, 3},
        {"neca", 3, {0, 1, 2, 3}, {1}, 1},       // at the last car the car under the selection
        {"cach", 0, {}, {1}, 1},
    };
    for (const ShowcaseCase& c : cases) {
        TriedShowcase showcase;
        showcase.GetCarIds() = {11, 12, 13, 14};
        showcase.GetList().ResetIndices();
        showcase.GetList().cursor = 1;
        showcase.SetBusy(false);
        showcase.SetCurrentIndex(c.index);
        showcase.spawnable = c.spawnable;
        EXPECT_TRUE(showcase.OnFlashMessage(ShowcaseCode(c.message), nullptr));
        EXPECT_EQ(showcase.tried, c.tried) << c.message << " from " << c.index;
        EXPECT_EQ(showcase.GetCurrentIndex(), c.endIndex) << c.message << " from " << c.index;
    }
}

TEST(CarShowcase, MessagesWaitForTheStartAndOthersAreNotHandled)
{
    TriedShowcase showcase;
    showcase.GetCarIds() = {11, 12};
    showcase.GetList().ResetIndices();
    EXPECT_FALSE(showcase.OnFlashMessage(FlashCode("neca"), nullptr)) << "busy until the start ends";
    showcase.SetBusy(false);
    EXPECT_FALSE(showcase.OnFlashMessage(FlashCode("xxxx"), nullptr));
    EXPECT_TRUE(showcase.tried.empty());
}

TEST(CarShowcase, AnEmptyCarListShowsNoCarAndTheListMessagesDoNothing)
{
    GMCarShowcase showcase;
    showcase.SetBusy(false);
    EXPECT_FALSE(showcase.SpawnCurrentCar());
    EXPECT_EQ(showcase.GetCarState(), nullptr);
    for (const char* message : {"prca", "neca", "cach"}) {
        EXPECT_TRUE(showcase.OnFlashMessage(ShowcaseCode(message), nullptr)) << message;
        EXPECT_EQ(showcase.GetCarState(), nullptr) << message;
        EXPECT_EQ(showcase.GetCurrentIndex(), 0) << message;
    }
}

TEST(CarShowcase, MissingAndDisabledRowsShowTheDefaultCarsWithTheirPhysicsRows)
{
    ShowcaseRows rows;
    rows.rows = {{1001, {true, false}}, {1002, {false, false}}, {1503, {false, true}}, {1504, {true, true}}};
    SetVehicleRowSource(&rows);
    struct Case {
        uint32_t carId, shown, physics;
    } cases[] = {{1001, 1001, 1001}, {77, 999, 223}, {1002, 999, 223}, {1503, 666, 1502}, {1504, 1504, 1504}};
    for (const Case& c : cases) {
        rows.bikeQuery = rows.rows.count(c.carId) && rows.rows[c.carId].bike;
        const ShowcaseCarChoice choice = ChooseShowcaseCar(c.carId);
        EXPECT_EQ(choice.shownId, c.shown) << c.carId;
        EXPECT_EQ(choice.physicsId, c.physics) << c.carId;
    }
    SetVehicleRowSource(nullptr);
}

TEST(CarShowcase, TheMainViewClearsToTheBackgroundUntilTheModeStops)
{
    testsupport::FakeSceneTable table;
    SceneViewport& clear = *GetManagerSceneViewport(kSceneNear);
    clear.clearFlags = 0;
    clear.clearColour = 0xFF0000FFu;
    {
        GMCarShowcase showcase;
        ASSERT_TRUE(showcase.Init(nullptr));
        EXPECT_EQ(clear.clearFlags, 3u);
        EXPECT_EQ(clear.clearColour, GMCarShowcase::kBackgroundColour);
        EXPECT_FLOAT_EQ(clear.clearDepth, 1.0f);
        showcase.Stop();
        showcase.Release();
    }
    EXPECT_EQ(clear.clearFlags, 0u);
    EXPECT_EQ(clear.clearColour, 0xFF0000FFu);
}
