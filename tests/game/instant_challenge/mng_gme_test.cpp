// The editor's cursor (edge hysteresis, stick and pointer movement, margins), the preview's
// background colour, the challenge list's sorting and lines, the parameter pages and the
// stage-to-screen conversion.
#include "flash/flash_player.h"
#include "game/instant_challenge/gm_instant_challenge.h"
#include "game/instant_challenge/mng_gme.h"
#include "game/map/mng_map_viewer.h"
#include "game/scenaric/entity/entity_check_point.h"
#include "render/gs_render.h"
#include "render/render_3dd.h"
#include "render/render_instance.h"
#include "render/render_scene.h"
#include "support/flash_movies.h"
#include "support/render_file_writer.h"
#include "support/flash_test_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The flag has memory, so the same x can give either answer. At 0.06 it stays clear because
// nothing has set it yet, 0.049 sets it, 0.09 keeps it, 0.11 clears it, and 0.07 then stays clear
// although it is nearer the edge than 0.09 was. The steps therefore share one CursorEdges and
// their order matters. With four zero margins the distances count from the screen's own edges.
TEST(EditorCursor, EdgeFlagsSetInsideTheEdgeAndHoldUntilTwiceAsFar)
{
    const float none[4] = {};
    struct Step {
        float x;
        bool left;
    } const steps[] = {{0.06f, false}, {0.049f, true}, {0.09f, true}, {0.11f, false}, {0.07f, false}};
    CursorEdges edges;
    for (const Step& s : steps) {
        edges.Update(s.x, 0.5f, none);
        EXPECT_EQ(edges.left != 0, s.left) << s.x;
    }
    // A y near 1 raises top and not bottom, so cursor y grows upward.
    edges.Update(0.96f, 0.97f, none);
    EXPECT_TRUE(edges.right);
    EXPECT_TRUE(edges.top);
    EXPECT_FALSE(edges.bottom);
}

TEST(EditorCursor, TheStickMovesTheCursorAndScrollsOnlyAtTheMargin)
{
    MngCursor cursor;
    cursor.margins[0] = 0.2f;
    CursorInput input;
    input.actions[0] = 0.5f;
    EXPECT_TRUE(cursor.MoveCursor(0.1f, input));
    // Action 0 pushes left: half a push at 0.6 screen widths a second for 0.1 s takes x from the
    // centre, 0.5, to 0.47. That is still clear of the left margin of 0.2, so the edge axis stays
    // zero.
    EXPECT_FLOAT_EQ(cursor.x, 0.5f - 0.5f * 0.6f * 0.1f);
    EXPECT_EQ(cursor.edgeAxes[0], 0.0f);
    cursor.x = 0.2f;
    EXPECT_TRUE(cursor.MoveCursor(0.1f, input));
    // Standing on the margin, the push turns into scrolling instead of movement: the edge axis
    // takes the stick's 0.5, negative for left.
    EXPECT_EQ(cursor.edgeAxes[0], -0.5f);
    EXPECT_FLOAT_EQ(cursor.x, 0.2f); // held at the margin
    // The pointer binding puts the cursor at the mouse and leaves the edge axes alone.
    cursor.edgeAxes[0] = 0.0f;
    CursorInput pointer;
    pointer.pointerActive = true;
    pointer.mouseX = 0.7f;
    pointer.mouseY = 0.25f;
    // The stick is pushed fully as well, which shows that an active pointer overrides it: x
    // becomes the mouse's 0.7 with no stick movement added.
    pointer.actions[0] = 1.0f;
    EXPECT_TRUE(cursor.MoveCursor(0.1f, pointer));
    EXPECT_FLOAT_EQ(cursor.x, 0.7f);
    // Mouse y runs downward and cursor y upward, so 0.25 becomes 1 - 0.25 = 0.75.
    EXPECT_FLOAT_EQ(cursor.y, 0.75f);
    EXPECT_EQ(cursor.edgeAxes[0], 0.0f);
    // A frozen cursor refuses even pointer input and reports it by returning false.
    cursor.frozen = 1;
    EXPECT_FALSE(cursor.MoveCursor(0.1f, pointer));
}

