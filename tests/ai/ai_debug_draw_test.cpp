// The AI debug overlay: its lists and graphs, the removal history, the road map and the lights
// of the box around the camera, the circles' segment counts and the text pages.
#include "road_network_fixture.h"

#include "ai/ai_config.h"
#include "ai/ai_debug_draw.h"
#include "ai/ai_veh_bhv_traffic.h"
#include "ai/ai_vehicle.h"
#include "debug/debug_graph.h"
#include "support/ai_pool_cars.h"
#include "support/recording_draw_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// Not owning: the overlay holds each list. An entry stays behind when the overlay drops its list,
// so dereference an entry only while that list is still held. The size counts the lists made since
// the last clear.
std::vector<testsupport::RecordingDrawList*> gOverlayLists;
// The fixture does not put this back between tests, so a test that depends on the camera's place
// sets it first.
AiVec4 gOverlayCamera{0.0f, 0.0f, 0.0f, 1.0f};

std::unique_ptr<DebugDrawList> OverlayTestList()
{
    auto list = std::make_unique<testsupport::RecordingDrawList>();
    gOverlayLists.push_back(list.get());
    return list;
}

std::vector<std::string> gOverlayTexts;
std::vector<std::pair<DebugDrawList*, int32_t>> gOverlaySubmitted;

// World x and z serve as the screen position, and every point counts as visible, so no label is
// lost to the projection.
bool OverlayTestProject(const AiVec4& point, float* x, float* y)
{
    *x = point.x, *y = point.z;
    return true;
}
// Keeps the texts in call order and drops the other arguments, so a test can check what was
// printed but not where.
void OverlayTestPrint(const char* text, float, float, uint32_t) { gOverlayTexts.emplace_back(text); }
// Records the list's address, which the tests compare with the pointers the overlay holds.
void OverlayTestSubmit(DebugDrawList& list, int32_t scene) { gOverlaySubmitted.emplace_back(&list, scene); }

bool OverlayTestCamera(AiVec4* out)
{
    *out = gOverlayCamera;
    return true;
}

// Routes the overlay's global drawing hooks to the recorders above. The hooks, the recorders and
// the AI config are shared by the whole process, so each test has to start and leave them clean.
class DebugOverlayTest : public RoadNetworkTest {
protected:
    DebugOverlayTest()
    {
        // Starting from default hooks keeps a hook set by an earlier test from leaking into this
        // one.
        gAiDebugDrawing = AiDebugDrawHooks{};
        gAiDebugDrawing.makeList = OverlayTestList;
        gAiDebugDrawing.cameraPosition = OverlayTestCamera;
        gAiDebugDrawing.project = OverlayTestProject;
        gAiDebugDrawing.printAt = OverlayTestPrint;
        gAiDebugDrawing.submit = OverlayTestSubmit;
        gOverlayLists.clear();
        gOverlayTexts.clear();
        gOverlaySubmitted.clear();
    }
    ~DebugOverlayTest() override
    {
        // The lists go before the recorder's pointers are cleared and the hooks are reset.
        overlay_.DestroyLists();
        overlay_.DestroyBackground();
        gAiDebugDrawing = AiDebugDrawHooks{};
        gOverlayLists.clear();
        // Tests change FadeInDuration, and the defaults return here for whichever test runs next.
        gAiConfig = AiConfig{};
    }
    // The cast holds because OverlayTestList makes the lists. It needs an existing 3D list, so
    // call it after an Update with the overlay on.
    testsupport::RecordingDrawList& List3D() { return static_cast<testsupport::RecordingDrawList&>(*overlay_.list3D); }
    // The frame's primitives of a colour (as the list receives it).
    std::vector<const testsupport::RecordingDrawList::Primitive*> OfColour(uint32_t argb)
    {
        // The pointers lead into the list's own vector and are good only until that vector
        // changes.
        std::vector<const testsupport::RecordingDrawList::Primitive*> out;
        for (const auto& p : List3D().immediate)
            if (p.colour == argb)
                out.push_back(&p);
        return out;
    }

