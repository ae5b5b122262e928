/*
 * Runs the avatar dressing room on two avatars: the one on show and a second one dressed out of
 * sight, with the two pointers exchanged once the second has loaded. Init builds the cursors and
 * dresses the second avatar, OnInteriorReady places camera, mirror, intro and layers, and Update
 * drives the intro and then the gauges. Flash messages move the part cursors, switch gauges on and
 * store or undo the look. Because the pointers can be exchanged at run time, Release first puts
 * back the pair that Init remembered. Both the layers and the avatar loan belong to that original
 * pair.
 */
#include "game/avatar/gm_dressing.h"

#include "core/logger.h"
#include "flash/flash_entity.h"
#include "flash/flash_player.h"
#include "game/avatar/avatar_cursors.h"
#include "game/avatar/gs_avatar.h"
#include "game/mechanism/race_results.h"
#include "game/scenaric/entity/entity_avatar.h"
#include "game/scenaric/entity/entity_driver.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/entity_factory.h"
#include "database/gs_database.h"
#include "game_mode_table.h"
#include "render/render_instance.h"
#include "render/render_manager_access.h"
#include "core/name_hash.h"
#include "game/avatar/avatar_clothes.h"
#include "game/avatar/avatar_parts.h"
#include "game/scenaric/entity/entity_data.h"
#include <cmath>
#include "krv_instance.h"
#include "render/camera/camera.h"
#include "render/camera/gs_camera.h"
#include "render/render_scene.h"
#include "world/details/gs_details.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/streaming_manager.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kDrsBirds = 0x62697264;  // "bird"
constexpr uint32_t kDrsPapers = 0x70617072; // "papr"

// Does nothing when the details system or the requested detail is absent, so Start can call it
// without checking the world first.
void DrsSetDetail(uint32_t id, bool on)
{
    if (!gpDetails)
        return;
    if (KRVDetail* detail = gpDetails->FindDetail(id))
        detail->SetEnabled(on);
}

// The cast is unchecked, so only a cursor over clothes may be passed; the eye cursors hold another
// part type. A null cursor gives a null clothe.
const AvatarClothePart* DrsClothe(const AvatarPartCursor* cursor)
{
    return cursor ? static_cast<const AvatarClothePart*>(cursor->Current()) : nullptr;
}

// The owned colour indices of a clothe (every one with show-all).
bool DrsOwned(const AvatarClothePart* clothe, int32_t colour, bool showAll)
{
    // With show-all a null clothe counts as owned too; otherwise null means not owned.
    return showAll || (clothe && clothe->IsColourOwned(colour));
}

// Drawing and updating of the streamed world.
void DrsDrawWorld(bool on)
{
    if (!gpWorld)
        return;
    if (StreamingManager* streaming = gpWorld->GetStreamingManager()) {
        streaming->drawSectors = on;
        streaming->drawAreas = on;
        streaming->drawLevelTerrain = on;
    }
}

// Packs four characters with the first in the highest byte, so "eyhe" becomes 0x65796865. It reads
// exactly four bytes without looking for an end, so the text must have at least four characters.
uint32_t DrsCode(const char* text)
{
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[2])) << 8 |
           uint32_t(uint8_t(text[3]));
}

} // namespace

// The row number is shared: row i describes faceGauges[i] and also avatar->faceValues[i]. Moving a
// row would make its slider change a different face value. The first string is the movie variable
// bound to the gauge, the second the message code that selects it.
const GMDressing::FaceSlider GMDressing::kFaceSliders[kFaceGauges] = {
    {"/:AV_Eyes_h", "eyhe"},      {"/:AV_Eyes_d", "eyde"},      {"/:AV_Eyes_w", "eywi"},
    {"/:AV_Eb_h", "ebhe"},        {"/:AV_Eb_d", "ebde"},        {"/:AV_Ears_s", "easi"},
    {"/:AV_Ears_h", "eahe"},      {"/:AV_Ears_t", "eati"},      {"/:AV_Nose_l", "nole"},
    {"/:AV_Nose_w", "nowi"},      {"/:AV_Nose_t", "noti"},      {"/:AV_Nose_d", "node"},
    {"/:AV_Nose_h", "nohe"},      {"/:AV_Cb_d", "cbde"},        {"/:AV_Cb_w", "cbwi"},
    {"/:AV_Cb_h", "cbhe"},        {"/:AV_Cheek_w", "ckwi"},     {"/:AV_Chin_d", "chde"},
    {"/:AV_Chin_w", "chwi"},      {"/:AV_Chin_h", "chhe"},      {"/:AV_Mouth_t", "moth"},
    {"/:AV_Mouth_w", "mowi"},     {"/:AV_Mouth_h", "mohe"},     {"/:AV_Mouth_d", "mode"},
    {"/:AV_Jaw_d", "jade"},       {"/:AV_Jaw_w", "jawi"},       {"/:AV_Jaw_h", "jahe"},
    {"/:AV_Forehead_d", "fode"},  {"/:AV_Forehead_w", "fowi"},  {"/:AV_Cranium_h", "crhe"},
    {"/:AV_Cranium_w", "crwi"},
};

GMDressing::GMDressing()
{
    SetFadeFlags(kFadeFlags);
    RegisterManager(&reflection);
    RegisterManager(&environmentMap);
    catalogueMode = GM_DRESSING;
    std::snprintf(movieName, sizeof movieName, "HOME");
    std::snprintf(startLabel, sizeof startLabel, "avatar_clic");
}

// Release has already set the slots to null when it ran, so this second call then deletes nothing.
GMDressing::~GMDressing()
{
    ReleaseCursorGroup();
}

