// The boat service: spawning from the scenario's banks with its log, the boats placed on their
// routes, the shared pool of route elements, the horn's choice of boat and its timer, and the
// map-screen look; the aircraft and boat panels.
#include "world/gs_boat.h"

#include "audio/audio_sound_instance.h"
#include "audio/gs_audio.h"
#include "audio/implementation/ka_audio.h"
#include "core/logger.h"
#include "core/rand15.h"
#include "game/scenaric/entity/entity_population.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "support/scenario_bank_writer.h"
#include "support/audible_client.h"
#include "support/log_capture.h"
#include "support/manager_scene_objects.h"
#include "world/boat_path.h"
#include "world/gs_aircraft.h"
#include "world/world_scenario_hooks.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <deque>

namespace {

// The scenario's two boat banks, filled by the tests.
struct BoatScenario {
    GSScenaric scenaric;
    ScenaricBank pack, world;
    // Deques, because the scenario keeps pointers to these elements: emplace_back at the end of a
    // deque leaves the earlier elements in place, while a vector could move them and leave the
    // pointers dangling.
    std::deque<EntityBoat> models;
    std::deque<EntityBoatPath> routes;
    std::deque<Entity> points;

    BoatScenario()
    {
        // The global points at a member of this object, so the destructor sets it back to null;
        // otherwise the next test would find a scenario that no longer exists.
        gpScenaric = &scenaric;
        scenaric.boatBank = &pack;
        scenaric.worldBoatBank = &world;
    }
    ~BoatScenario() { gpScenaric = nullptr; }

    EntityBoat& Model(int32_t group)
    {
        EntityBoat& model = models.emplace_back();
        model.modelGroup = group;
        // The index is the current element count, so each model is appended behind the earlier
        // ones.
        testsupport::AddArrayElement(pack.entities, pack.entities.elements.size(), &model);
        return model;
    }
    // Points with boxes of 10 x 10 (x and z) around them.
    EntityBoatPath& Route(const std::vector<Vec4>& positions, bool closed, float spacing, int32_t group = 0)
    {
        EntityBoatPath& route = routes.emplace_back();
        for (const Vec4& p : positions) {
            Entity& point = points.emplace_back();
            // Rows 0 and 2 are the box's extents along x and z. A length of 10 lets a point move 5
            // to either side of its position, which is the limit the spawning test checks.
            point.world.row[0] = {10, 0, 0, 0};
            point.world.row[2] = {0, 0, 10, 0};
            point.world.row[3] = p;
            route.points.push_back({&point, 0, 0.0f});
        }
        route.modelGroup = group;
        // Equal limits leave nothing to chance in the spacing, so a test can work out where the
        // boats must stand from the route's length alone.
        route.spacingMin = route.spacingMax = spacing;
        route.cruiseSpeed = 6.0f;
        route.closed = closed ? 1 : 0;
        testsupport::AddArrayElement(world.entities, world.entities.elements.size(), &route);
        return route;
    }
};

} // namespace

