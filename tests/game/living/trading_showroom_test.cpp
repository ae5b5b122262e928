// The showroom: the random cars' choice from a seed, the bank read once a visit, the parked
// cars filled on every entry and released on every exit, the shown car, and the weather.
#include "game/gm_scene.h"
#include "game/living/trading_menu.h"
#include "game/living/trading_showroom.h"
#include "game/scene_car.h"
#include "game/vehicle/bank_vehicle.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/vehicle_resources.h"
#include "living_fixture.h"
#include "support/bnk_writer.h"
#include "support/fake_vehicle_display.h"
#include "support/memory_bank_files.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

// Bank files held in memory. There is no boot source and BootFirst is false, so a bank can come
// only from the files put in here.
class ShowroomBankFiles : public VehicleBankFiles {
public:
    testsupport::MemoryBankFiles files;
    BankFileSource* Source() override { return &files; }
    BankBootSource* Boot() override { return nullptr; }
    bool BootFirst() override { return false; }
    std::string Root() override { return "EURO/BNK/"; }
    bool Exists(const std::string& path) override { return files.files.count(path) != 0; }
    // Finishes the outstanding reads on the spot, so a caller that waits has its bank on return.
    void WaitAllRequests() override { files.CompleteAll(); }
    size_t Reads() const
    {
        size_t n = 0;
        // Counts requests for the showroom's bank alone; requests for other paths do not disturb
        // the number.
        for (const std::string& p : files.requested)
            n += p == "EURO/BNK/Interior/IEtrade.bnk";
        return n;
    }
};

// Parked cars built at once, each with a display vehicle, remembering where they started.
struct ShowroomCarBuilder {
    // The service callbacks capture nothing and reach the builder through this pointer, so only
    // one builder can be in use at a time.
    static ShowroomCarBuilder*& Current()
    {
        static ShowroomCarBuilder* current = nullptr;
        return current;
    }
    std::vector<std::unique_ptr<VehicleResources>> records;
    // Links the two steps of a build: loadResources notes the car id under its record, and
    // buildCar, which gets only the record, looks it up here.
    std::map<VehicleResources*, int32_t> carOf;
    std::vector<std::unique_ptr<CarState>> cars;
    std::vector<std::unique_ptr<testsupport::FakeVehicleDisplay>> displays;
    std::vector<int32_t> released;

    ShowroomCarBuilder()
    {
        Current() = this;
        SceneCarServices& s = GetSceneCarServices();
        s.allocResources = [] {
            Current()->records.push_back(std::make_unique<VehicleResources>());
            return Current()->records.back().get();
        };
        // Nothing is freed here because the builder owns the records until its end; their
        // addresses therefore stay unique as keys of carOf.
        s.freeResources = [](VehicleResources*) {};
        s.loadResources = [](VehicleResources* r, int32_t carId, int32_t) {
            Current()->carOf[r] = carId;
            return true;
        };
        // Resources count as loaded at once, so a car can be built on the first update after it is
        // requested.
        s.isLoaded = [](VehicleResources*) { return true; };
        s.isLoading = [](VehicleResources*) { return false; };
        s.unloadResources = [](VehicleResources*) {};
        s.buildCar = [](VehicleResources* r, const Matrix44&) {
            ShowroomCarBuilder& b = *Current();
            b.cars.push_back(std::make_unique<CarState>());
            b.cars.back()->carId = b.carOf[r];
            b.displays.push_back(std::make_unique<testsupport::FakeVehicleDisplay>());
            b.cars.back()->display = b.displays.back().get();
            return b.cars.back().get();
        };
        // Only notes the id. The car itself stays in the builder's list, so its pointer remains
        // valid after the release.
        s.releaseCar = [](CarState* car) { Current()->released.push_back(car->carId); };
        s.cinematicPlaying = [] { return false; };
        s.indoorScene = [] { return true; };
    }
    ~ShowroomCarBuilder()
    {
        // The callbacks are reset before the pointer is cleared, since they would otherwise
        // dereference null.
        GetSceneCarServices() = SceneCarServices{};
        Current() = nullptr;
    }
};

