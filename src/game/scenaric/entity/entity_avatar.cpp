/*
 * Animates, lights, draws and fades a dressed character whose body and clothes live in a pooled
 * render object instead of the actor's model. Update picks the level of detail, rebinds the
 * skeleton and refreshes the layers if the render object changed, lets the actor code advance the
 * animation, then passes skin, placement and head matrix to the render object. Draw computes the
 * light and chooses full or low detail. The cinematic methods share the animation layer 0, the
 * show count and the avatar mode, which the end and stop handlers wind back. Many steps do nothing
 * without a render object or the avatar service.
 */
#include "game/scenaric/entity/entity_avatar.h"

#include "core/logger.h"
#include "core/name_hash.h"
#include "game/avatar/avatar_layers.h"
#include "game/avatar/gs_avatar.h"
#include "game/cinematic/cin_res_collection.h"
#include "game/cinematic/cinematic_voice_emitter.h"
#include "game/scenaric/entity/avatar_light_factors.h"
#include "game/scenaric/entity/entity_cinematic.h"
#include "game/scenaric/entity/entity_data.h"
#include "game/scenaric/entity/entity_driver.h"
#include "game/scenaric/entity/entity_avatar_passenger.h"
#include "game/scenaric/entity/entity_node.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/vehicle/car_state.h"
#include "game/vehicle/mng_car_alpha.h"
#include "render/animation/anim_set.h"
#include "render/animation/anim_skeleton.h"
#include "render/camera/camera.h"
#include "render/camera/gs_camera.h"
#include "render/gs_render.h"
#include "render/mng_reflection.h"
#include "render/mng_shadow.h"
#include "render/render_2dm.h"
#include "world/gs_pedestrians.h"
#include "world/gs_world.h"
#include "world/gs_world_streaming.h"
#include "world/weather/gs_weather.h"

#include <algorithm>
#include <cmath>
#include <cstring>

float EntityAvatar::defaultLimits[3] = {150.0f, 10.0f, 0.0f};

namespace {

// Null selects the camera of the camera service.
AvatarViewCameraSource gAvatarCameraSource = nullptr;

bool AvatarServiceCamera(AvatarViewCamera* out)
{
    Camera* camera = gpCamera ? gpCamera->GetActiveCamera() : nullptr;
    if (!camera)
        return false;
    out->valid = true;
    out->camera = camera;
    // A game camera knows its absolute and its origin-relative position. Any other camera offers a
    // single position, which then serves for both.
    if (auto* game = dynamic_cast<CameraGame*>(camera)) {
        out->position = game->position;
        out->relativePosition = game->relPosition;
        out->viewFlags = game->showFlags;
        out->kind = game->type;
    } else {
        out->position = camera->world.row[3];
        out->relativePosition = camera->world.row[3];
    }
    return true;
}

// The materials of every object of the render object (parts, body, impostor, belt).
template <typename F>
void ForEachAvatarMaterial(PooledAvatarEntry& e, F&& visit)
{
    for (int32_t n = 0; n < 12; ++n)
        e.Object(n)->ForEachMaterial([&](Material* m, uint64_t) { visit(m); });
}

// The camera position this entity measures from.
Vec4 AvatarCameraPoint(const AvatarViewCamera& camera, bool relative)
{
    return relative ? camera.relativePosition : camera.position;
}

// The product a * b with components in the order x, y, z, w. The output must not be one of the
// inputs, because it is written while they are still being read.
void AvatarQuaternionMultiply(float out[4], const float a[4], const float b[4])
{
    out[0] = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
    out[1] = a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0];
    out[2] = a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3];
    out[3] = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
}

// Blends from the identity to q by w and normalises. A half turn (0, 0, 1, 0) at w 0.5 gives (0,
// 0, 0.5, 0.5), normalised to about (0, 0, 0.707, 0.707), a quarter turn. A zero length falls back
// to the identity.
void QuaternionNlerpFromIdentity(float out[4], const float q[4], float w)
{
    float r[4] = {q[0] * w, q[1] * w, q[2] * w, 1.0f + (q[3] - 1.0f) * w};
    const float n = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
    for (int i = 0; i < 4; ++i)
        out[i] = n > 0.0f ? r[i] / n : (i == 3 ? 1.0f : 0.0f);
}

} // namespace

void SetAvatarViewCameraSource(AvatarViewCameraSource source)
{
    gAvatarCameraSource = source;
}