bool GMDressing::Init(EngineInstance* instance)
{
    GameModeScene::Init(instance);
    if (gpAvatar) {
        const PartPool& clothes = gpAvatar->parts.clothes;
        // Slots are laid out as group * 3 + gender, and the third slot of a group is filled later
        // by AdoptGender with the cursor of the gender in use. For group 2, gender 1 this gives
        // slot 7, with slot 8 as the one read by the rest of the room.
        for (int32_t g = 0; g < 2; ++g) {
            for (int32_t group = kHair; group <= kEyebrows; ++group) {
                auto* cursor = new AvatarWrappingClotheCursor(clothes, g, group, 2);
                cursor->Reset();
                // A negative first means nothing in the pool matches this gender and group. Null
                // is stored instead, and the users of the slot test for it.
                if (cursor->first < 0) {
                    delete cursor;
                    cursor = nullptr;
                }
                partCursors[group * 3 + g] = cursor;
            }
            auto* eyes = new AvatarWrappingGenderCursor(gpAvatar->parts.eyes, g);
            eyes->Reset();
            if (eyes->first < 0) {
                delete eyes;
                eyes = nullptr;
            }
            partCursors[kEyes * 3 + g] = eyes;
        }
    }
    AvatarCatalogScene::Init(instance);

    // Borrowed only when the base scene has not supplied a second avatar. The flag lets Release
    // give back just what was borrowed here.
    if (!avatarB) {
        avatarB = BorrowAvatar(EntityAvatar::kKindAny);
        avatarBBorrowed = avatarB != nullptr;
    }
    if (avatarB) {
        const AvatarConfiguration& saved = PlayerAvatarConfiguration();
        // An avatar wearing nothing gets the whole saved configuration in set 1. One wearing a
        // different set only has its clothes changed, and one already in set 1 is left as it is.
        if (gpAvatar) {
            if (AvatarWornSet(*avatarB) == PooledAvatarEntry::kWornNone)
                gpAvatar->ApplyConfiguration(*avatarB, saved, 1, false, false);
            else if (AvatarWornSet(*avatarB) != 1)
                gpAvatar->ApplyClothes(*avatarB, saved, 1, false, false);
        }
        // The second avatar starts lowered, the same state Draw gives to the avatar that leaves
        // the front.
        AvatarLayers::LowerDisplay(*avatarB);
        if (EntityDriver* driver = avatarB->AsDriver())
            driver->SetDriving(false);
    }
    // Every worn part casts its own shadow in the room, not the simplified one.
    for (EntityAvatar* a : {avatar, avatarB})
        if (a)
            a->shadowProxy = 0;
    // Draw exchanges avatar and avatarB, so the starting pair is kept here for Release.
    initialA = avatar;
    initialB = avatarB;
    // The heel may still be null at this point; Update copies it again until it is set.
    heelLayerB.heel = heelLayer.heel;
    if (avatarB) {
        AvatarLayers::Attach(*avatarB, heelLayerB);
        heelLayerB.Enable();
        AvatarLayers::Attach(*avatarB, helmetLayerB);
        helmetLayerB.Enable();
    }
    // The streamed world stays undrawn while the room is open; Release turns it back on.
    DrsDrawWorld(false);
    music.playRequested = 1;
    // Paired with the call in Release that disables the same pre-pass.
    EnableManagerScene(kSceneReflectPrePass, true);
    return true;
}

void GMDressing::Start()
{
    GameModeScene::Start();
    std::snprintf(movieName, sizeof movieName, "HOME");
    std::snprintf(startLabel, sizeof startLabel, "avatar_clic");
    AvatarCatalogScene::Start();
    DrsSetDetail(kDrsBirds, false);
    DrsSetDetail(kDrsPapers, false);
    if (gpCamera) {
        // A provisional view from the room's origin: the target lies one unit along +x with +y as
        // up. PlaceNamedCamera replaces it when the room contains the named camera.
        gpCamera->SetView(0, 0, 1.0f);
        if (CameraGame* camera = gpCamera->FindCamera(0, nullptr)) {
            const Vec4 origin = interior.GetOrigin(GM_DRESSING);
            camera->LookAt(origin, Vec4{0, 1, 0, 0}, Vec4{origin.x + 1.0f, origin.y, origin.z, 1.0f});
        }
    }
    if (Camera* near = GetManagerSceneCamera(kSceneNear)) {
        // The old distance is kept because the scene camera outlives this mode's settings; Stop
        // writes it back.
        savedNearPlane = near->nearPlane;
        near->nearPlane = 0.8f;
    }
    WriteIsWoman();
    WriteIsBikeGear();
    // The movie gets 0 styles when the avatar system is missing or its style bank is not loaded.
    if (player)
        player->SetVariableInt("/:NbStyle", gpAvatar && gpAvatar->stylesBank.IsLoaded()
                                                ? int32_t(gpAvatar->stylesBank.View().GetEntryCount())
                                                : 0);
}

// Gender 1 is the woman. It has to be written again when a configuration changes the avatar's
// gender, as ApplyDebugConfiguration does.
void GMDressing::WriteIsWoman()
{
    if (player && avatar)
        player->SetVariableInt("/:IsWoman", AvatarGender(*avatar) == 1 ? 1 : 0);
}

// Reads the saved player configuration, not what the avatar is trying on. Without a career the
// movie variable keeps its former value.
void GMDressing::WriteIsBikeGear()
{
    if (player && MechanismCareer())
        player->SetVariableInt("/:IsBikeGear", PlayerAvatarConfiguration().WearsMotoClothes() ? 1 : 0);
}

