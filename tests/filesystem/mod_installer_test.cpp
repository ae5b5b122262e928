/*
 * Drives CXmlInstaller with small contentdesc.xml texts written into a temporary pack folder, then
 * checks its return code, its tables and its log lines. The installer reaches the game through
 * callbacks, which FakeWorld fills with lambdas over its own fields. A test sets a field,
 * installs, and looks at the same fields for the effect. The fixture connects the two before each
 * test body runs. In these tests Install gives 0 for a descriptor it refuses, 1 when a vehicle was
 * added and 2 when a usable descriptor added none.
 */
#include "filesystem/mod_installer.h"

#include "log_lines.h"
#include "support/mod_pack_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>

using namespace testsupport;

namespace {

// A career, a radio and an alias table that record what the installer does to them.
struct FakeWorld {
    bool careerReady = true;
    std::string language = "us";
    std::map<std::string, std::string> values;
    std::vector<ModNewsItem> news;
    int32_t money = 100;
    std::vector<int32_t> saves;
    std::map<std::string, std::string> aliases;
    std::vector<std::string> stations;
    std::vector<std::string> removed;
    // Owns the ints handed out as station handles. Each int has its own allocation, so its address
    // stays fixed while the vector grows and the pointer held by the installer remains valid.
    std::vector<std::unique_ptr<int>> handles;

    // The lambdas capture this, so the FakeWorld must stay at its address and outlive every use of
    // the installer's services. menusString is left unset here, and the news test relies on that.
    void Connect(CXmlInstaller& installer)
    {
        ModInstallerServices& s = installer.Services();
        s.languageCode = [this] { return language; };
        s.careerReady = [this] { return careerReady; };
        // A missing key gives nullopt, which differs from a key stored with an empty value.
        s.careerGetValue = [this](const char* key) -> std::optional<std::string> {
            auto it = values.find(key);
            return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        s.careerSetValue = [this](const char* key, const char* value) {
            values[key] = value;
            return true;
        };
        s.addNews = [this](const ModNewsItem& item) { news.push_back(item); };
        s.getMoney = [this] { return money; };
        s.setMoney = [this](int32_t amount) { money = amount; };
        s.requestSave = [this](int32_t request) { saves.push_back(request); };
        s.radioExists = [] { return true; };
        // Records "prefix|path" in one string and returns a handle whose int is its index: 0 for
        // the first station, 1 for the second.
        s.addStation = [this](const char* path, const char* prefix) -> void* {
            stations.push_back(std::string(prefix) + "|" + path);
            handles.push_back(std::make_unique<int>(int(handles.size())));
            return handles.back().get();
        };
        // Reads the int behind the handle, so the installer must pass back exactly the pointer
        // that addStation returned.
        s.removeStation = [this](void* station) { removed.push_back(std::to_string(*static_cast<int*>(station))); };
        s.setAlias = [this](const char* alias, const char* target) { aliases[alias] = target; };
        s.removeAlias = [this](const char* alias) { aliases.erase(alias); };
        // A fixed day lets the news test compare against an exact date number.
        s.today = [](int& year, int& month, int& day) {
            year = 2026;
            month = 12;
            day = 15;
        };
    }
};

class ModInstallerTest : public testing::Test {
protected:
    void SetUp() override { world.Connect(installer); }

    // Installs a descriptor made of the given actions into the pack folder "pack".
    int32_t Install(const std::string& actions, bool career = true)
    {
        // The actions go in unescaped, so a test can pass foreign elements, odd letter case or
        // nested language tags as they are.
        WriteTextFile(Folder() + "/contentdesc.xml", "<?xml version=\"1.0\"?>\r\n<CONTENTDESC>\r\n" + actions + "</CONTENTDESC>\r\n");
        return installer.Install("Pack One", Folder(), career);
    }
    std::string Folder() const { return root / "pack"; }

