// The movie screen on fake decoders and the recording render fakes: the path of a movie, its
// textures and materials, the upload of each decoded frame, the quad in the 2D scene and the
// skip keys.
#include "movie/mng_movie.h"

#include "filesystem/file_settings.h"
#include "filesystem/virtual_file_system.h"
#include "input/ka_dev.h"
#include "movie/bink_movie.h"
#include "movie/ka_movie.h"
#include "render/draw_list.h"
#include "render/material.h"
#include "render/render_scene.h"
#include "render/vulkan/bitmap.h"
#include "movie_audio_fixture.h"
#include "support/fake_geometry_device.h"
#include "support/fake_render_device.h"
#include "support/fake_scene_table.h"
#include "support/managers_test_registry.h"
#include "support/shader_table_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Drives one movie screen against recording fakes, so that uploads, materials and submitted quads
// can be counted. Loading a movie makes a fake decoder whose planes point into the memory of the
// screen's bitmaps; gKaMovie.Update decodes when the test clock says a frame is due, the screen's
// Update uploads it and builds the quad, and Draw submits that to the 2D scene. The file unit must
// be listed before a movie is loaded. Teardown stops the screen and updates the movie module once
// more to drop the released movie before the base fixture shuts the module down.
class MngMovieTest : public MovieAudioTest {
protected:
    void SetUp() override
    {
        MovieAudioTest::SetUp();
        unit.SetDefault("/data/root");
        GetVfsUnitList().Add(&unit);
        ASSERT_TRUE(screen.Init(nullptr));
    }
    void TearDown() override
    {
        screen.Stop();
        screen.Release();
        gKaMovie.Update();
        GetVfsUnitList().Remove(&unit);
        MovieAudioTest::TearDown();
    }
    // Counts since the fake device was made, so a test takes the difference between two readings.
    size_t Uploads() const { return renderDevice.CountOf("UploadTexture"); }

    VfsUnit unit{"<PC>"};
    testsupport::ShaderTableFixture shaders;
    testsupport::FakeRenderDevice renderDevice;
    testsupport::FakeGeometryDevice geometry;
    testsupport::ManagerDrawListRegistry registry;
    testsupport::FakeSceneTable table;
    // Declared after the fakes, so it is destroyed before them.
    MngMovie screen;
};