AvatarViewCamera GetAvatarViewCamera()
{
    AvatarViewCamera camera;
    const AvatarViewCameraSource source = gAvatarCameraSource ? gAvatarCameraSource : &AvatarServiceCamera;
    // A source that reports failure may have filled in some fields, so the validity is withdrawn
    // here.
    if (!source(&camera))
        camera.valid = false;
    return camera;
}

AvatarModeHooks& GetAvatarModeHooks()
{
    // One set of hooks for the whole program, handed out by reference so that callers can install
    // theirs.
    static AvatarModeHooks hooks;
    return hooks;
}

EntityAvatar::EntityAvatar()
{
    lightPreset = gAvatarLightFactors.outCar;
    std::copy(limits, limits + 3, defaultLimits);
}

EntityAvatar::~EntityAvatar()
{
    morphPose.Release();
    // The layer code works on avatars from outside, so it has to drop this one before its memory
    // goes.
    AvatarLayers::Forget(*this);
}

bool EntityAvatar::OnCinematicMessage(const CinematicMessage& message)
{
    // The length is tested before the code is read from the text. The message just lets go of the
    // emitter, so later head movements no longer carry it along.
    if (message.text && std::strlen(message.text) >= 4 && CinematicCode(message.text) == CinematicCode("plvo")) {
        voiceEmitter = nullptr;
        return true;
    }
    return EntityActor::OnCinematicMessage(message);
}

void EntityAvatar::OnCinematicStart(const CinematicPose& pose, CinResCollection* collection)
{
    EntityActor::OnCinematicStart(pose, collection);
    // With an avatar mode set, the driver and the layers are left as they are.
    if (avatarMode)
        return;
    if (EntityDriver* driver = AsDriver())
        driver->ResetForCinematic();
    AvatarLayers::Refresh(*this);
}

void EntityAvatar::ApplyCinematicPose(const CinematicPose& pose, CinResCollection* collection)
{
    EntityDriver* driver = AsDriver();
    const CarState* playerCar = gpScenaric ? gpScenaric->localPlayer.carState : nullptr;
    // Holds for a driver at the wheel of the very car the local player owns; two null cars do not
    // count as a match.
    const bool drivesPlayerCar = driver && driver->driving && driver->carState && driver->carState == playerCar;
    if (drivesPlayerCar) {
        // The car places its driver: only the visibility follows the clip.
        SetVisible(pose.visible);
    } else {
        EntityActor::ApplyCinematicPose(pose, collection);
    }
    // A driver whose posture a cinematic does not hold keeps driving: the clip's time only.
    // Everyone else is animated by the clip.
    if (driver && !driver->held) {
        // Layer 0 is the one the clip's time goes to, and it may not exist yet.
        if (animPlayer.FindLayer(0))
            animPlayer.Seek(0, pose.phaseA, false);
    } else if (collection) {
        collection->ApplyAnimation(*this, pose);
    }
    // From here on the camera-side effects of the player's driver are handled; other kinds and
    // previews must not move streaming or shadows.
    if (kind != kKindPlayerDriver || !collection || collection->IsPreview())
        return;
    // The player's driver carries the stream position and the shadow focus. The world takes
    // the position only while its flags accept stream positions.
    if (collection->IsStreamAnchored() && gpWorld) {
        // Starts from the floating origin. Off the player's car the avatar's own offset is added;
        // in it the origin alone is used.
        Vec4 at = WorldOrigin();
        if (!drivesPlayerCar) {
            at.x += world.row[3].x;
            at.y += world.row[3].y;
            at.z += world.row[3].z;
        }
        at.w = 1.0f;
        gpWorld->SetStreamPosition(&at);
    }
    if (!gpMngShadow)
        return;
    if (driver && driver->driving) {
        // Driving, it leaves the focus to its car.
        collection->NoteAvatarShadowFocus(false);
        return;
    }
    // The shadow focus is wanted in absolute coordinates, so a relative avatar adds the origin.
    Vec4 focus = Position();
    if (IsRelative()) {
        const Vec4 origin = WorldOrigin();
        focus = {focus.x + origin.x, focus.y + origin.y, focus.z + origin.z, 1.0f};
    }
    gpMngShadow->focusOverride = focus;
    gpMngShadow->SetFlag(MngShadow::kFlagFocusOverride, true);
    // Tells the collection that the focus is now overridden; the driving case above reports the
    // opposite.
    collection->NoteAvatarShadowFocus(true);
}

bool EntityAvatar::IsCinematicReady() const
{
    // Without a render object, or while it is in another load state, the answer is no.
    return renderObject && renderObject->GetLoadState() == RenderAvatarBase::kShown;
}

