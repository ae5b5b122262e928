// The two save contexts: which one a load takes, the fall-back when it does not load, the
// alternation of the writes, the counter's wrap, the save requests of the modes and the quit's.

#include "career_file_fixture.h"

#include "physics/vehicle/physics_vehicle.h"
#include "render/camera/gs_camera.h"
#include "support/camera_db_writer.h"
#include "support/camera_service_scope.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

class SaveContextTest : public CareerFileTest {
protected:
    bool Load()
    {
        service->stateFlags |= GSPlayerData::kFlagSavingEnabled;
        return service->LoadCareer();
    }
    // Serves one request as the engine's frame does.
    void SaveOnce()
    {
        service->RequestSave(1);
        SaveGameManager::Prepare();
        SaveGameManager::Write();
    }
    uint32_t CounterOf(const std::string& context)
    {
        const std::string bytes = folder.ReadFile("Ann/" + context + "/playersave");
        std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 8);
        testsupport::DecipherSaveImage(head, saveKey);
        return uint32_t(head[4]) << 24 | uint32_t(head[5]) << 16 | uint32_t(head[6]) << 8 | head[7];
    }
};

TEST_F(SaveContextTest, TheHigherCounterWinsAndEqualOnesGoToTheLaterContext)
{
    InstallService();
    const struct {
        uint32_t first, second;
        const char* loaded;
        int32_t money;
        const char* refusal;
    } cases[] = {
        {7, 3, "playersave", 1000, "  -NOT OK: not the right one (not the last one"},
        {7, 7, "playersave2", 2000, nullptr},
        {3, 9, "playersave2", 2000, nullptr},
    };
    for (const auto& c : cases) {
        WriteContext("playersave", CareerWith(c.first, 1000));
        WriteContext("playersave2", CareerWith(c.second, 2000));
        GetSaveCounters().save = 0;
        testsupport::StderrLog log;
        ASSERT_TRUE(Load()) << c.loaded;
        const std::string text = log.Stop();
        EXPECT_STREQ(GetSaveCounters().contextName, c.loaded);
        EXPECT_EQ(Career().GetDriver().GetMoney(), c.money);
        EXPECT_NE(text.find("  -SAVE GAME OK"), std::string::npos);
        if (c.refusal) {
            EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
        }
        EXPECT_EQ(service->GetLoadState(), GSPlayerData::kLoadDone);
    }
}

TEST_F(SaveContextTest, TwoSavesAfterALoadAlternateAndTheCounterWrapsToZero)
{
    InstallService();
    WriteContext("playersave", CareerWith(5, 1000));
    ASSERT_TRUE(Load());
    ASSERT_STREQ(GetSaveCounters().contextName, "playersave");

    SaveOnce();
    EXPECT_EQ(SaveGameManager::LastResult(), 1u);
    EXPECT_STREQ(GetSaveCounters().contextName, "playersave2");
    EXPECT_EQ(CounterOf("playersave2"), 6u);
    SaveOnce();
    EXPECT_STREQ(GetSaveCounters().contextName, "playersave");
    EXPECT_EQ(CounterOf("playersave"), 7u);
    EXPECT_FALSE(SaveGameManager::IsBusy());

    GetSaveCounters().save = 0xFFFFFFEEu;
    SaveOnce();
    EXPECT_EQ(CounterOf("playersave2"), 0u);
    // The wrapped context is older than the other one now: the next load takes that.
    GetSaveCounters().save = 0;
    ASSERT_TRUE(Load());
    EXPECT_STREQ(GetSaveCounters().contextName, "playersave");
}

TEST_F(SaveContextTest, WithoutARequestOrACareerNothingIsWritten)
{
    InstallService();
    // No request: nothing, however often the frame asks.
    for (int i = 0; i < 3; ++i) {
        SaveGameManager::Prepare();
        SaveGameManager::Write();
    }
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "Ann"));
    // A request without a career (no driver) waits; no lone common data is written either.
    service->RequestSave(1);
    SaveGameManager::Prepare();
    SaveGameManager::Write();
    EXPECT_TRUE(SaveGameManager::IsBusy());
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "Ann"));
}

