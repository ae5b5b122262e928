/*
 * Throws sheets of paper as cloth pieces in front of the camera and keeps one flying-leaf particle
 * effect near it, both depending on the audible ambiance zones. Update opens a short wave every
 * 0.9 seconds, then lets each slot age its sheet, throw a new one or refresh the wind on it. The
 * cloth pieces belong to the cloth service and may be taken back at any time, so a slot checks
 * that it still holds its piece before using it. The materials come from the detail bank and must
 * outlive the sheets that use them.
 */
#include "world/details/papers.h"

#include "audio/gs_ambiance.h"
#include "physics/gs_cloth_system.h"
#include "render/camera/camera_views.h"
#include "render/particles/gs_particles.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "world/weather/gs_weather.h"
#include "world/world_car_hooks.h"

#include <cmath>

namespace {

// Sizes the bitmap array and is also the limit given to LoadRenderFiles, so the two cannot drift
// apart.
constexpr uint32_t kPaperBitmaps = 8;

bool PaperZone(int32_t type)
{
    return gpAmbiance && gpAmbiance->IsClassAudible(type);
}

// A unit vector; a zero one (a camera looking straight up or down) becomes the x axis.
Vec4 PaperUnit(const Vec4& v)
{
    const float length = std::sqrt(Dot3(v, v));
    return length > 0.0f ? Vec4{v.x / length, v.y / length, v.z / length, 0.0f} : Vec4{1, 0, 0, 0};
}

// The pointer is taken by reference and cleared, so the owner drops the emitter and a later update
// starts a new one. The caller picks the state the emitter is left in.
void StopFlyingLeaf(ParticleEmitter*& emitter, int32_t state)
{
    if (!emitter)
        return;
    emitter->state = state;
    emitter->Stop();
    emitter = nullptr;
}

} // namespace

// A row's index is also its slot number and its index in kindMaterials, so each slot throws one
// fixed kind of sheet.
const Papers::Kind Papers::kKindTable[kSlots] = {
    {"J_01", 3, 2, 0.95f, 0.75f}, {"J_02", 3, 2, 0.95f, 0.75f}, {"J_04", 3, 2, 0.9f, 0.7f},
    {"J_05", 2, 3, 0.6f, 0.9f},   {"J_06", 2, 3, 0.6f, 0.9f},   {"J_07", 2, 3, 0.4f, 0.7f},
    {"J_08", 2, 3, 0.4f, 0.7f},   {"J_09", 2, 3, 0.4f, 0.7f},
};

Papers::Papers() : bitmapFiles(new Render2DB[kPaperBitmaps]), materialFile(std::make_unique<Render2DM>())
{
    name = "Papers";
    id = DetailId("papr");
}

Papers::~Papers()
{
    Unload();
}

bool Papers::Load()
{
    LoadBank("Papers.bnk");
    // A missing bank is not an error: loaded stays 0 and the service passes over this detail.
    if (!bank.IsLoaded())
        return true;
    LoadRenderFiles(bitmapFiles.get(), materialFile.get(), 1, kPaperBitmaps);
    for (uint32_t i = 0; i < kSlots; ++i) {
        kindMaterials[i] = materialFile->IsBound() ? materialFile->FindMaterialByName(kKindTable[i].materialName) : nullptr;
        papers[i].kind = int32_t(i);
    }
    spawnCountdown = 0.0f;
    loaded = 1;
    return true;
}

void Papers::Unload()
{
    loaded = 0;
    // Sheets go back before the materials are unloaded and before kindMaterials is cleared,
    // because HoldsCloth recognises a piece by comparing those material pointers.
    for (Paper& paper : papers) {
        paper.life = -1.0f;
        GiveBackCloth(paper);
    }
    UnloadRenderFiles();
    if (bank.IsLoaded())
        bank.Unload();
    for (Material*& m : kindMaterials)
        m = nullptr;
}

void Papers::SetEnabled(bool on)
{
    enabled = on ? 1 : 0;
    // The service stops calling Update on a disabled detail, so the leaf has to be stopped here.
    if (!on)
        StopFlyingLeaf(flyingLeaf, ParticleEmitter::kStateFree);
}

