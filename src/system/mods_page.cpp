/*
 * Turns the mod manager's packs into one options page of check boxes and supplies the callbacks
 * that end it. OpenModsPage records which packs are enabled, then hands the page to the option
 * list: accepting saves the state and reloads the databases, backing out puts the recorded states
 * back. Ticking a box changes the manager at once, so the snapshot must be taken before the list
 * opens.
 */
#include "system/mods_page.h"

#include "database/db_mod_table.h"
#include "database/gs_database.h"
#include "database/port_strings.h"
#include "filesystem/gs_file.h"
#include "filesystem/mod_installer.h"
#include "filesystem/mod_manager.h"
#include "flash/audio/flash_sounds.h"
#include "flash/gs_flash.h"
#include "player_data/gs_player_data.h"
#include "system/options_list.h"

#include <memory>

namespace {

const char* ModsLanguageCode()
{
    return gpPlayerData ? gpPlayerData->GetLanguageCode() : "us";
}

} // namespace

// Path and state come first, then the optional lines, then what the pack's tables add. Built-in is
// tested before enabled, so it hides the enabled flag.
std::vector<OptionsDetail> BuildModInfo(const ModRecord& pack)
{
    std::vector<OptionsDetail> lines;
    // The path is kept as UTF-8 and shown as it is.
    lines.push_back({pack.folderPath, GetPortString(pack.Has(ModRecord::kBuiltIn) ? PS_BuiltIn
                                                    : pack.Has(ModRecord::kEnabled) ? PS_Enabled
                                                                                    : PS_Disabled)});
    if (pack.entries != 0)
        lines.push_back({GetPortString(PS_Files), std::to_string(pack.entries)});
    if (pack.Has(ModRecord::kMounted))
        lines.push_back({GetPortString(PS_MountedOnMap), std::to_string(pack.mapSlot)});
    if (!pack.reason.empty())
        lines.push_back({GetPortString(PS_Status), pack.reason});
    // A table with both rows and strings gives two lines under the same name; 12 rows show as "+12
    // " and the word for rows.
    for (const DbModTable& table : GetXmlInstaller().ModTables()) {
        if (table.packPath != pack.folderPath)
            continue;
        if (!table.rows.empty())
            lines.push_back({table.tableName, "+" + std::to_string(table.rows.size()) + " " + GetPortString(PS_Rows)});
        if (!table.strings.empty())
            lines.push_back(
                {table.tableName, "+" + std::to_string(table.strings.size()) + " " + GetPortString(PS_Strings)});
    }
    return lines;
}

OptionsPage BuildModsPage()
{
    OptionsPage page;
    page.title = GetPortString(PS_Mods);
    page.hasInfoPanel = true;
    // Maps an entry's index to its pack name; shared because getInfo, which holds it, outlives
    // this function.
    auto folders = std::make_shared<std::vector<std::string>>();
    for (const ModRecord& pack : GetModManager().Packs()) {
        const std::string folder = pack.name;
        folders->push_back(folder);
        OptionsEntry entry;
        entry.kind = OptionsEntryKind::CheckBox;
        // The callbacks capture the name and look the record up on each call, so they hold no
        // pointer into the manager's pack list.
        entry.getLabel = [folder] {
            const ModRecord* found = GetModManager().FindByName(folder.c_str());
            return found ? GetPackDisplayName(*found, ModsLanguageCode()) : folder;
        };
        entry.getOn = [folder] {
            const ModRecord* found = GetModManager().FindByName(folder.c_str());
            return found && found->Has(ModRecord::kEnabled);
        };
        // The direction is ignored: either one flips the box. For a built-in or missing pack only
        // the refusal sound plays.
        entry.onChange = [folder](int) {
            ModRecord* found = GetModManager().FindByName(folder.c_str());
            if (found && !found->Has(ModRecord::kBuiltIn)) {
                GetModManager().SetEnabled(folder.c_str(), !found->Has(ModRecord::kEnabled));
                return;
            }
            if (gpFlashSounds)
                gpFlashSounds->PlayMessageSound("wrong", false);
        };
        page.entries.push_back(std::move(entry));
    }
    page.getInfo = [folders](int index) {
        if (index < 0 || size_t(index) >= folders->size())
            return std::vector<OptionsDetail>();
        const ModRecord* pack = GetModManager().FindByName((*folders)[size_t(index)].c_str());
        return pack ? BuildModInfo(*pack) : std::vector<OptionsDetail>();
    };
    return page;
}

void ApplyModsPage()
{
    ModManager& manager = GetModManager();
    if (!manager.IsDirty())
        return;
    manager.SaveState();
    if (gpDatabase && gpPlayerData) {
        gpDatabase->DropStringLists(true);
        gpDatabase->LoadDatabases(gpPlayerData->GetLanguageCode(), true);
        // Refreshed last, once the databases have been loaded again.
        if (gpFlash)
            gpFlash->RefreshDatabaseStrings();
    } else if (gpFile) {
        gpFile->EnumerateContext(0);
    }
}

void RevertModsPage(const ModStateSnapshot& snapshot)
{
    ModManager& manager = GetModManager();
    for (const ModStateSnapshot::Record& record : snapshot.records)
        if (manager.IsEnabled(record.folder.c_str()) != record.enabled)
            manager.SetEnabled(record.folder.c_str(), record.enabled);
    // Cleared after the loop, since SetEnabled may mark the manager as changed; ApplyModsPage acts
    // on that mark.
    manager.ClearDirty();
}

void OpenModsPage(ModStateSnapshot& snapshot, OptionsList& list)
{
    snapshot.records.clear();
    for (const ModRecord& pack : GetModManager().Packs())
        snapshot.records.push_back({pack.name, pack.Has(ModRecord::kEnabled)});
    // The revert callback keeps this pointer, so the snapshot must outlive the open list.
    ModStateSnapshot* kept = &snapshot;
    list.Open({BuildModsPage()}, [] { ApplyModsPage(); }, [kept] { RevertModsPage(*kept); });
}
