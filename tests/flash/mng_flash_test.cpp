// Message routing: listeners first, then the global codes; the map request, the widget
// receivers, the tutorial hand-over, HOME, and the service's own receiver.
#include "flash/flash_popup.h"
#include "flash/gs_flash.h"
#include "flash/mng_flash.h"
#include "flash_service_player.h"
#include "game/gm_base.h"
#include "krv_instance.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct RoutingListener : FlashEntity {
    uint32_t answers = 0; // the code it handles, 0 for none
    std::vector<uint32_t> seen;
    bool OnMessage(const uint32_t* words, FlashPlayer*) override
    {
        seen.push_back(words[0]);
        return words[0] == answers;
    }
};

bool Route(MngFlash& flash, const char* text, FlashPlayer* player = nullptr)
{
    const std::vector<uint32_t> words = GSFlash::SplitMessage(text);
    return flash.OnFlashMessage(words.data(), player);
}

} // namespace

TEST(MngFlash, ListenersShadowTheMapRequestAndMapOnlyCopiesTheContactType)
{
    EngineInstance engine{nullptr, 0};
    engine.RequestGameMode(5);
    GameMode mode;
    MngFlash flash;
    RoutingListener listener;
    listener.answers = FlashCode("goma");
    flash.AddListener("list", &listener);
    EXPECT_TRUE(Route(flash, "goma"));
    EXPECT_EQ(engine.GetActiveGameMode(), 5);
    EXPECT_FALSE(mode.IsExitRequested());

    flash.RemoveListener(&listener);
    EXPECT_EQ(flash.ListenerCount(), 0u);
    FlashServicePlayer movie(FlashServiceMovie({}));
    movie.player->SetVariableString("/:ContactType", "garage");
    EXPECT_TRUE(Route(flash, "goma", movie.player));
    EXPECT_EQ(engine.GetActiveGameMode(), 2);
    EXPECT_TRUE(mode.IsExitRequested());
    EXPECT_EQ(mode.GetFadeFlags(), 0u);

    GameMode map;
    movie.player->SetVariableString("/:ContactType", "dealer");
    EXPECT_TRUE(Route(flash, "gogp", movie.player));
    EXPECT_STREQ(gFlash.GetContactType(), "dealer");
    EXPECT_EQ(engine.GetActiveGameMode(), 2);
    EXPECT_FALSE(map.IsExitRequested());
}

TEST(MngFlash, WidgetReceiversTutorialHandOverHomeAndUnknownCodes)
{
    EngineInstance engine{nullptr, 0};
    engine.RequestGameMode(5);
    GameMode mode;
    MngFlash flash;
    RoutingListener slider;
    slider.answers = FlashCode("move");
    flash.AddListener("slid", &slider);

    testsupport::StderrLog log;
    EXPECT_TRUE(Route(flash, "widg:slid:move"));
    // The listener saw the whole message first, then the words after the receiver code.
    EXPECT_EQ(slider.seen, (std::vector<uint32_t>{FlashCode("widg"), FlashCode("move")}));
    EXPECT_FALSE(Route(flash, "widg:none:move"));
    EXPECT_FALSE(Route(flash, "zzzz:1"));

    EXPECT_NE(flash.flags & MngFlash::kFlagTutorialHandOverDue, 0);
    EXPECT_TRUE(Route(flash, "sbdd"));
    EXPECT_EQ(flash.flags & MngFlash::kFlagTutorialHandOverDue, 0);
    EXPECT_TRUE(Route(flash, "sbdd"));

    // HOME has no mode: the request is refused with one warning.
    EXPECT_TRUE(Route(flash, "goho"));
    EXPECT_TRUE(Route(flash, "goho"));
    EXPECT_EQ(engine.GetActiveGameMode(), 5);
    EXPECT_FALSE(mode.IsExitRequested());
    EXPECT_TRUE(Route(flash, "gofr"));
    EXPECT_EQ(engine.GetActiveGameMode(), 1);
    EXPECT_FALSE(Route(flash, "gaug:fcon"));
    const std::string text = log.Stop();
    EXPECT_NE(text.find("[ERROR]"), std::string::npos);
    EXPECT_NE(text.find("Varossa Flash : Unknown widget command -=none=-."), std::string::npos) << text;
    EXPECT_NE(text.find("Varossa Flash : Unknown command -=zzzz"), std::string::npos) << text;
    const size_t home = text.find("HOME");
    EXPECT_NE(home, std::string::npos);
    EXPECT_EQ(text.find("HOME", home + 4), std::string::npos);
}

TEST(MngFlash, TheServiceReceiverTakesPopupCodesOnlyWhileAMovieAdvances)
{
    FlashPopup& popup = gFlashPopup;
    const int32_t before = popup.GetDisplayCount();
    GSFlash::UnknownEntity& receiver = gFlash.Receiver();
    const std::vector<uint32_t> gein = GSFlash::SplitMessage("gein");
    // Outside an advance the service drops the message.
    gFlash.OnMessage("gein");
    EXPECT_EQ(popup.GetDisplayCount(), before);
    EXPECT_TRUE(receiver.OnMessage(gein.data(), nullptr));
    EXPECT_EQ(popup.GetDisplayCount(), before + 1);
    EXPECT_TRUE(receiver.OnMessage(GSFlash::SplitMessage("geou").data(), nullptr));
    EXPECT_EQ(popup.GetDisplayCount(), before);
    popup.Update(0.0f);
    EXPECT_FALSE(receiver.OnMessage(GSFlash::SplitMessage("goma").data(), nullptr));

    gFlash.GetCursor().shown = 1;
    EXPECT_TRUE(receiver.OnMessage(GSFlash::SplitMessage("mcin").data(), nullptr));
    EXPECT_EQ(gFlash.GetCursor().kind, FlashCursor::kCamera);
    EXPECT_TRUE(receiver.OnMessage(GSFlash::SplitMessage("tuin").data(), nullptr));
    EXPECT_EQ(gFlash.GetCursor().shown, 0);
    EXPECT_TRUE(receiver.OnMessage(GSFlash::SplitMessage("tuou").data(), nullptr));
    EXPECT_EQ(gFlash.GetCursor().shown, 1);
    gFlash.GetCursor() = FlashCursor{};
}
