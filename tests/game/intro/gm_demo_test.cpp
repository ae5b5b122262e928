// The demo screens over a movie of DEMO_END's labels and variables: the page pictures' paths,
// the outro's page timer and the picture hook registered once per page.
#include "game/intro/gm_demo.h"

#include "../../flash/flash_service_player.h"
#include "flash/entities/flash_render_hooks.h"
#include "flash/flash_entity.h"
#include "game_mode_table.h"
#include "krv_instance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

testsupport::VmfMovie DemoEndMovie()
{
    // An unlabelled frame comes first, so a movie still at its start stands on none of the labels
    // the tests look for.
    testsupport::VmfMovie movie;
    movie.root.ShowFrame();
    for (const char* label : {"intro", "outro", "change", "close"})
        movie.root.Label(label).ShowFrame();
    return movie;
}

struct DemoWorld {
    FlashServicePlayer movie{DemoEndMovie()};
    EngineInstance engine{nullptr, 0};
    GMOutroDemo outro;
    std::vector<std::string> loaded;
    Material* fakePicture = reinterpret_cast<Material*>(&loaded);

    DemoWorld()
    {
        // The hook captures this world, so it must not outlive it; the destructor resets the seam
        // for that reason.
        GetDemoTestSeam().loadPicture = [this](const char* path) {
            loaded.push_back(path);
            return fakePicture;
        };
        outro.BindMovie(movie.player);
        outro.SetPrefix("outr");
    }
    ~DemoWorld()
    {
        GetDemoTestSeam() = DemoTestSeam{};
        // The hook registry is global too, and a hook left behind would spoil the count in a later
        // test.
        gFlashRenderHooks.UnregisterName(GMDemoBase::kHookName);
    }
    bool OnRootLabel(const char* label)
    {
        FlashSprite& root = movie.player->Resource()->root;
        // FrameOfLabel gives 0 for an unknown label, so the first check keeps a missing label from
        // matching a target frame of 0.
        return root.FrameOfLabel(label) != 0 && root.targetFrame == root.FrameOfLabel(label);
    }
    uint32_t LureHooks() const
    {
        uint32_t n = 0;
        // Walks the whole registry and compares names, so a second registration under the same
        // name would be counted.
        for (uint32_t i = 0; i < gFlashRenderHooks.Count(); ++i)
            n += std::string(gFlashRenderHooks.At(i).name) == GMDemoBase::kHookName;
        return n;
    }
};

TEST(GMDemo, PicturePathsHaveTwoDigitPages)
{
    EXPECT_EQ(DemoPicturePath("EURO/BNK/", "outr", 7), "EURO/BNK/FrontEnd/AllRes/DemoBump/outr07.jpg");
    EXPECT_EQ(DemoPicturePath("", "intr", 12), "FrontEnd/AllRes/DemoBump/intr12.jpg");
}

TEST(GMDemo, TheOutroTurnsThePageSixSecondsAfterItsPicture)
{
    // The same page 7 is tried as one of nine and as the last of seven: with pages left the movie
    // goes to "change", on the last one to "close".
    for (int32_t pages : {9, 7}) {
        DemoWorld w;
        w.movie.player->SetVariableInt("/:num_txt", 7);
        w.movie.player->SetVariableInt("/:nb_txt", pages);
        ASSERT_TRUE(w.outro.OnFlashMessage(FlashCode("afsc"), w.movie.player));
        ASSERT_EQ(w.loaded.size(), 1u);
        EXPECT_NE(w.loaded[0].find("FrontEnd/AllRes/DemoBump/outr07.jpg"), std::string::npos);
        EXPECT_EQ(w.outro.GetPicture(), w.fakePicture);
        EXPECT_FLOAT_EQ(w.outro.GetPageTimer(), GMOutroDemo::kPageSeconds);
        for (int i = 0; i < 5; ++i)
            w.outro.Update(1.0f, 0.0f);
        EXPECT_FALSE(w.OnRootLabel("change") || w.OnRootLabel("close"));
        // The sixth one-second update uses up the page's time; five were not enough. The timer
        // then rests at -1, its idle value.
        w.outro.Update(1.0f, 0.0f);
        EXPECT_TRUE(w.OnRootLabel(pages == 9 ? "change" : "close")) << pages;
        EXPECT_EQ(w.outro.GetPageTimer(), -1.0f);
    }
}

TEST(GMDemo, TwoPagesBeforeADrawRegisterTheHookOnce)
{
    DemoWorld w;
    w.movie.player->SetVariableInt("/:num_txt", 1);
    w.outro.OnFlashMessage(FlashCode("afsc"), w.movie.player);
    w.movie.player->SetVariableInt("/:num_txt", 2);
    w.outro.OnFlashMessage(FlashCode("afsc"), w.movie.player);
    EXPECT_EQ(w.loaded.size(), 2u);
    // No draw happens between the two pages, so the second finds the first one's hook still
    // registered and must not add another.
    EXPECT_EQ(w.LureHooks(), 1u);
    // A page that cannot be loaded leaves the placeholder without the hook.
    GetDemoTestSeam().loadPicture = [](const char*) { return static_cast<Material*>(nullptr); };
    w.outro.OnFlashMessage(FlashCode("afsc"), w.movie.player);
    EXPECT_EQ(w.LureHooks(), 0u);
}

TEST(GMDemo, EndeEndsTheIntroForTheLivingModeAndTheOutroForGood)
{
    {
        // The engine is never handed to the mode, yet it receives the mode change, so it has to
        // exist before the message is sent. Each half has its own scope and engine, so the exit
        // request starts unset in both.
        EngineInstance engine{nullptr, 0};
        GMIntroDemo intro;
        EXPECT_TRUE(intro.OnFlashMessage(FlashCode("ende"), nullptr));
        EXPECT_EQ(engine.GetActiveGameMode(), GM_LIVING);
        EXPECT_TRUE(intro.IsExitRequested());
        EXPECT_FALSE(engine.IsExitRequested());
        // An unknown code is reported as not handled.
        EXPECT_FALSE(intro.OnFlashMessage(FlashCode("abcd"), nullptr));
    }
    {
        EngineInstance engine{nullptr, 0};
        GMOutroDemo outro;
        outro.OnFlashMessage(FlashCode("ende"), nullptr);
        EXPECT_TRUE(outro.IsExitRequested());
        EXPECT_TRUE(engine.IsExitRequested());
        // Without DEMO_END a page loads nothing and its timer does nothing.
        outro.OnFlashMessage(FlashCode("afsc"), nullptr);
        // Seven seconds is longer than a page lasts, so a running timer would have expired here
        // and reached for the missing movie.
        outro.Update(7.0f, 0.0f);
        EXPECT_EQ(outro.GetPicture(), nullptr);
    }
}

} // namespace
