// The boat tour: its path frame, the steady camera's aim, the tour it picks and how far the
// boat goes each frame.
#include "game/freeride/gm_boat_tour.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/entity/entity_population.h"
#include "game/scenaric/gs_scenaric.h"
#include "render/camera/camera_steady_cam.h"
#include "krv_instance.h"
#include "support/entity_record_writer.h"
#include "support/entity_record_writer_population.h"
#include "support/scenario_bank_writer.h"

#include "world/gs_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace {

// A path through the points at times 0, 1, 2 ... with default parameters.
void BoatTourPath(TcbSpline& path, const std::vector<Vec4>& points, float step = 1.0f)
{
    path.Allocate(uint32_t(points.size()));
    for (size_t i = 0; i < points.size(); ++i) {
        // The step spaces the keys: three points at 1.25 get the times 0, 1.25 and 2.5, which
        // makes 2.5 the end of the path.
        path.Keys()[i].time = float(i) * step;
        path.Keys()[i].value = points[i];
    }
    path.SetKeyCount(int32_t(points.size()));
    // A failed assertion here leaves this helper but not the calling test, which goes on with the
    // failure recorded.
    ASSERT_TRUE(path.Build());
}

// Keeps the last matrix and a count, so a test can check both the boat's pose and that one update
// places it once.
class RecordingBoat : public Entity {
public:
    void SetTransform(const Matrix44& matrix, bool) override
    {
        last = matrix;
        ++moves;
    }
    Matrix44 last;
    int moves = 0;
};

} // namespace

// The bank's boat tours become the mode's tours in entity order: the path's spline, the boat of
// the first reference (a template to spawn), the anchor of the second; the fourth tour of value
// 0 is chosen, and one whose path has a single point is not ready.
TEST(BoatTourBank, TheBanksToursAreTheModesAndTheFourthOfValueZeroIsChosen)
{
    using namespace testsupport;
    // The bank and its entity records are all written for this one version, because the layout
    // read back depends on it.
    constexpr uint32_t kVersion = 33;
    auto record = [](const char* name, const char (&code)[5], float y = 0.0f, float z = 0.0f) {
        return EntityRecordAt(name, EntityTypeCode(code), 0.0f, y, z);
    };
    ScenarioBankSpec spec;
    spec.version = kVersion;
    spec.entities.push_back(
        WriteActorRecordWith(record("Ferry", "BOAT"), {}, WriteBoatPayload(0, {}, 1, 0, kVersion), kVersion));
    // Keys run parallel to the entities: the n-th key names the n-th record. The tours below refer
    // to the boat as 0x601 and to the anchor as 0x602.
    spec.entityKeys.push_back(0x601);
    spec.entities.push_back(WriteEntityRecord(record("CamAnchor", "_ENT", 3.0f, -10.0f), kVersion));
    spec.entityKeys.push_back(0x602);
    // Counting value 0 gives tours 0, 1, 3 and 4, so the fourth is tour 4. Tour 3 has the
    // single-point path and still counts, while tour 2 is passed over for its value 5.
    const struct {
        uint64_t path;
        int32_t value;
    } tours[] = {{0x501, 0}, {0x501, 0}, {0x501, 5}, {0x502, 0}, {0x501, 0}};
    for (const auto& t : tours) {
        spec.entities.push_back(WriteEntityRecordWith(record("Tour", "BOTO"), WriteBoatTourPayload(t.path, 0x601, 0x602, t.value),
                                                      kVersion));
        // The key is built from the count so far, giving 0x702 to 0x706: distinct, and clear of
        // the boat's and the anchor's.
        spec.entityKeys.push_back(0x700 + spec.entityKeys.size());
    }
    // Each point is written as time, x, y, z: the last one of the first path is read back below as
    // time 30 and z 200.
    spec.paths = {WriteTourPathRecord({{0, 0, 0, 0}, {10, 100, 0, 0}, {30, 100, 0, 200}}), WriteTourPathRecord({{0, 5, 0, 5}})};
    spec.pathKeys = {0x501, 0x502};
    std::vector<uint8_t> image = WriteScenarioBank(spec);
    GSScenaric scenaric; // the records are read at its format version
    GMBoatTour mode;
    ScenaricBank& bank = mode.GetBank();
    bank.LoadFromMemory(image.data(), uint32_t(image.size()), 0, 0, nullptr, false);
    // The bank has to be loaded and activated before the mode takes its tours, as these are built
    // from the bank's entities and paths.
    bank.UpdateLoad();
    bank.Activate(nullptr);
    mode.TakeBankTours();
    ASSERT_EQ(mode.GetTours().size(), 5u);
    BoatTourEntry* chosen = mode.ChooseTour();
    ASSERT_EQ(chosen, mode.GetTours()[4]) << "the fourth of value 0, after the single-point one";
    EXPECT_TRUE(chosen->ready);
    ASSERT_EQ(chosen->path.KeyCount(), 3);
    EXPECT_FLOAT_EQ(chosen->path.Keys()[2].time, 30.0f);
    EXPECT_FLOAT_EQ(chosen->path.Keys()[2].value.z, 200.0f);
    ASSERT_NE(chosen->boat, nullptr);
    EXPECT_EQ(chosen->boat->name, "Ferry");
    EXPECT_FALSE(chosen->boatLive) << "the bank's boat is a template the mode spawns";
    EXPECT_EQ(chosen->boatKind, 1);
    ASSERT_TRUE(chosen->hasAnchor);
    EXPECT_FLOAT_EQ(chosen->anchor.row[3].y, 3.0f);
    EXPECT_FLOAT_EQ(chosen->anchor.row[3].z, -10.0f);
    EXPECT_FALSE(mode.GetTours()[3]->ready) << "a path of one point builds no spline";
    EXPECT_EQ(mode.GetTours()[2]->tourValue, 5);
    mode.Release();
    EXPECT_TRUE(mode.GetTours().empty());
}