// Three models and routes cover the cases together: a route that gets boats, one with too few
// points, and one whose model group is empty. The expected numbers are worked out from the length
// of the route as built, since its points are randomised.
TEST(BoatServiceTest, SpawningReadsTheScenarioBanksAndPutsEachBoatOnItsRoute)
{
    BoatScenario scenario;
    testsupport::ManagerSceneObjects objects;
    RenderInstance* hull = objects.Add({0, 0, 0, 1});
    scenario.Model(0).hull = hull;
    scenario.Model(3); // no such model group
    scenario.Route({{0, 2, 0, 1}, {400, 2, 0, 1}, {400, 2, 400, 1}, {0, 2, 400, 1}}, true, 300);
    scenario.Route({{0, 0, 0, 1}, {50, 0, 0, 1}}, true, 10); // too few points
    scenario.Route({{0, 3, 1000, 1}, {300, 3, 1000, 1}, {600, 3, 1000, 1}}, false, 200, 2); // empty group

    GSBoat service;
    EXPECT_EQ(gpBoat, &service);
    EXPECT_STREQ(service.GetName(), "Service : Boat");
    ASSERT_TRUE(service.Init(nullptr));
    // Init has already drawn the first wait for the horn, within the same 10 to 50 that applies
    // after each choice of boat.
    EXPECT_GE(service.hornNext, 10.0f);
    EXPECT_LE(service.hornNext, 50.0f);
    LogSetVerbose(true);
    testsupport::StderrLog log;
    service.Spawn();
    service.Spawn(); // once until released
    const std::string text = log.Stop();
    LogSetVerbose(false);

    ASSERT_EQ(service.GetGroupCount(), 2u);
    BoatPathGroup& group = service.GetGroup(0);
    const float l = group.path->GetLength();
    ASSERT_GT(l, 1200.0f);
    // Every 300 units while below L - 300; each boat takes 8 elements, like its group.
    const uint32_t boats = uint32_t(std::ceil((l - 300.0f) / 300.0f)) - 1;
    // Boats stand at 300, 600 and so on, strictly below the length less 300. For a length of 1500
    // the limit is 1200 and ceil(1200 / 300) - 1 = 3: boats at 300, 600 and 900, none at 1200
    // itself.
    ASSERT_EQ(service.GetBoatCount(), boats);
    // Two elements go to each point. The closed route of four points takes 8 for the group and 8
    // more for each boat; the open one of three points takes 6, though it carries no boat. With 3
    // boats that makes 8 * 4 + 6 = 38.
    EXPECT_EQ(service.GetUsedPathElements(), 8u * (boats + 1) + 6u);
    EXPECT_NE(text.find("Spawned " + std::to_string(boats) +
                        " boat(s) on 2 of 3 path(s); boat models per group: 1/0/0; " +
                        std::to_string(service.GetUsedPathElements()) + " path element(s) used"),
              std::string::npos)
        << text;
    // The search starts one character past the first match, so a second summary from the repeated
    // Spawn would be found here.
    EXPECT_EQ(text.find("Spawned", text.find("Spawned") + 1), std::string::npos) << text;

    for (uint32_t n = 0; n < boats; ++n) {
        const Boat& boat = group.boats[n];
        ASSERT_NE(boat.entity, nullptr);
        EXPECT_EQ(service.Find(n), boat.entity);
        EXPECT_EQ(service.GetBoatInstance(n), hull);
        // u is the fraction of the route covered, so u times the length is a distance: boat 0
        // stands at 300, boat 1 at 600.
        EXPECT_NEAR(boat.path->u * l, 300.0f * float(n + 1), 0.5f);
        // The lengths match exactly because a boat sails the route its group has already
        // randomised; a new draw within the boxes would almost surely give another length.
        EXPECT_EQ(boat.path->GetLength(), l);
        // Randomised within the boxes, at the points' exact height.
        const BoatPathElement& p = boat.path->GetElement(2);
        // With two elements to a point, element 2 belongs to the second point, at x 400 and z 0.
        EXPECT_EQ(p.y, 2.0f);
        EXPECT_LE(std::fabs(p.x - 400.0f), 5.0f);
        EXPECT_LE(std::fabs(p.z), 5.0f);
    }
    EXPECT_EQ(service.Find(boats), nullptr);

    // A frame sails the boats and puts their entities on the route, flat and level.
    service.Update(0.0f, 0.5f);
    const EntityBoat* first = service.Find(0);
    // After a step of 0.5 the speed is only 0.5, far below the cruise speed of 6, so a boat
    // gathers speed gradually.
    EXPECT_FLOAT_EQ(group.boats[0].path->speed, 0.5f);
    EXPECT_FLOAT_EQ(first->world.row[3].y, 2.0f);
    // All points of this route lie at height 2, so the entity's row 1 must stand upright and its
    // row 2 must have no height.
    EXPECT_NEAR(first->world.row[1].y, 1.0f, 1e-5f);
    EXPECT_NEAR(first->world.row[2].y, 0.0f, 1e-5f);

    // Release also clears the spawned mark, the one that held back the second Spawn above.
    service.Release();
    EXPECT_FALSE(service.IsSpawned());
    EXPECT_EQ(service.GetBoatCount(), 0u);
    EXPECT_EQ(service.GetUsedPathElements(), 0u);
    EXPECT_EQ(service.GetModelCount(0), 0u);
}

TEST(BoatServiceTest, WithoutTheScenarioAnswersNoBoatIsSpawnedAndTheServiceRunsEmpty)
{
    BoatScenario scenario;
    scenario.Model(0);
    scenario.Route({{0, 0, 0, 1}, {400, 0, 0, 1}, {400, 0, 400, 1}}, true, 100);
    // The hooks are global and other tests rely on them, so they are copied here and put back once
    // the service is gone.
    const WorldScenarioHooks saved = gWorldScenarioHooks;
    gWorldScenarioHooks = WorldScenarioHooks();
    {
        GSBoat service;
        ASSERT_TRUE(service.Init(nullptr));
        service.Spawn();
        EXPECT_FALSE(service.IsSpawned());
        EXPECT_EQ(service.GetBoatCount(), 0u);
        // The timer is set to its limit so that Update goes on to choose a horn boat, which must
        // cope with there being no boats at all.
        service.hornElapsed = service.hornNext;
        service.Update(0.0f, 0.1f);
        service.Draw(0.016f);
        service.SetMapView(true);
        EXPECT_EQ(service.GetHornBoat(), nullptr);
        service.Release();
    }
    gWorldScenarioHooks = saved;
}

