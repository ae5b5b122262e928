// The garage mode over a career of the test's own: the list of every owned car (its looks,
// names, sorting and the temporary car), a car picked from another house, leaving with a
// car of the current or another house or a temporary car held, the specs of a slot, and the
// first-person stream centre.
#include "../../flash/entities/screen_fixture.h"
#include "../mechanism/mechanism_career.h"
#include "core/name_hash.h"
#include "database/gs_database.h"
#include "game/living/gm_garage.h"
#include "game/scenaric/gs_scenaric.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace {

constexpr const char* kListPath = "/list";

// A garage mode over a career with two houses of three places each, "Home" being the current one.
// Each test builds its own, so cars and houses do not carry over.
struct GarageWorld {
    GSDatabase database;
    GSScenaric scenaric;
    MechanismCareerScope career;
    FlashServicePlayer movie{screenfixture::ScreenMovie()};
    // A deque keeps its elements in place when more are added at the end. The garage slots point
    // at these entries, and a vector could move them.
    std::deque<VehicleEntry> names;
    GMGarage mode;

    GarageWorld()
    {
        Garage().Reset(true);
        for (const char* id : {"EPH_HOME", "EPH_AWAY"}) {
            HouseRow row;
            row.identifier = id;
            row.agency = "ERE_NORTH";
            // The fifth character tells the two identifiers apart: 'H' in "EPH_HOME", 'A' in
            // "EPH_AWAY".
            row.name = id[4] == 'H' ? "Home" : "Away";
            row.places = 3;
            // The row goes into the database before the house is assigned, since the garage is
            // given nothing but the key made from the identifier.
            database.houseRows.push_back(row);
            EXPECT_TRUE(Garage().AssignHouse(ComputeNameKey(id)));
        }
        Driver().SetCurrentHouse(Home());
        mode.SetMovie(movie.player);
        mode.GetCarList().Bind(movie.player, kListPath);
        movie.player->SetVariableInt("/list:nb_lines", 5);
    }
    static uint64_t Home() { return ComputeNameKey("EPH_HOME"); }
    static uint64_t Away() { return ComputeNameKey("EPH_AWAY"); }
    ::Garage& Garage() { return career.Career().GetGarage(); }
    ::Driver& Driver() { return career.Career().GetDriver(); }
    // A named car into the first free slot of the house; its slot.
    int32_t Park(uint64_t house, const char* name, uint32_t serial)
    {
        const int32_t slot = Garage().FindFreeSlot(house, -1);
        EXPECT_GE(slot, 0);
        GarageSlot& car = Garage().slots[slot];
        // The car id is 1000 plus the serial, so serial 3 is car 1003; the swap test recognises
        // the cars by it.
        car.Assign(1000 + serial, -1, -1, -1, serial);
        names.emplace_back().displayName = name;
        car.vehicleEntry = &names.back();
        // The slot was written directly, so the garage has to count its cars again.
        Garage().RefreshCount();
        return slot;
    }
    std::string Line(int32_t line, const char* variable)
    {
        return movie.Text((std::string(kListPath) + "/line" + std::to_string(line) + ":" + variable).c_str());
    }
    bool Look(int32_t line, const char* label)
    {
        return movie.OnLabel((std::string(kListPath) + "/line" + std::to_string(line)).c_str(), label);
    }
    std::string Text(const char* path) { return movie.Text(path); }
    std::string Valid(int32_t line)
    {
        return movie.Text((std::string(kListPath) + "/line" + std::to_string(line) + "/:IsValid").c_str());
    }
    // Opening the list is followed by a refresh through its notifier, so the lines are in the
    // movie before a test reads them.
    void Fill()
    {
        FlashListGarage& list = mode.GetCarList();
        list.Open();
        list.notifier.Refresh(0);
    }
    // Makes the row of this slot the highlighted one by scrolling it to the top and putting the
    // cursor on the first line. A slot that is not listed leaves the highlight as it was.
    void Highlight(int32_t slot)
    {
        FlashListGarage& list = mode.GetCarList();
        for (int32_t row = 0; row < list.getListLength(); ++row)
            if (list.SlotAt(row) == slot) {
                list.firstRow = row;
                list.cursor = 0;
            }
    }
};

} // namespace