TEST_F(MngMovieTest, AMovieOpensInTheVideoFolderAndShowsEachFrameOnce)
{
    EXPECT_STREQ(screen.GetName(), "Movie");
    EXPECT_EQ(gpMngMovie, &screen);
    ASSERT_TRUE(screen.LoadMovie("IntroKRV.bik"));
    ASSERT_EQ(decoders.made.size(), 1u);
    EXPECT_EQ(decoders.made[0]->openedPath, "/data/root/EURO/Video/IntroKRV.bik");
    EXPECT_TRUE(Logged("Starting loading movie '/data/root/EURO/Video/IntroKRV.bik'...")) << Log();

    // The decoder writes into the texture memory of the bitmaps.
    const MovieFrameBuffers& planes = decoders.made[0]->registered;
    Bitmap* luma0 = screen.GetBitmapFile(0, 0).GetBitmap();
    // Bitmap files are ordered luma, alpha, Cr, Cb, so file 3 is Cb; the planes of the decoder's
    // record have their own numbering.
    Bitmap* cb1 = screen.GetBitmapFile(1, 3).GetBitmap();
    EXPECT_EQ(planes.planes[MovieFrameBuffers::kLuma].buffers[0], luma0->GetPixels(0, 0));
    EXPECT_EQ(planes.planes[MovieFrameBuffers::kCb].buffers[1], cb1->GetPixels(0, 0));
    EXPECT_EQ(luma0->width, 32u);
    EXPECT_EQ(cb1->width, 16u);
    EXPECT_EQ(cb1->height, 8u);
    EXPECT_EQ(luma0->format, 39u);

    BinkMovie* movie = screen.GetMovie()->movie;
    // Open but without a decoded frame: nothing to show yet.
    screen.Update(1.0f / 60.0f, 0.0f);
    screen.Draw();
    EXPECT_TRUE(table.Scene(kScene2D).GetContent()->drawLists.empty());
    gKaMovie.Update(); // frame 0
    // Read after the decode and before the screen's Update, so the difference shows that the
    // upload happens in the screen and not in the movie module.
    const size_t before = Uploads();
    for (int draw = 0; draw < 3; ++draw) {
        screen.Update(1.0f / 60.0f, 0.0f);
        screen.Draw();
    }
    EXPECT_EQ(Uploads() - before, 4u); // the four planes of set 0, once
    EXPECT_EQ(screen.GetLastUploadedFrame(), 0);
    EXPECT_EQ(luma0->GetPixels(0, 0)[0], 0);
    // Frame 1 is due at 1/30 s; the extra millisecond keeps float rounding from holding it back.
    gMovieTestTime = 1.0f / 30.0f + 0.001f;
    gKaMovie.Update(); // frame 1 into set 1
    screen.Update(1.0f / 60.0f, 0.0f);
    EXPECT_EQ(Uploads() - before, 8u);
    EXPECT_EQ(screen.GetBitmapFile(1, 0).GetBitmap()->GetPixels(0, 0)[0], 1);

    DrawList* quad = screen.GetDrawList();
    ASSERT_EQ(quad->GetNumPrimitives(), 1u);
    // Each set has its own material, so the quad must change to that of set 1 along with the
    // frame.
    EXPECT_EQ(quad->GetPrimitiveMaterial(0), screen.GetMaterial(1));
    EXPECT_EQ(quad->GetName(), "Movie");
    const std::vector<DrawList*>& submitted = table.Scene(kScene2D).GetContent()->drawLists;
    // One for each Draw in the loop. The Draw before the first decoded frame added nothing, and
    // the last Update was not followed by a Draw.
    EXPECT_EQ(std::count(submitted.begin(), submitted.end(), quad), 3);
    EXPECT_TRUE(movie->IsPlaying());

    screen.Stop();
    EXPECT_EQ(screen.GetMovie(), nullptr);
    EXPECT_EQ(screen.GetMaterial(0), nullptr);
    // Stop gives the movie up, but it leaves the module's list only in the module's next Update.
    gKaMovie.Update();
    EXPECT_EQ(gKaMovie.GetMovieCount(), 0u);
    EXPECT_EQ(renderDevice.LiveTextures(), 0u);
}

TEST_F(MngMovieTest, TheMaterialsCombineThreePlanesOrFourWithAlpha)
{
    for (bool alpha : {false, true}) {
        // A fake decoder copies the spec when it is made, so changes have to come before
        // LoadMovie.
        decoders.spec.alpha = alpha;
        ASSERT_TRUE(screen.LoadMovie("Bumper.bik"));
        for (uint32_t set = 0; set < 2; ++set) {
            Material* m = screen.GetMaterial(set);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->depthMode, 2);
            EXPECT_EQ(m->cullMode, 3);
            EXPECT_EQ(m->alphaTestMode, 1);
            EXPECT_EQ(m->blendOp, 6);
            MaterialLayer* layer = m->GetLayer(0);
            EXPECT_EQ(layer->Byte(20), alpha ? 4 : 3);
            EXPECT_EQ(layer->Byte(56), alpha ? 1 : 0);
            const TextureSlotSet* slots = layer->GetTextureSlot(0);
            ASSERT_EQ(slots->GetSlotCount(), alpha ? 4u : 3u);
            // Luma, Cr, Cb, alpha.
            const uint32_t files[4] = {0, 2, 3, 1};
            // Runs over the slots in use: without alpha it ends after Cb and the last entry of the
            // table is not read. With alpha, slot 3 takes file 1.
            for (uint32_t k = 0; k < slots->GetSlotCount(); ++k) {
                EXPECT_EQ(slots->slots[k].bitmap, screen.GetBitmapFile(set, files[k]).GetBitmapSection());
                EXPECT_EQ(slots->slots[k].hashcode, 0x100000000ull);
            }
        }
        screen.Stop();
    }
}