// The map viewer scrolls at the margins by the stick's push; the mouse moves the cursor only.
TEST(EditorCursor, TheMapViewerTakesEdgeAxesFromTheStickOnly)
{
    MngCursor cursor;
    MngMapViewer viewer;
    CursorInput stick;
    stick.actions[1] = 0.5f;
    // The cursor starts on the right edge, so the push from action 1 goes to the viewer's scroll
    // as a positive axis, the opposite sign to a push left.
    cursor.x = 1.0f;
    cursor.Step(0.1f, stick, viewer);
    EXPECT_EQ(viewer.scroll.edgeAxes[0], 0.5f);
    // Cleared by hand because the pointer step is expected to write nothing here; the 0.5 left by
    // the stick would otherwise remain. The mouse input is a copy of the stick's, so its push is
    // still present and has to be ignored.
    viewer.scroll.edgeAxes[0] = 0.0f;
    CursorInput mouse = stick;
    mouse.pointerActive = true;
    mouse.mouseX = 1.0f;
    mouse.mouseY = 0.5f;
    cursor.Step(0.1f, mouse, viewer);
    EXPECT_FLOAT_EQ(cursor.x, 1.0f);
    EXPECT_EQ(viewer.scroll.edgeAxes[0], 0.0f) << "no edge axes from the pointer";
}

// The parser fills red, green and blue from decimal text and leaves alpha alone. ReadBackground
// adds a length condition: "1 2 3" is well formed but too short, so colourRead stays 0 and the
// colour is untouched, and a later call can still pick up "10 20 30".
TEST(EditorPreview, TheBackgroundIsReadOnceItIsLongEnough)
{
    uint8_t rgba[4] = {0, 0, 0, 255};
    EXPECT_TRUE(MngPreview::ParseBackground("10 20 30", rgba));
    EXPECT_EQ(rgba[0], 10);
    EXPECT_EQ(rgba[1], 20);
    EXPECT_EQ(rgba[2], 30);
    EXPECT_EQ(rgba[3], 255);
    testsupport::FlashTestPlayer movie(testsupport::FlashEditorMovie(), "GMEDITOR.vmf");
    MngPreview preview;
    movie.player->SetVariableString("/:ViewportBG", "1 2 3");
    preview.ReadBackground(movie.player);
    EXPECT_EQ(preview.colourRead, 0);
    EXPECT_EQ(preview.background[0], 0);
    movie.player->SetVariableString("/:ViewportBG", "10 20 30");
    preview.ReadBackground(movie.player);
    EXPECT_EQ(preview.colourRead, 1);
    EXPECT_EQ(preview.background[2], 30);
}

// The preview names its template and orbits it half a turn a second, about 26.6 degrees up;
// hidden it stands still.
TEST(EditorPreview, ThePreviewOrbitsItsTemplate)
{
    testsupport::FlashTestPlayer movie(testsupport::FlashEditorMovie(), "GMEDITOR.vmf");
    EntityCheckPoint point;
    point.name = "CP_CHECK";
    MngPreview preview;
    preview.SetEntity(&point, movie.player);
    char type[32] = {};
    movie.player->GetVariableText("/:PointType", type, sizeof type);
    EXPECT_STREQ(type, "CP_CHECK");
    // A whole second passes while hidden, enough for half a turn if the orbit ran, and the angle
    // must not move.
    preview.Update(1.0f, 0.0f);
    EXPECT_FLOAT_EQ(preview.angle, 0.0f) << "hidden";
    preview.Show();
    preview.Update(1.0f, 0.0f);
    EXPECT_EQ(preview.entity, &point);
    // Framed by a sphere of 12 about the origin: target 2.4 below, 31.2 away.
    EXPECT_NEAR(preview.cameraPosition[0], 31.2f * 0.8944272f, 0.01f);
    EXPECT_NEAR(preview.cameraPosition[1], -2.4f + 31.2f * 0.4472136f, 0.01f);
    EXPECT_NEAR(preview.cameraPosition[2], 0.0f, 0.01f);
    // Clearing the entity also blanks the type text in the movie, so no old name stays on screen.
    preview.SetEntity(nullptr, movie.player);
    movie.player->GetVariableText("/:PointType", type, sizeof type);
    EXPECT_STREQ(type, "");
}