TEST(GarageList, LooksNamesAndTheTemporaryCar)
{
    GarageWorld w;
    const int32_t shown = w.Park(GarageWorld::Home(), "Bravo", 1);
    const int32_t sale = w.Park(GarageWorld::Away(), "Alpha", 2);
    const int32_t delta = w.Park(GarageWorld::Home(), "Delta", 3);
    w.Garage().slots[sale].state = 1;
    w.Driver().currentCar = uint16_t(shown);
    // The test car takes the temporary slot and becomes the current car, so the parked car set
    // above is no longer current. The gold look below therefore comes from shownCarSlot.
    w.Garage().PutTestCar(4000, -1, -1, -1);
    w.names.emplace_back().displayName = "Charlie";
    w.Garage().slots[Garage::kTemporarySlot].vehicleEntry = &w.names.back();
    w.mode.shownCarSlot = shown;
    w.Fill();
    FlashListGarage& list = w.mode.GetCarList();
    ASSERT_EQ(list.getListLength(), 4) << "the temporary car is listed";
    // By name: Alpha (for sale), Bravo (shown), Charlie (temporary), Delta.
    EXPECT_EQ(w.Line(1, "name"), "Alpha");
    EXPECT_TRUE(w.Look(1, "red"));
    EXPECT_EQ(w.Line(1, "house"), "Away");
    EXPECT_EQ(w.Line(2, "name"), "Bravo");
    EXPECT_TRUE(w.Look(2, "gold"));
    EXPECT_EQ(w.Valid(2), "0");
    EXPECT_EQ(w.Line(3, "name"), "Charlie");
    EXPECT_EQ(list.SlotAt(2), int32_t(Garage::kTemporarySlot));
    EXPECT_TRUE(w.Look(4, "normal"));
    EXPECT_EQ(w.Valid(4), "1");
    EXPECT_EQ(w.Line(4, "house"), "Home");
    for (int32_t line = 1; line <= 4; ++line)
        EXPECT_NE(w.Line(line, "name"), "??");

    struct Case {
        int32_t column;
        int32_t first, last; // slots of the first and last row, ascending
    };
    for (const Case& c : {Case{0, sale, delta}, Case{2, shown, int32_t(Garage::kTemporarySlot)}}) {
        list.column = c.column;
        // Sort takes its direction from this flag: clear gives ascending, set gives descending.
        // The test calls Sort directly, so it sets the column and the flag itself.
        list.flags &= uint8_t(~FlashList::kSortToggled);
        list.Sort(c.column, nullptr);
        EXPECT_EQ(list.SlotAt(0), c.first) << c.column;
        EXPECT_EQ(list.SlotAt(3), c.last) << c.column;
        list.flags |= FlashList::kSortToggled;
        list.Sort(c.column, nullptr);
        EXPECT_EQ(list.SlotAt(0), c.last) << "twice reverses, column " << c.column;
        EXPECT_EQ(list.SlotAt(3), c.first) << c.column;
    }
    // By house ("Away" before "Home"; the temporary car is the current one, so it counts in
    // the current house).
    list.column = 1;
    list.flags &= uint8_t(~FlashList::kSortToggled);
    // Alpha is the one car of "Away", so it comes first and the three others count as "Home". In
    // the reversed order it must be in the last row, 3.
    list.Sort(1, nullptr);
    EXPECT_EQ(list.SlotAt(0), sale);
    EXPECT_EQ(w.Line(1, "house"), "Away");
    EXPECT_EQ(w.Line(3, "house"), "Home");
    list.flags |= FlashList::kSortToggled;
    list.Sort(1, nullptr);
    EXPECT_EQ(list.SlotAt(3), sale);
}

TEST(GarageActions, ACarOfAnotherHouseMakesItCurrentAndRebuildsTheGarage)
{
    GarageWorld w;
    const int32_t home = w.Park(GarageWorld::Home(), "Bravo", 1);
    const int32_t away = w.Park(GarageWorld::Away(), "Alpha", 2);
    w.Driver().currentCar = uint16_t(home);
    w.Fill();
    w.Highlight(home);
    // The garage list's message starts with the code itself, without the subscription word that
    // the trade lists expect.
    const uint32_t pick[2] = {FlashCode("case"), 0};
    ASSERT_TRUE(w.mode.GetCarList().OnMessage(pick, w.movie.player));
    EXPECT_FALSE(w.mode.IsExitRequested()) << "a car of the current house is only selected";
    // The movie's car number is the slot plus one, so slot 0 is written as "1".
    EXPECT_EQ(w.Text("/:num_car"), "1");

    w.Highlight(away);
    ASSERT_TRUE(w.mode.GetCarList().OnMessage(pick, w.movie.player));
    // The house and the current car are changed first, and the mode is left so that the garage can
    // be built again around the new house.
    EXPECT_TRUE(w.mode.IsExitRequested());
    EXPECT_EQ(w.Driver().GetCurrentHouse(), GarageWorld::Away());
    EXPECT_EQ(w.Driver().currentCar, uint16_t(away));
}

