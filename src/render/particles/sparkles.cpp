// Sparkles: setup, emission, flight with one bounce, and the ribbons they are drawn as.

#include "render/particles/sparkles.h"

#include "core/logger.h"
#include "core/rand15.h"
#include "render/camera/camera.h"
#include "render/camera/camera_views.h"
#include "render/gs_render.h"
#include "render/material.h"
#include "render/particles/gs_particles.h"
#include "render/particles/particle_render_links.h"
#include "render/postfx/gs_postfx.h"
#include "render/render_context.h"
#include "world/gs_world_streaming.h"

#include <cmath>
#include <cstring>

namespace {

// Runs the sparks thrown from a moving contact: setup buys emitters from the particle budget and
// creates one draw list for them, and the frame update then simulates and draws each emitter that
// is not free. The simulation ages the sparks, starts bursts in dead slots, moves and bounces the
// live ones and counts them. Drawing sizes its batch from that count, so it has to follow the
// simulation. Sparks and their ground plane are both kept relative to the floating origin. The
// vertex and index tallies in the type start at zero each frame and grow from emitter to emitter.
constexpr SparkleSpeedRow kSparkleSpeedTable[] = {
    {0, 0.2f, 0.3f, 0.5f}, {60, 0.4f, 0.6f, 0.5f}, {140, 0.7f, 0.8f, 1.0f}, {200, 1.0f, 1.0f, 1.0f},
    {300, 1.0f, 1.5f, 1.2f},
};

constexpr uint8_t kSparkleStrip = 4;
// The stencil bit the post effects keep for the glow pause, so that sparks glow; -1 without
// that service or when it found no free bit (the post effects start before the particles,
// so a bank loaded at start-up already marks it).
int32_t SparkleGlowStencilBit()
{
    return gpPostFX ? gpPostFX->GetStencilBit(GSPostFX::kStepGlowPause) : -1;
}

// Both ends are reachable: 0 gives 0.0 and 32767 gives exactly 1.0. The generator is shared with
// the other particle code, so adding or reordering draws changes every later result for a given
// seed.
float SparkleRandom()
{
    return float(ParticleRandom().Next() & 0x7FFF) / 32767.0f;
}

Vec4 SparkleNormalised(const Vec4& v)
{
    const float length = std::sqrt(Dot3(v, v));
    return Vec4{v.x / length, v.y / length, v.z / length, 0.0f};
}

// Edits the loaded material in place through raw byte offsets, so it depends on the exact layout
// of the material record and of its first layer.
void PatchSparkleMaterial(Material* material)
{
    uint8_t* record = reinterpret_cast<uint8_t*>(material);
    record[31] = 20;
    record[29] = 0;
    record[24] = 1;
    record[25] = 2;
    if (MaterialLayer* layer = material->layerCount ? material->GetLayer(0) : nullptr) {
        layer->parameterHashcode = GSParticles::kPlainTextureHashcode;
        // The clear covers layer bytes 16 to 63, so the writes to 20, 36 and 38 have to come after
        // it, and the shaders are resolved once the layer is complete.
        std::memset(layer->Bytes() + 16, 0, 48);
        layer->Byte(36) = 1;
        layer->Byte(20) = 1;
        const uint16_t one = 1;
        std::memcpy(layer->Bytes() + 38, &one, 2);
        if (gpRenderContext)
            gpRenderContext->ResolveMaterialShaders(material, 0);
    }
    record[40] = 1;
    const uint32_t stencil = 0x07020000u;
    std::memcpy(record + 56, &stencil, 4);
    std::memset(record + 60, 0xFF, 8);
    uint32_t mask;
    std::memcpy(&mask, record + 68, 4);
    // All ones is treated as an empty mask; otherwise adding the glow bit below would change
    // nothing. Any other value keeps its bits.
    if (mask == 0xFFFFFFFFu)
        mask = 0;
    const int32_t glowBit = SparkleGlowStencilBit();
    if (glowBit >= 0)
        mask |= 1u << (glowBit & 31);
    std::memcpy(record + 68, &mask, 4);
}

} // namespace

