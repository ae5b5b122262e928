// The power lines: no layout leaves the manager inactive without a word; the seven slots, the
// eighth sector refused and a freed slot taken again; sector files checked against their size;
// the segments of a cable by its distance; the strip's last joining index kept on its vertices.
#include "world/mng_electrical_network.h"

#include "environment_fixture.h"
#include "render/draw_list.h"
#include "support/environment_file_writer.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using testsupport::PowerLinkDesc;
using testsupport::PowerPostDesc;

// Fixture for the power line tests: it keeps one good layout and one good sector file ready. Each
// test decides by calling UseLayout whether the manager finds a layout.
class ElectricalNetworkTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Three layouts, each a style followed by its attachment points: layout 0 has one point 5
        // above the post, layout 1 has none and layout 2 carries a style the manager does not
        // draw.
        layout = testsupport::WritePowerLineLayout({{0, {{0.0f, 5.0f, 0.0f}}}, {1, {}}, {2, {{0.0f, 5.0f, 0.0f}}}});
        // Two posts 30 apart along x at height 10, joined by one link. A link names post, layout,
        // post, layout, so this one runs from post 0 to post 1, both with layout 0.
        line = testsupport::WriteSectorPowerLines({{100, 10, 100}, {130, 10, 100}}, {{0, 0, 1, 0}});
    }
    // Must run before Init, which decides there whether the manager becomes active. The level
    // entries get a bare pointer, so the layout vector must not be resized afterwards.
    void UseLayout()
    {
        env.streaming->levelEntries.powerLinesIsland = layout.data();
        env.streaming->levelEntries.powerLinesIslandSize = uint32_t(layout.size());
    }

    testsupport::EnvironmentFixture env;
    std::vector<uint8_t> layout;
    std::vector<uint8_t> line;
};

TEST_F(ElectricalNetworkTest, WithoutALayoutTheManagerIsInactiveAndSilent)
{
    MngElectricalNetwork network;
    EXPECT_EQ(gpMngElectricalNetwork, &network);
    EXPECT_STREQ(network.GetName(), "ElectricalNetworkMng");
    testsupport::StderrLog log;
    // A level without power lines is a normal case: Init succeeds, logs nothing and creates no
    // draw list.
    EXPECT_TRUE(network.Init(nullptr));
    EXPECT_EQ(log.Stop(), "");
    EXPECT_FALSE(network.IsActive());
    EXPECT_FALSE(network.GetDrawList()->IsCreated());
}

TEST_F(ElectricalNetworkTest, SevenSlotsTheEighthIsRefusedAndAFreedSlotIsTakenAgain)
{
    UseLayout();
    MngElectricalNetwork network;
    ASSERT_TRUE(network.Init(nullptr));
    EXPECT_TRUE(network.IsActive());
    Sector& sector = env.streaming->GetSector(0);
    // Slots are handed out from 0 upwards. The same sector is registered each time, so slots are
    // not shared or merged per sector.
    for (int32_t i = 0; i < MngElectricalNetwork::kSlots; ++i)
        EXPECT_EQ(network.RegisterSector(&sector, line.data(), uint32_t(line.size())), i);
    {
        testsupport::StderrLog log;
        EXPECT_EQ(network.RegisterSector(&sector, line.data(), uint32_t(line.size())), -1);
        EXPECT_NE(log.Stop().find("Electrical network: no free slot"), std::string::npos);
    }
    network.UnregisterSector(3);
    network.UnregisterSector(3); // not used any more: ignored
    // Valid slots are 0 to 6, so 7 is out of range and ignored too. Of the three calls just the
    // first frees a slot, which leaves 7 - 1 = 6.
    network.UnregisterSector(7);
    EXPECT_EQ(network.GetUsedSlotCount(), 6);
    // Slot 3 is the one free slot, so it has to be the one returned.
    EXPECT_EQ(network.RegisterSector(&sector, line.data(), uint32_t(line.size())), 3);
    // Release gives back every slot still taken, along with the quadtree nodes and references they
    // held.
    network.Release();
    EXPECT_EQ(network.GetUsedSlotCount(), 0);
    EXPECT_EQ(network.GetNodesInUse(), 0);
    EXPECT_EQ(network.GetReferencesInUse(), 0);
}

