// The pedestrians manager: the navigation images it accepts, the marker of the data pack,
// the walk and stand switching and the playback speed.
#include "game/mng_pedestrians.h"

#include "filesystem/file_service_fixture.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "game/scenaric/scenaric_managers.h"
#include "support/scenario_bank_writer.h"
#include "support/log_capture.h"
#include "support/map_writer.h"
#include "support/pednav_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// Checks the pedestrians manager from its data up to a spawned character. PednavMesh descriptions
// are turned into image bytes by the writer and go either straight to PedestrianNavIsSound or,
// through a pack mounted by the fixture, to LoadNav, which gives back the empty image when a file
// is absent or damaged. The animation tests need no files: they step PedestrianAnimState and call
// the static clip and speed functions. The last test combines the mounted pack with a hand-built
// life set bank and the global gpScenaric, which it sets before spawning and clears before its
// local GSScenaric dies.
class PedestrianPackTest : public FileServiceTest {
protected:
    // Writes the given files as one pack, a map with its big file, and mounts it; a negative
    // result from MountMap counts as a failure.
    void MountPack(std::vector<std::pair<std::string, std::vector<uint8_t>>> files)
    {
        std::vector<testsupport::PackFile> entries;
        for (auto& [name, bytes] : files)
            entries.push_back({name, bytes, 0});
        const testsupport::Pack pack = testsupport::WritePack(entries, '4', 1);
        Write("packs/ped/CarPack.map", pack.map);
        Write("packs/ped/CarPack.big", pack.big);
        ASSERT_GE(file->MountMap("", "packs/ped/CarPack.big", "packs/ped/CarPack.map", GSFile::kMapSlotCount,
                                 GSFile::kFirstPackSlot),
                  0);
    }
};

bool SameAsEmpty(const std::vector<uint8_t>& image)
{
    return image == PedestrianEmptyNav();
}

} // namespace

TEST(PedestrianNav, TheEmptyImageIsNinetySixBytesWithOneCellOf768Units)
{
    const std::vector<uint8_t> empty = PedestrianEmptyNav();
    ASSERT_EQ(empty.size(), 96u);
    int32_t side = 0, cell = 0;
    // The side is read at byte 64 and the cell size at byte 68, copied out with memcpy so that no
    // alignment of the image is assumed.
    std::memcpy(&side, empty.data() + 64, 4);
    std::memcpy(&cell, empty.data() + 68, 4);
    EXPECT_EQ(side, 1);
    EXPECT_EQ(cell, 768);
    EXPECT_EQ(std::count(empty.begin(), empty.end(), 0), 96 - 2); // the bytes of 1 and 768 (0x300) aside
    EXPECT_TRUE(PedestrianNavIsSound(empty.data(), empty.size()));
}

// Every damage of the writer is refused: the counts, the grid and the cell lists must lie
// inside the image and every index must name a quad.
TEST(PedestrianNav, DamagedCountsOffsetsAndIndicesAreRefused)
{
    // Two by two gives four quads, indices 0 to 3, so the index 4 used below is the first one out
    // of range.
    const testsupport::PednavMesh good = testsupport::PednavQuadGrid(2, 2, 10.0f, 5.0f, 5.0f);
    const std::vector<uint8_t> sound = testsupport::WritePednav(good);
    EXPECT_TRUE(PedestrianNavIsSound(sound.data(), sound.size()));

    struct Damage {
        const char* what;
        void (*apply)(testsupport::PednavMesh&);
    };
    // Several values overflow 32-bit arithmetic when multiplied or added: 70000 squared is
    // 4,900,000,000, above 2^32, and 0xFFFFFFF0 plus 16 wraps to 0. A bounds check that computed
    // in 32 bits could take them for small numbers.
    const Damage damages[] = {
        {"quad count", [](testsupport::PednavMesh& m) { m.storedQuadCount = 1000000; }},
        {"second block count", [](testsupport::PednavMesh& m) { m.storedRecordCount = 0x10000000; }},
        {"grid side 0", [](testsupport::PednavMesh& m) { m.storedGridSize = 0; }},
        {"grid side negative", [](testsupport::PednavMesh& m) { m.storedGridSize = -3; }},
        {"grid side huge", [](testsupport::PednavMesh& m) { m.storedGridSize = 70000; }},
        {"cell size 0", [](testsupport::PednavMesh& m) { m.storedCellSize = 0; }},
        {"cell count", [](testsupport::PednavMesh& m) { m.damagedCell = 0, m.storedCellCount = 0x40000000; }},
        {"cell offset", [](testsupport::PednavMesh& m) { m.damagedCell = 1, m.storedCellOffset = 0xFFFFFFF0u; }},
        {"quad index", [](testsupport::PednavMesh& m) { m.cells[0] = {0, 4}; }},
        {"truncated", [](testsupport::PednavMesh& m) { m.truncate = 9; }},
    };
    for (const Damage& d : damages) {
        // A fresh copy for each entry keeps the damages from adding up, so each refusal is owed to
        // the one named in the message.
        testsupport::PednavMesh mesh = good;
        d.apply(mesh);
        const std::vector<uint8_t> bytes = testsupport::WritePednav(mesh);
        EXPECT_FALSE(PedestrianNavIsSound(bytes.data(), bytes.size())) << d.what;
    }
    // Forty bytes end before the grid side at byte 64, so the length has to be tested before that
    // field is read.
    EXPECT_FALSE(PedestrianNavIsSound(sound.data(), 40));
    EXPECT_FALSE(PedestrianNavIsSound(nullptr, 0));
}