void EntityAvatar::Instantiate()
{
    // The node only: the placement comes from whoever holds the avatar.
    if (entityNode)
        entityNode->Bind(this);
}

void EntityAvatar::Deactivate()
{
    // Goes past the actor's version to the entity's, so the model and the animation binding stay
    // in place.
    Entity::Deactivate();
}

// Turns the scaled camera distance into a level. With limits 150, 10 and 0, a distance of 200 is
// hidden, 40 draws the impostor and 4 the full avatar. At or below the third limit, and without a
// valid camera, it is hidden.
uint32_t EntityAvatar::ComputeLod()
{
    const AvatarViewCamera camera = GetAvatarViewCamera();
    if (!camera.valid)
        return kLodHidden;
    // Both points must be in the same frame, so a relative avatar is measured against the camera's
    // relative position.
    const Vec4 d = Position() - AvatarCameraPoint(camera, IsRelative());
    // A scale above 1 makes the avatar count as farther away: 60 units at scale 2 are judged as
    // 120.
    const float distance = std::sqrt(Dot3(d, d)) * camera.lodScale;
    if (distance > limits[0])
        return kLodHidden;
    if (distance > limits[1])
        return kLodImpostor;
    if (distance > limits[2])
        return kLodFull;
    return kLodHidden;
}

void EntityAvatar::Update(void* context, float dt, double time)
{
    lod = ComputeLod();
    // A hidden avatar skips the actor update too, so its animation gathers no time until it comes
    // back into range.
    if (lod != kLodHidden) {
        if (renderObject) {
            // The skeleton belongs to the body and can change with it. Binding comes first because
            // the layers, the face and the animation below work on the bound skeleton. The size
            // test keeps the unsigned subtraction from wrapping.
            if (renderObject->body.skeleton != boundSkeletonData)
                BindSkeleton(renderObject->body.skeleton,
                             renderObject->skeletonDescriptionSize > 32 ? renderObject->skeletonDescriptionSize - 32 : 0);
            // The first pass counts as a change whatever the value is, since there is nothing yet
            // to compare it with.
            if (!clothesSerialSeen || renderObject->changeBit != clothesSerial) {
                clothesSerialSeen = true;
                clothesSerial = renderObject->changeBit;
                OnClothesChanged();
            }
            // The layers and the face pose are set up before the actor update evaluates the
            // animation, so they show in the same frame.
            AvatarLayers::Update(*this, dt);
            if (faceDirty)
                ApplyFaceMorphs();
        }
        EntityActor::Update(context, dt, time);
        if (renderObject) {
            static_assert(sizeof(AnimMatrix) == sizeof(Matrix44));
            // The matrices are handed over after the animation step; earlier they would be one
            // step old. Without bones the avatar service's stock pose is used.
            if (animPlayer.BoneCount() > 0)
                renderObject->SetSkinMatrices(reinterpret_cast<const Matrix44*>(animPlayer.SkinMatrices()),
                                              uint32_t(animPlayer.BoneCount()));
            else if (gpAvatar)
                renderObject->SetSkinMatrices(gpAvatar->lodPoses[0], GSAvatar::kLodBones);
        }
        PushTransformToModel();
        if (renderObject && IsAnimationBound()) {
            float head[16];
            animPlayer.GetBoneTransform(head, -1, headBone);
            Matrix44 m;
            std::memcpy(m.Data(), head, sizeof head);
            // Without a head bone the identity is used, which puts the head matrix at the avatar's
            // own transform.
            if (headBone < 0)
                m = Matrix44{};
            SetHeadMatrix(MatrixMultiply(m, world));
        }
        AvatarLayers::AfterAnimation(*this);
        if (IsShown() && !firstPersonHidden && renderObject)
            renderObject->AddShadowCasters(shadowProxy != 0, shadowStrength);
    }
    // Outside the range test, so that a hidden avatar still gives its fade slot back or takes one.
    if (gpMngCarAlpha && renderObject)
        UpdateCarAlpha();
}