// Finishes the setup that depends on the room's own entities: intro, camera, avatar positions,
// mirror, environment map and animations. A room without an entity bank still gets a mirror, and
// its avatars stay where they are.
void GMDressing::OnInteriorReady()
{
    AvatarCatalogScene::OnInteriorReady();
    ScenaricBank* entities = InteriorEntities();
    // "M_INTRO" takes precedence and "C_INTRO" is the fallback. cIntro records which one was found
    // because UpdateIntro places the two kinds differently.
    intro = entities ? entities->FindCinematic("M_INTRO") : nullptr;
    cIntro = false;
    if (!intro && entities) {
        intro = entities->FindCinematic("C_INTRO");
        cIntro = intro != nullptr;
    }
    bool cameraPlaced = false;
    if (gpCamera) {
        gpCamera->SetView(0, 0, 1.0f);
        cameraPlaced = PlaceNamedCamera();
    }
    const int32_t placed = PlaceAvatars();
    // The mirror faces along the negated Y axis of the room's "D_REFLECT" instance, or
    // along -z in a room without one.
    const Vec4 origin = interior.GetOrigin(GM_DRESSING);
    // The room's height is taken relative to the streaming origin before it is doubled. An origin
    // z of 110 with a streaming z of 100 gives a plane distance of 20.
    const float worldZ = gpWorldStreaming ? gpWorldStreaming->GetOrigin().z : 0.0f;
    if (RenderScene* mirror = reflection.GetScene())
        mirror->SetEnabled(true);
    Vec4 normal{0.0f, 0.0f, -1.0f, 0.0f};
    if (const RenderInstance* instance = interior.FindReflectInstance()) {
        const Vec4& y = instance->world.row[1];
        normal = Vec4{-y.x, -y.y, -y.z, 0.0f};
    }
    reflection.SetPlane(normal, 2.0f * (origin.z - worldZ));
    reflection.SetClipPlaneEnabled(false);
    SetAvatarEnvironmentMap(avatarB, interior.FindResource(ComputeNameKey("CUBECAR")));
    // An intro waiting to play starts here only for a mode without fade flag bit 0; the
    // dressing room's flags have it, so the intro starts from Update.
    if (intro && !(intro->flags & 0x14) && !(GetFadeFlags() & 1)) {
        intro->listener = this;
        intro->PlayAtSpot(SceneInterior::CurrentHouseSpot(), 0.0f);
    }
    // The entry numbers are not in ascending order: the position in kPoseIds decides the pose
    // slot, so entry 18 goes to slot 2. A missing entry leaves its slot null and is not counted.
    // Both avatars share the same animation entries.
    int32_t poses = 0;
    if (const auto* anims = entities ? static_cast<const EntityAnmSet*>(entities->FindEntity(EntityCode::kANMS, "Anims")) : nullptr) {
        static constexpr int32_t kPoseIds[5] = {12, 13, 18, 14, 15};
        for (int32_t i = 0; i < 5; ++i) {
            poseLayerA.poses[i] = poseLayerB.poses[i] = anims->FindEntry(kPoseIds[i]);
            poses += poseLayerA.poses[i] != nullptr ? 1 : 0;
        }
        lookAtLayerA.horizontalAnimation = lookAtLayerB.horizontalAnimation = anims->FindEntry(16);
        lookAtLayerA.verticalAnimation = lookAtLayerB.verticalAnimation = anims->FindEntry(17);
    }
    // The pose layer runs from the start, while the look-at layer is attached but idle until the
    // "came" message selects the head camera.
    if (avatar) {
        AvatarLayers::Attach(*avatar, poseLayerA);
        poseLayerA.Enable();
        AvatarLayers::Attach(*avatar, lookAtLayerA);
        lookAtLayerA.Disable();
    }
    if (avatarB) {
        AvatarLayers::Attach(*avatarB, poseLayerB);
        poseLayerB.Enable();
        AvatarLayers::Attach(*avatarB, lookAtLayerB);
        lookAtLayerB.Disable();
    }
    LOG_DEBUG("Dressing room ready: camera '%s' %s, %d avatar(s) placed, intro '%s', %d pose(s)\n", cameraName,
              cameraPlaced ? "placed" : "not found", placed, intro ? intro->GetName() : "none", poses);
}

// Looks up the camera by the name held in cameraName, which the "came" message can change. When
// the room has no such entity the current camera is left untouched.
bool GMDressing::PlaceNamedCamera()
{
    ScenaricBank* entities = InteriorEntities();
    const Entity* camera = entities ? entities->FindEntity(EntityCodeOf("_CAM"), cameraName) : nullptr;
    if (!camera)
        return false;
    PlaceCameraAtEntity(*camera);
    return true;
}

// Returns how many avatars were moved, 0 when the room has no bank or no "_ENT". UpdateIntro calls
// it again after the intro.
int32_t GMDressing::PlaceAvatars()
{
    ScenaricBank* entities = InteriorEntities();
    if (!entities)
        return 0;
    // Every "_ENT" in turn: the last one of the list is where the avatars stand.
    const Entity* place = nullptr;
    for (void* element : entities->entities.elements)
        if (const auto* entity = static_cast<const Entity*>(element); entity && entity->TypeCode() == EntityCodeOf("_ENT"))
            place = entity;
    if (!place)
        return 0;
    Matrix44 m;
    place->GetWorldTransform(m);
    const Vec4 origin = gpWorldStreaming ? gpWorldStreaming->GetOrigin() : Vec4{0, 0, 0, 0};
    // Row 3 holds the position, which becomes relative to the streaming origin: an entity at x
    // 1050 with the origin at x 1000 ends up at x 50.
    m.row[3] = Vec4{m.row[3].x - origin.x, m.row[3].y - origin.y, m.row[3].z - origin.z, m.row[3].w - origin.w};
    int32_t placed = 0;
    // Both avatars get the same transform, so exchanging them in Draw does not shift the figure on
    // show.
    for (EntityAvatar* a : {avatar, avatarB})
        if (a) {
            a->SetTransform(m, true);
            ++placed;
        }
    return placed;
}

void GMDressing::Update(float delta, float time)
{
    GameModeScene::Update(delta, time);
    AvatarCatalogScene::Update(delta, time);
    // Covers the case where the first layer had no heel yet when Init copied it.
    if (!heelLayerB.heel)
        heelLayerB.heel = heelLayer.heel;
    UpdateIntro();
    UpdateGauges(delta);
}

// Has two halves: one starts the intro when a house spot exists, the other puts the room back in
// order once the intro has finished. moviesSuspended links them, so the clean-up runs once for a
// started intro.
void GMDressing::UpdateIntro()
{
    const uint8_t* spot = SceneInterior::CurrentHouseSpot();
    // The playing and finished flags keep the intro from being started again on later frames.
    if (spot && intro && !(intro->flags & (EntityCinematic::kFlagPlayingBit | EntityCinematic::kFlagFinished))) {
        Matrix44 placement;
        // The "C_INTRO" kind follows the interior's placement, shifted by the streaming origin.
        // The other kind uses the matrix of the house spot, raised by 50 units along y.
        if (cIntro) {
            placement = interior.GetPlacementMatrix(-1);
            const Vec4 origin = gpWorldStreaming ? gpWorldStreaming->GetOrigin() : Vec4{0, 0, 0, 0};
            placement.row[3] = Vec4{placement.row[3].x - origin.x, placement.row[3].y - origin.y,
                                    placement.row[3].z - origin.z, placement.row[3].w - origin.w};
        } else {
            EntityCinematic::GetSpotMatrix(spot, placement);
            placement.row[3].y += 50.0f;
        }
        // The intro animates avatar A: its seating waits for the end.
        if (const EntityDriver* driver = avatar ? avatar->AsDriver() : nullptr) {
            savedDriverState[0] = driver->driving ? 1 : 0;
            savedDriverState[1] = driver->held ? 1 : 0;
            savedDriverState[2] = driver->ikActive ? 1 : 0;
        }
        intro->PlayAtPlacement(spot, placement);
        // The flag must follow the pause, because both UpdateIntro and Stop rely on it to know
        // that the movies need resuming.
        PauseLevelOneMovies(true);
        moviesSuspended = true;
    }
    if (moviesSuspended && intro && intro->IsFinished()) {
        PauseLevelOneMovies(false);
        moviesSuspended = false;
        if (EntityDriver* driver = avatar ? avatar->AsDriver() : nullptr) {
            driver->SetDriving(savedDriverState[0] != 0);
            driver->held = savedDriverState[1] != 0;
            driver->ikActive = savedDriverState[2] != 0;
        }
        // The intro has animated the avatar and moved the view, so both go back to the room's own
        // markers.
        PlaceAvatars();
        if (gpCamera) {
            gpCamera->SetView(0, 0, 1.0f);
            PlaceNamedCamera();
        }
        // Switching the layers off and on makes them start over after the intro. The heel layer is
        // restarted only if it was enabled, so a head close-up that turned it off keeps it off.
        poseLayerA.Disable();
        poseLayerA.Enable();
        if (heelLayer.IsEnabled()) {
            heelLayer.Disable();
            heelLayer.Enable();
        }
    }
}

