// The AI pedestrians over generated navigation meshes: population, the quad search, the
// mesh checks, walking off and across meshes, and the choice and binding of the shown ones.
#include "ai/ai_config.h"
#include "ai/ai_pedestrians.h"
#include "game/scenaric/entity/entity.h"
#include "render/camera/camera.h"
#include "support/log_capture.h"
#include "support/pednav_writer.h"
#include "world/sector.h"
#include "world/streaming_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using testsupport::PednavMesh;
using testsupport::PednavQuadGrid;
using testsupport::WritePednav;

class AiPedestriansTest : public testing::Test {
protected:
    void SetUp() override
    {
        savedConfig = gAiConfig;
        peds = std::make_unique<AiPedestrians>();
        peds->streaming = &streaming;
        // Sectors 0 and 1 side by side at the island's corner, resident.
        for (uint32_t i = 0; i < 2; ++i) {
            Sector& sector = streaming.GetSector(i);
            ASSERT_TRUE(StreamingManager::WorldToCell(Vec4{100.0f + 768.0f * float(i), 0.0f, 100.0f, 1.0f}, &sector.cell));
            const Vec4 corner = StreamingManager::CellToWorld(sector.cell);
            sector.cornerX = int32_t(corner.x);
            sector.cornerZ = int32_t(corner.z);
            sector.state = Sector::kResident;
        }
    }
    void TearDown() override
    {
        peds.reset();
        gAiConfig = savedConfig;
    }

    Sector* SectorAt(uint32_t i) { return &streaming.GetSector(i); }
    // A mesh kept alive for the test, registered for the sector.
    AiPedestrianNavSlot* Register(const PednavMesh& mesh, uint32_t sector)
    {
        meshes.push_back(WritePednav(mesh));
        return peds->RegisterNav(meshes.back().data(), meshes.back().size(), SectorAt(sector));
    }
    static int32_t QuadUnder(const AiPedestrianNavSlot& slot, const AiPedestrian& p)
    {
        return AiPedestrians::FindQuad(slot, p.Position());
    }

    AiConfig savedConfig;
    StreamingManager streaming;
    std::unique_ptr<AiPedestrians> peds;
    std::vector<std::vector<uint8_t>> meshes;
};

TEST_F(AiPedestriansTest, AMeshOfTwoHundredQuadsGetsSeventyFiveWalkersSpreadByARunningSum)
{
    // Registered before the pool exists: the walkers come with the pool.
    AiPedestrianNavSlot* slot = Register(PednavQuadGrid(20, 10, 4.0f, 100.0f, 100.0f), 0);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(peds->ActiveCount(), 0);
    peds->AllocatePool();
    ASSERT_EQ(peds->WalkingCount(), 75);
    std::vector<int32_t> quads;
    for (int32_t i = 0; i < 75; ++i) {
        const AiPedestrian* p = peds->WalkingAt(i);
        EXPECT_EQ(p->slot, slot);
        EXPECT_EQ(p->speed, -1.0f);
        EXPECT_EQ(std::fabs(p->direction.x), 1.0f); // along the first edge, either way
        EXPECT_EQ(p->direction.x, p->sign);
        quads.push_back(QuadUnder(*slot, *p));
    }
    const std::vector<int32_t> first = {0, 2, 5, 8, 10, 13, 16, 18, 21, 23, 26};
    EXPECT_EQ(std::vector<int32_t>(quads.begin(), quads.begin() + 11), first);
    EXPECT_EQ(quads.back(), 197);
    // A second mesh registered with the pool gets its own at once; both go with their owners.
    ASSERT_NE(Register(PednavQuadGrid(3, 1, 4.0f, 10.0f, 10.0f), 1), nullptr);
    EXPECT_EQ(peds->WalkingCount(), 78);
    peds->RemovePedestrians(SectorAt(0));
    EXPECT_EQ(peds->WalkingCount(), 3);
    EXPECT_EQ(peds->ActiveCount(), 3);
    peds->RemovePedestrians(nullptr);
    EXPECT_EQ(peds->ActiveCount(), 0);
    peds->FreePool();
    EXPECT_FALSE(peds->PoolAllocated());
}

