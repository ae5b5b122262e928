#pragma once
// What a finished run settles with the player: the money, statistics and records that the
// results of a mechanism pay into and read from, all of them the career's.

#include <cstddef>
#include <cstdint>
#include <vector>

class IPlayerData;

// The career the results settle with (the player data's; null without one): its driver's money,
// its statistics and rankings, the speed unit and the save requests.
IPlayerData* MechanismCareer();
// 1: miles per hour; else kilometres per hour.
bool MechanismImperialUnits();
// The best split words stored for a challenge, at most `count` (empty when there are none).
std::vector<uint32_t> MechanismStoredSplits(uint64_t key, size_t count);
// A save request of the player data (1 now, 2 pending); nothing without one.
void MechanismRequestSave(int32_t kind);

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
