// Message routing: listeners first, then the global codes; the map request, the widget
// receivers, the tutorial hand-over, HOME, and the service's own receiver.
#include "flash/flash_popup.h"
#include "flash/gs_flash.h"
#include "flash/mng_flash.h"
#include "flash_service_player.h"
#include "game/gm_base.h"
#include "krv_instance.h"
#include "render/camera/camera_gps.h"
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

// Camera views with a real map camera, which the switch to its view activates as the camera
// service does; the active camera is the driving view the map transition starts from.
struct MapTransitionViews : CameraViews {
    mutable CameraGPS gps;
    CameraGame driving;
    int32_t view = -1;
    MapTransitionViews()
    {
        driving.SetPosition({100, 20, 300, 1});
        driving.SetTarget({100, 18, 310, 1});
        driving.SetFieldOfView(1.0f);
        driving.SetAspectRatio(16.0f / 9.0f);
        activeCamera = &driving;
    }
    void PlaceBehind(const Vec4&, float) override {}
    void ToggleFreeFly() override {}
    void SetView(int32_t id, uint32_t, float) override
    {
        view = id;
        if (id == kGpsCameraId)
            gps.Activate();
    }
    void SelectCycleView(int32_t) override {}
    int32_t CycleView(uint32_t) const override { return -1; }
    GpsCameraView* GpsCamera() const override { return &gps; }
};

MapTransitionViews* gMapTransitionViews = nullptr;

struct MapTransitionEnd {
    int calls = 0;
    int32_t mode = -1;
};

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

// The map transition zooms from the driving view (level 0, where the active camera stands) to
// the map camera's level, and the zoom's end hands the target mode to the mode that asked: the
// level the camera was left at (the one it zoomed back from while it stands at the driving
// view), the island instead of the globe, the middle level when it has none, and the closest
// for the solo challenge.
TEST(MngFlash, TheMapTransitionZoomsFromTheDrivingViewToTheMapsLevelAndEndsWithTheTargetMode)
{
    struct Case {
        const char* what;
        int32_t leftFrom, leftTo; // the zoom the map camera made last (equal: none)
        int32_t target;
        int32_t level;
    };
    const Case cases[] = {
        {"a camera that never zoomed", 4, 4, 2, 4},
        {"back at the driving view from level 3", 3, 0, 2, 3},
        {"left at level 5", 3, 5, 2, 5},
        {"left at the globe", 2, 1, 2, 2},
        {"no level", 0, 0, 2, 4},
        {"the solo challenge's editor", 3, 0, 8, 5},
    };
    const CameraViewsHooks saved = gCameraViewsHooks;
    const MapTransitionHooks savedTransition = gMapTransitionHooks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MapTransitionViews views;
        gMapTransitionViews = &views;
        gCameraViewsHooks.views = [] { return static_cast<CameraViews*>(gMapTransitionViews); };
        views.gps.SetZoomLevel(c.leftFrom, c.leftTo);
        views.gps.EndZoom();
        MapTransitionEnd end;
        gMapTransitionHooks = MapTransitionHooks{[](void* user, int32_t mode) {
                                                     auto* e = static_cast<MapTransitionEnd*>(user);
                                                     ++e->calls;
                                                     e->mode = mode;
                                                 },
                                                 &end, nullptr};
        MngFlash::OpenMapTransition(c.target);
        EXPECT_EQ(views.view, CameraViews::kGpsCameraId);
        EXPECT_TRUE(views.gps.IsZooming());
        EXPECT_EQ(views.gps.GetFromLevel(), 0);
        EXPECT_EQ(views.gps.GetToLevel(), c.level);
        // The zoom's first view is the driving camera's.
        EXPECT_FLOAT_EQ(views.gps.position.x, 100.0f);
        EXPECT_FLOAT_EQ(views.gps.position.z, 300.0f);
        EXPECT_FLOAT_EQ(views.gps.target.z, 310.0f);
        for (int frame = 0; frame < 200 && views.gps.IsZooming(); ++frame)
            views.gps.Update(0.02f, false, false);
        EXPECT_FALSE(views.gps.IsZooming());
        EXPECT_EQ(end.calls, 1);
        EXPECT_EQ(end.mode, c.target);
    }
    gMapTransitionViews = nullptr;
    gCameraViewsHooks = saved;
    gMapTransitionHooks = savedTransition;
}