// An entry without a built vehicle counts as not hidden, so a false result alone does not prove
// that a car is there.
bool Hidden(const SceneCar& cars, int32_t entry)
{
    const VehicleBase* vehicle = cars.GetVehicle(entry);
    return vehicle && (vehicle->displayFlags & SceneCar::kDisplayHidden);
}

// The trade world, bank files and weather behind the showroom tests. The builder comes first and
// is destroyed last, after the other members.
struct ShowroomWorld {
    ShowroomCarBuilder builder;
    livingfixture::TradeWorld world;
    ShowroomBankFiles files;
    std::string weather = "LIVING";
    // Every configuration set, in order, beside the current one in weather.
    std::vector<std::string> weathers;

    ShowroomWorld()
    {
        SetVehicleBankFiles(&files);
        GetSceneWeatherTestSeam().setConfig = [this](const char* name) {
            weather = name;
            weathers.push_back(name);
        };
        // The returned pointer is valid only until weather is next assigned.
        GetSceneWeatherTestSeam().currentConfig = [this] { return weather.c_str(); };
        for (uint32_t id = 1; id <= 6; ++id) {
            livingfixture::FakeCar& car = world.AddCar(id, "Car", 1000.0f);
            // Car n has n colours, so a colour drawn with another car's count can be caught: car 1
            // may only have colour 0.
            car.colours = int32_t(id);
            car.slotsPerColour = 3;
            car.rims = 2;
        }
        // Rows that never park: disabled, without a bank, a reserved id.
        world.AddCar(7, "Off", 1.0f).facts.enabled = false;
        world.AddCar(8, "NoBank", 1.0f).facts.bankExists = false;
        world.AddCar(999, "Reserved", 1.0f);
    }
    ~ShowroomWorld()
    {
        // The files and the weather callbacks point into this object, so they are withdrawn before
        // its members go.
        SetVehicleBankFiles(nullptr);
        GetSceneWeatherTestSeam() = SceneWeatherTestSeam{};
    }
    // Separate from the constructor, so a test can also run a showroom whose bank is missing.
    void AddBank()
    {
        files.files.files["EURO/BNK/Interior/IEtrade.bnk"] =
            testsupport::WriteBnk({{.path = "IEtrade/x.bin", .type = 1, .subtype = 1, .data = {1, 2, 3, 4}}});
    }
};

} // namespace

TEST(TradingShowroom, OneSeedChoosesTheSameThreeDistinctQualifyingRows)
{
    ShowroomWorld w;
    // The seeds include both ends of the 32-bit range, where the generator's multiplication starts
    // from zero or wraps around.
    for (uint32_t seed : {0u, 1u, 12345u, 0xFFFFFFFFu}) {
        const std::vector<ShowroomCarChoice> a = FillRandomCars(seed);
        const std::vector<ShowroomCarChoice> b = FillRandomCars(seed);
        ASSERT_EQ(a.size(), 3u) << seed;
        std::set<uint32_t> ids;
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].carId, b[i].carId);
            EXPECT_EQ(a[i].colour, b[i].colour);
            EXPECT_EQ(a[i].rim, b[i].rim);
            EXPECT_EQ(a[i].interior, b[i].interior);
            EXPECT_GE(a[i].carId, 1u);
            EXPECT_LE(a[i].carId, 6u);
            // The colour must lie within this very car's count, which equals its id.
            EXPECT_LT(a[i].colour, int32_t(a[i].carId));
            EXPECT_LT(a[i].rim, 2);
            EXPECT_LT(a[i].interior, 3);
            ids.insert(a[i].carId);
        }
        // Three different ids: no car is parked twice.
        EXPECT_EQ(ids.size(), 3u) << seed;
    }
    // The first step of the generator: x = seed * 2147001325 + 715136305, row (x mod 6) + 1.
    const uint32_t x = 0u * 2147001325u + 715136305u;
    // For seed 0, x is 715136305, which leaves 1 when divided by 6, so the first car is row 2.
    EXPECT_EQ(FillRandomCars(0)[0].carId, x % 6 + 1);
}

