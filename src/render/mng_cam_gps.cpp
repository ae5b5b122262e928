/*
 * Drives the look of the map from the altitude and zoom state of the GPS camera. Init builds the
 * background and fade resources and saves the world values that Release puts back; Start adds the
 * weather blend steps and Stop removes them. Update does the per-frame work: streaming, scrolling,
 * heading, blur, sky and, through UpdateMapFade, the ocean record, clip plane and fade quad. Draw
 * then submits the space background and the earth model, using the scroll position and
 * spaceHeights that Update left. Without an active GPS camera, Update resets the effects it
 * controls and Draw does nothing.
 */
#include "render/mng_cam_gps.h"

#include "core/logger.h"
#include "core/matrix44.h"
#include "core/rand15.h"
#include "render/camera/camera_views.h"
#include "render/draw_list.h"
#include "render/hierarchy_node.h"
#include "render/material.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "render/render_weather.h"
#include "render/render_world_source.h"
#include "render/texture_device.h"
#include "render/vulkan/bitmap.h"
#include "world/gs_world_streaming.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

MngCamGPS* gpMngCamGPS = nullptr;

namespace {

constexpr float kGpsPi = 3.14159265f;
constexpr uint32_t kGpsFadeBucket = 44; // "PROFILE"
constexpr uint32_t kGpsSeaBucket = 14;  // "WATER_SEA"

// Rounds to the nearest step and clamps: 0.5 gives 128, and values below 0 or above 1 end at 0 or
// 255 instead of wrapping.
uint8_t GpsColourByte(float value)
{
    return uint8_t(std::clamp(value * 255.0f + 0.5f, 0.0f, 255.0f));
}

// Levels 1 to 5 counted from the top: 1 -> 5, ..., 5 -> 1; 0 stays, others are 6.
int32_t GpsRenumberLevel(int32_t level)
{
    if (level == 0)
        return 0;
    return level >= 1 && level <= 5 ? 6 - level : 6;
}

} // namespace

// The two lists exist for the object's whole life; CreateResources and ReleaseResources only
// create and destroy their contents. Draw and UpdateMapFade can therefore ask IsCreated without a
// null check.
MngCamGPS::MngCamGPS() : spaceList(new DrawList()), fadeList(new DrawList())
{
    gpMngCamGPS = this;
}

MngCamGPS::~MngCamGPS()
{
    // This has to come first because it still uses both lists.
    ReleaseResources();
    delete spaceList;
    delete fadeList;
    // A newer instance may have taken over the global pointer, which then must stay as it is.
    if (gpMngCamGPS == this)
        gpMngCamGPS = nullptr;
}

float MngCamGPS::ZoomFraction(float value, float low, float high)
{
    // The bounds may be given in falling order, which reverses the direction: value 3000 with low
    // 10000 and high 2000 gives -7000 / -8000 = 0.875. UpdateMapFade and Draw use this.
    const float span = high - low;
    if (span == 0.0f)
        return value >= low ? 1.0f : 0.0f;
    return std::clamp((value - low) / span, 0.0f, 1.0f);
}

// Null whenever another view is active; the callers take that as the sign to leave things alone or
// to switch their effect off.
GpsCameraView* MngCamGPS::ActiveGps()
{
    if (!CurrentCameraViews() || !CurrentCameraViews()->IsGpsActive())
        return nullptr;
    return CurrentCameraViews()->GpsCamera();
}

