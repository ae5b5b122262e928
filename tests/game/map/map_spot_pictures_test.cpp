// The map screens' picture banks as the spot manager sees them: a house's pictures, a spot's
// screenshot, and a bank that ends empty counted as completed without a picture.
#include "game/map/map_spot_pictures.h"
#include "render/texture_cache.h"
#include "support/fake_texture_device.h"
#include "support/memory_bank_files.h"
#include "support/picture_bank_writer.h"
#include "support/shader_table_fixture.h"

#include <gtest/gtest.h>

namespace {

class MapSpotPicturesTest : public testing::Test {
protected:
    ~MapSpotPicturesTest() override { TextureCache::Clear(); }
    testsupport::FakeTextureDevice textures;
    testsupport::ShaderTableFixture shaders;
    testsupport::MemoryBankFiles files;
};

} // namespace

TEST_F(MapSpotPicturesTest, HousesAndScreenshotsCompleteWithTheirPictureAndAnEmptyBankWithNone)
{
    files.files["FrontEnd/AllRes/RealtorScr/VILLA01.bnk"] = testsupport::WritePictureBank("IMG_EXT");
    files.files["FrontEnd/AllRes/RealtorScr/BARE01.bnk"] = testsupport::WritePictureBank(nullptr);
    files.files["FrontEnd/AllRes/MapScreens/Spots/ESTA0001_0000.bnk"] = testsupport::WritePictureBank("SHOTMAT");
    MapSpotPictures pictures;
    pictures.houses.files = &files;
    pictures.screenshots.files = &files;
    EXPECT_FALSE(pictures.Completed()) << "nothing asked for";

    ASSERT_TRUE(pictures.LoadHouse("VILLA01"));
    EXPECT_TRUE(pictures.Loading());
    EXPECT_FALSE(pictures.Completed());
    files.CompleteAll();
    EXPECT_FALSE(pictures.Loading());
    ASSERT_TRUE(pictures.Completed());
    EXPECT_NE(pictures.Picture(), nullptr);
    EXPECT_EQ(pictures.Picture(), pictures.houses.FindMaterial("IMG_EXT"));

    ASSERT_TRUE(pictures.LoadScreenshot("ESTA0001_0000", 2));
    EXPECT_FALSE(pictures.Completed());
    files.CompleteAll();
    ASSERT_TRUE(pictures.Completed());
    EXPECT_NE(pictures.Picture(), nullptr);
    EXPECT_EQ(pictures.Picture(), pictures.screenshots.GetMaterial());

    // A house bank without its material ends empty: the wait is over, the fallback shows.
    ASSERT_TRUE(pictures.LoadHouse("BARE01"));
    files.CompleteAll();
    EXPECT_TRUE(pictures.Completed());
    EXPECT_EQ(pictures.Picture(), nullptr);

    EXPECT_FALSE(pictures.LoadHouse("../VILLA01"));
    EXPECT_FALSE(pictures.Completed());
    pictures.Unload();
    EXPECT_FALSE(pictures.Loading());
}
