// The static world from retail data: terrain height fields with their holes, sector and
// scenario collision blobs, interior meshes, the showcase floor, their removal by owner, and
// boxes stepped onto a height field through the terrain's own contact routine.
#include "collision_world_fixture.h"

#include <cmath>

namespace {

using testsupport::HavokSceneWriter;
using testsupport::MakeTerrainHeights;
using testsupport::TerrainHeightInput;

// Builds terrain height fields from generated height maps. A test makes a map, edits its heights
// or tiles, installs it under an owner's address and then reads the samples back from the body's
// shape.
class TerrainTest : public testsupport::CollisionWorldTest {
protected:
    // Places the field with its corner at the origin, so sample numbers times the spacing are
    // world positions. Without tiles no sample can be punched and nothing is logged about marking.
    BodyID Add(TerrainHeightInput& t, const void* owner, bool tiles = true)
    {
        return service->AddTerrainHeightField(owner, t.heights.data(), t.stride, t.spacing, 0.0f, 0.0f,
                                              tiles ? t.tiles.data() : nullptr, t.tilesPerRow, t.tileRows);
    }
    const Shape* FieldOf(BodyID body) { return System().GetShape(body); }
};

TEST_F(TerrainTest, GridIsAPowerOfTwoWithInvalidSamplesAsHoles)
{
    // One tile of 2 cells needs 3 samples a side, the smallest map that has to be padded.
    TerrainHeightInput small = MakeTerrainHeights(1, 2, 4.0f, [](int32_t, int32_t) { return 1.0f; });
    // 60000 and a value that is not a number turn into holes, while -50000 is an ordinary height
    // and is kept.
    small.heights[0] = 60000.0f;
    small.heights[1] = std::nanf("");
    small.heights[2] = -50000.0f;
    const BodyID body = Add(small, this, false);
    ASSERT_FALSE(body.IsInvalid());
    const Shape* field = FieldOf(body);
    EXPECT_EQ(field->GetSubType(), EShapeSubType::HeightField);
    // The side is rounded up to a power of two, from 3 to 4. The added row and column have no data
    // and so become holes.
    EXPECT_EQ(field->GetSampleCount(), 4u); // stride 3
    EXPECT_EQ(field->GetSample(0, 0), cNoCollisionValue);
    EXPECT_EQ(field->GetSample(1, 0), cNoCollisionValue);
    EXPECT_EQ(field->GetSample(2, 0), -50000.0f);
    EXPECT_EQ(field->GetSample(3, 1), cNoCollisionValue); // past the stride
    EXPECT_EQ(field->GetSample(1, 3), cNoCollisionValue);
    EXPECT_FLOAT_EQ(field->GetHeightFieldScale().x, 4.0f);
    EXPECT_EQ(System().GetUserData(body) & 0xFFu, BodyTags::kTerrain);
    EXPECT_EQ(System().GetObjectLayer(body), Layers::kStatic);
    EXPECT_EQ(NewLog().find("Terrain heightfield"), std::string::npos); // tiles not given: no marking

    // 1026 squared, so the same array is large enough for the accepted stride of 1025 and for the
    // refused one of 1026.
    std::vector<float> big(1026u * 1026u, 0.0f);
    const BodyID large = service->AddTerrainHeightField(this, big.data(), 1025, 1.0f, 0, 0, nullptr, 0, 0);
    ASSERT_FALSE(large.IsInvalid());
    // The next power of two above 1025. A stride of 1026 would have the same side, so the refusal
    // below is a limit on the stride itself.
    EXPECT_EQ(FieldOf(large)->GetSampleCount(), 2048u);
    EXPECT_TRUE(service->AddTerrainHeightField(this, big.data(), 1026, 1.0f, 0, 0, nullptr, 0, 0).IsInvalid());
    EXPECT_NE(NewLog().find("Skipping terrain heightfield: implausible stride 1026"), std::string::npos);
    // Silently nothing for a missing map, a stride below 2 or no spacing.
    EXPECT_TRUE(service->AddTerrainHeightField(this, nullptr, 3, 1.0f, 0, 0, nullptr, 0, 0).IsInvalid());
    EXPECT_TRUE(service->AddTerrainHeightField(this, big.data(), 1, 1.0f, 0, 0, nullptr, 0, 0).IsInvalid());
    EXPECT_TRUE(service->AddTerrainHeightField(this, big.data(), 3, 0.0f, 0, 0, nullptr, 0, 0).IsInvalid());
    EXPECT_EQ(NewLog(), "");
}

TEST_F(TerrainTest, CoveredTilesPunchSamplesWhereFourMarkedCellsMeet)
{
    // Four tiles of 2 x 2 cells; the authored cover (a box just above the ground) lies over
    // tile (0, 0).
    StaticBox(Vec4{1, 0.5f, 1, 0}, Vec4{0.9f, 0.5f, 0.9f, 0});
    // A tile is marked by its first and fifth values, and considered says whether these two are
    // enough to mark it.
    struct Case {
        float first, fifth;
        bool considered;
    };
    // A negative first value marks a tile as authored whatever the fifth is. Otherwise both must
    // be low: 0.05 with -2 marks it as submerged, but 0.2 with -2 or 0.05 with -1 does not.
    const Case rules[] = {{-1.0f, 5.0f, true}, {0.05f, -2.0f, true}, {0.2f, -2.0f, false}, {0.05f, -1.0f, false}};
    for (const Case& rule : rules) {
        // Two tiles of 2 cells a side make 5 x 5 samples at a spacing of 1.
        TerrainHeightInput t = MakeTerrainHeights(2, 2, 1.0f, [](int32_t, int32_t) { return 0.0f; });
        t.Tile(0, 0)[0] = rule.first, t.Tile(0, 0)[4] = rule.fifth;
        const BodyID body = Add(t, &t);
        ASSERT_FALSE(body.IsInvalid());
        const Shape* field = FieldOf(body);
        // Tile (0, 0) holds cells 0..1 in both directions: sample (1, 1) is the one between four.
        EXPECT_EQ(field->GetSample(1, 1) == cNoCollisionValue, rule.considered) << rule.first << " " << rule.fifth;
        EXPECT_NE(field->GetSample(0, 0), cNoCollisionValue);
        EXPECT_NE(field->GetSample(2, 2), cNoCollisionValue); // a corner of marked cells only
        const std::string log = NewLog();
        if (rule.considered) {
            // Authored is tested first, so the first rule counts as authored although its tile
            // also has a fifth value.
            const char* kind = rule.first < 0 ? "(1 authored, 0 submerged)" : "(0 authored, 1 submerged)";
            EXPECT_NE(log.find(std::string("Terrain heightfield: 1/4 tile(s) marked ") + kind +
                               "; 0 kept whole for lack of authored cover"),
                      std::string::npos)
                << log;
        } else {
            EXPECT_EQ(log.find("Terrain heightfield"), std::string::npos);
        }
        // Each case installs its own field, and the next must start without this one.
        service->RemoveHeightField(&t);
    }
    // An authored tile without cover is kept whole.
    TerrainHeightInput t = MakeTerrainHeights(2, 2, 1.0f, [](int32_t, int32_t) { return 0.0f; });
    // The box stands over tile (0, 0) only. Punching tile (1, 1) would leave nothing to stand on
    // there, so its middle sample (3, 3) stays solid.
    t.Tile(1, 1)[0] = -1.0f;
    const BodyID body = Add(t, &t);
    EXPECT_NE(FieldOf(body)->GetSample(3, 3), cNoCollisionValue);
    EXPECT_NE(NewLog().find("1/4 tile(s) marked (1 authored, 0 submerged); 1 kept whole"), std::string::npos);
}

TEST_F(TerrainTest, TileRowsPastTheGridAreNeitherReadNorMarked)
{
    // Two tiles a row but four tile rows: rows 2 and 3 would lie past the 5 x 5 samples.
    StaticBox(Vec4{4, 0.5f, 8, 0}, Vec4{10, 0.5f, 10, 0});
    TerrainHeightInput t = MakeTerrainHeights(2, 2, 1.0f, [](int32_t, int32_t) { return 0.0f; });
    // The table now claims twice as many tile rows as the 5 x 5 heights have room for.
    t.tileRows = 4;
    // Five values for each of the eight tiles. The first of each is then set negative so that
    // every tile is marked as authored.
    t.tiles.assign(5 * 8, 0.0f);
    for (int32_t i = 0; i < 8; ++i)
        t.tiles[5 * size_t(i)] = -1.0f;
    // Asks for spare capacity to be given up, so that a read past the last sample is more likely
    // to leave the allocation and be noticed by a memory checker.
    t.heights.shrink_to_fit();
    const BodyID body = Add(t, &t);
    ASSERT_FALSE(body.IsInvalid());
    const Shape* field = FieldOf(body);
    // Every inner sample has four marked cells around it and is punched. Samples on the edge have
    // fewer than four and stay.
    for (uint32_t z = 1; z < 4; ++z)
        for (uint32_t x = 1; x < 4; ++x)
            EXPECT_EQ(field->GetSample(x, z), cNoCollisionValue) << x << " " << z;
    EXPECT_NE(field->GetSample(0, 4), cNoCollisionValue);
    // The count covers the tiles of the table, so it says eight even though only four of them lie
    // on the grid.
    EXPECT_NE(NewLog().find("8/8 tile(s) marked (8 authored, 0 submerged)"), std::string::npos);
}

TEST_F(TerrainTest, SevenSlotsFreedByOwnerOneAtATime)
{
    TerrainHeightInput t = MakeTerrainHeights(1, 2, 1.0f, [](int32_t, int32_t) { return 0.0f; });
    int owners[7] = {};
    // The owners are only addresses, and the ints behind them just make seven different ones.
    for (int& owner : owners)
        ASSERT_FALSE(Add(t, &owner).IsInvalid());
    // The eighth field finds all seven slots taken and is refused, with a log line and no body.
    EXPECT_TRUE(Add(t, &t).IsInvalid());
    EXPECT_NE(NewLog().find("No free physics heightfield slot"), std::string::npos);
    // Counted with seven fields in place. From here one is removed, one added and two removed,
    // which leaves two fewer.
    const uint32_t bodies = WorldBodies();
    // Two slots of one owner: each removal clears the first.
    service->RemoveHeightField(&owners[0]);
    ASSERT_FALSE(Add(t, &owners[1]).IsInvalid()); // into slot 0
    // Owner 1 now holds slots 0 and 1. A removal stops at the first match, so slot 0 is cleared
    // and slot 1 needs a second call.
    service->RemoveHeightField(&owners[1]);
    EXPECT_TRUE(service->GetHeightFieldBody(0).IsInvalid());
    EXPECT_FALSE(service->GetHeightFieldBody(1).IsInvalid());
    service->RemoveHeightField(&owners[1]);
    EXPECT_TRUE(service->GetHeightFieldBody(1).IsInvalid());
    // A null owner matches no slot, not even the free ones, so the body count does not change.
    service->RemoveHeightField(nullptr);
    EXPECT_EQ(WorldBodies(), bodies - 2);
}

// Boxes dropped on a generated, gently rolling height field, added before or after it.
TEST_F(TerrainTest, BoxesRestOnTheFieldAndASmallOneFallsThroughAPunchedSample)
{
    // Adds a moving, awake cube whose edges are twice the given half size.
    auto drop = [&](const Vec4& at, float half) {
        BodyCreationSettings s;
        s.shape = Shape::CreateBox(Vec4{half, half, half, 0});
        s.position = at;
        s.objectLayer = Layers::kMoving;
        return System().CreateAndAddBody(s, EActivation::Activate);
    };
    // Added before the field exists, so its contact has to work with the two bodies created in the
    // other order than for the late box.
    const BodyID early = drop(Vec4{6, 2, 6, 0}, 0.5f);
    // A cover below tile (1, 1) of a 4 x 4 map of 2-unit tiles lets it punch sample (3, 3).
    StaticBox(Vec4{3, -3.0f, 3, 0}, Vec4{0.9f, 0.5f, 0.9f, 0});
    TerrainHeightInput t = MakeTerrainHeights(4, 2, 1.0f, [](int32_t x, int32_t z) { return 0.02f * float(x + z); });
    // The tile spans 2 to 4 on both axes. Its middle sample (3, 3) is punched, which opens the
    // four cells around it, while (2, 3) on the border stays solid.
    t.Tile(1, 1)[0] = -1.0f, t.Tile(1, 1)[4] = -3.0f;
    const BodyID field = Add(t, &t);
    ASSERT_FALSE(field.IsInvalid());
    EXPECT_EQ(FieldOf(field)->GetSample(3, 3), cNoCollisionValue);
    EXPECT_NE(FieldOf(field)->GetSample(2, 3), cNoCollisionValue);
    const BodyID late = drop(Vec4{2, 2, 6, 0}, 0.5f);
    // 0.2 wide and dropped at the middle of the opening, so it passes through without touching
    // solid cells.
    const BodyID small = drop(Vec4{3, 1, 3, 0}, 0.1f);
    service->Update(0.0f, 0.016f);
    // Two seconds in steps of 0.01 s, time enough to fall and settle.
    for (int i = 0; i < 200; ++i)
        service->Step(0.01f, 0.0f);
    // Ground under (6, 6) is 0.24 high, under (2, 6) 0.16.
    EXPECT_NEAR(System().GetPosition(early).y, 0.24f + 0.5f, 0.06f);
    EXPECT_NEAR(System().GetPosition(late).y, 0.16f + 0.5f, 0.06f);
    // The cover's top is at -3 + 0.5 = -2.5, so a small box that went through the hole ends far
    // below -1, and one held by the field would stay above 0.
    EXPECT_LT(System().GetPosition(small).y, -1.0f);
}

class SectorCollisionTest : public testsupport::CollisionWorldTest {};

// Writes a scene of boxes in a row, body i at (i, 2, 0), all sharing one shape. With tree set the
// box is wrapped in a tree, which changes the tag its bodies get. The bytes are a bare packfile
// without a container around it.
std::vector<uint8_t> BoxBodies(int count, bool tree = false, bool rotated = false)
{
    HavokSceneWriter w;
    const int32_t box = w.Box({1, 0.5f, 1, 0}, 0.05f, 3);
    const int32_t shape = tree ? w.Tree(box) : box;
    for (int i = 0; i < count; ++i) {
        HavokSceneWriter::BodyDesc d;
        d.shape = shape;
        d.position = {float(i), 2, 0, 0};
        if (rotated)
            d.columns[0] = {0, 1, 0, 0}, d.columns[1] = {-1, 0, 0, 0}; // a quarter turn about z
        w.Body(d);
    }
    return w.Write();
}

TEST_F(SectorCollisionTest, SectorBlobsFillASlotOfAtMost256Bodies)
{
    // More bodies than a slot can hold, each of them rotated.
    const std::vector<uint8_t> many = BoxBodies(300, false, true);
    const std::vector<uint8_t> blob = testsupport::PhysicsContainerBytes({}, {}, {}, many);
    int sector = 0;
    const int32_t free = service->CountFreeSectorSlots();
    service->AddSectorCollision(&sector, blob.data(), uint32_t(blob.size()), 1000.0f, 2000.0f, 0);
    const std::vector<BodyID> bodies = service->GetSectorBodies(&sector);
    ASSERT_EQ(bodies.size(), 256u);
    EXPECT_EQ(service->CountFreeSectorSlots(), free - 1);
    const std::string log = NewLog();
    // The bounds are those of the body positions: 256 bodies one unit apart run from 1000 to 1255.
    // The last figure sets the 256 rotated bodies taken against the 300 in the blob.
    EXPECT_NE(log.find("Sector collision: 256 bodies; areaBase (1000,2000); body0 abs (1000,2,2000); AABB "
                       "(1000,2,2000)..(1255,2,2000); 256/300 rotated"),
              std::string::npos)
        << log;
    // The half extents are 1 and 0.5 in x and y. The quarter turn about z stands the long side up,
    // so the height is 2 * 1 = 2 m, well under the 8 m that counts as tall.
    EXPECT_NE(log.find("  orientation tally so far: 0 tall(>8m Y) / 256 flat; max Y-size 2.0 m"), std::string::npos);
    EXPECT_FLOAT_EQ(System().GetPosition(bodies[5]).x, 1005.0f);
    EXPECT_EQ(System().GetUserData(bodies[0]), BodyTags::kStaticMesh);
    EXPECT_EQ(System().GetMotionType(bodies[0]), EMotionType::Static);

    // A bare packfile is read after the container refuses it; tree bodies take the kind's tag.
    const std::vector<uint8_t> bare = BoxBodies(2, true);
    int other = 0;
    // The container parse is tried first and logs the packfile's bytes as a strange version. This
    // line is therefore expected even though the blob then loads.
    service->AddSectorCollision(&other, bare.data(), uint32_t(bare.size()), 0, 0, 1);
    ASSERT_EQ(service->GetSectorBodies(&other).size(), 2u);
    EXPECT_EQ(System().GetUserData(service->GetSectorBodies(&other)[0]), BodyTags::kMeshB);
    EXPECT_NE(NewLog().find("Unexpected physics container version 87.224 (expected 2.2)"), std::string::npos);
    // The same owner again. The second blob takes a slot of its own and does not replace the
    // first.
    service->AddSectorCollision(&other, bare.data(), uint32_t(bare.size()), 0, 0, 0);
    // The owner's bodies come back slot after slot, so index 2 is the first body of the second
    // blob. Kind 0 gives it the other tag.
    EXPECT_EQ(System().GetUserData(service->GetSectorBodies(&other)[2]), BodyTags::kMeshA);

    // Unreadable and empty blobs take no slot.
    const std::vector<uint8_t> junk(100, 7);
    service->AddSectorCollision(&other, junk.data(), uint32_t(junk.size()), 0, 0, 0);
    EXPECT_NE(NewLog().find("Sector collision: blob is neither a physics container nor a Havok packfile (size=100)"),
              std::string::npos);
    const std::vector<uint8_t> none = BoxBodies(0);
    service->AddSectorCollision(&other, none.data(), uint32_t(none.size()), 0, 0, 0);
    EXPECT_NE(NewLog().find("Sector collision: Havok scene produced no collidable bodies (mesh converter pending?)"),
              std::string::npos);
    // One slot for the big sector and two for the other. The junk and the empty scene left the
    // count as it was.
    EXPECT_EQ(service->CountFreeSectorSlots(), free - 3);

    // Removal frees every slot of the sector and destroys its bodies.
    const uint32_t before = WorldBodies();
    service->RemoveSectorCollision(&other);
    EXPECT_EQ(service->CountFreeSectorSlots(), free - 1);
    // Both slots of this owner held two bodies each.
    EXPECT_EQ(WorldBodies(), before - 4);
    EXPECT_TRUE(service->GetSectorBodies(&other).empty());
    service->RemoveSectorCollision(&sector);
    EXPECT_EQ(service->CountFreeSectorSlots(), free);
}

TEST_F(SectorCollisionTest, ScenarioBlobsArePlacedOnceAsAFactory)
{
    const std::vector<uint8_t> blob = BoxBodies(2, true);
    // A quarter turn about y (x axis onto -z) and a translation.
    const float placement[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 10, 20, 30, 1};
    PhysicsFactory* factory = service->AddStaticCollision(blob.data(), uint32_t(blob.size()), 0xABCDu, placement);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->key, 0xABCDu);
    // The factory keeps the caller's pointer, not a copy, so the bytes must stay in place for as
    // long as it is registered.
    EXPECT_EQ(factory->blob, blob.data());
    ASSERT_EQ(factory->content->bodyIDs.size(), 2u);
    const BodyID second = factory->content->bodyIDs[1];
    const Vec4 p = System().GetPosition(second); // body at (1, 2, 0) turned onto (0, 2, -1)
    EXPECT_NEAR(p.x, 10.0f, 1e-4f);
    EXPECT_NEAR(p.y, 22.0f, 1e-4f);
    EXPECT_NEAR(p.z, 29.0f, 1e-4f);
    EXPECT_EQ(System().GetUserData(second), BodyTags::kMeshA);
    EXPECT_NE(NewLog().find("Static collision: 2 bodies at (10,20,30) (hashcode 0x000000000000abcd)"),
              std::string::npos);
    // The key is already registered, so the second call returns null and logs nothing, and the
    // scene is not placed twice.
    EXPECT_EQ(service->AddStaticCollision(blob.data(), uint32_t(blob.size()), 0xABCDu, nullptr), nullptr);
    EXPECT_EQ(NewLog(), "");

