// The world's static collision: sector blobs placed at their area base, scenario blobs held
// as factories, interior triangle soups by owner and the showcase floor.
#include "physics/gs_physics.h"
#include "physics/havok/havok_container.h"
#include "physics/havok/havok_packfile.h"
#include "physics/physics_lock.h"
#include "physics/surface_materials.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Rotated sector bodies seen since the program started: tall (over 8 units high) or flat.
int32_t gSectorTallBodies = 0;
int32_t gSectorFlatBodies = 0;
// Only ever grows, and takes in rotated bodies alone.
float gSectorMaxHeight = 0.0f;

// Sums the squared component differences, so the caller compares against a squared threshold and
// needs no square root.
float QuatDistanceSq(const PhysicsQuat& a, const PhysicsQuat& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z, dw = a.w - b.w;
    return dx * dx + dy * dy + dz * dz + dw * dw;
}


} // namespace

// Tries the blob as a physics container first and hands the Havok part inside it to the scene
// parser; if either step fails, the whole blob is parsed again as a bare packfile. A true result
// means only that the scene was read: bodies can still be empty, which is why both callers check
// for that separately. The who text only labels the warning.
bool GSPhysics::ReadCollisionBlob(const void* blob, uint32_t size, const char* who, std::vector<FactoryBody>& bodies)
{
    PhysicsContainer container;
    HavokScene scene;
    bool read = container.Parse(blob, size) && scene.Parse(container.havok, container.havokSize);
    if (!read)
        read = scene.Parse(blob, size);
    if (!read) {
        LOG_WARN("%s collision: blob is neither a physics container nor a Havok packfile (size=%u)\n", who, size);
        return false;
    }
    HavokToJolt::ConvertBodies(scene, bodies);
    return true;
}

// Places the bodies of a sector blob relative to the sector's area base and records them in a
// newly taken slot. Reading the blob is done before the lock is taken, so a bad or empty blob
// claims no slot. Once claimed, the slot stays with the sector until RemoveSectorCollision, even
// if no body could be created.
void GSPhysics::AddSectorCollision(const void* sector, const void* blob, uint32_t size, float areaBaseX,
                                   float areaBaseZ, int32_t blobKind)
{
    if (!physicsSystem || !blob || !sector)
        return;
    std::vector<FactoryBody> bodies;
    if (!ReadCollisionBlob(blob, size, "Sector", bodies))
        return;
    if (bodies.empty()) {
        LOG_WARN("Sector collision: Havok scene produced no collidable bodies (mesh converter pending?)\n");
        return;
    }
    PhysicsLock lock;
    SectorSlot* slot = TakeSectorSlot(sector);
    if (!slot) {
        LOG_WARN("Sector collision: no free sector slot\n");
        return;
    }
    const Vec4 origin = PhysicsOriginPoint();
    int32_t rotated = 0;
    Vec4 lo{FLT_MAX, FLT_MAX, FLT_MAX, 0}, hi{-FLT_MAX, -FLT_MAX, -FLT_MAX, 0};
    for (const FactoryBody& body : bodies) {
        // Bodies beyond the slot's capacity are dropped; those already added stay.
        if (slot->count >= slot->capacity)
            break;
        BodyCreationSettings settings;
        settings.shape = body.shape;
        // The area base shifts x and z only; y is already a world height. With an area base x of
        // 1000, a body x of 12 and an origin x of 900, the body lands at 112.
        settings.position = Vec4{areaBaseX + body.position.x - origin.x, body.position.y - origin.y,
                                 areaBaseZ + body.position.z - origin.z, 0.0f};
        settings.rotation = body.rotation;
        settings.motionType = EMotionType::Static;
        settings.objectLayer = Layers::kStatic;
        // blobKind matters only for bodies with a tree: 1 selects kMeshB and any other value
        // kMeshA.
        settings.userData = body.tree ? (blobKind == 1 ? BodyTags::kMeshB : BodyTags::kMeshA) : BodyTags::kStaticMesh;
        settings.friction = body.friction;
        settings.restitution = body.restitution;
        const BodyID id = physicsSystem->CreateAndAddBody(settings, EActivation::DontActivate);
        // A body that fails is skipped without using up capacity, and the rest are still tried.
        if (id.IsInvalid())
            continue;
        slot->items.push_back(SectorSlotItem{id, body.shape});
        ++slot->count;
        // Kept without the origin subtracted, so the logged box is in world coordinates. It
        // encloses the body positions, not the extents of their shapes.
        const Vec4 absolute{areaBaseX + body.position.x, body.position.y, areaBaseZ + body.position.z, 0.0f};
        lo = Vec4{std::min(lo.x, absolute.x), std::min(lo.y, absolute.y), std::min(lo.z, absolute.z), 0};
        hi = Vec4{std::max(hi.x, absolute.x), std::max(hi.y, absolute.y), std::max(hi.z, absolute.z), 0};
        // The threshold is squared, so it stands for a quaternion distance of 0.01, roughly a turn
        // of one degree from the default rotation.
        if (QuatDistanceSq(body.rotation, PhysicsQuat{}) > 1e-4f) {
            ++rotated;
            Vec4 boundsLo, boundsHi;
            physicsSystem->GetWorldBounds(id, boundsLo, boundsHi);
            const float height = boundsHi.y - boundsLo.y;
            // A height of exactly 8 counts as flat.
            if (height > 8.0f)
                ++gSectorTallBodies;
            else
                ++gSectorFlatBodies;
            gSectorMaxHeight = std::max(gSectorMaxHeight, height);
        }
    }
    // The list cannot be empty here, as that case returned earlier. This is the first parsed body,
    // whether or not it was created.
    const FactoryBody& first = bodies.front();
    // With no body placed, lo and hi still hold their FLT_MAX starting values, so they are zeroed
    // for the log.
    if (slot->count == 0)
        lo = hi = Vec4{};
    LOG_DEBUG("Sector collision: %d bodies; areaBase (%.0f,%.0f); body0 abs (%.0f,%.0f,%.0f); AABB "
              "(%.0f,%.0f,%.0f)..(%.0f,%.0f,%.0f); %d/%d rotated\n",
              slot->count, areaBaseX, areaBaseZ, areaBaseX + first.position.x, first.position.y,
              areaBaseZ + first.position.z, lo.x, lo.y, lo.z, hi.x, hi.y, hi.z, rotated, int32_t(bodies.size()));
    LOG_DEBUG("  orientation tally so far: %d tall(>8m Y) / %d flat; max Y-size %.1f m\n", gSectorTallBodies,
              gSectorFlatBodies, gSectorMaxHeight);
}