TEST_F(PedestrianPackTest, NavigationFilesRegisterWithTheirQuadCountOrGiveTheEmptyImage)
{
    EXPECT_FALSE(PedestrianDataPresent());
    testsupport::PednavMesh damaged = testsupport::PednavQuadGrid(1, 1, 10.0f, 5.0f, 5.0f);
    damaged.storedCellSize = 0;
    // The marker holds a single byte, so its presence is what counts here. The 3 by 2 grid yields
    // the 6 quads in the log; the default mesh yields 0 and still registers; the 1 by 1 grid has
    // cell size 0 and is refused.
    MountPack({{"Ruvane/Pedestrians/Pedestrians.ini", {'x'}},
               {"Ruvane/Pedestrians/pednav_3_4.pnav", testsupport::WritePednav(testsupport::PednavQuadGrid(3, 2, 10.0f, 5.0f, 5.0f))},
               {"Ruvane/Pedestrians/pednav_0_0.pnav", testsupport::WritePednav(testsupport::PednavMesh{})},
               {"Ruvane/Pedestrians/pednav_1_1.pnav", testsupport::WritePednav(damaged)}});
    EXPECT_TRUE(PedestrianDataPresent());

    testsupport::StderrLog log;
    const std::vector<uint8_t> six = MngPedestrians::LoadNav(3, 4);
    const std::vector<uint8_t> none = MngPedestrians::LoadNav(0, 0);
    const std::vector<uint8_t> missing = MngPedestrians::LoadNav(9, 9);
    const std::vector<uint8_t> bad = MngPedestrians::LoadNav(1, 1);
    const std::string text = log.Stop();
    EXPECT_NE(text.find("Pedestrian nav '"), std::string::npos) << text;
    EXPECT_NE(text.find("pednav_3_4.pnav' registered (6 quads)"), std::string::npos) << text;
    EXPECT_NE(text.find("pednav_0_0.pnav' registered (0 quads)"), std::string::npos) << text;
    EXPECT_NE(text.find("pednav_1_1.pnav' is damaged"), std::string::npos) << text;
    EXPECT_EQ(six.size(), testsupport::WritePednav(testsupport::PednavQuadGrid(3, 2, 10.0f, 5.0f, 5.0f)).size());
    EXPECT_FALSE(SameAsEmpty(none));
    EXPECT_TRUE(SameAsEmpty(missing));
    EXPECT_TRUE(SameAsEmpty(bad));
}