bool EntityAvatar::Draw(RenderScene* scene)
{
    // Without a render object the avatar draws like a plain actor.
    if (!renderObject)
        return EntityActor::Draw(scene);
    // Reports true although nothing is drawn.
    if (showCount <= 0 || !IsVisible())
        return true;
    // Has to come first: the parameters below use the light intensity it computes.
    ComputeLighting();
    if (lightPreset) {
        // Three of the preset's factors go in as their complement, so 0.25 is passed as 0.75, and
        // the intensity is halved.
        const float l[6] = {lightPreset[1], lightPreset[2], 1.0f - lightPreset[3], 1.0f - lightPreset[4],
                            1.0f - lightPreset[5], lightIntensity * 0.5f};
        renderObject->SetLightParameters(l);
    }
    // Repeated at each draw because SetHeadVisible can have hidden the helmet.
    if (wearHelmet)
        renderObject->clothes[kPartHelmet].SetVisible(true);
    if (lod == kLodFull) {
        renderObject->DrawFull(scene);
        // A shiny floor mirrors the avatar too.
        if (gpMngReflection)
            if (RenderScene* reflected = gpMngReflection->GetScene())
                renderObject->DrawFull(reflected);
    } else if (lod == kLodImpostor) {
        renderObject->DrawLowDetail(scene);
    }
    return true;
}

void EntityAvatar::CopyTo(Entity& copy) const
{
    EntityActor::CopyTo(copy);
    auto* avatar = dynamic_cast<EntityAvatar*>(&copy);
    if (!avatar)
        return;
    // Moves the copy before it has a render object; the transform reaches that object with a later
    // push, such as the one in Update.
    avatar->SetTransform(world, true);
    if (!gpAvatar)
        return;
    PooledAvatarEntry* e = gpAvatar->pool.Acquire();
    // With no pool entry available the copy stays without a render object and draws as a plain
    // actor.
    if (!e)
        return;
    e->Activate();
    // A pool entry can still carry the state of an earlier wearer, so the outfit mark and the
    // helmet are reset.
    e->wornSet = PooledAvatarEntry::kWornNone;
    if (e->clothes[kPartHelmet].IsVisible())
        e->clothes[kPartHelmet].SetVisible(false);
    avatar->renderObject = e;
}

void EntityAvatar::DetachPhysics()
{
    // Must come before the render object is given up, since releasing the fade slot takes the
    // materials of that object off the list.
    OnCarAlphaReset();
    if (renderObject) {
        // The contents are released before the entry is marked as no longer in use, and the
        // pointer is cleared last so that the avatar does not touch it again.
        renderObject->ReleaseAll();
        renderObject->inUse = false;
        renderObject->active = false;
        renderObject = nullptr;
    }
    Entity::DetachPhysics();
}

void EntityAvatar::UpdateLightVariant()
{
    if (!renderObject || !gpAvatar) {
        variant = 0;
        return;
    }
    const AvatarDBEntry* body = renderObject->body.GetRecord();
    // Gender 1 gives variant 1; a missing body record or another value gives 0.
    variant = body && body->gender == 1 ? 1 : 0;
}

void EntityAvatar::PushTransformToModel()
{
    // Replaces the actor's version: the matrix goes to the render object, and the actor's light
    // flag is not touched because Draw computes the light anew. Absolute positions lose the
    // floating origin, so x 5000 with the origin at 4800 becomes 200.
    Matrix44 m = world;
    if (!IsRelative()) {
        const Vec4 origin = WorldOrigin();
        m.row[3] = {m.row[3].x - origin.x, m.row[3].y - origin.y, m.row[3].z - origin.z, 1.0f};
    }
    if (renderObject) {
        renderObject->SetWorldMatrix(m);
        // The materials that shade by the avatar's place on the ground read it from here.
        renderObject->SetParameterPosition(m.row[3].x, m.row[3].z);
    }
}

int32_t EntityAvatar::GetDrawListId()
{
    AvatarModeHooks& hooks = GetAvatarModeHooks();
    int32_t list = kListDefault;
    // The post effects' and the intro close-up's own lists are not taken (README, "What it
    // does not do yet").
    if (carAlphaSlot >= 0 && gpMngCarAlpha)
        list = gpMngCarAlpha->SetAlphaScene(list, carAlphaSlot);
    // Tested last, so the scene pass wins over the list the fade has chosen.
    if (hooks.scenePass && hooks.scenePass())
        list = kListScenePass;
    return list;
}

void EntityAvatar::SetHeadVisible(bool visible)
{
    // A call without a render object is dropped, not remembered, so the flag keeps matching what
    // was really applied.
    if (visible == headShown || !renderObject)
        return;
    headShown = visible;
    for (const char* group : {"HEAD", "EYES", "TEETH"})
        renderObject->ShowMaterials(ComputeNameKey(group), visible);
    for (int32_t part : {kPartHair, kPartPilosity, kPartEyebrows, kPartGlasses})
        renderObject->clothes[part].SetVisible(visible);
    // Hiding the head takes the helmet along. Showing it does not bring the helmet back; Draw does
    // that when one is worn.
    if (!visible)
        renderObject->clothes[kPartHelmet].SetVisible(false);
}

