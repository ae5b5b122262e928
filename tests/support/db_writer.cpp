#include "support/db_writer.h"

#include "support/bnk_writer.h"
#include "support/xtea_cipher.h"

#include <cctype>
#include <filesystem>
#include <fstream>

namespace testsupport {

std::string WriteDbTable(const DbTableSpec& table)
{
    const std::string& nl = table.lineEnd;
    std::string out = "// " + table.name + ".db" + nl;
    out += "// Version: 1,0" + nl;
    out += "// Categories: " + std::to_string(table.categories) + nl;
    out += "// Fields: " + std::to_string(table.fields.size()) + nl;
    out += "{" + table.name + "} " + std::to_string(table.tableId) + nl;
    for (const DbFieldSpec& f : table.fields) {
        out += "{" + f.name + "} " + std::string(1, f.type);
        if (f.type == 'r' || f.type == 'l')
            out += " " + std::to_string(f.refTable);
        out += nl;
    }
    out += "// items: " + std::to_string(table.rows.size()) + nl;
    for (const auto& row : table.rows) {
        for (const DbFieldSpec& f : table.fields) {
            auto it = row.find(f.name);
            out += (it == row.end() ? std::string(f.type == 's' ? "-" : "0") : it->second) + ";";
        }
        out += nl;
    }
    return out;
}

std::vector<uint8_t> Utf8ToUtf16Bytes(const std::string& text)
{
    std::vector<uint8_t> out;
    auto unit = [&out](uint32_t u) {
        out.push_back(uint8_t(u & 0xFF));
        out.push_back(uint8_t(u >> 8));
    };
    for (size_t i = 0; i < text.size();) {
        const uint8_t c = uint8_t(text[i]);
        uint32_t cp = c;
        size_t n = 1;
        if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
            cp = ((c & 0x1Fu) << 6) | (uint8_t(text[i + 1]) & 0x3Fu);
            n = 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < text.size()) {
            cp = ((c & 0x0Fu) << 12) | ((uint8_t(text[i + 1]) & 0x3Fu) << 6) | (uint8_t(text[i + 2]) & 0x3Fu);
            n = 3;
        } else if ((c & 0xF8) == 0xF0 && i + 3 < text.size()) {
            cp = ((c & 0x07u) << 18) | ((uint8_t(text[i + 1]) & 0x3Fu) << 12) | ((uint8_t(text[i + 2]) & 0x3Fu) << 6) |
                 (uint8_t(text[i + 3]) & 0x3Fu);
            n = 4;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
        i += n;
    }
    return out;
}

std::vector<uint8_t> WriteDbStrings(const std::string& tableName, const std::vector<DbStringSpec>& strings, bool utf16)
{
    std::string text = "// " + tableName + ".txt\r\n";
    for (const DbStringSpec& s : strings)
        text += "{" + s.text + "} " + std::to_string(s.hashcode) + "\r\n";
    if (!utf16)
        return std::vector<uint8_t>(text.begin(), text.end());
    std::vector<uint8_t> out = {0xFF, 0xFE};
    std::vector<uint8_t> body = Utf8ToUtf16Bytes(text);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> WriteDbTableBank(const std::vector<std::pair<int16_t, std::string>>& tables, const uint32_t key[4])
{
    std::vector<BnkEntrySpec> entries;
    for (const auto& [subtype, text] : tables) {
        BnkEntrySpec e;
        e.path = "Tables/" + std::to_string(subtype) + ".db";
        e.type = 6;
        e.subtype = subtype;
        e.data.assign(text.begin(), text.end());
        e.data.push_back(0);
        ChainEncipher(e.data, key);
        entries.push_back(std::move(e));
    }
    return WriteBnk(entries);
}

std::vector<uint8_t> WriteDbStringBank(const std::vector<std::pair<int16_t, std::vector<uint8_t>>>& files)
{
    std::vector<BnkEntrySpec> entries;
    for (const auto& [subtype, data] : files) {
        BnkEntrySpec e;
        e.path = "Strings/" + std::to_string(subtype) + ".txt";
        e.type = 7;
        e.subtype = subtype;
        e.data = data;
        entries.push_back(std::move(e));
    }
    return WriteBnk(entries);
}

namespace {

// Strings of one table with their English and French texts.
struct TableStrings {
    std::vector<DbStringSpec> us, fr;
    uint64_t next;
    explicit TableStrings(uint64_t first) : next(first) {}
    std::string Add(const std::string& text, const std::string& french = {}, uint64_t hash = 0)
    {
        if (hash == 0)
            hash = next++;
        us.push_back({hash, text});
        fr.push_back({hash, french.empty() ? text : french});
        return std::to_string(hash);
    }
};

std::vector<DbFieldSpec> Filler(const std::string& prefix, int count)
{
    std::vector<DbFieldSpec> f;
    for (int i = 0; i < count; ++i)
        f.push_back({prefix + std::to_string(i), 'x'});
    return f;
}

void Append(std::vector<DbFieldSpec>& to, const std::vector<DbFieldSpec>& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

} // namespace

MiniDatabase BuildMiniDatabase(const uint32_t key[4], bool withCharacters, bool withHouses, bool withTraffic)
{
    // Table ids are the subtypes.
    enum : int16_t { kMenus = 1, kRims = 2, kCarRims = 3, kCars = 4, kInterior = 5, kColors = 6, kBrands = 7,
                     kShops = 9, kAmp = 13, kPacks = 14 };
    std::vector<std::pair<int16_t, DbTableSpec>> specs;
    std::map<int16_t, TableStrings> strings;
    auto str = [&strings](int16_t table) -> TableStrings& {
        return strings.try_emplace(table, uint64_t(table) * 1000 + 1).first->second;
    };

    // Menus: variable name, text, flags (24-byte rows).
    {
        DbTableSpec t{"KRV_Menus", kMenus, 1, {{"Name", 'h'}, {"Text", 'h'}, {"Flags", 'i'}}, {}};
        TableStrings& s = str(kMenus);
        auto row = [&](const std::string& name, const std::string& us, const std::string& fr, const char* flags) {
            t.rows.push_back({{"Name", s.Add(name)}, {"Text", s.Add(us, fr)}, {"Flags", flags}});
        };
        row("menu_title", "Hello", "Bonjour", "1");
        row("hud_speed", "Speed", "Vitesse", "2");
        row("never_pushed", "Never", "Jamais", "0");
        row("device_prompt", "§DEVICE§ found", "§DEVICE§ trouvé", "1");
        s.Add("FULL SCREEN (retail)", "PLEIN ÉCRAN", 61025810);
        s.Add("km/h", "km/h", 5929587);
        s.Add("mph", "mph", 5519587);
        s.Add("English", "Anglais", 56615810);
        s.Add("French", "Français", 57615810);
        s.Add("", "", 63275810); // an empty text: the interface string keeps its English one
        s.Add("Loading the sample...", "Chargement de l'exemple...", 57435810); // the loading screen
        specs.push_back({kMenus, t});
    }
    // Brands (48 bytes): identity, name, display name, flags at 40.
    {
        DbTableSpec t{"KRV_Brands", kBrands, 1, {{"Id", 'x'}, {"Name", 'h'}, {"Display", 'h'}, {"A", 'x'}, {"B", 'x'},
                                                 {"Flags", 'i'}}, {}};
        TableStrings& s = str(kBrands);
        auto row = [&](const char* id, const std::string& name, const char* flags, uint64_t nameHash = 0) {
            t.rows.push_back({{"Id", id}, {"Name", s.Add(name, {}, nameHash)}, {"Display", s.Add(name)}, {"Flags", flags}});
        };
        row("100", "Alpha", "1");
        row("101", "Bravo", "1");
        row("102", "TRAFFIC_VANS", "1");
        row("103", "NOBRAND", "1", 55838337);
        row("104", "Hidden", "3");
        specs.push_back({kBrands, t});
    }
    // Cars (504 bytes): the fields the lookups read at their byte positions.
    {
        std::vector<DbFieldSpec> f = {{"Id", 'x'},      {"Brand", 'r', uint64_t(kBrands)}, {"Model", 'h'},
                                      {"Version", 'h'}, {"A", 'x'},   {"B", 'i'},          {"Price", 'f'},
                                      {"CarName", 'h'}, {"Bank", 'h'}, {"C", 'x'},         {"D", 'x'},
                                      {"Display", 'h'}, {"Part2", 'h'}, {"Part3", 'h'}};
        Append(f, Filler("E", 2));                // 104..120
        f.push_back({"F", 'i'});                  // 120
        f.push_back({"V124", 'i'});               // 124
        Append(f, Filler("G", 17));               // 128..264
        f.push_back({"H", 'i'});                  // 264
        f.push_back({"V268", 'i'});               // 268
        Append(f, Filler("J", 16));               // 272..400
        f.push_back({"V400", 'f'});               // 400
        f.push_back({"V404", 'i'});               // 404
        f.push_back({"V408", 'f'});               // 408
        f.push_back({"TopSpeed", 'i'});           // 412, km/h, read by its name
        Append(f, Filler("L", 10));               // 416..496
        f.push_back({"CarId", 'i'});              // 496
        f.push_back({"Flags", 'i'});              // 500
        DbTableSpec t{"KRV_CarPhysicsData", kCars, 1, f, {}};
        TableStrings& s = str(kCars);
        auto row = [&](const char* id, const char* brand, const std::string& model, const std::string& version,
                       const char* price, const std::string& name, const std::string& bank, const std::string& display,
                       const std::string& part2, const std::string& part3, const char* flags, const char* topSpeed,
                       uint64_t nameHash = 0) {
            t.rows.push_back({{"Id", id}, {"Brand", brand}, {"Model", s.Add(model)}, {"Version", s.Add(version)},
                              {"Price", price}, {"CarName", s.Add(name, {}, nameHash)}, {"Bank", s.Add(bank)},
                              {"Display", s.Add(display)}, {"Part2", s.Add(part2)}, {"Part3", s.Add(part3)},
                              {"V124", "124"}, {"V268", "268"}, {"V400", "4,5"}, {"V404", "404"}, {"V408", "40.25"},
                              {"CarId", id}, {"Flags", flags}, {"TopSpeed", topSpeed}});
        };
        // The placeholder, the unavailable wreck and the coupe without a bank on disk are the
        // fastest: the AI must pass them by.
        row("1001", "100", "Roadster", "GT", "1000,7", "alpha_roadster_gt", "alpha_rs", "Alpha Roadster GT", "??", "??", "1",
            "248");
        row("1002", "100", "Roadster", "S", "800", "alpha_roadster_s", "alpha_rs_s", "?", "Roadster", "??", "1", "255");
        row("1003", "101", "Coupe", "", "500", "bravo_coupe", "bravo_coupe", "?", "Coupe", "Sport", "1", "262");
        row("1004", "103", "Shell", "", "0", "NOCAR", "nocar", "?", "??", "??", "1", "390", 56468917);
        row("1005", "101", "Wreck", "", "10", "bravo_wreck", "bravo_wreck", "Wreck", "??", "??", "32", "410");
        // Traffic: two cars of the traffic brand and the police car, each bank named after
        // its model and version ("Traffic/SUV1").
        if (withTraffic) {
            row("1006", "103", "SUV", "1", "0", "traffic_suv_1", "traffic_suv_1", "SUV", "??", "??", "1", "150");
            row("1007", "103", "SUV", "2", "0", "traffic_suv_2", "traffic_suv_2", "SUV", "??", "??", "1", "150");
            row("2032", "103", "Police", "1", "0", "police_1", "police_1", "Police", "??", "??", "1", "200");
        }
        specs.push_back({kCars, t});
    }
    // Rims (96 bytes): identity, name, price at 56.
    {
        std::vector<DbFieldSpec> f = {{"Id", 'x'}, {"Name", 'h'}};
        Append(f, Filler("A", 5));
        f.push_back({"Price", 'i'});
        DbTableSpec t{"KRV_Rims", kRims, 1, f, {}};
        TableStrings& s = str(kRims);
        t.rows.push_back({{"Id", "0"}, {"Name", s.Add("No rim")}, {"Price", "0"}});
        t.rows.push_back({{"Id", "201"}, {"Name", s.Add("Star")}, {"Price", "50"}});
        t.rows.push_back({{"Id", "202"}, {"Name", s.Add("Spoke")}, {"Price", "70"}});
        specs.push_back({kRims, t});
    }
    // Car rims (16 bytes): car, rim.
    {
        DbTableSpec t{"KRV_CarRims", kCarRims, 0, {{"Car", 'r', uint64_t(kCars)}, {"Rim", 'r', uint64_t(kRims)}}, {}};
        t.rows = {{{"Car", "1001"}, {"Rim", "201"}}, {{"Car", "1001"}, {"Rim", "202"}}, {{"Car", "1003"}, {"Rim", "201"}}};
        specs.push_back({kCarRims, t});
    }
    // Interiors (56 bytes): identity, name, price at 48; row 0 is the empty slot.
    {
        std::vector<DbFieldSpec> f = {{"Id", 'x'}, {"Name", 'h'}};
        Append(f, Filler("A", 4));
        f.push_back({"Price", 'i'});
        DbTableSpec t{"KRV_Interior", kInterior, 1, f, {}};
        TableStrings& s = str(kInterior);
        t.rows.push_back({{"Id", "0"}, {"Name", s.Add("None")}, {"Price", "0"}});
        t.rows.push_back({{"Id", "301"}, {"Name", s.Add("Leather")}, {"Price", "30"}});
        t.rows.push_back({{"Id", "302"}, {"Name", s.Add("Cloth")}, {"Price", "40"}});
        specs.push_back({kInterior, t});
    }
    // Car colours (168 bytes): car, price at 40, fifteen interior slots from 48.
    {
        std::vector<DbFieldSpec> f = {{"Car", 'r', uint64_t(kCars)}};
        Append(f, Filler("A", 4));
        f.push_back({"Price", 'i'});
        f.push_back({"Pad", 'i'});
        for (int i = 0; i < 15; ++i)
            f.push_back({"Slot" + std::to_string(i), 'r', uint64_t(kInterior)});
        DbTableSpec t{"KRV_CarColors", kColors, 0, f, {}};
        t.rows.push_back({{"Car", "1001"}, {"Price", "10"}, {"Slot0", "301"}, {"Slot2", "302"}});
        t.rows.push_back({{"Car", "1001"}, {"Price", "20"}});
        t.rows.push_back({{"Car", "1003"}, {"Price", "5"}, {"Slot0", "301"}});
        specs.push_back({kColors, t});
    }
    // Car shops (152 bytes): identity, name, shop identity, fifteen car slots, slot mask at 144.
    {
        std::vector<DbFieldSpec> f = {{"Id", 'x'}, {"Name", 'h'}, {"Identity", 'x'}};
        for (int i = 0; i < 15; ++i)
            f.push_back({"Slot" + std::to_string(i), 'r', uint64_t(kCars)});
        f.push_back({"Mask", 'i'});
        DbTableSpec t{"KRV_CarShops", kShops, 1, f, {}};
        TableStrings& s = str(kShops);
        std::map<std::string, std::string> north = {{"Id", "1"}, {"Name", s.Add("ShopNorth")}, {"Identity", "900"},
                                                    {"Mask", "248"}};
        const char* northCars[5] = {"1001", "1002", "1003", "1004", "1005"};
        for (int i = 0; i < 15; ++i)
            north["Slot" + std::to_string(i)] = i < 5 ? northCars[i] : "1001";
        std::map<std::string, std::string> south = {{"Id", "2"}, {"Name", s.Add("ShopSouth")}, {"Identity", "901"},
                                                    {"Mask", "0"}};
        for (int i = 0; i < 15; ++i)
            south["Slot" + std::to_string(i)] = "1003";
        t.rows = {north, south};
        specs.push_back({kShops, t});
    }
    // After-market packs (56 bytes): identity, name.
    {
        DbTableSpec t{"KRV_AfterMarketPacks", kAmp, 1, {{"Id", 'x'}, {"Name", 'h'}}, {}};
        TableStrings& s = str(kAmp);
        t.rows.push_back({{"Id", "400"}, {"Name", s.Add("None", {}, 77)}});
        t.rows.push_back({{"Id", "401"}, {"Name", s.Add("KitStreet", {}, 78)}});
        t.rows.push_back({{"Id", "402"}, {"Name", s.Add("KitRace", {}, 79)}});
        specs.push_back({kAmp, t});
    }
    // Tuning packs (152 bytes): base car, shop identity at 24, three stages of kit and car.
    {
        std::vector<DbFieldSpec> f = {{"Base", 'r', uint64_t(kCars)}, {"A", 'x'}, {"B", 'x'}, {"Shop", 'x'}};
        for (int s = 1; s <= 3; ++s) {
            const std::string n = std::to_string(s);
            f.push_back({"Kit" + n, 'r', uint64_t(kAmp)});
            f.push_back({"P" + n, 'x'});
            f.push_back({"Car" + n, 'r', uint64_t(kCars)});
            f.push_back({"Q" + n, 'x'});
            f.push_back({"R" + n, 'x'});
        }
        DbTableSpec t{"KRV_CarPacks", kPacks, 0, f, {}};
        t.rows.push_back({{"Base", "1001"}, {"Shop", "900"}, {"Kit1", "401"}, {"Car1", "1002"}, {"Kit2", "402"},
                          {"Car2", "1003"}, {"Kit3", "400"}, {"Car3", "1003"}});
        t.rows.push_back({{"Base", "1003"}, {"Shop", "900"}, {"Kit1", "401"}, {"Car1", "1002"}, {"Kit2", "400"},
                          {"Car2", "1004"}, {"Kit3", "400"}, {"Car3", "1004"}});
        t.rows.push_back({{"Base", "1002"}, {"Shop", "901"}, {"Kit1", "401"}, {"Car1", "1005"}, {"Kit2", "401"},
                          {"Car2", "1005"}, {"Kit3", "401"}, {"Car3", "1005"}});
        specs.push_back({kPacks, t});
    }
    // Non-player characters (112 bytes): name, configuration file name.
    if (withCharacters) {
        constexpr int16_t kCharacters = 17;
        DbTableSpec t{"KRV_PNJ", kCharacters, 1, {{"Name", 'h'}, {"File", 'h'}}, {}};
        for (const char* name : {"Hostess_Ann", "Seller_Bob", "Seller_Eve"}) {
            std::string file = name;
            for (char& c : file)
                c = char(std::tolower(uint8_t(c)));
            t.rows.push_back({{"Name", str(kCharacters).Add(name)}, {"File", str(kCharacters).Add(file)}});
        }
        specs.push_back({kCharacters, t});
    }

    // Houses (56 bytes): identity, identifier, agency, display name, order, places, price, resale.
    if (withHouses) {
        constexpr int16_t kHouses = 8;
        DbTableSpec t{"KRV_Houses", kHouses, 1,
                      {{"Id", 'x'}, {"Code", 'h'}, {"Agency", 'h'}, {"Display", 'h'}, {"Order", 'i'}, {"Places", 'i'},
                       {"Price", 'i'}, {"Resale", 'i'}}, {}};
        TableStrings& s = str(kHouses);
        t.rows.push_back({{"Id", "1"}, {"Code", s.Add("EPH_TEST_01")}, {"Agency", s.Add("ERE_NORTH")},
                          {"Display", s.Add("Harbour Loft")}, {"Order", "1"}, {"Places", "3"}, {"Price", "50000"},
                          {"Resale", "40000"}});
        t.rows.push_back({{"Id", "2"}, {"Code", s.Add("EPH_TEST_02")}, {"Agency", s.Add("ERE_BONUS")},
                          {"Display", s.Add("Hill Cabin")}, {"Order", "2"}, {"Places", "1"}, {"Price", "12000"},
                          {"Resale", "9000"}});
        specs.push_back({kHouses, t});
    }

    // Tutorial rows (40 bytes): name, button, text, voice, delay in hundredths: the map hint,
    // a convoy trigger and a scripted tutorial step's message (no hint).
    {
        constexpr int16_t kTutorials = 12;
        DbTableSpec t{"KRV_Tutorials", kTutorials, 1,
                      {{"Name", 'h'}, {"Button", 'h'}, {"Text", 'h'}, {"Voice", 'h'}, {"Delay", 'i'}}, {}};
        TableStrings& s = str(kTutorials);
        auto row = [&](const char* name, const char* text, const char* delay) {
            t.rows.push_back({{"Name", s.Add(name)}, {"Button", s.Add("none")}, {"Text", s.Add(text)},
                              {"Voice", s.Add("none")}, {"Delay", delay}});
        };
        row("map ", "Open the map", "500");
        row("con1", "A convoy is near", "0");
        row("tut_home", "Welcome home", "0");
        specs.push_back({kTutorials, t});
    }

    MiniDatabase db;
    std::vector<std::pair<int16_t, std::vector<uint8_t>>> us, fr;
    for (auto& [subtype, spec] : specs) {
        db.tables.push_back({subtype, WriteDbTable(spec)});
        TableStrings& s = str(subtype);
        us.push_back({subtype, WriteDbStrings(spec.name, s.us, false)});
        fr.push_back({subtype, WriteDbStrings(spec.name, s.fr, true)});
    }
    db.tableBank = WriteDbTableBank(db.tables, key);
    db.stringBanks["us"] = WriteDbStringBank(us);
    db.stringBanks["fr"] = WriteDbStringBank(fr);
    return db;
}

bool WriteMiniDatabase(const std::string& root, const uint32_t key[4], bool withTraffic)
{
    const MiniDatabase db = BuildMiniDatabase(key, false, false, withTraffic);
    const std::filesystem::path folder = std::filesystem::path(root) / "DataBase";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    auto write = [](const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return bool(out);
    };
    bool ok = write(folder / "DB.bnk", db.tableBank);
    for (const auto& [code, bank] : db.stringBanks)
        ok = write(folder / ("DB_" + code + ".bnk"), bank) && ok;
    return ok;
}

} // namespace testsupport