    // Members are destroyed in reverse order, so the installer goes before the world its callbacks
    // point into, and the folder goes last.
    TempDir root;
    FakeWorld world;
    CXmlInstaller installer;
};

} // namespace

TEST_F(ModInstallerTest, DescriptorSizeLimit)
{
    const std::string head = "<CONTENTDESC><ACTION name=\"DESC\"><us>Hi</us></ACTION></CONTENTDESC>";
    // Spaces after the root element keep the XML well formed, so only the size changes. 32767
    // bytes pass and 32768 are refused, which makes the limit exclusive.
    WriteTextFile(Folder() + "/contentdesc.xml", head + std::string(32767 - head.size(), ' '));
    EXPECT_EQ(installer.Install("Pack One", Folder(), false), 2);
    EXPECT_STREQ(installer.Description(), "Hi");

    WriteTextFile(Folder() + "/contentdesc.xml", head + std::string(32768 - head.size(), ' '));
    {
        LogLines log;
        EXPECT_EQ(installer.Install("Pack One", Folder(), false), 0);
        EXPECT_EQ(log.Count("contentdesc.xml' is 32768 bytes; the limit is 32768"), 1);
    }
    // An empty file and a folder that does not exist end in the same result as an oversized one.
    WriteTextFile(Folder() + "/contentdesc.xml", "");
    EXPECT_EQ(installer.Install("Pack One", Folder(), false), 0);
    EXPECT_EQ(installer.Install("Pack One", root / "missing", false), 0);
}

TEST_F(ModInstallerTest, UnusableDocumentsAreRefused)
{
    // The first text is not well formed and fails in the parser. The second parses but has the
    // wrong root, so it must reach a different message.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"<CONTENTDESC><ACTION></CONTENTDESC>", "Failed to parse '"},
        {"<OTHER><ACTION name=\"DESC\"/></OTHER>", "has no <CONTENTDESC> root"},
    };
    for (const Case& c : cases) {
        WriteTextFile(Folder() + "/contentdesc.xml", c.text);
        LogLines log;
        EXPECT_EQ(installer.Install("Pack One", Folder(), false), 0) << c.text;
        EXPECT_EQ(log.Count(c.message), 1) << c.text;
    }
}

TEST_F(ModInstallerTest, ActionNamesAnyCaseUnknownAndMissing)
{
    LogLines log;
    // Only the first element yields a row: tag, attribute and value names match in any case, but
    // "Frobnicate" is unknown, the third has no name and OTHER is not an ACTION. The skip line is
    // expected once for the whole descriptor.
    EXPECT_EQ(Install("<ACTION name=\"adddbrow\" table=\"KRV_Brands\">1;Foo;</ACTION>"
                      "<action NAME=\"Frobnicate\"/>"
                      "<ACTION envname=\"x\"/>"
                      "<OTHER name=\"ADDDBROW\" table=\"KRV_Brands\">2;</OTHER>"),
              2);
    ASSERT_EQ(installer.ModTables().size(), 1u);
    EXPECT_EQ(installer.ModTables()[0].rows, std::vector<std::string>{"1;Foo;"});
    EXPECT_EQ(log.Count("Unknown ACTION 'Frobnicate' in contentdesc.xml"), 1);
    EXPECT_EQ(log.Count("=>Action Skipped"), 1);
    EXPECT_EQ(log.Count("==============================================================\n"), 1);
    ASSERT_EQ(installer.InstalledPacks().size(), 1u);
    EXPECT_EQ(installer.InstalledPacks()[0].displayName, "Pack One");
}

TEST_F(ModInstallerTest, VehiclesAreAddedOnceAndUnlocked)
{
    LogLines log;
    // The second action names the same car in other letters and counts as a duplicate. The third
    // lacks database_id and is refused without spoiling the result for the first.
    EXPECT_EQ(Install("<ACTION name=\"ADDVEHICLE\" envname=\"Racer\" database_id=\"77\"/>"
                      "<ACTION name=\"ADDVEHICLE\" envname=\"RACER\" database_id=\"77\"/>"
                      "<ACTION name=\"ADDVEHICLE\" envname=\"Other\"/>"),
              1);
    EXPECT_EQ(log.Count("==>Already Added"), 1);
    EXPECT_EQ(log.Count("ADDVEHICLE needs both envname and database_id"), 1);
    EXPECT_EQ(log.Count("OnAddVehicule(env=Racer,id=77,lang=us)"), 1);
    // Kept as a reference, so the checks after the second Install see the updated slots.
    const auto& slots = installer.VehicleSlots();
    EXPECT_EQ(slots[0].carId, 77u);
    EXPECT_STREQ(slots[0].carName, "Racer");
    EXPECT_EQ(slots[0].flags, 0);
    // A carId of 0 marks a slot that is still free.
    EXPECT_EQ(slots[1].carId, 0u);
    EXPECT_EQ(installer.InstalledPacks().back().actionMask, InstalledPack::kCarAdded);

    // Slots outlive an Install call: Racer is still in slot 0 and only gains the unlocked flag,
    // and Third takes the free slot 1. The action mask belongs to the latest pack entry and is
    // compared as a whole, so a leftover added bit would fail.
    EXPECT_EQ(Install("<ACTION name=\"ADDVEHICLE\" envname=\"Racer\" database_id=\"77\"/>"
                      "<ACTION name=\"UNLOCKVEHICLE\" envname=\"racer\" database_id=\"77\"/>"
                      "<ACTION name=\"ADDVEHICLE\" envname=\"Third\" database_id=\"9\"/>"),
              1);
    EXPECT_EQ(slots[0].flags, InstalledVehicleSlot::kUnlocked);
    EXPECT_EQ(slots[1].carId, 9u);
    // Once a car was unlocked, adding another does not turn the pack back into an adding one.
    EXPECT_EQ(installer.InstalledPacks().back().actionMask, InstalledPack::kCarUnlocked);
}

