// The realtor's catalogue, house pictures and list of owned houses: what an agency offers and
// in which order, the figures of the selected house, the picture banks and their failures,
// and the owned houses listed (never the bonus ones, at most 65).
#include "estates_fixture.h"
#include "game/estates/gm_estates.h"
#include "render/material.h"
#include "render/texture_cache.h"

#include "support/bnk_writer.h"
#include "support/fake_texture_device.h"
#include "support/memory_bank_files.h"
#include "support/render_file_writer.h"
#include "support/shader_table_fixture.h"
#include <gtest/gtest.h>

#include <cstring>

using estatesfixture::EstatesWorld;
using estatesfixture::House;

namespace {

// A picture bank: one material entry with a record per name, and `bitmaps` bitmaps.
std::vector<uint8_t> PictureBank(const std::vector<const char*>& materials, int bitmaps, bool withMaterial = true)
{
    testsupport::Native2DMSpec spec;
    testsupport::Native2DMSlotSet set;
    set.slots.resize(1);
    set.slots[0].hashcode = ComputeNameKey("pict");
    spec.sets = {set};
    testsupport::Native2DMLayer layer;
    layer.sets = {0};
    spec.layers = {layer};
    for (const char* name : materials)
        spec.materials.push_back({ComputeNameKey(name), {0}, {{29, 7}}, {}});
    testsupport::Bitmap2DBSpec bitmap;
    bitmap.name = "pict";
    std::vector<testsupport::BnkEntrySpec> entries;
    // With withMaterial false the bank holds bitmaps alone, and a picture bank that loads such a
    // file has to end up empty.
    if (withMaterial)
        entries.push_back({"pict.2dm", 1, 2, testsupport::WriteNative2DM(spec).bytes});
    // The entries are numbered from zero, so a count of 2 gives pict0.2db and pict1.2db, while the
    // bitmap inside each is the same one named "pict".
    for (int i = 0; i < bitmaps; ++i)
        entries.push_back({"pict" + std::to_string(i) + ".2db", 1, 3, testsupport::Write2DB(bitmap)});
    return testsupport::WriteBnk(entries);
}

// Gives the key under which a test stores its bank in the in-memory files. It has to equal the
// path the bank asks for: "EPH_A" becomes "FrontEnd/AllRes/RealtorScr/EPH_A.bnk".
std::string PicturePath(const char* identifier)
{
    return std::string("FrontEnd/AllRes/RealtorScr/") + identifier + ".bnk";
}

// Counts load callbacks. The counter travels through the user pointer because Record is static and
// has no object of its own, so two loads can be told apart by passing two counters.
struct Loads {
    int count = 0;
    static void Record(HousePictureBank*, void* user) { ++static_cast<Loads*>(user)->count; }
};

} // namespace

class HousePictures : public testing::Test {
protected:
    // The destructor body runs before the members are destroyed, so the cache is emptied while the
    // fake texture device still exists.
    ~HousePictures() override { TextureCache::Clear(); }
    testsupport::FakeTextureDevice textures;
    testsupport::ShaderTableFixture shaders;
    testsupport::MemoryBankFiles files;
};

