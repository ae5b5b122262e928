// The lobby map's cursor over a map of its own: entering and leaving cursor mode, the
// directional step with its edge scroll and clamp, the ride with a moving camera, and the
// camera target a selection sets.
#include "game/mission/map_cursor.h"

#include "game/scenaric/mng_spots.h"
#include "game/scenaric/spots.h"

#include <gtest/gtest.h>

namespace {

class CursorMap : public MapCursorWorld {
public:
    bool MapHidden() override { return false; }
    MapCursorInput ReadInput() override { return input; }
    void MapRectangle(float out[4]) override
    {
        out[0] = 0.1f, out[1] = 0.2f, out[2] = 0.8f, out[3] = 0.6f;
    }
    const SpotMapItem* SelectedSpot() override { return selected; }
    bool KeepsCursorInPlace() override { return false; }
    void SelectSpot(const SpotMapItem* spot) override { selected = spot; }
    void SetSelectionFromCursor(bool on) override { fromCursor = on; }
    void RefreshSpots() override { ++refreshes; }
    const SpotMapItem* SpotUnder(float, float) override { return under; }
    const SpotMapItem* NearestSpot(const Vec4&) override { return nearest; }
    bool ProjectToScreen(const Vec4& p, float& u, float& v) override
    {
        u = p.x * 0.01f, v = p.z * 0.01f;
        return true;
    }
    Vec4 PickWorldPoint(float u, float v) override
    {
        picked[0] = u, picked[1] = v;
        return Vec4{u * 100.0f, 5.0f, v * 100.0f, 1.0f};
    }
    bool HasMapCamera() override { return true; }
    bool CameraMoving() override { return moving; }
    float CameraZoom() override { return zoom; }
    bool CameraCanStartMove() override { return true; }
    bool CameraCanStopMove() override { return true; }
    void Focus(const Vec4& p) override { focus = p; }
    void CameraInputStep(FlashPlayer*) override { ++inputSteps; }
    bool ViewerHasFocusedItem() override { return false; }
    void SetViewerScroll(float x, float y) override { scroll[0] = x, scroll[1] = y; }
    void PlaceCursorSprite(FlashPlayer*, float x, float y) override { sprite[0] = x, sprite[1] = y; }

    MapCursorInput input;
    const SpotMapItem* selected = nullptr;
    const SpotMapItem* under = nullptr;
    const SpotMapItem* nearest = nullptr;
    bool fromCursor = false, moving = false;
    int32_t refreshes = 0, inputSteps = 0;
    float zoom = 0.0f, picked[2] = {}, scroll[2] = {}, sprite[2] = {-1.0f, -1.0f};
    Vec4 focus{};
};

struct CursorScope {
    CursorScope() { SetMapCursorWorld(&map), gSpotFilter.menu = SpotFilter::kMenuServices; }
    ~CursorScope() { SetMapCursorWorld(nullptr), gSpotFilter = SpotFilter{}; }
    CursorMap map;
};

// Any non-null movie: the fake map never reads it.
FlashPlayer* CursorMovie()
{
    return reinterpret_cast<FlashPlayer*>(&gSpotFilter);
}

} // namespace

TEST(MapCursor, AnAxisEntersCursorModeAtTheSelectedSpotAndASpotUnderTheCursorLeavesIt)
{
    CursorScope scope;
    CursorMap& map = scope.map;
    SpotMapItem spot, other;
    spot.position = Vec4{40.0f, 0.0f, 50.0f, 1.0f};
    map.selected = &spot;
    MapCursor cursor;
    map.input.right = 1.0f;
    cursor.Update(CursorMovie(), 0.5f);
    EXPECT_TRUE(MapCursor::InCursorMode());
    EXPECT_EQ(gSpotFilter.savedMenu, SpotFilter::kMenuServices);
    // From the spot's screen point (0.4, 0.5), half a screen per second to the right.
    EXPECT_FLOAT_EQ(cursor.x, 0.4f + 0.25f);
    EXPECT_FLOAT_EQ(cursor.y, 0.5f);
    EXPECT_FLOAT_EQ(map.sprite[0], cursor.x);
    EXPECT_FLOAT_EQ(map.scroll[0], 0.0f);

    // Against the right edge the map scrolls and the cursor stays inside.
    cursor.Update(CursorMovie(), 1.0f);
    EXPECT_FLOAT_EQ(cursor.x, 0.9f);
    EXPECT_FLOAT_EQ(map.scroll[0], 1.0f);
    map.input.right = 0.0f;
    map.input.up = 1.0f;
    cursor.Update(CursorMovie(), 2.0f);
    EXPECT_FLOAT_EQ(cursor.y, 0.2f);
    EXPECT_FLOAT_EQ(map.scroll[1], -1.0f);
    EXPECT_FLOAT_EQ(map.scroll[0], 0.0f) << "the right axis is let go";

    // A spot under the cursor is selected and the menu comes back.
    map.input.up = 0.0f;
    map.under = &other;
    cursor.Update(CursorMovie(), 0.1f);
    EXPECT_FALSE(MapCursor::InCursorMode());
    EXPECT_EQ(gSpotFilter.menu, SpotFilter::kMenuServices);
    EXPECT_EQ(map.selected, &other);
    EXPECT_TRUE(map.fromCursor);
}

