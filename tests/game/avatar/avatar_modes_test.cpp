// The dressing room, the clothes shop and the avatar showcase over the test's own clothes
// database, fake avatars and a real movie player: the dressing room's owned colours, gauges,
// set swap, cameras and undo; the shop's colour-by-colour browsing, counts, purchase flag and
// title; the showcase's face sliders and viewport.
#include "core/logger.h"
#include "core/name_hash.h"
#include "flash/flash_entity.h"
#include "game/avatar/avatar_cursors.h"
#include "game/avatar/gm_avatar_showcase.h"
#include "game/avatar/gm_dressing.h"
#include "game/avatar/gm_goodies.h"
#include "game/scenaric/entity/entity_camera.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/entity_data.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/scenaric_bank.h"
#include "render/camera/gs_camera.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/spots.h"
#include "render/hierarchy_node.h"
#include "render/render_instance.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"

#include "../mechanism/mechanism_career.h"
#include "avatar_scene_fixture.h"
#include "support/camera_service_scope.h"
#include "support/log_capture.h"
#include "support/spot_table_writer.h"

#include <gtest/gtest.h>

using avatartest::AvatarWorld;
using avatartest::CatalogueMovie;
using avatartest::ClotheRowOf;
using avatartest::FakeAvatar;

namespace {

// A dressing room whose catalogue shows the given avatar (B the hidden one) in the movie.
struct Dressing {
    // Avatar a wears the car set and b, of the same gender, the bike set. The mode is wired by
    // hand, without its normal start, so a test sets any further state it depends on.
    explicit Dressing(std::vector<ClotheRow> rows, int32_t gender = 0) : world(std::move(rows)), a(gender, 0), b(gender, 1)
    {
        mode.avatar = &a;
        mode.avatarB = &b;
        mode.clothesList = &world.service.parts.clothes;
        mode.player = movie.player;
    }
    // The avatars belong to this fixture, so the mode lets go of them before its own destructor
    // runs.
    ~Dressing()
    {
        mode.avatar = nullptr;
        mode.avatarB = nullptr;
    }
    // Hands a message straight to the mode and returns whether it was recognised. The array type
    // accepts only codes of exactly four characters plus the terminator.
    bool Send(const char (&code)[5]) { return mode.OnFlashMessage(FlashCode(code), movie.player); }

    // Members are destroyed in reverse order: the mode goes first, while the world, avatars and
    // movie it points to still exist.
    AvatarWorld world;
    FakeAvatar a, b;
    CatalogueMovie movie;
    GMDressing mode;
};

// A dressing room's interior entities: the intro and head cameras, two avatar places (the
// second at x 7), the poses 12-18 and the intro cinematic.
struct RoomEntities {
    RoomEntities()
    {
        // The record points at the type code kept in codes and the bank stores pointers to this
        // object's own members, so a RoomEntities must stay where it was built and outlive the
        // bank's users.
        const auto add = [this](Entity& e, uint32_t& code, uint32_t type, const char* name) {
            code = type;
            e.record = reinterpret_cast<const uint8_t*>(&code);
            e.name = name;
            bank.entities.elements.push_back(&e);
        };
        // The head camera goes in first, so a search that took the first camera instead of the
        // named one would fail the placement test.
        add(head, codes[0], EntityCodeOf("_CAM"), "C_head");
        add(introCamera, codes[1], EntityCodeOf("_CAM"), "C_INTRO");
        introCamera.world.row[3] = Vec4{1.0f, 2.0f, 3.0f, 1.0f};
        introCamera.fieldOfView = 0.9f;
        introCamera.aspectRatio = 2.0f;
        add(places[0], codes[2], EntityCodeOf("_ENT"), "ENT_1");
        add(places[1], codes[3], EntityCodeOf("_ENT"), "ENT_2");
        places[0].world.row[3] = Vec4{5.0f, 0.0f, 0.0f, 1.0f};
        places[1].world.row[3] = Vec4{7.0f, 0.0f, 0.0f, 1.0f};
        add(anims, codes[4], EntityCodeOf("ANMS"), "Anims");
        for (int32_t id = 12; id <= 18; ++id)
            anims.entries.push_back({id, true, uint64_t(id), nullptr, nullptr});
        // The cinematic and a camera share the name "C_INTRO"; only the type code tells them
        // apart.
        add(intro, codes[5], EntityCodeOf("CINE"), "C_INTRO");
        bank.state = ScenaricBank::kReady;
    }
    // The pointer refers into the entries vector, which is filled only in the constructor, so it
    // stays valid for comparing with what the layers received.
    const EntityAnmSet::Entry* Pose(int32_t id) const { return anims.FindEntry(id); }