TEST_F(HousePictures, OneMaterialAndThreeBitmapsAreReadyWithOneCallbackAndPatchedRecords)
{
    files.files[PicturePath("EPH_A")] = PictureBank({"IMG_EXT", "IMG_GAR", "IMG_LVG"}, 4);
    HousePictureBank bank;
    bank.files = &files;
    Loads loads;
    // A true result means the request was accepted, not that the pictures are there. Until the
    // files complete, the state stays at loading and material lookups give null.
    ASSERT_TRUE(bank.Load("EPH_A", &Loads::Record, &loads));
    EXPECT_EQ(bank.GetState(), HousePictureBank::kStateLoading);
    EXPECT_EQ(bank.FindMaterial("IMG_EXT"), nullptr);
    files.CompleteAll();
    ASSERT_EQ(bank.GetState(), HousePictureBank::kStateLoaded);
    EXPECT_EQ(loads.count, 1);
    EXPECT_EQ(bank.GetBitmapCount(), 3) << "bitmaps beyond the third are ignored";
    for (const char* name : {"IMG_EXT", "IMG_GAR", "IMG_LVG"}) {
        const auto* record = reinterpret_cast<const uint8_t*>(bank.FindMaterial(name));
        ASSERT_NE(record, nullptr) << name;
        // The fields are copied out byte by byte with memcpy because the record is plain bytes
        // here, and reading it through a uint16_t pointer could break alignment and aliasing
        // rules.
        uint16_t word0 = 0, word24 = 0;
        std::memcpy(&word0, record, 2);
        std::memcpy(&word24, record + 24, 2);
        EXPECT_EQ(word0, 42) << name;
        EXPECT_EQ(word24, 0x0201) << name;
        // The records are written with the pair {29, 7}, so the zero at byte 29 is the result of
        // loading and not what the file held.
        EXPECT_EQ(record[29], 0) << name;
    }
    // The same house again reads nothing.
    const size_t asked = files.requested.size();
    // Load returns true at once for the house already held and does not run the callback again, so
    // a caller must not wait for a second call.
    EXPECT_TRUE(bank.Load("EPH_A", &Loads::Record, &loads));
    EXPECT_EQ(files.requested.size(), asked);
    EXPECT_EQ(loads.count, 1);
    bank.Unload();
    EXPECT_EQ(bank.GetState(), HousePictureBank::kStateEmpty);
    EXPECT_STREQ(bank.GetName(), "");
}

TEST_F(HousePictures, ABankWithoutMaterialEndsEmptyAndTheNextHouseStillLoads)
{
    files.files[PicturePath("EPH_BAD")] = PictureBank({}, 2, false);
    files.files[PicturePath("EPH_GOOD")] = PictureBank({"IMG_EXT"}, 1);
    HousePictureBank bank;
    bank.files = &files;
    Loads bad, good;
    // The missing material only shows once the file has been read: Load still returns true, then
    // completion drops the bank to empty without running the callback. A caller has to look at the
    // state to notice.
    ASSERT_TRUE(bank.Load("EPH_BAD", &Loads::Record, &bad));
    files.CompleteAll();
    EXPECT_EQ(bank.GetState(), HousePictureBank::kStateEmpty);
    EXPECT_EQ(bad.count, 0);
    // The same bank object is used again on purpose, since a failed load must not leave it stuck
    // in the loading state.
    ASSERT_TRUE(bank.Load("EPH_GOOD", &Loads::Record, &good));
    files.CompleteAll();
    EXPECT_EQ(bank.GetState(), HousePictureBank::kStateLoaded);
    EXPECT_EQ(good.count, 1);
    EXPECT_NE(bank.FindMaterial("IMG_EXT"), nullptr);
}

TEST_F(HousePictures, BitmapsWithoutAMaterialRecordStillLoadAndPathNamesLoadNothing)
{
    // One material record for two bitmaps: the second bitmap has no record to patch.
    files.files[PicturePath("EPH_ONE")] = PictureBank({"IMG_EXT"}, 2);
    HousePictureBank bank;
    bank.files = &files;
    ASSERT_TRUE(bank.Load("EPH_ONE", nullptr, nullptr));
    files.CompleteAll();
    EXPECT_EQ(bank.GetState(), HousePictureBank::kStateLoaded);
    EXPECT_EQ(bank.GetBitmapCount(), 2);

    // Separators, dots and the empty name are turned down before any file is requested. The first
    // refusal also drops EPH_ONE, which was loaded until then, so a refused name still costs the
    // bank its old pictures.
    for (const char* name : {"../EPH_ONE", "sub/EPH_ONE", "sub\\EPH_ONE", "..", ""}) {
        const size_t asked = files.requested.size();
        EXPECT_FALSE(bank.Load(name, nullptr, nullptr)) << name;
        EXPECT_EQ(bank.GetState(), HousePictureBank::kStateEmpty) << name;
        EXPECT_EQ(files.requested.size(), asked) << name;
    }
    // The file layer now refuses requests. The bank is already empty, so EPH_ONE is asked for
    // afresh, and the refusal must bring it back to empty instead of leaving it loading.
    files.acceptAsync = false;
    EXPECT_FALSE(bank.Load("EPH_ONE", nullptr, nullptr));
    EXPECT_EQ(bank.GetState(), HousePictureBank::kStateEmpty);
}