TEST_F(AiPedestriansTest, TheQuadSearchClampsAndTruncatesIntoTheGrid)
{
    // Three quads of 20 x 10: at x 790 (listed in column 7), at x -60 and at x -110 (both
    // listed in column 0).
    PednavMesh mesh;
    mesh.gridSize = 8;
    mesh.cellSize = 96;
    mesh.cells.resize(64);
    for (float x0 : {790.0f, -60.0f, -110.0f}) {
        testsupport::PednavQuad q;
        const float corners[4][2] = {{x0, 10.0f}, {x0 + 20.0f, 10.0f}, {x0 + 20.0f, 20.0f}, {x0, 20.0f}};
        for (int32_t k = 0; k < 4; ++k) {
            q.corners[k][0] = corners[k][0];
            q.corners[k][2] = corners[k][1];
        }
        mesh.quads.push_back(q);
    }
    mesh.cells[7] = {0};
    mesh.cells[0] = {2, 1};
    AiPedestrianNavSlot* slot = Register(mesh, 0);
    ASSERT_NE(slot, nullptr);
    struct Case {
        float x, z;
        int32_t quad;
    } cases[] = {
        {800.0f, 15.0f, 0},   // clamped to 767.5: column 7
        {-50.0f, 15.0f, 1},   // truncated towards zero: column 0
        {-100.0f, 15.0f, -1}, // column -1
        {-50.0f, 25.0f, -1},  // in the cell, outside every quad
        {NAN, 15.0f, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AiPedestrians::FindQuad(*slot, Vec4{c.x, 0.0f, c.z, 1.0f}), c.quad) << c.x << " " << c.z;
    AiPedestrianNavSlot noCells = *slot;
    noCells.cellSize = 0;
    EXPECT_EQ(AiPedestrians::FindQuad(noCells, Vec4{-50.0f, 0.0f, 15.0f, 1.0f}), -1);
}

TEST_F(AiPedestriansTest, AnEighthMeshFindsNoSlot)
{
    for (int32_t i = 0; i < AiPedestrians::kNavSlots; ++i)
        ASSERT_NE(Register(PednavQuadGrid(1, 1, 4.0f, 10.0f, 10.0f), 0), nullptr);
    testsupport::StderrLog log;
    EXPECT_EQ(Register(PednavQuadGrid(1, 1, 4.0f, 10.0f, 10.0f), 1), nullptr);
    const std::string text = log.Stop();
    EXPECT_NE(text.find("Assertion failure: 'pSlot != nullptr'"), std::string::npos) << text;
    EXPECT_EQ(peds->SlotOf(SectorAt(1)), nullptr);
    // A cleared slot takes the next mesh.
    peds->ClearNavSlot(&peds->Slot(3));
    EXPECT_EQ(Register(PednavQuadGrid(1, 1, 4.0f, 10.0f, 10.0f), 1), &peds->Slot(3));
}

TEST_F(AiPedestriansTest, DamagedMeshesAreRefusedWithoutAReadOutsideTheirBytes)
{
    // The empty mesh of a sector without a file registers and finds nothing.
    const std::vector<uint8_t> empty = testsupport::EmptyPednav();
    ASSERT_EQ(empty.size(), 96u);
    AiPedestrianNavSlot* emptySlot = peds->RegisterNav(empty.data(), empty.size(), SectorAt(0));
    ASSERT_NE(emptySlot, nullptr);
    EXPECT_EQ(AiPedestrians::FindQuad(*emptySlot, Vec4{10.0f, 0.0f, 10.0f, 1.0f}), -1);
    peds->ClearNavSlot(emptySlot);

    const PednavMesh good = PednavQuadGrid(4, 2, 4.0f, 100.0f, 100.0f, 0.0f, 2, 96);
    ASSERT_FALSE(good.cells[3].empty()); // the quads lie in cell (1, 1)
    struct Case {
        const char* name;
        void (*damage)(PednavMesh&);
    } cases[] = {
        {"quad count", [](PednavMesh& m) { m.storedQuadCount = 12; }},
        {"huge quad count", [](PednavMesh& m) { m.storedQuadCount = 0xFFFFFFFFu; }},
        {"record count", [](PednavMesh& m) { m.storedRecordCount = 3; }},
        {"huge record count", [](PednavMesh& m) { m.storedRecordCount = 0x80000000u; }},
        {"grid size", [](PednavMesh& m) { m.storedGridSize = 3; }},
        {"huge grid size", [](PednavMesh& m) { m.storedGridSize = 0x7FFFFFFF; }},
        {"negative grid size", [](PednavMesh& m) { m.storedGridSize = -2; }},
        {"negative cell size", [](PednavMesh& m) { m.storedCellSize = -96; }},
        {"cell count", [](PednavMesh& m) { m.damagedCell = 3, m.storedCellCount = 1000; }},
        {"huge cell count", [](PednavMesh& m) { m.damagedCell = 3, m.storedCellCount = 0xFFFFFFFFu; }},
        {"cell offset", [](PednavMesh& m) { m.damagedCell = 3, m.storedCellOffset = 0xFFFFFFF0u; }},
        {"cell offset at the end", [](PednavMesh& m) { m.damagedCell = 0, m.storedCellOffset = 10000; }},
        {"quad index", [](PednavMesh& m) { m.cells[3].back() = uint32_t(m.quads.size()); }},
        {"cut short", [](PednavMesh& m) { m.truncate = 4; }},
    };
    for (const Case& c : cases) {
        PednavMesh mesh = good;
        c.damage(mesh);
        // Exactly its bytes on the heap: a read beyond them is caught.
        const std::vector<uint8_t> bytes = WritePednav(mesh);
        auto data = std::make_unique<uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), data.get());
        testsupport::StderrLog log;
        EXPECT_EQ(peds->RegisterNav(data.get(), bytes.size(), SectorAt(0)), nullptr) << c.name;
        const std::string text = log.Stop();
        EXPECT_NE(text.find("Pedestrian navigation mesh of"), std::string::npos) << c.name << ": " << text;
        EXPECT_EQ(peds->SlotOf(SectorAt(0)), nullptr) << c.name;
    }
    EXPECT_NE(Register(good, 0), nullptr);
    // A cell size of 0 is taken and finds no quad.
    PednavMesh flat = good;
    flat.cellSize = 0;
    AiPedestrianNavSlot* flatSlot = Register(flat, 1);
    ASSERT_NE(flatSlot, nullptr);
    EXPECT_EQ(AiPedestrians::FindQuad(*flatSlot, Vec4{101.0f, 0.0f, 101.0f, 1.0f}), -1);
}

