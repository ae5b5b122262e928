/*
 * Loads the game's tables and their localised strings for one language, links the rows to each
 * other and pushes the menu texts to front-end movies. LoadDatabases drives it: LoadBanks reads
 * the string bank and then the table bank, ParseTableText turns a table's text into a row block,
 * and ResolveReferences swaps keys in the rows for pointers. Only then are the layouts, vehicle
 * list, typed rows and unit texts built, since they read through those pointers. Replaced row
 * blocks and string stores stay allocated, because rows and movies may still point into them.
 * Files, language and player data come through a host, whose default version uses the hooks.
 */
#include "database/gs_database.h"
#include "database/database_hooks.h"
#include "database/front_end_facts.h"

#include "database/ai_car_list.h"

#include "core/logger.h"
#include "database/car_physics_row.h"
#include "filesystem/bank.h"
#include "filesystem/gs_file.h"
#include "filesystem/block_decipher.h"
#include "filesystem/gs_file.h"
#include "platform/case_insensitive_path.h"
#include "platform/system_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <iterator>
#include <unordered_map>

// Set by the constructor and cleared by the destructor, so it is null outside the lifetime of the
// one database.
GSDatabase* gpDatabase = nullptr;
DatabaseConfigHooks gDatabaseConfigHooks;
DatabasePlayerHooks gDatabasePlayerHooks;
DatabaseDebugHooks gDatabaseDebugHooks;
// constinit makes the initial state a compile-time constant, so a hook installed by another file's
// static initialiser cannot be overwritten by a later initialisation of this object.
constinit DatabaseLifetimeHooks gDatabaseLifetimeHooks;

namespace {

// The position in this array is the language index used by SetLanguage and GetLanguageIndex, so
// the order must stay as it is. "gb" has no entry of its own; it shares index 0 with "us".
const char* const kLanguageCodes[] = {"us", "fr", "it", "ge", "sp", "ja", "ko", "ch", "ru", "po"};

// In the order of UnitTexts: ResolveUnitTexts stores the text of hashcode i in slot i.
const uint64_t kUnitTextHashes[GSDatabase::kUnitTextCount] = {5929587, 5519587, 53815810, 55145810, 55266810, 56266810};

// Tables whose references the load resolves, in this order.
const int32_t kResolveOrder[] = {kDbCarPhysicsData, kDbCarRims, kDbInterior, kDbCarColors, kDbCarShops,
                                 kDbCarPacks,       kDbBots,    kDbClothes,  kDbPNJ};

// Tells whether freshly parsed rows hold raw 'r' or 'l' cells. ParseTableText keeps the answer in
// refsRaw_ until ResolveReferences has replaced them.
bool HasReferenceFields(const DbTextReader& reader)
{
    return reader.fieldTypes.find_first_of("rl") != std::string::npos;
}

} // namespace

// ---- default host -------------------------------------------------------------------------

std::string GameLanguageFromLocale(const std::string& locale)
{
    const std::string language = platform::LocaleLanguage(locale);
    static const struct {
        const char* iso;
        const char* game;
    } kMap[] = {{"fr", "fr"}, {"it", "it"}, {"de", "ge"}, {"es", "sp"}, {"ja", "ja"},
                {"ko", "ko"}, {"zh", "ch"}, {"ru", "ru"}, {"pl", "po"}};
    // The game's codes differ from the ISO ones in places: "de" becomes "ge", "es" becomes "sp",
    // "zh" becomes "ch" and "pl" becomes "po".
    for (const auto& m : kMap)
        if (language == m.iso)
            return m.game;
    // In "en_GB" the region starts at position 3. The length test has to come first, because
    // compare throws when the start position lies beyond the end, as it would for a plain "en".
    if (language == "en" && locale.size() >= 5 && locale.compare(3, 2, "GB") == 0)
        return "gb";
    return "us";
}

FrontEndFacts& GetFrontEndFacts()
{
    static FrontEndFacts facts;
    return facts;
}

// The root must end in a slash, since callers append "DataBase" to it directly.
std::string DatabaseHost::ResourceRoot()
{
    const auto& root = gDatabaseConfigHooks.resourceRoot;
    return root ? root() : std::string("EURO/BNK/");
}

