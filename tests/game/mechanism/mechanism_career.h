#pragma once
// The career a mechanism test settles with: the player-data service installed, a new career
// with no money and metric units, and saves allowed (they are only requested: nothing is
// written). The latest scope is the one the mechanisms see.

#include "player_data/gs_player_data.h"
#include "player_data/local_player_data.h"
#include "player_data/player_save.h"
#include "player_data/save_game_manager.h"

class MechanismCareerScope {
public:
    MechanismCareerScope()
    {
        SaveGameManager::Init();
        gpPlayerData = &service;
        service.Init(nullptr);
        service.GetCommonData().imperialUnits = 0;
        gPlayerDataReady = true;
        service.StartNewCareer(false);
        Career().GetDriver().SetMoney(0);
    }
    ~MechanismCareerScope()
    {
        gPlayerDataReady = previous != nullptr;
        SaveGameManager::Init();
        gpPlayerData = previous;
    }
    MechanismCareerScope(const MechanismCareerScope&) = delete;
    MechanismCareerScope& operator=(const MechanismCareerScope&) = delete;

    IPlayerData& Career() { return *service.Get(); }
    int32_t Stat(uint32_t counter) { return int32_t(Career().GetStatistics().GetCounter(counter)); }
    int32_t Pending() { return Career().GetDriver().GetPendingMoney(); }
    // Whether a record of the challenge was kept.
    bool HasRecord(uint64_t key) { return Career().GetRanking().GetScore(key) != -1; }

private:
    // Taken before the service publishes itself.
    GSPlayerData* previous = gpPlayerData;

public:
    GSPlayerData service;
};