    // An instance apart from GetAiDebugDraw(), which is the one the vehicle pool reports its
    // removals to.
    AiDebugDraw overlay_;
    testsupport::AiPoolCars cars_;
};

TEST_F(DebugOverlayTest, TheOverlaySwitchCreatesTheListsAndGraphsAndAgainWithAnEmptyHistory)
{
    overlay_.Update(0.1f, 1.0f);
    EXPECT_TRUE(gOverlayLists.empty()) << "nothing while off";
    overlay_.overlay = true;
    overlay_.Update(0.1f, 1.0f);
    // The 3D list is made first and the 2D list second, and the indices below rely on that order.
    ASSERT_EQ(gOverlayLists.size(), 2u);
    EXPECT_EQ(gOverlayLists[0]->calls.front(), "Create 2000 14000 0 AI_DBG");
    EXPECT_EQ(gOverlayLists[1]->calls.front(), "Create 100 5500 0 AI_DBG_2D");
    ASSERT_EQ(AiPidSpeedGraph().curves.size(), 5u);
    ASSERT_EQ(AiPidSteerGraph().curves.size(), 5u);
    ASSERT_EQ(AiSpeedGraph().curves.size(), 3u);
    EXPECT_STREQ(AiPidSpeedGraph().curves[2].name, "External Output");
    EXPECT_FALSE(AiPidSpeedGraph().curves[3].visible) << "Current Val starts hidden";
    EXPECT_STREQ(AiSpeedGraph().curves[0].name, "Spd Max");
    EXPECT_EQ(AiSpeedGraph().y0, 0.25f);
    EXPECT_EQ(AiPidSteerGraph().y1, 1.0f);

    // A debugged opponent's controllers feed the graphs.
    AiVehicle* v = cars_.Add(Ai().pool, AiVehicle::kKindOpponent);
    v->SetLocomotion(AiVehicle::kLocomotionOpponent, true, false);
    overlay_.SelectVehicle(v);
    // The sources are the addresses of the vehicle's own controllers, not copies.
    EXPECT_EQ(overlay_.speedSource, &v->locoOpponent.speedPid);
    EXPECT_EQ(overlay_.steerSource, &v->locoOpponent.steeringPid);
    v->speed = 12.0f;
    overlay_.Update(0.1f, 2.0f);
    EXPECT_EQ(AiSpeedGraph().curves[1].count, 1);
    EXPECT_EQ(AiPidSpeedGraph().curves[0].count, 1);
    overlay_.Update(0.0f, 2.1f);
    EXPECT_EQ(AiSpeedGraph().curves[1].count, 1) << "no sample for a step of 0";

    // Off, the lists go; on again, they come back and the history starts empty.
    overlay_.overlay = false;
    // Clearing the switch does nothing by itself; the lists go in the next Update.
    overlay_.Update(0.1f, 3.0f);
    EXPECT_EQ(overlay_.list3D, nullptr);
    EXPECT_EQ(overlay_.list2D, nullptr);
    overlay_.overlay = true;
    overlay_.Update(0.1f, 4.0f);
    // Two new entries follow the first two, whose lists are gone, so only indices 2 and 3 may be
    // read now.
    ASSERT_EQ(gOverlayLists.size(), 4u);
    EXPECT_EQ(gOverlayLists[2]->calls.front(), "Create 2000 14000 0 AI_DBG");
    EXPECT_EQ(AiSpeedGraph().curves[1].count, 1) << "the sample of this frame only";
    overlay_.SelectVehicle(nullptr);
    EXPECT_EQ(overlay_.speedSource, nullptr);

    // A list that cannot be made clears the switch.
    overlay_.DestroyLists();
    gAiDebugDrawing.makeList = nullptr;
    overlay_.Update(0.1f, 5.0f);
    EXPECT_FALSE(overlay_.overlay);
}

TEST_F(DebugOverlayTest, TheBackgroundLivesFromTheInstallToTheReleaseOfTheService)
{
    // The service's overlay outlives single tests. Dropping a background it may still hold makes
    // Init create one through the recording hook.
    GetAiDebugDraw().DestroyBackground();
    auto service = std::make_unique<GSAI>();
    service->Init(nullptr);
    ASSERT_NE(GetAiDebugDraw().background, nullptr);
    EXPECT_EQ(gOverlayLists.back()->calls.front(), "Create 4 16 0 AI_DBG_BK");
    // Release itself has to drop the background, as the service object is still alive at the
    // check.
    service->Release();
    EXPECT_EQ(GetAiDebugDraw().background, nullptr);
}

