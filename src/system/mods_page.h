#pragma once
// The mods page of the system's own options menu: a check box per mod pack with an info panel
// on the selected one. Changes only mark the mod manager's state; accepting writes "mods.ini"
// and reloads the databases, backing out restores the states the packs had at opening.

#include "system/options_pages.h"

#include <string>
#include <vector>

class OptionsList;
struct ModRecord;

struct ModStateSnapshot {
    struct Record {
        std::string folder;
        bool enabled = false;
    };
    std::vector<Record> records;
};

void OpenModsPage(ModStateSnapshot& snapshot, OptionsList& list);
OptionsPage BuildModsPage();
std::vector<OptionsDetail> BuildModInfo(const ModRecord& pack);
void ApplyModsPage();
void RevertModsPage(const ModStateSnapshot& snapshot);
