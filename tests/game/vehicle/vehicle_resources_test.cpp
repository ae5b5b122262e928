/*
 * Exercises VehicleResources from request to unload: which banks it picks, which slots it borrows
 * from the car display service, and what it does when something is missing. The fixture gives each
 * test a new world with small banks and three known cars, so a test just adds the rows or files
 * its case needs. Slots are the shared resource under watch. Each test ends by checking that all
 * 39 are free again, which exposes a slot lost on a success or a failure path.
 */
#include "support/log_capture.h"
#include "vehicle_fixture.h"

#include <gtest/gtest.h>

namespace {

class VehicleResourcesTest : public testing::Test {
protected:
    // Roadster gets two bitmaps where the other banks get one. Cars 999 and 666 are the rows the
    // loader falls back to, for cars and for bikes, so they must exist before any fallback case
    // runs.
    VehicleResourcesTest()
    {
        for (const char* name : {"Default", "Default_Bike", "Default_I", "Default_Bike_I", "rim/Default/Default_F_01",
                                 "rim/Mv-Agusta/Brutal_F_01", "rim/Mv-Agusta/Brutal_R_01", "Traffic/SUV1"})
            world.files.AddBank(name, testsupport::WriteVehicleBank(testsupport::VehicleBankOf(1)));
        world.rows.Add(999, "Default");
        world.rows.Add(666, "Default_Bike").bike = true;
        world.rows.Add(10, "Roadster");
        world.files.AddBank("Roadster", testsupport::WriteVehicleBank(testsupport::VehicleBankOf(2)));
        world.files.AddBank("Roadster_I", testsupport::WriteVehicleBank(testsupport::VehicleBankOf(1)));
    }

    // Sums the free slots over kinds 0 to 3, the four kinds found in the slot table.
    uint32_t FreeSlots() const
    {
        uint32_t n = 0;
        for (uint8_t kind = 0; kind < 4; ++kind)
            n += world.display.CountFreeSlots(kind);
        return n;
    }

    testsupport::VehicleWorld world;
};

} // namespace

TEST_F(VehicleResourcesTest, ThirtyNineSlotsOfTheTableAndTheIntroReservation)
{
    GSCarDisplay& display = world.display;
    ASSERT_EQ(display.GetBankSlotCount(), 39u);
    // The table in groups: 6 + 12 + 8 + 4 + 8 + 1 = 39 slots. Kinds 1 and 2 each appear in two
    // groups, so a kind's slots are not all contiguous.
    const uint8_t kinds[] = {1, 2, 0, 1, 2, 3};
    const uint32_t counts[] = {6, 12, 8, 4, 8, 1};
    uint32_t slot = 0;
    uint8_t* expectedBuffer = world.pool.GetCarDisplayBlock();
    for (int g = 0; g < 6; ++g)
        for (uint32_t i = 0; i < counts[g]; ++i, ++slot) {
            const GSCarDisplay::BankSlotEntry& entry = display.GetBankSlot(slot);
            EXPECT_EQ(entry.kind, kinds[g]) << slot;
            // Back to back in table order, each buffer 16-byte aligned.
            expectedBuffer = world.pool.GetCarDisplayBlock() +
                             ((expectedBuffer - world.pool.GetCarDisplayBlock() + 15) & ~ptrdiff_t(15));
            EXPECT_EQ(entry.buffer, expectedBuffer) << slot;
            expectedBuffer += GSCarDisplay::GetKindCapacity(entry.kind);
        }
    // Alignment can add at most 15 bytes before each of the 39 buffers, hence the allowance over
    // the arena size.
    EXPECT_LE(uint64_t(expectedBuffer - world.pool.GetCarDisplayBlock()), GSCarDisplay::kArenaSize + 39 * 15);
    EXPECT_EQ(FreeSlots(), 39u);

    // The flag is static and outlives this display, so it is saved, then cleared to let OnStart
    // make its reservation whatever ran earlier.
    const bool saved = GSCarDisplay::introReservationMade;
    GSCarDisplay::introReservationMade = false;
    display.OnStart();
    EXPECT_TRUE(display.IsIntroReserved());
    // The reservation takes the first three groups, 6 + 12 + 8 = 26 slots. That leaves the last
    // three: 4 exterior, 8 rim and 1 interior, with no traffic slot.
    EXPECT_EQ(display.CountFreeSlots(GSCarDisplay::kSlotExterior), 4u);
    EXPECT_EQ(display.CountFreeSlots(GSCarDisplay::kSlotRim), 8u);
    EXPECT_EQ(display.CountFreeSlots(GSCarDisplay::kSlotInterior), 1u);
    EXPECT_EQ(display.CountFreeSlots(GSCarDisplay::kSlotTraffic), 0u);
    VehicleBankSlot taken;
    EXPECT_FALSE(display.AcquireBankSlot(GSCarDisplay::kSlotTraffic, &taken));
    ReleaseIntroResources(); // the intro's memory is given up
    EXPECT_FALSE(display.IsIntroReserved());
    EXPECT_EQ(FreeSlots(), 39u);
    display.OnStart(); // a second start reserves nothing
    EXPECT_EQ(FreeSlots(), 39u);
    // No ASSERT stands between the save and this restore, since a failing one would leave the test
    // early with the flag changed for later tests.
    GSCarDisplay::introReservationMade = saved;

    // A slot given back starts the next lending with a fresh bank.
    ASSERT_TRUE(display.AcquireBankSlot(GSCarDisplay::kSlotExterior, &taken));
    // With everything free, the first exterior slot of the table is lent out, which is slot 0.
    EXPECT_EQ(taken.bank, display.GetBankSlot(0).bank);
    ASSERT_TRUE(taken.bank->Load(false, taken.buffer, kExteriorBankCapacity, "Roadster"));
    display.ReleaseBankSlot(taken);
    // The bank is still read through the caller's copy after the release, so this relies on the
    // bank object living as long as its slot.
    EXPECT_EQ(taken.bank->GetLoadState(), BankVehicle::kStateEmpty);
    EXPECT_STREQ(taken.bank->GetBankName(), "NoCar");
    EXPECT_EQ(FreeSlots(), 39u);
}