// Each part is built on its own, and a failure leaves its pointer null or its list not created,
// which the code that uses the part tests for.
void MngCamGPS::CreateResources()
{
    // The noise of the space background.
    if (spaceNoise.Create(uint16_t(kNoiseSide), uint16_t(kNoiseSide), 1, 1, kNoiseFormat, 0, "SpaceNoise")) {
        Bitmap* bitmap = spaceNoise.GetBitmap();
        auto* texels = reinterpret_cast<uint16_t*>(bitmap->GetPixels(0, 0));
        Rand15& random = Rand15::ForThisThread();
        // Stretches the random range to 16 bits: 32767 becomes 65535. The texels have to be
        // written before the upload below.
        for (uint32_t i = 0; texels && i < kNoiseSide * kNoiseSide; ++i)
            texels[i] = uint16_t(float(random.Next()) / 32767.0f * 65535.0f);
        if (TextureDevice* device = GetTextureDevice())
            device->UploadTexture(bitmap);
    }

    // The 16-byte alignment has to be repeated in the matching delete in ReleaseResources.
    spaceBlock = static_cast<uint8_t*>(::operator new(kSpaceBytes, std::align_val_t(16), std::nothrow));
    if (spaceBlock) {
        Material* m = Render2DM::BuildInMemory(spaceBlock, kSpaceHashcode, 1, 1, 16, 0);
        MaterialLayer* layer = m->GetLayer(0);
        // Reserves 16 bytes for parameter 62, the four floats that Draw copies in each frame.
        layer->GetParameterEntry(0)->Set(62, 16, 0);
        m->depthMode = 2;
        m->depthWriteMode = 2;
        m->cullMode = 3;
        m->alphaTestMode = 1;
        m->blendSrc = 2;
        m->blendDst = 1;
        m->blendOp = 6;
        layer->Byte(36) = 1;
        TextureSlotSet* set = layer->GetTextureSlot(0);
        set->slotCount = 1;
        TextureSlot& slot = set->slots[0];
        slot.hashcode = 1;
        slot.bitmap = spaceNoise.GetBitmapSection();
        slot.settings[2] = 1;
        slot.settings[3] = 1;
        slot.settings[4] = 2;
        slot.settings[5] = 2;
        // Material and parameter pointers point into spaceBlock and are published only once the
        // file accepts the block; otherwise they stay null.
        if (spaceFile.LoadBuilt(spaceBlock, kSpaceBytes)) {
            spaceMaterial = m;
            spaceParameter = reinterpret_cast<float*>(layer->FindParameterData(62));
        }
    }
    DrawListFormat spaceFormat;
    spaceFormat.normals = 0;
    spaceFormat.colours = 0;
    spaceFormat.texCoords = 1;
    if (spaceList->Create(1, 4, 0, false, &spaceFormat, "DListSpaceBkg", false)) {
        // At least 1, so that the half-pixel shift below never divides by zero.
        const float w = float(std::max(1u, GetManagerRenderWidth()));
        const float h = float(std::max(1u, GetManagerRenderHeight()));
        spaceList->SetMaterial(spaceMaterial);
        spaceList->ResetMatrix();
        if (spaceList->Begin(4, 4)) {
            // Each row is x, y, u, v. The unit square is moved by half a pixel, for a width of
            // 1920 by 0.5 / 1920, or about 0.00026. The positions are written once, from the
            // render size at this moment.
            const float corners[4][4] = {{-0.5f / w, -0.5f / h, 0, 0},
                                         {-0.5f / w, 1 - 0.5f / h, 0, 1},
                                         {1 - 0.5f / w, -0.5f / h, 1, 0},
                                         {1 - 0.5f / w, 1 - 0.5f / h, 1, 1}};
            for (const auto& c : corners) {
                spaceList->SetTexCoord(0, c[2], c[3]);
                spaceList->Vertex(c[0], c[1], 0.0f);
            }
            spaceList->End();
        }
    }

    fadeBlock = static_cast<uint8_t*>(::operator new(kFadeBytes, std::align_val_t(16), std::nothrow));
    if (fadeBlock) {
        Material* m = Render2DM::BuildInMemory(fadeBlock, kFadeHashcode, 0, 0, 0, 1);
        m->depthMode = 2;
        m->depthWriteMode = 2;
        m->cullMode = 3;
        m->alphaTestMode = 1;
        m->blendSrc = 5;
        m->blendDst = 6;
        m->blendOp = 1;
        if (fadeFile.LoadBuilt(fadeBlock, kFadeBytes)) {
            m->bucketId = kGpsFadeBucket;
            fadeMaterial = m;
        }
    }
    // Unlike the space list, this one takes a colour and no texture coordinates, and it is not
    // filled here: UpdateMapFade refills it whenever the map look applies.
    DrawListFormat fadeFormat;
    fadeFormat.normals = 0;
    fadeFormat.colours = 1;
    fadeFormat.texCoords = 0;
    fadeList->Create(1, 4, 0, true, &fadeFormat, "DListFadeMap", false);
}