// Applies the gauges in use to the avatar on show. At most one face gauge is active, through a
// pointer, while the skin and tint gauges have independent flags. The second avatar is not changed
// here.
void GMDressing::UpdateGauges(float delta)
{
    // Reports 1 to the movie while an arrow is pressed or held, and 0 otherwise.
    const auto writeGaugeOff = [this](const FlashGauge& gauge) {
        const bool held = gauge.decreaseHeld || gauge.increaseHeld ||
                          (gauge.flags & (FlashWidget::kDecreaseArrow | FlashWidget::kIncreaseArrow));
        if (player)
            player->SetVariableInt("/:IsGaugeOff", held ? 1 : 0);
    };
    if (activeFaceGauge) {
        activeFaceGauge->Update(delta);
        writeGaugeOff(*activeFaceGauge);
        // The pointer must lie inside faceGauges, because its distance from the array's start is
        // the index of the face value to write.
        const int32_t index = int32_t(activeFaceGauge - faceGauges);
        if (avatar) {
            // The value is cut to a whole number, then to one byte, then limited to 15: 7.9 gives
            // 7, while -1 wraps to 255 and ends as 15.
            const uint32_t v = uint32_t(uint8_t(int32_t(activeFaceGauge->value)));
            avatar->faceValues[index] = uint16_t(std::min(v, 15u));
            // The face value alone is only data; this flag asks for the face to be rebuilt from
            // it.
            avatar->faceDirty = true;
        }
    }
    if (gaugeActive[kSkin]) {
        FlashGauge& skin = gauges[kSkin];
        skin.Update(delta);
        writeGaugeOff(skin);
        if (avatar && avatar->renderObject && gpAvatar) {
            const int32_t gender = AvatarGender(*avatar);
            // The gauge counts from 0 for both genders, so the woman's offset is added to reach
            // her part ids. InitGauges subtracts the same offset when it binds the gauge.
            const int32_t id = int32_t(skin.value) + (gender == 1 ? kWomanSkinOffset : 0);
            AvatarGenderCursor cursor(gpAvatar->parts.skins, gender);
            cursor.Reset();
            // When no skin has this id, both skin and tone become null instead of keeping the
            // previous pair, and ApplySkin still runs.
            const bool found = cursor.Seek(uint16_t(id));
            PooledAvatarEntry* e = avatar->renderObject;
            e->skin = found ? static_cast<const AvatarSkinPart*>(cursor.Current()) : nullptr;
            e->skinTone = e->skin ? e->skin->tone : nullptr;
            e->ApplySkin();
        }
    }
    // The numbers 0, 1 and 2 are the clothes slots for hair, pilosity and eyebrows, and must stay
    // matched with their gauge and cursor.
    UpdateTint(gauges[kHairTint], 0, CurrentPartCursor(kHair), delta);
    UpdateTint(gauges[kPilosityTint], 1, CurrentPartCursor(kPilosity), delta);
    UpdateTint(gauges[kEyebrowTint], 2, CurrentPartCursor(kEyebrows), delta);
}

// The gauge has to be an element of gauges, since its position there selects the matching active
// flag. The clothe worn in the slot sets the range, and the clothe under the cursor is the one
// requested with the colour.
void GMDressing::UpdateTint(FlashGauge& gauge, int32_t kind, AvatarPartCursor* cursor, float delta)
{
    const int32_t index = int32_t(&gauge - gauges);
    if (!gaugeActive[index] || !avatar)
        return;
    const AvatarClothePart* worn = WornClothe(AvatarWornSet(*avatar), kind);
    const int32_t n = worn ? worn->GetColourCount() : 0;
    // With fewer than two colours there is nothing to choose, so the gauge is not even advanced.
    if (n < 2)
        return;
    // Colours are numbered from 0, so five colours give a range of 0 to 4. The maximum is set
    // before the update so that the gauge moves within the present range.
    gauge.maximum = float(n - 1);
    gauge.Update(delta);
    if (player)
        player->SetVariableInt("/:IsGaugeOff", gauge.decreaseHeld || gauge.increaseHeld ? 1 : 0);
    const AvatarClothePart* selected = DrsClothe(cursor);
    // Runs on each update while the gauge is active, with the value cut to a whole number: 2.7
    // asks for colour 2.
    if (selected && avatar->renderObject)
        avatar->renderObject->RequestClothe(selected, int32_t(gauge.value), AvatarWornSet(*avatar), false, false);
}

// Completes the exchange requested by RefreshCounts. It waits until the second avatar is fully
// shown, so the old figure remains visible during loading.
void GMDressing::Draw(float, float)
{
    if (!swapPending || !avatarB || !avatarB->renderObject ||
        avatarB->renderObject->GetLoadState() != RenderAvatarBase::kShown)
        return;
    // From here avatar is the newly dressed one, so the old figure is lowered and the new one
    // raised.
    std::swap(avatar, avatarB);
    if (avatarB)
        AvatarLayers::LowerDisplay(*avatarB);
    if (avatar)
        AvatarLayers::RaiseDisplay(*avatar);
    // Cursors and gauges still describe the former avatar and have to be matched to the new one.
    SyncCursors(avatar);
    swapPending = false;
}

