/*
 * Keeps small flocks of birds flying near the camera and draws them through one draw list. Load
 * binds the bird bank and looks up a material per kind; each Update then empties the list, runs
 * Simulate and has WriteGroup write a primitive for each group in use. The shared state is a fixed
 * array of birds in which a negative life marks a free slot. Live birds are chained by index into
 * groups by material, so birds with the same material share a primitive. Draw only hands the list
 * to the near scene, so it relies on Update having filled it.
 */
#include "world/details/birds.h"

#include "audio/gs_ambiance.h"
#include "render/camera/camera_views.h"
#include "render/draw_list.h"
#include "render/material.h"
#include "render/particles/gs_particles.h"
#include "render/render_2db.h"
#include "render/render_2dm.h"
#include "render/render_context.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "world/draw_list_streams.h"
#include "world/gs_world_streaming.h"
#include "world/weather/gs_weather.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kBirdBitmaps = 5;
constexpr uint64_t kBirdFlatShader = 0x73078865CA37336DULL;
// Wing angles are in radians: the wings swing between about -22.3 and 22.3 degrees, and a beat is
// counted as they rise through about 8 degrees.
constexpr float kBirdWingLimit = 0.389931f;
constexpr float kBirdBeatAngle = 0.139642f;

// The entries are row numbers of kKindTable, so reordering that table changes which birds appear
// where.
constexpr int32_t kBirdsTown[] = {1, 3, 1};
constexpr int32_t kBirdsCountry[] = {0, 4, 3, 4, 3};
constexpr int32_t kBirdsSea[] = {2, 1, 2};

bool BirdZone(int32_t type)
{
    return gpAmbiance && gpAmbiance->IsClassAudible(type);
}

float BirdLength(const Vec4& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// Appends vertices to the separate streams of a reserved primitive. It does not check the reserved
// size, so the caller must not put more than it asked for. Colours and texture coordinates are
// skipped when their stream is null.
struct BirdVertexWriter {
    float* positions;
    uint32_t* colours;
    float* uvs;
    uint32_t colour;
    uint32_t written = 0;

    void Put(const Vec4& p, float u, float v)
    {
        positions[written * 3] = p.x;
        positions[written * 3 + 1] = p.y;
        positions[written * 3 + 2] = p.z;
        if (colours)
            colours[written] = colour;
        if (uvs) {
            uvs[written * 2] = u;
            uvs[written * 2 + 1] = v;
        }
        ++written;
    }
};

} // namespace

const Birds::Kind Birds::kKindTable[kKinds] = {
    {"FAUCON", 1.0f, 0.7f, 0.1f, 8.0f, 30.0f, 5.0f, 2, 1},
    {"PIGEON", 0.4f, 0.3f, 0.065f, 4.5f, 20.0f, 0.0f, 5, 0},
    {"MOUETTE", 0.7f, 0.5f, 0.1f, 5.0f, 30.0f, 2.0f, 6, 3},
    {"MOINEAU", 0.4f, 0.3f, 0.06f, 4.5f, 20.0f, 0.0f, 6, 0},
    {"NOIR", 0.8f, 0.6f, 0.09f, 4.5f, 25.0f, 1.0f, 5, 1},
};

Birds::Birds()
    : bitmapFiles(new Render2DB[kBirdBitmaps]), materialFile(std::make_unique<Render2DM>()),
      drawList(std::make_unique<DrawList>())
{
    name = "Birds";
    id = DetailId("bird");
}

Birds::~Birds()
{
    Unload();
}