Vec4 Papers::WindForce()
{
    if (!gpWeather)
        return Vec4{};
    const Vec4 d = gpWeather->GetRandomState().GetWindDirection();
    const float k = gpWeather->GetRandomState().GetWindStrength() * 0.06f;
    // The lift depends on the strength alone, not on the wind's own y. A strength of 10 gives k =
    // 0.6 and an upward part of 0.3.
    return Vec4{d.x * k, 0.5f * k, d.z * k, 0.0f};
}

// Returns the push of the first car in range, in the order the hook lists them, which need not be
// the nearest. Without the hook or a car in range the push is zero.
Vec4 Papers::CarPush(const Vec4& centre)
{
    if (!gWorldCarHooks.carMotions)
        return Vec4{};
    WorldCarMotion cars[kWorldCarCapacity];
    const uint32_t count = gWorldCarHooks.carMotions(cars, kWorldCarCapacity);
    for (uint32_t i = 0; i < count; ++i) {
        const WorldCarMotion& car = cars[i];
        const Vec4 at = car.position;
        Vec4 d{centre.x - at.x, centre.y - at.y, centre.z - at.z, 0.0f};
        const float w = d.x * d.x + d.y * d.y + d.z * d.z;
        // w is a squared distance, so 25 means a reach of 5 units. The lower bound drops a car
        // practically at the sheet's centre, where the offset gives no useful direction.
        if (w < 0.001f || w > 25.0f)
            continue;
        // The push always lifts, even with the car above the sheet, and the added 0.5 keeps the
        // length from being zero in the division.
        d.y = std::fabs(d.y) + 0.5f;
        const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        const float kmh = car.speed * 3.6f;
        // Dividing by the length makes the push exactly 0.5, 1.5 or 2.5 strong. A car 3 units away
        // along x at speed 10 (36 km/h) gives l of about 3.04 and a push of about (1.48, 0.25, 0).
        const float k = (kmh < 20.0f ? 0.5f : kmh < 40.0f ? 1.5f : 2.5f) / l;
        return Vec4{d.x * k, d.y * k, d.z * k, 0.0f};
    }
    return Vec4{};
}

void Papers::Update(float dt)
{
    if (!CurrentCameraViews())
        return;
    if (gpWeather)
        gpWeather->RefreshIfDirty();
    const float s = dt * GSParticles::ReplayTimeFactor();
    spawnCountdown -= s;
    if (spawnCountdown <= 0.0f) {
        // The countdown is reset rather than carried over, so a long frame still opens a single
        // wave. It also restarts outside the zone, where the wave is empty.
        spawnCountdown = 0.9f;
        waveSize = PaperZone(6) ? 2 : 0;
    } else {
        // A wave lasts one frame: sheets that found no free slot in it are dropped, not saved for
        // the next.
        waveSize = 0;
    }
    const Vec4 wind = WindForce();
    for (uint32_t i = 0; i < kSlots; ++i)
        UpdatePaper(i, s, wind);
    UpdateFlyingLeaf();
}

// The material comparison rejects a piece that was recycled for something else while this slot
// still pointed at it.
bool Papers::HoldsCloth(const Paper& paper) const
{
    // The pieces live in the cloth service: once it is gone (it is released before the details)
    // no piece is held any more.
    return gpClothSystem && paper.cloth && paper.cloth->state == ClothInstance::kActive && paper.kind >= 0 &&
           paper.cloth->material == kindMaterials[paper.kind];
}

void Papers::GiveBackCloth(Paper& paper)
{
    if (HoldsCloth(paper)) {
        paper.cloth->visible = 0;
        paper.cloth->Release();
    }
    paper.cloth = nullptr;
}