TEST(GarageActions, FreeRideWithACarOfTheCurrentHouseIsNotHandledAndOneOfAnotherIsSwappedIn)
{
    GarageWorld w;
    const int32_t home = w.Park(GarageWorld::Home(), "Bravo", 1);
    const int32_t away = w.Park(GarageWorld::Away(), "Alpha", 2);
    w.Driver().currentCar = uint16_t(home);
    w.mode.shownCarSlot = home;
    EXPECT_FALSE(w.mode.OnFlashMessage(FlashCode("gofr"), w.movie.player));
    // False does not mean that nothing happened: leaving was requested all the same, and the
    // message is passed on as unhandled.
    EXPECT_TRUE(w.mode.IsExitRequested());

    GarageWorld v;
    const int32_t mine = v.Park(GarageWorld::Home(), "Bravo", 1);
    const int32_t theirs = v.Park(GarageWorld::Away(), "Alpha", 2);
    v.Driver().currentCar = uint16_t(mine);
    v.mode.shownCarSlot = theirs;
    // The slots stay with their houses and the cars change places, so the serials tell whether the
    // swap was made.
    EXPECT_TRUE(v.mode.OnFlashMessage(FlashCode("gofr"), v.movie.player));
    // The cars traded places: the chosen one stands in the current house.
    EXPECT_EQ(v.Garage().slots[mine].serial, 2u);
    EXPECT_EQ(v.Garage().slots[theirs].serial, 1u);
    (void)away;
}

TEST(GarageActions, LeavingGivesAHeldTemporaryCarBackUnlessItWasChosen)
{
    for (bool chooseTemporary : {false, true}) {
        GarageWorld w;
        const int32_t home = w.Park(GarageWorld::Home(), "Bravo", 1);
        w.Driver().currentCar = uint16_t(home);
        // The rental takes over as the current car, which the next check confirms. Without that,
        // leaving would have nothing to give back.
        w.Garage().PutRentalCar(4000, 60.0f, -1, -1, -1);
        ASSERT_EQ(w.Driver().currentCar, Garage::kTemporarySlot);
        w.mode.shownCarSlot = chooseTemporary ? int32_t(Garage::kTemporarySlot) : home;
        EXPECT_TRUE(w.mode.OnFlashMessage(FlashCode("gaou"), w.movie.player));
        EXPECT_TRUE(w.mode.IsExitRequested());
        // The temporary slot stays filled only if its car was the one chosen. Otherwise it is
        // emptied and the current car falls back to the parked one.
        EXPECT_EQ(w.Garage().slots[Garage::kTemporarySlot].IsValid(), chooseTemporary) << chooseTemporary;
        EXPECT_EQ(w.Driver().currentCar, chooseTemporary ? Garage::kTemporarySlot : uint16_t(home));
    }
}

TEST(GarageActions, DataShowsOnlyASlotOfTheGarage)
{
    GarageWorld w;
    const int32_t home = w.Park(GarageWorld::Home(), "Bravo", 1);
    w.Driver().currentCar = uint16_t(home);
    struct Case {
        int32_t number;
        bool shows;
    };
    // Numbers are slots plus one, so 641 is the last slot and is accepted though no car stands in
    // it, while 642 is past the end. 0 still shows a car's data, unlike -5.
    for (const Case& c : {Case{1, true}, Case{641, true}, Case{642, false}, Case{-5, false}, Case{0, true}}) {
        // The source of the round before is dropped first, or it would pass for one set by this
        // message.
        w.mode.GetSpecs().DetachNotifier();
        w.movie.player->SetVariableInt("/:num_car", c.number);
        // The message counts as handled even when the number is refused and nothing is shown.
        EXPECT_TRUE(w.mode.OnFlashMessage(FlashCode("data"), w.movie.player));
        EXPECT_EQ(w.mode.GetSpecs().GetSource() != nullptr, c.shows) << c.number;
    }
}