TEST_F(AiPedestriansTest, CellsSharingOneLongListReadEachListedIndexOnce)
{
    // Every cell of a 64 x 64 grid names one list of 16384 indices. Checked cell by cell, a
    // last cell whose list runs one word further, onto an index past the quads, was refused
    // only after reading the list four thousand times (seconds for these 128 KB); each listed
    // word is read once, and the same meshes are taken or refused as before.
    constexpr uint32_t kGrid = 64, kListed = 16384;
    PednavMesh mesh = PednavQuadGrid(2, 1, 4.0f, 100.0f, 100.0f, 0.0f, int32_t(kGrid), 12);
    mesh.cells.assign(size_t(kGrid) * kGrid, {});
    mesh.cells[0].assign(kListed, 1u);
    mesh.cells[1] = {2u}; // the word right after the shared list
    std::vector<uint8_t> shared = WritePednav(mesh);
    const size_t cellsAt = 80 + 64 * mesh.quads.size() + 32 * size_t(mesh.recordCount);
    auto word = [](std::vector<uint8_t>& bytes, size_t at) -> uint8_t* { return bytes.data() + at; };
    uint32_t listAt = 0;
    std::memcpy(&listAt, word(shared, cellsAt + 8), 4);
    for (size_t i = 0; i < size_t(kGrid) * kGrid; ++i) {
        std::memcpy(word(shared, cellsAt + 16 * i), &kListed, 4);
        std::memcpy(word(shared, cellsAt + 16 * i + 8), &listAt, 4);
    }
    std::vector<uint8_t> overrun = shared;
    const uint32_t longer = kListed + 1;
    std::memcpy(word(overrun, cellsAt + 16 * (size_t(kGrid) * kGrid - 1)), &longer, 4);

    meshes.push_back(shared);
    AiPedestrianNavSlot* slot = peds->RegisterNav(meshes.back().data(), meshes.back().size(), SectorAt(0));
    ASSERT_NE(slot, nullptr);
    // The cell (8, 8) lists quad 1 only.
    EXPECT_EQ(AiPedestrians::FindQuad(*slot, Vec4{106.0f, 0.0f, 101.0f, 1.0f}), 1);
    EXPECT_EQ(AiPedestrians::FindQuad(*slot, Vec4{102.0f, 0.0f, 101.0f, 1.0f}), -1);

    testsupport::StderrLog log;
    EXPECT_EQ(peds->RegisterNav(overrun.data(), overrun.size(), SectorAt(1)), nullptr);
    const std::string text = log.Stop();
    EXPECT_NE(text.find("its quad index does not fit"), std::string::npos) << text;
    EXPECT_EQ(peds->SlotOf(SectorAt(1)), nullptr);
}