TEST(BoatTourFrame, TheFrameLooksBackAlongThePathAndAZeroTangentGivesZeroAxes)
{
    TcbSpline straight;
    // The path runs along +x and reaches 10 at time 10, so time 5 lies at x = 5. Row 2 is the
    // reversed direction (-1, 0, 0), row 1 points up, and row 0 is their cross product, (0, 0, 1).
    BoatTourPath(straight, {{0, 0, 0, 1}, {10, 0, 0, 1}}, 10.0f);
    const Matrix44 frame = BoatTourFrame(straight, 5.0f);
    EXPECT_NEAR(frame.row[2].x, -1.0f, 1e-5f);
    EXPECT_NEAR(frame.row[0].z, 1.0f, 1e-5f);
    EXPECT_NEAR(frame.row[1].y, 1.0f, 1e-5f);
    EXPECT_NEAR(frame.row[3].x, 5.0f, 1e-4f);
    EXPECT_EQ(frame.row[0].w, 0.0f);

    TcbSpline still;
    // Two equal points leave no direction. Dividing by the zero length would give NaN, which fails
    // the exact comparisons with 0 below; the position must still be filled in.
    BoatTourPath(still, {{3, 1, 2, 1}, {3, 1, 2, 1}});
    const Matrix44 zero = BoatTourFrame(still, 0.0f);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(zero.row[r].x, 0.0f) << r;
        EXPECT_EQ(zero.row[r].y, 0.0f) << r;
        EXPECT_EQ(zero.row[r].z, 0.0f) << r;
    }
    EXPECT_EQ(zero.row[3].x, 3.0f);
}

TEST(BoatTourAim, AnUnnormalisedAxisGivesAHeadingAndTheSecondHalfTurnComesFromTheZAxis)
{
    const Matrix44 anchor;
    Matrix44 frame;
    // -A.z is just past 1: without the clamp acos answers NaN.
    frame.row[0] = {0.0f, 0.0f, -1.0000001f, 0.0f};
    frame.row[2] = {1.0f, 0.0f, 0.0f, 0.0f};
    frame.row[3] = {4, 5, 6, 1};
    const SteadyCameraAim past = ComputeSteadyCameraAim(anchor, frame);
    EXPECT_TRUE(std::isfinite(past.heading));
    // With the cosine clamped to 1 the angle is exactly 0, and row 2 has no z part that would call
    // for the second half turn.
    EXPECT_FLOAT_EQ(past.heading, 0.0f);
    EXPECT_FLOAT_EQ(past.position.y, 5.0f);

    // A = (1, 0, 0): a quarter turn; Z facing +z (-Z.z < 0) turns it into three quarters.
    frame.row[0] = {1, 0, 0, 0};
    // Here -Z.z is 1, not negative, so the quarter turn from acos(0) stands. Flipping Z below
    // makes it -1, and the heading becomes 2π - π/2 = 1.5π.
    frame.row[2] = {0, 0, -1, 0};
    EXPECT_NEAR(ComputeSteadyCameraAim(anchor, frame).heading, std::numbers::pi_v<float> / 2, 1e-5f);
    frame.row[2] = {0, 0, 1, 0};
    EXPECT_NEAR(ComputeSteadyCameraAim(anchor, frame).heading, 1.5f * std::numbers::pi_v<float>, 1e-5f);
}

class GMBoatTourTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The zeros sit at 0, 2, 3, 5 and 6, so the fourth is entry 5. The extra zero after it
        // tells the fourth apart from the last.
        const int32_t values[] = {0, 1, 0, 0, 2, 0, 0};
        for (const int32_t value : values) {
            entries.push_back(std::make_unique<BoatTourEntry>());
            entries.back()->tourValue = value;
            BoatTourPath(entries.back()->path, {{0, 0, 0, 1}, {0, 0, 50, 1}, {0, 0, 100, 1}}, 1.25f);
            // The mode holds plain pointers; the entries stay owned by the fixture.
            mode.GetTours().push_back(entries.back().get());
        }
        mode.Init(&engine);
    }
    // The entries are declared after the mode and so are destroyed before it. Releasing here lets
    // the mode finish with them while they still exist.
    void TearDown() override { mode.Release(); }

    EngineInstance engine{nullptr, 0};
    GMBoatTour mode;
    std::vector<std::unique_ptr<BoatTourEntry>> entries;
};

