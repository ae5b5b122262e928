/*
 * Turns the content descriptor of a mod pack into changes to the running game. ContentDesc only
 * peeks at a descriptor and collects its descriptions, while CXmlInstaller::Install reads and
 * parses the file, then LoadFromMem walks its ACTION elements in document order and hands each to
 * a handler. Handlers take the children and folder of the current pack from members that
 * LoadFromMem fills first, and reach the radio, career and alias table through service callbacks
 * that may be unset, so each is tested before its call. Vehicle slots, radio aliases, database
 * tables and the pack list add up over successive packs until Reset empties them.
 */
#include "filesystem/mod_installer.h"

#include "filesystem/virtual_file_system.h"

#include "core/logger.h"
#include "platform/file_system.h"
#include "platform/no_follow_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <strings.h>

namespace {

constexpr const char* kSeparatorLine = "==============================================================";

// Text made only of blanks gives an empty string, which the callers treat as missing text. Blanks
// and line breaks inside the text stay.
std::string Trim(std::string_view text)
{
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return std::string();
    const size_t last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

// Changes the ASCII letters only, whatever the locale, so the other bytes of UTF-8 text pass
// through untouched.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// The value of a decimal attribute read like the C conversions do, saturated to 64 bits:
// leading blanks, an optional sign, the digits that follow; 0 without digits.
int64_t ParseSignedDecimal(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // Tested before the multiplication, since signed overflow is undefined. With
        // 922337203685477580 read so far, a next digit 7 still fits and gives exactly the 64-bit
        // maximum, while an 8 saturates.
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10)
            return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// Saturates instead of wrapping: 4000000000 becomes 2147483647 rather than a negative number.
int32_t SaturateToInt32(int64_t value)
{
    return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// A hashcode written in decimal; 0 when the text does not start with a digit or overflows.
uint64_t ParseHashcode(const std::string& text)
{
    // Unlike ParseSignedDecimal, no blanks or sign are skipped. Reading stops at the first other
    // character, so "12ab" gives 12.
    uint64_t value = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t digit = uint64_t(text[i] - '0');
        // Overflow gives 0, the value for an invalid id, because a saturated or wrapped hash would
        // name some other string. 18446744073709551615 is the largest id accepted.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return value;
}

bool HasBraceOrNewline(const std::string& text)
{
    return text.find_first_of("{}\r\n") != std::string::npos;
}

// The capacity must be at least 1, or capacity - 1 wraps around. Longer text is cut to capacity -
// 1 bytes so that the terminator fits.
void CopyCut(char* destination, size_t capacity, const std::string& text)
{
    const size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(destination, text.data(), n);
    destination[n] = '\0';
}

// The children of the element the document has stepped into, with their trimmed texts.
template <typename ChildText>
std::vector<ChildText> CollectChildren(Markup& document)
{
    // The caller calls IntoElem before and OutOfElem after. FindElem without a name takes the next
    // sibling whatever its tag, so the loop ends behind the last child.
    std::vector<ChildText> children;
    while (document.FindElem())
        children.push_back(ChildText{document.GetTagName(), Trim(document.GetData())});
    return children;
}

// The text of the child named by the language code, else of the child "us".
template <typename ChildText>
std::string PickLanguage(const std::vector<ChildText>& children, const std::string& language)
{
    // Two passes, so that the wanted language wins wherever it stands among the children. An empty
    // text counts as missing: for "fr", an empty <fr> beside a <us> with "Hi" gives "Hi". The
    // result is empty when neither has text.
    for (const ChildText& child : children)
        if (strcasecmp(child.tag.c_str(), language.c_str()) == 0 && !child.text.empty())
            return child.text;
    for (const ChildText& child : children)
        if (strcasecmp(child.tag.c_str(), "us") == 0 && !child.text.empty())
            return child.text;
    return std::string();
}

// The order of the members matters: CollectChildren fills the struct as {tag, text}.
struct HeaderChild {
    std::string tag;
    std::string text;
};

} // namespace

// Only a regular file counts; a folder that happens to have this name does not.
bool ContentDesc::Exists(const std::string& packFolder)
{
    return platform::GetEntryKind(platform::JoinPath(packFolder, kFileName).c_str()) == platform::EntryKind::Regular;
}

// Reads the descriptions without installing anything: the document is local and no installer state
// changes. Entries are appended and the result tells whether the vector holds any at the end, so
// it should be passed in empty.
bool ContentDesc::ReadHeader(const std::string& packFolder, std::vector<ContentDescription>& descriptions)
{
    std::vector<uint8_t> bytes;
    if (!platform::ReadWholeFileNoFollow(platform::JoinPath(packFolder, kFileName).c_str(), kMaxSize, bytes) || bytes.empty())
        return false;
    Markup document(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), true);
    if (!document.IsWellFormed())
        return false;
    document.ResetPos();
    if (!document.FindElem("CONTENTDESC") || !document.IntoElem())
        return false;
    while (document.FindElem("ACTION")) {
        // Skipping is possible here without OutOfElem because the element has not been entered
        // yet.
        if (strcasecmp(document.GetAttrib("name").c_str(), "DESC") != 0)
            continue;
        document.IntoElem();
        // Every language is kept, not just the current one. The codes are lowered so that later
        // comparisons need not care about case.
        for (const auto& child : CollectChildren<HeaderChild>(document))
            if (child.tag.size() == 2 && !child.text.empty())
                descriptions.push_back(ContentDescription{Lower(child.tag), child.text});
        // Back to the level of the ACTION elements; otherwise the next FindElem would search among
        // the children of this one.
        document.OutOfElem();
    }
    return !descriptions.empty();
}

namespace {

// The services of the program's installer. The player data connects the language and the
// career (news, money, saves) when it installs; until then the installer runs as without player
// data. The radio connects its stations when the first radio service is built; until then
// the packs add none.
void ConnectProgramServices(ModInstallerServices& services)
{
    // The Menus strings are connected by the database (database/db_mod_merge.cpp).
    services.setAlias = [](const char* alias, const char* target) { GetVfsAliasTable().Set(alias, target); };
    services.removeAlias = [](const char* alias) { GetVfsAliasTable().Remove(alias); };
}

} // namespace

// Built on the first call, with the alias services connected before any caller sees it. The other
// services are set later through Services() on this same instance.
CXmlInstaller& GetXmlInstaller()
{
    static CXmlInstaller* installer = [] {
        static CXmlInstaller instance;
        ConnectProgramServices(instance.Services());
        return &instance;
    }();
    return *installer;
}

// Refuses both kinds of slash on every platform, and ".." anywhere, so even "a..b" fails. A single
// dot is allowed.
bool CXmlInstaller::IsPlainName(const std::string& name)
{
    return !name.empty() && name.find_first_of("/\\") == std::string::npos && name.find("..") == std::string::npos;
}

// Falls back to "us", the same language PickLanguage falls back to, and cuts the code to 31 bytes.
std::string CXmlInstaller::LanguageCode() const
{
    std::string code = services_.languageCode ? services_.languageCode() : std::string();
    if (code.empty())
        code = "us";
    if (code.size() > 31)
        code.resize(31);
    return code;
}

// Also withdraws what the packs registered outside the installer, namely stations and aliases.
// News already posted and money already paid stay in the career.
void CXmlInstaller::Reset()
{
    vehicleSlots_.fill(InstalledVehicleSlot{});
    for (uint32_t i = 0; i < radioAliasCount_ && i < kRadioAliases; ++i) {
        RadioAliasEntry& entry = radioAliases_[i];
        // Stations go before their alias, since their paths are built on it. The null marks the
        // place as free for OnAddRadioStation.
        for (void*& station : entry.stations) {
            if (station && services_.removeStation)
                services_.removeStation(station);
            station = nullptr;
        }
        if (!entry.alias.empty() && services_.removeAlias)
            services_.removeAlias(entry.alias.c_str());
        entry.alias.clear();
    }
    // Numbering starts again at radio0, which is why the old aliases had to be removed first.
    radioAliasCount_ = 0;
    installedPacks_.clear();
    modTables_.clear();
    fileBuffer_.clear();
    description_[0] = '\0';
}

// Returns 0 when the descriptor cannot be opened, read or parsed or lacks its root; otherwise the
// result of LoadFromMem, 1 or 2.
int32_t CXmlInstaller::Install(const std::string& displayName, const std::string& packFolder, bool careerLoaded)
{
    fileBuffer_.clear();
    const std::string path = platform::JoinPath(packFolder, ContentDesc::kFileName);
    platform::NoFollowFile file;
    if (!file.Open(path.c_str()))
        return 0;
    const uint64_t size = file.Size();
    // Checked before the buffer is sized, so a huge file costs no memory. Sizes from 1 to kMaxSize
    // pass; the message names kMaxSize + 1, the first size refused.
    if (size < 1 || size > ContentDesc::kMaxSize) {
        LOG_ERROR("'%s' is %u bytes; the limit is %u\n", path.c_str(), unsigned(std::min<uint64_t>(size, UINT32_MAX)),
                  unsigned(ContentDesc::kMaxSize + 1));
        return 0;
    }
    fileBuffer_.resize(size_t(size));
    // A short read counts as a failure, so a partly filled buffer is not parsed.
    if (file.Read(fileBuffer_.data(), size) != size) {
        LOG_ERROR("Failed to read '%s'\n", path.c_str());
        fileBuffer_.clear();
        return 0;
    }
    document_ = Markup(std::string_view(reinterpret_cast<const char*>(fileBuffer_.data()), fileBuffer_.size()), true);
    if (!document_.IsWellFormed()) {
        LOG_ERROR("Failed to parse '%s': %s\n", path.c_str(), document_.GetError().c_str());
        return 0;
    }
    document_.ResetPos();
    if (!document_.FindElem("CONTENTDESC")) {
        LOG_ERROR("'%s' has no <CONTENTDESC> root\n", path.c_str());
        return 0;
    }
    return LoadFromMem(displayName, packFolder, careerLoaded);
}

// Expects document_ to be parsed already and rewinds it itself, so the position left by the caller
// does not matter.
int32_t CXmlInstaller::LoadFromMem(const std::string& displayName, const std::string& packFolder, bool careerLoaded)
{
    const std::string language = LanguageCode();
    // Must be set before any handler runs: GetModTable uses it as part of the key of a table.
    currentPackFolder_ = packFolder;
    document_.ResetPos();
    if (!document_.FindElem("CONTENTDESC"))
        return 0;
    description_[0] = '\0';
    // Stays 2 unless an ADDVEHICLE with both of its attributes turns it into 1. An UNLOCKVEHICLE
    // alone does not change it.
    int32_t result = 2;
    uint32_t mask = 0;
    // Index of the radio alias of this pack, -1 until its first station needs one. It is local, so
    // packs do not share an alias.
    int32_t alias = -1;

    document_.IntoElem();
    while (document_.FindElem("ACTION")) {
        // Attributes and body are read while the document still stands on the ACTION; after
        // IntoElem it stands among the children.
        Action action;
        action.name = document_.GetAttrib("name");
        action.envname = document_.GetAttrib("envname");
        // A value without digits gives 0, which both vehicle handlers refuse. Ids above 2147483647
        // saturate to that number.
        action.databaseId = uint32_t(SaturateToInt32(ParseSignedDecimal(document_.GetAttrib("database_id"))));
        action.money = SaturateToInt32(ParseSignedDecimal(document_.GetAttrib("mon")));
        action.table = document_.GetAttrib("table");
        action.id = document_.GetAttrib("id");
        action.body = Trim(document_.GetData());
        if (action.name.empty()) {
            LOG_INFO("=>Action Skipped\n");
            continue;
        }
        document_.IntoElem();
        // Shared with the handlers for news, descriptions and strings, and emptied after each
        // action so that no text carries over to the next.
        children_ = CollectChildren<ChildText>(document_);
        const char* name = action.name.c_str();
        if (strcasecmp(name, "ADDVEHICLE") == 0) {
            OnAddVehicule(action, language, result, mask);
        } else if (strcasecmp(name, "UNLOCKVEHICLE") == 0) {
            OnUnlockVehicule(action, language, mask);
        } else if (strcasecmp(name, "POSTNEWS") == 0) {
            OnPostNews(action, language, careerLoaded);
        } else if (strcasecmp(name, "DESC") == 0) {
            OnDesc(language);
        } else if (strcasecmp(name, "ADDRADIOSTATION") == 0) {
            alias = OnAddRadioStation(action.envname, packFolder, alias, mask);
        } else if (strcasecmp(name, "ADDDBSTRING") == 0) {
            OnAddDBString(displayName, action);
        } else if (strcasecmp(name, "ADDDBROW") == 0) {
            OnAddDBRow(displayName, action);
        } else {
            LOG_WARN("Unknown ACTION '%s' in %s\n", name, ContentDesc::kFileName);
        }
        children_.clear();
        document_.OutOfElem();
    }
    document_.OutOfElem();
    LOG_INFO("%s\n", kSeparatorLine);

    // A pack beyond the limit is only left out of the list; its actions have already taken effect.
    if (installedPacks_.size() < kMaxInstalledPacks)
        installedPacks_.push_back(InstalledPack{displayName, mask});
    return result;
}

// Matches by pack name alone and only marks tables that exist by now, so it has to run after the
// Install of that pack.
void CXmlInstaller::MarkMandatory(const std::string& displayName)
{
    for (DbModTable& table : modTables_)
        if (table.packName == displayName)
            table.flags |= DbModTable::kMandatory;
}

// Finds or creates the table for this pack name, folder and table name, so that several actions
// for one table gather in one entry. Table names ignore case, and the spelling of the first action
// is kept.
DbModTable& CXmlInstaller::GetModTable(const std::string& displayName, const std::string& tableName)
{
    for (DbModTable& table : modTables_)
        if (table.packName == displayName && table.packPath == currentPackFolder_ &&
            strcasecmp(table.tableName.c_str(), tableName.c_str()) == 0)
            return table;
    DbModTable& table = modTables_.emplace_back();
    table.packName = displayName;
    table.packPath = currentPackFolder_;
    table.tableName = tableName;
    return table;
}

InstalledVehicleSlot* CXmlInstaller::FindVehicleSlot(uint32_t carId, const std::string& name)
{
    // Slots hold names cut by CopyCut, so the wanted name is cut to the same length; a longer one
    // would otherwise never match its own slot.
    std::string cut = name.substr(0, sizeof(InstalledVehicleSlot::carName) - 1);
    for (InstalledVehicleSlot& slot : vehicleSlots_)
        if (slot.carId == carId && strcasecmp(slot.carName, cut.c_str()) == 0)
            return &slot;
    return nullptr;
}

// An id of 0 marks a free slot, which is why the handlers refuse vehicles with database_id 0.
InstalledVehicleSlot* CXmlInstaller::FreeVehicleSlot()
{
    for (InstalledVehicleSlot& slot : vehicleSlots_)
        if (slot.carId == 0)
            return &slot;
    return nullptr;
}

void CXmlInstaller::OnAddVehicule(const Action& action, const std::string& language, int32_t& result, uint32_t& mask)
{
    if (action.envname.empty() || action.databaseId == 0) {
        LOG_WARN("ADDVEHICLE needs both envname and database_id\n");
        return;
    }
    LOG_INFO("OnAddVehicule(env=%s,id=%u,lang=%s)\n", action.envname.c_str(), action.databaseId, language.c_str());
    // A repeated vehicle leaves its slot as it is, so one that is already unlocked stays unlocked.
    if (FindVehicleSlot(action.databaseId, action.envname)) {
        LOG_INFO("==>Already Added\n");
    } else if (InstalledVehicleSlot* slot = FreeVehicleSlot()) {
        slot->carId = action.databaseId;
        slot->flags = uint8_t(slot->flags & ~InstalledVehicleSlot::kUnlocked);
        CopyCut(slot->carName, sizeof(slot->carName), action.envname);
    } else {
        LOG_WARN("**WARNING** ==>no more Slot Available\n");
    }
    // Set even when the vehicle was there before or no slot was left: the result tells that the
    // pack asks for a vehicle, not that a slot was taken.
    result = 1;
    // Unlocked outranks added in either order. Add then unlock replaces the bit in
    // OnUnlockVehicule; unlock then add skips it here.
    if (!(mask & InstalledPack::kCarUnlocked))
        mask |= InstalledPack::kCarAdded;
}

// Needs no ADDVEHICLE before it: a vehicle without a slot takes a free one and is unlocked at
// once.
void CXmlInstaller::OnUnlockVehicule(const Action& action, const std::string& language, uint32_t& mask)
{
    if (action.envname.empty() || action.databaseId == 0) {
        LOG_WARN("UNLOCKVEHICLE needs both envname and database_id\n");
        return;
    }
    LOG_INFO("OnUnlockVehicule(env=%s,id=%u,lang=%s)\n", action.envname.c_str(), action.databaseId, language.c_str());
    InstalledVehicleSlot* slot = FindVehicleSlot(action.databaseId, action.envname);
    if (!slot)
        slot = FreeVehicleSlot();
    if (slot) {
        slot->carId = action.databaseId;
        slot->flags |= InstalledVehicleSlot::kUnlocked;
        CopyCut(slot->carName, sizeof(slot->carName), action.envname);
    } else {
        LOG_WARN("**WARNING** ==>no more Slot Available\n");
    }
    mask = (mask & ~InstalledPack::kCarAdded) | InstalledPack::kCarUnlocked;
}

void CXmlInstaller::OnPostNews(const Action& action, const std::string& language, bool careerLoaded)
{
    const std::string text = PickLanguage(children_, language);
    if (careerLoaded && !action.envname.empty() && !text.empty())
        PostNews(action.envname, text, action.money, language);
}

// Posts a news item once per career. The key is stored as a career value, and a later pass that
// finds it stops before the news and the money.
void CXmlInstaller::PostNews(const std::string& key, const std::string& text, int32_t money, const std::string& language)
{
    LOG_INFO("OnPostNews(text=%s,mon=%d)\n", text.c_str(), money);
    if (key.empty() || !services_.careerReady || !services_.careerReady())
        return;
    if (services_.careerGetValue && services_.careerGetValue(key.c_str())) {
        LOG_DEBUG("News %s already posted", key.c_str());
        return;
    }
    // The key is marked before anything is handed out, so installing the pack again does not pay
    // the money twice.
    if (services_.careerSetValue)
        services_.careerSetValue(key.c_str(), "1");

    ModNewsItem item;
    int year = 0, month = 0, day = 0;
    if (services_.today) {
        // Without this service the local date of the system is used, where tm_year counts from
        // 1900 and tm_mon from 0.
        services_.today(year, month, day);
    } else {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        year = local.tm_year + 1900;
        month = local.tm_mon + 1;
        day = local.tm_mday;
    }
    // Packs the date into 16 bits with 31 days to a month and 372 to a year, so later dates within
    // a century compare greater. 15 March 2024 gives 24 * 372 + 3 * 31 + 15 = 9036; the largest
    // value, 37231, still fits.
    item.date = uint16_t((year % 100) * 372 + month * 31 + day);
    std::optional<std::string> title = services_.menusString ? services_.menusString(kNewsTitleHashcode) : std::nullopt;
    CopyCut(item.title, sizeof(item.title), title ? *title : std::string("#MarketPlace Info"));
    CopyCut(item.text, sizeof(item.text), text);
    const uint8_t c0 = language.size() > 0 ? uint8_t(language[0]) : 0;
    const uint8_t c1 = language.size() > 1 ? uint8_t(language[1]) : 0;
    // The first two letters of the code in one number, the first in the higher byte: "us" gives
    // 117 * 256 + 115 = 30067. A missing letter counts as 0.
    item.language = uint32_t(c0) * 256u + c1;
    item.afterLanguage = -1;
    if (services_.addNews)
        services_.addNews(item);

    if (money != 0) {
        // The amount comes from a stranger's file and goes into the career save: keep it
        // within what one news item may reasonably give or take.
        const int32_t amount = std::clamp(money, -kMaxNewsMoney, kMaxNewsMoney);
        if (amount != money)
            LOG_WARN("News %s gives %d; clamped to %d\n", key.c_str(), money, amount);
        // Added in 64 bits and then saturated: a balance of 2147483647 plus 1 stays there instead
        // of turning negative.
        if (services_.getMoney && services_.setMoney)
            services_.setMoney(SaturateToInt32(int64_t(services_.getMoney()) + amount));
    }
    // Asked for last, when the key, the news and the money are all in place.
    if (services_.requestSave)
        services_.requestSave(2);
}

// With several DESC actions the last one that has a text wins; one without a usable text leaves
// the earlier description standing.
void CXmlInstaller::OnDesc(const std::string& language)
{
    const std::string text = PickLanguage(children_, language);
    if (text.empty())
        return;
    CopyCut(description_, sizeof(description_), text);
    LOG_INFO("OnDesc(%s)\n", description_);
}

// Returns the alias index for the caller to pass in with the next station of the same pack. After
// -1 the next station tries again to create the alias.
int32_t CXmlInstaller::OnAddRadioStation(const std::string& station, const std::string& packFolder, int32_t alias,
                                         uint32_t& mask)
{
    if (station.empty())
        return alias;
    if (!IsPlainName(station)) {
        // The name becomes a file name inside the pack's folder; a separator or ".." would
        // reach files outside it.
        LOG_WARN("ADDRADIOSTATION '%s' is not a plain station name; skipped\n", station.c_str());
        return alias;
    }
    mask |= InstalledPack::kRadioAdded;
    if (alias < 0) {
        if (radioAliasCount_ >= kMaxRadioAliasesUsed) {
            LOG_WARN("**WARNING** ==>no more Radio Slot Available\n");
            return -1;
        }
        // The alias stands for a folder, so a pack path that is anything else gets none.
        if (platform::GetEntryKind(packFolder.c_str()) != platform::EntryKind::Folder)
            return -1;
        char name[32];
        // The count before its increment is both the number in the name and the index of the
        // entry, so the first alias is radio0 at index 0.
        std::snprintf(name, sizeof(name), "radio%u", radioAliasCount_);
        if (services_.setAlias)
            services_.setAlias(name, packFolder.c_str());
        // Remembered so that Reset can remove the alias again.
        radioAliases_[radioAliasCount_].alias = name;
        alias = int32_t(radioAliasCount_++);
    }
    char prefix[40];
    std::snprintf(prefix, sizeof(prefix), "radio%d:\\", alias);
    // Alias 0 and station "rock" give "radio0:\rock.station", which the alias resolves inside the
    // pack's folder.
    const std::string path = std::string(prefix) + station + ".station";

    // The alias above is created even when there is no radio; only the registration of the station
    // depends on it.
    if (services_.radioExists && services_.radioExists() && services_.addStation) {
        RadioAliasEntry& entry = radioAliases_[size_t(alias)];
        auto free = std::find(entry.stations.begin(), entry.stations.end(), nullptr);
        // A station that finds all places of its alias taken is left out. A null result from
        // addStation leaves the place free for the next one.
        if (free != entry.stations.end()) {
            *free = services_.addStation(path.c_str(), prefix);
            LOG_INFO("OnAddRadioStation(%s) => %s\n", path.c_str(), *free ? "OK" : "FAILED");
        }
    }
    return alias;
}

void CXmlInstaller::OnAddDBString(const std::string& displayName, const Action& action)
{
    if (action.table.empty() || action.id.empty()) {
        LOG_WARN("ADDDBSTRING needs table and id attributes\n");
        return;
    }
    // 0 stands for an unreadable id, so a string whose id really is 0 is refused too.
    const uint64_t hashcode = ParseHashcode(action.id);
    if (hashcode == 0) {
        LOG_ERROR("ADDDBSTRING id '%s' is not a valid hashcode\n", action.id.c_str());
        return;
    }
    const unsigned long long hash = hashcode;
    // The body was trimmed when the action was read, so a newline found here lies inside the text.
    if (HasBraceOrNewline(action.body)) {
        LOG_ERROR("ADDDBSTRING %llu contains a brace or a newline\n", hash);
        return;
    }
    DbModString string;
    string.hashcode = hashcode;
    string.body = action.body;
    string.translations = ParseTranslations(hashcode);
    if (string.body.empty()) {
        if (string.translations.empty()) {
            LOG_WARN("ADDDBSTRING %llu has neither a body nor a translation\n", hash);
            return;
        }
        // An empty body borrows the "us" translation. The codes were lowered by ParseTranslations,
        // so a plain comparison is enough. Without a "us" entry the string is stored with its
        // translations and an empty body.
        for (const DbModTranslation& translation : string.translations)
            if (translation.code == "us") {
                string.body = translation.text;
                break;
            }
    }
    LOG_INFO("OnAddDBString(table=%s,id=%llu,value=%.64s,translations=%zu)\n", action.table.c_str(), hash,
             string.body.c_str(), string.translations.size());
    // Moved only after the message above has used it. A second action with the same id adds
    // another entry; nothing is merged here.
    GetModTable(displayName, action.table).strings.push_back(std::move(string));
}

// Works on the children of the current action. A bad child is skipped on its own, and the
// remaining translations still count.
std::vector<DbModTranslation> CXmlInstaller::ParseTranslations(uint64_t hashcode)
{
    const unsigned long long hash = hashcode;
    std::vector<DbModTranslation> translations;
    for (const ChildText& child : children_) {
        if (child.tag.size() != 2) {
            LOG_WARN("ADDDBSTRING %llu: <%s> is not a language code\n", hash, child.tag.c_str());
            continue;
        }
        if (HasBraceOrNewline(child.text)) {
            LOG_ERROR("ADDDBSTRING %llu <%s> contains a brace or a newline\n", hash, child.tag.c_str());
            continue;
        }
        // An empty text is kept as a translation, unlike in PickLanguage, where it counts as
        // missing.
        translations.push_back(DbModTranslation{Lower(child.tag), child.text});
    }
    return translations;
}

void CXmlInstaller::OnAddDBRow(const std::string& displayName, const Action& action)
{
    if (action.table.empty() || action.body.empty()) {
        LOG_WARN("ADDDBROW needs a table attribute and a row body\n");
        return;
    }
    // Trimming has already removed line breaks at the ends, so only a break inside the row is
    // refused. Braces are allowed here, unlike in strings.
    if (action.body.find_first_of("\r\n") != std::string::npos) {
        LOG_ERROR("ADDDBROW for '%s' spans several lines; a row must be a single ';'-separated line\n",
                  action.table.c_str());
        return;
    }
    LOG_INFO("OnAddDBRow(table=%s,row=%.64s)\n", action.table.c_str(), action.body.c_str());
    // The row is stored as written; its columns are not checked against the table here.
    GetModTable(displayName, action.table).rows.push_back(action.body);
}