void Papers::UpdatePaper(uint32_t slot, float s, const Vec4& wind)
{
    Paper& paper = papers[slot];
    // A sheet ages only while the cloth service does not simulate it (out of view), and dies
    // at once when its piece was taken back.
    if (paper.cloth) {
        if (!HoldsCloth(paper)) {
            paper.life = -1.0f;
            paper.cloth = nullptr;
        } else if (!paper.cloth->visible) {
            // Nothing refills life when the sheet comes back into view, so its 0.5 seconds out of
            // view add up over several absences.
            paper.life -= s;
            if (paper.life < 0.0f)
                GiveBackCloth(paper);
        }
    }
    // A slot emptied just above can be refilled in the same frame if the wave has sheets left.
    if (paper.life < 0.0f && waveSize > 0 && gpClothSystem)
        ThrowSheet(paper);
    if (paper.life >= 0.0f && paper.cloth) {
        ClothInstance& cloth = *paper.cloth;
        // The cloth's centre is relative to its anchor, so their sum is the world point tested
        // against the cars.
        const Vec4 push = CarPush(Vec4{cloth.anchor.x + cloth.centre.x, cloth.anchor.y + cloth.centre.y,
                                       cloth.anchor.z + cloth.centre.z, 1.0f});
        cloth.wind = Vec4{push.x + wind.x, push.y + wind.y, push.z + wind.z, 0.0f};
    }
}

void Papers::ThrowSheet(Paper& paper)
{
    // A kind whose material the bank lacks throws nothing (its piece would never be built).
    Material* material = paper.kind >= 0 ? kindMaterials[paper.kind] : nullptr;
    if (!material)
        return;
    ClothInstance* cloth = gpClothSystem->AcquireSlot();
    if (!cloth)
        return;
    // Life is set only after a piece was obtained. An earlier return leaves the slot empty and the
    // wave unspent, so the next slot can try.
    paper.life = 0.5f;
    Vec4 position, direction;
    PickSpawnInView(20.0f, 90.0f, 50.0f, &position, &direction);
    const Matrix44& view = CurrentCameraViews()->mainCamera.world;
    float ground = 0.0f;
    // Only x and z of the picked point are used. The top edge sits 0.5 to 1 above the ground, or
    // above the camera's height where no terrain is resident.
    const float base = GetGroundHeightAt(position, &ground) ? ground : view.row[3].y;
    // Upright, edge-on to the view: its width runs along the view direction and it hangs down
    // from its top edge.
    Matrix44 placement;
    const Vec4 forward = PaperUnit(-view.row[2]);
    const Vec4 right = PaperUnit(Cross3(Vec4{0, 1, 0, 0}, forward));
    placement.row[0] = right;
    placement.row[1] = Cross3(forward, right);
    placement.row[2] = forward;
    placement.row[3] = Vec4{position.x, base + (Random() + 1.0f) * 0.5f, position.z, 1.0f};
    const Kind& kind = kKindTable[paper.kind];
    cloth->Create(kind.columns, kind.rows, kind.width, kind.height, placement, material, 4);
    cloth->iterations = 2;
    cloth->groundCollision = 1;
    paper.cloth = cloth;
    --waveSize;
}

void Papers::UpdateFlyingLeaf()
{
    if (!CurrentCameraViews())
        return;
    // Any one of these four zones keeps the leaf effect alive; leaving them all stops it.
    if (!PaperZone(3) && !PaperZone(5) && !PaperZone(4) && !PaperZone(0)) {
        StopFlyingLeaf(flyingLeaf, ParticleEmitter::kStateStopping);
        return;
    }
    // An emitter that is no longer running is replaced, and without a particle service or a free
    // effect the next update tries again.
    if (!flyingLeaf || flyingLeaf->state != ParticleEmitter::kStateRunning) {
        flyingLeaf = gpParticles ? gpParticles->StartEffectByIndex(kFlyingLeafIndex, true) : nullptr;
        if (!flyingLeaf)
            return;
    }
    Vec4 position, direction;
    // The threshold equals the minimum distance, so the near case is never chosen. The emitter
    // moves to a new point each update, 0.5 to 2 above the ground.
    PickSpawnInView(20.0f, 60.0f, 20.0f, &position, &direction);
    float ground = 0.0f;
    const float base = GetGroundHeightAt(position, &ground) ? ground : CurrentCameraViews()->mainCamera.world.row[3].y;
    Matrix44 world;
    world.row[3] = {position.x, base + Random() * 1.5f + 0.5f, position.z, 1.0f};
    flyingLeaf->world = world;
    flyingLeaf->scale = 1.3f;
}