    ScenaricBank bank;
    uint32_t codes[6] = {};
    EntityCamera head, introCamera;
    Entity places[2];
    EntityAnmSet anims;
    EntityCinematic intro;
};

} // namespace

TEST(GMDressing, TheRoomsEntitiesPlaceTheCameraAndBothAvatarsAndGiveTheLayersTheirPoses)
{
    testsupport::CameraServiceScope camera;
    {
        // Holds back what the camera service prints to stderr while starting; the inner block ends
        // that capture before the next one begins.
        testsupport::StderrLog quiet;
        camera->Init(nullptr);
    }
    Dressing d({});
    RoomEntities room;
    d.mode.interiorEntities = &room.bank;
    // The summary line is looked for with verbose logging on, and verbose is switched off again
    // before the checks so that it does not leak into other tests.
    LogSetVerbose(true);
    testsupport::StderrLog capture;
    d.mode.OnInteriorReady();
    const std::string log = capture.Stop();
    LogSetVerbose(false);
    // The bank has seven poses but the line counts five: ids 16 and 17 go to the look-at layers
    // instead.
    EXPECT_NE(log.find("Dressing room ready: camera 'C_INTRO' placed, 2 avatar(s) placed, intro 'C_INTRO', 5 pose(s)"),
              std::string::npos)
        << log;

    const CameraGame* view = camera->FindCamera(0, nullptr);
    ASSERT_NE(view, nullptr);
    EXPECT_FLOAT_EQ(view->world.row[3].x, 1.0f) << "the camera of the camera name, not the first";
    EXPECT_FLOAT_EQ(view->world.row[3].z, 3.0f);
    Camera fitted;
    fitted.FitFieldOfView(2.0f, 0.9f);
    EXPECT_FLOAT_EQ(view->fov, fitted.fov) << "the entity's field of view fitted to its aspect";
    for (const FakeAvatar* avatar : {&d.a, &d.b})
        EXPECT_FLOAT_EQ(avatar->world.row[3].x, 7.0f) << "the last place decides";

    EXPECT_EQ(d.mode.intro, &room.intro);
    EXPECT_TRUE(d.mode.cIntro);
    // The slots are not in id order: slot 2, the bike pose, takes id 18, and the close-up slots 3
    // and 4 take 14 and 15.
    const int32_t poseIds[5] = {12, 13, 18, 14, 15};
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(d.mode.poseLayerA.poses[i], room.Pose(poseIds[i])) << i;
        EXPECT_EQ(d.mode.poseLayerB.poses[i], room.Pose(poseIds[i])) << i;
    }
    EXPECT_EQ(d.mode.lookAtLayerA.horizontalAnimation, room.Pose(16));
    EXPECT_EQ(d.mode.lookAtLayerB.verticalAnimation, room.Pose(17));
    EXPECT_TRUE(d.mode.poseLayerA.IsEnabled());
    // The look-at layer waits for the head camera, and the room opens on "C_INTRO".
    EXPECT_FALSE(d.mode.lookAtLayerA.IsEnabled());
    EXPECT_EQ(room.intro.flags & 0x14, 0) << "the fade flags leave the intro to Update";
    // The room was declared after the dressing room and is destroyed before it, so the mode must
    // not keep the pointer.
    d.mode.interiorEntities = nullptr;
}