// Builds static bodies from a scenario blob and hands them to a free factory slot together with
// the key. The slot is written only by Set near the end, so the earlier failures leave the slot
// table unchanged. A null result covers failure as well as a blob that is already held, so a
// caller cannot tell the two apart by the return value.
PhysicsFactory* GSPhysics::AddStaticCollision(const void* blob, uint32_t size, uint64_t key, const float* placement)
{
    if (!blob || size == 0)
        return nullptr;
    if (!physicsSystem) {
        LOG_WARN("Static collision: physics is not up yet (blob %u bytes dropped)\n", size);
        return nullptr;
    }
    PhysicsLock lock;
    PhysicsFactory* free = nullptr;
    for (int32_t i = 0; i < kFactorySlots; ++i) {
        PhysicsFactory& slot = factorySlots[i];
        if (!slot.InUse()) {
            // Remembers the first free slot but keeps scanning, since a later slot may already
            // hold this blob. Blobs are matched by address, not by content.
            if (!free)
                free = &slot;
        } else if (slot.blob == blob) {
            return nullptr;
        }
    }
    if (!free) {
        LOG_WARN("Static collision: no free physics factory slot\n");
        return nullptr;
    }
    auto content = std::make_unique<FactoryContent>();
    if (!ReadCollisionBlob(blob, size, "Static", content->bodies))
        return nullptr;
    if (content->bodies.empty()) {
        LOG_WARN("Static collision: Havok scene produced no collidable bodies\n");
        return nullptr;
    }
    PhysicsQuat q;
    Vec4 t, translation;
    // The placement is read as four groups of four floats whose fourth value is ignored: elements
    // 0-2, 4-6 and 8-10 give the rotation, 12-14 the translation. A null placement skips this and
    // uses the default-constructed values.
    if (placement) {
        auto group = [&](int i) { return Vec4{placement[4 * i], placement[4 * i + 1], placement[4 * i + 2], 0.0f}; };
        q = HavokToJolt::RotationFromColumns(group(0), group(1), group(2));
        translation = Vec4{placement[12], placement[13], placement[14], 0.0f};
    }
    const Vec4 origin = PhysicsOriginPoint();
    t = Vec4{translation.x - origin.x, translation.y - origin.y, translation.z - origin.z, 0.0f};
    for (const FactoryBody& body : content->bodies) {
        BodyCreationSettings settings;
        settings.shape = body.shape;
        // Rotates the body's offset by the placement before moving it. With no rotation, a
        // translation of (100,0,50) and an origin of (90,0,0), t is (10,0,50) and a body at
        // (2,1,0) ends at (12,1,50).
        settings.position = RotateVector(q, body.position) + t;
        settings.position.w = 0.0f;
        // The placement goes on the left, so the body's own rotation applies first. Swapping the
        // operands would give a different orientation when both are turned.
        settings.rotation = QuatMultiply(q, body.rotation);
        settings.motionType = EMotionType::Static;
        settings.objectLayer = Layers::kStatic;
        settings.userData = body.tree ? BodyTags::kMeshA : BodyTags::kStaticMesh;
        settings.friction = body.friction;
        settings.restitution = body.restitution;
        const BodyID id = physicsSystem->CreateAndAddBody(settings, EActivation::DontActivate);
        if (!id.IsInvalid())
            content->bodyIDs.push_back(id);
    }
    // Read before the move below, after which content no longer points to anything.
    const size_t created = content->bodyIDs.size();
    free->Set(std::move(content), key, blob);
    LOG_DEBUG("Static collision: %d bodies at (%.0f,%.0f,%.0f) (hashcode 0x%016llx)\n", int32_t(created),
              translation.x, translation.y, translation.z, static_cast<unsigned long long>(key));
    return free;
}

