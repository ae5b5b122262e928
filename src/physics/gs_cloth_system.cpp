/*
 * Simulates cloths as grids of particles in a fixed set of slots and draws them as triangle
 * strips. Init must come first, since it gives the slots their particle memory; AcquireSlot then
 * reserves a slot and Create fills and activates it. Update moves the particles and refits the
 * centre, which Draw uses to decide whether the cloth is in view. That result feeds back: a cloth
 * found out of view is not simulated until a later Draw sees it again. Particle positions are
 * relative to the cloth's anchor, and drawing subtracts the physics origin from the anchor.
 */
#include "physics/gs_cloth_system.h"

#include "core/logger.h"
#include "core/matrix44.h"
#include "core/rand15.h"
#include "replay_state.h"
#include "physics/gs_physics.h"
#include "render/camera/camera.h"
#include "render/draw_list.h"
#include "render/material.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

GSClothSystem* gpClothSystem = nullptr;
ClothWorldHooks gClothWorldHooks;

namespace {

constexpr uint64_t kClothSectorLitShader = 0x643CDCB28A4EFD79ull;
constexpr uint8_t kClothStrip = 4;
constexpr uint32_t kClothWhite = 0xFFFFFFFFu;

// The neighbour offsets (column, row) of the eight constraints, in constraint order.
constexpr int32_t kClothNeighbours[8][2] = {{0, -1}, {-1, 0}, {0, 1}, {1, 0}, {1, -1}, {-1, -1}, {-1, 1}, {1, 1}};

Vec4 ClothSub(const Vec4& a, const Vec4& b) { return Vec4{a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }
float ClothDot(const Vec4& a, const Vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec4 ClothCross(const Vec4& a, const Vec4& b)
{
    return Vec4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
void ClothAdd(Vec4& to, const Vec4& v, float s = 1.0f)
{
    to.x += v.x * s;
    to.y += v.y * s;
    to.z += v.z * s;
}

// A side outside 2 to kMaxSide becomes kMaxSide. At least 2 is needed because Create divides by
// the side minus one.
int32_t ClothSide(int32_t n) { return n >= 2 && n <= ClothInstance::kMaxSide ? n : ClothInstance::kMaxSide; }

Vec4 ClothWorldCentre(const ClothInstance& cloth)
{
    const Vec4 &a = cloth.anchor, &c = cloth.centre;
    return Vec4{a.x + c.x, a.y + c.y, a.z + c.z, 1.0f};
}

// Keeps a sector-lit cloth bound to the loaded sector under it and gives its material that
// sector's ground texture and corner; false when no sector is bound.
bool ClothBindGroundSector(ClothInstance& cloth, const Vec4& origin)
{
    const ClothWorldHooks& world = gClothWorldHooks;
    RenderSection* texture = nullptr;
    Vec4 corner;
    // The texture is cleared before each query, so one sector's texture cannot be taken for
    // another's.
    const auto ground = [&](const void* sector) {
        texture = nullptr;
        return world.sectorGround && world.sectorGround(sector, &texture, &corner);
    };
    const void* found = world.sectorAt ? world.sectorAt(ClothWorldCentre(cloth)) : nullptr;
    // The bound sector is asked again on each call, because it may have been unloaded since the
    // last draw.
    if (cloth.boundSector && !ground(cloth.boundSector))
        cloth.boundSector = nullptr;
    // A move to another sector binds it only if it has ground and a texture; otherwise the cloth
    // ends up unbound, even if the old sector is still loaded.
    if (found != cloth.boundSector) {
        cloth.boundSector = nullptr;
        if (found && ground(found) && texture)
            cloth.boundSector = found;
    }
    if (!cloth.boundSector)
        return false;
    MaterialLayer* layer = cloth.material->GetLayer(0);
    // Cloths of one kind share their material: each draw puts its own sector's texture back,
    // so the material never keeps the texture of a sector that has left.
    TextureSlotSet* slots = layer->GetTextureSlot(0);
    if (texture && slots && slots->GetSlotCount() > 0)
        slots->slots[0].bitmap = texture;
    const int32_t last = layer->GetLastParameterEntry();
    uint8_t* data = last >= 0 ? layer->GetParameterData(uint32_t(last)) : nullptr;
    // The corner goes into the layer's last parameter as four floats, hence the test for 16 bytes,
    // and relative to the origin like the rest of the drawing.
    if (data && layer->GetParameterEntry(uint32_t(last))->dataSize >= 16) {
        const float value[4] = {corner.x - origin.x, 0.0f, corner.z - origin.z, 0.0f};
        std::memcpy(data, value, sizeof(value));
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// One cloth

void ClothInstance::Create(int32_t c, int32_t r, float w, float h, const Matrix44& m, Material* mat, int32_t k)
{
    // Only a slot fresh from AcquireSlot is filled; a call on a free or active slot, or without a
    // material, changes nothing.
    if (state != kTaken || !mat || !particles)
        return;
    iterations = 1;
    columns = ClothSide(c);
    rows = ClothSide(r);
    width = w;
    height = h;
    anchor = Vec4{m.row[3].x, m.row[3].y, m.row[3].z, 1.0f};
    const Vec4 Y = m.row[1], Z = m.row[2];
    Rand15& random = Rand15::ForThisThread();
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < columns; ++j) {
            ClothParticle& p = Particle(j, i);
            // Rows run down the matrix's Y axis and columns along its Z axis, starting at the
            // anchor. With 5 rows and a height of 2, row 1 lies 0.5 below row 0.
            const float a = float(i) / float(rows - 1) * h, b = float(j) / float(columns - 1) * w;
            p.position = Vec4{-a * Y.x + b * Z.x, -a * Y.y + b * Z.y, -a * Y.z + b * Z.z, 0.0f};
            // Equal positions mean zero starting speed, since Integrate takes the speed from their
            // difference.
            p.previous = p.position;
            p.force = p.normalSum = p.normal = Vec4{};
            p.u = float(j) / float(columns - 1);
            p.v = float(i) / float(rows - 1);
            p.flags = 0;
            // The random share gives neighbouring particles slightly different damping, so they do
            // not all swing alike.
            p.damping = 0.97099f + 0.02f * float(random.Next()) / 32768.0f;
        }
    // The neighbour table lists the four direct neighbours first, so k = 4 leaves out the
    // diagonals and k = 8 includes them.
    const int32_t used = std::min(k, 8);
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < columns; ++j) {
            ClothParticle& p = Particle(j, i);
            for (int32_t n = 0; n < 8; ++n) {
                const int32_t nj = j + kClothNeighbours[n][0], ni = i + kClothNeighbours[n][1];
                if (n < used && nj >= 0 && nj < columns && ni >= 0 && ni < rows) {
                    p.neighbour[n] = ni * columns + nj;
                    const Vec4 d = ClothSub(particles[p.neighbour[n]].position, p.position);
                    // This is the squared length, which SatisfyConstraints relies on to work
                    // without a square root.
                    p.restLength[n] = ClothDot(d, d);
                } else {
                    // A negative index marks a link over the edge or beyond k, and
                    // SatisfyConstraints skips it.
                    p.neighbour[n] = -1;
                    p.restLength[n] = -1.0f;
                }
            }
        }
    centre = Vec4{0.0f, -h / 2.0f, -w / 2.0f, 0.0f};
    // Larger than half the diagonal, so the sphere leaves room for movement: a 3 by 4 cloth has a
    // half diagonal of 2.5 and a radius of 4.
    radius = std::max(w, h);
    state = kActive;
    // Set here so that Update already steps the cloth before its first draw.
    visible = 1;
    MaterialLayer* layer = mat->layerCount > 0 ? mat->GetLayer(0) : nullptr;
    sectorLit = layer && layer->parameterHashcode == kClothSectorLitShader ? 1 : 0;
    accumulated = 0.0f;
    wind = Vec4{};
    reserved = 0;
    boundSector = nullptr;
    material = mat;
}

void ClothInstance::Unlink()
{
    // Nothing in the system puts cloths in a list; a slot that claims to head one is reported.
    if (link[0] && !link[1])
        UNIMPLEMENTED_ONCE();
    link[0] = link[1] = link[2] = nullptr;
}

void ClothInstance::Update(float dt)
{
    stepsDone = 0;
    // A hidden cloth gathers no time, so it goes on from where it stopped and has nothing to catch
    // up when it returns.
    if (!visible)
        return;
    accumulated += dt;
    if (accumulated < kStep)
        return;
    // The whole steps of the accumulated time; the remainder is dropped.
    const int32_t steps = std::max(1, int32_t(accumulated / kStep));
    // Constraints follow every integration step, so stretching is corrected before the next step
    // turns it into speed.
    for (; stepsDone < steps; ++stepsDone) {
        Integrate(kStep);
        SatisfyConstraints();
    }
    accumulated = 0.0f;

    const int32_t count = rows * columns;
    Vec4 lo = particles[0].position, hi = particles[0].position;
    for (int32_t i = 0; i < count; ++i) {
        ClothParticle& p = particles[i];
        lo = Vec4{std::min(lo.x, p.position.x), std::min(lo.y, p.position.y), std::min(lo.z, p.position.z), 0.0f};
        hi = Vec4{std::max(hi.x, p.position.x), std::max(hi.y, p.position.y), std::max(hi.z, p.position.z), 0.0f};
        // Integrate leaves a sum of face normals; it is scaled to unit length once, after the last
        // step, and a zero sum is left alone.
        const float length = std::sqrt(ClothDot(p.normal, p.normal));
        if (length > 0.0f)
            p.normal = Vec4{p.normal.x / length, p.normal.y / length, p.normal.z / length, 0.0f};
    }
    // The centre of the bounding box must be set before CollideGround, which looks up the ground
    // there and measures its slope from that point.
    centre = Vec4{(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f, 0.0f};
    if (groundCollision)
        CollideGround();
}

// One Verlet step: wind is gathered per triangle into its corners, then each free particle moves
// by its damped last displacement plus wind and gravity. There is no stored velocity, so changing
// position or previous elsewhere also changes the speed.
void ClothInstance::Integrate(float h)
{
    const Vec4 f{wind.x * h, wind.y * h, wind.z * h, 0.0f};
    auto triangle = [&](ClothParticle& a, ClothParticle& b, ClothParticle& c) {
        Vec4 n = ClothCross(ClothSub(c.position, a.position), ClothSub(b.position, a.position));
        const float length = std::sqrt(ClothDot(n, n));
        Vec4 force;
        // A triangle with almost no area has no usable direction, and dividing by its length could
        // blow up.
        if (length >= 0.001f) {
            n = Vec4{n.x / length, n.y / length, n.z / length, 0.0f};
            // Only the wind across the face pushes it; wind along it does nothing. Flipping n
            // flips s too, so the push does not depend on the winding.
            const float s = ClothDot(n, f);
            force = Vec4{n.x * s, n.y * s, n.z * s, 0.0f};
        }
        for (ClothParticle* p : {&a, &b, &c}) {
            ClothAdd(p->force, force);
            ClothAdd(p->normalSum, n);
        }
    };
    for (int32_t i = 0; i + 1 < rows; ++i)
        for (int32_t j = 0; j + 1 < columns; ++j) {
            ClothParticle &a = Particle(j, i), &b = Particle(j + 1, i), &c = Particle(j, i + 1),
                          &d = Particle(j + 1, i + 1);
            // Both halves of the cell are wound the same way, so their normals add up in the
            // shared corners instead of cancelling.
            triangle(a, b, c);
            triangle(b, d, c);
        }
    // Already a displacement for one step, not an acceleration: a step of 0.02 would give
    // -0.00392.
    const float gravity = -h * h * 9.8f;
    for (int32_t i = 0; i < rows * columns; ++i) {
        ClothParticle& p = particles[i];
        if (!(p.flags & kPinned)) {
            const Vec4 old = p.position;
            // With damping 0.97, a particle that went from 1.0 to 1.1 moves on by 0.097 to 1.197,
            // before wind and gravity.
            p.position = Vec4{old.x + (old.x - p.previous.x) * p.damping + p.force.x,
                              old.y + (old.y - p.previous.y) * p.damping + p.force.y + gravity,
                              old.z + (old.z - p.previous.z) * p.damping + p.force.z, 0.0f};
            p.previous = old;
        }
        // The sums are handed over and cleared for pinned particles as well, or they would grow
        // from step to step.
        p.normal = p.normalSum;
        p.normalSum = p.force = Vec4{};
    }
}

// Moves linked particles towards their rest distance, one link after another. Each correction is
// applied at once, so later links work with positions that earlier ones have already changed.
void ClothInstance::SatisfyConstraints()
{
    const int32_t count = rows * columns;
    for (int32_t it = 0; it < iterations; ++it)
        for (int32_t i = 0; i < count; ++i) {
            ClothParticle& p = particles[i];
            for (int32_t n = 0; n < 8; ++n) {
                if (p.neighbour[n] < 0)
                    continue;
                ClothParticle& o = particles[p.neighbour[n]];
                const Vec4 d = ClothSub(o.position, p.position);
                const float rho = p.restLength[n];
                // Approximates the spring correction without a square root: q is 0 at rest,
                // negative when stretched and positive when squeezed. At length 1.1 against a rest
                // length of 1, q is about -0.0475, which draws each end in by 0.052 and leaves
                // about 0.995.
                const float q = rho / (ClothDot(d, d) + rho) - 0.5f;
                // A pinned end stays put and the other end still takes only its own half, so such
                // a link closes more slowly.
                if (!(p.flags & kPinned))
                    ClothAdd(p.position, d, -q);
                if (!(o.flags & kPinned))
                    ClothAdd(o.position, d, q);
            }
        }
}

void ClothInstance::CollideGround()
{
    float ground = 0.0f;
    Vec4 n{0.0f, 1.0f, 0.0f, 0.0f};
    // A normal with no upward part is refused because the plane height below divides by n.y.
    if (!gClothWorldHooks.groundAt || !gClothWorldHooks.groundAt(ClothWorldCentre(*this), &ground, &n) ||
        !(n.y != 0.0f))
        return;
    // The ground plane under the centre, raised a little, in the cloth's own coordinates.
    const float planeY = ground + 0.15f - anchor.y;
    const int32_t count = rows * columns;
    for (int32_t i = 0; i < count; ++i) {
        ClothParticle& p = particles[i];
        // Solves the plane for its height at the particle. With n = (0.6, 0.8, 0), a particle 1
        // further along x than the centre finds the plane 0.75 lower.
        const float y = planeY - (n.x * (p.position.x - centre.x) + n.z * (p.position.z - centre.z)) / n.y;
        if (p.position.y < y) {
            // Setting previous 0.02 lower gives the particle a small upward speed in place of its
            // fall; x and z keep their motion.
            p.position.y = y + 0.02f;
            p.previous.y = y;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The service

GSClothSystem::GSClothSystem() { gpClothSystem = this; }

GSClothSystem::~GSClothSystem()
{
    for (ClothInstance& slot : slots)
        slot.Unlink();
    if (drawList && drawList->IsCreated())
        drawList->Destroy();
    // Cleared only if it still points here, so a system registered later is not lost.
    if (gpClothSystem == this)
        gpClothSystem = nullptr;
}

bool GSClothSystem::Init(EngineInstance* engineInstance)
{
    GameSystem::Init(engineInstance);
    flags = uint8_t(flags & ~kFlagDisabled);
    constexpr uint32_t perSlot = kSlotBytes / sizeof(ClothParticle);
    pool = std::make_unique<ClothParticle[]>(kPoolBytes / sizeof(ClothParticle));
    // The slots only borrow their stretch of the pool, perSlot particles apart; rows times columns
    // must fit in that stretch.
    for (int32_t i = 0; i < kSlots; ++i)
        slots[i].particles = pool.get() + size_t(i) * perSlot;
    drawList = std::make_unique<DrawList>();
    const DrawListFormat format = DrawListFormat::PositionsWith(1, 1);
    drawList->Create(140, 2240, 140, true, &format, "ServiceClothSystem", false);
    return true;
}

// Reserves the first free slot, or returns null when none is left. The taken state keeps it from
// being handed out twice and keeps Update and Draw away until Create has filled it.
ClothInstance* GSClothSystem::AcquireSlot()
{
    for (ClothInstance& slot : slots)
        if (slot.state == ClothInstance::kFree) {
            slot.state = ClothInstance::kTaken;
            return &slot;
        }
    return nullptr;
}

void GSClothSystem::Update(float, float delta)
{
    if (drawList) {
        drawList->Reset();
        drawList->ResetMatrix();
    }
    const float s = ActiveReplay().PlaybackSpeed();
    // Cloth follows the replay's speed, and the cap limits the steps after a long frame: speed 2
    // and a delta of 0.4 give 0.5, not 0.8.
    const float dt = std::min(s * delta, 0.5f);
    for (ClothInstance& slot : slots)
        if (slot.state == ClothInstance::kActive)
            slot.Update(dt);
}

void GSClothSystem::Draw(float)
{
    RenderScene* scene = GetManagerMainView();
    Camera* camera = viewCamera ? viewCamera : scene ? scene->camera : nullptr;
    const Vec4 origin = PhysicsOriginPoint();
    // Runs even without a camera, because DrawSlot also keeps the ground binding current and frees
    // cloths that have lost their sector.
    for (ClothInstance& slot : slots)
        if (slot.state == ClothInstance::kActive)
            DrawSlot(slot, camera, origin);
    if (scene && drawList && drawList->IsCreated())
        scene->AddDrawList(drawList.get());
}

void GSClothSystem::DrawSlot(ClothInstance& cloth, Camera* camera, const Vec4& origin)
{
    if (cloth.sectorLit && !ClothBindGroundSector(cloth, origin)) {
        // A cloth lit by the ground under it is let go where no loaded sector lies.
        cloth.state = ClothInstance::kFree;
        cloth.material = nullptr;
        cloth.visible = 0;
        return;
    }
    const uint32_t colour =
        cloth.sectorLit && gClothWorldHooks.ambientLight ? gClothWorldHooks.ambientLight() : kClothWhite;
    if (!camera || !drawList || !drawList->IsCreated())
        return;
    const Vec4 centre{cloth.anchor.x + cloth.centre.x - origin.x, cloth.anchor.y + cloth.centre.y - origin.y,
                      cloth.anchor.z + cloth.centre.z - origin.z, 1.0f};
    // Class 0 hides the cloth, which also stops its simulation; the test is repeated on each draw
    // with the last centre, so it can come back.
    if (camera->ClassifySphere(centre, cloth.radius) == 0) {
        cloth.visible = 0;
        return;
    }
    cloth.visible = 1;

    // Distant cloths are drawn with fewer rows and columns.
    const Vec4 v = MatrixTransform(centre, camera->view);
    const float depth = -v.z;
    // The cloth's size relative to half the view at its depth; a centre level with or behind the
    // camera counts as 1 and gets full detail.
    const float p = depth > 0.0f && camera->tanHalfFov > 0.0f ? cloth.radius / (depth * camera->tanHalfFov) : 1.0f;
    int32_t L = 0;
    if (p <= 0.1f) {
        const float t = (0.1f - p) * 10.0f;
        // A size of 0.1 or more gives level 0; 0.04 gives 2.88, cut to 2; the level tops out at 8.
        L = int32_t(t * t * 8.0f);
    }
    // At level 2 ten rows are taken in steps of 3. Five rows are too few for that, so half their
    // number, 2, is used and the middle row stays.
    const int32_t rowStep = std::max(1, cloth.rows < 2 * L + 2 ? cloth.rows / 2 : L + 1);
    const int32_t columnStep = std::max(1, cloth.columns < 2 * L + 2 ? cloth.columns / 2 : L + 1);

    Matrix44 m;
    m.row[3] = Vec4{cloth.anchor.x - origin.x, cloth.anchor.y - origin.y, cloth.anchor.z - origin.z, 1.0f};
    drawList->SetMatrix(m);
    drawList->SetMaterial(cloth.material);
    int32_t sampledColumns = 0;
    // Begin needs the vertex count in advance, so this walk must match the drawing loop below. The
    // last column is always included: 8 columns in steps of 3 give 0, 3, 6, 7, hence 8 vertices.
    for (int32_t j = 0;; j = std::min(j + columnStep, cloth.columns - 1)) {
        ++sampledColumns;
        if (j == cloth.columns - 1)
            break;
    }
    for (int32_t i = 0; i < cloth.rows - 1;) {
        const int32_t next = std::min(i + rowStep, cloth.rows - 1);
        drawList->SetColor(0, colour);
        if (!drawList->Begin(kClothStrip, uint32_t(2 * sampledColumns)))
            return;
        for (int32_t j = 0;; j = std::min(j + columnStep, cloth.columns - 1)) {
            // Alternating between the two rows gives the strip its zigzag; the next strip starts
            // on row next, so the bands share an edge.
            for (int32_t row : {i, next}) {
                const ClothParticle& q = cloth.Particle(j, row);
                drawList->SetNormal(0, q.normal.x, q.normal.y, q.normal.z);
                drawList->SetTexCoord(0, q.u, q.v);
                drawList->Vertex(q.position.x, q.position.y, q.position.z);
            }
            if (j == cloth.columns - 1)
                break;
        }
        drawList->End();
        i = next;
    }
}

void GSClothSystem::Release()
{
    if (drawList && drawList->IsCreated())
        drawList->Destroy();
    drawList.reset();
    // Cleared before the pool goes, so no slot keeps a pointer into freed memory and Create
    // refuses to run until Init is called again.
    for (ClothInstance& slot : slots)
        slot.particles = nullptr;
    pool.reset();
}