// Interpolates linearly between the two rows around the speed and holds the end rows outside the
// table. At 100 km/h, halfway from 60 to 140, it gives count 0.55, speed 0.7 and offset 0.75.
SparkleSpeedRow LookUpSparkleSpeed(float kmh)
{
    constexpr size_t rows = sizeof kSparkleSpeedTable / sizeof kSparkleSpeedTable[0];
    if (kmh <= kSparkleSpeedTable[0].kmh)
        return kSparkleSpeedTable[0];
    for (size_t i = 0; i + 1 < rows; ++i) {
        const SparkleSpeedRow& a = kSparkleSpeedTable[i];
        const SparkleSpeedRow& b = kSparkleSpeedTable[i + 1];
        if (kmh < b.kmh) {
            const float t = (kmh - a.kmh) / (b.kmh - a.kmh);
            return {kmh, a.count + (b.count - a.count) * t, a.speed + (b.speed - a.speed) * t,
                    a.offset + (b.offset - a.offset) * t};
        }
    }
    return kSparkleSpeedTable[rows - 1];
}

void SetupSparkles(ParticleType& type, uint32_t& budgetCharged)
{
    uint64_t key = 0;
    // The eight letters fill the 64-bit key exactly, without the terminator.
    std::memcpy(&key, "SPARKLES", 8);
    type.sparkleMaterial = gpParticles ? gpParticles->FindMaterial(key) : nullptr;
    if (type.sparkleMaterial)
        PatchSparkleMaterial(type.sparkleMaterial);
    // An emitter is added while at least one full charge is left and the type has fewer than
    // twelve. With 20000 left, two are made and 800 remain. The tally belongs to the caller, so
    // types set up later see what was spent here.
    while (GSParticles::kBudget - budgetCharged > kSparkleEmitterCharge - 1 &&
           type.emitters.size() < kMaxSparkleEmitters) {
        budgetCharged += kSparkleEmitterCharge;
        auto emitter = std::make_unique<ParticleEmitter>();
        emitter->type = &type;
        emitter->sparkle = std::make_unique<SparkleEmitterState>();
        type.emitters.push_back(std::move(emitter));
    }
    const uint32_t count = uint32_t(type.emitters.size());
    DrawListFormat format;
    format.normals = 0;
    format.colours = 1;
    format.texCoords = 1;
    format.shortIndices = 1;
    // The share of one emitter, 1000 vertices and 1200 indices, holds 100 ribbons at the finest
    // detail (10 vertices and 12 indices each). Emitters draw on the common total, so one may use
    // more than its share. Without emitters no list is created here, and UpdateSparkles then
    // returns at once.
    if (count)
        type.drawList.Create(count, 1000 * count, 1200 * count, true, &format, "PrtSparkle", true);
}

void ResetSparkleEmitter(ParticleEmitter& emitter, bool reset)
{
    SparkleEmitterState& s = *emitter.sparkle;
    // SetSparkleGroundPlane clears this flag when it finds no ground, and the simulation stops
    // probing from then on; setting it here lets a restarted emitter look for ground again.
    s.groundOn = 1;
    s.liveCount = 0;
    s.restitution = 0.4f;
    s.drag = 0.0f;
    // Without the reset flag, sparks still in the air keep flying under the restarted emitter.
    if (reset)
        for (Spark& spark : s.sparks)
            spark.life = -1.0f;
}

void UpdateSparkles(ParticleType& type, float step)
{
    if (!type.drawList.IsCreated())
        return;
    // The list and both tallies are cleared together, before the first emitter draws, because the
    // capacity test in DrawSparkleEmitter compares the tallies with the whole list.
    type.drawList.Reset();
    type.sparkleVertices = type.sparkleIndices = 0;
    for (const auto& emitter : type.emitters) {
        if (emitter->state == ParticleEmitter::kStateFree)
            continue;
        SimulateSparkleEmitter(*emitter, step);
        DrawSparkleEmitter(type, *emitter);
    }
}

