// The island's grid: cells of positions (odd rows shifted by half a sector), sector corners,
// the six sector neighbours across area edges and the eight area neighbours.
#include "world/streaming_manager.h"
#include "world/sector.h"

#include <gtest/gtest.h>

TEST(StreamingGridTest, PositionsFallIntoTheirCells)
{
    const struct {
        float x, z;
        bool onGrid;
        GridCell cell;
    } cases[] = {
        {0.0f, 0.0f, true, {0, 0, 0, 0}},
        {-1.0f, 10.0f, true, {0, 0, 0, 0}}, // truncation toward zero
        {100.0f, 800.0f, false, {}},        // odd row: the half sector west of area 0
        {6200.0f, 800.0f, true, {0, 0, 7, 1}}, // odd row of area 1 that still belongs to area 0
        {6144.0f + 384.0f, 800.0f, true, {1, 0, 0, 1}},
        {67583.0f, 55295.0f, true, {10, 8, 7, 7}},
        {67584.0f, 100.0f, false, {}}, // east of area 10
        {100.0f, 55296.0f, false, {}}, // south of the last area row
    };
    for (const auto& c : cases) {
        GridCell cell;
        const bool on = StreamingManager::WorldToCell({c.x, 123.0f, c.z, 1.0f}, &cell);
        EXPECT_EQ(on, c.onGrid) << c.x << ", " << c.z;
        if (c.onGrid) {
            EXPECT_TRUE(cell == c.cell) << c.x << ", " << c.z << ": " << cell.areaX << " " << cell.areaZ << " "
                                        << cell.sectorX << " " << cell.sectorZ;
        }
    }
}

TEST(StreamingGridTest, CornersAndSlotLookupFollowTheShiftedRows)
{
    const Vec4 corner = StreamingManager::CellToWorld({1, 2, 3, 5});
    EXPECT_EQ(corner.x, (8 + 3) * 768.0f + 384.0f);
    EXPECT_EQ(corner.z, (16 + 5) * 768.0f);
    EXPECT_EQ(corner.y, 0.0f);
    EXPECT_EQ(corner.w, 1.0f);

    StreamingManager manager;
    manager.sectors[2].cell = {0, 0, 7, 1};
    manager.sectors[4].cell = {1, 0, 0, 1};
    const Vec4 shared = {6144.0f + 384.0f, 0.0f, 1000.0f, 1.0f}; // the edge both sectors include
    EXPECT_TRUE(manager.PositionInSector(2, shared));
    EXPECT_TRUE(manager.PositionInSector(4, shared));
    EXPECT_EQ(manager.FindSectorAt(shared), &manager.sectors[2]); // first in slot order
    EXPECT_EQ(manager.FindSectorAt({6300.0f, 0.0f, 1000.0f, 1.0f}), &manager.sectors[2]);
    EXPECT_EQ(manager.FindSectorAt({30000.0f, 0.0f, 1000.0f, 1.0f}), nullptr);
}

TEST(StreamingGridTest, SectorNeighboursCrossAreaEdgesAndStopAtTheGrid)
{
    using SM = StreamingManager;
    const struct {
        uint32_t direction;
        GridCell from;
        bool exists;
        GridCell to;
    } cases[] = {
        {SM::kEast, {0, 0, 7, 2}, true, {1, 0, 0, 2}},
        {SM::kWest, {1, 0, 0, 2}, true, {0, 0, 7, 2}},
        {SM::kNorthEast, {0, 0, 3, 2}, true, {0, 0, 3, 1}}, // even row: same column
        {SM::kNorthWest, {0, 0, 3, 2}, true, {0, 0, 2, 1}},
        {SM::kSouthEast, {0, 0, 3, 1}, true, {0, 0, 4, 2}}, // odd row: one column further
        {SM::kSouthWest, {0, 0, 3, 1}, true, {0, 0, 3, 2}},
        {SM::kSouthEast, {2, 3, 7, 7}, true, {3, 4, 0, 0}}, // into the next area diagonally
        {SM::kNorthWest, {2, 3, 0, 0}, true, {1, 2, 7, 7}},
        {SM::kEast, {10, 4, 7, 4}, false, {}}, // east edge of area 10
        {SM::kNorthEast, {3, 0, 2, 0}, false, {}},
        {SM::kSouth, {3, 3, 2, 2}, false, {}}, // 2 and 3 are no sector directions
        {SM::kNorth, {3, 3, 2, 2}, false, {}},
    };
    for (const auto& c : cases) {
        GridCell to{9, 9, 9, 9};
        EXPECT_EQ(SM::SectorNeighbour(c.direction, c.from, &to), c.exists) << c.direction;
        EXPECT_TRUE(to == c.to) << c.direction << ": " << to.areaX << " " << to.areaZ << " " << to.sectorX << " "
                                << to.sectorZ;
    }
}

TEST(StreamingGridTest, AreaNeighboursOffTheGridStillSucceed)
{
    int32_t x = 0, z = 0;
    EXPECT_TRUE(StreamingManager::AreaNeighbour(6, 3, 4, &x, &z));
    EXPECT_EQ(x, 4);
    EXPECT_EQ(z, 5);
    EXPECT_TRUE(StreamingManager::AreaNeighbour(5, 0, 0, &x, &z));
    EXPECT_EQ(x, -1);
    EXPECT_EQ(z, -1);
    EXPECT_TRUE(StreamingManager::AreaNeighbour(0, 10, 8, &x, &z));
    EXPECT_EQ(x, -1);
    EXPECT_EQ(z, -1);
    x = z = 7;
    EXPECT_FALSE(StreamingManager::AreaNeighbour(8, 3, 4, &x, &z));
    EXPECT_EQ(x, 7); // untouched
}