// Runs from Release and again from the destructor, so blocks and pointers are set to null and the
// lists are destroyed only if created.
void MngCamGPS::ReleaseResources()
{
    spaceNoise.Unload();
    if (spaceBlock) {
        // The file refers to the memory of the block, so it is unloaded before the block is freed.
        spaceFile.Unload();
        ::operator delete(spaceBlock, std::align_val_t(16));
        spaceBlock = nullptr;
    }
    if (fadeBlock) {
        fadeFile.Unload();
        ::operator delete(fadeBlock, std::align_val_t(16));
        fadeBlock = nullptr;
    }
    spaceMaterial = fadeMaterial = nullptr;
    spaceParameter = nullptr;
    if (spaceList && spaceList->IsCreated())
        spaceList->Destroy();
    if (fadeList && fadeList->IsCreated())
        fadeList->Destroy();
}

bool MngCamGPS::Init(EngineInstance* /*engineInstance*/)
{
    // Parts that cannot be made are simply missing.
    CreateResources();
    const RenderWorldSource& world = GetRenderWorldSource();
    // Kept for Release, which hands the vector back.
    if (world.earthVector)
        world.earthVector(savedEarthVector);
    // Starts the record from the ocean's own settings. UpdateMapFade overwrites entries 0 to 9, 16
    // and 17; entries 10 to 15, among them the fade colour in 12 to 14, keep the values copied
    // here.
    if (RenderOceanView ocean; world.ocean && world.ocean(ocean) && ocean.settings)
        oceanRecord = *ocean.settings;
    return true;
}

void MngCamGPS::Start()
{
    if (GpsCameraView* gps = ActiveGps())
        ApplyStreamingByAltitude(*gps);
    // The steps are static functions that look up the camera themselves. Stop must pass the same
    // two functions to remove them.
    if (const RenderWeather& weather = GetRenderWeather(); weather.addBlendSteps)
        weather.addBlendSteps(&MngCamGPS::BlendWeatherState, &MngCamGPS::BlendWeatherHdr);
}

void MngCamGPS::Stop()
{
    const RenderWorldSource& world = GetRenderWorldSource();
    // Ends the detail value that Update forces on each frame.
    if (world.forceTerrainDetail)
        world.forceTerrainDetail(0.0f);
    // 1 is the value the fade has at or below the lowest zoom height, where nothing of the map
    // look is mixed in.
    if (RenderOceanView ocean; world.ocean && world.ocean(ocean))
        SetManagerMapFade(1.0f);
    if (const RenderWeather& weather = GetRenderWeather(); weather.removeBlendSteps)
        weather.removeBlendSteps(&MngCamGPS::BlendWeatherState, &MngCamGPS::BlendWeatherHdr);
    if (world.setDomeHidden)
        world.setDomeHidden(false);
    SetMapClipping(false, false);
}

void MngCamGPS::Release()
{
    ReleaseResources();
    const RenderWorldSource& world = GetRenderWorldSource();
    // The streaming is refreshed only if restoreStreaming was set from outside.
    if (restoreStreaming && world.refreshStreaming)
        world.refreshStreaming(-1, true, true);
    if (world.setEarthVector)
        world.setEarthVector(savedEarthVector);
    // UpdateMapFade gave the ocean this object's record; the global settings must replace it
    // before the object goes away.
    if (world.setOceanSettings)
        world.setOceanSettings(&gOceanEffectSettings);
}

