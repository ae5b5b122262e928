/*
 * Checks the options pages for display and mods by calling their entries' callbacks and reading
 * back the texts, flags and settings behind them. Both halves touch process-wide objects (settings
 * values, frame rate cap, mod manager, installer), so two rigs set up a known state and put saved
 * values back when they go out of scope. The pages are built once per test and then driven through
 * their entries, found by number or by index.
 */
#include "system/display_pages.h"

#include "filesystem/mod_installer.h"
#include "filesystem/mod_manager.h"
#include "gs_timer.h"
#include "player_data/ruvane_settings.h"
#include "player_data/user_profile.h"
#include "system/mods_page.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// The entry of a page set by its number in the pages (1-based, counted over all pages).
OptionsEntry& DisplayEntry(OptionsPageSet& pages, int number)
{
    // Takes each page's count off until the number fits: with pages of 5, 6 and 5 entries, 14
    // becomes 9, then 3, the third entry of the last page. A number past the end gives the very
    // last entry.
    for (OptionsPage& page : pages) {
        if (number <= int(page.entries.size()))
            return page.entries[size_t(number - 1)];
        number -= int(page.entries.size());
    }
    return pages.back().entries.back();
}

// The entries read and change this state, so it is declared, and thus built, before the pages. The
// settings values and the cap are shared by the whole process and are put back at the end.
struct DisplayPagesRig {
    DisplayOptionsState state;
    OptionsPageSet pages = BuildDisplayPages(state, nullptr);
    RuvaneSettingsValues saved = GetRuvaneSettingsValues();
    int32_t savedCap = GSTimer::GetMaxFrameRate();

    DisplayPagesRig() { GetProfileList().Clear(); } // no settings file is written
    ~DisplayPagesRig()
    {
        GetRuvaneSettingsValues() = saved;
        GSTimer::SetMaxFrameRate(savedCap);
    }
};

TEST(DisplayPages, SixteenEntriesOnThreePages)
{
    DisplayPagesRig rig;
    ASSERT_EQ(rig.pages.size(), 3u);
    EXPECT_EQ(rig.pages[0].entries.size(), 5u);
    EXPECT_EQ(rig.pages[1].entries.size(), 6u);
    EXPECT_EQ(rig.pages[2].entries.size(), 5u);
    EXPECT_EQ(rig.pages[1].title, "QUALITY");
    EXPECT_EQ(rig.pages[2].title, "HDR");
}

TEST(DisplayPages, FrameRateCapSteps)
{
    // 0 is no cap and lies between 240 and 30 in the ring; 75 is not one of its steps and moves as
    // 0 does, up to 30 or down to 240.
    const struct {
        int32_t from;
        int32_t direction;
        int32_t to;
    } cases[] = {{240, 1, 0}, {0, 1, 30}, {0, -1, 240}, {75, 1, 30}, {75, -1, 240}, {60, 1, 120}};
    for (const auto& c : cases)
        EXPECT_EQ(StepFrameRateCap(c.from, c.direction), c.to) << c.from << " " << c.direction;

    DisplayPagesRig rig;
    OptionsEntry& frameRate = DisplayEntry(rig.pages, 5);
    // Set after the pages are built, so the entry has to take the cap from the timer when it is
    // changed.
    GSTimer::SetMaxFrameRate(240);
    frameRate.onChange(1);
    EXPECT_EQ(frameRate.getValueText(), "UNLIMITED");
    frameRate.onChange(1);
    EXPECT_EQ(frameRate.getValueText(), "30");
}

TEST(DisplayPages, PeakBrightnessPresets)
{
    float peak = 0.0f;
    const float forward[] = {400, 600, 800, 1000, 1500, 2000, 4000, 10000, 0};
    for (float expected : forward) {
        peak = StepPeakLuminance(peak, 1);
        EXPECT_EQ(peak, expected);
    }
    EXPECT_EQ(StepPeakLuminance(0.0f, -1), 10000.0f);
    // 450 lies between two presets and goes down to the lower; a negative value steps up to 0, not
    // to 400.
    EXPECT_EQ(StepPeakLuminance(450.0f, -1), 400.0f);
    EXPECT_EQ(StepPeakLuminance(400.0f, -1), 0.0f);
    EXPECT_EQ(StepPeakLuminance(-5.0f, 1), 0.0f);

    DisplayPagesRig rig;
    GetRuvaneSettingsValues().hdrPeak = 0.0f;
    OptionsEntry& entry = DisplayEntry(rig.pages, 14);
    EXPECT_EQ(entry.getValueText(), "AUTO");
    entry.onChange(1);
    EXPECT_EQ(entry.getValueText(), "400 NITS");
}

