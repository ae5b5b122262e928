// The radio's HUD panel on a recording HUD: scrolling, the volume's variables and frames,
// Latin-1 to UTF-8, and the logos of a written logo bank.
#include "audio/radio/radio_display.h"

#include "core/name_hash.h"
#include "fake_radio_hud.h"
#include "render/file_collection_2d.h"
#include "render/render_2dm.h"
#include "render/texture_cache.h"
#include "support/bnk_writer.h"
#include "support/fake_texture_device.h"
#include "support/prt_writer.h"
#include "support/render_file_writer.h"
#include "support/shader_table_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The HUD is declared before the display, which holds a reference to it, so it is built first and
// destroyed last.
class RadioDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        display.SetVisibleLength(16);
        display.SetTitleVariable("/:RadioTitle");
        display.ResetScroll();
    }
    FakeRadioHud hud;
    RadioDisplay display{hud};
};

TEST_F(RadioDisplayTest, ALongTitleStepsOneCharacterEveryStepThroughItsLoop)
{
    const std::string title = "ABCDEFGHIJKLMNOPQRST";
    display.SetTitle(title.c_str());
    // SetTitle itself asks for the page when the menu is available, without waiting for an update.
    EXPECT_EQ(hud.opened, std::vector<int32_t>{RadioHud::kRadioPage});
    display.Update(0.01f); // a new title shows at the next update
    ASSERT_EQ(hud.refTexts.size(), 1u);
    display.Update(0.1f);
    display.Update(0.1f);
    EXPECT_EQ(hud.refTexts.size(), 1u) << "0.2 s: no step yet";
    display.Update(0.1f);
    ASSERT_EQ(hud.refTexts.size(), 2u);
    // Each 0.3 s update makes one step, so the 2 texts so far become 27.
    for (int i = 0; i < 25; ++i)
        display.Update(0.3f);
    // 20 characters plus the 5 of the separator make a loop of 25. Text 10 starts at K and wraps:
    // "KLMNOPQRST --- A". Texts 25 and 26 repeat texts 0 and 1, which proves the wrap of the start
    // position too.
    const std::string loop = title + " --- ";
    ASSERT_EQ(hud.refTexts.size(), 27u);
    for (size_t i = 0; i < hud.refTexts.size(); ++i) {
        std::string expected;
        for (size_t k = 0; k < 16; ++k)
            expected.push_back(loop[(i + k) % loop.size()]);
        EXPECT_EQ(hud.refTexts[i], expected) << i;
    }
    EXPECT_EQ(hud.refs["/:RadioTitle"], hud.refTexts.back());
    // The same title again changes nothing; a short one is shown whole, also as a copy.
    display.SetTitle(title.c_str());
    EXPECT_EQ(hud.opened.size(), 1u);
    display.SetTitle("Short");
    display.Update(0.01f);
    EXPECT_EQ(hud.refs["/:RadioTitle"], "Short");
    EXPECT_EQ(hud.strings["/:RadioTitle"], "Short");
}

// A title or volume changed while the menu cannot open (the start's fade) opens the radio page
// once it can, once.
TEST_F(RadioDisplayTest, AChangeWhileTheMenuIsShutOpensTheRadioPageOnceItCan)
{
    // Both kinds of change go through the same steps on the same display, so the second pass also
    // shows that the first left no request pending.
    for (const bool title : {true, false}) {
        SCOPED_TRACE(title ? "title" : "volume");
        hud.opened.clear();
        hud.menuAvailable = false;
        if (title)
            display.SetTitle("Faded in");
        else
            display.SetVolume(-0.5f);
        display.Update(0.01f);
        display.Update(0.01f);
        // This one entry is from the setter, which asks even while the menu is shut; the two
        // updates add none.
        EXPECT_EQ(hud.opened.size(), 1u) << "asked again while the menu is shut";
        hud.menuAvailable = true;
        display.Update(0.01f);
        display.Update(0.01f);
        // The second entry comes from the first update after the menu became available, and the
        // update after that adds nothing.
        EXPECT_EQ(hud.opened, (std::vector<int32_t>{RadioHud::kRadioPage, RadioHud::kRadioPage}));
    }
    // Asked while the menu can open: no second request.
    hud.opened.clear();
    display.SetTitle("Open");
    display.Update(0.01f);
    EXPECT_EQ(hud.opened.size(), 1u);
}