// Leaves the shared objects as Start found them. The movies are resumed only if the intro was
// interrupted before UpdateIntro could do it.
void GMDressing::Stop()
{
    if (intro)
        intro->Stop(true);
    if (moviesSuspended) {
        PauseLevelOneMovies(false);
        moviesSuspended = false;
    }
    if (Camera* near = GetManagerSceneCamera(kSceneNear))
        near->nearPlane = savedNearPlane;
    // Cleared on both avatars, because an exchange may have moved the one that received the map to
    // either pointer.
    SetAvatarEnvironmentMap(avatar, nullptr);
    SetAvatarEnvironmentMap(avatarB, nullptr);
    GameModeScene::Stop();
}

// Only the two gender slots own their cursor. The third slot of a group repeats one of those
// pointers, so it is set to null and not deleted; deleting it would free the same cursor twice.
void GMDressing::ReleaseCursorGroup()
{
    for (int32_t group = 0; group < 4; ++group) {
        for (int32_t g = 0; g < 2; ++g) {
            delete partCursors[group * 3 + g];
            partCursors[group * 3 + g] = nullptr;
        }
        partCursors[group * 3 + 2] = nullptr;
    }
}

void GMDressing::Release()
{
    EnableManagerScene(kSceneReflectPrePass, false);
    // This must come first: the B layers were attached to the original second avatar, and
    // avatarBBorrowed refers to that one as well.
    avatar = initialA;
    avatarB = initialB;
    AvatarLayers::Detach(heelLayerB);
    AvatarLayers::Detach(helmetLayerB);
    AvatarLayers::Detach(poseLayerB);
    AvatarLayers::Detach(lookAtLayerB);
    // Outside the room both avatars cast the simplified shadow again.
    for (EntityAvatar* a : {avatar, avatarB})
        if (a)
            a->shadowProxy = 1;
    // Layers are detached before the avatar is handed back, so that it does not leave with
    // pointers to members of this mode.
    if (avatarB && avatarBBorrowed)
        GiveBackAvatar(avatarB);
    avatarB = initialB = nullptr;
    avatarBBorrowed = false;
    AvatarLayers::Detach(poseLayerA);
    AvatarLayers::Detach(lookAtLayerA);
    // Dresses the remaining avatar from the saved configuration, which drops anything tried on but
    // not stored.
    if (avatar && gpAvatar)
        gpAvatar->ApplyConfiguration(*avatar, PlayerAvatarConfiguration(), AvatarWornSet(*avatar), false, true);
    ReleaseCursorGroup();
    AvatarCatalogScene::Release();
    initialA = nullptr;
    DrsDrawWorld(true);
    GameModeScene::Release();
}

// ---- catalogue overrides

AvatarPartCursor* GMDressing::MakeCursor(const PartPool* list, int32_t kind, int32_t gender, const char*,
                                         int32_t set)
{
    if (!list)
        return nullptr;
    // Show-all walks the whole pool, otherwise only owned clothes are visited. The caller owns the
    // returned cursor and must delete it; a selection without a match gives null.
    AvatarClotheCursor* cursor = showAll ? new AvatarClotheCursor(*list, gender, kind, set)
                                         : new AvatarOwnedClotheCursor(*list, gender, kind, set);
    cursor->Reset();
    if (cursor->first < 0) {
        delete cursor;
        return nullptr;
    }
    return cursor;
}

// Walks a temporary cursor and counts the matching entries. Placeholders are part of the result
// and are also reported apart: seven matches of which two are placeholders return 7 with excluded
// at 2.
int32_t GMDressing::CountParts(const PartPool* list, int32_t gender, int32_t kind, const char*, int32_t set,
                               int32_t* excluded)
{
    // Cleared before the early return, so the caller reads 0 when no cursor can be made.
    if (excluded)
        *excluded = 0;
    AvatarPartCursor* cursor = MakeCursor(list, kind, gender, nullptr, set);
    if (!cursor)
        return 0;
    int32_t count = 0;
    for (; !cursor->IsAtEnd(); cursor->Next())
        if (const AvatarDBEntry* e = cursor->Current(); e && cursor->Matches(*e)) {
            ++count;
            if (excluded && IsPlaceholderClothe(*static_cast<const AvatarClothePart*>(e)))
                ++*excluded;
        }
    delete cursor;
    return count;
}

// The position counts from 1, so the third match returns 3; 0 stands for a null clothe or an empty
// list. A clothe that the cursor never meets gives the full number of matches. Slot and gender are
// taken from the clothe itself.
int32_t GMDressing::IndexOfPart(const PartPool* list, const AvatarClothePart* clothe, int32_t set)
{
    if (!clothe)
        return 0;
    AvatarPartCursor* cursor = MakeCursor(list, clothe->slot, clothe->gender, nullptr, set);
    if (!cursor)
        return 0;
    int32_t count = 0;
    for (; !cursor->IsAtEnd(); cursor->Next())
        if (const AvatarDBEntry* e = cursor->Current(); e && cursor->Matches(*e)) {
            ++count;
            if (e == clothe)
                break;
        }
    delete cursor;
    return count;
}

// Picks the lowest owned colour among the first 16, or 0 with show-all. On failure it returns
// false and leaves the given colour unchanged.
bool GMDressing::ResetColour(const AvatarClothePart* clothe, uint8_t* colour)
{
    if (!colour)
        return false;
    if (showAll) {
        *colour = 0;
        return true;
    }
    for (int32_t c = 0; c < 16; ++c)
        if (clothe && clothe->IsColourOwned(c)) {
            *colour = uint8_t(c);
            return true;
        }
    return false;
}

bool GMDressing::CycleColour(const AvatarClothePart* clothe, uint8_t* colour, int32_t count)
{
    if (showAll)
        return AvatarCatalogScene::CycleColour(clothe, colour, count);
    if (!colour || !clothe || count <= 0 || !clothe->IsAnyColourOwned())
        return false;
    // Starts after the current colour and wraps round. With four colours and colour 2 it tries 3,
    // 0, 1 and then 2 itself, so a clothe whose only owned colour is the current one returns true
    // without a change.
    for (int32_t step = 1; step <= count; ++step) {
        const int32_t c = (*colour + step) % count;
        if (clothe->IsColourOwned(c)) {
            *colour = uint8_t(c);
            return true;
        }
    }
    return false;
}