void SetSparkleGroundPlane(SparkleEmitterState& state, const Vec4& contact, bool hasGround, float height,
                           const Vec4& normal, float scale, const Vec4& origin)
{
    if (!hasGround || height <= -100000.0f) {
        state.groundOn = 0;
        return;
    }
    const Vec4 probe = contact + Vec4{0, 0.2f, 0, 0};
    const Vec4 point{probe.x - origin.x, height + 0.035f * scale - origin.y, probe.z - origin.z, 0};
    // With w set to minus the dot product, Dot3(normal, p) + w is the height of p above the plane.
    // For height 10, origin y 2, scale 1 and an upright normal, w is -8.035, and a spark at y 9 is
    // 0.965 above it.
    state.groundPlane = Vec4{normal.x, normal.y, normal.z, -Dot3(normal, point)};
}

void UpdateSparkleGroundPlane(SparkleEmitterState& state, const Vec4& contact, float scale, const Vec4& origin)
{
    // Starts at the value SetSparkleGroundPlane reads as no ground, so a query that leaves the
    // height untouched also switches the ground off.
    float height = -100000.0f;
    Vec4 normal{0, 1, 0, 0};
    const bool ground = ParticleGroundHeight(contact + Vec4{0, 0.2f, 0, 0}, &height, &normal);
    SetSparkleGroundPlane(state, contact, ground, height, normal, scale, origin);
}

// Compares the signed plane distances of the last two positions. The normal must have unit length
// for the reflection to keep the speed before restitution is applied.
void BounceSpark(Spark& spark, float restitution)
{
    const Vec4 n{spark.plane.x, spark.plane.y, spark.plane.z, 0};
    const float a = Dot3(n, spark.previous) + spark.plane.w;
    const float e = Dot3(n, spark.position) + spark.plane.w;
    const Vec4 travel = spark.position - spark.previous;
    const float along = Dot3(n, travel);
    // The travel along the normal is the divisor below, so a spark moving almost parallel to the
    // plane is left alone.
    if (a >= 0.0f && e <= 0.0f && std::fabs(along) >= 0.001f) {
        // Restitution scales the whole reflected velocity, sliding part included: on level ground
        // (3, -5, 0) with 0.4 becomes (1.2, 2, 0).
        spark.velocity = (spark.velocity - n * (2.0f * Dot3(spark.velocity, n))) * restitution;
        spark.velocity.w = 0.0f;
        // From 0.3 above to 0.1 below, along is -0.4 and the factor 0.75, so the spark stops three
        // quarters of the way. The rest of the step's travel is dropped.
        spark.position = spark.previous + travel * (-a / along);
        spark.position.w = 0.0f;
    }
}