// A template with a scene file is framed by the sphere holding its instances' objects.
TEST(EditorPreview, ThePreviewFramesTheTemplatesSceneFile)
{
    testsupport::Native3DDSpec spec;
    testsupport::Native3DDObject object;
    object.hashcode = 0xB0;
    object.sphere[3] = 1.0f;
    spec.objects = {object};
    testsupport::Native3DDInstance left, right;
    left.hashcode = 1;
    left.levels = {{0, 1e9f}};
    right = left;
    right.hashcode = 2;
    // Element 12 of the world matrix is the x translation. Two objects of radius 1 at x 0 and x 10
    // span -1 to 11, hence a sphere centred on 5 with radius 6.
    right.world[12] = 10.0f;
    spec.instances = {left, right};
    spec.withHierarchies = false;
    std::vector<uint8_t> image = testsupport::WriteNative3DD(spec).bytes;
    Render3DD file;
    ASSERT_TRUE(file.Load(image.data(), image.size()));
    float sphere[4] = {};
    ASSERT_TRUE(MngPreview::SceneSphere(&file, sphere));
    EXPECT_NEAR(sphere[0], 5.0f, 1e-4f);
    EXPECT_NEAR(sphere[3], 6.0f, 1e-4f);
    EXPECT_FALSE(MngPreview::SceneSphere(nullptr, sphere));

    EntityCheckPoint point;
    point.model.sceneFile = &file;
    MngPreview preview;
    preview.Show();
    preview.SetEntity(&point, nullptr);
    // A zero time step still computes the framing. The same 0.2 and 2.6 radii apply as without a
    // scene file: 6 gives a target at y -1.2 and a distance of 15.6.
    preview.Update(0.0f, 0.0f);
    EXPECT_NEAR(preview.target[0], 5.0f, 1e-4f);
    EXPECT_NEAR(preview.target[1], -1.2f, 1e-4f);
    EXPECT_NEAR(preview.distance, 15.6f, 1e-4f);
    point.model.sceneFile = nullptr;
}

// Wherever its bank placed the template, the preview shows it at the floating origin, where
// its orbit looks: the model's instance moves there.
TEST(EditorPreview, TheTemplateStandsAtTheOriginOfThePreview)
{
    EntityCheckPoint point;
    RenderInstance instance;
    point.model.instance = &instance;
    point.SetPosition(Vec4{1200.0f, 30.0f, -800.0f, 1.0f}, true);
    // Checks that placing the template really moved its instance, as zeros after the update would
    // otherwise prove nothing.
    ASSERT_FLOAT_EQ(instance.world.row[3].x, 1200.0f);
    MngPreview preview;
    preview.Show();
    preview.SetEntity(&point, nullptr);
    preview.Update(0.5f, 0.0f);
    EXPECT_FLOAT_EQ(instance.world.row[3].x, 0.0f);
    EXPECT_FLOAT_EQ(instance.world.row[3].y, 0.0f);
    EXPECT_FLOAT_EQ(instance.world.row[3].z, 0.0f);
    // The instance is a local of this test, so the template lets go of it before being destroyed.
    point.model.instance = nullptr;
}

// A template from the bank is updated by no actor list: the preview shows its model (never the
// world's stand-in) and draws it into the preview's own scene, only while shown.
TEST(EditorPreview, TheShownTemplateDrawsItsModelIntoThePreviewScene)
{
    GSRender render;
    MngPreview preview;
    ASSERT_TRUE(preview.Init(nullptr));
    ASSERT_TRUE(preview.sceneLive);
    EntityCheckPoint point;
    RenderInstance instance;
    point.model.instance = &instance;
    ASSERT_EQ(point.model.modelShown, 0) << "a fresh template shows nothing by itself";
    // Counts how often the instance was added to the scene, so the later 1 also rules out a double
    // add.
    const auto drawn = [&] {
        const std::vector<RenderInstance*>& added = preview.scene.GetContent()->instances;
        return std::count(added.begin(), added.end(), &instance);
    };
    preview.SetEntity(&point, nullptr);
    preview.Update(0.1f, 0.0f);
    preview.Draw();
    EXPECT_EQ(drawn(), 0) << "hidden";
    preview.Show();
    preview.Update(0.1f, 0.0f);
    preview.Draw();
    EXPECT_EQ(point.model.modelShown, 1);
    EXPECT_EQ(drawn(), 1);
    // The scene's content lists instances by raw pointer, so the preview is released while the
    // instance still exists.
    preview.Release();
    point.model.instance = nullptr;
}