// Tells the movie whether a colour change makes sense. The number of colours comes from the worn
// clothe and ownership from the selected one, looking at 16 colours at most.
void GMDressing::RefreshChangeColour()
{
    if (!player)
        return;
    const int32_t kind = GetCurrentCategory();
    const AvatarClothePart* selected = kind != kNoKind ? GetSelectedClothe(kind) : nullptr;
    if (!selected || !avatar)
        return;
    const AvatarClothePart* worn = WornClothe(AvatarWornSet(*avatar), kind);
    const int32_t n = worn ? worn->GetColourCount() : 0;
    int32_t owned = 0;
    for (int32_t c = 0; c < n && c < 16; ++c)
        owned += DrsOwned(selected, c, showAll) ? 1 : 0;
    // A single owned colour leaves no alternative, so at least two are needed.
    player->SetVariableInt("/:IsChangeColor", owned > 1 ? 1 : 0);
}

// Adds the body part cursors and the gauges to what the catalogue synchronises. A null target
// gives gender -1, which AdoptGender rejects, so the current cursors stay as they are.
void GMDressing::SyncCursors(EntityAvatar* target)
{
    AvatarCatalogScene::SyncCursors(target);
    const int32_t gender = target ? AvatarGender(*target) : -1;
    AdoptGender(target, gender);
    InitGauges(target, gender);
}

// When the look on show differs from the saved one, the saved look is applied to the second avatar
// and an exchange is requested; Draw performs it once loading is over. With no difference only the
// counts are refreshed.
void GMDressing::RefreshCounts()
{
    const int32_t set = GetClothesSet();
    if (!avatar || !gpAvatar) {
        RefreshItemCounts();
        return;
    }
    AvatarConfiguration current;
    gpAvatar->GetConfiguration(*avatar, current);
    const AvatarConfiguration& saved = PlayerAvatarConfiguration();
    // The worn set is compared as well, since the same configuration can be shown in the other
    // set.
    if (current.Equals(saved) && set == AvatarWornSet(*avatar)) {
        RefreshItemCounts();
        return;
    }
    if (avatarB)
        gpAvatar->ApplyConfiguration(*avatarB, saved, set, true, true);
    RefreshItemCounts();
    swapPending = true;
}

// Selects the cursors of one gender, then moves them to the parts the avatar wears, so that next
// and previous continue from what is visible.
void GMDressing::AdoptGender(EntityAvatar* target, int32_t gender)
{
    if (gender != 0 && gender != 1)
        return;
    for (int32_t group = 0; group < 4; ++group)
        partCursors[group * 3 + 2] = partCursors[group * 3 + gender];
    if (!target || !target->renderObject || !gpAvatar)
        return;
    const PooledAvatarEntry* e = target->renderObject;
    const int32_t set = AvatarWornSet(*target);
    // The set is used as an array index below, and only 0 and 1 are valid there.
    if (set == 0 || set == 1)
        for (int32_t kind = 0; kind < 3; ++kind) {
            const AvatarClothePart* c = gpAvatar->FindClothe(e->clotheIds[set][kind]);
            AvatarPartCursor* cursor = partCursors[kind * 3 + 2];
            // A clothe of the wrong gender or slot cannot be found by this cursor. Vehicle value 2
            // is accepted for both sets; any other value must equal the set.
            if (!cursor || !c || c->gender != gender || c->slot != kind || (c->vehicle != set && c->vehicle != 2))
                continue;
            // The wrapping cursor has no end to stop at, so a plain cursor first counts the
            // entries. That number limits the search when the worn clothe is not among them.
            AvatarOwnedClotheCursor owned(gpAvatar->parts.clothes, gender, kind, set);
            int32_t steps = 0;
            for (owned.Reset(); owned.first >= 0 && !owned.IsAtEnd(); owned.Next())
                ++steps;
            cursor->Reset();
            for (int32_t i = 0; i < steps && cursor->Current() != c; ++i)
                cursor->Next();
        }
    AvatarPartCursor* eyes = partCursors[kEyes * 3 + 2];
    if (eyes && e->eye && e->eye->gender == gender) {
        // The same limit for eyes: entries of this gender are counted first, because the eye
        // cursor wraps as well.
        int32_t count = 0;
        const PartPool& list = gpAvatar->parts.eyes;
        for (int32_t i = 0; i < list.Count(); ++i)
            count += list.At(i) && list.At(i)->gender == gender ? 1 : 0;
        eyes->Reset();
        for (int32_t i = 0; i < count && eyes->Current() != e->eye; ++i)
            eyes->Next();
    }
}

// Gives the gauges their ranges and binds them to the movie with the avatar's present values, so
// that opening a slider does not alter the look.
void GMDressing::InitGauges(EntityAvatar* target, int32_t gender)
{
    if (!target)
        return;
    const PooledAvatarEntry* e = target->renderObject;
    if (e && e->skin) {
        FlashGauge& skin = gauges[kSkin];
        skin.SetRange(0.0f, 19.0f);
        skin.SetEnabled(true);
        // Removes the woman's id offset, so that both genders use the same 0 to 19 scale.
        // UpdateGauges adds it again.
        skin.Bind(player, "/:AV_Skin", 0, float(e->skin->id - (gender == 1 ? kWomanSkinOffset : 0)));
    }
    struct TintRow {
        int32_t gauge;
        int32_t kind;
        const char* variable;
    };
    // Ties a gauge to its clothes slot and movie variable; the slot numbers are the same as in
    // UpdateGauges.
    static constexpr TintRow kTints[3] = {
        {kHairTint, 0, "/:AV_HairTint"}, {kPilosityTint, 1, "/:AV_PiloTint"}, {kEyebrowTint, 2, "/:AV_EyebrowTint"}};
    const int32_t set = AvatarWornSet(*target);
    for (const TintRow& row : kTints) {
        const AvatarClothePart* worn = WornClothe(set, row.kind);
        const int32_t n = worn ? worn->GetColourCount() : 0;
        FlashGauge& gauge = gauges[row.gauge];
        // With one colour or none the range is 0 to 1, because n - 1 would give it no width. Four
        // colours give 0 to 3.
        gauge.SetRange(0.0f, n < 2 ? 1.0f : float(n - 1));
        gauge.SetEnabled(true);
        const float value = e && (set == 0 || set == 1) ? float(e->clotheColours[set][row.kind]) : 0.0f;
        gauge.Bind(player, row.variable, 0, value);
    }
    for (int32_t i = 0; i < kFaceGauges; ++i) {
        FlashGauge& gauge = faceGauges[i];
        gauge.SetRange(0.0f, 15.0f);
        gauge.step = 8.0f;
        // Only the low byte is shown: a stored 0x010C starts the slider at 12.
        gauge.Bind(player, kFaceSliders[i].variable, 0, float(target->faceValues[i] & 0xFF));
    }
}

