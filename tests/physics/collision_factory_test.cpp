// Physics factories from collision blobs: the mecha buffer, registration through the prop
// queue at the start of a step, the scenery library, scenery placement with its deferral and
// the hedge rescale, mecha bodies with their fixed links, removal by owner, and the physics
// object instances made from them.
#include "collision_world_fixture.h"
#include "physics/havok/havok_container.h"
#include "physics/physics_object_instance.h"

#include <cmath>
#include <cstring>

// Opens the instance's list of relative transforms to the tests, so that one can shorten it. It
// stands outside the unnamed namespace, because a class inside would be a different type from the
// one the instance can grant access to.
class PhysicsObjectInstanceTestAccess {
public:
    static std::vector<Matrix44>& Relative(PhysicsObjectInstance& i) { return i.relative; }
};

namespace {

using testsupport::ContainerRegionDesc;
using testsupport::HavokSceneWriter;
using testsupport::MechaBufferBytes;
using testsupport::MechaRecordDesc;
using testsupport::PhysicsContainerBytes;

constexpr uint64_t kMechaKey = 0x4D4543480001ull;
constexpr uint64_t kKeyA = 0xA1, kKeyB = 0xB2, kKeyC = 0xC3, kKeyD = 0xD4;

// Regions: the mecha, then bodies A, B (dynamic, linked breakably) and C, D (fixed).
std::vector<uint8_t> MechaFactoryBlob(uint64_t mechaKey = kMechaKey)
{
    HavokSceneWriter w;
    int32_t bodies[4];
    for (int i = 0; i < 4; ++i) {
        HavokSceneWriter::BodyDesc d;
        // B alone is a sphere; the other three bodies are boxes.
        d.shape = i == 1 ? w.Sphere(0.5f) : w.Box({0.5f, 0.5f, 0.5f, 0}, 0.05f);
        d.position = {float(2 * i), 1, 0, 0};
        // Region 0 is the mecha, so body i belongs to region i + 1 and gets its key from there:
        // body 2 has region 3, which is kKeyC.
        d.region = i + 1;
        // Inverse masses: 0.1 makes A weigh 10 and 0.5 makes a body weigh 2.
        d.inverseMass = i == 0 ? 0.1f : 0.5f;
        if (i >= 2)
            d.motionClass = "hkFixedRigidMotion";
        bodies[i] = w.Body(d);
    }
    // Three links on purpose: a breakable one between two moving bodies, one between two fixed
    // bodies, and one from a moving to a fixed body. Instancing keeps the first and the last.
    w.Constraint(bodies[0], bodies[1], 100.0f);
    w.Constraint(bodies[2], bodies[3]);
    w.Constraint(bodies[0], bodies[2]);
    MechaRecordDesc mecha;
    mecha.parts = {kKeyA, kKeyB, kKeyC, kKeyD};
    // Each link is a key and a part index. Index 0 gives A the key 0x11, while index 9 is past the
    // four parts, so 0x22 reaches no part.
    mecha.links = {{0x11, 0}, {0x22, 9}};
    // The order of this table sets the region numbers used above. The mecha has type 1 and the
    // bodies have type 3.
    return PhysicsContainerBytes({{mechaKey, 1}, {kKeyA, 3}, {kKeyB, 3}, {kKeyC, 3}, {kKeyD, 3}}, {},
                                 MechaBufferBytes({mecha}), w.Write());
}

class FactoryTest : public testsupport::CollisionWorldTest {
protected:
    // Queues the blob and runs one step, since the queue is worked off at the start of a step.
    // Returns null when no factory came of it. The cell is a local, which is fine only because
    // that step settles the request before it goes out of scope.
    PhysicsFactory* Register(const std::vector<uint8_t>& blob)
    {
        PhysicsFactory* cell = nullptr;
        service->QueuePropCollision(blob.data(), uint32_t(blob.size()), &cell);
        service->Step(0.01f, 0.0f);
        return cell;
    }
    // Parses a container that holds just this mecha buffer and returns how many mechas came out.
    // The parsed content stays in the member so that the test can look at it afterwards.
    size_t MechaCount(const std::vector<uint8_t>& mecha, uint16_t regions = 1)
    {
        std::vector<ContainerRegionDesc> table(regions, ContainerRegionDesc{kMechaKey, 1});
        const std::vector<uint8_t> blob = PhysicsContainerBytes(table, {}, mecha, {});
        PhysicsContainer container;
        EXPECT_TRUE(container.Parse(blob.data(), uint32_t(blob.size())));
        // Cleared first, because the parse adds to content and the mechas of the call before would
        // be counted again.
        content = FactoryContent{};
        ParseMechaBuffer(container, container.regionCount, content);
        return content.mechas.size();
    }
    FactoryContent content;
};

TEST_F(FactoryTest, MechaBufferRecordsAndWhereTheParseDrifts)
{
    // A whole buffer of up to 63 bytes holds no record and is passed over without a log line,
    // unlike leftover bytes behind a good record.
    for (size_t n : {size_t(0), size_t(1), size_t(63)})
        EXPECT_EQ(MechaCount(std::vector<uint8_t>(n, 0xFF)), 0u) << n;
    EXPECT_EQ(NewLog(), "");

    MechaRecordDesc good;
    good.parts = {1, 2};
    good.links = {{7, 1}, {8, 2}}; // part index 2 is past P: ignored
    MechaRecordDesc empty; // P = 0: nothing added, the parse goes on
    MechaRecordDesc extra = good;
    extra.extra = true, extra.extraA = 1, extra.extraB = 2;
    // Three from four records: the one without parts adds no mecha but does not stop the parse,
    // and the one with the extra block is stepped over by its true length.
    EXPECT_EQ(MechaCount(MechaBufferBytes({good, empty, extra, good})), 3u);
    EXPECT_EQ(NewLog(), "");
    ASSERT_EQ(content.mechas[0].parts.size(), 2u);
    EXPECT_EQ(content.mechas[0].key, kMechaKey);
    EXPECT_TRUE(content.mechas[0].parts[0].links.empty());
    ASSERT_EQ(content.mechas[0].parts[1].links.size(), 1u);
    // Link 7 names part index 1, so it lands on the second part and leaves the first without
    // links.
    EXPECT_EQ(content.mechas[0].parts[1].links[0], 7u);

    struct Case {
        std::vector<uint8_t> buffer;
        const char* drift;
        size_t mechas;
    };
    MechaRecordDesc unmarked = good;
    // A record with this marker stops the parse where it begins, so the good record before it
    // counts and 128 of 256 bytes are consumed.
    unmarked.marker = 0;
    MechaRecordDesc otherRegion = good;
    // The table has a single region, so 5 is out of range. As this is the first record nothing is
    // consumed, and the good one behind it is never reached.
    otherRegion.region = 5;
    // Counts that wrap 32 bits when multiplied by 16: the block ends far past the buffer.
    MechaRecordDesc wrapping = good;
    wrapping.extra = true;
    std::vector<uint8_t> wrapped = MechaBufferBytes({good, wrapping});
    // 0x10000000 times 16 is 2 to the power 32, which is 0 in 32 bits. A size worked out in that
    // width would look empty and pass the bounds check.
    const uint32_t huge = 0x10000000u;
    // Past the first record of 128 bytes and the first 128 bytes of the second lies the extra
    // block, the last 16 of the 272 bytes, which begins with its count.
    std::memcpy(wrapped.data() + 128 + 128, &huge, 4);
    std::vector<uint8_t> trailing = MechaBufferBytes({good});
    // Ten bytes are too few for another record, but after a good one they still count as drift:
    // 128 of 138.
    trailing.resize(trailing.size() + 10, 0);
    const Case cases[] = {{MechaBufferBytes({good, unmarked}), "(consumed 128/256 bytes)", 1},
                          {MechaBufferBytes({otherRegion, good}), "(consumed 0/256 bytes)", 0},
                          {wrapped, "(consumed 128/272 bytes)", 1},
                          {trailing, "(consumed 128/138 bytes)", 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(MechaCount(c.buffer), c.mechas) << c.drift;
        EXPECT_NE(NewLog().find(std::string("Prop factory: Mecha buffer parse drifted ") + c.drift), std::string::npos)
            << c.drift;
    }
}

TEST_F(FactoryTest, PropBlobsRegisterAtTheNextStepAndFillTheirCell)
{
    const std::vector<uint8_t> blob = MechaFactoryBlob();
    PhysicsFactory* cell = nullptr;
    PhysicsFactory* cancelled = nullptr;
    service->QueuePropCollision(blob.data(), uint32_t(blob.size()), &cell);
    // Requests are told apart by the address of their cell, so a second one for the same cell adds
    // nothing, while the same blob with another cell is a request of its own.
    service->QueuePropCollision(blob.data(), uint32_t(blob.size()), &cell); // the same cell: ignored
    service->QueuePropCollision(blob.data(), uint32_t(blob.size()), &cancelled);
    // Withdrawn before the step, so this cell stays null and no factory is made for it.
    service->CancelPropCollision(&cancelled);
    const std::vector<uint8_t> junk(40, 3);
    // A request may come without a cell. This one cannot be parsed and only shows up in the log.
    service->QueuePropCollision(junk.data(), uint32_t(junk.size()), nullptr);
    EXPECT_EQ(cell, nullptr);
    service->Step(0.01f, 0.0f);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cancelled, nullptr);
    // One factory from four calls: one was a repeat, one was cancelled and one failed to parse.
    ASSERT_EQ(service->GetPropFactories().size(), 1u);
    const std::string log = NewLog();
    EXPECT_NE(log.find("Registered physics factory: 4 collision bodies"), std::string::npos);
    // The junk is filled with the value 3, so both parts of its version read as 3.
    EXPECT_NE(log.find("Unexpected physics container version 3.3"), std::string::npos);
    EXPECT_NE(log.find("Failed to parse physics container blob"), std::string::npos);
    EXPECT_NE(log.find("Prop collision: factory parse failed"), std::string::npos);

    const FactoryContent& c = *cell->content;
    EXPECT_EQ(c.bodies[2].key, kKeyC);
    EXPECT_EQ(c.regions.size(), 5u);
    EXPECT_EQ(c.mechas.size(), 1u);
    // The factory keeps all three links of the blob, the one between the fixed bodies too. That
    // one is left out later, when bodies are made.
    ASSERT_EQ(c.links.size(), 3u);
    EXPECT_EQ(c.links[0].keyA, kKeyA);
    EXPECT_EQ(c.links[0].keyB, kKeyB);
    EXPECT_TRUE(service->HasFactoryObject(kMechaKey));
    EXPECT_FALSE(service->HasFactoryObject(kKeyA)); // a body key alone is no scenery object
    EXPECT_FALSE(service->HasFactoryObject(0));
    service->UnregisterFactory(cell);
    EXPECT_TRUE(service->GetPropFactories().empty());
}

TEST_F(FactoryTest, DeferredSceneryAndTheLibraryWaitForTheFirstPropFactory)
{
    const std::vector<uint8_t> library = MechaFactoryBlob(0x1B);
    service->SetSceneryCollisionLibrary(library.data(), uint32_t(library.size()));
    Matrix44 at;
    at.row[3] = Vec4{100, 0, 0, 1};
    service->PlaceSceneryInstance(1, 0x1B, at, Vec4{}, Vec4{1, 1, 1, 0});
    service->PlaceSceneryInstance(2, 0x1B, at, Vec4{}, Vec4{1, 1, 1, 0});
    EXPECT_EQ(service->GetDeferredSceneryCount(), 2u);
    // Steps alone change nothing: without a prop factory the library stays unbuilt and both
    // placements keep waiting.
    Steps(2);
    EXPECT_EQ(service->GetSceneryLibrary(), nullptr);
    EXPECT_EQ(service->GetDeferredSceneryCount(), 2u);
    // Removing an owner also drops its waiting placement, so only owner 1 is placed later.
    service->RemoveSceneryOwner(2);
    EXPECT_EQ(service->GetDeferredSceneryCount(), 1u);

    // This factory has a different mecha key from the one placed. Its arrival is what lets the
    // library be built, and the waiting placements are then served from the library.
    ASSERT_NE(Register(MechaFactoryBlob()), nullptr);
    ASSERT_NE(service->GetSceneryLibrary(), nullptr);
    EXPECT_EQ(service->GetDeferredSceneryCount(), 0u);
    const std::string log = NewLog();
    EXPECT_NE(log.find("Scenery collision library: 1 mechas, 4 bodies"), std::string::npos);
    EXPECT_NE(log.find("Scenery collision: placed 1 deferred instances (4 bodies)"), std::string::npos);
    // A reference to the service's own list, so the later size check sees any change.
    const std::vector<PlacedSceneryBody>& placed = service->GetPlacedScenery();
    ASSERT_EQ(placed.size(), 4u);
    // B is dynamic in the blob, yet scenery makes it static.
    EXPECT_EQ(System().GetMotionType(placed[1].body), EMotionType::Static);
    EXPECT_EQ(System().GetUserData(placed[1].body), BodyTags::kStaticMesh);
    // B's own x of 2 plus the 100 of the placement.
    EXPECT_FLOAT_EQ(System().GetPosition(placed[1].body).x, 102.0f);
    // A second library is refused while one exists; keys nobody defines place nothing.
    service->SetSceneryCollisionLibrary(library.data(), uint32_t(library.size()));
    service->PlaceSceneryInstance(1, 0x999, at, Vec4{}, Vec4{1, 1, 1, 0});
    EXPECT_EQ(placed.size(), 4u);

    const uint32_t before = WorldBodies();
    service->RemoveSceneryOwner(1);
    EXPECT_TRUE(service->GetPlacedScenery().empty());
    EXPECT_EQ(WorldBodies(), before - 4);
}

TEST_F(FactoryTest, HedgesScaleTheirShapesWithXAndZExchanged)
{
    constexpr uint64_t kHedge = MechaNameKey("V_HAIE_M");
    // The name is packed one character to a byte with the first in the lowest: 0x56 is V and the
    // top byte 0x4D is M.
    EXPECT_EQ(kHedge, 0x4D5F454941485F56ull);
    HavokSceneWriter w;
    HavokSceneWriter::BodyDesc d;
    d.shape = w.Box({1, 2, 3, 0}, 0.05f);
    d.position = {1, 1, 1, 0};
    d.region = 1;
    w.Body(d);
    MechaRecordDesc mecha;
    mecha.parts = {kKeyA};
    ASSERT_NE(Register(PhysicsContainerBytes({{kHedge, 1}, {kKeyA, 3}}, {}, MechaBufferBytes({mecha}), w.Write())),
              nullptr);
    // Only the mecha key places a body. The body key alone is no scenery object, which leaves one
    // placed body from two calls.
    for (uint64_t key : {kHedge, kKeyA})
        service->PlaceSceneryInstance(1, key, Matrix44{}, Vec4{}, Vec4{2, 1, 3, 0});
    ASSERT_EQ(service->GetPlacedScenery().size(), 1u);
    const BodyID body = service->GetPlacedScenery()[0].body;
    const Vec4 half = System().GetShape(body)->GetBoxHalfExtent();
    // The scale is (2, 1, 3) and the half extents are (1, 2, 3). With x and z of the scale
    // exchanged, x becomes 1 * 3 = 3 and z becomes 3 * 2 = 6, while y stays 2 * 1.
    EXPECT_FLOAT_EQ(half.x, 3.0f);
    EXPECT_FLOAT_EQ(half.y, 2.0f);
    EXPECT_FLOAT_EQ(half.z, 6.0f);
    const Vec4 p = System().GetPosition(body);
    // The position takes the scale unexchanged: (1, 1, 1) goes to x = 2 and z = 3.
    EXPECT_FLOAT_EQ(p.x, 2.0f);
    EXPECT_FLOAT_EQ(p.z, 3.0f);
}

TEST_F(FactoryTest, MechaBodiesShareAGroupAndFixedLinksNeedOneMovingBody)
{
    ASSERT_NE(Register(MechaFactoryBlob()), nullptr);
    std::vector<FactoryObjectBody> bodies;
    Matrix44 offset;
    service->InstantiateFactoryObject(kMechaKey, Matrix44{}, true, 2.0f, 0.0f, bodies, &offset, false, Vec4{},
                                      Vec4{1, 1, 1, 0}, Vec4{1, 1, 1, 0});
    ASSERT_EQ(bodies.size(), 4u);
    // The key of the link that names this part is used in place of the body's own key.
    EXPECT_EQ(bodies[0].linkKey, 0x11u);
    EXPECT_EQ(bodies[1].linkKey, kKeyB); // B's part has no link (index 9 was dropped): its own key
    EXPECT_EQ(System().GetMotionType(bodies[0].body), EMotionType::Dynamic);
    EXPECT_EQ(System().GetObjectLayer(bodies[0].body), Layers::kMoving);
    // From the inverse mass in the blob: 1 / 0.1.
    EXPECT_FLOAT_EQ(System().GetMass(bodies[0].body), 10.0f);
    EXPECT_EQ(System().GetMotionType(bodies[2].body), EMotionType::Static);
    EXPECT_EQ(System().GetObjectLayer(bodies[2].body), Layers::kStatic);
    // The first body's local frame inverted: A sits at (0, 1, 0).
    EXPECT_FLOAT_EQ(offset.row[3].y, -1.0f);
    // A-B (breakable) and A-C; never C-D, two fixed bodies.
    std::vector<BreakableLink>& links = service->GetBreakableLinks();
    // The fixture's third link, C to D, is missing because a link needs at least one body that can
    // move.
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].bodyB, bodies[1].body);
    EXPECT_EQ(links[0].breakable, 1);
    EXPECT_FLOAT_EQ(links[0].threshold, 100.0f);
    EXPECT_EQ(links[1].bodyB, bodies[2].body);
    // Removing a body drops the links that hold it.
    service->RemoveBody(bodies[0].body);
    EXPECT_TRUE(links.empty());
    EXPECT_EQ(System().GetShape(bodies[0].body), nullptr);
}