TEST_F(GMBoatTourTest, TheFourthTourOfValueZeroIsChosenAndAFastBoatMovesOnePerFrameUpToTheEnd)
{
    EXPECT_EQ(mode.ChooseTour(), entries[5].get());
    // Four tours hold just three zeros, so nothing is chosen. The list built next has the values
    // 0, 1, 0, 0, 0, which makes entry 5 the fourth zero again.
    mode.GetTours().resize(4);
    EXPECT_EQ(mode.ChooseTour(), nullptr);
    mode.GetTours() = {entries[0].get(), entries[1].get(), entries[2].get(), entries[3].get(), entries[5].get()};

    // Without the steady camera the mode only shows the world.
    mode.Start();
    EXPECT_EQ(mode.GetTour(), nullptr);
    mode.Stop();

    CameraSteadyCam camera;
    mode.SetSteadyCamera(&camera);
    RecordingBoat boat;
    entries[5]->boat = &boat;
    entries[5]->boatKind = 1;
    mode.Start();
    ASSERT_EQ(mode.GetTour(), entries[5].get());
    EXPECT_TRUE(camera.externallyDriven);
    mode.Update(0.02f, 0.0f);
    // The entry's live flag is left at its default, and the mode moves this very boat instead of a
    // spawned copy.
    EXPECT_EQ(mode.GetBoat(), &boat);
    EXPECT_FLOAT_EQ(mode.GetSpeed(), 50.0f);
    // Distance is speed times step, 50 * 0.02 = 1, measured on the same scale as the path's key
    // times.
    EXPECT_FLOAT_EQ(mode.GetTravelled(), 1.0f);
    mode.Update(0.02f, 0.02f);
    EXPECT_FLOAT_EQ(mode.GetTravelled(), 2.0f);
    // The boat takes the frame of where it was, turned half round: its Z axis points ahead.
    EXPECT_GT(boat.last.row[2].z, 0.99f);
    EXPECT_EQ(boat.moves, 2);
    // Ten more steps would lead to 12, but the travel is held at the last key's time, 2.5.
    for (int i = 0; i < 10; ++i)
        mode.Update(0.02f, 0.0f);
    EXPECT_FLOAT_EQ(mode.GetTravelled(), 2.5f);
    mode.Stop();
}

TEST_F(GMBoatTourTest, AnyOtherBoatKindIsSlow)
{
    CameraSteadyCam camera;
    mode.SetSteadyCamera(&camera);
    RecordingBoat boat;
    entries[5]->boat = &boat;
    entries[5]->boatKind = 3;
    mode.Start();
    mode.Update(0.1f, 0.0f);
    // Kind 3 gets a tenth of the speed of kind 1: 5 * 0.1 = 0.5 travelled.
    EXPECT_FLOAT_EQ(mode.GetSpeed(), 5.0f);
    EXPECT_FLOAT_EQ(mode.GetTravelled(), 0.5f);
    // The camera and the boat are locals that go before TearDown runs, so the tour has to be
    // stopped here.
    mode.Stop();
    // After the tour the world no longer streams after the camera, which may go before it.
    if (gpWorld)
        EXPECT_NE(gpWorld->GetStreamPosition(), &camera.eye);
}

TEST_F(GMBoatTourTest, ABoatNotInPlayYetIsSpawnedThroughTheModesActors)
{
    CameraSteadyCam camera;
    mode.SetSteadyCamera(&camera);
    // A plain entity record of the bank.
    EntityRecordHeader record{};
    record.typeCode = EntityCode::k_ENT;
    Entity boatTemplate;
    // The template refers to the local record without owning it, so the record must outlive the
    // spawn. Its type code marks the entity as a plain one.
    boatTemplate.record = reinterpret_cast<const uint8_t*>(&record);
    entries[5]->boat = &boatTemplate;
    // Cleared, this flag makes the mode create its own boat from the template.
    entries[5]->boatLive = false;
    entries[5]->boatKind = 1;
    mode.Start();
    mode.Update(0.02f, 0.0f);
    ASSERT_NE(mode.GetBoat(), nullptr);
    EXPECT_NE(mode.GetBoat(), &boatTemplate);
    EXPECT_TRUE(mode.GetActors().Contains(mode.GetBoat()));
    // The new boat is registered among the mode's actors and keeps a link to its template. Its
    // speed still follows the entry's kind, 1.
    EXPECT_EQ(mode.GetBoat()->templateEntity, &boatTemplate);
    EXPECT_FLOAT_EQ(mode.GetSpeed(), 50.0f);
    mode.Stop();
}