// Handles three messages per body part. Next and previous move the cursor, and the third only
// requests the current part again and refreshes its name.
void GMDressing::ChangeBodyPart(uint32_t message, uint32_t nextCode, uint32_t previousCode, int32_t kind,
                                AvatarPartCursor* cursor, FlashGauge& tint, const char* slider, const char* variable)
{
    PooledAvatarEntry* e = avatar ? avatar->renderObject : nullptr;
    // Without a cursor this gender has no part of that kind, so whatever the slot holds is
    // released.
    if (!cursor) {
        if (e)
            e->clothes[kind].Release();
        return;
    }
    if (message == nextCode || message == previousCode) {
        // The tint index belongs to the part being left, so it returns to 0 before the cursor
        // moves. UpdateTint sets the real range later from the colours of the worn part.
        tint.SetRange(0.0f, 1.0f);
        tint.SetValue(0.0f);
        tint.Update(0.0f);
        const float range = tint.maximum - tint.minimum;
        // Maps the tint to slider frames 0 to 15, so the value 0 set above gives frame 0. The
        // range test avoids a division by zero.
        const float t = range != 0.0f ? std::clamp((tint.value - tint.minimum) / range, 0.0f, 1.0f) : 0.0f;
        if (player)
            player->GotoFrame(int32_t(std::floor(15.0f * t)), slider, false);
        if (message == nextCode)
            cursor->Next();
        else
            cursor->Previous();
    }
    const AvatarClothePart* clothe = DrsClothe(cursor);
    if (e && clothe && avatar)
        e->RequestClothe(clothe, int32_t(tint.value), AvatarWornSet(*avatar), false, false);
    const char* name = clothe ? clothe->GetDisplayName() : nullptr;
    if (player) {
        // The same name goes to the common label and to the variable of this body part; a part
        // without a name clears both.
        player->SetVariableString("/:Nametemp", name ? name : "");
        player->SetVariableString(variable, name ? name : "");
    }
}

void GMDressing::Undo()
{
    if (!avatar || !gpAvatar)
        return;
    AvatarConfiguration current;
    gpAvatar->GetConfiguration(*avatar, current);
    const AvatarConfiguration& saved = PlayerAvatarConfiguration();
    const int32_t set = GetClothesSet();
    // Nothing to undo when both the look and the worn set already match the saved state.
    if (current.Equals(saved) && set == AvatarWornSet(*avatar))
        return;
    gpAvatar->SetSkin(*avatar, saved);
    gpAvatar->SetEyes(*avatar, saved);
    // Saved values are limited to 15, the top of the face gauges.
    for (int32_t i = 0; i < AvatarConfiguration::kFaceParams; ++i)
        avatar->faceValues[i] = std::min<uint16_t>(saved.faceParam[i], 15);
    avatar->faceDirty = true;
    PooledAvatarEntry* e = avatar->renderObject;
    if (e) {
        e->CopyConfigurationClothes(saved);
        const int32_t gender = AvatarGender(*avatar);
        for (int32_t kind = 0; kind < 3; ++kind) {
            // Released before the check below, so a slot whose saved clothe is unknown or does not
            // fit the avatar's gender ends up empty instead of keeping the piece tried on.
            e->clothes[kind].Release();
            const AvatarClothePart* c = gpAvatar->FindClothe(saved.clotheId[set][kind]);
            if (c && c->slot == kind && c->gender == gender)
                e->RequestClothe(c, saved.color[set][kind], set, false, true);
        }
    }
    // The gauges and cursors still hold the rejected choices until this call.
    SyncCursors(avatar);
}

// ---- messages