TEST(GarageStreaming, SixteenCarsNeverMoveTheCentreSeventeenFollowTheNearestWithHysteresis)
{
    for (int32_t cars : {16, 17}) {
        GarageWorld w;
        SceneCar& display = w.mode.GetScene().GetCarDisplay();
        for (int32_t i = 0; i < cars; ++i) {
            display.AddCarById(100 + i);
            // The cars stand in a row 10 units apart, so car i is at x = 10 * i and the nearest
            // one can be read off the position.
            display.GetEntry(i).placement.row[3] = Vec4{float(10 * i), 0.0f, 0.0f, 1.0f};
        }
        w.mode.selected = 0;
        // Standing at car 5.
        w.mode.UpdateStreamCentre(true, Vec4{50.0f, 0.0f, 0.0f, 1.0f});
        // Up to sixteen cars need no window, so the centre and the window's start both stay at -1
        // wherever the viewer stands.
        if (cars == 16) {
            EXPECT_EQ(w.mode.streamCentre, -1);
            EXPECT_EQ(display.GetWindow()[0], -1);
            continue;
        }
        EXPECT_EQ(w.mode.streamCentre, 5);
        EXPECT_EQ(display.GetWindow()[0], 5);
        // Just past the middle towards car 6, within 1.5 units: the centre stays.
        w.mode.UpdateStreamCentre(true, Vec4{55.5f, 0.0f, 0.0f, 1.0f});
        EXPECT_EQ(w.mode.streamCentre, 5);
        // At 55.5 car 6 was nearer by just 1 unit, 4.5 against 5.5. At 57 it is nearer by 4, 3
        // against 7, which is enough to move the centre. The margin keeps the centre from
        // flickering between two cars.
        w.mode.UpdateStreamCentre(true, Vec4{57.0f, 0.0f, 0.0f, 1.0f});
        EXPECT_EQ(w.mode.streamCentre, 6);
        // Out of first person the window goes back to the selected car.
        w.mode.UpdateStreamCentre(false, Vec4{});
        EXPECT_EQ(w.mode.streamCentre, -1);
    }
}

// A swap of a current-house car with one of another house shows the incoming car at once in
// the outgoing one's place; swapping the current car also replaces view 0.
TEST(GarageActions, ASwapReplacesTheShownCarsOfTheCurrentHouse)
{
    for (const bool current : {false, true}) {
        SCOPED_TRACE(current ? "the current car goes" : "another car of the house goes");
        GarageWorld w;
        const int32_t first = w.Park(GarageWorld::Home(), "Bravo", 1);
        const int32_t second = w.Park(GarageWorld::Home(), "Charlie", 2);
        const int32_t away = w.Park(GarageWorld::Away(), "Alpha", 3);
        w.Driver().currentCar = uint16_t(first);
        SceneCar& display = w.mode.GetScene().GetCarDisplay();
        // The views are filled in the order of the house's places, so view 0 holds the car of
        // place 0 and view 1 that of place 1.
        display.AddCarDesc(&w.Garage().GetCarInCurrentHouse(0));
        display.AddCarDesc(&w.Garage().GetCarInCurrentHouse(1));
        ASSERT_EQ(display.GetEntry(1).carId, 1002);
        const int32_t source = current ? first : second;
        const int32_t view = current ? 0 : 1;
        w.Fill();
        // A swap needs two things beforehand: the car that leaves, kept in swapSource, and the car
        // that comes, which is the highlighted row. Afterwards swapSource is back at -1, so the
        // swap cannot be repeated by accident.
        w.mode.swapSource = source;
        w.Highlight(away);
        w.mode.SwapCars();
        EXPECT_EQ(w.mode.swapSource, -1);
        EXPECT_EQ(display.GetEntry(view).carId, 1003) << "the incoming car stands in the place at once";
        // The view's description points at the place in the house, not at the car. It is the same
        // address as before, now holding the other car.
        EXPECT_EQ(display.GetEntry(view).desc, &w.Garage().GetCarInCurrentHouse(view));
        EXPECT_EQ(display.GetEntry(1 - view).carId, current ? 1002 : 1001) << "the other place keeps its car";
    }
}

// Aiming at a car in first person shows its specs; when the aim leaves, the panel goes back to
// the car it showed before.
TEST(GarageActions, TheAimedCarsSpecsShowUntilTheAimLeaves)
{
    GarageWorld w;
    const int32_t home = w.Park(GarageWorld::Home(), "Bravo", 1);
    const int32_t other = w.Park(GarageWorld::Home(), "Charlie", 2);
    w.Driver().currentCar = uint16_t(home);
    SceneCar& display = w.mode.GetScene().GetCarDisplay();
    // The views are numbered in the order the cars are added, so aiming at view 1 below means the
    // second car.
    display.AddCarDesc(&w.Garage().slots[home]);
    display.AddCarDesc(&w.Garage().slots[other]);
    w.mode.ShowCarSpecs(home);
    // The address is kept to show that the panel returns to the very same slot and not merely to
    // similar data.
    const Notifiable* before = w.mode.GetSpecs().GetSource();
    ASSERT_EQ(before, &w.Garage().slots[home]);
    w.mode.UpdateAimedCarSpecs(1);
    EXPECT_EQ(w.mode.GetSpecs().GetSource(), &w.Garage().slots[other]);
    // The flag marks that the panel is showing a borrowed car. It is set while the aim is on
    // another car and cleared once the old source is back.
    EXPECT_TRUE(w.mode.panelSwapped);
    // A negative view means that no car is aimed at.
    w.mode.UpdateAimedCarSpecs(-2);
    EXPECT_EQ(w.mode.GetSpecs().GetSource(), before);
    EXPECT_FALSE(w.mode.panelSwapped);
}