// Enabling turns on the pre-near scene and lets the opaque scene take the sea bucket. The clip
// node is attached only if attach is set too; disabling always asks for its removal.
void MngCamGPS::SetMapClipping(bool enable, bool attach)
{
    RenderScene* preNear = GetManagerScene(kScenePreNear);
    RenderScene* opaque = GetManagerScene(kSceneNearOpaque);
    RenderScene* near = GetManagerScene(kSceneNear);
    if (enable) {
        if (preNear)
            preNear->SetEnabled(true);
        if (opaque)
            opaque->bucketMask |= uint64_t(1) << kGpsSeaBucket;
    } else {
        // The shift is done in 64 bits so that the inverted mask keeps its upper bits set and
        // clears bit 14 alone.
        if (opaque)
            opaque->bucketMask &= ~(uint64_t(1) << kGpsSeaBucket);
        if (preNear)
            preNear->SetEnabled(false);
        attach = false;
    }
    // The state is read back from the opaque scene instead of being stored, so repeated calls with
    // the same arguments do not add the node to it again.
    const bool attached = opaque && opaque->setupNodes.FindClipPlane() == &clipNode;
    if (attach && !attached) {
        if (opaque)
            opaque->setupNodes.Add(&clipNode);
        if (near)
            near->setupNodes.Add(&clipNode);
    } else if (!attach && attached) {
        if (opaque)
            opaque->setupNodes.Remove(&clipNode);
        if (near)
            near->setupNodes.Remove(&clipNode);
    }
}

void MngCamGPS::BlendWeatherState(WeatherState& state)
{
    GpsCameraView* gps = ActiveGps();
    const RenderWeather& weather = GetRenderWeather();
    // The weight is 0 at heights[0] and 1 at heights[1]. Without a GPS camera the state stays
    // untouched.
    if (gps && weather.blendStateTowardMap)
        weather.blendStateTowardMap(state, ZoomFraction(gps->altitude, gps->heights[0], gps->heights[1]));
}

void MngCamGPS::BlendWeatherHdr(HdrConfiguration& hdr)
{
    GpsCameraView* gps = ActiveGps();
    const RenderWeather& weather = GetRenderWeather();
    // Uses the same two heights as the state blend, so both reach the map look at the same
    // altitude.
    if (gps && weather.blendHdrTowardMap)
        weather.blendHdrTowardMap(hdr, ZoomFraction(gps->altitude, gps->heights[0], gps->heights[1]));
}

// Called from Start and then on each Update with an active camera. It does nothing unless
// streamingByAltitude is set and the world source says that it streams.
void MngCamGPS::ApplyStreamingByAltitude(const GpsCameraView& gps)
{
    const RenderWorldSource& world = GetRenderWorldSource();
    if (!streamingByAltitude || !world.streams || !world.streams() || !world.refreshStreaming)
        return;
    // Measured from the lowest zoom height and tested from the top down with strict comparisons:
    // 20000 gives range 2, while exactly 15000 falls to range 1.
    const float delta = gps.altitude - gps.heights[0];
    // Far streaming high above the map, the sectors again lower down, and near the ground
    // the whole set around a moved origin.
    if (delta > 300000.0f) {
        streamingRange = 3;
        world.refreshStreaming(1, false, false);
    } else if (delta > 15000.0f) {
        streamingRange = 2;
        world.refreshStreaming(1, true, false);
    } else if (delta > 2000.0f) {
        streamingRange = 1;
        world.refreshStreaming(0, true, false);
    } else {
        streamingRange = 0;
        world.refreshStreaming(0, false, true);
        if (gpWorldStreaming)
            gpWorldStreaming->UpdateOrigin();
    }
    // The two extra switches act after the refresh chosen by altitude and do not change
    // streamingRange.
    if (extraOriginUpdate) {
        world.refreshStreaming(-1, false, true);
        if (gpWorldStreaming)
            gpWorldStreaming->UpdateOrigin();
    }
    if (extraSectorRefresh)
        world.refreshStreaming(-1, true, false);
}

