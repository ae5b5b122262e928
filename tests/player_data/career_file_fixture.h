#pragma once
// The test base of the career file and the save contexts: a save key, fresh hooks, a fixed
// clock, a tutorial part of two words, and the player-data service installed over a
// savegame folder of its own with one active profile.

#include "career_fixture.h"

#include "core/ka_store.h"
#include "filesystem/block_decipher.h"
#include "player_data/achievements_data.h"
#include "player_data/enciphered_block.h"
#include "player_data/gs_player_data.h"
#include "player_data/local_player_data.h"
#include "player_data/player_save.h"
#include "player_data/save_game_manager.h"
#include "player_data/user_profile.h"
#include "support/save_writer.h"
#include "support/temp_dir.h"

#include <cstring>
#include <memory>

inline uint32_t gCareerTutorialWords[2] = {0, 0};

class CareerFileTest : public CareerRecordTest {
protected:
    CareerFileTest()
    {
        CareerTables& hooks = GetCareerHooks();
        hooks.saveTutorial = [](kaStore& store) {
            store.push_int(gCareerTutorialWords[0]);
            store.push_int(gCareerTutorialWords[1]);
        };
        hooks.loadTutorial = [](kaStore& store) {
            gCareerTutorialWords[0] = store.pop_uint();
            gCareerTutorialWords[1] = store.pop_uint();
        };
        gCareerTutorialWords[0] = gCareerTutorialWords[1] = 0;
        const XteaKey key = CurrentSaveBlockKey();
        std::memcpy(saveKey, key.k, sizeof saveKey);
        GetSaveCounters() = SaveCounters{};
        GetPlayerDataHooks() = PlayerDataHooks{};
        GetPlayerDataHooks().activeMode = [] { return gCareerMode; };
        GetAchievementHooks() = AchievementTables{};
        GetAchievementHooks().activeMode = [] { return gCareerMode; };
        GetAchievementWorld() = AchievementWorld{};
        gCareerMode = 1;
        gPlayerDataReady = false;
    }
    ~CareerFileTest() override
    {
        service.reset();
        SetSaveGameFolderFunction(nullptr);
        GetProfileList().Clear();
        GetPlayerDataHooks() = PlayerDataHooks{};
        GetAchievementHooks() = AchievementTables{};
        GetAchievementWorld() = AchievementWorld{};
        GetSaveCounters() = SaveCounters{};
        gPlayerDataReady = false;
        SaveGameManager::Init();
    }

    // The service installed, saves allowed, the profile "Ann" active in the test's folder.
    void InstallService()
    {
        const std::string root = folder.Path().string();
        SetSaveGameFolderFunction([root] { return root; });
        GetProfileList().Clear();
        GetProfileList().Add("Ann");
        GetProfileList().SetActive(ProfileList::KeyOf("Ann"));
        service = std::make_unique<GSPlayerData>();
        service->Init(nullptr);
        gPlayerDataReady = true;
        SaveGameManager::Init();
    }
    PlayerSave& Career() { return *service->GetSave(); }

    // A context of "Ann" holding the enciphered career and common data.
    void WriteContext(const std::string& context, const std::vector<uint8_t>& career, bool withCommon = true)
    {
        if (!career.empty()) {
            std::vector<uint8_t> image = career;
            image.resize((image.size() + 7) / 8 * 8);
            testsupport::EncipherSaveImage(image, saveKey);
            folder.WriteFile("Ann/" + context + "/playersave", image.data(), image.size());
        }
        if (withCommon) {
            LocalPlayerData common;
            common.Clear();
            std::vector<uint8_t> file;
            BuildCommonDataFile(common, file);
            folder.WriteFile("Ann/" + context + "/commondt.sav", file.data(), file.size());
        }
    }
    // A career file of a valid driver with the given counter and money.
    std::vector<uint8_t> CareerWith(uint32_t counter, int32_t money) const
    {
        testsupport::CareerFileSpec spec;
        spec.saveCounter = counter;
        spec.driver.money = money;
        spec.tutorial = std::vector<uint8_t>(8, 0);
        return testsupport::CareerFileImage(spec, saveKey);
    }

    static inline int32_t gCareerMode = 1;
    uint32_t saveKey[4] = {};
    testsupport::TempDir folder;
    std::unique_ptr<GSPlayerData> service;
};