// The mirror faces along the negated Y axis of the room's "D_REFLECT" instance, or along -z
// in a room without one.
TEST(GMDressing, TheMirrorFacesAgainstTheReflectInstancesYAxis)
{
    Dressing d({});
    RoomEntities room;
    d.mode.interiorEntities = &room.bank;
    d.mode.OnInteriorReady();
    EXPECT_FLOAT_EQ(d.mode.reflection.GetNormal().z, -1.0f);

    RenderInstance mirror;
    mirror.hashcode = ComputeNameKey("D_REFLECT");
    // The row has length 1 (0.36 + 0.64), so the expected normal is simply its negative, (0, -0.6,
    // -0.8).
    mirror.world.row[1] = Vec4{0.0f, 0.6f, 0.8f, 0.0f};
    HierarchyNode root;
    root.instance = &mirror;
    d.mode.interior.rootNode = &root;
    // Calling it a second time works the normal out afresh, replacing the fallback found without a
    // root node.
    d.mode.OnInteriorReady();
    EXPECT_FLOAT_EQ(d.mode.reflection.GetNormal().x, 0.0f);
    EXPECT_FLOAT_EQ(d.mode.reflection.GetNormal().y, -0.6f);
    EXPECT_FLOAT_EQ(d.mode.reflection.GetNormal().z, -0.8f);
    // The node and its instance are locals that go away before the mode does, so the borrowed
    // pointer is cleared first.
    d.mode.interior.rootNode = nullptr;
    d.mode.interiorEntities = nullptr;
}

// Walks the intro through its stages: held back without a spot, started with one, ended when the
// cinematic reports it is finished, and not started again afterwards.
TEST(GMDressing, TheIntroWaitsForASpotPausesTheMoviesAndPlacesTheAvatarsAgainAtItsEnd)
{
    Dressing d({});
    RoomEntities room;
    d.mode.interiorEntities = &room.bank;
    d.mode.OnInteriorReady();
    d.mode.UpdateIntro();
    EXPECT_FALSE(d.mode.moviesSuspended) << "no current spot: no intro";

    GSScenaric scenaric;
    const testsupport::MainSpot spot{ComputeNameKey("IDR_T01"), "IDR_T01", 1.0f, 2.0f, 8};
    const std::vector<uint8_t> table = testsupport::WriteSpotTableEntry(testsupport::WriteMainSpotTable({spot}));
    scenaric.GetSpotTables().world.Attach(table.data(), uint32_t(table.size()));
    // Index 0 selects the table's single spot, which gives the intro the current spot it was
    // waiting for.
    scenaric.currentSpotIndex = 0;
    // These values are in place before the intro starts, because its start is when the driver
    // state to restore is taken. The end must bring back driving and ikActive as set here.
    d.a.driving = true;
    d.a.held = false;
    d.a.ikActive = true;
    d.mode.UpdateIntro();
    EXPECT_TRUE(d.mode.moviesSuspended);
    EXPECT_EQ(room.intro.GetSpot(), SceneInterior::CurrentHouseSpot());

    // The intro moved the avatar and changed its driver; its end puts both back.
    d.a.world.row[3].x = -3.0f;
    d.a.driving = false;
    d.a.ikActive = false;
    d.mode.poseLayerA.Disable();
    // Stands in for the cinematic having played to its end; the next UpdateIntro sees the flag and
    // does the restoring.
    room.intro.flags = EntityCinematic::kFlagFinished;
    d.mode.UpdateIntro();
    EXPECT_FALSE(d.mode.moviesSuspended);
    // The x of 7 is that of the room's last avatar place, the same one used when the room became
    // ready.
    EXPECT_FLOAT_EQ(d.a.world.row[3].x, 7.0f);
    EXPECT_TRUE(d.a.IsDriving());
    EXPECT_TRUE(d.a.ikActive);
    EXPECT_TRUE(d.mode.poseLayerA.IsEnabled());
    d.mode.UpdateIntro();
    EXPECT_FALSE(d.mode.moviesSuspended) << "a finished intro plays no more";
    d.mode.interiorEntities = nullptr;
}

TEST(GMDressing, LeavingTheRoomGivesBothAvatarsTheSimplifiedShadowAgain)
{
    Dressing d({});
    // Init is not run here, so the state that Release starts from is set by hand.
    d.a.shadowProxy = d.b.shadowProxy = 0; // as the room's Init leaves them
    d.mode.initialA = &d.a;
    d.mode.initialB = &d.b;
    d.mode.Release();
    EXPECT_EQ(d.a.shadowProxy, 1);
    EXPECT_EQ(d.b.shadowProxy, 1);
}

