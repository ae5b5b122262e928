#pragma once
// What a finished run settles with the player: the money, statistics and records that the
// results of a mechanism pay into and read from. The player-data service keeps them; until
// it exists this ledger stands in its place.

#include <cstdint>
#include <map>

struct PlayerLedger {
    struct Record {
        int32_t score = 0;    // the saved cup or place
        float bestValue = 0;  // best time (seconds) or best speed (m/s)
    };

    int32_t money = 0;
    int32_t pendingMoney = 0;
    int32_t statistics[64] = {};
    bool savePending = false;
    // 1: miles per hour; else kilometres per hour.
    int32_t unitSetting = 0;
    std::map<uint64_t, Record> records;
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