float SimulateSparkleEmitter(ParticleEmitter& emitter, float dt)
{
    SparkleEmitterState& s = *emitter.sparkle;
    if (emitter.density > 1.0f)
        emitter.density = 1.0f;
    // A step of zero leaves the live count as it was, so a paused frame still draws the same
    // sparks.
    if (dt <= 0.0f)
        return s.emissionTimer;

    bool emitting = false;
    int32_t burst = 0;
    Vec4 boxLow, boxHigh, segmentStart, contact;
    float widthLow = 0, widthHigh = 0, speedLow = 0, speedHigh = 0;
    const Vec4 origin = WorldOrigin();
    // A stopping emitter starts no burst but still flies its remaining sparks. At most one burst
    // starts per call, and with steps of 0.016 s that is every third step.
    if (emitter.state != ParticleEmitter::kStateStopping && s.emissionTimer <= 0.0f) {
        const Vec4 v = -s.sourceVelocity;
        const float speed = std::sqrt(Dot3(v, v));
        // The threshold protects the division below. At rest the timer keeps running down, so the
        // first step with motion emits at once.
        if (speed > 0.01f) {
            emitting = true;
            s.emissionTimer = 0.04f;
            const Vec4 g = v * (1.0f / speed);
            contact = emitter.world.row[3];
            if (s.groundOn)
                UpdateSparkleGroundPlane(s, contact, emitter.scale, origin);
            const SparkleSpeedRow row = LookUpSparkleSpeed(speed * 3.6f);
            // At 200 km/h and density 0.5 this gives 10. Density 0.01 truncates to 0, yet the loop
            // below still makes one spark.
            burst = PrtTruncate(row.count * emitter.density * 20.0f);
            widthLow = 0.025f * emitter.scale;
            widthHigh = 0.035f * emitter.scale;
            speedLow = 9.0f * row.speed * emitter.speed;
            speedHigh = 14.0f * row.speed * emitter.speed;
            // The box spreads the direction by 0.2 both ways in x and z but only upwards in y, so
            // sparks lean up from the line of flight.
            boxLow = Vec4{g.x - 0.2f, g.y, g.z - 0.2f, 0};
            boxHigh = Vec4{g.x + 0.2f, g.y + 0.2f, g.z + 0.2f, 0};
            segmentStart = contact + g * row.offset;
        }
    }

    int32_t born = 0;
    s.liveCount = 0;
    // Ageing comes before birth, so a spark that dies in this step frees its slot for the burst.
    // When no dead slot is left, the rest of the burst is dropped.
    for (Spark& spark : s.sparks) {
        if (spark.life >= 0.0f) {
            spark.previousLife = spark.life;
            spark.life -= dt;
        }
        // A burst is complete after its births, and never before the first.
        if (spark.life < 0.0f && emitting && (born < burst || born == 0)) {
            ++born;
            spark.width = widthLow + (widthHigh - widthLow) * SparkleRandom();
            Vec4 direction;
            direction.x = boxLow.x + (boxHigh.x - boxLow.x) * SparkleRandom();
            direction.y = boxLow.y + (boxHigh.y - boxLow.y) * SparkleRandom();
            direction.z = boxLow.z + (boxHigh.z - boxLow.z) * SparkleRandom();
            direction = SparkleNormalised(direction);
            spark.velocity = direction * (speedLow + (speedHigh - speedLow) * SparkleRandom());
            spark.velocity.w = 0.0f;
            spark.initialLife = spark.life = spark.previousLife = 1.4f + 0.8f * SparkleRandom();
            Vec4 at;
            // Each axis draws its own number, so births fill the box between the contact and the
            // offset point, not just the line joining them.
            at.x = segmentStart.x + (contact.x - segmentStart.x) * SparkleRandom();
            at.y = segmentStart.y + (contact.y - segmentStart.y) * SparkleRandom();
            at.z = segmentStart.z + (contact.z - segmentStart.z) * SparkleRandom();
            spark.position = at - origin;
            spark.position.w = 0.0f;
            spark.plane = s.groundPlane;
            // The flight below copies this into beforeLast in the same step, so a newborn never
            // shows the trail of the spark that had the slot before.
            spark.previous = spark.position;
        }
        if (spark.life >= 0.0f) {
            // Velocity is advanced before position, and the old positions are shifted before the
            // move, because both the bounce and the ribbon need them.
            spark.velocity = spark.velocity + (spark.velocity * -s.drag + Vec4{0, -9.8f, 0, 0}) * dt;
            spark.velocity.w = 0.0f;
            spark.beforeLast = spark.previous;
            spark.previous = spark.position;
            spark.position = spark.position + spark.velocity * dt;
            spark.position.w = 0.0f;
            if (s.groundOn)
                BounceSpark(spark, s.restitution);
            ++s.liveCount;
        }
    }
    // The emitter becomes free only after its last spark has died, so stopping never cuts a ribbon
    // off.
    if (emitter.state == ParticleEmitter::kStateStopping && s.liveCount == 0)
        emitter.state = ParticleEmitter::kStateFree;
    s.emissionTimer -= dt;
    return s.emissionTimer;
}