// Ownership is a set of colours kept on the clothes part itself. Both functions change the colour
// in place and return whether an owned colour could be chosen.
TEST(GMDressing, OwnedColoursCycleAndResetToTheOwnedOnes)
{
    MechanismCareerScope career;
    Dressing d({ClotheRowOf(10, "PART_TOP", "Male", "Car", "TORVEL", 6)});
    AvatarClothePart* top = const_cast<AvatarClothePart*>(d.world.Clothe(10));
    top->SetColourOwned(1);
    top->SetColourOwned(4);
    uint8_t colour = 1;
    std::vector<int> seen;
    // With colours 1 and 4 owned out of 6, cycling from 1 skips 2 and 3 to reach 4, then passes 5
    // and 0 and wraps round to 1.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(d.mode.CycleColour(top, &colour, 6));
        seen.push_back(colour);
    }
    EXPECT_EQ(seen, (std::vector<int>{4, 1}));
    colour = 5;
    EXPECT_TRUE(d.mode.ResetColour(top, &colour));
    EXPECT_EQ(colour, 1) << "the lowest owned colour";
    // A count of 1 leaves only colour 0 to choose from, which is not owned, so the call fails and
    // leaves the colour untouched.
    EXPECT_FALSE(d.mode.CycleColour(top, &colour, 1)) << "no owned colour below the count";
    EXPECT_EQ(colour, 1);
    const AvatarClothePart* none = nullptr;
    EXPECT_FALSE(d.mode.ResetColour(none, &colour));
}

// Women's skins start at id 20 while the slider starts at 0: skin 25 shows as 5, slider 7 selects
// skin 27, and the maximum of 19 stands for skin 39.
TEST(GMDressing, AWomansSkinIsTheSliderPlusTwentyAndAOneColourTintDoesNothing)
{
    Dressing d({ClotheRowOf(40, "PART_HAIR", "Female", "Mixte", "COMMON", 1, "W_HAIR")}, 1);
    d.a.entry.clotheIds[0][0] = 40;
    d.a.entry.skin = static_cast<const AvatarSkinPart*>(d.world.service.parts.skins.At(25));
    ASSERT_NE(d.a.entry.skin, nullptr);
    ASSERT_EQ(d.a.entry.skin->id, 25);
    d.mode.InitGauges(&d.a, 1);
    FlashGauge& skin = d.mode.gauges[GMDressing::kSkin];
    EXPECT_FLOAT_EQ(skin.value, 5.0f);
    EXPECT_FLOAT_EQ(skin.minimum, 0.0f);
    EXPECT_FLOAT_EQ(skin.maximum, 19.0f);
    FlashGauge& hair = d.mode.gauges[GMDressing::kHairTint];
    EXPECT_FLOAT_EQ(hair.minimum, 0.0f);
    // With a single colour the gauge still spans 0 to 1 instead of collapsing to an empty range,
    // so the tint code itself has to ignore the slider.
    EXPECT_FLOAT_EQ(hair.maximum, 1.0f) << "one colour";

    // The order follows a drag in the movie: the value moves, the message names the slider in use,
    // and the next gauge update applies it to the avatar.
    skin.SetValue(7.0f);
    EXPECT_TRUE(d.Send("skin"));
    d.mode.UpdateGauges(0.0f);
    ASSERT_NE(d.a.entry.skin, nullptr);
    EXPECT_EQ(d.a.entry.skin->id, 27);

    hair.SetValue(1.0f);
    EXPECT_TRUE(d.Send("hati"));
    d.mode.UpdateTint(hair, 0, nullptr, 0.5f);
    EXPECT_FLOAT_EQ(hair.maximum, 1.0f);
    EXPECT_EQ(d.a.entry.clotheColours[0][0], 0) << "the tint stays";
}

