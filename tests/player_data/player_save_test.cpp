// The career file: its round trip, the refusals of the reader, the account checks, a file
// cut after the statistics, the trading that must not charge for nothing, and the bots the
// career has beaten, which the installed service lends the bot table.

#include "career_file_fixture.h"

#include "ai/ai_bot_manager.h"
#include "config/gs_config.h"
#include "database/database_fixture.h"
#include "game/scenaric/gs_scenaric.h"
#include "database/db_bot_row.h"
#include "player_data/player_defaults.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace {

using testsupport::CareerFileImage;
using testsupport::CareerFileSpec;

class PlayerSaveTest : public CareerFileTest {
protected:
    std::vector<uint8_t> WriteCareer(PlayerSave& save, const LocalPlayerData& common)
    {
        std::vector<uint8_t> buffer(PlayerSave::kBufferSize);
        const uint32_t length = save.Write(buffer.data(), uint32_t(buffer.size()), common);
        buffer.resize(length);
        return buffer;
    }
    LocalPlayerData Common(const char* nickname = "", const char* email = "")
    {
        LocalPlayerData common;
        common.Clear();
        std::strncpy(common.nickname, nickname, LocalPlayerData::kNicknameSize);
        std::strncpy(common.email, email, LocalPlayerData::kEmailSize);
        return common;
    }
};

TEST_F(PlayerSaveTest, ACareerWrittenAndReadBackEqualsItselfAndTheWritersBytes)
{
    CareerFileSpec spec;
    spec.saveCounter = 12;
    spec.nickname = "Ann";
    spec.email = "ann@example.org";
    spec.driver.name = "Ann";
    spec.driver.money = 123456;
    spec.driver.coupons = 7;
    spec.driver.distance = 88.5f;
    spec.driver.tutorialStep = 3;
    spec.garage = {{.carId = 117, .uniqueId = 1, .state = 0, .colour = 1, .rim = 0, .interior = 0, .house = 99}};
    spec.avatarStyle = 4;
    spec.misc = {{"Version", "2"}};
    spec.achievements.counters[0] = 5;
    spec.achievements.rewardCars[0] = 1030;
    spec.statistics.counters[2] = 9;
    spec.tutorial = {0, 0, 0, 41, 0, 0, 0, 42};
    spec.changeCounter = 6;
    const std::vector<uint8_t> image = CareerFileImage(spec, saveKey);
    const LocalPlayerData common = Common("Ann", "ann@example.org");

    // Enciphered as a file, deciphered as the load does.
    std::vector<uint8_t> file = image;
    file.resize((file.size() + 7) / 8 * 8);
    testsupport::EncipherSaveImage(file, saveKey);
    testsupport::DecipherSaveImage(file, saveKey);

    PlayerSave save;
    ASSERT_TRUE(save.Read(file.data(), uint32_t(file.size()), common));
    EXPECT_EQ(save.GetDriver().GetMoney(), 123456);
    EXPECT_EQ(save.GetDriver().GetCoupons(), 7);
    EXPECT_EQ(save.GetGarage().GetCount(), 1);
    EXPECT_EQ(save.nextCarId, 2u);
    EXPECT_EQ(save.GetAvatarSection().configuration.style, 4);
    EXPECT_EQ(save.GetAchievements().GetTuningPurchases(), 5u);
    EXPECT_TRUE(save.GetAchievements().IsRewardCarBought(1030));
    EXPECT_EQ(gCareerTutorialWords[0], 41u);
    EXPECT_EQ(GetSaveCounters().save, 12u);
    EXPECT_EQ(GetSaveCounters().change, 6u);

    const std::vector<uint8_t> written = WriteCareer(save, common);
    EXPECT_EQ(written, image);
    PlayerSave again;
    ASSERT_TRUE(again.Read(written.data(), uint32_t(written.size()), common));
    EXPECT_EQ(WriteCareer(again, common), image);
}