void MngCamGPS::Update(float elapsed, float /*time*/)
{
    GpsCameraView* gps = ActiveGps();
    if (gps)
        ApplyStreamingByAltitude(*gps);

    // The window moves back and forth. With a width of 0.05 its start runs between 0 and 0.95,
    // which takes 95 time units at speed 0.01. Putting the start back on the limit before
    // reversing keeps the next frame from reversing again.
    spaceScroll += scrollSpeed * elapsed;
    if (spaceScroll + spaceWindow > 1.0f) {
        spaceScroll = 1.0f - spaceWindow;
        scrollSpeed = -scrollSpeed;
    } else if (spaceScroll < 0.0f) {
        spaceScroll = 0.0f;
        scrollSpeed = -scrollSpeed;
    }

    if (gps) {
        // Set before UpdateMapFade below and before Draw, which both compare the altitude with
        // them.
        spaceHeights[0] = gps->heights[4] + 200000.0f;
        spaceHeights[1] = gps->heights[4] + 1200000.0f;
        if (gps->zoomLevel == 1 && !gps->locked && hasHeadingInput) {
            // Inputs of 0.7 and 0.3 give 5 * pi * 0.4, or 2 * pi per unit of time. Equal inputs do
            // not stop the map: the rate is then pi / 2. A locked camera, or one at another zoom
            // level, is not turned.
            const float e = 5.0f * kGpsPi * (headingInput.left - headingInput.right);
            const float turn = std::fabs(e) <= 0.00001f ? kGpsPi / 2.0f : e;
            gps->SetHeading(gps->heading + turn * elapsed);
        }
    }

    // The radial blur follows the GPS camera's target through a zoom transition.
    float centreX = 0.5f, centreY = 0.5f, strength = 0.0f;
    if (gps && gps->transition) {
        if (RenderScene* main = GetManagerMainView()) {
            Vec4 target = gps->targetMatrix.row[3] + gps->targetOffset;
            target.w = 1.0f;
            // Takes the target through view and projection; the division by w and the flip of y
            // then give a position from 0 to 1. A projected (0.5, 0.5) becomes (0.75, 0.25). With
            // w at 0 the centre stays in the middle.
            const Vec4 p = MatrixTransform(MatrixTransform(target, gps->view), main->view.projection);
            if (p.w != 0.0f) {
                centreX = (1.0f + p.x / p.w) / 2.0f;
                centreY = (1.0f - p.y / p.w) / 2.0f;
            }
        }
        // Rises from 0 at the start of the transition to 15 at progress 0.5 and falls back to 0 at
        // the end.
        strength = std::max(0.0f, (0.5f - std::fabs(gps->progress - 0.5f)) * 30.0f);
    }
    // Also called without a camera, with the blur disabled and a strength of 0, so that nothing of
    // the last transition remains.
    SetManagerRadialBlur(gps != nullptr, centreX, centreY, strength);

    const RenderWorldSource& world = GetRenderWorldSource();
    if (gps && world.forceTerrainDetail)
        world.forceTerrainDetail(0.04f);

    if (world.setDomeHidden && world.setSkyFade) {
        if (gps) {
            // The dome goes away at the height where the sky fade below reaches 0, so hiding it
            // does not show as a jump.
            world.setDomeHidden(gps->altitude >= gps->heights[1]);
            world.setSkyFade(1.0f - ZoomFraction(gps->altitude, gps->heights[0], gps->heights[1]));
        } else {
            world.setDomeHidden(false);
            world.setSkyFade(1.0f);
        }
    }

    if (RenderOceanView ocean; world.ocean && world.ocean(ocean))
        UpdateMapFade(gps, ocean);
}

// Picks two neighbouring table values by zoom level and a factor for each. A settled level 3 gives
// b = 3, so 0.0004 and 0.0016 with both factors 1.
void MngCamGPS::ComputeDetailBand(const GpsCameraView& gps, float out[4]) const
{
    const float* defaults = gOceanEffectSettings.Floats();
    // Entry 0 is never picked because b is at least 1. Entries 1 and 2 sort the two ocean defaults
    // so that the values start with the larger one.
    const float table[7] = {0.0f,
                            std::max(defaults[6], defaults[5]),
                            std::min(defaults[6], defaults[5]),
                            0.0016f,
                            0.0004f,
                            0.0001f,
                            0.000005f};
    const int32_t p = GpsRenumberLevel(gps.zoomLevel);
    const int32_t q = GpsRenumberLevel(gps.previousZoomLevel);
    int32_t b;
    float c, d;
    if (gps.transition) {
        // The band is the first of heights 1 to 4 above the camera, or 5 when there is none; c is
        // then the position inside that band.
        int32_t band = 5;
        for (int32_t k = 1; k <= 4; ++k)
            if (gps.altitude < gps.heights[k]) {
                band = k;
                break;
            }
        c = ZoomFraction(gps.altitude, gps.heights[band - 1], gps.heights[band]);
        // The renumbered level grows as the zoom level falls from 5 to 1, so p > q is a move
        // toward level 1.
        const int32_t s = p - q < 1 ? band - 1 : band;
        b = std::min(s, 5);
        if (p > q) {
            // In band 3, c = 0.2 gives b = 2 with factors 0.5 and 0.3, and c = 0.7 gives b = 3
            // with 0.2 and 0.5. Around 0.5 table[3] moves from out[0] to out[1] and keeps its
            // factor of 0.5, so the change of b makes no jump.
            if (c < 0.5f) {
                b = s >= 6 ? 5 : s - 1;
                d = 0.5f - c;
                c = 0.5f;
            } else {
                d = 0.5f;
                c -= 0.5f;
            }
        } else if (c > 0.5f) {
            b = s >= 4 ? 5 : s + 1;
            d = 0.5f;
            c -= 0.5f;
        } else {
            d = 0.5f - c;
            c = 0.5f;
        }
    } else {
        b = std::min(p, 5);
        c = d = 1.0f;
    }
    // Needed for both ends: the lowest band and level 0 can yield 0, and b + 1 must not pass the
    // table's last index, 6.
    b = std::clamp(b, 1, 5);
    out[0] = table[b + 1]; // record index 5
    out[1] = table[b];     // record index 6
    out[2] = c;            // record index 7
    out[3] = d;            // record index 8
}

