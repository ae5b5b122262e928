// The showroom: the random cars' choice from a seed, the bank read once a visit, the parked
// cars filled on every entry and released on every exit, the shown car, and the weather.
#include "game/gm_scene.h"
#include "game/living/trading_menu.h"
#include "game/living/trading_showroom.h"
#include "game/vehicle/bank_vehicle.h"
#include "living_fixture.h"
#include "support/bnk_writer.h"
#include "support/memory_bank_files.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

class ShowroomBankFiles : public VehicleBankFiles {
public:
    testsupport::MemoryBankFiles files;
    BankFileSource* Source() override { return &files; }
    BankBootSource* Boot() override { return nullptr; }
    bool BootFirst() override { return false; }
    std::string Root() override { return "EURO/BNK/"; }
    bool Exists(const std::string& path) override { return files.files.count(path) != 0; }
    void WaitAllRequests() override { files.CompleteAll(); }
    size_t Reads() const
    {
        size_t n = 0;
        for (const std::string& p : files.requested)
            n += p == "EURO/BNK/Interior/IEtrade.bnk";
        return n;
    }
};

struct ShowroomWorld {
    livingfixture::TradeWorld world;
    ShowroomBankFiles files;
    std::string weather = "LIVING";
    std::vector<std::string> weathers;

    ShowroomWorld()
    {
        SetVehicleBankFiles(&files);
        GetSceneWeatherHooks().setConfig = [this](const char* name) {
            weather = name;
            weathers.push_back(name);
        };
        GetSceneWeatherHooks().currentConfig = [this] { return weather.c_str(); };
        for (uint32_t id = 1; id <= 6; ++id) {
            livingfixture::FakeCar& car = world.AddCar(id, "Car", 1000.0f);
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
        SetVehicleBankFiles(nullptr);
        GetSceneWeatherHooks() = SceneWeatherHooks{};
    }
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
            EXPECT_LT(a[i].colour, int32_t(a[i].carId));
            EXPECT_LT(a[i].rim, 2);
            EXPECT_LT(a[i].interior, 3);
            ids.insert(a[i].carId);
        }
        EXPECT_EQ(ids.size(), 3u) << seed;
    }
    // The first step of the generator: x = seed * 2147001325 + 715136305, row (x mod 6) + 1.
    const uint32_t x = 0u * 2147001325u + 715136305u;
    EXPECT_EQ(FillRandomCars(0)[0].carId, x % 6 + 1);
}

TEST(TradingShowroom, WithTwoQualifyingRowsTheFillEndsWithTwoCars)
{
    ShowroomWorld w;
    for (uint32_t id = 3; id <= 6; ++id)
        w.world.cars[id].facts.enabled = false;
    const std::vector<ShowroomCarChoice> cars = FillRandomCars(77);
    ASSERT_EQ(cars.size(), 2u);
    EXPECT_NE(cars[0].carId, cars[1].carId);
    for (uint32_t id = 1; id <= 2; ++id)
        w.world.cars[id].facts.enabled = false;
    EXPECT_TRUE(FillRandomCars(77).empty());
}

TEST(TradingShowroom, TwoVisitsReadTheBankOnceAndFillTheCarsTwice)
{
    ShowroomWorld w;
    w.AddBank();
    FlashServicePlayer movie{livingfixture::MarketMovie()};
    TradingMenu menu;
    menu.BindMovie(movie.player, nullptr);
    menu.showroom.seedSource = [] { return 5u; };
    EXPECT_TRUE(menu.OnMessage(FlashCode("ebin")));
    EXPECT_TRUE(menu.showroom.IsLoaded());
    EXPECT_EQ(menu.showroom.parkedCars.Count(), 4u);
    EXPECT_TRUE(menu.showroom.parkedCars.prepared);
    EXPECT_EQ(w.weather, "IETRADE");
    EXPECT_EQ(movie.Text("/:NoBikeTrade"), "1");
    // Entry 0 waits for the shown car; the others hold the random cars.
    EXPECT_FALSE(menu.showroom.parkedCars.entries[0].car.IsValid());
    EXPECT_EQ(menu.showroom.parkedCars.entries[1].car.GetCarId(), FillRandomCars(5)[0].carId);
    menu.OnMessage(FlashCode("phin"));
    EXPECT_TRUE(menu.showroom.parkedCars.entries[0].visible);
    EXPECT_FALSE(menu.showroom.parkedCars.entries[3].visible);
    menu.OnMessage(FlashCode("phou"));
    EXPECT_TRUE(menu.showroom.parkedCars.entries[3].visible);

    w.weather = "RAIN"; // a change while inside is not what comes back
    EXPECT_TRUE(menu.OnMessage(FlashCode("ebou")));
    EXPECT_EQ(w.weather, "LIVING");
    EXPECT_EQ(menu.showroom.parkedCars.Count(), 0u);
    EXPECT_FALSE(menu.showroom.parkedCars.prepared);

    menu.OnMessage(FlashCode("ebin"));
    menu.OnMessage(FlashCode("ebou"));
    EXPECT_EQ(w.files.Reads(), 1u);
    EXPECT_EQ(menu.showroom.parkedCars.fills, 2);
    menu.ReleaseShowroom();
    EXPECT_FALSE(menu.showroom.IsLoaded());
}

TEST(TradingShowroom, WithoutItsBankTheShowroomStaysUnloadedAndTriesAgain)
{
    ShowroomWorld w;
    TradingMenu menu;
    menu.OnMessage(FlashCode("ebin"));
    EXPECT_FALSE(menu.showroom.IsLoaded());
    // The fade and the cars still run.
    EXPECT_EQ(menu.showroom.parkedCars.Count(), 4u);
    menu.OnMessage(FlashCode("ebou"));
    menu.OnMessage(FlashCode("ebin"));
    EXPECT_EQ(menu.showroom.bankLoads, 2);
}

TEST(TradingShowroom, TheSelectedCarGoesIntoEntryZeroAndLeavesIt)
{
    ShowroomWorld w;
    w.world.Park(0, 4, 100);
    w.world.garage.slots[0].colourIndex = 2;
    FlashServicePlayer movie{livingfixture::MarketMovie()};
    screenfixture::ScreenInput input;
    TradingMenu menu;
    menu.BindMovie(movie.player, nullptr);
    menu.OnMessage(FlashCode("ebin"));
    movie.player->SetVariableInt((menu.sellCars.path + ":nb_lines").c_str(), 5);
    menu.sellCars.Open();
    menu.OnMessage(FlashCode("ebda"));
    const CarDesc& shown = menu.showroom.parkedCars.entries[0].car;
    EXPECT_EQ(shown.GetCarId(), 4u);
    EXPECT_EQ(shown.colourIndex, 2);
    EXPECT_TRUE(menu.showroom.parkedCars.HasVehicle(0));
    menu.OnMessage(FlashCode("ebdb"));
    EXPECT_FALSE(menu.showroom.parkedCars.entries[0].car.IsValid());
}