TEST_F(AiPedestriansTest, AWalkerOffItsMeshStopsUntilAQuadLiesUnderItAgain)
{
    AiPedestrianNavSlot* slot = Register(PednavQuadGrid(1, 1, 20.0f, 100.0f, 100.0f), 0);
    peds->AllocatePool();
    ASSERT_EQ(peds->WalkingCount(), 1);
    AiPedestrian& p = *peds->WalkingAt(0);
    peds->Update(0.1f);
    EXPECT_GT(p.speed, 0.0f);
    EXPECT_EQ(p.flags & AiPedestrian::kOffMesh, 0u);
    // Carried off the mesh.
    p.transform.row[3] = Vec4{50.0f, 0.0f, 50.0f, 1.0f};
    peds->Update(0.1f);
    EXPECT_NE(p.flags & AiPedestrian::kOffMesh, 0u);
    EXPECT_EQ(p.speed, 0.0f);
    EXPECT_EQ(p.lastStepTime, 0.0f);
    const uint32_t before = peds->randomState;
    peds->Update(0.1f);
    EXPECT_NE(peds->randomState, before); // a speed change was drawn
    EXPECT_EQ(p.speed, 0.0f);             // and stopped again
    EXPECT_NE(p.flags & AiPedestrian::kOffMesh, 0u);
    EXPECT_FLOAT_EQ(p.Position().x, 50.0f);
    // Back on the quad it walks again.
    p.transform.row[3] = Vec4{110.0f, 0.0f, 110.0f, 1.0f};
    for (int32_t i = 0; i < 5; ++i)
        peds->Update(0.1f);
    EXPECT_EQ(p.flags & AiPedestrian::kOffMesh, 0u);
    EXPECT_GE(QuadUnder(*slot, p), 0);
}

TEST_F(AiPedestriansTest, WalkersTurnAtTheMeshEdgeAndStayOnIt)
{
    AiPedestrianNavSlot* slot = Register(PednavQuadGrid(6, 2, 3.0f, 200.0f, 200.0f, 2.0f), 0);
    peds->AllocatePool();
    ASSERT_EQ(peds->WalkingCount(), 12);
    float travelled = 0.0f;
    for (int32_t frame = 0; frame < 600; ++frame) {
        peds->Update(1.0f / 60.0f);
        for (int32_t i = 0; i < peds->WalkingCount(); ++i) {
            const AiPedestrian& p = *peds->WalkingAt(i);
            ASSERT_GE(QuadUnder(*slot, p), 0) << "frame " << frame << " walker " << i;
            ASSERT_FLOAT_EQ(p.Position().y, 2.0f);
            travelled += p.speed / 60.0f;
        }
    }
    EXPECT_GT(travelled, 12.0f);
}

TEST_F(AiPedestriansTest, AWalkerCrossingIntoTheNextResidentSectorTakesItsSlotAndOrigin)
{
    // A strip along the eastern edge of sector 0 and one along the western edge of sector 1.
    AiPedestrianNavSlot* west = Register(PednavQuadGrid(1, 1, 68.0f, 700.0f, 100.0f), 0);
    AiPedestrianNavSlot* east = Register(PednavQuadGrid(1, 1, 68.0f, 0.0f, 100.0f), 1);
    ASSERT_NE(west, nullptr);
    ASSERT_NE(east, nullptr);
    peds->AllocatePool();
    ASSERT_EQ(peds->WalkingCount(), 2);
    AiPedestrian& p = *peds->WalkingAt(0);
    ASSERT_EQ(p.slot, west);
    p.transform.row[3] = Vec4{766.0f, 0.0f, 130.0f, 1.0f};
    p.sign = 1.0f;
    p.direction = Vec4{1.0f, 0.0f, 0.0f, 0.0f};
    p.speed = 2.0f;
    p.moving = true;
    for (int32_t i = 0; i < 40 && p.slot == west; ++i)
        peds->Update(0.1f);
    ASSERT_EQ(p.slot, east);
    EXPECT_EQ(p.origin.x, 768.0f);
    EXPECT_GE(p.Position().x, 0.0f);
    EXPECT_LT(p.Position().x, 2.0f);
    EXPECT_GE(QuadUnder(*east, p), 0);
    EXPECT_NEAR(p.WorldPosition().x, 768.0f + p.Position().x, 1e-4f);
}

