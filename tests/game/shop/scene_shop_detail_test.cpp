// The shop's detail view on the recording render device: the 256 x 256 bitmap with its
// target, the material sampling it, the "viewport_details" scene (disabled, buckets 14 and 15
// off, depth 0.1 to 100), switched on by "buy/lure"'s visibility, drawn into "buy/lure" only
// while a view cinematic plays, and everything given back at release.
#include "flash/flash_player.h"
#include "flash/implementation/flash_draw.h"
#include "flash/implementation/flash_sprite.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/shop/gm_shop.h"
#include "render/camera/camera_cinematic.h"
#include "render/material.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "support/action_assembler.h"
#include "support/fake_render_device.h"
#include "support/flash_draw_recorder.h"
#include "support/flash_test_player.h"
#include "support/render_module_fixture.h"
#include "support/shader_table_fixture.h"
#include "support/vmf_writer.h"

#include <gtest/gtest.h>

namespace {

// A movie whose "buy" sprite holds "lure", a 64 x 32 pixel rectangle.
testsupport::VmfMovie DetailMovie()
{
    testsupport::VmfMovie m;
    testsupport::VmfTimeline square;
    // Shape coordinates are twentieths of a pixel: 1280 / 20 = 64 wide and 640 / 20 = 32 high.
    square.Shape({.id = 1,
                  .bounds = {0, 1280, 0, 640},
                  .styles = {{.kind = 0, .colorOrBitmap = 0xFFFFFFFFu}},
                  .commands = {{.code = 8, .style = 1, .points = {{0, 0}, {1280, 0}, {0, 640}}}}})
        .Place({.depth = 1, .character = 1})
        .ShowFrame();
    testsupport::VmfTimeline buy;
    // The instance names make the path: "lure" is placed inside "buy", which the root places,
    // giving "buy/lure".
    buy.Place({.depth = 1, .character = 11, .name = "lure"}).ShowFrame();
    m.root.Sprite(11, square).Sprite(12, buy);
    m.root.Place({.depth = 1, .character = 12, .name = "buy"});
    // The Stop action holds the root timeline on its single frame.
    m.root.Action(testsupport::AssembleActions("Stop")).ShowFrame();
    return m;
}

// Returns nothing because ASSERT_TRUE needs a void function. A failed lookup ends this helper
// alone, and the calling test goes on.
void SetLureVisible(FlashPlayer* movie, bool visible)
{
    FlashSpriteRef sprite;
    ASSERT_TRUE(movie->GetSprite("buy/lure", sprite));
    sprite.SetFlagProperty(kFlashPropVisible, visible);
}

} // namespace