TEST_F(PlayerSaveTest, WrongVersionsAndAnotherAccountAreRefused)
{
    const LocalPlayerData common = Common("Ann");
    const struct {
        uint32_t version;
        const char* nickname;
        bool loads;
    } cases[] = {{92, "Ann", false}, {94, "Ann", false}, {93, "Anne", false}, {93, "Amn", false}, {93, "Ann", true}};
    for (const auto& c : cases) {
        CareerFileSpec spec;
        spec.version = c.version;
        spec.nickname = c.nickname;
        spec.tutorial = std::vector<uint8_t>(8, 0);
        const std::vector<uint8_t> image = CareerFileImage(spec, saveKey);
        PlayerSave save;
        EXPECT_EQ(save.Read(image.data(), uint32_t(image.size()), common), c.loads) << c.version << " " << c.nickname;
    }
    // A password CRC that a file holds is checked against the common data's password.
    CareerFileSpec spec;
    spec.nickname = "Ann";
    spec.password = "secret";
    spec.passwordCrc = true;
    spec.tutorial = std::vector<uint8_t>(8, 0);
    const std::vector<uint8_t> image = CareerFileImage(spec, saveKey);
    PlayerSave save;
    EXPECT_FALSE(save.Read(image.data(), uint32_t(image.size()), common));
    LocalPlayerData withPassword = common;
    std::strcpy(withPassword.password, "secret");
    EXPECT_TRUE(save.Read(image.data(), uint32_t(image.size()), withPassword));
}

TEST_F(PlayerSaveTest, EmptyAccountStringsStoreThreeZeroCrcsAndThePasswordIsNeverStored)
{
    PlayerSave save;
    save.NewGame(false);
    LocalPlayerData common = Common();
    std::vector<uint8_t> image = WriteCareer(save, common);
    ASSERT_GE(image.size(), 20u);
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 8, image.begin() + 20), std::vector<uint8_t>(12, 0));

    std::strcpy(common.password, "secret");
    std::strcpy(common.nickname, "Ann");
    image = WriteCareer(save, common);
    const uint32_t crc = testsupport::CareerAccountCrc("Ann");
    EXPECT_EQ(image[8], uint8_t(crc >> 24));
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 16, image.begin() + 20), std::vector<uint8_t>(4, 0));
}

TEST_F(PlayerSaveTest, AFileEndingAfterTheStatisticsLoadsWithChangeCounterZero)
{
    CareerFileSpec spec;
    spec.driver.money = 5000;
    spec.changeCounter = 9;
    spec.withChange = false;
    const std::vector<uint8_t> image = CareerFileImage(spec, saveKey);
    GetSaveCounters().change = 4;
    PlayerSave save;
    testsupport::StderrLog log;
    ASSERT_TRUE(save.Read(image.data(), uint32_t(image.size()), Common()));
    log.Stop();
    EXPECT_EQ(GetSaveCounters().change, 0u);
    EXPECT_EQ(save.GetDriver().GetMoney(), 5000);

    // Cut inside the statistics it is no career: its sections would read as zeros.
    std::vector<uint8_t> cut = image;
    cut.resize(cut.size() - 100);
    PlayerSave other;
    testsupport::StderrLog quiet;
    EXPECT_FALSE(other.Read(cut.data(), uint32_t(cut.size()), Common()));
}

TEST_F(PlayerSaveTest, BuyingIntoAnOccupiedSlotChargesNothing)
{
    GetCareerHooks().carPrice = [](uint32_t, int32_t, int32_t, int32_t) { return 30000.0f; };
    PlayerSave save;
    save.Activate();
    save.NewGame(false);
    save.GetGarage().slots[5].houseKey.Set64(77);
    CareerNoteCounter notes;
    save.GetGarage().AddNotifier(&notes);

    save.BuyCar(117, 5, 0, 0, 0);
    EXPECT_EQ(save.GetDriver().GetPendingMoney(), -30000);
    EXPECT_EQ(save.GetGarage().slots[5].GetCarId(), 117u);
    save.BuyCar(200, 5, 0, 0, 0);
    EXPECT_EQ(save.GetDriver().GetPendingMoney(), -30000);
    EXPECT_EQ(save.GetGarage().slots[5].GetCarId(), 117u);
    // The temporary slot buys nothing either; every call still tells the garage's observers.
    save.GetGarage().slots[Garage::kTemporarySlot].houseKey.Set64(Garage::kTemporaryKey);
    save.BuyCar(200, Garage::kTemporarySlot, 0, 0, 0);
    EXPECT_EQ(save.GetDriver().GetPendingMoney(), -30000);
    EXPECT_EQ(notes.messages, (std::vector<uint32_t>{1, 1, 1}));

    // Selling a car the garage does not have changes nothing and tells nobody.
    save.SellCar(12345);
    EXPECT_EQ(notes.messages.size(), 3u);
    save.SellCar(save.GetGarage().slots[5].serial);
    EXPECT_EQ(save.GetDriver().GetPendingMoney(), -15000);
    EXPECT_FALSE(save.GetGarage().slots[5].IsValid());
    save.GetGarage().RemoveNotifier(&notes);
    save.Deactivate();
}

