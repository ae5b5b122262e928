// The after-market logic on the mini database: the shop's packs for the player's car, the
// brand page (brands of the shop's packs, the player's brand matched through a stage target)
// and the preview of a stage that changes the model; and a dealer's list from its shop row.
#include "database/gs_database.h"
#include "flash/flash_entity.h"
#include "game/shop/gm_shop.h"
#include "game/shop/shop_logic.h"
#include "player_data/player_save.h"
#include "support/db_writer.h"
#include "support/flash_movies.h"
#include "support/flash_test_player.h"
#include "support/log_capture.h"
#include "support/xtea_cipher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace {

class TuningDatabaseHost : public DatabaseHost {
public:
    std::string ResourceRoot() override { return "EURO/BNK/"; }
    bool LoadFile(const std::string& path, std::vector<uint8_t>& out) override
    {
        auto it = files.find(path);
        if (it == files.end())
            return false;
        out = it->second;
        return true;
    }
    bool Exists(const std::string&) override { return true; }
    void EnumerateContext() override {}
    std::string LanguageCode() override { return "us"; }
    void SetLanguageCode(const std::string&) override {}
    std::map<std::string, std::vector<uint8_t>> files;
};

PlayerSave* gTuningCareer = nullptr;
IPlayerData* TuningCareer() { return gTuningCareer; }

class TuningShopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("RUVANE_DATA_BANK_KEY", testsupport::kTestDataBankKeyHex, 1);
        const testsupport::MiniDatabase mini = testsupport::BuildMiniDatabase(testsupport::kTestDataBankKey);
        host.files["EURO/BNK/DataBase/DB.bnk"] = mini.tableBank;
        for (const auto& [code, bank] : mini.stringBanks)
            host.files["EURO/BNK/DataBase/DB_" + code + ".bnk"] = bank;
        db.SetHost(&host);
        ASSERT_TRUE(db.LoadDatabases("us", false));
        saved = std::exchange(gpDatabase, &db);
        gTuningCareer = &career;
        ShopServices services;
        services.career = &TuningCareer;
        GetShopServices() = services;
        shop.useOverrides = true;
        shop.shopRowOverride = db.Row(kDbCarShops, 0);
        shop.SetMovie(movie.player);
        tuning.owner = &shop;
        tuning.movie = movie.player;
    }
    void TearDown() override
    {
        GetShopServices() = {};
        gTuningCareer = nullptr;
        gpDatabase = saved;
        unsetenv("RUVANE_DATA_BANK_KEY");
    }
    // Each car the player drives takes a garage place of its own.
    void DriveCar(uint32_t carId)
    {
        career.GetGarage().slots[nextPlace].Assign(carId, 0, 0, 0, 5 + nextPlace);
        career.GetDriver().currentCar = nextPlace++;
    }
    uint16_t nextPlace = 0;
    std::string Text(const char* path)
    {
        char text[128] = {};
        return movie.player->GetVariableText(path, text, sizeof text) ? text : "(none)";
    }

    TuningDatabaseHost host;
    GSDatabase db;
    GSDatabase* saved = nullptr;
    PlayerSave career;
    testsupport::FlashTestPlayer movie{testsupport::FlashEmptyMovie()};
    GMShop shop;
    ShopLogicTuning tuning;
};

} // namespace

TEST_F(TuningShopTest, TheBrandPageListsThePacksBrandsAndMatchesThroughAStageTarget)
{
    DriveCar(1001);
    ASSERT_TRUE(tuning.OnFlashMessage(FlashCode("afmk"), movie.player));
    EXPECT_EQ(movie.player->GetVariableInt("/:nb_Brands"), 2);
    EXPECT_EQ(Text("/:Brand1_name"), "Alpha");
    EXPECT_EQ(Text("/:Brand2_name"), "Bravo");
    EXPECT_EQ(Text("/:Brand3_name"), " ");
    EXPECT_EQ(Text("/:Brand8_name"), " ");
    // The last matching pack is Bravo's: its first stage turns it into an Alpha.
    EXPECT_EQ(movie.player->GetVariableInt("/:BrandMatch"), 2);
    // Only the first pack holds the player's car.
    EXPECT_EQ(movie.player->GetVariableInt("/:nb_Manufacts"), 1);
    EXPECT_EQ(tuning.FindPack(0), db.Row(kDbCarPacks, 0));
    EXPECT_EQ(tuning.FindPack(1), nullptr);

    DriveCar(1003);
    EXPECT_EQ(tuning.FindPack(0), db.Row(kDbCarPacks, 0));
    EXPECT_EQ(tuning.FindPack(1), db.Row(kDbCarPacks, 1));
}