TEST(TradingShowroom, WithTwoQualifyingRowsTheFillEndsWithTwoCars)
{
    ShowroomWorld w;
    for (uint32_t id = 3; id <= 6; ++id)
        w.world.cars[id].facts.enabled = false;
    // Only rows 1 and 2 are left for three places. The fill has to stop with two cars instead of
    // repeating one or searching on without end.
    const std::vector<ShowroomCarChoice> cars = FillRandomCars(77);
    ASSERT_EQ(cars.size(), 2u);
    EXPECT_NE(cars[0].carId, cars[1].carId);
    for (uint32_t id = 1; id <= 2; ++id)
        w.world.cars[id].facts.enabled = false;
    // With no qualifying row at all the choice is simply empty.
    EXPECT_TRUE(FillRandomCars(77).empty());
}

TEST(TradingShowroom, TwoVisitsReadTheBankOnceAndFillTheCarsTwice)
{
    ShowroomWorld w;
    w.AddBank();
    FlashServicePlayer movie{livingfixture::MarketMovie()};
    TradingMenu menu;
    menu.BindMovie(movie.player, nullptr);
    // A fixed seed, so the parked cars can be compared with FillRandomCars(5) below.
    menu.showroom.seedSource = [] { return 5u; };
    EXPECT_TRUE(menu.OnMessage(FlashCode("ebin")));
    EXPECT_TRUE(menu.showroom.IsLoaded());
    EXPECT_TRUE(menu.showroom.interior.IsOpen());
    SceneCar& cars = menu.showroom.parkedCars;
    // One entry for the shown car and three for the random ones.
    EXPECT_EQ(cars.Count(), 4);
    EXPECT_TRUE(menu.showroom.carsPrepared);
    EXPECT_EQ(w.weather, "IETRADE");
    EXPECT_EQ(movie.Text("/:NoBikeTrade"), "1");
    // Entry 0 waits for the shown car; the others hold the random cars, built on the update.
    EXPECT_EQ(cars.GetEntry(0).carId, -1);
    // Entry 0 is not random, so entry i holds choice i - 1.
    for (int32_t i = 1; i < 4; ++i)
        EXPECT_EQ(uint32_t(cars.GetEntry(i).carId), FillRandomCars(5)[size_t(i - 1)].carId) << i;
    menu.Update(0.1f);
    EXPECT_EQ(cars.GetVehicle(0), nullptr);
    ASSERT_NE(cars.GetVehicle(3), nullptr);
    // The photo hides the random cars and aims at the (empty) shown place.
    menu.OnMessage(FlashCode("phin"));
    EXPECT_TRUE(Hidden(cars, 1));
    EXPECT_TRUE(Hidden(cars, 3));
    menu.OnMessage(FlashCode("phou"));
    EXPECT_FALSE(Hidden(cars, 1));
    EXPECT_FALSE(Hidden(cars, 3));

    w.weather = "RAIN"; // a change while inside is not what comes back
    EXPECT_TRUE(menu.OnMessage(FlashCode("ebou")));
    // The weather found on entry is what returns, not the one in force on leaving.
    EXPECT_EQ(w.weather, "LIVING");
    EXPECT_EQ(cars.Count(), 0);
    EXPECT_FALSE(menu.showroom.carsPrepared);
    // Entries 1 to 3 had been built by the update; the empty entry 0 has nothing to release.
    EXPECT_EQ(w.builder.released.size(), 3u);

    menu.OnMessage(FlashCode("ebin"));
    menu.OnMessage(FlashCode("ebou"));
    // Leaving empties the cars but keeps the bank, so the second entry finds it loaded and only
    // fills the cars again.
    EXPECT_EQ(w.files.Reads(), 1u);
    EXPECT_EQ(menu.showroom.fills, 2);
    // Only this call gives up the bank and closes the interior.
    menu.ReleaseShowroom();
    EXPECT_FALSE(menu.showroom.IsLoaded());
    EXPECT_FALSE(menu.showroom.interior.IsOpen());
}