TEST_F(PlayerSaveTest, ANewCareerWithStartDataTakesTheConfiguredMoney)
{
    const struct {
        bool quickStart;
        bool moneySet;
        int32_t money;
        int32_t coupons;
    } cases[] = {{true, false, 100000000, 200}, {true, true, 4242, 200}, {false, true, 200000, 0}};
    for (const auto& c : cases) {
        gLoginQuickStart = c.quickStart;
        gPlayerSaveDefaults.moneySet = c.moneySet;
        gPlayerSaveDefaults.money = 4242;
        PlayerSave save;
        save.NewGame(true);
        EXPECT_EQ(save.GetDriver().GetMoney(), c.money);
        EXPECT_EQ(save.GetDriver().GetCoupons(), c.coupons);
        EXPECT_EQ(save.nextCarId, 1u);
    }
    gLoginQuickStart = true;
    gPlayerSaveDefaults = PlayerSaveDefaults{};
}

TEST_F(PlayerSaveTest, TheBotsTheCareerHasBeatenBetNothingWhileTheServiceIsInstalled)
{
    std::vector<DbBotRow> rows(3);
    rows[1].categoryHash = 62373256u; // difficulty 0
    const AiBotTable table(&rows);
    // The install's reset, before the database counts its bots, marks every bot beaten; with
    // no career yet none counts as beaten.
    InstallService();
    EXPECT_EQ(table.MaxBet(0), 1000);
    // Three bots in the database: a new career has beaten none of them.
    GetAchievementWorld().botCount = [] { return 3u; };
    service->StartNewCareer(false);
    EXPECT_EQ(table.MaxBet(0), 1000);
    Career().GetAchievements().CountOfflineInstantWin(0);
    EXPECT_EQ(table.MaxBet(0), 0);
    EXPECT_EQ(table.MaxBet(1), 100);
    EXPECT_EQ(table.MaxBet(-1), 1000) << "out of range";
    service->Release();
    EXPECT_EQ(AiBotTable::botFlagged, nullptr);
    EXPECT_EQ(table.MaxBet(0), 1000);
}

// The install hands the scenario service the career's driver, and the configured start car
// (DEFAULTCARCONFIG) is the car a new career starts in: the first car of an empty garage, or
// the car of the garage's first place when the career starts with cars.
TEST_F(PlayerSaveTest, TheConfiguredStartCarIsANewCareersCarAndTheScenarioHoldsTheDriver)
{
    setenv("RUVANE_DATA_BANK_KEY", testsupport::kTestDataBankKeyHex, 1);
    FakeDatabaseHost host;
    host.PutMini(testsupport::BuildMiniDatabase(testsupport::kTestDataBankKey, true, true, true, true));
    GSDatabase database;
    database.SetHost(&host);
    ASSERT_TRUE(database.LoadDatabases("us", false));
    unsetenv("RUVANE_DATA_BANK_KEY");
    GSConfig config;
    // What the line "DEFAULTCARCONFIG Alpha Sample FR" sets.
    config.defaultCarConfig[0] = "Alpha";
    config.defaultCarConfig[1] = "Sample";
    config.defaultCarConfig[2] = "FR";

    InstallService();
    EXPECT_EQ(GSScenaric::GetPlayerDriver(), &Career().GetDriver());
    EXPECT_EQ(service->GetCurrentCarSlot(), nullptr) << "no career yet: no car";
    service->StartNewCareer(false);
    const GarageSlot* slot = service->GetCurrentCarSlot();
    ASSERT_NE(slot, nullptr);
    EXPECT_TRUE(slot->IsValid());
    EXPECT_EQ(slot->GetCarId(), 117u);
    EXPECT_EQ(Career().GetGarage().GetCount(), 1);

    // A career that already holds a car: that car becomes the configured one.
    Career().GetGarage().slots[0].SetCarId(1003);
    EXPECT_TRUE(service->ApplyConfiguredStartCar(true));
    EXPECT_EQ(service->GetCurrentCarSlot()->GetCarId(), 117u);
    EXPECT_EQ(Career().GetGarage().GetCount(), 1);

    // Names the database does not know change nothing.
    config.defaultCarConfig[1] = "Nothing";
    Career().GetGarage().slots[0].SetCarId(1003);
    EXPECT_FALSE(service->ApplyConfiguredStartCar(true));
    EXPECT_EQ(service->GetCurrentCarSlot()->GetCarId(), 1003u);
    service->Release();
    EXPECT_EQ(GSScenaric::GetPlayerDriver(), nullptr);
}

} // namespace