// A manager whose materials cannot be made.
class MngMovieWithoutMaterials : public MngMovie {
protected:
    // Makes a load fail after the movie has opened and its buffer record is known, so that
    // LoadMovie has something to undo.
    bool CreateMaterials(const MovieFrameBuffers&) override { return false; }
};

TEST_F(MngMovieTest, AMovieThatCannotBeShownIsNotKept)
{
    // Lets go of the fixture's screen, so that the second manager can take its place for a while.
    screen.Release();
    // One manager at a time.
    MngMovie* previous = gpMngMovie;
    gpMngMovie = nullptr;
    {
        MngMovieWithoutMaterials broken;
        ASSERT_TRUE(broken.Init(nullptr));
        EXPECT_FALSE(broken.LoadMovie("IntroKRV.bik"));
        EXPECT_EQ(broken.GetMovie(), nullptr);
        gKaMovie.Update();
        EXPECT_EQ(gKaMovie.GetMovieCount(), 0u); // released, not left stopped forever
        EXPECT_EQ(renderDevice.LiveTextures(), 0u);
        broken.Release();
    }
    // The second manager is gone here. The fixture's screen gets its place back and is started
    // again, because the rest of the test and the teardown use it.
    gpMngMovie = previous;
    ASSERT_TRUE(screen.Init(nullptr));

    // Textures it cannot make (wider than a bitmap can be) release the movie as well.
    decoders.spec.width = 70000;
    EXPECT_FALSE(screen.LoadMovie("Wide.bik"));
    EXPECT_EQ(screen.GetMovie(), nullptr);
    gKaMovie.Update();
    EXPECT_EQ(gKaMovie.GetMovieCount(), 0u);

    // The width is still 70000, but the open fails before any texture is made, so the log shows
    // the decoder's own error.
    decoders.spec.openFails = true;
    EXPECT_FALSE(screen.LoadMovie("Missing.bik"));
    EXPECT_TRUE(Logged("Failed to open .bik: 'No such file: /data/root/EURO/Video/Missing.bik'")) << Log();
    EXPECT_EQ(screen.GetMovie(), nullptr);
    // None of them leaves a quad to draw.
    gKaMovie.Update();
    screen.Update(1.0f / 60.0f, 0.0f);
    screen.Draw();
    EXPECT_TRUE(table.Scene(kScene2D).GetContent()->drawLists.empty());
}

TEST_F(MngMovieTest, TheDataFolderIsTheResourceRootWithoutItsLastPart)
{
    // The settings are shared by the whole process, so the test works on them directly and
    // restores the copy at its end.
    FileServiceSettings& settings = GetFileServiceSettings();
    const FileServiceSettings saved = settings;
    // The last part goes whether or not a slash follows it: EURO/BNK/ becomes EURO and DATA/EN/BNK
    // becomes DATA/EN. A root of a single part, such as FLAT, is kept.
    const struct {
        const char* root;
        const char* path;
    } cases[] = {{"EURO/BNK/", "/data/root/EURO/Video/A.bik"},
                 {"DATA/EN/BNK", "/data/root/DATA/EN/Video/A.bik"},
                 {"FLAT", "/data/root/FLAT/Video/A.bik"}};
    for (const auto& c : cases) {
        settings.resPath = c.root;
        EXPECT_EQ(MngMovie::MoviePath("A.bik"), c.path);
    }
    // With this switch dvdPath takes the place of resPath, which still holds FLAT from the last
    // case.
    settings.useDvdPath = true;
    settings.dvdPath = "DVDEURO/";
    EXPECT_EQ(MngMovie::MoviePath("A.bik"), "/data/root/DVDEURO/Video/A.bik");
    settings = saved;
}

} // namespace
