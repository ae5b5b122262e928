// Content descriptors of mod packs: any text run through the installer with a career, a
// radio and an alias table that accept everything.
#include "database/db_mod_table.h"
#include "filesystem/mod_installer.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// Only its address matters: addStation hands it out as a non-null station handle, and
// removeStation ignores it.
int gStation = 0;

// The installer is static and its services are connected on the first call only, so it carries
// state from one input to the next and the caller has to Reset it before each.
CXmlInstaller& Installer()
{
    static CXmlInstaller installer;
    static bool connected = false;
    if (!connected) {
        ModInstallerServices& s = installer.Services();
        s.languageCode = [] { return std::string("fr"); };
        s.careerReady = [] { return true; };
        // Each career value reads as absent, even one that careerSetValue has just reported as
        // stored.
        s.careerGetValue = [](const char*) -> std::optional<std::string> { return std::nullopt; };
        s.careerSetValue = [](const char*, const char*) { return true; };
        s.addNews = [](const ModNewsItem&) {};
        // This is 255 below the largest int32_t, so a reward of 256 already passes the limit if
        // added in 32 bits.
        s.getMoney = [] { return int32_t(0x7FFFFF00); };
        s.setMoney = [](int32_t) {};
        s.requestSave = [](int32_t) {};
        s.radioExists = [] { return true; };
        s.addStation = [](const char*, const char*) -> void* { return &gStation; };
        s.removeStation = [](void*) {};
        s.setAlias = [](const char*, const char*) {};
        s.removeAlias = [](const char*) {};
        s.today = [](int& y, int& m, int& d) { y = 2026, m = 12, d = 15; };
        connected = true;
    }
    return installer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CXmlInstaller& installer = Installer();
    installer.Reset();
    installer.Document() = Markup(std::string_view(reinterpret_cast<const char*>(data), size), true);
    installer.LoadFromMem("Fuzz Pack", "/nonexistent-pack-folder", true);
    for (const DbModTable& table : installer.ModTables()) {
        // Each table is merged alone into fresh buffers, so no table's result depends on
        // another's.
        std::vector<const DbModTable*> accepted{&table};
        std::vector<uint8_t> tableBuffer, stringBuffer;
        DbText currentTable, currentStrings;
        // The length 6 is given by hand because the text holds zero bytes, and it leaves out the
        // terminator the compiler appends.
        static const uint8_t kBase[] = "\xFF\xFE/\0/\0";
        MergeModText(DbText{kBase, 6}, DbText{kBase, 6}, accepted, "fr", tableBuffer, stringBuffer, currentTable,
                     currentStrings);
    }
    return 0;
}