void EntityAvatar::GetCarAlphaParams(float out[4])
{
    out[0] = 0.0f;
    out[1] = 0.0f;
    out[2] = 1.0f;
    out[3] = 1.0f;
}

int32_t EntityAvatar::BindSkeleton(const uint8_t* skeletonData, size_t size)
{
    // The old binding and the face pose built for the old bones go before the skeleton pointer
    // changes underneath them.
    animPlayer.Unbind();
    animPlayer.SetAdditivePose(nullptr);
    skeleton = nullptr;
    if (skeletonData) {
        const AnimSkeleton* checked = AnimSkeleton::Check(skeletonData, size);
        uint16_t bones = 0;
        std::memcpy(&bones, skeletonData, 2);
        // Data that does not check out, or has no bones, leaves the avatar without a skeleton.
        if (checked && bones != 0) {
            skeleton = checked;
            animPlayer.Bind(&skeleton, &animation);
            animPlayer.SetLayerCount(10);
        }
    }
    SetAnimationBound(skeleton != nullptr);
    // Remembered even when the data was refused; otherwise Update would see a difference and bind
    // again in each frame.
    boundSkeletonData = skeletonData;
    boundSkeleton = skeleton;
    AvatarLayers::OnSkeletonBound(*this);
    // The bone index belongs to one skeleton, so the key is looked up again; -1 means there is no
    // head bone.
    headBone = skeleton ? FindBoneIndex(skeleton, headKey) : -1;
    return headBone;
}

void EntityAvatar::OnClothesChanged()
{
    AvatarLayers::Refresh(*this);
    // A slot is tied to the materials registered with it. If the avatar is still faded,
    // UpdateCarAlpha takes a slot afresh at the end of the same Update and registers the materials
    // now worn.
    ReleaseCarAlphaSlot();
    faceDirty = true;
}

void EntityAvatar::ApplyFaceMorphs()
{
    // Cleared at the start, so missing data below does not cause another attempt in every frame.
    faceDirty = false;
    animPlayer.SetAdditivePose(nullptr);
    if (!renderObject || !gpAvatar || !skeleton || GSAvatar::faceMorphsDisabled)
        return;
    const EntityAnmSet* faces = gpAvatar->faceAnimations;
    const AvatarDBEntry* body = renderObject->body.GetRecord();
    // Genders 0 and 1 have a face set, under entries 20 and 21; anything else becomes 2 and gets
    // no morphs.
    const int32_t gender = body ? (body->gender == 0 || body->gender == 1 ? body->gender : 2) : 2;
    const EntityAnmSet::Entry* entry = faces && gender < 2 ? faces->FindEntry(gender == 0 ? 20 : 21) : nullptr;
    const auto* set = entry ? static_cast<const AnimSet*>(entry->animationState) : nullptr;
    if (!set)
        return;
    std::vector<AnimEntry> morphs;
    set->CollectEntries(morphs);
    const uint32_t bones = skeleton->BoneCount();
    // The pose has one entry in front of the bones, so bone b sits at index b + 1. It starts as
    // the bind pose, and the morphs add to it.
    morphPose.entries.assign(bones + 1, AnimPoseEntry{});
    morphPose.markers.assign(bones + 1, 0.0f);
    for (uint32_t b = 0; b < bones; ++b)
        skeleton->BindPose(b, &morphPose.entries[b + 1]);
    AnimPose sample;
    sample.entries.resize(bones + 1);
    sample.markers.resize(bones + 1);
    // Limited by both the clips in the set and the stored face parameters.
    const size_t count = std::min<size_t>(morphs.size(), AvatarConfiguration::kFaceParams);
    for (size_t i = 0; i < count; ++i) {
        const AnimClip* clip = morphs[i].clip ? *morphs[i].clip : nullptr;
        const float o = clip ? morphs[i].weight : 0.0f;
        const float w = AvatarFaceMorphWeight(o, gpAvatar->faceRanges[gender][i][0], gpAvatar->faceRanges[gender][i][1],
                                              faceValues[i]);
        faceMorphWeights[i] = w;
        if (!clip)
            continue;
        // Reset for each clip, so that a bone the clip does not drive counts as unchanged and
        // keeps nothing from the previous clip.
        for (uint32_t b = 0; b < bones; ++b)
            skeleton->BindPose(b, &sample.entries[b + 1]);
        AnimPlayer::SampleClip(animPlayer, clip, sample, 0.0f);
        for (uint32_t b = 1; b <= bones; ++b) {
            AnimPoseEntry rest;
            skeleton->BindPose(b - 1, &rest);
            AnimPoseEntry& out = morphPose.entries[b];
            const AnimPoseEntry& s = sample.entries[b];
            for (int k = 0; k < 3; ++k) {
                // Adds the weighted difference from the rest pose: rest 1.0, sample 1.4 and weight
                // 0.5 add 0.2. Several morphs can thus act on one bone.
                out.translation[k] += w * (s.translation[k] - rest.translation[k]);
                out.scale[k] += w * (s.scale[k] - rest.scale[k]);
            }
            // For a unit quaternion the conjugate is the inverse, so delta is the turn from the
            // rest pose to the sample. It is scaled by the weight and applied after the turns
            // gathered so far.
            const float conjugate[4] = {-rest.rotation[0], -rest.rotation[1], -rest.rotation[2], rest.rotation[3]};
            float delta[4], scaled[4], turned[4];
            AvatarQuaternionMultiply(delta, conjugate, s.rotation);
            QuaternionNlerpFromIdentity(scaled, delta, w);
            AvatarQuaternionMultiply(turned, out.rotation, scaled);
            std::memcpy(out.rotation, turned, sizeof turned);
        }
    }
    // The player gets the address of the member, not a copy, so the pose must be detached before
    // it is rebuilt, as done above.
    animPlayer.SetAdditivePose(&morphPose);
}

