#pragma once
// The content installer of mod packs: a pack's "contentdesc.xml" adds cars, a news item for
// the career, radio stations, a description per language, and rows and strings for the
// database tables.
//
// Descriptor: root <CONTENTDESC>, whose <ACTION> children run in document order. Attributes
// of an action: name (the action, any case), envname, database_id, mon, table, id; its
// trimmed text is the body; children with two-letter tags carry texts per language.
//
// Everything in a descriptor comes from strangers: names that end up in paths are refused
// when they could leave the pack's folder, and amounts of money are kept to a sane range.

#include "filesystem/mod_table_additions.h"

#include "core/markup.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One text of a pack's description.
struct ContentDescription {
    std::string code; // two lower-case letters
    std::string text;
};

struct ContentDesc {
    static constexpr const char* kFileName = "contentdesc.xml";
    static constexpr uint32_t kMaxSize = 32767;

    // True when "contentdesc.xml" in the folder is a regular file (a symbolic link is not).
    static bool Exists(const std::string& packFolder);
    // Appends the texts of the DESC actions; true when the list is not empty afterwards.
    static bool ReadHeader(const std::string& packFolder, std::vector<ContentDescription>& descriptions);
};

struct InstalledVehicleSlot {
    static constexpr uint8_t kUnlocked = 1u << 0;
    uint32_t carId = 0; // 0: free
    uint8_t flags = 0;
    char carName[32] = {};
};

struct InstalledPack {
    static constexpr uint32_t kCarAdded = 1u << 0;
    static constexpr uint32_t kCarUnlocked = 1u << 1;
    static constexpr uint32_t kRadioAdded = 1u << 2;
    std::string displayName;
    uint32_t actionMask = 0;
};

struct RadioAliasEntry {
    std::string alias; // "radio" and its number; empty when unused
    std::array<void*, 4> stations = {};
};

// The news item the installer gives to the career's news list. Fields the news list owns
// beyond these stay zero on its side.
struct ModNewsItem {
    uint32_t word0 = 1;
    uint32_t word1 = 1;
    uint16_t date = 0; // (year mod 100) * 372 + month * 31 + day
    char title[144] = {};
    char text[2048] = {};
    uint32_t language = 0; // first letter * 256 + second letter
    int32_t afterLanguage = -1;
};

// What the installer asks of the services around it. An unset entry means the service does
// not exist (no player data, no career, no radio).
struct ModInstallerServices {
    // Player data: the interface language code ("us" when unset or empty).
    std::function<std::string()> languageCode;
    // Career interface of the player data; all unset: no career interface.
    std::function<bool()> careerReady;
    std::function<std::optional<std::string>(const char* key)> careerGetValue;
    std::function<bool(const char* key, const char* value)> careerSetValue;
    std::function<void(const ModNewsItem& item)> addNews;
    std::function<int32_t()> getMoney;
    std::function<void(int32_t amount)> setMoney;
    std::function<void(int32_t request)> requestSave;
    // Menus string by hashcode (the database); unset or nothing: absent.
    std::function<std::optional<std::string>(uint64_t hashcode)> menusString;
    // Radio service: whether it exists; its station loading and removal.
    std::function<bool()> radioExists;
    std::function<void*(const char* path, const char* aliasPrefix)> addStation;
    std::function<void(void* station)> removeStation;
    // Alias table of the virtual file system.
    std::function<void(const char* alias, const char* target)> setAlias;
    std::function<void(const char* alias)> removeAlias;
    // Today's local date (year, month 1-12, day 1-31); unset: the clock.
    std::function<void(int& year, int& month, int& day)> today;
};

class CXmlInstaller {
public:
    static constexpr size_t kVehicleSlots = 384;
    static constexpr size_t kMaxInstalledPacks = 127;
    static constexpr size_t kRadioAliases = 64;
    static constexpr uint32_t kMaxRadioAliasesUsed = 63;
    static constexpr size_t kDescriptionSize = 256;
    static constexpr uint64_t kNewsTitleHashcode = 55465810;
    // The amount of money one news item may give or take.
    static constexpr int32_t kMaxNewsMoney = 1000000;

    CXmlInstaller() = default;
    CXmlInstaller(const CXmlInstaller&) = delete;
    CXmlInstaller& operator=(const CXmlInstaller&) = delete;

    ModInstallerServices& Services() { return services_; }

    // Empties everything the installer keeps; drops the radio stations and aliases it added.
    void Reset();
    // Reads and runs the pack's "contentdesc.xml": 0 when it is unusable, else 1 (it added a
    // car) or 2.
    int32_t Install(const std::string& displayName, const std::string& packFolder, bool careerLoaded);
    // Runs the actions of the document already parsed; same result.
    int32_t LoadFromMem(const std::string& displayName, const std::string& packFolder, bool careerLoaded);
    // Marks every mod table of the pack mandatory.
    void MarkMandatory(const std::string& displayName);
    // The mod table of the pack and table, created empty at the end when missing.
    DbModTable& GetModTable(const std::string& displayName, const std::string& tableName);

    const std::vector<DbModTable>& ModTables() const { return modTables_; }
    const std::array<InstalledVehicleSlot, kVehicleSlots>& VehicleSlots() const { return vehicleSlots_; }
    const std::vector<InstalledPack>& InstalledPacks() const { return installedPacks_; }
    const RadioAliasEntry& RadioAlias(size_t i) const { return radioAliases_[i]; }
    uint32_t RadioAliasCount() const { return radioAliasCount_; }
    const char* Description() const { return description_; }
    Markup& Document() { return document_; }

    // A name from a descriptor that becomes one component of a path: not empty, no separator,
    // no "..".
    static bool IsPlainName(const std::string& name);

private:
    struct ChildText {
        std::string tag;
        std::string text;
    };
    struct Action {
        std::string name, envname, table, id, body;
        uint32_t databaseId = 0;
        int32_t money = 0;
    };

    std::string LanguageCode() const;
    void OnAddVehicule(const Action& action, const std::string& language, int32_t& result, uint32_t& mask);
    void OnUnlockVehicule(const Action& action, const std::string& language, uint32_t& mask);
    void OnPostNews(const Action& action, const std::string& language, bool careerLoaded);
    void PostNews(const std::string& key, const std::string& text, int32_t money, const std::string& language);
    void OnDesc(const std::string& language);
    int32_t OnAddRadioStation(const std::string& station, const std::string& packFolder, int32_t alias, uint32_t& mask);
    InstalledVehicleSlot* FindVehicleSlot(uint32_t carId, const std::string& name);
    InstalledVehicleSlot* FreeVehicleSlot();
    void OnAddDBString(const std::string& displayName, const Action& action);
    std::vector<DbModTranslation> ParseTranslations(uint64_t hashcode);
    void OnAddDBRow(const std::string& displayName, const Action& action);

    ModInstallerServices services_;
    std::vector<uint8_t> fileBuffer_;
    std::array<InstalledVehicleSlot, kVehicleSlots> vehicleSlots_{};
    std::vector<InstalledPack> installedPacks_;
    std::vector<DbModTable> modTables_;
    std::string currentPackFolder_; // the folder of the pack being installed
    std::array<RadioAliasEntry, kRadioAliases> radioAliases_{};
    uint32_t radioAliasCount_ = 0;
    char description_[kDescriptionSize] = {};
    Markup document_;
    std::vector<ChildText> children_; // of the action being run
};

// The one installer of the program.
CXmlInstaller& GetXmlInstaller();
