/*
 * Checks how icons and brand logos are found and shown: from an icon number to its texture
 * rectangle, from a map marker to its icon, from a dealer's slots to its brand list, and from a
 * logo request to a display slot. Each test first builds a LogoWorld, which replaces the global
 * lookup functions with fixed answers, and the expected numbers follow from those answers. The
 * lookups are shared state, so they are put back when the LogoWorld goes out of scope.
 */
#include "game/mng_logo_display.h"

#include "flash/entities/flash_panel.h"
#include "flash/entities/flash_render_hooks.h"
#include "game/hud_test_movies.h"
#include "core/logger.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A made-up address that points at no Material: it can be passed on and compared, but never
// dereferenced.
struct Material* const kAtlas = reinterpret_cast<Material*>(0x100);

// Atlases of 1024 x 512 texels; brands A, B, C at logo indices 9, 10, 11.
struct LogoWorld {
    // Static because the captureless lambdas below can reach no instance members. Brands differ by
    // address alone, as their bytes are all zero.
    static inline uint8_t brands[3][4] = {};
    // Keeps its value from one LogoWorld to the next, so a test that depends on it sets it first.
    static inline uint64_t club = 0;
    // Copied before the constructor body overwrites the lookups; the destructor restores them from
    // it.
    LogoSourceTestSeam saved = GetLogoSourceTestSeam();
    LogoWorld()
    {
        LogoSourceTestSeam& h = GetLogoSourceTestSeam();
        h.findAtlas = [](const char*, int32_t* w, int32_t* hgt) {
            *w = 1024;
            *hgt = 512;
            return kAtlas;
        };
        h.findBrand = [](const char* name) -> const uint8_t* {
            if (std::strlen(name) == 1 && name[0] >= 'A' && name[0] <= 'C')
                return brands[name[0] - 'A'];
            return nullptr;
        };
        // Each brand takes 4 bytes, so brands[2] lies 8 bytes in and gives 9 + 8 / 4 = 11.
        h.logoIndex = [](const uint8_t* b) { return int32_t(9 + (b - brands[0]) / 4); };
        // Slots 0 to 4 sell A, B, A, C, (none).
        h.dealerSlotBrand = [](uint64_t, int32_t slot) -> const uint8_t* {
            static const int kBrand[] = {0, 1, 0, 2, -1};
            // The upper bound is tested before the table is read. A's second entry, at slot 2,
            // lets the brand list test show that duplicates are dropped.
            return slot < 5 && kBrand[slot] >= 0 ? brands[kBrand[slot]] : nullptr;
        };
        h.playerClubKey = [] { return club; };
    }
    ~LogoWorld() { GetLogoSourceTestSeam() = saved; }
};

// A spot record of a kind and sub-kind (key 0x42 in its first bytes).
struct Spot {
    uint8_t bytes[64] = {};
    Spot(uint8_t kind, uint8_t sub)
    {
        // The bytes after it stay zero, so a little-endian read of the key gives 0x42, comparable
        // with LogoWorld::club.
        bytes[0] = 0x42;
        bytes[28] = kind;
        bytes[29] = sub;
    }
};

TEST(IconAtlas, CellsAndTheirTextureRectangles)
{
    LogoWorld world;
    const IconCell logo = GetIconCell(0, 9);
    ASSERT_TRUE(logo);
    // Each of the 8 x 8 cells is 128 x 64 texels; index 9 is row 1, column 1, so u0 = 128 / 1024
    // and v0 = 64 / 512.
    EXPECT_FLOAT_EQ(logo.u0, 0.125f);
    EXPECT_FLOAT_EQ(logo.u1, 0.25f);
    EXPECT_FLOAT_EQ(logo.v0, 0.125f);
    EXPECT_FLOAT_EQ(logo.v1, 0.25f);
    EXPECT_FALSE(GetIconCell(0, 64)); // 8 x 8 cells
    EXPECT_TRUE(GetIconCell(0, 63));
    EXPECT_FALSE(GetIconCell(4, 0));
    EXPECT_FALSE(GetIconCell(1, -1));
    const IconCell lod = GetIconCell(2, 33); // 32 x 16 cells of 32 x 32
    ASSERT_TRUE(lod);
    EXPECT_FLOAT_EQ(lod.u0, 32.0f / 1024.0f);
    EXPECT_FLOAT_EQ(lod.v0, 32.0f / 512.0f);
}