// The parameter runs in sixteenths between minimum and maximum. With default 0.8 and range 0 to 1,
// parameter 8 gives 0.5 and a weight of 0.4; parameter 16 reaches 0.8, the default. A negative
// product also returns the default.
float AvatarFaceMorphWeight(float defaultWeight, float minimum, float maximum, uint32_t parameter)
{
    const float v = minimum + (maximum - minimum) * float(parameter) * 0.0625f;
    const float w = defaultWeight * v;
    return w < 0.0f || w >= defaultWeight ? defaultWeight : w;
}

void EntityAvatar::ComputeLighting()
{
    AvatarLightState neutral;
    const AvatarLightState& light = gpWeather ? gpWeather->GetAvatarLightState() : neutral;
    Vec4 colour{1, 1, 1, 1};
    // These kinds sample the light where they stand. The others keep white, whose luminance is 1.
    const bool probed = kind == kKindShopGirl || kind == kKindHitchHiker || kind == kKindConvoy ||
                        kind == kKindTransport || (kind == kKindPlayerDriver && gpScenaric && gpScenaric->inWorld);
    if (probed && gpWorld) {
        Vec4 at = Position();
        if (IsRelative())
            at = at + Vec4{WorldOrigin().x, WorldOrigin().y, WorldOrigin().z, 0.0f};
        Vec4 sampled;
        if (gpWorld->SampleLight(&sampled, at, 2))
            colour = sampled;
    }
    float luminance = 0.299f * colour.x + 0.587f * colour.y + 0.114f * colour.z;
    // The upper bound is raised to the lower one if needed, because std::clamp requires them in
    // order.
    luminance = std::clamp(luminance, light.minLuminance, std::max(light.minLuminance, light.maxLuminance));
    // Without a preset the factor is 0 and the three light colours come out black.
    const float factor = lightPreset ? lightPreset[0] : 0.0f;
    const Vec4* colours[3] = {&light.ambient, &light.sunAmbient, &light.sunDiffuse};
    Vec4 out[3];
    for (int i = 0; i < 3; ++i) {
        const float w = light.weights[i];
        // The weight decides how far the luminance dims a colour: weight 0.5 with luminance 0.6
        // gives 0.5 * 0.6 + 0.5 = 0.8 of it, before the preset factor.
        out[i] = (*colours[i] * (w * luminance) + *colours[i] * (1.0f - w)) * factor;
        out[i].w = 1.0f;
    }
    // After the first row: sun ambient, ambient, sun diffuse, then the sun direction.
    lightRows[1] = out[1];
    lightRows[2] = out[0];
    lightRows[3] = out[2];
    sunDirection = light.sunDirection;
    // With blend 0.5, luminance 0.6 and scale 2 this is (0.5 * -0.4 + 1) * 2 = 1.6. A blend of 0
    // leaves the scale alone.
    lightIntensity = (light.luminanceBlend * (luminance - 1.0f) + 1.0f) * light.lightScale;
    lightIntensity2 = 1.0f;
    if (renderObject) {
        renderObject->light.colour1 = lightRows[1];
        renderObject->light.colour2 = lightRows[2];
        renderObject->light.vector = sunDirection;
    }
}

