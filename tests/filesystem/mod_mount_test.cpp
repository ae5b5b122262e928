// Mod packs mounted through the file service: their files replace the retail files.
#include "file_service_fixture.h"
#include "filesystem/mod_manager.h"
#include "filesystem/virtual_file_system.h"

#include "log_lines.h"
#include "support/mod_pack_writer.h"
#include "support/sample_game.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace testsupport;

namespace {

// Starts each test with an empty mod manager and XML installer. Both are reached through global
// accessors, so packs or tables left by one test would otherwise show up in the next.
class ModMountTest : public FileServiceTest {
protected:
    void SetUp() override
    {
        FileServiceTest::SetUp();
        GetModManager().Packs().clear();
        GetXmlInstaller().Reset();
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: installed tables and pack records go first, while the base
        // fixture still stands.
        GetXmlInstaller().Reset();
        GetModManager().Packs().clear();
        FileServiceTest::TearDown();
    }

    // Returns a file's bytes as text, or a marker when the load fails, so a failed load can't be
    // mistaken for an empty file. The text is built from the reported size, not from a terminator,
    // and the malloc'd buffer is freed once it has been copied.
    std::string Load(const char* name)
    {
        void* content = nullptr;
        uint32_t size = 0;
        if (!file->LoadFile(name, &content, &size))
            return "<none>";
        std::string text(static_cast<char*>(content), size);
        std::free(content);
        return text;
    }
};

} // namespace

TEST_F(ModMountTest, EnabledPacksReplaceRetailFilesUntilTurnedOff)
{
    // Only engine.wav is in the pack, so horn.wav shows that files the pack lacks still come from
    // the retail folder. Pack paths are relative to EURO/BNK, which is why the spec below says
    // Sound/engine.wav.
    Write("EURO/BNK/Sound/engine.wav", "retail engine");
    Write("EURO/BNK/Sound/horn.wav", "retail horn");
    ModPackSpec spec;
    spec.files = {TextFile("Sound/engine.wav", "modded engine")};
    spec.descriptor = "<CONTENTDESC><ACTION name=\"ADDRADIOSTATION\" envname=\"Rock\"/>"
                      "<ACTION name=\"ADDDBROW\" table=\"KRV_Brands\">9;X;</ACTION></CONTENTDESC>";
    WriteModPack("ruvane_data/mods/Engines", spec);
    // The section is in lower case while the folder is Engines, so the match must ignore case;
    // SaveState later writes the folder's own spelling.
    Write("ruvane_data/mods/mods.ini", "[engines]\nEnabled = 1\n");

    file->EnumerateContext(0);
    ModRecord* pack = GetModManager().FindByName("Engines");
    ASSERT_NE(pack, nullptr);
    EXPECT_TRUE(pack->Has(ModRecord::kMounted));
    EXPECT_EQ(pack->mapSlot, GSFile::kFirstPackSlot);
    EXPECT_EQ(Load("EURO/BNK/Sound/engine.wav"), "modded engine");
    EXPECT_EQ(Load("EURO/BNK/Sound/horn.wav"), "retail horn");
    ASSERT_EQ(GetXmlInstaller().ModTables().size(), 1u);
    // The pack's radio alias leads into its folder.
    std::string station = "radio0:\\Rock.station";
    EXPECT_TRUE(GetVfsAliasTable().Apply(station));
    // The alias value gets a slash of its own and the backslash after the colon becomes a second
    // one, hence the double slash.
    EXPECT_EQ(station, "ruvane_data/mods/Engines//Rock.station");

    GetModManager().SetEnabled("Engines", false);
    ASSERT_TRUE(GetModManager().SaveState());
    EXPECT_EQ(dir.ReadFile("ruvane_data/mods/mods.ini"),
              "; Ruvane mod manager state. One section per folder in Mods/.\n"
              "; A pack that is not listed here is off until you turn it on.\n\n[Engines]\nEnabled = 0\n");
    // The second pass has to unmount the pack, drop its table and remove its radio alias, not just
    // skip new mounts.
    file->EnumerateContext(0);
    EXPECT_FALSE(file->HasMountedMaps());
    EXPECT_EQ(Load("EURO/BNK/Sound/engine.wav"), "retail engine");
    EXPECT_TRUE(GetXmlInstaller().ModTables().empty());
    station = "radio0:\\Rock.station";
    EXPECT_FALSE(GetVfsAliasTable().Apply(station));
}