// Ids 1700 and 1999 have no row, so the choice between bike and car fallback cannot come from row
// data here. Car 10 is the control case that loads as itself.
TEST_F(VehicleResourcesTest, UnknownCarsLoadTheirFallbackVehicle)
{
    struct Case {
        uint32_t id;
        uint32_t loaded;
        const char* exterior;
    } cases[] = {{1700, 666, "Default_Bike"}, {1999, 999, "Default"}, {10, 10, "Roadster"}};
    for (const Case& c : cases) {
        VehicleResources record;
        ASSERT_TRUE(record.Load(c.id, 2, 3, 0, UINT64_MAX, 0, false)) << c.id;
        EXPECT_EQ(record.carId, c.loaded);
        EXPECT_TRUE(record.IsLoaded());
        EXPECT_STREQ(record.exterior.bank->GetBankName(), c.exterior);
        EXPECT_EQ(record.exterior.bank->GetLoadState(), BankVehicle::kStateLoaded);
        // Rim 2 and colour 3 were chosen for the requested car and index that car's lists, so a
        // fallback drops both to -1. For car 10 they are kept as given, although its test row
        // lists no rims or colours.
        EXPECT_EQ(record.colourIndex, c.id == c.loaded ? 3 : -1);
        EXPECT_EQ(record.rimIndex, c.id == c.loaded ? 2 : -1);
        EXPECT_EQ((record.flags & VehicleResources::kFallback) != 0, c.id != c.loaded);
        EXPECT_EQ(record.createPhysics, 1u);
        EXPECT_TRUE(record.flags & VehicleResources::kSoundWanted);
        record.refCount = 1;
        record.Unload(); // still used by a car: nothing happens
        EXPECT_TRUE(record.IsLoaded());
        record.refCount = 0;
        record.Unload();
        EXPECT_FALSE(record.flags & (VehicleResources::kLoaded | VehicleResources::kLoading));
        EXPECT_TRUE(record.exterior.IsEmpty());
        // Checked in each round, so a slot leaked by one case shows up there and not at the end.
        EXPECT_EQ(FreeSlots(), 39u);
    }
    // A missing bank of a known car loads its kind's default and says so.
    world.rows.Add(11, "NotShipped");
    VehicleResources record;
    // The last argument asks for the interior as well, so the fallback has to replace two banks:
    // "Default" and its "_I" partner. The two request flags turn off physics and sound, unlike the
    // loads above that pass 0.
    ASSERT_TRUE(record.Load(11, -1, 0, VehicleResources::kRequestNoPhysics | VehicleResources::kRequestNoSound,
                            UINT64_MAX, 0, true));
    EXPECT_STREQ(record.exterior.bank->GetBankName(), "Default");
    EXPECT_STREQ(record.interior.bank->GetBankName(), "Default_I");
    EXPECT_TRUE(record.flags & VehicleResources::kFallback);
    EXPECT_EQ(record.createPhysics, 0u);
    EXPECT_FALSE(record.flags & VehicleResources::kSoundWanted);
    record.Unload();

    // No banks at all: nothing is taken and the record is loaded at once.
    VehicleResources bare;
    ASSERT_TRUE(bare.Load(10, -1, 0, VehicleResources::kRequestNoBanks, UINT64_MAX, 0, false));
    EXPECT_TRUE(bare.IsLoaded());
    EXPECT_TRUE(bare.exterior.IsEmpty());
    EXPECT_EQ(FreeSlots(), 39u);
}