TEST(RealtorCatalogue, AnAgencyListsItsHousesByOrderThenPriceAndANullSpotNothing)
{
    EstatesWorld w;
    // The four numbers are order, garage places, price and resale value. "North first" leads
    // through order 1 despite the highest price, 99000; the other two share order 2, so 30000
    // comes before 90000.
    w.AddHouse({"EPH_N1", "ERE_NORTH", "North dear", 2, 3, 90000, 40000});
    w.AddHouse({"EPH_N2", "ERE_NORTH", "North cheap", 2, 2, 30000, 10000});
    w.AddHouse({"EPH_N3", "ERE_NORTH", "North first", 1, 1, 99000, 50000});
    w.AddHouse({"EPH_S1", "ERE_SOUTH", "South", 1, 1, 1000, 500});
    w.AddHouse({"EPH_B1", "ERE_BONUS", "Bonus", 1, 1, 1000, 500});
    w.AddAgency("ERE_NORTH");
    w.AddAgency("ERE_EMPTY");
    w.BuildSpots();
    w.Own("EPH_N2");

    RealtorCatalogue catalogue;
    catalogue.Build(w.Spot("ERE_NORTH"));
    EXPECT_TRUE(catalogue.agency);
    ASSERT_EQ(catalogue.count, 3);
    EXPECT_STREQ(catalogue.entries[0].name, "North first");
    EXPECT_STREQ(catalogue.entries[1].name, "North cheap") << "equal orders put the cheaper first";
    EXPECT_STREQ(catalogue.entries[2].name, "North dear");
    EXPECT_TRUE(catalogue.entries[1].owned);
    EXPECT_FALSE(catalogue.entries[0].owned);
    EXPECT_EQ(w.Text("/:nb_houses"), "3");
    // Build also writes the movie's variables. The house number shown counts from 1, while Select
    // below takes an index from 0, so index 1 is the second house, "North cheap".
    EXPECT_EQ(w.Text("/:num_house"), "1");

    ASSERT_TRUE(catalogue.Select(nullptr, nullptr, 1));
    EXPECT_EQ(w.Text("/:CurHouse"), "North cheap");
    EXPECT_EQ(w.Text("/:PriceHouse"), "30,000");
    EXPECT_EQ(w.Text("/:GarPlaces"), "2");
    EXPECT_EQ(w.Text("/:state_sold"), "1");
    EXPECT_EQ(w.Text("/:Adress"), "Zazi");

    for (const uint8_t* spot : {w.Spot("ERE_EMPTY"), static_cast<const uint8_t*>(nullptr)}) {
        // The nines are leftovers planted for Build to overwrite. With nothing to offer it must
        // still write 0 houses and number 1, or the screen would keep the figures of the previous
        // agency.
        w.movie.player->SetVariableInt("/:nb_houses", 9);
        w.movie.player->SetVariableInt("/:num_house", 9);
        catalogue.Build(spot);
        EXPECT_EQ(catalogue.count, 0);
        EXPECT_EQ(catalogue.Selected(), nullptr);
        EXPECT_FALSE(catalogue.Select(nullptr, nullptr, 0));
        EXPECT_EQ(w.Text("/:nb_houses"), "0");
        EXPECT_EQ(w.Text("/:num_house"), "1");
    }

    // A house-for-sale spot offers its own house.
    catalogue.Build(w.Spot("EPH_S1"));
    EXPECT_FALSE(catalogue.agency);
    ASSERT_EQ(catalogue.count, 1);
    EXPECT_STREQ(catalogue.entries[0].name, "South");
}