// Answers true even when the bank or the draw list could not be had; loaded is set to 1 only once
// everything has succeeded.
bool Birds::Load()
{
    LoadBank("Birds.bnk");
    if (!bank.IsLoaded())
        return true;
    LoadRenderFiles(bitmapFiles.get(), materialFile.get(), 1, kBirdBitmaps);
    const DrawListFormat format = DrawListFormat::PositionsWith(1, 1);
    if (!drawList->Create(kGroups, kMaxBirds * kVerticesPerBird, kMaxBirds * kIndicesPerBird, true, &format,
                          "BirdsRList", true))
        return true;
    for (uint32_t k = 0; k < kKinds; ++k) {
        Material* m = materialFile->IsBound() ? materialFile->FindMaterialByName(kKindTable[k].materialName) : nullptr;
        kindMaterials[k] = m;
        MaterialLayer* layer = m && m->layerCount ? m->GetLayer(0) : nullptr;
        if (!layer)
            continue;
        reinterpret_cast<uint8_t*>(m)[29] = 0;
        if (layer->parameterHashcode == kBirdFlatShader) {
            // The clearing covers bytes 16 to 63, so the values at 20, 36 and 38 have to be
            // written after it, and the shaders resolved once those are in place.
            std::memset(layer->Bytes() + 16, 0, 48);
            layer->Byte(20) = 1;
            layer->Byte(36) = 1;
            const uint16_t one = 1;
            std::memcpy(layer->Bytes() + 38, &one, 2);
            if (gpRenderContext)
                gpRenderContext->ResolveMaterialShaders(m, 0);
        }
        if (TextureSlotSet* set = layer->setCount ? layer->GetTextureSlot(0) : nullptr) {
            // Bytes 44 and 45 of the set: the first slot's address modes.
            set->slots[0].settings[4] = 0;
            set->slots[0].settings[5] = 0;
        }
    }
    // With both at zero the first Simulate starts a wave at once.
    liveCount = 0;
    spawnCountdown = 0.0f;
    loaded = 1;
    return true;
}

void Birds::Unload()
{
    loaded = 0;
    if (drawList->IsCreated())
        drawList->Destroy();
    UnloadRenderFiles();
    if (bank.IsLoaded())
        bank.Unload();
    // These pointers came from the material file, so they are dropped along with it.
    for (Material*& m : kindMaterials)
        m = nullptr;
    for (Bird& b : birds)
        b = Bird();
    for (Group& g : groups)
        g = Group();
    liveCount = 0;
}

// Puts the bird at the head of its material's group, or claims an empty group, searching from the
// end of the array. If no group is free the bird stays out of the lists: it still flies but is not
// drawn. Its kind must be set first, and it must not be in a list already.
void Birds::Link(uint32_t n)
{
    Bird& bird = birds[n];
    Material* material = bird.kind >= 0 ? kindMaterials[bird.kind] : nullptr;
    int32_t target = -1;
    // The count is tested because an emptied group has a null material, which would otherwise
    // match a bird whose kind has none.
    for (uint32_t g = 0; g < kGroups && target < 0; ++g)
        if (groups[g].count > 0 && groups[g].material == material)
            target = int32_t(g);
    if (target < 0)
        for (int32_t g = int32_t(kGroups) - 1; g >= 0 && target < 0; --g)
            if (groups[g].count == 0)
                target = g;
    if (target < 0)
        return;
    Group& group = groups[target];
    group.material = material;
    bird.group = target;
    bird.previous = -1;
    bird.next = group.first;
    if (group.first >= 0)
        birds[group.first].previous = int32_t(n);
    group.first = int32_t(n);
    ++group.count;
}

void Birds::Unlink(uint32_t n)
{
    Bird& bird = birds[n];
    if (bird.group < 0)
        return;
    Group& group = groups[bird.group];
    if (bird.previous >= 0)
        birds[bird.previous].next = bird.next;
    else
        group.first = bird.next;
    if (bird.next >= 0)
        birds[bird.next].previous = bird.previous;
    // An emptied group gives up its material so that Link can claim it for another one.
    if (--group.count == 0) {
        group.material = nullptr;
        group.first = -1;
    }
    bird.group = bird.previous = bird.next = -1;
}