TEST_F(SaveContextTest, TheQuitWritesTheCareerAsItIsOnceTheEngineExits)
{
    InstallService();
    WriteContext("playersave", CareerWith(5, 1000));
    ASSERT_TRUE(Load());
    GetPlayerDataHooks().exiting = [] { return true; };
    // The quit's frame: its image was made before the frame's play, its write is refused.
    service->RequestSave(1);
    SaveGameManager::Prepare();
    Career().GetDriver().SetMoney(1500);
    SaveGameManager::Write();
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "Ann/playersave2"));

    // Saving switched off (the login mode): the quit writes nothing.
    service->stateFlags &= uint8_t(~GSPlayerData::kFlagSavingEnabled);
    service->SaveBeforeExit();
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "Ann/playersave2"));

    service->stateFlags |= GSPlayerData::kFlagSavingEnabled;
    service->SaveBeforeExit();
    EXPECT_EQ(SaveGameManager::LastResult(), 1u);
    EXPECT_FALSE(SaveGameManager::IsBusy());
    // The refused image gave its counter back: the quit's save is the next one after the load.
    EXPECT_EQ(CounterOf("playersave2"), 6u);
    GetSaveCounters().save = 0;
    ASSERT_TRUE(Load());
    EXPECT_STREQ(GetSaveCounters().contextName, "playersave2");
    EXPECT_EQ(Career().GetDriver().GetMoney(), 1500);
}

TEST_F(SaveContextTest, ACommonDataOnlyProfileStartsANewCareerAndNeverBeatsACareer)
{
    InstallService();
    WriteContext("playersave", {}, true);
    EXPECT_FALSE(Load());
    EXPECT_EQ(service->GetLoadState(), GSPlayerData::kLoadFailed);
    EXPECT_EQ(service->GetCurrentCarSlot(), nullptr);

    // A readable career in the other context wins over the later common-data-only one.
    std::filesystem::remove_all(folder.Path() / "Ann");
    WriteContext("playersave", CareerWith(4, 1500));
    WriteContext("playersave2", {}, true);
    ASSERT_TRUE(Load());
    EXPECT_STREQ(GetSaveCounters().contextName, "playersave");
    EXPECT_EQ(Career().GetDriver().GetMoney(), 1500);
}

TEST_F(SaveContextTest, ACutNewerCareerFallsBackToTheOtherContext)
{
    InstallService();
    WriteContext("playersave", CareerWith(4, 1500));
    std::vector<uint8_t> newer = CareerWith(5, 9000);
    newer.resize(newer.size() / 2);
    WriteContext("playersave2", newer);
    testsupport::StderrLog log;
    ASSERT_TRUE(Load());
    const std::string text = log.Stop();
    EXPECT_STREQ(GetSaveCounters().contextName, "playersave");
    EXPECT_EQ(Career().GetDriver().GetMoney(), 1500);
    EXPECT_EQ(GetSaveCounters().save, 4u);
    EXPECT_NE(text.find("Save context 'playersave2' does not load; trying 'playersave'"), std::string::npos) << text;
    // The next save goes over the broken one.
    Career().GetDriver().SetMoney(1600);
    SaveOnce();
    EXPECT_STREQ(GetSaveCounters().contextName, "playersave2");
    EXPECT_EQ(CounterOf("playersave2"), 5u);
}

TEST_F(SaveContextTest, FlushRequestsFollowTheGameMode)
{
    InstallService();
    service->StartNewCareer(false);
    EXPECT_NE(service->GetCurrentCarSlot(), nullptr);
    const struct {
        int32_t mode;
        bool saves;
    } cases[] = {{24, false}, {18, false}, {11, false}, {11, true}, {1, true}};
    for (const auto& c : cases) {
        gCareerMode = c.mode;
        service->RequestSave(2);
        const bool busyBefore = SaveGameManager::IsBusy();
        service->RequestSave(3);
        EXPECT_EQ(SaveGameManager::IsBusy() && !busyBefore, c.saves) << c.mode;
        EXPECT_FALSE(service->IsSavePending()) << c.mode;
        SaveGameManager::Prepare();
        SaveGameManager::Write();
    }
    // A flush without a pending request, and any request while the ready switch is clear, do
    // nothing.
    gCareerMode = 1;
    service->RequestSave(3);
    EXPECT_FALSE(SaveGameManager::IsBusy());
    gPlayerDataReady = false;
    EXPECT_EQ(service->RequestSave(1), 0);
    EXPECT_FALSE(SaveGameManager::IsBusy());
}

TEST_F(SaveContextTest, AFreshSaveHasNoCurrentCarSlot)
{
    InstallService();
    EXPECT_EQ(service->GetCurrentCarSlot(), nullptr);
    EXPECT_EQ(gpPlayerData, service.get());
}

} // namespace