TEST_F(TuningShopTest, AStageOfAnotherModelPreviewsThatModel)
{
    DriveCar(1001);
    shop.GetCarousel().AddCar(1001, 0, 0, 0);
    movie.player->SetVariableInt("/:WhatManuf", 1);
    movie.player->SetVariableInt("/:newUpgrade", 1);
    ASSERT_TRUE(tuning.OnFlashMessage(FlashCode("eupg"), movie.player));
    EXPECT_EQ(movie.player->GetVariableInt("/:model_change"), 1);
    EXPECT_EQ(tuning.preview.GetCarId(), 1002u);
    // A level outside 1..3 previews nothing.
    movie.player->SetVariableInt("/:model_change", 7);
    movie.player->SetVariableInt("/:newUpgrade", 4);
    tuning.OnFlashMessage(FlashCode("eupg"), movie.player);
    EXPECT_EQ(movie.player->GetVariableInt("/:model_change"), 7);
    // Without a pack the money never falls short.
    movie.player->SetVariableInt("/:WhatManuf", 5);
    tuning.OnFlashMessage(FlashCode("evmo"), movie.player);
    EXPECT_EQ(movie.player->GetVariableInt("/:EnoughMoney"), 1);
}

TEST_F(TuningShopTest, AStageWhoseTargetIsThePlaceholderBrandInstallsAKitOnTheSameModel)
{
    // The second pack's second stage targets the placeholder brand's car; give that stage a
    // real kit (the first pack's first one) in the loaded rows.
    auto* pack = const_cast<uint8_t*>(db.Row(kDbCarPacks, 1));
    const uint8_t* kitSource = db.Row(kDbCarPacks, 0);
    ASSERT_NE(pack, nullptr);
    ASSERT_NE(kitSource, nullptr);
    ASSERT_TRUE(db.IsBrandPlaceholder(db.FindCar(1004)));
    std::memcpy(pack + 32 + 40, kitSource + 32, sizeof(void*));

    DriveCar(1003);
    shop.GetCarousel().AddCar(1003, 0, 0, 0);
    ASSERT_EQ(tuning.FindPack(1), pack);
    movie.player->SetVariableInt("/:WhatManuf", 2);
    movie.player->SetVariableInt("/:newUpgrade", 2);
    movie.player->SetVariableInt("/:model_change", 7);
    ASSERT_TRUE(tuning.OnFlashMessage(FlashCode("eupg"), movie.player));
    EXPECT_EQ(movie.player->GetVariableInt("/:model_change"), 0);
    EXPECT_EQ(tuning.preview.GetCarId(), 1003u) << "the kit goes on the player's own model";
}

TEST_F(TuningShopTest, ADealerOfAShopRowListsItsUsableCarsAndTakesReservationsForARareOne)
{
    // The north shop: 1001, 1002, 1003, the placeholder-brand 1004, the disabled 1005, then
    // 1001 in its other ten slots.
    ShopLogicDealer dealer;
    dealer.owner = &shop;
    int32_t ids[128];
    testsupport::StderrLog capture;
    ASSERT_TRUE(dealer.GetCarList(ids));
    const int32_t expected[16] = {1001, 1002, 1003, -1, -1, 1001, 1001, 1001, 1001, 1001, 1001, 1001, 1001, 1001, 1001, -1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(ids[i], expected[i]) << "slot " << i;
    EXPECT_EQ(ids[127], -1);
    EXPECT_FALSE(dealer.IsReservationShop()) << "no car rarer than 1";

    // A rare car in the row makes the shop take reservations.
    auto* coupe = const_cast<VehicleEntry*>(db.FindVehicle(1003));
    ASSERT_NE(coupe, nullptr);
    const float saved = std::exchange(coupe->value408, 0.5f);
    ASSERT_TRUE(dealer.GetCarList(ids));
    EXPECT_TRUE(dealer.IsReservationShop());
    coupe->value408 = saved;
    // The shop row's list is reported at each call.
    const std::string log = capture.Stop();
    size_t reports = 0;
    for (size_t at = log.find("Assertion failure: 'false && \"UNIMPLEMENTED\"'"); at != std::string::npos;
         at = log.find("Assertion failure: 'false && \"UNIMPLEMENTED\"'", at + 1))
        ++reports;
    EXPECT_EQ(reports, 2u) << log;
}