// Fills a free slot either as a leader placed in view or, when leader is 0 or more, as a follower
// that copies that bird's kind, course and speed. The leader must be spawned already, and species
// must be given when a new leader is wanted.
void Birds::Spawn(uint32_t n, int32_t leader, const int32_t* species, uint32_t entries)
{
    Bird& bird = birds[n];
    if (leader < 0) {
        Vec4 position, direction;
        PickSpawnInView(kMinDistance, kMaxDistance, kNearThreshold, &position, &direction);
        float ground = 0.0f;
        float base;
        if (GetGroundHeightAt(position, &ground)) {
            bird.kind = species[uint32_t(std::floor(Random() * float(entries - 1)))];
            base = ground;
        } else {
            // Where no ground is found the bird is a seagull, and its height is counted from the
            // camera instead.
            bird.kind = kSeagull;
            base = CurrentCameraViews() ? CurrentCameraViews()->mainCamera.world.row[3].y : 0.0f;
        }
        const Kind& kind = kKindTable[bird.kind];
        position.y = base + kind.minHeight + Random() * (kind.maxHeight - kind.minHeight);
        position.w = 1.0f;
        bird.position = position;
        bird.direction = direction;
        bird.speed = Random() * 7.44f + 6.16f;
        // Faster birds beat faster, from 60 degrees a second at speed 6.16 to 180 at 13.6. A
        // Random() of 0.5 gives speed 9.88 and about 2.09 radians, or 120 degrees, a second.
        bird.wingSpeed = (bird.speed - 6.16f) / 7.44f * 2.094395f + 1.047197f;
    } else {
        const Bird& head = birds[leader];
        bird.direction = head.direction;
        bird.speed = head.speed;
        bird.wingSpeed = head.wingSpeed;
        bird.kind = head.kind;
        const float dy = Random() - 0.5f;
        const float dx = Random() * 12.0f - 6.0f;
        const float dz = Random() * 12.0f - 6.0f;
        bird.position = Vec4{head.position.x + dx, head.position.y + dy, head.position.z + dz, 1.0f};
    }
    const Kind& kind = kKindTable[bird.kind];
    bird.life = 0.3f;
    // A value below glideTime starts the bird gliding and one above it starts it beating, so the
    // members of a flock do not all move in step.
    bird.glideTimer = Random() * kind.glideTime * 2.0f;
    bird.beats = 0;
    bird.groundCheck = 0.0f;
    // Kinds that beat in bursts start at the angle where a burst ends, the pose they glide in; the
    // others start anywhere in the swing.
    bird.wingAngle = kind.beatsPerBurst > 0 ? kBirdBeatAngle : Random() * 2.0f * kBirdWingLimit - kBirdWingLimit;
    Link(n);
}