TEST_F(DebugOverlayTest, TheSeventeenthRemovalPushesOutTheOldestAndTheRemovedPageListsSixteen)
{
    gAiConfig.FadeInDuration = 2.0f;
    Ai().gameTime = 50.0f;
    // The pool's removals of vehicles with a car reach the service's overlay.
    AiDebugDraw& service = GetAiDebugDraw();
    // Other tests may have left entries in the shared history, so the count of 3 below needs a
    // start from 0.
    service.historyCount = 0;
    for (int32_t i = 0; i < 3; ++i) {
        AiVehicle* v = cars_.Add(Ai().pool, AiVehicle::kKindTraffic);
        Ai().pool.RemoveVehicle(v, i == 2 ? "traffic removed" : "culled", false);
    }
    ASSERT_EQ(service.historyCount, 3);
    EXPECT_STREQ(service.history[2].reason, "traffic removed");
    service.historyCount = 0;

    for (int32_t i = 0; i < 17; ++i) {
        AiVehicle* v = cars_.Add(Ai().pool, AiVehicle::kKindTraffic);
        // Vehicle 16 gets slot 6 and list id 0x110, which the page prints as CS06 GO0110, the id
        // in hexadecimal.
        v->Car()->slotIndex = i % 10;
        v->Car()->listId = 0x100 + i;
        // A fade-in ending at 40 that lasts 2 s began at 38, so at game time 50 the lifetime is
        // 12.00 s.
        v->fadeInEnd = 40.0f;
        // Recorded by hand on the fixture's overlay, since the pool tells the service's one, and
        // before the removal, while the vehicle still has its car.
        overlay_.RecordRemoval(*v, ("reason " + std::to_string(i)).c_str());
        Ai().pool.RemoveVehicle(v, "done", false);
    }
    // Of 17 records the history keeps 16: "reason 0" drops out and the others move down one place.
    EXPECT_EQ(overlay_.historyCount, 16);
    EXPECT_STREQ(overlay_.history[0].reason, "reason 1");
    EXPECT_STREQ(overlay_.history[15].reason, "reason 16");
    overlay_.debugPage = true;
    overlay_.page = AiDebugDraw::kPageRemoved;
    overlay_.Update(0.1f, 50.0f);
    ASSERT_EQ(overlay_.lines.size(), 16u);
    EXPECT_EQ(overlay_.lines[0], "00. CS01 GO0101 reason 1 (lifetime: 12.00 s)");
    EXPECT_EQ(overlay_.lines[15], "15. CS06 GO0110 reason 16 (lifetime: 12.00 s)");
}