// Choosing the other set only marks a swap as pending; Draw carries it out once the hidden
// avatar's body has finished loading, so the room never shows a half-loaded avatar.
TEST(GMDressing, TheBikeSetShowsOnlyOnceTheHiddenAvatarIsReady)
{
    Dressing d({});
    d.b.showCount = 0; // hidden, as the room's start leaves it
    d.movie.player->SetVariableString("/:WhatClothes", "bike");
    // RefreshCounts reads the set's name from the movie and, as avatar a wears the car set,
    // requests the swap.
    d.mode.RefreshCounts();
    ASSERT_TRUE(d.mode.swapPending);
    d.b.entry.body.requestState = RenderAvatarBase::kLoading;
    d.mode.Draw(0.0f, 0.0f);
    EXPECT_EQ(d.mode.avatar, &d.a) << "the old avatar stays shown";
    EXPECT_FALSE(d.b.IsShown()) << "the bike-gear avatar is not drawn before the swap";
    d.b.entry.body.requestState = RenderAvatarBase::kShown;
    d.mode.Draw(0.0f, 0.0f);
    // The swap exchanges the two pointers and the show counts with them, so exactly one of the two
    // avatars is drawn.
    EXPECT_EQ(d.mode.avatar, &d.b);
    EXPECT_EQ(d.mode.avatarB, &d.a);
    EXPECT_FALSE(d.mode.swapPending);
    EXPECT_EQ(AvatarLayers::DisplayCount(d.b), 1);
    EXPECT_TRUE(d.b.IsShown());
    EXPECT_EQ(d.a.showCount, 0) << "the avatar swapped out is hidden";
}

TEST(GMDressing, OnlyTheHeadCameraIsTheCloseUp)
{
    Dressing d({});
    // "C_head2" comes first to show that the whole name is compared and not just its beginning,
    // and "C_body" last to show that leaving the head camera undoes the close-up.
    for (const auto& [name, closeUp] : std::vector<std::pair<const char*, int>>{{"C_head2", 0}, {"C_head", 1}, {"C_body", 0}}) {
        d.movie.player->SetVariableString("/:WhatCam", name);
        EXPECT_TRUE(d.Send("came"));
        EXPECT_STREQ(d.mode.cameraName, name);
        EXPECT_EQ(d.mode.poseLayerA.closeUp, closeUp) << name;
        // The look-at and heel layers are opposites: the look is on only in the close-up, the heel
        // only outside it.
        EXPECT_EQ(d.mode.lookAtLayerA.IsEnabled(), closeUp == 1) << name;
        EXPECT_EQ(d.mode.heelLayer.IsEnabled(), closeUp == 0) << name;
    }
}

// The undo message is accepted either way, but it marks the face dirty only if the current face
// differs from the saved one. The test saves no face, and both start as zeros.
TEST(GMDressing, UndoWithNothingChangedDoesNothingAndAFaceMessageActivatesItsSlider)
{
    Dressing d({});
    d.movie.player->SetVariableString("/:WhatClothes", "default");
    EXPECT_TRUE(d.Send("crou"));
    EXPECT_FALSE(d.a.faceDirty) << "nothing changed";
    d.a.faceValues[3] = 9;
    EXPECT_TRUE(d.Send("crou"));
    EXPECT_TRUE(d.a.faceDirty);
    EXPECT_EQ(d.a.faceValues[3], 0) << "the saved face";

    // A face message picks a slider by its parameter index, "nole" 8 and "jawi" 25; "noga"
    // releases the slider, and an unknown code is reported as not handled.
    EXPECT_TRUE(d.Send("nole"));
    EXPECT_EQ(d.mode.activeFaceGauge, &d.mode.faceGauges[8]);
    EXPECT_TRUE(d.Send("jawi"));
    EXPECT_EQ(d.mode.activeFaceGauge, &d.mode.faceGauges[25]);
    EXPECT_TRUE(d.Send("noga"));
    EXPECT_EQ(d.mode.activeFaceGauge, nullptr);
    EXPECT_FALSE(d.Send("zzzz"));
}

namespace {

// A shop of one brand: a three-colour top, a two-colour top and a placeholder top.
struct Shop {
    // The colours add up to 3 + 2 + 1 = 6 items, one of them the placeholder's, and the prices
    // differ so that a price check can tell which clothes are selected.
    Shop()
        : world({ClotheRowOf(10, "PART_TOP", "Male", "Car", "TORVEL", 3, "M_TEE", 100),
                 ClotheRowOf(11, "PART_TOP", "Male", "Car", "TORVEL", 2, "M_POLO", 200),
                 ClotheRowOf(12, "PART_TOP", "Male", "Car", "TORVEL", 1, "NO_MESH", 0)}),
          avatar(0, 0)
    {
        // The brand and the clothes list are set before BuildCursors, which has no other source
        // for them; SyncCursors then lines the cursors up with what the avatar wears.
        mode.brandFilter = "TORVEL";
        mode.avatar = &avatar;
        mode.clothesList = &world.service.parts.clothes;
        mode.player = movie.player;
        mode.BuildCursors();
        mode.SyncCursors(&avatar);
        movie.player->SetVariableString("/:WhatItemCat", "tops");
    }
    ~Shop() { mode.avatar = nullptr; }
    bool Send(const char (&code)[5]) { return mode.OnFlashMessage(FlashCode(code), movie.player); }
    // Gives the selected top (part 3) as a pair of id and colour, with id -1 when nothing is
    // selected.
    std::pair<int, int> Item() const
    {
        const AvatarClothePart* c = mode.GetSelectedClothe(3);
        return {c ? c->id : -1, *mode.currentColour[3]};
    }