TEST(PedestrianAnimation, WalkAndStandSwitchAtMostOncePerQuarterSecond)
{
    PedestrianAnimState state;
    EXPECT_TRUE(state.Step(true, 0.1f)); // no clip yet: taken at once
    int dummy = 0;
    state.clip = &dummy;
    // A speed hovering around the minimum: the flips shorter than 0.25 s never win.
    int switches = 0;
    bool shown = true;
    // Walk and stand alternate every two frames, so each run lasts 0.2 s, below the 0.25 s limit,
    // for 10 s in all.
    for (int frame = 0; frame < 100; ++frame) {
        const bool now = state.Step((frame / 2) % 2 == 0, 0.1f);
        switches += now != shown;
        shown = now;
    }
    EXPECT_EQ(switches, 0);
    // A steady change wins once the quarter second has passed.
    EXPECT_TRUE(state.Step(true, 0.1f));
    // The loop ended on two stand frames; the walk step above drops their 0.2 s, so the count
    // starts afresh: 0.1, 0.2, then 0.3 s, which is past 0.25 and switches.
    EXPECT_TRUE(state.Step(false, 0.1f));
    EXPECT_TRUE(state.Step(false, 0.1f));
    EXPECT_FALSE(state.Step(false, 0.1f));
}

TEST(PedestrianAnimation, ClipsByIndexAndPlaybackSpeedByTheWalkClipsReference)
{
    // In these cases even indices give female clips and odd ones male, and half the index picks
    // the variant: 3 is male, and 3 / 2 = 1 means the second.
    EXPECT_EQ(MngPedestrians::ClipFor(0, true), MngPedestrians::kFemaleWalk1);
    EXPECT_EQ(MngPedestrians::ClipFor(1, true), MngPedestrians::kMaleWalk1);
    EXPECT_EQ(MngPedestrians::ClipFor(3, true), MngPedestrians::kMaleWalk2);
    EXPECT_EQ(MngPedestrians::ClipFor(2, false), MngPedestrians::kFemaleStand2);
    // 2.1 giving a rate of 2.0 puts this clip's reference speed at 1.05; without a clip (-1) the
    // rate is 1.
    EXPECT_NEAR(MngPedestrians::PlaybackSpeed(MngPedestrians::kMaleWalk2, 2.1f), 2.0f, 1e-5f);
    EXPECT_FLOAT_EQ(MngPedestrians::PlaybackSpeed(-1, 2.1f), 1.0f);
}

namespace {

class PedestrianHostess : public Entity {
public:
    Entity* Clone() const override { return new PedestrianHostess(*this); }
};

} // namespace

// The sector loader's extra character: only with the data pack and the world life set ready,
// a copy of its "HoteE" placed 10.5 and 20.6 units off the marker and turned a quarter.
TEST_F(PedestrianPackTest, TheLifeSetCharacterStandsBesideTheMarkerOnlyWithTheDataPack)
{
    GSScenaric scenaric;
    gpScenaric = &scenaric;
    ScenaricBank lifeSets;
    PedestrianHostess hostess;
    uint8_t record[EntityRecordHeader::kSize] = {};
    const uint32_t lset = EntityCodeOf("LSET");
    std::memcpy(record, &lset, 4);
    hostess.record = record;
    hostess.name = "hotee";
    testsupport::AddArrayElement(lifeSets.entities, 0x4E55, &hostess);
    lifeSets.state = ScenaricBank::kReady;
    scenaric.worldLifeSetBank = &lifeSets;
    MngActor actors;
    Matrix44 marker;
    marker.row[0] = Vec4{2.0f, 0.0f, 0.0f, 0.0f}; // a scaled marker: its axes count as unit ones
    marker.row[3] = Vec4{100.0f, 0.0f, 200.0f, 1.0f};

    // The life set is ready already, so the missing pack alone causes the null.
    EXPECT_EQ(SpawnLifeSetPedestrian(actors, marker), nullptr);
    MountPack({{"Ruvane/Pedestrians/Pedestrians.ini", {'x'}}});
    Entity* spawned = SpawnLifeSetPedestrian(actors, marker);
    ASSERT_NE(spawned, nullptr);
    EXPECT_NE(spawned, &hostess);
    // The marker's scale does not stretch the offsets: x is 100 - 20.6 = 79.4, where a factor of 2
    // would give 58.8, and z is 210.5.
    EXPECT_NEAR(spawned->world.row[3].x, 100.0f - 20.6f, 1e-4f);
    EXPECT_NEAR(spawned->world.row[3].z, 200.0f + 10.5f, 1e-4f);
    EXPECT_NEAR(spawned->world.row[0].z, -1.0f, 1e-5f);

    lifeSets.state = ScenaricBank::kEmpty; // not ready: nobody
    EXPECT_EQ(SpawnLifeSetPedestrian(actors, marker), nullptr);
    actors.Release();
    gpScenaric = nullptr;
}