TEST_F(ModMountTest, BuiltInLocalizationPackIsMountedAndMandatory)
{
    ModPackSpec spec;
    spec.files = {TextFile("Text/menus.txt", "built-in menus")};
    spec.descriptor = "<CONTENTDESC><ACTION name=\"ADDDBSTRING\" table=\"KRV_Menus\" id=\"42\">Hello</ACTION></CONTENTDESC>";
    // No mods.ini is written here, so the Enabled:1 below can't come from saved state.
    WriteModPack("ruvane_data/localization", spec);
    LogLines log;
    file->EnumerateContext(0);
    EXPECT_EQ(log.Count("=>EnumerateContext() => TRUE, 1 items"), 1);
    EXPECT_EQ(log.Count("  -Found Pack: Name:Ruvane Localization  Enabled:1 Conflicting:0 Mandatory:1"), 1);
    EXPECT_EQ(log.Count("  -Mounted 'Ruvane Localization' on map 2: 1 entries"), 1);
    EXPECT_EQ(Load("EURO/BNK/Text/menus.txt"), "built-in menus");
    ASSERT_EQ(GetXmlInstaller().ModTables().size(), 1u);
    EXPECT_TRUE(GetXmlInstaller().ModTables()[0].IsMandatory());
}

TEST_F(ModMountTest, SampleGamePackIsMountedByTheMountPass)
{
    ASSERT_TRUE(WriteSampleGameFolder(dir.Path().string()));
    LogLines log;
    file->EnumerateContext(0);
    // The localization pack has only a descriptor here and takes no map, which leaves slot 2, the
    // first pack slot, to SamplePack.
    EXPECT_EQ(log.Count("  -Loaded 'Ruvane Localization' (content descriptor only)"), 1);
    EXPECT_EQ(log.Count("  -Mounted 'SamplePack' on map 2: 1 entries"), 1);
    EXPECT_EQ(Load((std::string("EURO/BNK/") + kSamplePackFile).c_str()), kSamplePackText);
}

TEST_F(ModMountTest, UnreadableAndUnmountableMapsAreReported)
{
    Write("ruvane_data/mods/junk/CarPack.map", "JUNK");
    Write("ruvane_data/mods/junk/CarPack.big", "x");
    // Passes the pack's own check (any fourth byte) but is no map the file service mounts.
    std::vector<uint8_t> odd = {'M', 'A', 'P', '9', 0};
    // Four magic bytes, one zero byte and 24 more zeros: 29 bytes in all.
    odd.resize(5 + 24, 0);
    Write("ruvane_data/mods/odd/CarPack.map", odd);
    Write("ruvane_data/mods/odd/CarPack.big", "x");
    Write("ruvane_data/mods/mods.ini", "[junk]\nEnabled=1\n[odd]\nEnabled=1\n");
    LogLines log;
    file->EnumerateContext(0);
    EXPECT_EQ(GetModManager().FindByName("junk")->reason, "its CarPack.map could not be read");
    EXPECT_EQ(GetModManager().FindByName("odd")->reason, "its CarPack.map could not be mounted");
    EXPECT_EQ(log.Count("  -Skipping 'junk': its CarPack.map could not be read"), 1);
    EXPECT_EQ(log.Count("  -Failed to mount pack 'odd'"), 1);
    EXPECT_FALSE(file->HasMountedMaps());
}