bool DatabaseHost::LoadFile(const std::string& path, std::vector<uint8_t>& out)
{
    if (gpFile) {
        void* content = nullptr;
        uint32_t size = 0;
        if (!gpFile->LoadFile(path.c_str(), &content, &size))
            return false;
        // The file service hands over a buffer that this function owns: the bytes are copied out
        // and the buffer is then released with free.
        const auto* bytes = static_cast<const uint8_t*>(content);
        out.assign(bytes, bytes + size);
        std::free(content);
        return true;
    }
    auto resolved = platform::ResolvePathCaseInsensitive(path);
    if (!resolved)
        return false;
    std::ifstream in(*resolved, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool DatabaseHost::Exists(const std::string& path)
{
    if (gpFile)
        return gpFile->Exists(path.c_str());
    return platform::ResolvePathCaseInsensitive(path).has_value();
}

void DatabaseHost::EnumerateContext()
{
    if (gpFile)
        gpFile->EnumerateContext(0);
}

// Sources are asked in order: the player's language, the remembered code, the configuration, then
// the user's locale. The player's answer is not remembered, so a change there shows on the next
// call, while the configuration and the locale are asked only while languageCode_ is empty.
std::string DatabaseHost::LanguageCode()
{
    // The player's language, once there is player data.
    if (const auto& player = gDatabasePlayerHooks.languageCode) {
        const std::string code = player();
        if (!code.empty())
            return code.compare(0, 2, "gb") == 0 ? "us" : code;
    }
    // The configuration picks the language from the user's locale when it runs.
    if (languageCode_.empty() && gDatabaseConfigHooks.language) {
        const std::string configured = gDatabaseConfigHooks.language();
        languageCode_ = configured == "gb" ? "us" : configured;
    }
    if (languageCode_.empty())
        languageCode_ = GameLanguageFromLocale(platform::UserLocale());
    return languageCode_;
}

// Updates the remembered code and passes it to the player's data as well; LanguageCode asks the
// player first, so changing only the remembered code could have no effect.
void DatabaseHost::SetLanguageCode(const std::string& code)
{
    languageCode_ = code;
    if (const auto& store = gDatabasePlayerHooks.setLanguage)
        store(code.c_str());
}

std::vector<uint32_t> DatabaseHost::GarageCarIds()
{
    const auto& garage = gDatabasePlayerHooks.garageCarIds;
    return garage ? garage() : std::vector<uint32_t>{};
}

bool DatabaseHost::DebugHudSwitch()
{
    const auto& debugSwitch = gDatabaseDebugHooks.debugSwitch;
    return debugSwitch && debugSwitch();
}

// ---- service ------------------------------------------------------------------------------

GSDatabase::GSDatabase()
{
    for (int32_t i = 0; i < kNumDatabases; ++i)
        layouts_[i] = DbLayout(i);
    // One database at a time: the global pointer has room for a single instance.
    ASSERT(gpDatabase == nullptr);
    gpDatabase = this;
    // Called after gpDatabase is set, so the hook can already reach the database through it.
    if (const auto created = gDatabaseLifetimeHooks.created)
        created();
}

GSDatabase::~GSDatabase()
{
    // The global list may belong to another owner by now; it is cleared only when it is the one
    // this object is about to destroy.
    if (aiCars_ && gpAiCarList == aiCars_.get())
        gpAiCarList = nullptr;
    if (gpDatabase == this) {
        // The hook runs while gpDatabase still points here, the mirror of the order in the
        // constructor.
        if (const auto destroyed = gDatabaseLifetimeHooks.destroyed)
            destroyed();
        gpDatabase = nullptr;
    }
}

// A null host brings back the built-in default, so host_ stays usable after this call. The
// caller's host is not owned and must outlive its use here.
void GSDatabase::SetHost(DatabaseHost* host)
{
    host_ = host ? host : &defaultHost_;
}

bool GSDatabase::Init(EngineInstance*)
{
    LOG_DEBUG("GServiceDatabase::Init ---- Init DataBase Manager:\n");
    // Bit 0 marks a finished load. Clearing it keeps the unforced LoadDatabases below from taking
    // an earlier load for the current one.
    loadedFlags &= ~1u;
    const std::string code = host_->LanguageCode();
    LoadDatabases(code.c_str(), false);
    gpAiCarList = &AiCars();
    LOG_DEBUG("GServiceDatabase::Init ---- Init DataBase Manager is finished\n");
    serviceFlags |= 1u;
    return true;
}

void GSDatabase::Release()
{
    EmptyVehicleList();
    houseRows.clear();
    DropStringLists(false);
}

void GSDatabase::OnStop()
{
    DropStringLists(false);
}

// No force is needed after OnStop: DropStringLists has cleared the loaded bit there.
void GSDatabase::OnStart()
{
    const std::string code = host_->LanguageCode();
    LoadDatabases(code.c_str(), false);
}

// A null, short or unknown code gives 0, the index of "us", so the result is always a valid index
// into kLanguageCodes.
int32_t GSDatabase::GetLanguageIndex(const char* code)
{
    if (!code)
        return 0;
    // The two letters and the terminating zero: a longer code finds nothing.
    auto is = [code](const char* c) { return std::memcmp(code, c, 2) == 0 && code[2] == '\0'; };
    // Must come before the first use of the lambda, which compares two bytes and then reads
    // code[2].
    if (std::strlen(code) < 2)
        return 0;
    if (is("gb"))
        return 0;
    for (int32_t i = 0; i < 10; ++i)
        if (is(kLanguageCodes[i]))
            return i;
    return 0;
}

// Any index outside 0 to 9 gives "us", including the -1 that languageIndex holds after the string
// lists are dropped.
const char* GSDatabase::GetLanguageCode(int32_t index)
{
    return index >= 0 && index < 10 ? kLanguageCodes[index] : "us";
}

// The vehicles move to retiredVehicles_ and are not destroyed, so what still refers to them keeps
// something to refer to.
void GSDatabase::EmptyVehicleList()
{
    for (auto& entry : vehicles_)
        retiredVehicles_.push_back(std::move(entry));
    vehicles_.clear();
}

// Unhooks the current lists and marks the database as not loaded. The retire flag only decides
// whether the count is logged.
void GSDatabase::DropStringLists(bool retire)
{
    // The blocks are kept in both cases: rows, unit texts and movies point into them.
    size_t blocks = 0;
    for (int32_t i = 0; i < kNumDatabases; ++i) {
        // Only a list with strings replaces the remembered one. Dropping twice in a row therefore
        // keeps the last usable list, which LoadBanks falls back on. Each such list counts as two
        // blocks: 17 of them add 34.
        if (!stringLists_[i].Empty()) {
            blocks += 2;
            previousLists_[i] = stringLists_[i];
        }
        stringLists_[i].Clear();
    }
    retiredBlocks_ += blocks;
    // With the loaded bit and the index reset, neither LoadDatabases nor a SetLanguage to the same
    // language can return early on the strength of the dropped lists.
    loadedFlags &= ~1u;
    languageIndex = -1;
    if (retire)
        LOG_INFO("Database buffers retired rather than freed (%zu held); the front end still points into them\n",
                 retiredBlocks_);
}

// Asking for the current language is a success without any work. Otherwise the old lists are
// dropped first, so that LoadBanks can restore them for tables the new language does not replace.
bool GSDatabase::SetLanguage(int32_t index)
{
    if (index == languageIndex)
        return true;
    const char* code = GetLanguageCode(index);
    DropStringLists(true);
    return LoadDatabases(code, true);
}

bool GSDatabase::LoadDatabases(const char* pLanguage, bool force)
{
    ASSERT(pLanguage != nullptr);
    if (!pLanguage)
        return false;
    // strncpy copies at most two characters and adds no terminator to a longer code, so the
    // zeroing supplies it: "french" is kept as "fr".
    std::memset(languageCode, 0, sizeof(languageCode));
    std::strncpy(languageCode, pLanguage, 2);
    languageIndex = GetLanguageIndex(languageCode);
    LOG_DEBUG("Active language : '%s'\n", languageCode);
    databasePath = host_->ResourceRoot() + "DataBase";

    // An unforced call on loaded tables still updates the language code, the index and the path
    // above, but reads no file.
    if (IsLoaded() && !force)
        return true;
    LOG_INFO("Loading Databases.\n");
    if (force) {
        EmptyVehicleList();
        houseRows.clear();
    }
    host_->EnumerateContext();
    // The player's language follows the loaded one; "gb" texts are the "us" ones.
    const char* playerCode = std::strcmp(languageCode, "gb") == 0 ? "us" : languageCode;
    // For "gb" the stored code becomes "us", and the loop below asks the host again, so the bank
    // opened is DB_us.bnk while languageCode still says "gb".
    if (host_->LanguageCode() != playerCode)
        host_->SetLanguageCode(playerCode);

    // The second pass runs only when references failed with mods enabled; it reads both banks
    // again from the start.
    for (int pass = 0; pass < 2; ++pass) {
        const std::string code = host_->LanguageCode();
        // The result is not needed here. A table the banks did not deliver keeps its earlier rows,
        // and if those were resolved before, ResolveReferences passes over them.
        LoadBanks(code.c_str());
        bool resolved = true;
        for (int32_t index : kResolveOrder) {
            if (!ResolveReferences(index, kNumDatabases)) {
                resolved = false;
                break;
            }
        }
        if (resolved)
            break;
        // With mods already off, another pass would only repeat the same input. The layouts are
        // still brought in line with the parsed tables, but the typed rows are not rebuilt and the
        // loaded bit is not set.
        if (ModsDisabled()) {
            CheckLayouts();
            ResolveLayouts();
            ResetShopCache();
            return false;
        }
        LOG_ERROR("Database xreferences failed to resolve; mods will be disabled\n");
        serviceFlags |= 2u;
        // Moves the first pass's lists aside, so the second pass can fill them anew. This also
        // resets languageIndex to -1, hence the assignment below.
        DropStringLists(false);
        EmptyVehicleList();
        languageIndex = GetLanguageIndex(languageCode);
    }
    languageIndex = GetLanguageIndex(languageCode);

    // The order matters from here on: the layouts tell the builders where each field lies, so they
    // are settled against the complete set of tables before any row is decoded.
    CheckLayouts();
    ResolveLayouts();
    ResetShopCache();
    BuildVehicleList();
    BuildHouseRows();
    BuildTypedRows();
    ResolveUnitTexts();
    MarkSectionSignTexts();
    // What the front end shows in the language (the GPS prompts) follows it.
    if (const auto& loaded = GetFrontEndFacts().tablesLoaded)
        loaded();
    // Set only when rows, typed rows and texts are all in place. The front end's hook has run
    // before this point, the player's hook runs after it.
    loadedFlags |= 1u;
    // The player's records built from the rows (the achievements) follow.
    if (const auto& loaded = gDatabasePlayerHooks.tablesLoaded)
        loaded();
    return true;
}

namespace {

// What the bank reader's result codes mean to someone looking at the file.
const char* DatabaseBankResultText(int result)
{
    switch (result) {
    case BankData::kNotABank:
        return "not a bank (its header is missing or damaged)";
    case BankData::kOutside:
        return "cut short (a block lies past its end)";
    case BankData::kBadChecksum:
        return "a block's checksum does not match (damaged data)";
    case BankData::kBadIndex:
        return "no such entry";
    default:
        return "not parsed";
    }
}

} // namespace

// Opens, for example, EURO/BNK/DataBase/DB_fr.bnk and EURO/BNK/DataBase/DB.bnk. The string bank
// goes first because parsing a table also needs the text of its string file. False means that a
// file was not loaded, the table bank could not be read or a table failed to parse.
bool GSDatabase::LoadBanks(const char* code)
{
    const std::string root = host_->ResourceRoot();
    const std::string stringPath = root + "DataBase/DB_" + code + ".bnk";
    const std::string tablePath = root + "DataBase/DB.bnk";

    for (int32_t i = 0; i < kNumDatabases; ++i) {
        parsedThisLoad_[i] = false;
        tableText_[i] = stringText_[i] = baseTableText_[i] = baseStringText_[i] = TextView{};
    }
    auto restoreUnparsed = [this]() {
        // Tables this load did not replace keep their previous rows and strings.
        for (int32_t i = 0; i < kNumDatabases; ++i) {
            // The old list returns only where the table was not parsed. A table parsed without
            // strings keeps its empty list, because old texts do not belong to new rows. The views
            // are cleared on every way out, as the file images they point into end with LoadBanks.
            if (!parsedThisLoad_[i] && stringLists_[i].Empty())
                stringLists_[i] = previousLists_[i];
            tableText_[i] = stringText_[i] = baseTableText_[i] = baseStringText_[i] = TextView{};
        }
    };

    std::vector<uint8_t> stringImage, tableImage;
    bool bLoadResult = host_->LoadFile(stringPath, stringImage);
    ASSERT(bLoadResult);
    const bool stringLoaded = bLoadResult;
    bLoadResult = host_->LoadFile(tablePath, tableImage);
    ASSERT(bLoadResult);
    const bool tableLoaded = bLoadResult;
    // The bank reader takes 32-bit sizes; a larger image would be cut by the casts below.
    if (!stringLoaded || !tableLoaded || stringImage.size() > UINT32_MAX || tableImage.size() > UINT32_MAX) {
        restoreUnparsed();
        return false;
    }

    BankData strings;
    BankEntry entry;
    entry.resolveNames = false;
    // A damaged bank is told with its path and what the bank reader found; the load goes on
    // with what the banks still give.
    if (const int parsed = strings.Parse(stringImage.data(), uint32_t(stringImage.size())); parsed != BankData::kOk) {
        LOG_ERROR("Database bank '%s' cannot be read: %s\n", stringPath.c_str(), DatabaseBankResultText(parsed));
    } else {
        for (uint32_t i = 0; i < strings.GetEntryCount(); ++i) {
            if (const int read = strings.GetEntry(int32_t(i), entry); read != BankData::kOk) {
                LOG_ERROR("Database bank '%s': entry %u cannot be read: %s\n", stringPath.c_str(), unsigned(i),
                          DatabaseBankResultText(read));
                continue;
            }
            // Type 7 entries are string files, type 6 entries in the other bank are tables. The
            // subtype ties the two together: both lead to the same database index.
            if (entry.type != 7 || entry.subtype < 1 || entry.subtype > 17)
                continue;
            int32_t index = DbTableBySubtype(entry.subtype).dbIndex;
            stringText_[index] = baseStringText_[index] = TextView{entry.data, entry.usableSize};
        }
    }

    BankData tables;
    if (const int parsed = tables.Parse(tableImage.data(), uint32_t(tableImage.size())); parsed != BankData::kOk) {
        LOG_ERROR("Database bank '%s' cannot be read: %s\n", tablePath.c_str(), DatabaseBankResultText(parsed));
        restoreUnparsed();
        return false;
    }
    bool result = true;
    for (uint32_t i = 0; i < tables.GetEntryCount(); ++i) {
        if (const int read = tables.GetEntry(int32_t(i), entry); read != BankData::kOk) {
            LOG_ERROR("Database bank '%s': entry %u cannot be read: %s\n", tablePath.c_str(), unsigned(i),
                      DatabaseBankResultText(read));
            continue;
        }
        // Only the bytes the bank really holds for the entry.
        DecipherBufferChained(entry.data, entry.usableSize);
        // Tested after the deciphering, so entries that are skipped here have been deciphered too.
        if (entry.type != 6 || entry.subtype < 1 || entry.subtype > 17)
            continue;
        const DbTableInfo& info = DbTableBySubtype(entry.subtype);
        LOG_DEBUG("Opening %s...\n", info.name);
        if (entry.usableSize < entry.declaredSize)
            LOG_ERROR("Database bank '%s': table %s is cut short (%u of %u bytes)\n", tablePath.c_str(), info.name,
                      unsigned(entry.usableSize), unsigned(entry.declaredSize));
        tableText_[info.dbIndex] = baseTableText_[info.dbIndex] = TextView{entry.data, entry.usableSize};
        // The first table that fails ends the loop. Tables parsed before it stay in place and the
        // others keep the rows they had.
        if (!ParseTable(info.name, info.dbIndex, info.recordSize)) {
            LOG_ERROR("Failed to open and load database %s!\n", info.name);
            result = false;
            break;
        }
    }
    restoreUnparsed();
    return result;
}

// The reader only borrows the bytes of the two views, so it must be done with them before
// LoadBanks returns. ParseHeader also reads the string file's header.
bool GSDatabase::PrepareReader(DbTextReader& reader, const char* tableName, int32_t dbIndex)
{
    reader.name = tableName;
    reader.fullPath = databasePath + "/" + tableName;
    reader.text = reinterpret_cast<const char*>(tableText_[dbIndex].data);
    reader.textSize = tableText_[dbIndex].size;
    reader.stringText = stringText_[dbIndex].data;
    reader.stringSize = stringText_[dbIndex].size;
    std::memcpy(reader.languageCode, languageCode, sizeof(reader.languageCode));
    return reader.ParseHeader();
}

// Parses into local objects and stores them in the members only after everything has succeeded, so
// an early return leaves the previous rows and strings untouched.
bool GSDatabase::ParseTableText(const char* tableName, int32_t dbIndex, int32_t recordSize,
                                const std::vector<const DbModTable*>& accepted)
{
    if (dbIndex < 0 || dbIndex >= kNumDatabases)
        return false;
    const uint32_t addedRows = MergeModText(dbIndex, accepted);
    // The new table is built beside the old one, which stays in place when this parse fails.
    DbTextReader reader;
    reader.recordSize = recordSize;
    if (!PrepareReader(reader, tableName, dbIndex))
        return false;
    // The header's count does not include the merged rows; without this, ParseRows would stop
    // before them.
    reader.items += int32_t(addedRows);
    // Every row takes a line feed and one ';' per field of the text.
    if (uint64_t(reader.items) * (uint64_t(reader.fields) + 1) > reader.textSize) {
        // Checked before the rows are allocated, so a header with an absurd count cannot ask for
        // huge memory. 100 items of 9 fields need at least 100 x 10 = 1000 bytes of text. A
        // negative count turns into a huge unsigned value and is refused too.
        LOG_ERROR("Error while parsing database '%s': %d items in %zu bytes\n", tableName, reader.items,
                  reader.textSize);
        return false;
    }
    // The list keeps a plain pointer to the store. It stays valid when the unique_ptr moves into
    // stringStores_ below, since the store itself does not move.
    auto store = std::make_unique<DbStringStore>();
    DbStringList list;
    if (reader.categories != 0 && BuildDbStringList(reader, *store)) {
        list.name = tableName;
        list.store = store.get();
    }
    const size_t bytes = size_t(reader.items) * size_t(recordSize);
    std::unique_ptr<uint8_t[]> rows(bytes ? new uint8_t[bytes]() : nullptr);
    reader.rows = rows.get();
    bool ok = reader.ParseRows(rows.get(), recordSize, list);
    // A copy of the reader is kept in readers_ and outlives the bank images, so its pointers into
    // them are dropped.
    reader.text = nullptr;
    reader.stringText = nullptr;
    reader.textSize = reader.stringSize = 0;
    if (!ok)
        return false;

    reader.loaded = true;
    readers_[dbIndex] = reader;
    tableRows[dbIndex] = rows.get();
    rowCount[dbIndex] = uint32_t(reader.items);
    stringLists_[dbIndex] = list;
    // Blocks are added and none is replaced: pointers to rows of earlier loads, held by other
    // tables or by callers, stay valid.
    if (rows)
        rowBlocks_.push_back(std::move(rows));
    if (list.store)
        stringStores_.push_back(std::move(store));
    parsedThisLoad_[dbIndex] = true;
    refsRaw_[dbIndex] = HasReferenceFields(reader);
    // Tables later in the bank may not be loaded yet and count as id -1 here; ResolveLayouts
    // repeats this once all are in.
    ResolveLayout(dbIndex);
    return true;
}

const DbLayout& GSDatabase::Layout(int32_t dbIndex) const
{
    static const DbLayout kNone;
    return dbIndex >= 0 && dbIndex < kNumDatabases ? layouts_[dbIndex] : kNone;
}

void GSDatabase::ResolveLayout(int32_t dbIndex)
{
    int64_t ids[kNumDatabases];
    for (int32_t t = 0; t < kNumDatabases; ++t)
        ids[t] = readers_[t].loaded ? readers_[t].tableId : -1;
    layouts_[dbIndex].Resolve(dbIndex, readers_[dbIndex], ids, stringLists_);
}

void GSDatabase::ResolveLayouts()
{
    for (int32_t t = 0; t < kNumDatabases; ++t) {
        if (!readers_[t].loaded || DbFieldsOf(t).count == 0)
            continue;
        ResolveLayout(t);
        // A header is reported once; a later load of the same header says nothing again.
        const std::string& missing = layouts_[t].Missing();
        if (missing == warnedMissing_[t])
            continue;
        // A complete header is remembered as an empty text, so a field that goes missing again
        // later is reported again.
        if (!missing.empty())
            LOG_WARN("Database %s lacks the field(s) %s; they keep their defaults\n", readers_[t].name.c_str(),
                     missing.c_str());
        warnedMissing_[t] = missing;
    }
}

// Walks the columns by their type letters and overwrites each 8-byte 'l' cell with a text pointer
// and each 'r' cell with a row pointer. It must run after all tables are parsed, as the pointers
// go to the rows and strings in place at that moment.
bool GSDatabase::ResolveReferences(int32_t dbIndex, int32_t tableCount)
{
    if (dbIndex < 0 || dbIndex >= kNumDatabases)
        return false;
    DbTextReader& reader = readers_[dbIndex];
    if (!reader.loaded)
        return true; // nothing loaded: no raw value to follow
    // Resolved cells already hold pointers; a second run would look those addresses up as
    // hashcodes or keys and fail.
    if (!refsRaw_[dbIndex])
        return true;
    if (tableCount > kNumDatabases)
        tableCount = kNumDatabases;
    bool ok = true;
    uint32_t offset = 0;
    uint32_t slot = 0;
    uint32_t column = 0;
    for (char letter : reader.fieldTypes) {
        ++column;
        if (letter != 'l' && letter != 'r') {
            uint32_t width = DbFieldWidth(letter);
            if (width == 0)
                ASSERT(false && "UNIMPLEMENTED");
            offset += width;
            continue;
        }
        // Reference columns take their table ids in order: with the types "rl", the 'r' at offset
        // 0 uses refTables[0] and the 'l' at offset 8 uses refTables[1].
        const uint64_t refId = reader.refTables[slot++];
        int32_t target = -1;
        for (int32_t t = 0; t < tableCount; ++t)
            if (readers_[t].loaded && uint64_t(readers_[t].tableId) == refId) {
                target = t;
                break;
            }
        if (target < 0) {
            LOG_ERROR("\t-->Bdd error: table %llu referenced by %s is not loaded\n", (unsigned long long)refId,
                      reader.name.c_str());
            return false;
        }
        if (letter == 'l') {
            const DbStringList& list = stringLists_[target];
            for (uint32_t row = 0; row < rowCount[dbIndex]; ++row) {
                uint8_t* cell = tableRows[dbIndex] + size_t(row) * size_t(reader.recordSize) + offset;
                uint64_t hash;
                std::memcpy(&hash, cell, 8);
                const char* text = list.Find(hash);
                if (!text) {
                    LOG_ERROR("\n\t-->Error:Reference (%d) to External List (#%d) wasn't found !\n",
                              int32_t(uint32_t(hash)), target);
                    ok = false;
                    // A missing text fails the table, but the loop goes on so that one load logs
                    // every broken reference of the column.
                    continue;
                }
                std::memcpy(cell, &text, 8);
            }
        } else {
            const uint32_t targetRows = rowCount[target];
            const size_t targetSize = size_t(readers_[target].recordSize);
            // A map from key to row makes each lookup constant time on average, where scanning the
            // target for every cell would cost rows times rows.
            std::unordered_map<uint64_t, const uint8_t*> byKey;
            byKey.reserve(targetRows);
            for (uint32_t r = 0; r < targetRows; ++r) {
                const uint8_t* targetRow = tableRows[target] + size_t(r) * targetSize;
                uint64_t key;
                std::memcpy(&key, targetRow, 8);
                // emplace keeps the first row of a repeated key: if rows 3 and 7 both start with
                // 42, a reference to 42 leads to row 3.
                byKey.emplace(key, targetRow);
            }
            for (uint32_t row = 0; row < rowCount[dbIndex]; ++row) {
                uint8_t* cell = tableRows[dbIndex] + size_t(row) * size_t(reader.recordSize) + offset;
                if (targetRows == 0) {
                    LOG_ERROR("\t-->Bdd error on %s col %d lig %d\n", reader.name.c_str(), int32_t(column),
                              int32_t(row + 1));
                    ok = false;
                    continue;
                }
                uint64_t key;
                std::memcpy(&key, cell, 8);
                auto it = byKey.find(key);
                if (it == byKey.end()) {
                    LOG_ERROR("\t-->Bdd error (%lld not found) (\n", (long long)key);
                    ok = false;
                    continue;
                }
                std::memcpy(cell, &it->second, 8);
            }
        }
        offset += 8;
    }
    // The mark falls only when every cell was found; until then BuildTypedRows leaves clothes and
    // bots alone.
    if (ok)
        refsRaw_[dbIndex] = false;
    return ok;
}

// ---- strings ------------------------------------------------------------------------------

const char* GSDatabase::GetString(int32_t dbIndex, uint64_t hashcode) const
{
    ASSERT(dbIndex < kNumDatabases);
    if (dbIndex < 0 || dbIndex >= kNumDatabases)
        return nullptr;
    return stringLists_[dbIndex].Find(hashcode);
}

// An index out of range gives a shared empty list, so callers can use the reference without a
// test.
const DbStringList& GSDatabase::StringList(int32_t dbIndex) const
{
    static const DbStringList kEmpty;
    return dbIndex >= 0 && dbIndex < kNumDatabases ? stringLists_[dbIndex] : kEmpty;
}

void GSDatabase::ResolveUnitTexts()
{
    for (uint32_t i = 0; i < kUnitTextCount; ++i)
        UnitTexts[i] = GetString(kDbMenus, kUnitTextHashes[i]);
}

// Sets bit 31 of a menu row's flags when its text contains a section sign. PushFrontEndStrings
// uses the bit to choose how the text is handed to the movie.
void GSDatabase::MarkSectionSignTexts()
{
    if (!RowsUsable(kDbMenus))
        return;
    for (uint32_t r = 0; r < rowCount[kDbMenus]; ++r) {
        uint8_t* row = tableRows[kDbMenus] + size_t(r) * 24;
        uint32_t flags;
        std::memcpy(&flags, row + 16, 4);
        // Cleared first, because rows kept from an earlier load may carry the mark already.
        flags &= ~(1u << 31);
        const char* text;
        std::memcpy(&text, row + 8, 8);
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p && *p;) {
            // C2 A7 is the section sign in UTF-8.
            if (p[0] == 0xC2 && p[1] == 0xA7) {
                flags |= 1u << 31;
                break;
            }
            // Steps by whole characters for lead bytes of two- and three-byte sequences. Other
            // bytes advance by one, which cannot produce a false match, since C2 is never a
            // continuation byte.
            size_t step = (p[0] & 0xE0) == 0xC0 ? 2 : (p[0] & 0xF0) == 0xE0 ? 3 : 1;
            // Never step over the terminating zero of a cut sequence.
            while (step-- > 0 && *p)
                ++p;
        }
        std::memcpy(row + 16, &flags, 4);
    }
}

// Pushes the menu rows whose flags share a bit with the movie's mask and returns how many matched,
// counting rows whose name or text is null. The language name is pushed in any case.
int32_t GSDatabase::PushFrontEndStrings(int32_t tableIndex, uint32_t extraBits, DbMovie* movie)
{
    if (!movie)
        return 0;
    static const char* const kSelectors[] = {"db_hud",    "db_hud_cha", "db_map",      "db_home", "db_challenge",
                                             "db_gme",    "db_shops",   "db_drive_in", "db_ice"};
    // Bit 0 is always set, so rows with that flag go to every movie. Selector b adds bit b + 1: a
    // movie with only db_map (b = 2) set to 1 gets 1 | 8 = 9 when extraBits is 0.
    uint32_t mask = 1u | extraBits;
    for (uint32_t b = 0; b < 9; ++b)
        if (movie->GetVariableInt(kSelectors[b]) == 1)
            mask |= 1u << (b + 1);
    int32_t pushed = 0;
    if (tableIndex >= 0 && tableIndex < kNumDatabases && RowsUsable(kDbMenus)) {
        // Rows are read from the menu table, so the count must not exceed its size even when
        // tableIndex names a longer table.
        const uint32_t count = rowCount[tableIndex] < rowCount[kDbMenus] ? rowCount[tableIndex] : rowCount[kDbMenus];
        for (uint32_t r = 0; r < count; ++r) {
            const uint8_t* row = Row(kDbMenus, r);
            uint32_t flags;
            const char *name, *text;
            std::memcpy(&name, row, 8);
            std::memcpy(&text, row + 8, 8);
            std::memcpy(&flags, row + 16, 4);
            if ((flags & mask) == 0)
                continue;
            ++pushed;
            if (flags & (1u << 31)) {
                if (name && text)
                    movie->SetLocalizedText(name, text);
                continue;
            }
            if (name && text)
                movie->BindVariable(name, text);
        }
    }
    PushLanguageName(movie);
    return pushed;
}

bool GSDatabase::PushLanguageName(DbMovie* movie)
{
    if (!movie)
        return true;
    const std::string code = host_->LanguageCode();
    // Used for index 0 and for the indexes 5 to 9, which have no case below: "ja", "ko", "ch",
    // "ru" and "po" show the same text as "us".
    uint64_t hash = 56615810;
    switch (GetLanguageIndex(code.c_str())) {
    case 1: hash = 57615810; break;
    case 2: hash = 58615810; break;
    case 3: hash = 59615810; break;
    case 4: hash = 60615810; break;
    default: break;
    }
    movie->BindVariable("/:WhatLanguage", GetString(kDbMenus, hash));
    return true;
}