TEST_F(ModInstallerTest, NewsFollowsTheLanguageAndIsPostedOnce)
{
    const std::string news = "<ACTION name=\"POSTNEWS\" envname=\"news_key\" mon=\"500\">"
                             "<fr>Bonjour</fr><us>Hello</us></ACTION>";
    world.language = "fr";
    Install(news);
    ASSERT_EQ(world.news.size(), 1u);
    EXPECT_STREQ(world.news[0].text, "Bonjour");
    // With no menusString callback the title falls back to this fixed key.
    EXPECT_STREQ(world.news[0].title, "#MarketPlace Info");
    // Counts years from 2000 and gives every month 31 days, so a year is 372. For 2026-12-15 that
    // is 9672 + 372 + 15 = 10059.
    EXPECT_EQ(world.news[0].date, 26 * 372 + 12 * 31 + 15);
    // The two letters are packed with the first one high: 102 * 256 + 114 = 26226 for "fr".
    EXPECT_EQ(world.news[0].language, uint32_t('f') * 256 + 'r');
    EXPECT_EQ(world.news[0].afterLanguage, -1);
    EXPECT_EQ(world.news[0].word0, 1u);
    EXPECT_EQ(world.money, 600);
    EXPECT_EQ(world.saves, std::vector<int32_t>{2});
    // This entry under the envname is what stops the second Install from posting and paying again.
    EXPECT_EQ(world.values["news_key"], "1");

    // Posted once per career.
    Install(news);
    EXPECT_EQ(world.news.size(), 1u);
    EXPECT_EQ(world.money, 600);

    // Clearing the values forgets the posted mark. "ge" has no text in the news, so the <us> text
    // is used.
    world.values.clear();
    world.language = "ge";
    installer.Services().menusString = [](uint64_t hashcode) -> std::optional<std::string> {
        return hashcode == CXmlInstaller::kNewsTitleHashcode ? std::optional<std::string>("Market news") : std::nullopt;
    };
    Install(news);
    ASSERT_EQ(world.news.size(), 2u);
    EXPECT_STREQ(world.news[1].text, "Hello");
    EXPECT_STREQ(world.news[1].title, "Market news");

    // Without a career nothing is posted.
    world.values.clear();
    // Two separate barriers: first the career argument is false, then the argument is true but
    // careerReady says no.
    Install(news, false);
    world.careerReady = false;
    Install(news, true);
    EXPECT_EQ(world.news.size(), 2u);
}

// The amount is clamped to plus or minus kMaxNewsMoney, text that is no number counts as 0, and
// the balance may drop below zero.
TEST_F(ModInstallerTest, NewsMoneyIsKeptToASaneRange)
{
    struct Case {
        const char* mon;
        int32_t start;
        int32_t expected;
    } cases[] = {
        {"2147483647", 100, 100 + CXmlInstaller::kMaxNewsMoney},
        {"99999999999999999999", 0, CXmlInstaller::kMaxNewsMoney},
        {"-5000000", 100, 100 - CXmlInstaller::kMaxNewsMoney},
        {"-250", 1000, 750},
        {"abc", 1000, 1000},
    };
    for (const Case& c : cases) {
        // All cases share the key "k", so without this the second case would count as already
        // posted.
        world.values.clear();
        world.money = c.start;
        Install(std::string("<ACTION name=\"POSTNEWS\" envname=\"k\" mon=\"") + c.mon + "\"><us>Hi</us></ACTION>");
        EXPECT_EQ(world.money, c.expected) << c.mon;
    }
    world.values.clear();
    // The sum saturates: 10 below the maximum plus 1000 stops at INT32_MAX instead of wrapping to
    // a negative balance.
    world.money = INT32_MAX - 10;
    Install("<ACTION name=\"POSTNEWS\" envname=\"k\" mon=\"1000\"><us>Hi</us></ACTION>");
    EXPECT_EQ(world.money, INT32_MAX);
}