void Birds::Simulate(float dt)
{
    if (!CurrentCameraViews())
        return;
    const float s = dt * GSParticles::ReplayTimeFactor();
    spawnCountdown -= s;
    // liveCount still holds last frame's number here. waveSize counts leaders only, so followers
    // come on top of these two.
    if (spawnCountdown <= 0.0f || liveCount < 3) {
        waveSize = 2;
        spawnCountdown = Random() * (0.8f - 0.5f) + 0.5f;
    } else {
        waveSize = 0;
    }
    const int32_t* species = nullptr;
    uint32_t entries = 0;
    if (waveSize != 0) {
        // The first match decides, so the town list wins where zones overlap. Outside all of these
        // zones the wave is cancelled, but birds already flying carry on.
        if (BirdZone(2) || BirdZone(1) || BirdZone(6) || BirdZone(0))
            species = kBirdsTown, entries = 3;
        else if (BirdZone(3) || BirdZone(5))
            species = kBirdsCountry, entries = 5;
        else if (BirdZone(4))
            species = kBirdsSea, entries = 3;
        else
            waveSize = 0;
    }
    const Matrix44& camera = CurrentCameraViews()->mainCamera.world;
    const Vec4 c = camera.row[3];
    // The view direction is the reverse of the camera matrix's third row.
    const Vec4 v{-camera.row[2].x, -camera.row[2].y, -camera.row[2].z, 0.0f};
    liveCount = 0;
    int32_t followers = 0;
    int32_t leader = -1;
    for (uint32_t n = 0; n < kMaxBirds; ++n) {
        Bird& bird = birds[n];
        if (bird.life >= 0.0f) {
            const Vec4 to{bird.position.x - c.x, bird.position.y - c.y, bird.position.z - c.z, 0.0f};
            const float d = BirdLength(to);
            if (d > kMinDistance) {
                // k is the cosine of the angle between the view direction and the bird, so below
                // 0.04 means more than about 87.7 degrees off. Life is not refilled in flight, so
                // the 0.3 seconds add up over several absences. Birds within kMinDistance do not
                // age.
                const float k = (to.x * v.x + to.y * v.y + to.z * v.z) / (d * std::fmax(BirdLength(v), 1e-6f));
                if (k < 0.04f || d >= kMaxDistance)
                    bird.life -= s;
                if (bird.life < 0.0f)
                    Unlink(n);
            }
        }
        // A slot freed just above can be refilled in the same pass. Followers are served before
        // the next leader, and those that find no free slot after their leader are forgotten when
        // the pass ends.
        if (bird.life < 0.0f) {
            if (followers > 0 && leader >= 0) {
                Spawn(n, leader, species, entries);
                --followers;
            } else if (waveSize > 0 && species) {
                Spawn(n, -1, species, entries);
                leader = int32_t(n);
                const int32_t g = kKindTable[bird.kind].flockSize;
                // With a flockSize of 6 and a Random() of 0.5, floor(2.5) gives 2 followers.
                followers = g > 1 ? int32_t(std::floor(Random() * float(g - 1))) : 0;
                --waveSize;
            }
        }
        if (bird.life < 0.0f)
            continue;
        const Kind& kind = kKindTable[bird.kind];
        const float w = s * bird.speed;
        bird.position.x += w * bird.direction.x;
        bird.position.y += w * bird.direction.y;
        bird.position.z += w * bird.direction.z;
        // Counts distance flown rather than time, so the ground is probed every 50 units whatever
        // the speed, and in a new bird's first frame.
        bird.groundCheck -= w;
        if (bird.groundCheck <= 0.0f) {
            const Vec4 ahead{bird.position.x + 50.0f * bird.direction.x, bird.position.y + 50.0f * bird.direction.y,
                             bird.position.z + 50.0f * bird.direction.z, 1.0f};
            float ground = 0.0f;
            // With a minHeight of 8, a bird flying level at 24 towards ground at 20 would be below
            // 28 there, so it is turned to climb 4 units over the next 50.
            if (GetGroundHeightAt(ahead, &ground) && ahead.y < ground + kind.minHeight) {
                const Vec4 up{ahead.x - bird.position.x, ground + kind.minHeight - bird.position.y,
                              ahead.z - bird.position.z, 0.0f};
                const float l = BirdLength(up);
                if (l > 0.0f)
                    bird.direction = Vec4{up.x / l, up.y / l, up.z / l, 0.0f};
            }
            bird.groundCheck = 50.0f;
        }
        // The wing angle is frozen during a glide. Kinds whose beatsPerBurst is 0 do not restart
        // the timer, so once it has run out they keep beating.
        if (bird.glideTimer < kind.glideTime) {
            bird.glideTimer += s;
        } else {
            const float previous = bird.wingAngle;
            bird.wingAngle += bird.wingSpeed * s;
            if (bird.wingAngle > kBirdWingLimit) {
                bird.wingAngle = kBirdWingLimit;
                bird.wingSpeed = -bird.wingSpeed;
            } else if (bird.wingAngle < -kBirdWingLimit) {
                bird.wingAngle = -kBirdWingLimit;
                bird.wingSpeed = -bird.wingSpeed;
            }
            // Only the rising pass through the beat angle counts, which makes one beat per full
            // swing. The increment stands last so that it runs on that pass alone.
            if (kind.beatsPerBurst > 0 && bird.wingAngle >= kBirdBeatAngle && previous < kBirdBeatAngle &&
                ++bird.beats >= kind.beatsPerBurst) {
                bird.glideTimer = 0.0f;
                bird.beats = 0;
            }
        }
        ++liveCount;
    }
}