TEST_F(VehicleResourcesTest, OneRimNameReadsOneFileForBothRimBanks)
{
    // The car's row keeps pointers to these two locals, so they must stay alive until the last
    // load of the test.
    CarRimRow shared;
    shared.folder = "Star";
    shared.frontName = shared.rearName = "Star_01";
    const char* rear = "Star_01_R";
    CarRimRow split = shared;
    split.rearName = rear;
    // The default rim is placed second on purpose: a result of 1 then proves a search of the list,
    // where 0 could be a mere default value.
    world.rows.cars[10].rims = {&split, &shared};
    world.rows.cars[10].row.defaultRim = &shared;
    world.files.AddBank("rim/Star/Star_01", testsupport::WriteVehicleBank(testsupport::VehicleBankOf(3)));
    world.files.AddBank("rim/Star/Star_01_R", testsupport::WriteVehicleBank(testsupport::VehicleBankOf(4)));

    VehicleResources record;
    ASSERT_TRUE(record.Load(10, -1, 0, 0, UINT64_MAX, 0, false));
    EXPECT_EQ(record.rimIndex, 1); // the default rim's place among the car's rims
    EXPECT_EQ(world.files.ReadsOf("rim/Star/Star_01"), 1u);
    EXPECT_EQ(record.rimA.bank->GetLoadState(), BankVehicle::kStateLoaded);
    EXPECT_EQ(record.rimB.bank->GetLoadState(), BankVehicle::kStateLoaded);
    // The shared file was written with 3 bitmaps, which shows up as 3 render files in the rear
    // bank too.
    EXPECT_EQ(record.rimB.bank->GetRenderFileCount(), 3u);
    // The rear bank's image lies in its own buffer, so the bytes were copied from the single read
    // and do not point into the front slot, which can be released separately.
    EXPECT_EQ(record.rimB.bank->Image(), record.rimB.buffer);
    record.Unload();

    VehicleResources other;
    // Rim 0 is the split row: the front still has 3 render files and the rear now has 4, which
    // ties rimA to the front name and rimB to the rear.
    ASSERT_TRUE(other.Load(10, 0, 0, 0, UINT64_MAX, 0, false));
    EXPECT_EQ(other.rimB.bank->GetRenderFileCount(), 4u);
    EXPECT_EQ(other.rimA.bank->GetRenderFileCount(), 3u);
    other.Unload();
    EXPECT_EQ(FreeSlots(), 39u);
}