void EntityAvatar::TakeInteriorLight(const VehicleBase& vehicle)
{
    const float factor = lightPreset ? lightPreset[0] : 0.0f;
    // The car's interior light record, which the weather fills with the car's own light.
    const RenderLight& light = vehicle.lights[VehicleBase::kLightInterior];
    const Vec4* colours[3] = {&light.colour0, &light.colour1, &light.colour2};
    // Fills the same rows as ComputeLighting, so whichever ran last counts. Here the colours keep
    // their order.
    for (int i = 0; i < 3; ++i) {
        lightRows[i + 1] = *colours[i] * factor;
        lightRows[i + 1].w = 1.0f;
    }
    sunDirection = light.vector;
    lightIntensity = vehicle.lightingScalars[0];
    lightIntensity2 = vehicle.lightingScalars[1];
}

void EntityAvatar::SetHeadMatrix(const Matrix44& matrix)
{
    // The helmet follows the head bone; the matrix is kept even without a render object.
    if (renderObject)
        renderObject->clothes[kPartHelmet].SetWorldMatrix(matrix);
    headMatrix = matrix;
    // The emitter is placed at the head with the floating origin added.
    if (voiceEmitter) {
        const Vec4 origin = WorldOrigin();
        const float at[3] = {matrix.row[3].x + origin.x, matrix.row[3].y + origin.y, matrix.row[3].z + origin.z};
        voiceEmitter->SetPosition(at);
    }
}

void EntityAvatar::RegisterMaterials(int32_t slot, bool on)
{
    if (!renderObject || !gpMngCarAlpha)
        return;
    ForEachAvatarMaterial(*renderObject, [&](Material* m) { gpMngCarAlpha->SetAlphaStencil(slot, m, on); });
}

void EntityAvatar::ReleaseCarAlphaSlot()
{
    if (carAlphaSlot < 0)
        return;
    // The materials are taken off while the slot still belongs to this avatar; the number is
    // forgotten last because both calls need it.
    RegisterMaterials(carAlphaSlot, false);
    if (gpMngCarAlpha)
        gpMngCarAlpha->ReleaseComp(carAlphaSlot);
    carAlphaSlot = -1;
}

void EntityAvatar::UpdateCarAlpha()
{
    MngCarAlpha* manager = gpMngCarAlpha;
    if (!manager)
        return;
    if (fadeAlpha >= 1.0f && carAlphaSlot >= 0)
        ReleaseCarAlphaSlot();
    if (fadeAlpha < 1.0f && carAlphaSlot < 0) {
        // A negative answer means no slot was given. The avatar then stays without one and asks
        // again at the next update.
        carAlphaSlot = manager->AcquireComp(this);
        if (carAlphaSlot >= 0)
            RegisterMaterials(carAlphaSlot, true);
    }
    // The values are written only into a slot that is in range and still names this avatar as its
    // owner.
    if (carAlphaSlot >= 0 && carAlphaSlot < kCarAlphaSlots && manager->GetComp(carAlphaSlot).owner == this) {
        CarAlphaComp& comp = manager->GetComp(carAlphaSlot);
        comp.alpha = fadeAlpha;
        GetCarAlphaParams(comp.rect);
        // Keeps both values above zero; the default of 1 passes unchanged.
        comp.rect[2] = std::max(comp.rect[2], 1e-5f);
        comp.rect[3] = std::max(comp.rect[3], 1e-5f);
    }
}

bool EntityAvatar::IsShown() const
{
    // Says nothing about distance or the visible bit, which Update and Draw test on their own.
    return renderObject && showCount > 0;
}

void EntityAvatar::OnCarAlphaReset()
{
    ReleaseCarAlphaSlot();
    // Full opacity, so that UpdateCarAlpha does not take a new slot straight away.
    fadeAlpha = 1.0f;
}