    AvatarWorld world;
    FakeAvatar avatar;
    CatalogueMovie movie;
    GMGoodies mode;
};

} // namespace

// Browsing treats clothes and colour as one running list: "neit" goes through a top's colours
// before moving to the next top, and "prit" walks the same list backwards.
TEST(GMGoodies, EveryColourIsAnItemAndBackFromColourZeroLandsOnThePreviousClothesLast)
{
    Shop shop;
    std::vector<std::pair<int, int>> items{shop.Item()};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(shop.Send("neit"));
        items.push_back(shop.Item());
    }
    EXPECT_EQ(items, (std::vector<std::pair<int, int>>{{10, 0}, {10, 1}, {10, 2}, {11, 0}}));
    // Positions count from 1, so colour 0 of the second top is 3 + 1 = 4.
    EXPECT_EQ(shop.movie.Int("/:Num_Item"), 4);
    EXPECT_EQ(shop.movie.Int("/:Nb_Items"), 6) << "every colour, the placeholder's included";
    // Browsing alone already dresses the avatar in the selected item; no purchase is needed.
    EXPECT_EQ(shop.avatar.entry.clotheIds[0][3], 11);
    EXPECT_TRUE(shop.Send("prit"));
    // Stepping back must land on the tee's last colour, 2, and not on its colour 0.
    EXPECT_EQ(shop.Item(), (std::pair<int, int>{10, 2}));
    shop.mode.RefreshItemCounts();
    // The category count is 3 + 2 = 5, one less than the browsing total of 6.
    EXPECT_EQ(shop.movie.Int("/:Nb_Tops"), 5) << "the placeholder left out";
}

TEST(GMGoodies, APriceEqualToTheMoneyAllowsThePurchase)
{
    Shop shop; // the tee of price 100 selected; the catalogue's refresh writes its price
    struct Case {
        int money, bought, ok;
    } cases[] = {{100, 0, 1}, {99, 0, 0}, {500, 1, 0}};
    for (const Case& c : cases) {
        shop.movie.player->SetVariableInt("/:money", c.money);
        shop.movie.player->SetVariableInt("/:IsItemBought", c.bought);
        EXPECT_TRUE(shop.Send("buit"));
        EXPECT_EQ(shop.movie.Int("/:CurrentPrice"), 100);
        EXPECT_EQ(shop.movie.Int("/:IsBuyOK"), c.ok) << c.money << " " << c.bought;
    }
}

// The title is found in two steps: the current spot's name leads to a shop row, whose brand leads
// to a brand row with the display title. Failing at the second step writes "Error" and the message
// is reported as not handled.
TEST(GMGoodies, TheTitleIsTheShopBrandsOrError)
{
    GSScenaric scenaric;
    const testsupport::MainSpot spot{ComputeNameKey("ESH_T01"), "ESH_T01", 1.0f, 2.0f, 8};
    const std::vector<uint8_t> table = testsupport::WriteSpotTableEntry(testsupport::WriteMainSpotTable({spot}));
    scenaric.GetSpotTables().world.Attach(table.data(), uint32_t(table.size()));
    scenaric.currentSpotIndex = 0;
    Shop shop;
    shop.world.db.clothesShopRows = {{"ESH_T01", "TORVEL", ClothesShopRow::kFlagBikeGear}};
    EXPECT_FALSE(shop.Send("sbdd"));
    EXPECT_EQ(shop.movie.Text("/:Title"), "Error") << "no brand row";
    // The shop row's bike-gear flag still chooses the clothes set even though the brand lookup
    // failed.
    EXPECT_EQ(shop.movie.Text("/:WhatClothes"), "bike");
    shop.world.db.brandRows = {{"TORVEL", "Torvel Wear"}};
    shop.Send("sbdd");
    EXPECT_EQ(shop.movie.Text("/:Title"), "Torvel Wear");
}