TEST_F(ElectricalNetworkTest, EmptyAndDamagedSectorFilesTakeNoSlot)
{
    UseLayout();
    MngElectricalNetwork network;
    ASSERT_TRUE(network.Init(nullptr));
    Sector& sector = env.streaming->GetSector(0);
    // One post and no links: the file parses, but there is nothing to build a quadtree from, so it
    // fails at a later step than the cut files below.
    const std::vector<uint8_t> empty = testsupport::WriteSectorPowerLines({{1, 1, 1}}, {});
    {
        testsupport::StderrLog log;
        EXPECT_EQ(network.RegisterSector(&sector, empty.data(), uint32_t(empty.size())), -1);
        EXPECT_NE(log.Stop().find("Electrical network: quadtree build FAILED for slot 0 (0 links)"),
                  std::string::npos);
    }
    // Cut short: the links it counts, then its post section, then its headers lie beyond it.
    for (size_t size : {line.size() - 1, size_t(60), size_t(40)}) {
        testsupport::StderrLog log;
        EXPECT_EQ(network.RegisterSector(&sector, line.data(), uint32_t(size)), -1) << size;
        EXPECT_NE(log.Stop().find("Electrical network: ParseWorldPEN FAILED"), std::string::npos) << size;
    }
    std::vector<uint8_t> hugeLinks = line;
    const uint32_t many = 0x40000000u;
    // The link count lies at byte 112: 48 bytes of headers, two posts of 24 and 16 more. With
    // 0x40000000 links, a record size that is a multiple of 4 gives a product that wraps to 0 in
    // 32 bits, so the size check must not be fooled by it.
    std::memcpy(hugeLinks.data() + 16 + 32 + 24 * 2 + 16, &many, 4);
    EXPECT_EQ(network.RegisterSector(&sector, hugeLinks.data(), uint32_t(hugeLinks.size())), -1);
    EXPECT_EQ(network.RegisterSector(nullptr, line.data(), uint32_t(line.size())), -1);
    // A refused file must leave nothing behind: neither a slot nor nodes or references from a
    // build that stopped halfway.
    EXPECT_EQ(network.GetUsedSlotCount(), 0);
    EXPECT_EQ(network.GetNodesInUse(), 0);
    EXPECT_EQ(network.GetReferencesInUse(), 0);
    EXPECT_EQ(network.RegisterSector(&sector, line.data(), uint32_t(line.size())), 0);
}

TEST_F(ElectricalNetworkTest, CablesHaveFewerSegmentsWithDistance)
{
    UseLayout();
    MngElectricalNetwork network;
    ASSERT_TRUE(network.Init(nullptr));
    Sector& sector = env.streaming->GetSector(0);
    // With its corner at 0 the sector adds no offset, so the post coordinates in the file can be
    // used directly to place the camera.
    sector.cornerX = 0;
    sector.cornerZ = 0;
    ASSERT_EQ(network.RegisterSector(&sector, line.data(), uint32_t(line.size())), 0);
    // The values sit close to where the segment count changes: at 30 a cable still has 15
    // segments, at 31 it has 8.
    const struct {
        float distance;
        int32_t segments;
    } cases[] = {{30.0f, 15}, {31.0f, 8}, {71.0f, 6}, {101.0f, 3}};
    for (const auto& c : cases) {
        // The eye stands on the line of the cable, the given distance before the first post at x
        // 100. For 71 that is x 29, looking along +x so that both posts are ahead.
        env.Look({100.0f - c.distance, 10.0f, 100.0f, 1.0f}, {200.0f, 10.0f, 100.0f, 1.0f});
        network.Update(0.016f, 0.0f);
        // Each segment takes 6 vertices and 10 indices, joins included: 15 segments make 90
        // vertices and 150 indices.
        EXPECT_EQ(network.GetVertexCount(), 6 * c.segments) << c.distance;
        EXPECT_EQ(network.GetIndexCount(), 10 * c.segments) << c.distance;
        const uint16_t* indices = network.GetStagedIndices();
        // The join after the last segment has no next segment to lead to. With 90 vertices an
        // index of 90 would read past them, so every index is checked, the last ones included.
        for (int32_t i = 0; i < network.GetIndexCount(); ++i)
            ASSERT_LT(indices[i], network.GetVertexCount()) << c.distance << " index " << i;
        // The cable hangs from the attachment point (y 5 above the post).
        EXPECT_NEAR(network.GetStagedPositions()[1], 15.0f, 0.2f);
        network.Draw();
    }
    // One list for each of the four cases, because nothing empties the scene between the draws.
    EXPECT_EQ(env.table.Scene(kSceneNear).GetContent()->drawLists.size(), 4u);
    // Looking away: both posts behind the eye, nothing is drawn.
    env.Look({90.0f, 12.0f, 100.0f, 1.0f}, {0.0f, 12.0f, 100.0f, 1.0f});
    network.Update(0.016f, 0.0f);
    // The counts of the previous frame must not survive an Update that finds no visible cable.
    EXPECT_EQ(network.GetIndexCount(), 0);
}