TEST_F(DebugOverlayTest, TheRoadMapDrawsRedSpheresAtTheJunctionsAndBlueLinesAboveInTheBox)
{
    testsupport::RoadNetworkSpec spec = testsupport::GridNetwork(3, 1);
    spec.roads[0].segments[0].name = "Main";
    // Only the end of the first road gets a control, so its [B] label reads "no dev" and its [E]
    // label "yield".
    spec.roads[0].endControl = 2;
    Bind(spec);
    overlay_.overlay = overlay_.roadMap = overlay_.junctionIds = overlay_.entityNames = true;
    gOverlayCamera = AiVec4{100.0f, 0.0f, 100.0f, 1.0f};
    overlay_.boundBoxWidth = 150.0f; // x from -50 to 250: the junctions at 100 and 200
    overlay_.Update(0.1f, 1.0f);
    const auto lines = OfColour(0xFF0000FFu);
    // The second road runs from 200 to 300. Its near end lies in the box, and one end is enough
    // for the line to be drawn.
    ASSERT_EQ(lines.size(), 2u) << "both roads have an end in the box";
    for (const auto* line : lines) {
        ASSERT_EQ(line->xyz.size(), 6u);
        EXPECT_EQ(line->xyz[1], 1.0f);
        EXPECT_EQ(line->xyz[4], 1.0f);
    }
    const auto spheres = OfColour(0xFFFF0000u);
    ASSERT_FALSE(spheres.empty());
    float maxX = 0.0f;
    for (const auto* p : spheres)
        for (size_t i = 0; i + 2 < p->xyz.size(); i += 3) {
            // Spheres of radius 10 around 100 and 200 reach 110 and 190 at most, so x = 150 parts
            // their vertices without doubt.
            const float cx = p->xyz[i] < 150.0f ? 100.0f : 200.0f;
            EXPECT_NEAR(std::hypot(p->xyz[i] - cx, p->xyz[i + 1], p->xyz[i + 2] - 100.0f), 10.0f, 1e-3f);
            maxX = std::max(maxX, p->xyz[i]);
        }
    // The sphere at 200 ends at 210, while one at 300 would begin at 290.
    EXPECT_LT(maxX, 215.0f) << "no sphere at the junction at 300, outside the box";
    // The ids of the two junctions in the box, then each road's two end labels.
    const std::vector<std::string> texts = {"1", "2", "[B] Main (A) no dev 50", "[E] Main (A) yield 50"};
    // Later texts are not compared; the size check keeps the range of four below within the
    // vector.
    ASSERT_GE(gOverlayTexts.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(gOverlayTexts.begin(), gOverlayTexts.begin() + 4), texts);

    // The frame's lists go to the near 3D scene and the 2D overlay.
    overlay_.Draw();
    ASSERT_EQ(gOverlaySubmitted.size(), 2u);
    EXPECT_EQ(gOverlaySubmitted[0], std::make_pair(overlay_.list3D.get(), 43));
    EXPECT_EQ(gOverlaySubmitted[1], std::make_pair(overlay_.list2D.get(), 74));
}

TEST_F(DebugOverlayTest, TheBackgroundTakesATranslucentQuadUnderThePageAndIsAlwaysDrawn)
{
    overlay_.CreateBackground();
    ASSERT_NE(overlay_.background, nullptr);
    auto& background = static_cast<testsupport::RecordingDrawList&>(*overlay_.background);
    EXPECT_EQ(background.calls.front(), "Create 4 16 0 AI_DBG_BK");
    overlay_.Update(0.1f, 1.0f);
    EXPECT_TRUE(background.immediate.empty());
    overlay_.debugPage = true;
    // Even the empty page gets its quad: the page switch decides, not the page chosen.
    overlay_.page = AiDebugDraw::kPageNone;
    overlay_.Update(0.1f, 1.0f);
    ASSERT_EQ(background.immediate.size(), 1u);
    EXPECT_EQ(background.immediate[0].colour, 0x7F000000u);
    // The corners span x from 0 to 1 and y from 0 to 0.5, row by row: the third goes back to x = 0
    // instead of on around the edge.
    EXPECT_EQ(background.immediate[0].xyz, (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 0.5f, 0, 1, 0.5f, 0}));
    overlay_.Draw();
    ASSERT_EQ(gOverlaySubmitted.size(), 1u) << "no 3D lists while the overlay is off";
    EXPECT_EQ(gOverlaySubmitted[0], std::make_pair(overlay_.background.get(), 74));
}

TEST_F(DebugOverlayTest, LightBallsTakeTheColourOfTheirLightState)
{
    testsupport::RoadNetworkSpec spec = testsupport::GridNetwork(2, 1);
    spec.roads[0].endControl = 3; // light 0
    spec.headerWord = 2;
    Bind(spec);
    overlay_.overlay = overlay_.trafficLights = true;
    gOverlayCamera = AiVec4{150.0f, 0.0f, 100.0f, 1.0f};
    struct Case {
        float time;
        uint32_t colour;
    } cases[] = {{1.0f, 0xFF00FF00u}, {16.0f, 0xFFFF9D00u}, {25.0f, 0xFFFF0000u}};
    for (const Case& c : cases) {
        // The light's state follows the game time: green at 1 s, amber at 16 s and red at 25 s.
        Ai().gameTime = c.time;
        // No list exists before the first Update. Later passes empty it so that only the current
        // ball is counted.
        if (overlay_.list3D)
            List3D().immediate.clear();
        overlay_.Update(0.1f, c.time);
        EXPECT_EQ(OfColour(c.colour).size(), 24u) << c.time << ": one outlined ball of 24 faces";
    }
    spec.headerWord = 0; // no lights: the state is unknown
    // The changed spec takes effect only once it is bound again.
    Bind(spec);
    List3D().immediate.clear();
    overlay_.Update(0.1f, 30.0f);
    EXPECT_EQ(OfColour(0xFFFFFFFFu).size(), 24u);
}