TEST_F(RadioDisplayTest, BackAndForthModeTurnsAtBothEnds)
{
    // Mode 0 replaces the looping scroll that the display starts with.
    display.SetScrollMode(0);
    display.SetVisibleLength(3);
    display.SetTitle("ABCDE");
    for (int i = 0; i < 8; ++i)
        display.Update(0.3f);
    // Three of five characters leave the offsets 0 to 2. The first update only shows the new
    // title, however much time it brings; after that the offsets run 1, 2, 2, 1, 0, 0, 1, so each
    // end is held for one extra step.
    EXPECT_EQ(hud.refTexts,
              (std::vector<std::string>{"ABC", "BCD", "CDE", "CDE", "BCD", "ABC", "ABC", "BCD"}));
}

TEST_F(RadioDisplayTest, TheVolumeSetsLevelStatusAndFrames)
{
    display.SetVolume(0.55f);
    display.Update(0.01f);
    // The levels checked here fit the volume times ten, cut to a whole number, plus one: 0.55
    // gives 6, 0.4 gives 5 and 0 gives 1.
    EXPECT_EQ(hud.ints["/:RadioVolume"], 6);
    EXPECT_EQ(hud.strings["/:RadioStatus"], "ON");
    // Going from off to on plays the panel's ON label and sends no volume frame yet.
    EXPECT_EQ(hud.gotos, std::vector<std::string>{"label ON /HUD/radio play"});
    display.SetVolume(0.4f);
    display.Update(0.01f);
    EXPECT_EQ(hud.ints["/:RadioVolume"], 5);
    // The frame is one less than the level: level 5 shows frame 4.
    EXPECT_EQ(hud.gotos.back(), "frame 4 /HUD/radio/text/volume stop");
    display.Update(0.01f);
    EXPECT_EQ(hud.gotos.size(), 2u) << "only a changed volume moves the frame";
    hud.menuState = 1; // opening: the variables follow, the frames wait
    display.SetVolume(0.0f);
    display.Update(0.01f);
    EXPECT_EQ(hud.ints["/:RadioVolume"], 1);
    EXPECT_EQ(hud.strings["/:RadioStatus"], "OFF");
    EXPECT_EQ(hud.gotos.size(), 2u);

    // Hidden panel: another page, a blocking world mode, no HUD movie.
    for (int hidden = 0; hidden < 3; ++hidden) {
        hud.menuPage = hidden == 0 ? 0 : RadioHud::kRadioPage;
        hud.worldBlocking = hidden == 1;
        hud.hudMovie = hidden != 2;
        hud.ints.clear();
        // The volumes 0.9, 0.8 and 0.7 differ, so a change is waiting in each pass and an empty
        // map can't just mean there was nothing to send.
        display.SetVolume(0.9f - 0.1f * float(hidden));
        display.Update(0.5f);
        EXPECT_TRUE(hud.ints.empty()) << hidden;
    }
}

TEST_F(RadioDisplayTest, LatinOneReachesTheHudAsUtf8WithinItsBuffer)
{
    display.SetTitle("Caf\xe9");
    display.Update(0.01f);
    EXPECT_EQ(hud.refs["/:RadioTitle"], "Caf\xc3\xa9");
    display.SetVisibleLength(200);
    // All 200 characters are visible and would take 400 bytes. A 128th character would bring the
    // text to 256 bytes and leave no room for the terminator.
    display.SetTitle(std::string(200, '\xe9').c_str());
    display.Update(0.01f);
    const std::string& shown = hud.refs["/:RadioTitle"];
    EXPECT_EQ(shown.size(), 254u) << "127 characters of two bytes fit the 256-byte buffer";
    // The last character is whole: the cut falls between characters, not between the two bytes of
    // one.
    EXPECT_EQ(shown.substr(252), "\xc3\xa9");
}