TEST(MapCursor, AMovingCameraCarriesTheCursorToItsTargetOrWorldPoint)
{
    CursorScope scope;
    CursorMap& map = scope.map;
    map.moving = true;
    map.zoom = 0.5f;
    MapCursor cursor;
    struct Case {
        float targetX, targetY;
        float point[3];
        float x, y;
    };
    const Case cases[] = {
        {0.2f, 0.8f, {}, 0.2f * 0.5f + 0.25f, 0.8f * 0.5f + 0.25f}, // the target, through the zoom
        {-1.0f, -1.0f, {30.0f, 0.0f, 70.0f}, 0.3f, 0.7f},           // the world point's projection
        {-1.0f, -1.0f, {}, 0.5f, 0.5f},                             // neither: the middle
    };
    for (const Case& c : cases) {
        cursor.targetX = c.targetX, cursor.targetY = c.targetY;
        for (int i = 0; i < 3; ++i)
            cursor.worldPoint[i] = c.point[i];
        cursor.Update(CursorMovie(), 0.1f);
        EXPECT_FLOAT_EQ(cursor.x, c.x) << c.targetX << " " << c.point[0];
        EXPECT_FLOAT_EQ(cursor.y, c.y) << c.targetX << " " << c.point[0];
        EXPECT_FLOAT_EQ(map.sprite[1], c.y);
    }
}

TEST(MapCursor, ASelectionInCursorModeAimsTheCameraWhereASpotIsNearAndReleaseDropsTheTarget)
{
    CursorScope scope;
    CursorMap& map = scope.map;
    SpotMapItem spot;
    MapCursor cursor;
    cursor.EnterCursorMode();
    cursor.x = 0.3f, cursor.y = 0.6f;
    map.nearest = &spot;
    cursor.Select(CursorMovie());
    EXPECT_FLOAT_EQ(map.picked[1], 0.4f) << "picked at (x, 1 - y)";
    EXPECT_FLOAT_EQ(cursor.targetX, 0.3f);
    EXPECT_FLOAT_EQ(cursor.targetY, 0.6f);
    EXPECT_FLOAT_EQ(map.focus.x, 30.0f);
    EXPECT_FLOAT_EQ(cursor.worldPoint[2], 40.0f);

    map.nearest = nullptr;
    cursor.Select(CursorMovie());
    EXPECT_FLOAT_EQ(cursor.targetX, -1.0f);
    cursor.targetX = cursor.targetY = 0.5f;
    cursor.x = 0.1f, cursor.y = 0.9f;
    cursor.Release(CursorMovie());
    EXPECT_FLOAT_EQ(cursor.targetX, -1.0f);
    EXPECT_FLOAT_EQ(cursor.targetY, -1.0f);
    EXPECT_FLOAT_EQ(cursor.worldPoint[0], 10.0f);
    EXPECT_EQ(map.inputSteps, 3);

    // Outside cursor mode the selected spot is focused.
    cursor.LeaveCursorMode(&spot);
    spot.position = Vec4{7.0f, 0.0f, 8.0f, 1.0f};
    cursor.Select(CursorMovie());
    EXPECT_FLOAT_EQ(map.focus.x, 7.0f);
}

namespace {

// A map with a viewer whose spots lie along x on screen, and the player holding +x.
class CursorViewerHost : public SpotMapHost {
public:
    bool HasViewer() const override { return true; }
    bool ProjectToScreen(const Vec4& p, float out[2]) const override
    {
        out[0] = p.x * 0.01f;
        out[1] = 0.5f;
        return true;
    }
    int32_t HeldDirection() const override { return 2; }
};

} // namespace

// The cursor's selection leaves the map viewer free: once the cursor hands the choice back to
// the spots, the spot manager's held-direction step moves over them again (a busy mark that
// nothing clears would hold it back for good).
TEST(MapCursor, AfterASelectionTheSpotManagersCursorStepStillMovesOverTheSpots)
{
    CursorViewerHost host;
    MngSpots spots(&host);
    SetMapCursorWorld(nullptr); // the cursor reaches the real spot manager
    spots.items.assign(3, SpotMapItem{});
    for (int i = 0; i < 3; ++i) {
        SpotMapItem& item = spots.items[size_t(i)];
        item.position = Vec4{10.0f + 20.0f * float(i), 0.0f, 0.0f, 1.0f};
        item.sourceIndex = item.bookmarkIndex = i;
        item.filter.categories = SpotFilterBlock::kCategoryBookmark;
        item.filter.bookmarkBits = 0xFFFFFFFFu;
        spots.visible.push_back(&item);
    }
    spots.itemCount = 3;
    spots.mapViewKnown = true;
    spots.mapView[0] = spots.mapView[1] = 0.0f;
    spots.mapView[2] = spots.mapView[3] = 1.0f;
    spots.current = &spots.items[0];
    gSpotFilter.menu = SpotFilter::kMenuBookmarks;

    MapCursor cursor;
    cursor.EnterCursorMode();
    cursor.Select(CursorMovie());
    cursor.LeaveCursorMode(&spots.items[0]);
    ASSERT_EQ(gSpotFilter.menu, SpotFilter::kMenuBookmarks);
    ASSERT_EQ(spots.current, &spots.items[0]);

    spots.StepCursor(1.0f / 60.0f);
    EXPECT_EQ(spots.current, &spots.items[1]);
    spots.StepCursor(0.25f);
    EXPECT_EQ(spots.current, &spots.items[2]);
    gSpotFilter = SpotFilter{};
}