TEST(FlashListHouses, BonusHousesNeverShowAndThe66thOwnedHouseIsNotListed)
{
    EstatesWorld w;
    // Of the 70 owned houses one is a bonus house, which leaves 69 for 65 rows. The bonus house is
    // number 3, early in the run, so the limit alone would not explain its absence.
    for (int i = 0; i < 70; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "EPH_%02d", i);
        w.AddHouse({id, i == 3 ? "ERE_BONUS" : "ERE_NORTH", id, 1, 1, 1000, 100 + i});
    }
    w.BuildSpots();
    for (int i = 0; i < 70; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "EPH_%02d", i);
        w.Own(id);
    }
    GMEstates mode;
    FlashListHouses& list = mode.GetHouseList();
    list.Refresh();
    EXPECT_EQ(list.getListLength(), FlashListHouses::kCapacity);
    for (int32_t row = 0; row < list.getListLength(); ++row)
        EXPECT_NE(list.KeyAt(row), ComputeNameKey("EPH_03"));
    // The bonus house is owned for every other purpose.
    EXPECT_TRUE(w.Garage().OwnsHouse(ComputeNameKey("EPH_03")));
}

TEST(FlashListHouses, SortingByResaleTwiceReversesAndTheSameHouseAgainLoadsNothing)
{
    EstatesWorld w;
    // The names run Alpha, Bravo, Charlie, but the resale values 300, 100, 200 give Bravo,
    // Charlie, Alpha. Sorting by garage places would put Charlie last, so the last row tells the
    // two apart.
    w.AddHouse({"EPH_A", "ERE_NORTH", "Alpha", 1, 2, 1000, 300});
    w.AddHouse({"EPH_B", "ERE_NORTH", "Bravo", 1, 1, 1000, 100});
    w.AddHouse({"EPH_C", "ERE_NORTH", "Charlie", 1, 3, 1000, 200});
    w.BuildSpots();
    for (const char* id : {"EPH_A", "EPH_B", "EPH_C"})
        w.Own(id);
    GMEstates mode;
    FlashListHouses& list = mode.GetHouseList();
    list.Refresh();
    ASSERT_EQ(list.getListLength(), 3);
    EXPECT_EQ(list.KeyAt(0), ComputeNameKey("EPH_A")) << "by name first";
    list.column = 1;
    list.Sort(1, nullptr);
    EXPECT_EQ(list.KeyAt(0), ComputeNameKey("EPH_B"));
    EXPECT_EQ(list.KeyAt(2), ComputeNameKey("EPH_A"));
    // The flag turns the direction round for the same column, so 300 comes first and 100 last.
    list.flags |= FlashList::kSortToggled;
    list.Sort(1, nullptr);
    EXPECT_EQ(list.KeyAt(0), ComputeNameKey("EPH_A"));
    EXPECT_EQ(list.KeyAt(2), ComputeNameKey("EPH_B"));

    // The selection makes the house the one to sell and asks once for its pictures.
    list.Bind(w.movie.player, FlashListHouses::kPath);
    // This key matches none of the three houses, so the selection of row 0, now Alpha, counts as a
    // change.
    list.lastSelectedKey = ~uint64_t(0);
    list.OnSelectionChanged();
    EXPECT_EQ(mode.GetHouseToSell(), ComputeNameKey("EPH_A"));
    EXPECT_STREQ(mode.GetCatalogue().pendingName, "EPH_A");
    // Both pending fields are cleared by hand so that a second request for the same house would
    // show up in them.
    mode.GetCatalogue().pendingCallback = nullptr;
    mode.GetCatalogue().pendingName[0] = '\0';
    list.OnSelectionChanged();
    EXPECT_EQ(mode.GetCatalogue().pendingCallback, nullptr) << "the same house selected again loads nothing";
    EXPECT_STREQ(mode.GetCatalogue().pendingName, "");
}