TEST_F(ModInstallerTest, RadioStationsGetOneAliasAndAtMostFourStations)
{
    std::string actions;
    for (int i = 1; i <= 5; ++i)
        actions += "<ACTION name=\"ADDRADIOSTATION\" envname=\"Station" + std::to_string(i) + "\"/>";
    LogLines log;
    Install(actions);
    ASSERT_EQ(world.stations.size(), 4u);
    // The path goes through the alias radio0, which points at the pack folder and is shared by all
    // four stations. The fifth action is dropped.
    EXPECT_EQ(world.stations[0], "radio0:\\|radio0:\\Station1.station");
    EXPECT_EQ(world.aliases["radio0"], Folder());
    EXPECT_EQ(installer.RadioAliasCount(), 1u);
    EXPECT_EQ(log.Count("OnAddRadioStation(radio0:\\Station4.station) => OK"), 1);
    EXPECT_EQ(installer.InstalledPacks().back().actionMask, InstalledPack::kRadioAdded);

    // Reset hands every station back through removeStation, erases the alias and forgets the
    // installed packs.
    installer.Reset();
    EXPECT_EQ(world.removed.size(), 4u);
    EXPECT_TRUE(world.aliases.empty());
    EXPECT_EQ(installer.RadioAliasCount(), 0u);
    EXPECT_TRUE(installer.InstalledPacks().empty());
}

TEST_F(ModInstallerTest, StationNamesThatLeaveThePackAreRefused)
{
    LogLines log;
    // Slashes, backslashes and a double dot are refused wherever they stand, even in "a..b". No
    // alias is made either, as none of these packs gets a station.
    for (const char* name : {"../../etc/x", "sub/x", "sub\\x", "..", "a..b"})
        Install(std::string("<ACTION name=\"ADDRADIOSTATION\" envname=\"") + name + "\"/>");
    EXPECT_TRUE(world.stations.empty());
    EXPECT_TRUE(world.aliases.empty());
    EXPECT_EQ(log.Count("is not a plain station name; skipped"), 5);
}

TEST_F(ModInstallerTest, DatabaseStrings)
{
    LogLines log;
    // Of nine actions only 123, 124 and 125 are kept, in one table because "krv_menus" matches in
    // any case. A bad language tag loses just that translation, but a brace loses the whole
    // string, even inside <us>.
    Install("<ACTION name=\"ADDDBSTRING\" table=\"KRV_Menus\" id=\"123\">Plain text</ACTION>"
            "<ACTION name=\"ADDDBSTRING\" table=\"krv_menus\" id=\"124\"><FR> Salut </FR><us>Hi</us><xyz>x</xyz></ACTION>"
            "<ACTION name=\"ADDDBSTRING\" table=\"KRV_Menus\" id=\"125\"><fr>Seul</fr></ACTION>"
            "<ACTION name=\"ADDDBSTRING\" table=\"KRV_Menus\" id=\"0\">zero</ACTION>"
            "<ACTION name=\"ADDDBSTRING\" table=\"KRV_Menus\" id=\"abc\">nan</ACTION>"
            "<ACTION name=\"ADDDBSTRING\" table=\"KRV_Menus\" id=\"126\">a {brace}</ACTION>"
            "<ACTION name=\"ADDDBSTRING\" table=\"KRV_Menus\" id=\"127\"><us>x}</us></ACTION>"
            "<ACTION name=\"ADDDBSTRING\" table=\"KRV_Menus\" id=\"128\"/>"
            "<ACTION name=\"ADDDBSTRING\" id=\"129\">no table</ACTION>");
    ASSERT_EQ(installer.ModTables().size(), 1u);
    const std::vector<DbModString>& strings = installer.ModTables()[0].strings;
    ASSERT_EQ(strings.size(), 3u);
    EXPECT_EQ(strings[0].hashcode, 123u);
    EXPECT_EQ(strings[0].body, "Plain text");
    // The <us> text serves as the body and is also listed among the translations; language codes
    // are lowered and texts trimmed.
    EXPECT_EQ(strings[1].body, "Hi");
    ASSERT_EQ(strings[1].translations.size(), 2u);
    EXPECT_EQ(strings[1].translations[0].code, "fr");
    EXPECT_EQ(strings[1].translations[0].text, "Salut");
    // With French alone the body stays empty, and the string is still kept.
    EXPECT_EQ(strings[2].body, "");
    EXPECT_EQ(strings[2].translations.size(), 1u);
    EXPECT_EQ(log.Count("ADDDBSTRING id '0' is not a valid hashcode"), 1);
    EXPECT_EQ(log.Count("ADDDBSTRING id 'abc' is not a valid hashcode"), 1);
    EXPECT_EQ(log.Count("ADDDBSTRING 126 contains a brace or a newline"), 1);
    EXPECT_EQ(log.Count("ADDDBSTRING 127 <us> contains a brace or a newline"), 1);
    EXPECT_EQ(log.Count("ADDDBSTRING 124: <xyz> is not a language code"), 1);
    EXPECT_EQ(log.Count("ADDDBSTRING 128 has neither a body nor a translation"), 1);
    EXPECT_EQ(log.Count("ADDDBSTRING needs table and id attributes"), 1);
}