    const std::vector<uint8_t> empty = BoxBodies(0);
    EXPECT_EQ(service->AddStaticCollision(empty.data(), uint32_t(empty.size()), 1, nullptr), nullptr);
    EXPECT_NE(NewLog().find("Static collision: Havok scene produced no collidable bodies"), std::string::npos);
    EXPECT_EQ(service->AddStaticCollision(empty.data(), 0, 1, nullptr), nullptr);

    const uint32_t before = WorldBodies();
    service->UnregisterFactory(factory);
    // The pointer may still be read after unregistering: the factory is marked as not in use, and
    // its two bodies are gone.
    EXPECT_FALSE(factory->InUse());
    EXPECT_EQ(WorldBodies(), before - 2);
}

TEST_F(SectorCollisionTest, StaticMeshesReplaceTheOwnersPreviousMesh)
{
    const float vertices[] = {0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The fourth index makes no whole triangle and is ignored, which leaves one.
    const uint32_t four[] = {0, 1, 2, 0};
    int interior = 0;
    const BodyID first = service->InstallStaticMesh(&interior, vertices, 3, four, 4, 7);
    ASSERT_FALSE(first.IsInvalid());
    EXPECT_EQ(System().GetShape(first)->GetMeshTriangles().size(), 1u);
    // The last argument is stored unchanged as the body's user data.
    EXPECT_EQ(System().GetUserData(first), 7u);
    EXPECT_NE(NewLog().find("Static mesh installed: 3 vertices, 1 triangles"), std::string::npos);
    // Indices past the vertices make no body, and the owner's previous mesh is gone already.
    const uint32_t far[] = {3, 4, 5};
    // Valid indices are 0 to 2. The old mesh is removed before the new one is checked, so a failed
    // install leaves the owner with no mesh at all.
    EXPECT_TRUE(service->InstallStaticMesh(&interior, vertices, 3, far, 3, 7).IsInvalid());
    EXPECT_EQ(System().GetShape(first), nullptr);
    EXPECT_EQ(service->GetStaticMeshCount(), 0u);
    EXPECT_EQ(NewLog(), "");
    ASSERT_FALSE(service->InstallStaticMesh(&interior, vertices, 3, four, 3, 7).IsInvalid());
    int other = 0;
    // Matches by owner, so another owner's address removes nothing.
    service->RemoveStaticMeshes(&other);
    EXPECT_EQ(service->GetStaticMeshCount(), 1u);
    service->RemoveStaticMeshes(&interior);
    EXPECT_EQ(service->GetStaticMeshCount(), 0u);
}

TEST_F(SectorCollisionTest, ShowcaseFloorTopLiesAtItsHeightAndGoesOnce)
{
    service->CreateShowcaseFloor(5.0f);
    const BodyID floor = service->GetShowcaseFloor();
    ASSERT_FALSE(floor.IsInvalid());
    // The given height is that of the top face. The centre lies one unit lower, at 5 - 1 = 4.
    EXPECT_FLOAT_EQ(System().GetPosition(floor).y, 4.0f);
    EXPECT_FLOAT_EQ(System().GetShape(floor)->GetBoxHalfExtent().x, 10000.0f);
    EXPECT_EQ(System().GetUserData(floor), BodyTags::kMeshA);
    const uint32_t before = WorldBodies();
    service->RemoveShowcaseFloor();
    // The second call finds no floor and does nothing, so only one body is missing afterwards.
    service->RemoveShowcaseFloor();
    EXPECT_TRUE(service->GetShowcaseFloor().IsInvalid());
    EXPECT_EQ(WorldBodies(), before - 1);
}

// Positions handed in and out are absolute; the world holds them relative to the origin.
TEST_F(TerrainTest, TheShowcaseDropsEveryHeightField)
{
    TerrainHeightInput t = MakeTerrainHeights(1, 2, 4.0f, [](int32_t, int32_t) { return 1.0f; });
    int other = 0;
    ASSERT_FALSE(Add(t, this).IsInvalid());
    ASSERT_FALSE(Add(t, &other).IsInvalid());
    const uint32_t bodies = WorldBodies();
    // Clears the slots of every owner at once, unlike RemoveHeightField, which frees one slot of
    // one owner.
    service->RemoveTerrainHeightFields();
    EXPECT_EQ(WorldBodies(), bodies - 2);
    for (int32_t i = 0; i < GSPhysics::kHeightFieldSlots; ++i)
        EXPECT_TRUE(service->GetHeightFieldBody(i).IsInvalid()) << i;
    service->RemoveHeightField(this); // the owners went with them: nothing
    // The freed slots can be used again straight away.
    EXPECT_FALSE(Add(t, this).IsInvalid());
}

TEST_F(TerrainTest, AbsolutePositionsCrossTheFloatingOrigin)
{
    GSWorldStreaming& streaming = *gpWorldStreaming;
    ASSERT_TRUE(streaming.Init(nullptr));
    // The target alone does not move the origin. UpdateOrigin has to follow, and the positions
    // below depend on the origin having reached x = 3000.
    streaming.SetTarget(Vec4{3000, 0, 0, 1});
    streaming.UpdateOrigin();
    ASSERT_FLOAT_EQ(streaming.GetOriginPoint().x, 3000.0f);
    TerrainHeightInput t = MakeTerrainHeights(1, 2, 1.0f, [](int32_t, int32_t) { return 0.0f; });
    const BodyID field =
        service->AddTerrainHeightField(&t, t.heights.data(), t.stride, 1.0f, 3004.0f, 7.0f, nullptr, 0, 0);
    // Handed in as 3004 and held as 3004 - 3000 = 4. Reading the transform adds the origin back.
    EXPECT_FLOAT_EQ(System().GetPosition(field).x, 4.0f);
    Matrix44 m;
    // Starts as true so that the false for a static body is known to have been written by the
    // call.
    bool active = true;
    ASSERT_TRUE(service->GetBodyTransform(field, m, active));
    EXPECT_FLOAT_EQ(m.row[3].x, 3004.0f);
    EXPECT_FLOAT_EQ(m.row[3].w, 1.0f);
    EXPECT_FALSE(active);
    EXPECT_FALSE(service->IsBodyActive(field));

    BodyCreationSettings s;
    s.shape = Shape::CreateSphere(0.5f);
    s.objectLayer = Layers::kMoving;
    // Added asleep, so that being active below can only come from SetBodyTransform waking it.
    const BodyID ball = System().CreateAndAddBody(s, EActivation::DontActivate);
    Matrix44 turned = MatrixFromRotationTranslation(QuatFromAxisAngle(Vec4{0, 1, 0, 0}, 1.0f), Vec4{3010, 5, 0, 1});
    service->SetBodyTransform(ball, turned);
    EXPECT_FLOAT_EQ(System().GetPosition(ball).x, 10.0f);
    EXPECT_TRUE(service->IsBodyActive(ball));
    ASSERT_TRUE(service->GetBodyTransform(ball, m, active));
    // The turn passes through the body and back, so it is compared with a tolerance. Only the
    // translation is shifted by the origin.
    EXPECT_NEAR(m.row[0].z, turned.row[0].z, 1e-5f);
    EXPECT_FLOAT_EQ(m.row[3].x, 3010.0f);
    EXPECT_TRUE(active);
    service->RemoveBody(ball);
    // A removed body has no transform: the call returns false and the handle counts as inactive.
    EXPECT_FALSE(service->GetBodyTransform(ball, m, active));
    EXPECT_FALSE(service->IsBodyActive(ball));
    // The streaming service is a global and its origin is still at 3000. Releasing it here ends
    // this test's use of it.
    streaming.Release();
}

} // namespace
