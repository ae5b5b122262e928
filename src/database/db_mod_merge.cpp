// The rows and strings of the mod packs in the database tables.
#include "database/gs_database.h"

#include "filesystem/mod_installer.h"

namespace {

// The news that content descriptors post take their title from the Menus table.
const bool kMenusStringsConnected = [] {
    // Runs during static initialisation, when the database may not exist yet; gpDatabase is
    // therefore tested at each call, and a title asked for too early yields no value.
    GetXmlInstaller().Services().menusString = [](uint64_t hashcode) -> std::optional<std::string> {
        const char* text = gpDatabase ? gpDatabase->GetString(kDbMenus, hashcode) : nullptr;
        return text ? std::optional<std::string>(text) : std::nullopt;
    };
    return true;
}();

} // namespace

bool GSDatabase::ParseTable(const char* tableName, int32_t dbIndex, int32_t recordSize)
{
    if (dbIndex < 0 || dbIndex >= kNumDatabases)
        return false;
    // The hooks capture this call's parameters by reference and run only inside ParseTableWithMods
    // below, so they must not be kept beyond it.
    DbModParseSteps hooks;
    hooks.parse = [&](const std::vector<const DbModTable*>& accepted) {
        return ParseTableText(tableName, dbIndex, recordSize, accepted);
    };
    hooks.stringHashcodes = [&] {
        std::vector<uint64_t> hashcodes;
        // Read right after the parse without packs, so at that moment the list holds only the base
        // strings.
        const DbStringList& list = stringLists_[dbIndex];
        hashcodes.reserve(list.Count());
        for (uint32_t i = 0; i < list.Count(); ++i)
            hashcodes.push_back(list.HashAt(i));
        return hashcodes;
    };
    return ParseTableWithMods(tableName, GetXmlInstaller().ModTables(), ModsDisabled(), hooks);
}

uint32_t GSDatabase::MergeModText(int32_t dbIndex, const std::vector<const DbModTable*>& accepted)
{
    const DbText baseTable{baseTableText_[dbIndex].data, baseTableText_[dbIndex].size};
    const DbText baseStrings{baseStringText_[dbIndex].data, baseStringText_[dbIndex].size};
    DbText currentTable, currentStrings;
    const uint32_t rows = ::MergeModText(baseTable, baseStrings, accepted, languageCode, mergedTable_, mergedStrings_,
                                         currentTable, currentStrings);
    // Both views point either into the base texts or into mergedTable_ and mergedStrings_, which
    // the tables share: the next merge refills those buffers and ends the life of these views.
    tableText_[dbIndex] = TextView{currentTable.data, currentTable.size};
    stringText_[dbIndex] = TextView{currentStrings.data, currentStrings.size};
    return rows;
}