void Birds::WriteGroup(const Group& group, uint32_t colour)
{
    drawList->SetMaterial(group.material);
    // The sizes must match what is written below. A bird takes 22 vertices, 6 for the wings and 4
    // for each of four body faces, and 32 indices with the joins; the very first strip needs no
    // join, hence the 2 less. Two birds make 44 vertices and 62 indices.
    const int32_t primitive = drawList->ReservePrimitive(4, kVerticesPerBird * group.count,
                                                         kIndicesPerBird * group.count - 2);
    if (primitive < 0)
        return;
    const DrawListStreams streams = GetDrawListStreams(*drawList, uint32_t(primitive));
    if (!streams.positions || !streams.indices16)
        return;
    BirdVertexWriter out{streams.positions, streams.colours, streams.texCoords, colour};
    uint16_t* index = streams.indices16;
    uint32_t strips = 0;
    // Joins strips by repeating the previous strip's last vertex and the new one's first, which
    // yields only triangles without area. After wings 0 to 5 the first body face adds 5, 6, 6, 7,
    // 8, 9. This needs the vertices of successive strips to be written without gaps.
    auto strip = [&](uint32_t first, uint32_t count) {
        if (strips++ > 0) {
            *index++ = uint16_t(first - 1);
            *index++ = uint16_t(first);
        }
        for (uint32_t i = 0; i < count; ++i)
            *index++ = uint16_t(first + i);
    };
    for (int32_t n = group.first; n >= 0; n = birds[n].next) {
        const Bird& bird = birds[n];
        const Kind& kind = kKindTable[bird.kind];
        const Vec4& p = bird.position;
        const float fx = bird.direction.x, fz = bird.direction.z;
        const float g = kind.bodyHalfLength, h = kind.wingLength, l = kind.bodyHalfHeight;
        // Only x and z of the direction are used, so the body is drawn level even in a climb. The
        // wing vector is the level perpendicular, shortened by the cosine as the wings leave the
        // horizontal.
        const Vec4 tail{p.x - g * fx, p.y, p.z - g * fz, 1.0f};
        const Vec4 head{p.x + g * fx, p.y, p.z + g * fz, 1.0f};
        const float ca = std::cos(bird.wingAngle) * h;
        const Vec4 wing{ca * fz, 0.0f, -ca * fx, 0.0f};
        const float lift = std::sin(bird.wingAngle);
        const uint32_t base = out.written;
        // One wing edge, the body line and the other wing edge form two quads that fold along the
        // body.
        out.Put(Vec4{tail.x - wing.x, tail.y + lift, tail.z - wing.z, 1}, 0.984375f, 1.0f);
        out.Put(Vec4{head.x - wing.x, head.y + lift, head.z - wing.z, 1}, 0.984375f, 0.0f);
        out.Put(tail, 0.0f, 1.0f);
        out.Put(head, 0.0f, 0.0f);
        out.Put(Vec4{tail.x + wing.x, tail.y + lift, tail.z + wing.z, 1}, 0.984375f, 1.0f);
        out.Put(Vec4{head.x + wing.x, head.y + lift, head.z + wing.z, 1}, 0.984375f, 0.0f);
        strip(base, 6);
        // Four faces from tail to head enclose a thin body, with its sides at 0.16 of the wing
        // vector and its ridges bodyHalfHeight above and below.
        const float bodies[4][2] = {{-0.16f, 1.0f}, {0.16f, 1.0f}, {-0.16f, -1.0f}, {0.16f, -1.0f}};
        for (const auto& b : bodies) {
            const uint32_t first = out.written;
            out.Put(tail, 0.0f, 1.0f);
            out.Put(Vec4{p.x + b[0] * wing.x, p.y, p.z + b[0] * wing.z, 1}, 0.2f, 0.5f);
            out.Put(Vec4{p.x, p.y + b[1] * l, p.z, 1}, 0.0f, 0.5f);
            out.Put(head, 0.0f, 0.0f);
            strip(first, 4);
        }
    }
}

void Birds::Update(float dt)
{
    drawList->Reset();
    // Birds are kept in world coordinates and the list's matrix subtracts the streaming origin, so
    // their positions need no change when the origin moves.
    const Vec4 origin = gpWorldStreaming ? gpWorldStreaming->GetOrigin() : Vec4{};
    Matrix44 placement;
    placement.row[3] = {-origin.x, -origin.y, -origin.z, 1.0f};
    drawList->SetMatrix(placement);
    Simulate(dt);
    if (gpWeather)
        gpWeather->RefreshIfDirty();
    const uint32_t colour = GSWeather::GetDetailLightColor();
    for (const Group& group : groups)
        if (group.count > 0)
            WriteGroup(group, colour);
}

void Birds::Draw()
{
    if (!drawList->IsCreated() || drawList->GetNumPrimitives() == 0)
        return;
    if (RenderScene* scene = GetManagerScene(kSceneNear))
        scene->AddDrawList(drawList.get());
}