TEST(ShopDetailView, TheViewDrawsIntoItsTargetOnlyWhileAViewCinematicPlaysAndTheLureShows)
{
    testsupport::RenderModuleFixture module;
    testsupport::FakeRenderDevice device;
    device.formatCaps[2] = 0x0F;
    testsupport::ShaderTableFixture shaders;
    // Taken after the fixtures are up and before the view exists, so the comparison at the end
    // counts the view's own target.
    const uint32_t baseTargets = RenderTarget::GetNumTargets();
    testsupport::FlashTestPlayer movie{DetailMovie()};
    GMShop shop;
    shop.useOverrides = true;
    shop.SetMovie(movie.player);
    SceneShop& scene = shop.GetScene();

    ASSERT_TRUE(scene.SetUpDetailView());
    ASSERT_NE(scene.detailTarget, nullptr);
    EXPECT_EQ(scene.detailTarget->GetWidth(), 256);
    ASSERT_NE(scene.detailMaterial, nullptr);
    MaterialLayer* layer = scene.detailMaterial->GetLayer(0);
    ASSERT_NE(layer, nullptr);
    const TextureSlot& slot = layer->GetTextureSlot(0)->slots[0];
    EXPECT_EQ(slot.bitmap, scene.detailBitmap.GetBitmapSection()) << "the material samples the detail bitmap";
    EXPECT_EQ(slot.hashcode, 0x31u);
    // Refers to an object owned by the scene, so it is not used after Release.
    RenderScene& view = *scene.detailScene;
    EXPECT_EQ(view.name, "viewport_details");
    EXPECT_EQ(view.camera, scene.detailCamera.get());
    ASSERT_NE(view.targets, nullptr);
    // With the detail target first in the list, the view renders into the bitmap that the material
    // samples.
    EXPECT_EQ(view.targets[0], scene.detailTarget);
    EXPECT_EQ(view.viewport->clearColour, 0xFFCF9358u);
    EXPECT_EQ(view.bucketMask, ~((uint64_t(1) << 14) | (uint64_t(1) << 15)));
    EXPECT_FLOAT_EQ(view.view.near, 0.1f);
    EXPECT_FLOAT_EQ(view.view.far, 100.0f);
    EXPECT_FALSE(scene.IsDetailSceneEnabled()) << "off until the movie shows the lure";

    // The scene follows the lure's visibility; the draw needs a view cinematic as well.
    FlashRenderState state{};
    testsupport::FlashDrawRecorder recorder;
    EntityCinematic cinematic;
    // The first two fields are inputs, the others outcomes. The scene is on whenever the lure is
    // visible, while the draw call depends on the cinematic: in the third case it still draws
    // although the lure is hidden and DetailViewShown is false.
    struct Case {
        bool lureVisible;
        bool cinematicPlays;
        bool sceneOn;
        bool drawn;
    };
    // From one case to the next a single input changes, on the same scene, so switching off is
    // tested as well as switching on.
    for (const Case& c : {Case{true, false, true, false}, Case{true, true, true, true}, Case{false, true, false, true},
                          Case{false, false, false, false}}) {
        SetLureVisible(movie.player, c.lureVisible);
        cinematic.flags = c.cinematicPlays ? EntityCinematic::kStatePlaying : 0;
        scene.currentView = &cinematic;
        // Has to follow the visibility change, since the update reads it from the movie. A step of
        // zero time is enough.
        scene.Update(0.0f);
        EXPECT_EQ(scene.IsDetailSceneEnabled(), c.sceneOn) << c.lureVisible << c.cinematicPlays;
        EXPECT_EQ(scene.DetailViewShown(), c.sceneOn && c.cinematicPlays) << c.lureVisible << c.cinematicPlays;
        // The recorder keeps adding primitives, so it is emptied to count those of this case.
        recorder.primitives.clear();
        SceneShop::DrawDetailView(&recorder, 0.0f, nullptr, &scene, &state, "lure");
        const auto drawn = recorder.With(scene.detailMaterial);
        // Also guards the access to drawn[0] below.
        ASSERT_EQ(drawn.size(), c.drawn ? 1u : 0u) << c.lureVisible << c.cinematicPlays;
        if (c.drawn) {
            // The whole bitmap over the lure's rectangle.
            ASSERT_EQ(drawn[0]->vertices.size(), 4u);
            EXPECT_FLOAT_EQ(drawn[0]->vertices[0].u, 0.0f);
            EXPECT_FLOAT_EQ(drawn[0]->vertices[1].u, 1.0f);
            FlashSpriteRef lure;
            ASSERT_TRUE(movie.player->GetSprite("buy/lure", lure));
            float rect[4] = {};
            lure.GetMatrix(kFlashPropScreenRect, rect);
            // The rectangle holds a position and a size, so the right edge is rect[0] + rect[2].
            // With no width, both x checks would pass for a collapsed shape.
            EXPECT_GT(rect[2], 0.0f);
            EXPECT_FLOAT_EQ(drawn[0]->vertices[0].x, rect[0]);
            EXPECT_FLOAT_EQ(drawn[0]->vertices[1].x, rect[0] + rect[2]);
        }
    }
    // The cinematic is declared after the shop and destroyed before it, so the scene must let go
    // of the pointer first.
    scene.currentView = nullptr;

    // Called here and not left to the shop's destruction, so that the cleared pointers and the
    // target count can still be checked.
    scene.Release();
    EXPECT_EQ(scene.detailTarget, nullptr);
    EXPECT_EQ(scene.detailMaterial, nullptr);
    EXPECT_FALSE(scene.IsDetailSceneEnabled());
    EXPECT_EQ(RenderTarget::GetNumTargets(), baseTargets);
}