void EntityAvatar::ApplyConfiguration(const AvatarConfiguration& wanted, bool alternativeOutfit, bool collection)
{
    collectionOutfit = collection;
    const int32_t set = alternativeOutfit ? 1 : 0;
    // Without the avatar service there is nothing to dress.
    if (!gpAvatar)
        return;
    // An undressed avatar gets the whole configuration. A dressed one changes just its clothes,
    // and only when the other set is asked for; the same set again changes nothing, even with
    // different wishes.
    if (!renderObject || renderObject->wornSet == kNoClotheSet)
        gpAvatar->ApplyConfiguration(*this, wanted, set);
    else if (renderObject->wornSet != set) {
        clotheSet = set;
        gpAvatar->ApplyClothes(*this, wanted, set, false, false);
    }
    // The helmet belongs to the alternative outfit, and Draw reads this flag.
    wearHelmet = set == 1;
}

void EntityAvatar::SetEnvironmentMap(bool useLiveReflection, Render2DB* texture)
{
    if (!renderObject || !gpAvatar)
        return;
    renderObject->useLiveEnvironmentMap = useLiveReflection;
    renderObject->cubeMap = texture;
    // Applied after both fields are set, since it works from what the render object holds.
    renderObject->ApplyEnvironmentMap();
}

void EntityAvatar::AddLayer(AvatarLayer* layer)
{
    if (layer)
        AvatarLayers::Attach(*this, *layer);
}

void EntityAvatar::RemoveLayer(AvatarLayer* layer)
{
    if (layer)
        AvatarLayers::Detach(*layer);
}

bool EntityAvatar::SetVoiceEmitter(CinematicVoiceEmitter* emitter)
{
    // Null detaches the current emitter. The pointer is borrowed; message "plvo" and the end of a
    // cinematic clear it.
    voiceEmitter = emitter;
    if (emitter)
        emitter->PlayFrom(this);
    return true;
}

namespace {

void UnseatAfterCinematic(EntityAvatar& avatar)
{
    // Does nothing unless the avatar is a passenger sitting in a car.
    if (EntityAvatarPassenger* passenger = avatar.AsPassenger(); passenger && passenger->carState && gpScenaric)
        gpScenaric->UnseatPassenger(passenger->carState, passenger);
}

} // namespace

void EntityAvatar::OnCinematicEnd(bool stillReferenced, EntityCinematic* followUp)
{
    voiceEmitter = nullptr;
    if (kind == kKindPlayerDriver) {
        if (EntityDriver* driver = AsDriver())
            driver->ResumeDriving();
        // Still held by another cinematic, it stays driven by cinematics.
        if (stillReferenced) {
            // The mark stays so that the next cinematic finds the avatar still begun, and the
            // avatar mode is kept too.
            SetCinematicBegun(true);
        } else {
            if (animPlayer.FindLayer(0))
                animPlayer.ResetLayer(0);
            avatarMode = 0;
        }
        // Gives back one show request without going below zero.
        if (showCount > 0)
            --showCount;
    } else {
        // Other drivers leave their car, and the follow-up cinematic starts from this branch
        // alone.
        if (EntityDriver* driver = AsDriver(); driver && driver->carState)
            driver->carState->DetachDriver();
        if (followUp)
            followUp->Play(true);
    }
    UnseatAfterCinematic(*this);
    // Reached by all kinds, also by a player's driver another cinematic still holds.
    if (animPlayer.FindLayer(0))
        animPlayer.ResetLayer(0);
}

void EntityAvatar::OnCinematicStop()
{
    voiceEmitter = nullptr;
    // Other kinds just lose their voice emitter when a cinematic is stopped.
    if (kind != kKindPlayerDriver)
        return;
    if (EntityDriver* driver = AsDriver())
        driver->ResumeDriving();
    if (showCount > 0)
        --showCount;
    UnseatAfterCinematic(*this);
    if (!animPlayer.Layers().empty())
        animPlayer.ResetLayer(0);
    // Back to 0, so that the next OnCinematicStart resets the driver and the layers again.
    avatarMode = 0;
}

// The index of the first model with a value other than 0: values 0, 0, 7 give 2. The answer 0 can
// mean the first model, none found, an unknown gender or no pedestrian service.
int32_t FirstPedestrianModel(int32_t gender)
{
    if (!gpPedestrians || gender < 0 || uint32_t(gender) >= AvatarCommonBnk::kGroups)
        return 0;
    const AvatarCommonBnk& bank = gpPedestrians->GetBank();
    // The bank's own count is capped at the table size, so the loop stays inside it.
    const uint32_t count = std::min(bank.GetSceneCount(uint32_t(gender)), AvatarCommonBnk::kModels);
    for (uint32_t i = 0; i < count; ++i)
        if (bank.GetModelValue(uint32_t(gender), i) != 0)
            return int32_t(i);
    return 0;
}