TEST(AiDebugDrawShapes, SegmentCountsFollowTheCameraDistance)
{
    // The count stays between 4 and the maximum: radius 10 at 100 m gives 15, which a maximum of
    // 12 cuts to 12. A distance of 0 gives the lowest count, not the highest.
    struct Case {
        float radius, distance;
        int32_t maximum, segments;
    } cases[] = {{10.0f, 0.0f, 12, 4},     {1.0f, 1000.0f, 24, 4}, {10.0f, 500.0f, 24, 4},
                 {10.0f, 100.0f, 24, 15},  {10.0f, 100.0f, 12, 12}, {10.0f, 10.0f, 24, 24}};
    for (const Case& c : cases)
        EXPECT_EQ(AiDebugSegmentCount(c.radius, c.distance, c.maximum), c.segments) << c.radius << " " << c.distance;
    EXPECT_EQ(AiDebugColour(0xFF0000FFu), 0xFFFF0000u);
    // Converting twice gives the first colour back, so a colour converted once too often comes out
    // wrong.
    EXPECT_EQ(AiDebugColour(AiDebugColour(0x7FFF9D00u)), 0x7FFF9D00u);
}

TEST_F(DebugOverlayTest, TextPagesCountByKindShowTheBubbleAndTheDebuggedVehicleUntilItsCarGoes)
{
    overlay_.debugPage = true;
    overlay_.page = AiDebugDraw::kPageCounts;
    cars_.Add(Ai().pool, AiVehicle::kKindTraffic);
    cars_.Add(Ai().pool, AiVehicle::kKindTraffic);
    cars_.Add(Ai().pool, AiVehicle::kKindCop);
    AiVehicle* opponent = cars_.Add(Ai().pool, AiVehicle::kKindOpponent);
    overlay_.Update(0.1f, 1.0f);
    // Searches the overlay's current lines by reference, so each call sees the result of the
    // latest Update.
    const auto has = [&](const std::string& line) {
        return std::find(overlay_.lines.begin(), overlay_.lines.end(), line) != overlay_.lines.end();
    };
    EXPECT_EQ(overlay_.lines.front(), "AI memory:");
    EXPECT_TRUE(has("4 AI driven vehicles"));
    EXPECT_TRUE(has("2 Traffic"));
    EXPECT_TRUE(has("1 Police"));
    EXPECT_TRUE(has("1 Opponent"));
    EXPECT_TRUE(has("0 Parked"));
    // Neither traffic car is driven by the physics: both are distant.
    EXPECT_TRUE(has("0 Local Traffic"));
    EXPECT_TRUE(has("2 Distant Traffic"));
    // The traffic's hits: three of 30 in all over the last two minutes of game time.
    const AiTrafficHitStats savedHits = gAiTrafficHits;
    // An energy of 30 over 3 hits is a mean of 10.00, and 3 hits in 120 s make 1.50 a minute.
    gAiTrafficHits = AiTrafficHitStats{3, 30.0, Ai().gameTime - 120.0f};
    overlay_.Update(0.1f, 1.0f);
    EXPECT_TRUE(has("3 hits 10.00 mean energy 1.50 hits/minute"));
    gAiTrafficHits = savedHits;

    overlay_.page = AiDebugDraw::kPageBubble;
    // A minimum above the maximum means no weight has been gathered, and the page shows dashes
    // instead of numbers.
    Ai().bubble.minPointWeight = 1.0f, Ai().bubble.maxPointWeight = 0.0f;
    overlay_.Update(0.1f, 1.0f);
    EXPECT_TRUE(has("Min/Max proba at an intersection: -/-"));
    EXPECT_TRUE(has("No Real Visibility Computation"));
    Ai().bubble.minPointWeight = 0.25f, Ai().bubble.maxPointWeight = 0.5f;
    overlay_.Update(0.1f, 1.0f);
    EXPECT_TRUE(has("Min/Max proba at an intersection: 0.250/0.500"));

    // The debugged vehicle's lines follow the page, until its car is gone.
    overlay_.page = AiDebugDraw::kPageNone;
    gAiConfig.FadeInDuration = 2.0f;
    Ai().gameTime = 10.0f;
    // The fade-in ended at 5 and lasts 2 s, so the vehicle appeared at 3.000, which is 7.000 s
    // before the game time of 10.
    opponent->fadeInEnd = 5.0f;
    opponent->SetLocomotion(AiVehicle::kLocomotionOpponent, true, false);
    opponent->locomotion->physicsActive = 1;
    opponent->locomotion->outOfSimulation = 0;
    overlay_.SelectVehicle(opponent);
    overlay_.Update(0.1f, 10.0f);
    ASSERT_GE(overlay_.lines.size(), 2u);
    EXPECT_EQ(overlay_.lines[0], "Instanciated at 3.000 second (7.000 seconds ago)");
    EXPECT_EQ(overlay_.lines[1], "Loco: physics");
    EXPECT_EQ(overlay_.lines[2], "Loc: unknown");
    // Located on a road, the line gives the stretch in metres and the laterals.
    Bind(testsupport::GridNetwork(2, 1));
    GameRoadLocation& at = opponent->Car()->location;
    at.SetKind(kGameLocationRoad);
    // The forward bit is what the line shows as B2E.
    at.flags |= GameRoadLocation::kForwardBit;
    at.id = 1;
    // The first two values are fractions of the 100 m road, so 0.25 and 0.5 become 25.00 and
    // 50.00. The last two are printed as they are.
    at.extent[0] = 0.25f, at.extent[1] = 0.5f, at.extent[2] = -0.5f, at.extent[3] = 0.25f;
    overlay_.Update(0.1f, 10.0f);
    EXPECT_EQ(overlay_.lines[2], "Loc: road 1 B2E U[25.00 50.00] V[-0.50 0.25]");
    at.id = 9; // no such road: the line is left out
    overlay_.Update(0.1f, 10.0f);
    // Matching at position 0 tests the prefix, so a Loc line with any content would fail this.
    EXPECT_TRUE(std::none_of(overlay_.lines.begin(), overlay_.lines.end(),
                             [](const std::string& line) { return line.rfind("Loc:", 0) == 0; }));
    // Do not use opponent after this. The overlay lets go of its pointer by the next Update, and
    // with no page chosen no lines remain.
    Ai().pool.RemoveVehicle(opponent, "gone", false);
    overlay_.Update(0.1f, 10.0f);
    EXPECT_EQ(overlay_.vehicle, nullptr);
    EXPECT_TRUE(overlay_.lines.empty());
}

// The memory page's road map line is the size of the two images the bound road map reads.
TEST_F(DebugOverlayTest, TheCountsPageNamesTheBytesOfTheBoundRoadMap)
{
    overlay_.debugPage = true;
    overlay_.page = AiDebugDraw::kPageCounts;
    const auto has = [&](const std::string& line) {
        return std::find(overlay_.lines.begin(), overlay_.lines.end(), line) != overlay_.lines.end();
    };
    overlay_.Update(0.1f, 1.0f);
    // Without a map the line is still written, with a size of 0.
    EXPECT_TRUE(has("roadmap 0")) << "no road map bound";
    Bind(testsupport::GridNetwork(2, 2));
    overlay_.Update(0.1f, 1.0f);
    const size_t bytes = images_->roadMapSize + images_->detailsSize;
    // Keeps the next check from passing on the "roadmap 0" of an unbound map.
    EXPECT_GT(bytes, 0u);
    EXPECT_TRUE(has("roadmap " + std::to_string(bytes))) << bytes;
}

} // namespace