TEST(BoatServiceTest, TheSharedPoolOfRouteElementsRunsOutOnce)
{
    GSBoat service;
    ASSERT_TRUE(service.Init(nullptr));
    // Twenty-five full routes use up the pool, so the last of the 26 gets no element in any of its
    // 21 attempts.
    std::deque<BoatPath> paths(26);
    testsupport::StderrLog log;
    for (BoatPath& path : paths)
        for (int i = 0; i < 21; ++i) // the 21st point does not fit a route
            service.AddRoutePoint(path, {float(i), 0, 0, 1}, 0, 0);
    const std::string text = log.Stop();
    EXPECT_EQ(service.GetUsedPathElements(), GSBoat::kPathElementPoolSize);
    EXPECT_EQ(paths[24].GetElementCount(), BoatPath::kMaxElements);
    EXPECT_EQ(paths[25].GetElementCount(), 0u);
    const size_t at = text.find("numUsedPathElements < kPathElementPoolSize");
    EXPECT_NE(at, std::string::npos) << text;
    // The last route asks in vain 21 times, yet the pool's message may appear only once.
    EXPECT_EQ(text.find("numUsedPathElements", at + 1), std::string::npos) << text;
    service.Release();
}

// The timer and the distance must both agree before a boat is chosen. The test holds the timer at
// its limit and moves the listener, first out of range and then near on the plan but high above.
TEST(BoatServiceTest, TheHornWaitsForABoatWithinTwoThousandUnitsAfterItsTimer)
{
    BoatScenario scenario;
    static const int kHornSample = 0;
    const auto* sample = reinterpret_cast<const AudioSampleData*>(&kHornSample);
    scenario.Model(0).hornSample = sample;
    scenario.Route({{0, 0, 0, 1}, {400, 0, 0, 1}, {400, 0, 400, 1}, {0, 0, 400, 1}}, true, 500);
    // Seeded before the service is created, so that what is drawn from this generator is the same
    // on each run.
    GSBoat::HornGenerator().Seed(1);
    GSBoat service;
    ASSERT_TRUE(service.Init(nullptr));
    service.Spawn();
    ASSERT_GT(service.GetBoatCount(), 0u);
    const AudioListener saved = gAudioListener;
    // The route reaches to about x 400, so the nearest boat is some 4600 units away, well beyond
    // the 2000.
    gAudioListener.position[0] = 5000.0f;
    gAudioListener.position[1] = 0.0f;
    gAudioListener.position[2] = 0.0f;
    service.hornElapsed = service.hornNext; // the timer has run out
    service.Update(0.0f, 0.1f);
    EXPECT_EQ(service.GetHornBoat(), nullptr); // all beyond 2000 units: checked again next frame
    // A search without result leaves the elapsed time as it is instead of starting a new wait, so
    // the horn can sound as soon as a boat comes near.
    EXPECT_GT(service.hornElapsed, service.hornNext);
    // On the plan the farthest corner of the route is about sqrt(1500 * 1500 + 400 * 400) = 1552
    // units away, within 2000. With the height of 3000 each boat would be out of range, so a
    // choice here proves that height is left out.
    gAudioListener.position[0] = 1500.0f; // up high does not count
    gAudioListener.position[1] = 3000.0f;
    service.Update(0.0f, 0.1f);
    EXPECT_NE(service.GetHornBoat(), nullptr);
    // Choosing a boat restarts the timer and draws the next wait.
    EXPECT_EQ(service.hornElapsed, 0.0f);
    EXPECT_GE(service.hornNext, 10.0f);
    EXPECT_LE(service.hornNext, 50.0f);
    gAudioListener = saved;
    service.Release();
    EXPECT_EQ(service.GetHornBoat(), nullptr);
}