void MngCamGPS::UpdateMapFade(GpsCameraView* gps, const RenderOceanView& ocean)
{
    const RenderWorldSource& world = GetRenderWorldSource();
    if (!gps) {
        // Back to the global settings, so the ocean stops reading the record while the map is
        // away.
        world.setOceanSettings(&gOceanEffectSettings);
        SetMapClipping(false, false);
        gpsInactive = 1;
        return;
    }
    gpsInactive = 0;
    const float altitude = gps->altitude;
    // At level 1 the ocean shows only during the transition and below spaceHeights[0]. At other
    // levels it is left out only while the camera is still above that height on its way from level
    // 1.
    const bool applies = gps->zoomLevel == 1 ? gps->transition && altitude < spaceHeights[0]
                                             : !gps->transition || gps->previousZoomLevel != 1 || altitude < spaceHeights[0];
    if (!applies) {
        world.setOceanDrawn(false);
        SetMapClipping(false, false);
        return;
    }
    world.setOceanDrawn(true);
    // h is the share of the map look and t the share of the normal one.
    const float h = ZoomFraction(altitude, gps->heights[0], gps->heights[1]);
    const float t = 1.0f - h;
    struct MapValue {
        uint32_t index;
        float value;
    };
    // Targets at full map look, by record index. Entries 5 to 8 are missing because
    // ComputeDetailBand supplies them.
    static constexpr MapValue kGpsMapRecord[] = {{0, 0.0f}, {1, 160.0f}, {2, 0.0f},    {3, 0.0f},
                                                 {4, 0.0f}, {9, 0.081f}, {16, 0.65f}, {17, 2.64f}};
    // At h = 0.25, entry 1 becomes 0.75 times its default plus 40. Blending from the global
    // defaults, not from the record, keeps the result from drifting over the frames.
    for (const MapValue& entry : kGpsMapRecord)
        Record()[entry.index] = t * gOceanEffectSettings.Floats()[entry.index] + h * entry.value;
    SetManagerMapFade(t);

    float band[4];
    ComputeDetailBand(*gps, band);
    Record()[5] = band[0];
    Record()[6] = band[1];
    Record()[7] = band[2];
    Record()[8] = band[3];

    // Clipping below the sea surface.
    SetMapClipping(true, clipAttached != 0);
    const float nearGround = gps->heights[0] + 2000.0f;
    // The falling bounds make g 0 at heights[1] and 1 near the ground. The plane's distance below
    // the wave troughs grows with g from 0.1 to 7.5; at g = 0.5 it is 3.8.
    const float g = ZoomFraction(altitude, gps->heights[1], nearGround);
    const float clipHeight = ocean.waterLevel - 0.5f * ocean.waveAmplitude + (-7.5f * g - 0.1f * (1.0f - g));
    clipAttached = altitude <= nearGround ? 1 : 0;
    if (RenderScene* main = GetManagerMainView()) {
        const Matrix44 inverse = MatrixInverted(MatrixMultiply(gps->view, main->view.projection));
        // The plane is positive for points above clipHeight. Points are multiplied as rows, so the
        // plane goes to clip space by its dot product with each row of the inverse
        // view-projection.
        const float plane[4] = {0.0f, 1.0f, 0.0f, -clipHeight};
        Vec4 clip;
        for (int column = 0; column < 4; ++column) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += plane[k] * (&inverse.row[column].x)[k];
            (&clip.x)[column] = sum;
        }
        clipNode.SetPlane(clip, 2);
    }

    // The fade quad over the ocean.
    fadeColour = uint32_t(uint8_t(h * 255.0f)) << 24 | uint32_t(GpsColourByte(Record()[12])) << 16 |
                 uint32_t(GpsColourByte(Record()[13])) << 8 | GpsColourByte(Record()[14]);
    if (fadeList->IsCreated()) {
        fadeList->Reset();
        fadeList->ResetMatrix();
        fadeList->SetMaterial(fadeMaterial);
        if (fadeList->Begin(4, 4)) {
            fadeList->SetColor(0, fadeColour);
            // A unit square shifted by 1/512: hi is 1 - 1/512.
            const float lo = -1.0f / 512.0f, hi = 0.9980469f;
            fadeList->Vertex(lo, lo, 0.0f);
            fadeList->Vertex(lo, hi, 0.0f);
            fadeList->Vertex(hi, lo, 0.0f);
            fadeList->Vertex(hi, hi, 0.0f);
            fadeList->End();
        }
        ocean.overlay->AddDrawList(fadeList);
    }
    // Handed over last, when the blended entries and the detail band are complete for this frame.
    world.setOceanSettings(&oceanRecord);
}