TEST(RadioLogoTest, TheLogoBankSetsUpItsMaterialsAndAnUnknownStationShowsUserRadio)
{
    testsupport::FakeTextureDevice textures;
    testsupport::ShaderTableFixture shaders;
    const std::vector<uint8_t> materials =
        testsupport::WriteParticleMaterials({ComputeNameKey("Sample"), ComputeNameKey("User radio"), 77});
    testsupport::Bitmap2DBSpec logo;
    logo.name = "sample_logo";
    testsupport::MemoryBankFiles files;
    files.files["EURO/BNK/Frontend/AllRes/RadioLogo.bnk"] = testsupport::WriteBnk({
        {"logos.2dm", 1, 2, materials},
        {"sample.2db", 1, 3, testsupport::Write2DB(logo)},
        {"user.2db", 1, 3, testsupport::Write2DB(logo)},
    });
    FileCollection2D collection;
    FakeRadioHud hud;
    hud.collection = &collection;
    {
        RadioDisplay display(hud, &files);
        ASSERT_TRUE(display.IsLoaded());
        EXPECT_EQ(hud.hookName, "radio_lure");
        EXPECT_EQ(collection.GetMaterialFiles().count, 1u);
        EXPECT_EQ(collection.GetBitmapFiles().count, 2u);
        Render2DM* file = display.GetLogoMaterials();
        for (uint32_t i = 0; i < 3; ++i) {
            const auto* record = reinterpret_cast<const uint8_t*>(file->GetMaterial(i));
            // The fields are copied out with memcpy because the record is read as raw bytes, which
            // promise no alignment.
            uint32_t at0 = 0, at24 = 0;
            std::memcpy(&at0, record, 4);
            std::memcpy(&at24, record + 24, 4);
            const bool setUp = i < 2; // one material per bitmap
            EXPECT_EQ(at0 == 42 && at24 == 513 && record[29] == 0, setUp) << i;
        }
        display.SetStation("Sample");
        EXPECT_EQ(display.GetCurrentLogo(), file->FindMaterialByName("Sample"));
        // No material has this name, so the lookup falls back to the "User radio" one.
        display.SetStation("My own songs");
        EXPECT_EQ(display.GetCurrentLogo(), file->FindMaterialByName("User radio"));

        int list = 0;
        // The test plays the renderer here. The list is never read, only its address is compared,
        // and the rectangle expected below is the one the fake reports for the logo's sprite.
        hud.hook(&list, hud.hookUser);
        ASSERT_EQ(hud.quads.size(), 1u);
        EXPECT_EQ(hud.quads[0].list, &list);
        EXPECT_EQ(hud.quads[0].material, display.GetCurrentLogo());
        EXPECT_EQ(hud.quads[0].rect, (std::vector<float>{10.0f, 20.0f, 64.0f, 32.0f}));
    }
    // Destroying the display removes its hook and takes its files back out of the collection,
    // which outlives it.
    EXPECT_EQ(hud.hook, nullptr);
    EXPECT_EQ(collection.GetMaterialFiles().count, 0u);
    EXPECT_EQ(collection.GetBitmapFiles().count, 0u);

    // Without the bank: no logos, nothing drawn, the texts as usual.
    testsupport::MemoryBankFiles none;
    RadioDisplay bare(hud, &none);
    EXPECT_FALSE(bare.IsLoaded());
    bare.SetStation("Sample");
    EXPECT_EQ(bare.GetCurrentLogo(), nullptr);
    // The hook is registered even without a bank, so it can be called; the count stays at the one
    // quad drawn before.
    hud.hook(nullptr, hud.hookUser);
    EXPECT_EQ(hud.quads.size(), 1u);
    // The cache is static and outlives this test, so it is emptied while the local texture device
    // still exists.
    TextureCache::Clear();
}

} // namespace