TEST_F(FactoryTest, ObjectInstancesFollowTheirBodies)
{
    ASSERT_NE(Register(MechaFactoryBlob()), nullptr);
    PhysicsObjectInstance object;
    object.Init();
    Matrix44 world;
    bool active = true;
    // Without bodies the call fails, but it still writes active: the true set above comes back
    // false.
    EXPECT_FALSE(object.GetFirstBodyTransform(world, active));
    EXPECT_FALSE(active);

    object.SetDesc(kMechaKey, 0.1f, 0.1f, false);
    world.row[3] = Vec4{10, 0, 0, 1};
    object.Create(object, world);
    ASSERT_EQ(object.GetBodies().size(), 4u);
    ASSERT_EQ(object.GetRelativeTransforms().size(), 4u);
    // Relative to the object and not to the world: 2, although the object stands at x = 10.
    EXPECT_FLOAT_EQ(object.GetRelativeTransforms()[1].row[3].x, 2.0f);
    EXPECT_FLOAT_EQ(object.GetFirstBodyOffset().row[3].y, -1.0f);
    Matrix44 first;
    ASSERT_TRUE(object.GetFirstBodyTransform(first, active));
    // The offset undoes the first body's place in the object. The body is at (10, 1, 0), and the
    // offset of -1 in y leads back to the object at (10, 0, 0).
    EXPECT_FLOAT_EQ(MatrixMultiply(object.GetFirstBodyOffset(), first).row[3].x, 10.0f);
    EXPECT_FALSE(object.IsAnyBodyActive());

    // Moving the object moves as many bodies as both lists hold, and wakes them.
    PhysicsObjectInstanceTestAccess::Relative(object).resize(2);
    Matrix44 moved;
    moved.row[3] = Vec4{50, 0, 0, 1};
    object.SetTransform(moved);
    bool awake = false;
    Matrix44 t;
    ASSERT_TRUE(service->GetBodyTransform(object.GetBodies()[1].body, t, awake));
    // The new object position 50 plus the relative 2.
    EXPECT_FLOAT_EQ(t.row[3].x, 52.0f);
    EXPECT_TRUE(awake);
    ASSERT_TRUE(service->GetBodyTransform(object.GetBodies()[3].body, t, awake));
    // The fourth body is past the shortened list and stays where Create put it, at 10 + 6.
    EXPECT_FLOAT_EQ(t.row[3].x, 16.0f);
    EXPECT_TRUE(object.IsAnyBodyActive());

    // Static bodies: unscaled, no offset, nothing simulated; a body key alone makes one body.
    const uint32_t before = WorldBodies();
    object.SetDesc(kKeyB, 0.0f, 0.0f, true);
    object.Create(object, world);
    // Create first destroys the bodies the object had: four go and one comes, which makes three
    // fewer.
    EXPECT_EQ(WorldBodies(), before - 3);
    ASSERT_EQ(object.GetBodies().size(), 1u);
    EXPECT_EQ(System().GetMotionType(object.GetBodies()[0].body), EMotionType::Static);
    EXPECT_FLOAT_EQ(object.GetFirstBodyOffset().row[3].y, 0.0f);
    EXPECT_TRUE(object.IsStatic());

    object.SetDesc(0, 0.0f, 0.0f, false);
    object.Create(object, world);
    // With key 0 nothing new is made, but the old body is still destroyed, which accounts for the
    // fourth one missing.
    EXPECT_TRUE(object.GetBodies().empty());
    EXPECT_EQ(WorldBodies(), before - 4);
    // Called with no bodies left: there is nothing to destroy, and Free follows as in normal use.
    object.DestroyBodies();
    object.Free();
}

} // namespace