TEST(GMGoodies, TheShopsIntroAndLoopComeFromTheInteriorsBankByTutorialStep)
{
    ScenaricBank bank;
    EntityCinematic cinematics[3];
    // The tutorial intro stands first and its name begins with "C_INTRO", so matching only the
    // beginning of the name would pick the wrong one at steps 0 and 13.
    const char* names[3] = {"C_INTRO_TUTORIAL", "C_INTRO", "C_INT_L"};
    const uint32_t code = EntityCodeOf("CINE");
    for (int32_t i = 0; i < 3; ++i) {
        cinematics[i].record = reinterpret_cast<const uint8_t*>(&code);
        cinematics[i].name = names[i];
        bank.entities.elements.push_back(&cinematics[i]);
    }
    bank.state = ScenaricBank::kReady;
    const std::vector<uint8_t> spot = testsupport::WriteMainSpotTable({{ComputeNameKey("ESH_T01"), "ESH_T01", 1.0f, 2.0f}});
    Shop shop;
    shop.mode.interiorEntities = &bank;
    shop.mode.interior.spot = spot.data();
    // The steps sit on both sides of the two limits: 1 to 12 use the tutorial intro, 0 and 13 the
    // ordinary one. The loop is the same at each step.
    for (const auto& [step, intro] : std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {1, 0}, {12, 0}, {13, 1}}) {
        shop.mode.SetTutorialStep(step);
        shop.mode.OnInteriorReady();
        EXPECT_EQ(shop.mode.GetIntro(), &cinematics[intro]) << step;
        EXPECT_EQ(shop.mode.GetLoop(), &cinematics[2]) << step;
    }
    shop.mode.interior.spot = nullptr;
    shop.mode.interiorEntities = nullptr;
}

TEST(GMAvatarShowcase, SlidersOutOfRangeStoreFifteenAndTheViewportComesBackAtStop)
{
    AvatarWorld world;
    CatalogueMovie movie;
    FakeAvatar avatar;
    RenderManagerAccess access;
    SceneViewport near;
    access.rows[kSceneNear].viewport = &near;
    RenderManagerAccess* previous = gpRenderManagerAccess;
    // The global access is replaced for this test and put back on the last line. The checks in
    // between are all EXPECTs, so a failed one does not skip that.
    gpRenderManagerAccess = &access;

    GMAvatarShowcase mode;
    mode.Start();
    // Start moves the near scene to the right of the screen: 0.24 + 0.76 = 1, so it ends exactly
    // at the right edge.
    EXPECT_FLOAT_EQ(near.x, 0.24f);
    EXPECT_FLOAT_EQ(near.y, 0.1f);
    EXPECT_FLOAT_EQ(near.width, 0.76f);
    EXPECT_FLOAT_EQ(near.height, 0.76f);
    mode.avatar = &avatar;
    // A value outside 0 to 15 is stored as 15 on either side, so -1 does not become 0, and 16 does
    // not wrap round to 0.
    for (const auto& [value, stored] : std::vector<std::pair<int, int>>{{16, 15}, {-1, 15}, {7, 7}, {15, 15}}) {
        movie.player->SetVariableInt("/:AV_Jaw_w", value);
        uint32_t words[2] = {FlashCode("jawi"), 0};
        EXPECT_TRUE(mode.flash.OnFlashMessage(words, movie.player));
        EXPECT_EQ(avatar.faceValues[25], stored) << value;
    }
    uint32_t other[2] = {FlashCode("zzzz"), 0};
    EXPECT_FALSE(mode.flash.OnFlashMessage(other, movie.player));
    // The fake avatar is taken away first, so Stop has only the viewport to put back here.
    mode.avatar = nullptr;
    mode.Stop();
    EXPECT_FLOAT_EQ(near.x, 0.0f);
    EXPECT_FLOAT_EQ(near.width, 1.0f);
    EXPECT_FLOAT_EQ(near.height, 1.0f);
    gpRenderManagerAccess = previous;
}