TEST(BoatServiceTest, TheHornPlaysOnceAndKeepsPartOfItsVolumeBeyondItsFarDistance)
{
    GSAudio audio;
    // The audio service and its client come first and are released last, because the horn is
    // created in the boat service's Init and plays through them.
    ASSERT_TRUE(audio.Init(nullptr));
    testsupport::AddAudibleClient(audio, "ClientBoat", "Output");
    GSBoat service;
    ASSERT_TRUE(service.Init(nullptr));
    AudioDispatcherPlaybackSoundInstance* horn = service.GetHorn();
    ASSERT_NE(horn, nullptr);
    EXPECT_EQ(horn->GetLoopCount(), 0);
    // The settings reach the live parameters only with a commit, so it has to come before they are
    // read.
    horn->CommitParams();
    const SoundInstanceParams& live = horn->GetLiveParams();
    EXPECT_EQ(live.gain, 1.0f);
    EXPECT_EQ(live.nearDistance, 50.0f);
    EXPECT_EQ(live.farDistance[1], 2000.0f);
    // The gain goes from 1.0 at the near distance of 50 to 0.8 at 2000 and stays there, so the
    // horn does not fade to silence. The far distance equals the range within which a boat is
    // chosen.
    EXPECT_FLOAT_EQ(live.farGain, 0.8f);
    service.Release();
    EXPECT_EQ(service.GetHorn(), nullptr);
    audio.Release();
}

TEST(BoatServiceTest, TheMapScreenPinsTheHullLevelAndShowsTheWakeFoam)
{
    BoatScenario scenario;
    testsupport::ManagerSceneObjects objects;
    RenderInstance* hull = objects.Add({0, 0, 0, 1});
    // With two levels, index 1 exists and can be pinned by the map view.
    hull->levelCount = 2;
    scenario.Model(0).hull = hull;
    scenario.Route({{0, 0, 0, 1}, {400, 0, 0, 1}, {400, 0, 400, 1}}, true, 300);
    GSBoat service;
    ASSERT_TRUE(service.Init(nullptr));
    service.Spawn();
    ASSERT_GT(service.GetBoatCount(), 0u);
    service.SetMapView(true);
    // Pinning needs the automatic choice switched off as well; with the flag still set the level
    // could be changed again while the map is shown.
    EXPECT_EQ(hull->flags & RenderInstance::kFlagAutoLevel, 0u);
    EXPECT_EQ(hull->currentLevel, 1u);
    EXPECT_TRUE(service.Find(0)->wakeFoam);
    service.SetMapView(false);
    EXPECT_EQ(hull->flags & RenderInstance::kFlagAutoLevel, RenderInstance::kFlagAutoLevel);
    EXPECT_FALSE(service.Find(0)->wakeFoam);
    service.Release();
}

TEST(BoatServiceTest, TheAircraftAndBoatPanelsDrawBeforeAndAfterSpawning)
{
    BoatScenario scenario;
    scenario.Model(0);
    scenario.Route({{0, 0, 0, 1}, {400, 0, 0, 1}, {400, 0, 400, 1}}, true, 300);
    // The aircraft data are locals declared ahead of the services, so they outlive both services
    // that read them through the scenario.
    EntityAircraft plane;
    EntityAircraftPath flight;
    std::deque<Entity> points(3);
    const Vec4 at[3] = {{0, 100, 0, 1}, {3000, 100, 0, 1}, {3000, 100, 3000, 1}};
    for (int i = 0; i < 3; ++i) {
        points[size_t(i)].world.row[3] = at[i];
        flight.points.push_back({&points[size_t(i)], 0, 0.0f});
    }
    flight.spacingMin = flight.spacingMax = 1000.0f;
    ScenaricBank planes, flights;
    testsupport::AddArrayElement(planes.entities, 1, &plane);
    testsupport::AddArrayElement(flights.entities, 2, &flight);
    scenario.scenaric.aircraftBank = &planes;
    scenario.scenaric.worldAircraftBank = &flights;

    GSBoat boats;
    GSAircraft aircraft;
    ASSERT_TRUE(boats.Init(nullptr));
    ASSERT_TRUE(aircraft.Init(nullptr));
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr; // no layout file
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Asking for the pixels builds the font atlas. ImGui needs it before NewFrame, and no renderer
    // backend is there to do it.
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    auto frame = [&] {
        ImGuiIO& io = ImGui::GetIO();
        // Without a platform backend the display size and the time step have to be set by hand for
        // each frame.
        io.DisplaySize = ImVec2(800, 600);
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::Begin("Population");
        boats.DrawDebug(0.016f);
        aircraft.DrawDebug(0.016f);
        ImGui::End();
        ImGui::Render();
        return ImGui::GetDrawData()->TotalVtxCount;
    };
    frame(); // a new window shows from its second frame
    // The vertex count of the panels without boats or aircraft is the measure for the later frame:
    // whatever spawning adds to them must raise it.
    const int before = frame();
    EXPECT_GT(before, 0);
    boats.Spawn();
    aircraft.Spawn();
    ASSERT_GT(boats.GetBoatCount(), 0u);
    ASSERT_NE(aircraft.Find(0), nullptr);
    EXPECT_GT(frame(), before); // the camera focus and the lists
    ImGui::DestroyContext();
    aircraft.Release();
    boats.Release();
}