TEST_F(ElectricalNetworkTest, InitTakesTheResidentSectorsAndAnEvictedSectorGivesItsSlotBack)
{
    UseLayout();
    Sector& resident = env.streaming->GetSector(2);
    resident.state = Sector::kResident;
    resident.powerLineFile = line.data();
    resident.powerLineSize = uint32_t(line.size());
    Sector& loading = env.streaming->GetSector(3);
    // This sector already has its file but is not resident yet, so Init has to go by the state and
    // not by the file pointer.
    loading.state = Sector::kLoading;
    loading.powerLineFile = line.data();
    loading.powerLineSize = uint32_t(line.size());
    MngElectricalNetwork network;
    ASSERT_TRUE(network.Init(nullptr));
    // Init writes the slot into the sector, which is how Unload knows later which one to give
    // back.
    EXPECT_EQ(resident.powerLineSlot, 0);
    EXPECT_EQ(loading.powerLineSlot, -1);
    EXPECT_EQ(network.GetUsedSlotCount(), 1);
    resident.Unload();
    EXPECT_EQ(resident.powerLineSlot, -1);
    EXPECT_EQ(resident.powerLineFile, nullptr);
    EXPECT_EQ(network.GetUsedSlotCount(), 0);
}

TEST_F(ElectricalNetworkTest, LinksNamingMissingRecordsOrStylesDrawNothing)
{
    UseLayout();
    MngElectricalNetwork network;
    ASSERT_TRUE(network.Init(nullptr));
    Sector& sector = env.streaming->GetSector(0);
    sector.cornerX = sector.cornerZ = 0;
    // A post beyond the file, a layout without attachment points, a layout beyond the file's,
    // a style that is neither 0 nor 1.
    const std::vector<uint8_t> odd = testsupport::WriteSectorPowerLines(
        {{100, 10, 100}, {130, 10, 100}}, {{0, 0, 9, 0}, {0, 1, 1, 1}, {0, 7, 1, 7}, {0, 2, 1, 2}});
    // Registration checks sizes, not what the links name, so this file gets a slot and its links
    // are passed over in Update.
    ASSERT_EQ(network.RegisterSector(&sector, odd.data(), uint32_t(odd.size())), 0);
    // The eye is 30 from the first post, where a good link gives 15 segments, so the zero counts
    // below come from the links and not from the distance or the view.
    env.Look({70.0f, 10.0f, 100.0f, 1.0f}, {200.0f, 10.0f, 100.0f, 1.0f});
    network.Update(0.016f, 0.0f);
    EXPECT_EQ(network.GetVertexCount(), 0);
    EXPECT_EQ(network.GetIndexCount(), 0);
}

} // namespace