bool GMDressing::OnFlashMessage(uint32_t message, FlashPlayer* movie)
{
    // The catalogue sees the message first, and its result is ignored. The value returned here
    // only tells whether this class recognised the code.
    AvatarCatalogScene::OnFlashMessage(message, movie);
    // The array reference accepts only literals of four characters plus the terminator, so a code
    // of the wrong length does not compile.
    const auto is = [message](const char(&code)[5]) { return message == FlashCode(code); };
    if (is("noga")) {
        if (player)
            player->SetVariableInt("/:IsGaugeOff", 0);
        // This is where the gauge flags are lowered, all together; selecting another gauge does
        // not lower them.
        std::fill(std::begin(gaugeActive), std::end(gaugeActive), false);
        activeFaceGauge = nullptr;
    } else if (is("neeb") || is("preb") || is("goeb")) {
        ChangeBodyPart(message, FlashCode("neeb"), FlashCode("preb"), 2, CurrentPartCursor(kEyebrows),
                       gauges[kEyebrowTint], "popup/gauge_4/slider", "/:EbShape");
    } else if (is("nehc") || is("prhc") || is("gohc")) {
        ChangeBodyPart(message, FlashCode("nehc"), FlashCode("prhc"), 0, CurrentPartCursor(kHair),
                       gauges[kHairTint], "popup/gauge_2/slider", "/:Haircut");
    } else if (is("nepi") || is("prpi") || is("gopi")) {
        ChangeBodyPart(message, FlashCode("nepi"), FlashCode("prpi"), 1, CurrentPartCursor(kPilosity),
                       gauges[kPilosityTint], "popup/gauge_2/slider", "/:Pilosity");
    } else if (is("neec") || is("prec") || is("goec")) {
        // "goec" moves nothing and only applies and names the current eyes again.
        if (AvatarPartCursor* eyes = CurrentPartCursor(kEyes)) {
            if (is("neec"))
                eyes->Next();
            else if (is("prec"))
                eyes->Previous();
            const auto* eye = static_cast<const AvatarEyePart*>(eyes->Current());
            if (avatar && avatar->renderObject && eye) {
                avatar->renderObject->eye = eye;
                avatar->renderObject->ApplyEyes();
            }
            const char* text = nullptr;
            if (gpDatabase)
                text = gpDatabase->GetString(11, eye ? eye->nameId : 9098334);
            if (!text && gpDatabase)
                text = gpDatabase->GetString(11, 9098334);
            if (player) {
                player->SetVariableString("/:Nametemp", text ? text : "");
                player->SetVariableString("/:EyesColor", text ? text : "");
            }
        }
    } else if (is("came")) {
        if (intro)
            intro->Stop(true);
        char name[64] = {};
        if (player)
            player->GetVariableText("/:WhatCam", name, sizeof name);
        // The name is kept, so that PlaceNamedCamera uses the newly chosen camera the next time it
        // runs.
        std::snprintf(cameraName, sizeof cameraName, "%s", name);
        // The head close-up uses its own poses and the look-at layer, and turns the heel layer
        // off; other cameras do the opposite. Both avatars are changed so that an exchange keeps
        // the same behaviour.
        const bool head = std::strcmp(cameraName, "C_head") == 0;
        for (AvatarPoseLayer* pose : {&poseLayerA, &poseLayerB}) {
            pose->closeUp = head ? 1 : 0;
            pose->ChoosePose();
        }
        for (AvatarLookAtLayer* look : {&lookAtLayerA, &lookAtLayerB}) {
            if (head)
                look->Enable();
            else
                look->Disable();
        }
        for (AvatarHeelLayer* heel : {&heelLayer, &heelLayerB}) {
            if (head)
                heel->Disable();
            else
                heel->Enable();
        }
    } else if (is("drin") || is("neit") || is("prit")) {
        lookAtLayerA.Disable();
    } else if (is("hati") || is("ebti") || is("piti") || is("skin")) {
        gaugeActive[is("hati") ? kHairTint : is("ebti") ? kEyebrowTint : is("piti") ? kPilosityTint : kSkin] = true;
    } else if (is("chop")) {
        // The gear choice is copied from the movie before the configuration is stored, so it is on
        // the avatar when that is read.
        if (avatar && avatar->renderObject && player)
            avatar->renderObject->motoClothes = player->GetVariableInt("/:IsBikeGear") != 0;
        if (avatar && gpAvatar)
            gpAvatar->StorePlayerConfiguration(*avatar);
    } else if (is("goop")) {
        WriteIsBikeGear();
    } else if (is("crou")) {
        Undo();
    } else if (is("avou")) {
        Exit();
        if (gpEngineInstance)
            gpEngineInstance->RequestGameMode(GM_LIVING);
    } else if (is("crav")) {
        // Storing comes before the save request, so the save works on the new look.
        if (avatar && gpAvatar)
            gpAvatar->StorePlayerConfiguration(*avatar);
        MechanismRequestSave(1);
    } else {
        // Remaining codes are compared with the face slider table. The former gauge is disabled
        // before the new one is enabled; in the reverse order, choosing the same slider twice
        // would leave it disabled.
        for (int32_t i = 0; i < kFaceGauges; ++i)
            if (message == DrsCode(kFaceSliders[i].message)) {
                if (activeFaceGauge)
                    activeFaceGauge->SetEnabled(false);
                activeFaceGauge = &faceGauges[i];
                activeFaceGauge->SetEnabled(true);
                return true;
            }
        return false;
    }
    return true;
}

// ---- debug panel

void GMDressing::ApplyDebugConfiguration(const AvatarConfiguration& configuration)
{
    if (!avatar || !gpAvatar)
        return;
    // The configuration may change the gender, so the movie flag, cursors and item counts are
    // refreshed after it, in that order.
    gpAvatar->ApplyConfiguration(*avatar, configuration, GetClothesSet(), false, true);
    WriteIsWoman();
    SyncCursors(avatar);
    RefreshItemCounts();
}

void GMDressing::DrawDebugMenu(float)
{
    // MakeCursor chooses the cursor type from showAll when it creates one, so existing cursors
    // must be destroyed and built again for the switch to take effect.
    if (ImGui::Checkbox("Show all clothes", &showAll)) {
        DestroyCursors();
        BuildCursors();
        SyncCursors(avatar);
        RefreshItemCounts();
    }
    if (ImGui::Checkbox("Disable face morph", &GSAvatar::faceMorphsDisabled)) {
        // Both faces are rebuilt with the switch.
        for (EntityAvatar* a : {avatar, avatarB})
            if (a)
                a->faceDirty = true;
    }
    ImGui::Separator();
    ImGui::TextUnformatted("Avatar configuration");
    // The names are read once and kept. While the list is empty the attempt is repeated on each
    // draw, so a bank that loads later is still picked up.
    if (configurationNames.empty() && gpAvatar)
        for (int32_t n = 0; n < gpAvatar->GetPnjConfigurationCount(); ++n) {
            std::string name;
            AvatarConfiguration unused;
            gpAvatar->GetPnjConfiguration(n, name, unused);
            // Keeps what follows the last slash of either kind, so "a/b/c.avt" becomes "c.avt". If
            // nothing follows it, the entry's number serves as the name.
            const size_t cut = name.find_last_of("\\/");
            std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
            configurationNames.push_back(base.empty() ? std::to_string(n) : base);
        }
    if (configurationNames.empty()) {
        ImGui::TextUnformatted("PNJ.bnk is not loaded");
        return;
    }
    // The list holds at least one name here because of the return above, so the upper bound is
    // never negative.
    configurationIndex = std::clamp(configurationIndex, 0, int32_t(configurationNames.size()) - 1);
    if (ImGui::BeginCombo("PNJ config (.avt)", configurationNames[size_t(configurationIndex)].c_str())) {
        // Choosing a name only moves the index; the avatar changes when a button is pressed.
        for (int32_t i = 0; i < int32_t(configurationNames.size()); ++i)
            if (ImGui::Selectable(configurationNames[size_t(i)].c_str(), i == configurationIndex))
                configurationIndex = i;
        ImGui::EndCombo();
    }
    const auto apply = [this](int32_t n) {
        std::string name;
        AvatarConfiguration configuration;
        if (gpAvatar && gpAvatar->GetPnjConfiguration(n, name, configuration))
            ApplyDebugConfiguration(configuration);
    };
    if (ImGui::Button("Apply to player"))
        apply(configurationIndex);
    ImGui::SameLine();
    // Prev and Next move the index and apply it at once. Both stop at the ends of the list without
    // wrapping.
    if (ImGui::Button("Prev") && configurationIndex > 0)
        apply(--configurationIndex);
    ImGui::SameLine();
    if (ImGui::Button("Next") && configurationIndex + 1 < int32_t(configurationNames.size()))
        apply(++configurationIndex);
    ImGui::SameLine();
    // Shows the saved look again without going through the configuration list, so the chosen index
    // stays as it was.
    if (ImGui::Button("Restore saved"))
        ApplyDebugConfiguration(PlayerAvatarConfiguration());
}