TEST_F(VehicleResourcesTest, FailedRequestsGiveEverythingBack)
{
    // The one interior slot is taken: a player car cannot be loaded.
    VehicleBankSlot interior;
    ASSERT_TRUE(world.display.AcquireBankSlot(GSCarDisplay::kSlotInterior, &interior));
    VehicleResources player;
    EXPECT_FALSE(player.Load(10, -1, 0, 0, UINT64_MAX, 0, true));
    // Any slot the load had already borrowed must be back when it reports failure; the caller does
    // not call Unload here.
    EXPECT_TRUE(player.exterior.IsEmpty());
    EXPECT_FALSE(player.flags & (VehicleResources::kLoaded | VehicleResources::kLoading));
    world.display.ReleaseBankSlot(interior);
    EXPECT_EQ(FreeSlots(), 39u);

    // An exterior bank that does not parse fails the request instead of reaching a display.
    std::vector<uint8_t> damaged = testsupport::WriteVehicleBank();
    // XOR with 0xFF flips all bits of the byte, so it differs from the original whatever its value
    // was, and the file keeps its length.
    damaged[8] ^= 0xFF;
    world.files.AddBank("Roadster", damaged);
    VehicleResources broken;
    // A bank that is present but unreadable gets no fallback, in contrast to a missing or empty
    // one, where the default vehicle is loaded.
    EXPECT_FALSE(broken.Load(10, -1, 0, 0, UINT64_MAX, 0, false));
    EXPECT_FALSE(broken.IsLoaded());
    EXPECT_EQ(FreeSlots(), 39u);

    // An empty bank file of a known car: the message and the fallback vehicle.
    world.files.AddBank("Roadster", {});
    // The capture has to exist before Load, as the message is written during the call.
    testsupport::StderrLog log;
    VehicleResources empty;
    ASSERT_TRUE(empty.Load(10, -1, 0, 0, UINT64_MAX, 0, false));
    EXPECT_NE(log.Stop().find("Vehicle bank 'Roadster' (ID 10) is empty; falling back to default vehicle (ID 999)"),
              std::string::npos);
    EXPECT_EQ(empty.carId, 999u);
    empty.Unload();

    // A traffic car takes a traffic slot; one that does not load gives it back.
    auto& traffic = world.rows.Add(20, "");
    // With the traffic mark set, the bank name is joined from the two traffic name parts: "SUV"
    // and "1" give "Traffic/SUV1".
    traffic.row.trafficBrand = true;
    traffic.entry.trafficName[0] = "SUV";
    traffic.entry.trafficName[1] = "1";
    VehicleResources car;
    ASSERT_TRUE(car.Load(20, -1, 0, 0, UINT64_MAX, 0, false));
    EXPECT_STREQ(car.exterior.bank->GetBankName(), "Traffic/SUV1");
    // One of the 8 traffic slots is in use, which leaves 7.
    EXPECT_EQ(world.display.CountFreeSlots(GSCarDisplay::kSlotTraffic), 7u);
    car.Unload();
    // No bank "Traffic/SUV2" was added. The request fails instead of turning into the default car,
    // so traffic cars follow a different rule from car 11 above.
    traffic.entry.trafficName[1] = "2";
    EXPECT_FALSE(car.Load(20, -1, 0, 0, UINT64_MAX, 0, false));
    EXPECT_EQ(FreeSlots(), 39u);
}

// A car without a rim row (the fallback car of a small database) keeps its rim slots empty:
// a streamed load completes with its exterior instead of waiting for rims never asked for.
TEST_F(VehicleResourcesTest, AStreamedCarWithoutRimsIsLoadedWithItsExterior)
{
    // Runs the immediate and the streamed load through the same checks. IsLoaded is asked right
    // after Load, with no update step between, so the streamed case must already be complete on
    // return.
    for (int32_t async : {0, 1}) {
        VehicleResources record;
        ASSERT_TRUE(record.Load(999, -1, 0, 0, UINT64_MAX, async, false));
        // The rim slot is borrowed even though nothing is loaded into it, so Unload must return an
        // empty bank's slot too. The ASSERT guards the dereference below.
        ASSERT_NE(record.rimA.bank, nullptr);
        EXPECT_EQ(record.rimA.bank->GetLoadState(), BankVehicle::kStateEmpty);
        EXPECT_TRUE(record.IsLoaded()) << async;
        record.Unload();
    }
    EXPECT_EQ(FreeSlots(), 39u);
}