TEST(TradingShowroom, WithoutItsBankTheShowroomStaysUnloadedAndTriesAgain)
{
    ShowroomWorld w;
    TradingMenu menu;
    menu.OnMessage(FlashCode("ebin"));
    EXPECT_FALSE(menu.showroom.IsLoaded());
    // The fade and the cars still run.
    EXPECT_EQ(menu.showroom.parkedCars.Count(), 4);
    menu.OnMessage(FlashCode("ebou"));
    menu.OnMessage(FlashCode("ebin"));
    // A failed load is not remembered as done: each entry makes another attempt.
    EXPECT_EQ(menu.showroom.bankLoads, 2);
}

TEST(TradingShowroom, TheSelectedCarGoesIntoEntryZeroAndLeavesIt)
{
    ShowroomWorld w;
    w.world.Park(0, 4, 100);
    // Car 4 has colours 0 to 3, so 2 is a valid choice and differs from the default of 0.
    w.world.garage.slots[0].colourIndex = 2;
    FlashServicePlayer movie{livingfixture::MarketMovie()};
    screenfixture::ScreenInput input;
    TradingMenu menu;
    menu.BindMovie(movie.player, nullptr);
    menu.OnMessage(FlashCode("ebin"));
    movie.player->SetVariableInt((menu.sellCars.path + ":nb_lines").c_str(), 5);
    // Opening the list selects its first line, the car in slot 0, which "ebda" then puts on show.
    menu.sellCars.Open();
    menu.OnMessage(FlashCode("ebda"));
    SceneCar& cars = menu.showroom.parkedCars;
    EXPECT_EQ(cars.GetEntry(0).carId, 4);
    EXPECT_EQ(cars.GetEntry(0).colour, 2);
    // The entry refers to the showroom's own description of the car and not to a copy.
    EXPECT_EQ(cars.GetEntry(0).desc, &menu.showroom.shownCar);
    // Without a showroom bank nothing updates the cars: the clear waits for a built car.
    menu.OnMessage(FlashCode("ebdb"));
    EXPECT_EQ(cars.GetEntry(0).carId, 4);
    // Called directly in place of the menu's update, so that entry 0 gets its vehicle and can then
    // be cleared.
    cars.Update(0.1f);
    ASSERT_NE(cars.GetVehicle(0), nullptr);
    menu.OnMessage(FlashCode("ebdb"));
    EXPECT_EQ(cars.GetEntry(0).carId, -1);
    EXPECT_EQ(cars.GetVehicle(0), nullptr);
}

// The parked cars stand at the showroom interior's car places: entry i at place i, the first
// place for an entry beyond them, and the identity without places.
TEST(TradingShowroom, TheParkedCarsStandAtTheInteriorsCarPlaces)
{
    for (const int32_t placeCount : {0, 3}) {
        SCOPED_TRACE(placeCount);
        ShowroomWorld w;
        TradingMenu menu;
        menu.showroom.seedSource = [] { return 9u; };
        // The places stand at x 10, 20 and 30, all with z 2. They are added before "ebin" because
        // the entries take their placement when the cars are prepared.
        for (int32_t i = 0; i < placeCount; ++i) {
            InteriorPlace& place = menu.showroom.interior.places.emplace_back();
            place.world.row[3] = Vec4{10.0f * float(i + 1), 0.0f, 2.0f, 1.0f};
        }
        menu.OnMessage(FlashCode("ebin"));
        SceneCar& cars = menu.showroom.parkedCars;
        ASSERT_EQ(cars.Count(), 4);
        for (int32_t i = 0; i < 4; ++i) {
            // With three places the entries stand at x 10, 20, 30 and again 10, since entry 3 has
            // no place of its own. Without places all four stand at 0.
            const float x = placeCount == 0 ? 0.0f : 10.0f * float((i < placeCount ? i : 0) + 1);
            EXPECT_EQ(cars.GetEntry(i).placement.row[3].x, x) << i;
            EXPECT_EQ(cars.GetEntry(i).placement.row[3].z, placeCount == 0 ? 0.0f : 2.0f) << i;
        }
        menu.OnMessage(FlashCode("ebou"));
    }
}