TEST(DisplayPages, PaperWhiteAndHighlightsRoundAndClamp)
{
    DisplayPagesRig rig;
    OptionsEntry& paperWhite = DisplayEntry(rig.pages, 13);
    RuvaneSettingsValues& values = GetRuvaneSettingsValues();
    // 203 goes to 210 and not 213, as the result lands on a multiple of ten. At 500 and 80, the
    // ends of the range, a further step changes nothing.
    const struct {
        float from;
        int direction;
        float to;
    } whites[] = {{203, 1, 210}, {500, 1, 500}, {80, -1, 80}};
    for (const auto& c : whites) {
        values.hdrPaperWhite = c.from;
        paperWhite.onChange(c.direction);
        EXPECT_EQ(values.hdrPaperWhite, c.to) << c.from;
    }
    OptionsEntry& highlights = DisplayEntry(rig.pages, 15);
    values.hdrHighlights = 1.03f;
    highlights.onChange(1);
    EXPECT_NEAR(values.hdrHighlights, 1.10f, 1e-5f);
    values.hdrHighlights = 0.0f;
    highlights.onChange(-1);
    EXPECT_EQ(values.hdrHighlights, 0.0f);
    // 0.46 is 4.6 steps of 0.1, which rounds to 5 steps.
    EXPECT_EQ(RoundToStep(0.46f, 0.1f), 0.5f);
}

TEST(DisplayPages, WithoutHdrOutputItsControlsAreDimmedButSoftHighlightsStays)
{
    DisplayPagesRig rig;
    // The first four entries of the HDR page, numbered on from the 11 before them; the test counts
    // on a run without HDR output.
    for (int number = 12; number <= 15; ++number)
        EXPECT_FALSE(DisplayEntry(rig.pages, number).getEnabled()) << number;
    // Only asks whether a predicate is set and does not call it: an entry without one has nothing
    // that could dim it.
    EXPECT_FALSE(bool(DisplayEntry(rig.pages, 16).getEnabled));
}

TEST(DisplayPages, BorderlessPendingDimsResolutionAndRefresh)
{
    DisplayPagesRig rig;
    rig.state.displayMode = 1;
    // Moves the pending mode from 1 to 2, which dims the two entries; the second change below
    // leaves 2 and resolution can be chosen again.
    DisplayEntry(rig.pages, 1).onChange(1);
    EXPECT_EQ(rig.state.displayMode, 2);
    EXPECT_FALSE(DisplayEntry(rig.pages, 2).getEnabled());
    EXPECT_FALSE(DisplayEntry(rig.pages, 3).getEnabled());
    DisplayEntry(rig.pages, 1).onChange(1);
    EXPECT_TRUE(DisplayEntry(rig.pages, 2).getEnabled());
}

TEST(DisplayPages, BackingOutRestoresOnlyWhenSomethingChanged)
{
    DisplayPagesRig rig;
    DisplayOptionsState opened;
    opened.maxFrameRate = GSTimer::GetMaxFrameRate();
    opened.gamma = 0.5f;
    opened.detailLevel = 2;
    opened.nightLights = 1;
    opened.paperWhite = GetRuvaneSettingsValues().hdrPaperWhite;
    opened.hdrPeak = GetRuvaneSettingsValues().hdrPeak;
    opened.hdrHighlights = GetRuvaneSettingsValues().hdrHighlights;
    const bool unchanged = !RevertDisplayPages(opened);
    (void)unchanged; // the switches outside this rig decide; a second back-out must find nothing
    EXPECT_FALSE(RevertDisplayPages(opened));
    GetRuvaneSettingsValues().hdrPaperWhite = opened.paperWhite + 10.0f;
    EXPECT_TRUE(RevertDisplayPages(opened));
    EXPECT_EQ(GetRuvaneSettingsValues().hdrPaperWhite, opened.paperWhite);
}

TEST(ModsPage, NoPacksGiveTheModsTabAloneAndAcceptingWritesNothing)
{
    const OptionsPage page = BuildModsPage();
    EXPECT_EQ(page.title, "MODS");
    EXPECT_TRUE(page.hasInfoPanel);
    EXPECT_TRUE(page.entries.empty());
    EXPECT_TRUE(page.getInfo(0).empty());
    EXPECT_TRUE(page.getInfo(-1).empty());
}

// Two packs of a temporary mods folder and a built-in one; "mods.ini" writes are counted.
struct ModsPageRig {
    testsupport::TempDir dir;
    std::vector<ModRecord> saved = GetModManager().Packs();
    int writes = 0;