// Falls from 255 at f = 0 to 200 at 0.5, and from 0.8 on runs from 200 to 0 at f = 1. Keep f
// within 0 to 1, as the byte mask wraps instead of clamping.
uint8_t SparkGrey(float f)
{
    float grey;
    if (f < 0.8f) {
        grey = 255.0f * (1.0f - 2.0f * f) + 200.0f * 2.0f * f;
    } else {
        const float x = 5.0f * (f - 0.8f);
        grey = 200.0f * (1.0f - x);
    }
    return uint8_t(PrtTruncate(grey) & 0xFF);
}

void DrawSparkleEmitter(ParticleType& type, ParticleEmitter& emitter)
{
    SparkleEmitterState& s = *emitter.sparkle;
    const uint32_t n = uint32_t(s.liveCount > 0 ? s.liveCount : 0);
    Camera* camera = CurrentCameraViews() ? CurrentCameraViews()->GetActiveCamera() : nullptr;
    if (n == 0 || !camera || !gpRender)
        return;
    const Vec4 o = -camera->world.row[2];
    const int32_t detail = ParticleRenderDetail();
    const uint32_t k = detail == 1 ? 3 : (detail == 2 ? 4 : 2);
    // A ribbon has k + 1 pairs of vertices, and two more indices are allowed for each strip
    // restart: k = 4 gives 10 and 12.
    const uint32_t vertices = (2 * k + 2) * n, indices = (2 * k + 4) * n;
    DrawList& list = type.drawList;
    // An emitter that does not fit is skipped whole for this frame, and the tallies stay free for
    // the next one.
    if (type.sparkleVertices + vertices > list.GetVertexCapacity() ||
        type.sparkleIndices + indices > list.GetIndexCapacity())
        return;
    list.SetMaterial(type.sparkleMaterial);
    list.ResetMatrix();
    if (!list.Begin(kSparkleStrip, vertices))
        return;
    type.sparkleVertices += vertices;
    type.sparkleIndices += indices;
    uint32_t drawn = 0;
    for (const Spark& spark : s.sparks) {
        if (drawn == n)
            break;
        if (spark.life < 0.0f)
            continue;
        if (drawn)
            list.RestartStrip();
        ++drawn;
        const Vec4 d = SparkleNormalised(spark.position - spark.previous);
        // Perpendicular to both the flight and the camera's axis, which turns the ribbon to the
        // viewer. It is applied to both sides, so the ribbon is twice the spark's width across.
        const Vec4 side = SparkleNormalised(Cross3(d, o)) * spark.width;
        const uint32_t grey = SparkGrey(1.0f - spark.life / 2.2f);
        list.SetColor(0, grey | grey << 8 | grey << 16 | 0xFF000000u);
        for (uint32_t j = 0; j <= k; ++j) {
            const float t = std::fmin(1.0f, float(j) / float(k));
            // A quadratic Bezier curve: it starts at the newest position and ends at the oldest,
            // while the middle one only pulls it. At t = 0.5 the weights are 0.25, 0.5 and 0.25.
            const Vec4 b = spark.position * ((1 - t) * (1 - t)) + spark.previous * (2 * t * (1 - t)) +
                           spark.beforeLast * (t * t);
            list.SetTexCoord(0, t, 0.0f);
            list.Vertex(b.x - side.x, b.y - side.y, b.z - side.z);
            list.SetTexCoord(0, t, 1.0f);
            list.Vertex(b.x + side.x, b.y + side.y, b.z + side.z);
        }
    }
    list.End();
}