void MngCamGPS::Draw()
{
    GpsCameraView* gps = ActiveGps();
    // The background belongs to zoom level 1 and to the transition that leaves it.
    if (!display || !spaceEnabled || !gps || !(gps->zoomLevel == 1 || (gps->previousZoomLevel == 1 && gps->transition)))
        return;
    if (spaceParameter) {
        // The start and end of the scrolling window come first. The values go straight into the
        // material's own parameter data.
        const float values[4] = {spaceScroll, spaceScroll + spaceWindow, 0.35f, 0.0f};
        std::memcpy(spaceParameter, values, sizeof values);
    }
    if (gps->altitude >= gps->heights[4] && spaceList->IsCreated())
        if (RenderScene* back = GetManagerScene(kSceneBack2D))
            back->AddDrawList(spaceList);

    // Both factors follow the altitude in a transition. With H for heights[4], H + 100000 gives
    // 0.5 for both, and H + 700000 gives c = 0.5 and d = 1. From H + 1200000 they are 0 and 1, the
    // same as the settled values here, so the end of the transition makes no jump.
    float c = 0.0f, d = 1.0f;
    if (gps->transition) {
        c = ZoomFraction(gps->altitude, gps->heights[4], spaceHeights[0]);
        if (gps->altitude > spaceHeights[0]) {
            // d has to take the old c, which is 1 at this altitude, before c is computed anew as a
            // value that falls with height.
            d = c;
            c = ZoomFraction(-gps->altitude, -spaceHeights[1], -spaceHeights[0]);
        } else {
            d = c;
        }
    }
    const RenderWorldSource& world = GetRenderWorldSource();
    HierarchyNode* root = nullptr;
    // A factor of 1 gives 255.5, which is cut to 255 and still fits the byte.
    if (!world.showEarth || !world.showEarth(uint8_t(c * 255.5f), uint8_t(d * 255.5f), &root))
        return;
    if (root) {
        const Vec4 origin = WorldOrigin();
        // Scene positions are relative to the moving world origin; its negative keeps the model at
        // the world's fixed zero point. The world matrices must be updated before the hierarchy is
        // added.
        root->local.row[3] = {-origin.x, -origin.y, -origin.z, 1.0f};
        HierarchyNode::UpdateWorldMatrix(root, false);
        if (RenderScene* near = GetManagerScene(kSceneNear))
            near->AddHierarchy(root);
    }
}