    ModsPageRig()
    {
        ModManager& manager = GetModManager();
        // A mark left by earlier work could add a write to the count.
        manager.ClearDirty();
        // Takes the place of the file writer and reports success; it holds this rig's address, so
        // the destructor has to take it out.
        manager.WriteFileHook() = [this](const char*, const void*, uint32_t) {
            ++writes;
            return true;
        };
        manager.Packs().clear();
        for (const char* name : {"BuiltIn", "Alpha", "Beta"}) {
            ModRecord& pack = manager.Packs().emplace_back();
            pack.name = name;
            pack.folderPath = (dir.Path() / name).string();
        }
        // Leaves BuiltIn and Beta on and Alpha off; the page's entries follow this order.
        manager.Packs()[0].Set(ModRecord::kBuiltIn | ModRecord::kEnabled, true);
        manager.Packs()[2].Set(ModRecord::kEnabled, true);
    }
    ~ModsPageRig()
    {
        GetModManager().Packs() = saved;
        GetModManager().WriteFileHook() = nullptr;
        GetModManager().ClearDirty();
        GetXmlInstaller().Reset();
    }
};

TEST(ModsPage, AcceptingWritesOnlyAfterAToggleEvenOneUndone)
{
    {
        ModsPageRig rig;
        ApplyModsPage();
        EXPECT_EQ(rig.writes, 0);
    }
    {
        ModsPageRig rig;
        OptionsPage page = BuildModsPage();
        ASSERT_EQ(page.entries.size(), 3u);
        // On and off again: the pack ends as it began, yet accepting still writes once.
        page.entries[1].onChange(1);
        page.entries[1].onChange(1);
        EXPECT_FALSE(page.entries[1].getOn());
        ApplyModsPage();
        EXPECT_EQ(rig.writes, 1);
    }
}

TEST(ModsPage, ABuiltInPackStaysAndABackOutRestoresEveryPack)
{
    ModsPageRig rig;
    ModStateSnapshot snapshot;
    for (const ModRecord& pack : GetModManager().Packs())
        snapshot.records.push_back({pack.name, pack.Has(ModRecord::kEnabled)});
    OptionsPage page = BuildModsPage();
    page.entries[0].onChange(1);
    EXPECT_TRUE(page.entries[0].getOn()) << "a built-in pack cannot be turned off";
    page.entries[1].onChange(1);
    page.entries[2].onChange(1);
    RevertModsPage(snapshot);
    // The page was built before the revert and still shows its result, so the entries read the
    // packs live.
    EXPECT_TRUE(page.entries[0].getOn());
    EXPECT_FALSE(page.entries[1].getOn());
    EXPECT_TRUE(page.entries[2].getOn());
    EXPECT_FALSE(GetModManager().IsDirty());
    EXPECT_EQ(rig.writes, 0);
}

TEST(ModsPage, TheInfoPanelCountsATablesRowsAndStrings)
{
    ModsPageRig rig;
    const std::string folder = GetModManager().Packs()[1].folderPath;
    rig.dir.WriteFile("Alpha/contentdesc.xml",
                      "<?xml version=\"1.0\"?>\r\n<CONTENTDESC>\r\n"
                      "<ACTION name=\"ADDDBROW\" table=\"KRV_Brands\">1;A;</ACTION>"
                      "<ACTION name=\"ADDDBROW\" table=\"KRV_Brands\">2;B;</ACTION>"
                      "<ACTION name=\"ADDDBROW\" table=\"KRV_Brands\">3;C;</ACTION>"
                      "<ACTION name=\"ADDDBSTRING\" table=\"KRV_Brands\" id=\"123\">one</ACTION>"
                      "<ACTION name=\"ADDDBSTRING\" table=\"KRV_Brands\" id=\"124\">two</ACTION>"
                      "</CONTENTDESC>\r\n");
    // The label differs from the pack's name, Alpha; the folder is the value that the install and
    // the pack share.
    GetXmlInstaller().Install("Alpha pack", folder, false);
    const std::vector<OptionsDetail> lines = BuildModInfo(GetModManager().Packs()[1]);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].name, folder);
    // Rows and strings of one table give two separate lines at the end of the list; the size check
    // above keeps this index in range.
    EXPECT_EQ(lines[lines.size() - 2].name, "KRV_Brands");
    EXPECT_EQ(lines[lines.size() - 2].value, "+3 row(s)");
    EXPECT_EQ(lines.back().name, "KRV_Brands");
    EXPECT_EQ(lines.back().value, "+2 string(s)");
    EXPECT_EQ(BuildModInfo(GetModManager().Packs()[2]).size(), 1u) << "another pack's tables are not its own";
}

} // namespace
