// The traffic navigation on synthetic networks, cars moved kinematically along their drive
// targets: planning, the stop line, the following model, the speed-limit log, lost cars and
// the hazard reactions.
#include "traffic_fixture.h"

#include "ai/ai_debug_lines.h"
#include "support/log_capture.h"

#include <cstring>
#include <string>

namespace {

using State = AiVehNavTraffic::State;

class TrafficNavTest : public TrafficTest {};

TEST_F(TrafficNavTest, ACarDrivesOnAcrossJunctionsOfTheGrid)
{
    Bind(testsupport::GridNetwork(3, 3));
    AiVehicle& v = AddCar(At(1, 0.2f), 0);
    AiVehNavTraffic& nav = v.navTraffic;
    ASSERT_EQ(v.navigation, &nav);
    int32_t roadsSeen = 0;
    uint32_t lastRoad = 1;
    bool crossed = false;
    float top = 0.0f;
    for (int32_t i = 0; i < 1500 && roadsSeen < 3; ++i) {
        Step(0.05f);
        ASSERT_FALSE(v.removalPending) << v.removalReason;
        crossed = crossed || nav.state == AiVehNavTraffic::kOnJunction;
        top = std::max(top, v.speed);
        if (v.roadPosition.road && v.roadPosition.road->id != lastRoad) {
            lastRoad = v.roadPosition.road->id;
            ++roadsSeen;
        }
    }
    EXPECT_GE(roadsSeen, 3);
    EXPECT_TRUE(crossed);
    EXPECT_GT(top, 8.0f);
}

} // namespace