TEST(IconAtlas, MarkerIcons)
{
    LogoWorld world;
    auto expectCell = [](const IconCell& cell, int32_t columns, int32_t cellSize, int32_t index, const char* what) {
        // A failed ASSERT_TRUE leaves only this lambda; the test goes on with the next marker.
        ASSERT_TRUE(cell) << what;
        const int32_t row = index / columns, column = index % columns;
        EXPECT_FLOAT_EQ(cell.u0, float(column * cellSize) / 1024.0f) << what;
        EXPECT_FLOAT_EQ(cell.v0, float(row * cellSize) / 512.0f) << what;
    };
    Spot club(5, 0);
    MapMarker marker;
    marker.category = MapMarker::kKindService;
    marker.spot = club.bytes;
    LogoWorld::club = 0x42;
    expectCell(GetMarkerIcon(&marker, 2), 32, 32, 12, "own club");
    LogoWorld::club = 0x43;
    expectCell(GetMarkerIcon(&marker, 2), 32, 32, 13, "other club");
    // Index 77 in 16 columns is row 4, column 13, so u0 = 832 / 1024 and v0 = 256 / 512.
    expectCell(GetMarkerIcon(&marker, 1), 16, 64, 13 + 64, "other club, big map");

    // Icon kind 3 maps the icon number through its table.
    struct Lod {
        uint8_t kind, sub;
        int32_t cell; // -1: none
    } lods[] = {{7, 0x10, 46}, {7, 0x30, 46}, {7, 0x13, -1}, {8, 0, 40}, {6, 0, 42}, {7, 0x20, -1}, {7, 0xF0, -1}, {9, 0, -1}};
    // For kind 7, neither the high nibble of 0x10 (0x13 has it) nor a zero low nibble (0x20, 0xF0)
    // is enough to get cell 46.
    for (const Lod& c : lods) {
        Spot spot(c.kind, c.sub);
        marker.spot = spot.bytes;
        const IconCell cell = GetMarkerIcon(&marker, 3);
        const std::string what = std::to_string(c.kind) + "/" + std::to_string(c.sub);
        if (c.cell < 0)
            EXPECT_FALSE(cell) << what;
        else
            expectCell(cell, 32, 32, c.cell, what.c_str());
    }
    // A car dealer with a brand shows the brand's logo; without a brand, kind 0 has none.
    Spot dealer(1, 0);
    // The marker's last spot came from a loop-local Spot that is now destroyed, so it must be
    // replaced before the next lookup.
    marker.spot = dealer.bytes;
    EXPECT_FALSE(GetMarkerIcon(&marker, 0));
    marker.brand = LogoWorld::brands[1];
    const IconCell logo = GetMarkerIcon(&marker, 0); // cell 10 of 8 x 8: row 1, column 2
    ASSERT_TRUE(logo);
    EXPECT_FLOAT_EQ(logo.u0, 0.25f);
    EXPECT_FLOAT_EQ(logo.v0, 0.125f);
    // Fixed icons and extra challenges.
    MapMarker bookmark;
    bookmark.category = MapMarker::kKindBookmark;
    expectCell(GetMarkerIcon(&bookmark, 3), 32, 32, 43, "bookmark");
    MapMarker extra;
    extra.category = MapMarker::kKindChallenge;
    extra.challengeBits = 0x10;
    extra.hasEntity = true;
    extra.entityType = 0x53484F47u; // SHOG
    expectCell(GetMarkerIcon(&extra, 2), 32, 32, 25, "SHOG");
    extra.entityType = 0x41424344u;
    EXPECT_FALSE(GetMarkerIcon(&extra, 2));
    EXPECT_FALSE(GetMarkerIcon(nullptr, 1));
}

TEST(DealerBrands, FirstAppearanceOrderAndTheSecondsPick)
{
    LogoWorld world;
    const uint8_t* list[16];
    // The array starts uninitialised, so the null expected after the third brand has to be written
    // by this call.
    ListDealerBrands(list, 1);
    EXPECT_EQ(list[0], LogoWorld::brands[0]);
    EXPECT_EQ(list[1], LogoWorld::brands[1]);
    EXPECT_EQ(list[2], LogoWorld::brands[2]);
    EXPECT_EQ(list[3], nullptr);
    // Both picks fit whole seconds wrapped over three brands: 7 mod 3 = 1 gives B, 0 gives A.
    // Rounding 7.9 up to 8 would give C.
    EXPECT_EQ(PickDealerBrand(list, 1, 7.9f), LogoWorld::brands[1]);
    EXPECT_EQ(PickDealerBrand(list, 1, 0.5f), LogoWorld::brands[0]);
}

TEST(MngLogoDisplay, SlotsPathsAndUnknownBrands)
{
    // Declared first so that it is destroyed last, with its lookups still in place while the
    // display and movie go.
    LogoWorld world;
    hudtest::Movie movie(hudtest::PoliceHudMovie());
    MngLogoDisplay logos;
    ASSERT_EQ(gpMngLogoDisplay, &logos);
    logos.ShowBrandLogo(movie.player, "A", "a/logo/");
    EXPECT_STREQ(logos.slots[0].path, "a/logo");
    EXPECT_EQ(logos.slots[0].brand, LogoWorld::brands[0]);
    // The same placeholder again (with or without the "/") reuses the slot, with the new brand.
    logos.ShowBrandLogo(movie.player, "B", "a/logo");
    EXPECT_EQ(logos.slots[0].brand, LogoWorld::brands[1]);
    EXPECT_TRUE(logos.slots[1].IsFree());
    // Two requests for one placeholder must leave a single "logo" render hook, not one for each
    // brand shown.
    uint32_t hooks = 0;
    for (uint32_t i = 0; i < gFlashRenderHooks.Count(); ++i)
        hooks += std::strcmp(gFlashRenderHooks.At(i).name, "logo") == 0;
    EXPECT_EQ(hooks, 1u);

    // The car panel shows its brand through the logo display, at the movie's default placeholder.
    ASSERT_NE(GetFlashLogoHooks().show, nullptr);
    // Slot 0 is still taken, so this request lands in slot 1, and the null placeholder is stored
    // as an empty path.
    GetFlashLogoHooks().show(movie.player, "C", nullptr);
    EXPECT_STREQ(logos.slots[1].path, "");
    EXPECT_EQ(logos.slots[1].brand, LogoWorld::brands[2]);

    LogSetVerbose(true);
    testsupport::StderrLog log;
    logos.ShowBrandLogo(movie.player, "Zed", "other/pict");
    const std::string text = log.Stop();
    LogSetVerbose(false);
    EXPECT_NE(text.find("Can't find logo for brand Zed"), std::string::npos);
    EXPECT_EQ(logos.slots[2].brand, nullptr);

    // The trailing "/" is ignored here too, so this finds the slot stored as "a/logo".
    logos.HideBrandLogo(movie.player, "a/logo/");
    EXPECT_TRUE(logos.slots[0].IsFree());
    logos.Release();
    EXPECT_TRUE(logos.slots[1].IsFree());
}

} // namespace