class AiPedestriansDisplayTest : public AiPedestriansTest {
protected:
    void SetUp() override
    {
        AiPedestriansTest::SetUp();
        // Two meshes: 150 walkers.
        ASSERT_NE(Register(PednavQuadGrid(15, 10, 2.0f, 10.0f, 10.0f), 0), nullptr);
        ASSERT_NE(Register(PednavQuadGrid(15, 10, 2.0f, 10.0f, 10.0f), 1), nullptr);
        peds->AllocatePool();
        ASSERT_EQ(peds->WalkingCount(), 150);
        camera.SetFieldOfView(1.2f);
        camera.SetAspectRatio(1.0f);
        camera.LookAt(Vec4{0.0f, 1.5f, -10.0f, 1.0f}, Vec4{0.0f, 1.0f, 0.0f, 0.0f}, Vec4{0.0f, 1.5f, 100.0f, 1.0f});
        for (auto& e : entities)
            e = std::make_unique<Entity>();
        for (int32_t i = 0; i < AiPedestrians::kMaxDisplay; ++i)
            peds->displayEntities[i] = entities[i].get();
    }
    void TearDown() override
    {
        for (Entity*& e : peds->displayEntities)
            e = nullptr;
        AiPedestriansTest::TearDown();
    }
    // The first n walkers in front of the camera, 0.3 m further each (nearest last); the
    // others behind it.
    void PlaceVisible(int32_t n)
    {
        for (int32_t i = 0; i < peds->WalkingCount(); ++i) {
            AiPedestrian& p = *peds->WalkingAt(i);
            const float z = i < n ? 80.0f - 0.3f * float(i) : -100.0f;
            p.transform.row[3] = Vec4{-p.origin.x, 0.0f, z - p.origin.z, 1.0f};
        }
    }
    std::set<const AiPedestrian*> Shown() const
    {
        std::set<const AiPedestrian*> shown;
        for (const AiPedestrian* p : peds->displayed)
            if (p)
                shown.insert(p);
        return shown;
    }

    Camera camera;
    std::unique_ptr<Entity> entities[AiPedestrians::kMaxDisplay];
};

TEST_F(AiPedestriansDisplayTest, TheBudgetShowsAllOfAFewAndSpreadsOverMany)
{
    PlaceVisible(10);
    peds->SelectDisplayed(&camera);
    EXPECT_EQ(peds->visibleCount, 10);
    EXPECT_EQ(Shown().size(), 10u);

    for (int32_t i = 0; i < peds->WalkingCount(); ++i)
        peds->WalkingAt(i)->flags = 0;
    PlaceVisible(100);
    peds->SelectDisplayed(&camera);
    EXPECT_EQ(peds->visibleCount, 100);
    const std::set<const AiPedestrian*> shown = Shown();
    ASSERT_EQ(shown.size(), 39u);
    // The nearest is walker 99; the spread reaches beyond the 39 nearest.
    EXPECT_TRUE(shown.count(peds->WalkingAt(99)));
    int32_t farShown = 0;
    for (int32_t i = 0; i < 61; ++i)
        farShown += shown.count(peds->WalkingAt(i)) ? 1 : 0;
    EXPECT_GT(farShown, 10);
    int32_t leftOut = 0;
    for (int32_t i = 0; i < 100; ++i)
        leftOut += (peds->WalkingAt(i)->flags & AiPedestrian::kLeftOut) ? 1 : 0;
    EXPECT_GT(leftOut, 0);
}

TEST_F(AiPedestriansDisplayTest, ShownWalkersKeepTheirEntitiesAndEntitiesFollowThem)
{
    PlaceVisible(10);
    peds->SelectDisplayed(&camera);
    std::vector<int32_t> slots;
    for (int32_t i = 0; i < 10; ++i)
        slots.push_back(peds->WalkingAt(i)->displaySlot);
    peds->SelectDisplayed(&camera);
    for (int32_t i = 0; i < 10; ++i) {
        const AiPedestrian& p = *peds->WalkingAt(i);
        ASSERT_EQ(p.displaySlot, slots[size_t(i)]);
        ASSERT_GE(p.displaySlot, 0);
        const Entity& e = *entities[p.displaySlot];
        EXPECT_NE(e.state & Entity::kStateInCell, 0u);
        EXPECT_NEAR(e.world.row[3].z, p.WorldPosition().z, 1e-3f);
        EXPECT_EQ(peds->displayed[p.displaySlot], &p);
    }
    // Out of view: the entities are hidden.
    PlaceVisible(0);
    peds->SelectDisplayed(&camera);
    EXPECT_EQ(peds->visibleCount, 0);
    for (auto& e : entities)
        EXPECT_EQ(e->state & Entity::kStateInCell, 0u);
    // Without a camera nobody is visible.
    PlaceVisible(10);
    peds->SelectDisplayed(nullptr);
    EXPECT_TRUE(Shown().empty());
}

} // namespace