TEST_F(ModInstallerTest, DatabaseRowsTablesAndMandatoryMarks)
{
    LogLines log;
    // Blanks around a row are trimmed, but a line break inside it refuses the row.
    Install("<ACTION name=\"ADDDBROW\" table=\"KRV_Brands\">  1;A;  </ACTION>"
            "<ACTION name=\"ADDDBROW\" table=\"KRV_Brands\">1;\n2;</ACTION>"
            "<ACTION name=\"ADDDBROW\" table=\"KRV_Brands\"></ACTION>"
            "<ACTION name=\"ADDDBROW\" table=\"KRV_Rims\">3;</ACTION>");
    EXPECT_EQ(log.Count("ADDDBROW for 'KRV_Brands' spans several lines"), 1);
    EXPECT_EQ(log.Count("ADDDBROW needs a table attribute and a row body"), 1);
    ASSERT_EQ(installer.ModTables().size(), 2u);
    EXPECT_EQ(installer.ModTables()[0].rows, std::vector<std::string>{"1;A;"});

    // Comparing addresses proves that the lookup, in any letter case, finds the existing table and
    // neither copies nor adds one.
    EXPECT_EQ(&installer.GetModTable("Pack One", "krv_rims"), &installer.ModTables()[1]);
    // Asking for an unknown pack creates its table, here index 2, which must stay unmarked below.
    installer.GetModTable("Pack Two", "KRV_Rims");
    installer.MarkMandatory("Pack One");
    EXPECT_TRUE(installer.ModTables()[0].IsMandatory());
    EXPECT_TRUE(installer.ModTables()[1].IsMandatory());
    EXPECT_FALSE(installer.ModTables()[2].IsMandatory());
}

TEST_F(ModInstallerTest, HeaderReaderListsTheDescriptions)
{
    // Only "us" survives: <fr> is empty, <long> is not a language code, and <it> sits in an action
    // that is not DESC.
    WriteTextFile(Folder() + "/contentdesc.xml",
                  "<CONTENTDESC><ACTION name=\"desc\"><US>Hello</US><fr></fr><long>x</long></ACTION>"
                  "<ACTION name=\"ADDDBROW\"><it>no</it></ACTION></CONTENTDESC>");
    std::vector<ContentDescription> descriptions;
    EXPECT_TRUE(ContentDesc::ReadHeader(Folder(), descriptions));
    ASSERT_EQ(descriptions.size(), 1u);
    EXPECT_EQ(descriptions[0].code, "us");
    EXPECT_EQ(descriptions[0].text, "Hello");
    descriptions.clear();
    EXPECT_FALSE(ContentDesc::ReadHeader(root / "missing", descriptions));
    EXPECT_TRUE(ContentDesc::Exists(Folder()));
    // The root holds the pack folder but no contentdesc.xml of its own, so subfolders are not
    // searched.
    EXPECT_FALSE(ContentDesc::Exists(root.Path().string()));
}
