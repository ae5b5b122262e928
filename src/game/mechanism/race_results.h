#pragma once
// What a finished run settles with the player: the money, statistics and records that the
// results of a mechanism pay into and read from. The player-data service keeps them; until
// it exists this ledger stands in its place.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

struct PlayerLedger {
    struct Record {
        int32_t score = 0;    // the saved cup or place
        float bestValue = 0;  // best time (seconds) or best speed (m/s)
        // The best times at each checkpoint (hundredths) or speeds at each radar (m/s x 1000).
        std::vector<uint32_t> checkpointTimes;
    };
    // Finished runs by game type and outcome.
    struct RunCount {
        int32_t won = 0;
        int32_t lost = 0;
    };

    int32_t money = 0;
    int32_t pendingMoney = 0;
    int32_t statistics[64] = {};
    bool savePending = false;
    // 1: miles per hour; else kilometres per hour.
    int32_t unitSetting = 0;
    std::map<uint64_t, Record> records;
    // A save asked for at once (the wager), on top of the pending one.
    bool saveNow = false;
    // Runs by game type (0xC0C0 solo ...), and how often the achievements were re-evaluated.
    std::map<int32_t, RunCount> runsByGameType;
    int32_t achievementEvaluations = 0;

    const std::vector<uint32_t>* CheckpointTimes(uint64_t key) const
    {
        const auto it = records.find(key);
        return it == records.end() || it->second.checkpointTimes.empty() ? nullptr : &it->second.checkpointTimes;
    }
};

// The ledger the mechanisms settle with (a process-wide stand-in by default).
PlayerLedger& MechanismLedger();
void SetMechanismLedger(PlayerLedger* ledger);

// Database text of table 0 by hash, null when missing (the database answers; tests give
// their own).
using MechanismTextSource = const char* (*)(uint32_t hash);
void SetMechanismTextSource(MechanismTextSource source);
const char* MechanismText(uint32_t hash);

// The money reward a result earns: -1 when nothing at all is written (a run with "NbIA" 1
// and a result other than 1), else the amount (0 = no payment).
int32_t ComputeMoneyReward(int32_t reward, int32_t result, bool onlyFirstPays);

// The speed unit's label of the database: mph with the imperial setting, else km/h.
const char* MechanismSpeedUnitText(bool imperial);

// A checkpoint gap: "- " or "+ " then, under a minute, seconds, a double quote and two-digit
// hundredths ("- 0\"83"), else the lap-time text ("+ 1'01\"25").
char* FormatCheckpointGap(char* out, size_t capacity, int32_t hundredths);
