#include "database/port_strings.h"

#include "database/gs_database.h"
#include "database_fixture.h"

#include <cstring>
#include <map>
#include <string>

namespace {

class FakeMovie : public DbMovie {
public:
    std::map<std::string, int32_t> ints;
    std::map<std::string, const char*> bound;
    int32_t GetVariableInt(const char* name) override
    {
        auto it = ints.find(name);
        return it == ints.end() ? 0 : it->second;
    }
    void BindVariable(const char* name, const char* text) override { bound[name] = text; }
    void SetLocalizedText(const char* name, const char* text) override { localized[name] = text; }
    std::map<std::string, const char*> localized;
};

} // namespace

TEST(PortStrings, EnglishWithoutADatabase)
{
    // The program's static database object is linked in once the engine is: it exists but
    // has loaded nothing.
    ASSERT_TRUE(gpDatabase == nullptr || !gpDatabase->IsLoaded());
    EXPECT_STREQ(GetPortString(PS_FullScreen), "FULL SCREEN");
    EXPECT_STREQ(GetPortString(PS_Status), "Status");
    EXPECT_STREQ(GetPortString(PS_DeviceDetected), "§DEVICE§ detected. Use the §TEMPLATE§ controls preset?");
    EXPECT_EQ(GetPortStringHashcode(PS_FullScreen), 61025810u);
    EXPECT_EQ(GetPortStringHashcode(PS_Status), 2026000314u);
    EXPECT_STREQ(GetPortString(PS_Count), "");
    EXPECT_EQ(GetPortStringHashcode(PS_Count + 3), 0u);
}

TEST_F(DatabaseTest, PortStringsPreferTheDatabaseText)
{
    EXPECT_STREQ(GetPortString(PS_FullScreen), "FULL SCREEN"); // before the load
    LoadMini("fr");
    EXPECT_STREQ(GetPortString(PS_FullScreen), "PLEIN ÉCRAN");
    EXPECT_STREQ(GetPortString(PS_High), "HIGH"); // the database text is empty
    EXPECT_STREQ(GetPortString(PS_Mods), "MODS"); // not in the database
    db.OnStop();
    EXPECT_STREQ(GetPortString(PS_FullScreen), "FULL SCREEN");
}

TEST_F(DatabaseTest, PushFrontEndStrings)
{
    LoadMini("us");
    FakeMovie general;
    EXPECT_EQ(db.PushFrontEndStrings(0, 0, &general), 2); // flags 1: title and the § prompt
    EXPECT_STREQ(general.bound["menu_title"], "Hello");
    EXPECT_EQ(general.bound.count("hud_speed"), 0u);
    EXPECT_EQ(general.bound.count("never_pushed"), 0u);
    EXPECT_EQ(general.bound.count("device_prompt"), 0u); // handed to the localisation manager
    ASSERT_EQ(general.localized.size(), 1u);
    EXPECT_STREQ(general.localized["device_prompt"], "\xC2\xA7" "DEVICE\xC2\xA7 found");
    EXPECT_STREQ(general.bound["/:WhatLanguage"], "English");
    // The movie keeps the pointer into the string list.
    EXPECT_EQ(general.bound["menu_title"], db.GetString(kDbMenus, 1002));

    FakeMovie hud;
    hud.ints["db_hud"] = 2; // only 1 counts
    EXPECT_EQ(db.PushFrontEndStrings(0, 0, &hud), 2);
    hud.ints["db_hud"] = 1;
    EXPECT_EQ(db.PushFrontEndStrings(0, 0, &hud), 3);
    EXPECT_STREQ(hud.bound["hud_speed"], "Speed");
    FakeMovie config;
    EXPECT_EQ(db.PushFrontEndStrings(0, 2, &config), 3); // extra bits of the caller
}

TEST_F(DatabaseTest, LanguageNameFollowsThePlayersLanguage)
{
    LoadMini("fr");
    FakeMovie movie;
    EXPECT_TRUE(db.PushLanguageName(&movie));
    EXPECT_STREQ(movie.bound["/:WhatLanguage"], "Français");
    host.language = "ja"; // index 5: the default name
    db.PushLanguageName(&movie);
    EXPECT_STREQ(movie.bound["/:WhatLanguage"], "Anglais");
    host.language = "it"; // its name is not in the list
    db.PushLanguageName(&movie);
    EXPECT_EQ(movie.bound["/:WhatLanguage"], nullptr);
}

TEST_F(DatabaseTest, SectionSignTextsAreMarked)
{
    LoadMini("us");
    uint32_t flags[4];
    for (uint32_t r = 0; r < 4; ++r)
        std::memcpy(&flags[r], db.Row(kDbMenus, r) + 16, 4);
    EXPECT_EQ(flags[0], 1u);
    EXPECT_EQ(flags[3], 1u | (1u << 31));
}