// Installs one triangle mesh per owner, replacing any earlier one, and returns the new body or an
// invalid id. Arguments rejected by the first check leave the owner's old mesh in place; a failure
// after that leaves the owner with none, because the old mesh is removed before the new one is
// built.
BodyID GSPhysics::InstallStaticMesh(const void* owner, const float* vertices, uint32_t vertexCount,
                                    const uint32_t* indices, uint32_t indexCount, uint64_t userData)
{
    if (!physicsSystem || !owner || !vertices || !indices || vertexCount <= 2 || indexCount <= 2)
        return BodyID();
    RemoveStaticMeshes(owner);
    const Vec4 origin = PhysicsOriginPoint();
    std::vector<Vec4> points(vertexCount);
    // The origin is subtracted from the vertices themselves, so the body's position is left at its
    // default. Setting it as well would shift the mesh twice.
    for (uint32_t i = 0; i < vertexCount; ++i)
        points[i] = Vec4{vertices[3 * i] - origin.x, vertices[3 * i + 1] - origin.y, vertices[3 * i + 2] - origin.z, 0};
    std::vector<MeshTriangle> triangles;
    // The 64-bit counter keeps i + 3 from wrapping at very large counts. Leftover indices are
    // ignored: 7 indices give triangles at 0 and 3, and the seventh is unused.
    for (uint64_t i = 0; i + 3 <= indexCount; i += 3) {
        const uint32_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
        // One index out of range drops the whole triangle, while the others are kept.
        if (a < vertexCount && b < vertexCount && c < vertexCount)
            triangles.push_back(MeshTriangle{{a, b, c}, 0});
    }
    if (triangles.empty())
        return BodyID();
    const ShapeRef shape = Shape::CreateMesh(points, triangles, {});
    if (!shape)
        return BodyID();
    PhysicsLock lock;
    BodyCreationSettings settings;
    settings.shape = shape;
    settings.motionType = EMotionType::Static;
    settings.objectLayer = Layers::kStatic;
    settings.userData = userData;
    settings.friction = 1.0f;
    const BodyID body = physicsSystem->CreateAndAddBody(settings, EActivation::DontActivate);
    if (body.IsInvalid()) {
        LOG_ERROR("Static mesh: body creation failed\n");
        return BodyID();
    }
    // This record is how RemoveStaticMeshes finds the body again by its owner.
    staticMeshes.emplace_back(owner, body);
    LOG_INFO("Static mesh installed: %u vertices, %u triangles\n", vertexCount, indexCount / 3);
    return body;
}

void GSPhysics::CreateShowcaseFloor(float floorHeight)
{
    if (!physicsSystem)
        return;
    BodyCreationSettings settings;
    settings.shape = Shape::CreateBox(Vec4{10000.0f, 1.0f, 10000.0f, 0.0f}, 0.05f, SurfaceMaterialTable::Get(0));
    // Puts the centre one unit under floorHeight to allow for the box's y size of 1. A floorHeight
    // of 20 with an origin y of 5 gives a centre of 14. Only y is rebased; x and z stay at the
    // physics origin.
    settings.position = Vec4{0.0f, floorHeight - 1.0f - PhysicsOriginPoint().y, 0.0f, 0.0f};
    settings.motionType = EMotionType::Static;
    settings.objectLayer = Layers::kStatic;
    settings.userData = BodyTags::kMeshA;
    settings.friction = 1.0f;
    PhysicsLock lock;
    showcaseFloor = physicsSystem->CreateAndAddBody(settings, EActivation::DontActivate);
}

// Gathers a copy of the ids from all slots the sector owns, so road ground and sector collision
// come back in one list, in slot order.
std::vector<BodyID> GSPhysics::GetSectorBodies(const void* sector) const
{
    std::vector<BodyID> out;
    // Without the null test, a null sector would match the free slots, whose owner is null too.
    for (const SectorSlot& slot : sectorSlots)
        if (sector && slot.owner == sector)
            for (const SectorSlotItem& item : slot.items)
                out.push_back(item.body);
    return out;
}

// Claims the first free slot by writing the owner into it, and returns null when none is left. It
// does not look for a slot the owner already has, so each successful call uses up another. Both
// callers hold the physics lock across the call and the filling of the slot.
GSPhysics::SectorSlot* GSPhysics::TakeSectorSlot(const void* owner)
{
    // A slot left without its item block at the installation holds nothing: it is passed by.
    for (SectorSlot& slot : sectorSlots)
        if (!slot.owner && slot.count == 0 && slot.capacity > 0) {
            slot.owner = owner;
            slot.items.clear();
            return &slot;
        }
    return nullptr;
}

// Uses the same test as TakeSectorSlot, so the result is the number of claims that can still
// succeed; the two conditions have to change together.
int32_t GSPhysics::CountFreeSectorSlots() const
{
    int32_t n = 0;
    for (const SectorSlot& slot : sectorSlots)
        n += !slot.owner && slot.count == 0 && slot.capacity > 0;
    return n;
}