namespace {

TEST_F(SaveContextTest, AnotherProfilesCommonDataIsReadWithoutSwitchingProfiles)
{
    InstallService();
    GetProfileList().Add("Bob");
    GetProfileList().SetActive(ProfileList::KeyOf("Ann"));
    LocalPlayerData bob;
    bob.Clear();
    std::strcpy(bob.nickname, "Bobby");
    std::vector<uint8_t> file;
    ASSERT_TRUE(BuildCommonDataFile(bob, file));
    folder.WriteFile("Bob/playersave2/commondt.sav", file.data(), file.size());
    GetSaveCounters().save = 9;

    LocalPlayerData read;
    read.Clear();
    EXPECT_TRUE(service->ReadProfileCommonData(ProfileList::KeyOf("Bob"), &read));
    EXPECT_STREQ(read.nickname, "Bobby");
    EXPECT_EQ(GetProfileList().ActiveName(), "Ann");
    EXPECT_EQ(GetSaveCounters().save, 9u);
    EXPECT_STREQ(service->GetCommonData().nickname, "");
    EXPECT_FALSE(service->ReadProfileCommonData(ProfileList::KeyOf("Ann"), &read));
}

} // namespace

namespace {

// The saved camera view becomes current where the cycle holds it last; a view the cycle does
// not hold leaves the cycle where it stands.
TEST_F(SaveContextTest, AProfilesSavedViewTakesTheLastPlaceOfTheCycleThatHoldsIt)
{
    InstallService();
    GetProfileList().Add("Bob");
    GetProfileList().SetActive(ProfileList::KeyOf("Ann"));
    const struct {
        int32_t view;
        uint32_t position;
    } cases[] = {{21, 3u}, {99, 3u}, {20, 0u}};
    // Written before the camera exists: a write takes the camera's current view.
    std::vector<std::vector<uint8_t>> files;
    for (const auto& c : cases) {
        LocalPlayerData saved;
        saved.Clear();
        saved.cameraViewId = c.view;
        ASSERT_TRUE(BuildCommonDataFile(saved, files.emplace_back()));
    }
    testsupport::CameraServiceScope camera;
    {
        testsupport::StderrLog quiet; // no file service: the built-ins alone
        camera->Init(nullptr);
    }
    testsupport::CameraDbSpec spec;
    spec.cycle = {20, 21, 22, 21};
    spec.groups = {{9997, 0, {}}, {9998, std::nullopt, {}}};
    for (const int32_t type : {20, 21, 22}) {
        testsupport::CameraRecordSpec record;
        record.type = type;
        record.name = "VIEW" + std::to_string(type);
        spec.groups[1].cameras.push_back(record);
    }
    const std::vector<uint8_t> cameras = testsupport::WriteCameraDb(spec);
    ASSERT_TRUE(camera->UseDatabase(cameras.data(), cameras.size()));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        folder.WriteFile("Bob/playersave2/commondt.sav", files[i].data(), files[i].size());
        GetSaveCounters().save = 9;
        ASSERT_TRUE(service->ReadProfileCommonData(ProfileList::KeyOf("Bob"), nullptr)) << c.view;
        EXPECT_EQ(camera->viewIndex, c.position) << c.view;
    }
    camera->Release();
}

TEST_F(SaveContextTest, AContextWithoutACareerImageIsNotWrittenAtAll)
{
    InstallService();
    service->StartNewCareer(false);
    // No image prepared (as when the career does not fit its buffer): not even the common data.
    EXPECT_FALSE(WriteSaveContext("playersave"));
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "Ann/playersave/commondt.sav"));
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "Ann/playersave/playersave"));
}

TEST_F(SaveContextTest, TheDrivingOptionsFollowTheCommonDataAndTheVehicleKind)
{
    InstallService();
    LocalPlayerData& common = service->GetCommonData();
    common.padSensitivity = 0.25f;
    common.barSensitivity = 0.75f;
    common.wheel = false;
    common.autoClutch = false;
    common.drivingAidLevel = 2;
    VehicleDrivingOptions options;
    service->FillDrivingOptions(options, false);
    EXPECT_FLOAT_EQ(options.steerSensitivity, 0.25f);
    EXPECT_FLOAT_EQ(options.steerLinearity, 0.0f); // only with a wheel
    EXPECT_TRUE(options.clutchPedal);
    EXPECT_EQ(options.helpLevel, 2);
    service->FillDrivingOptions(options, true);
    EXPECT_FLOAT_EQ(options.steerSensitivity, 0.75f);
}

} // namespace