TEST(EditorLists, ParameterPagesByCode)
{
    struct Case {
        const char* code;
        int32_t page, extra;
    } const cases[] = {{"goal", 1, 1}, {"settings", 1, 1}, {"fees", 4, 1}, {"mult", 4, 1},
                       {"rule", 3, 1}, {"abc", 0, 0},      {"", 0, 0}};
    for (const Case& c : cases) {
        // Starting from -1 shows that PageOf writes extra even for an unknown or empty code, where
        // both results are 0.
        int32_t extra = -1;
        EXPECT_EQ(FlashListGMEParameters::PageOf(c.code, &extra), c.page) << c.code;
        EXPECT_EQ(extra, c.extra) << c.code;
    }
}

TEST(EditorLists, SortingTwiceWithTheBitToggledReversesAndFillingKeepsTheValidatedFlag)
{
    GMInstantChallenge mode;
    testsupport::FlashTestPlayer movie(testsupport::FlashEditorMovie(), "GMEDITOR.vmf");
    mode.SetEditorMovie(movie.player);
    FlashListGMEChallenges& list = mode.GetChallengeList();
    list.Bind(movie.player, "/array_list");
    const char* names[] = {"beta", "alpha", "gamma"};
    for (int i = 0; i < 3; ++i) {
        EditorFileEntry& e = list.catalogue->entries[i];
        std::strcpy(e.name, names[i]);
        std::snprintf(e.fileName, sizeof e.fileName, "F%07d", i);
        e.test = uint8_t(i == 2);
        e.gameType = i;
        // The shown table maps a row to a catalogue entry; here it begins as the identity.
        list.catalogue->shown[i] = i;
    }
    list.catalogue->count = list.catalogue->shownCount = 3;
    list.flags |= FlashList::kSortToggled;
    list.Sort(0, movie.player);
    // Kept as a string copy, because row 0 is looked up again after the next sort and then names
    // another entry.
    const std::string first = list.Entry(0)->name;
    list.flags &= uint8_t(~FlashList::kSortToggled);
    list.Sort(0, movie.player);
    EXPECT_NE(first, list.Entry(0)->name);
    // The test doesn't fix which direction comes first: whichever of "alpha" and "gamma" led must
    // now be last of the three rows.
    EXPECT_EQ(first, list.Entry(2)->name);
    gChallengeEditor.validated = 0;
    for (int row = 0; row < 3; ++row)
        list.FillLine(row, row);
    EXPECT_EQ(gChallengeEditor.validated, 0);
    // Showing a row's details has two effects: the name goes to the movie and the file name to the
    // editor's globals.
    list.ShowInfo(1);
    char name[32] = {};
    movie.player->GetVariableText("/:ChallengeName", name, sizeof name);
    EXPECT_STREQ(name, list.Entry(1)->name);
    EXPECT_STREQ(gChallengeEditorGlobals.fileName, list.Entry(1)->fileName);
    // The context is global, so it is put back to its defaults for the tests that follow.
    gChallengeEditor = ChallengeEditorContext{};
}

// The wide case scales y about the middle of the screen: 0.5 * 1.3333 - 0.16667 is again 0.5,
// while the top at 0.1 moves to about -0.033, off the screen. The height grows from 0.5 to about
// 0.667 and the width is unchanged.
TEST(EditorLayout, WideScreenStretchesTheHeight)
{
    const ScreenRectangle plain = StageToScreen(64, 48, 320, 240, 640, 480, false);
    EXPECT_FLOAT_EQ(plain.x, 0.1f);
    EXPECT_FLOAT_EQ(plain.y, 0.1f);
    const ScreenRectangle wide = StageToScreen(64, 48, 320, 240, 640, 480, true);
    EXPECT_FLOAT_EQ(wide.y, 0.1f * 1.3333f - 0.16667f);
    EXPECT_FLOAT_EQ(wide.height, 0.5f * 1.3333f);
    EXPECT_FLOAT_EQ(wide.width, 0.5f);
}

} // namespace
