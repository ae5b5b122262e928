// The scenery collision library and prop factories: collision blobs registered into the 64
// factory slots, the mechas that group their bodies, the queue that registers prop blobs at
// the start of a step, scenery placement with its deferral, and the bodies and fixed links
// of factory objects.
#include "core/unaligned.h"
#include "physics/gs_physics.h"
#include "physics/havok/havok_container.h"
#include "physics/havok/havok_packfile.h"
#include "physics/physics_lock.h"
#include "physics/surface_materials.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Limit on the entries in placedScenery. PlaceSceneryInstance turns an instance away once the list
// has reached it.
constexpr size_t kMaxSceneryBodies = 20000;
// Limit on the instances waiting for a first factory; one that arrives when the list is full is
// dropped.
constexpr size_t kMaxDeferredScenery = 20000;
// The two mecha keys for which PlaceSceneryInstance swaps the x and z scale of the shape.
constexpr uint64_t kHedgeKeyM = MechaNameKey("V_HAIE_M");
constexpr uint64_t kHedgeKeyO = MechaNameKey("V_HAIE_O");

// Squared distance of a scale from (1, 1, 1), with w ignored. A scale of (1, 3, 1) gives 4.
// Callers compare it with 1e-12, which is a distance of 1e-6, so rounding noise still counts as
// unit scale.
float DistanceToOneSq(const Vec4& s)
{
    const float x = s.x - 1.0f, y = s.y - 1.0f, z = s.z - 1.0f;
    return x * x + y * y + z * z;
}

const Mecha* FindMecha(const FactoryContent& content, uint64_t key)
{
    for (const Mecha& mecha : content.mechas)
        if (mecha.key == key)
            return &mecha;
    return nullptr;
}

// A body without a shape is passed over, so a later body with the same key and a shape can still
// be found, and callers may use the shape unchecked.
const FactoryBody* FindKeyedBody(const FactoryContent& content, uint64_t key)
{
    for (const FactoryBody& body : content.bodies)
        if (body.key == key && body.shape)
            return &body;
    return nullptr;
}

} // namespace

// Walks variable-length records: a 64-byte head, P part entries and L link entries of 16 bytes,
// then an optional tail. With P = 2 and L = 1 a record at 0 ends at 64 + 16 * 3 = 112. The first
// record that fails a test ends the walk, and the mechas read before it stay in content.
void ParseMechaBuffer(const PhysicsContainer& container, uint32_t regionCount, FactoryContent& content)
{
    const uint8_t* buffer = container.mecha;
    const uint64_t size = container.mechaSize;
    // The loop reads a whole 64-byte head before any other test, so a shorter buffer must be
    // refused here.
    if (!buffer || size < 64)
        return;
    uint64_t d = 0;
    for (;;) {
        const uint8_t* r = buffer + d;
        const uint32_t region = LoadU32(r), flags = LoadU32(r + 4);
        const uint64_t P = LoadU32(r + 48), L = LoadU32(r + 52);
        // Record ends in 64 bits: counts from the file cannot wrap the tests.
        const uint64_t E = d + 64 + 16 * (P + L);
        // The region index is tested first because GetRegion is called with it in the same
        // expression. E <= size must hold before the entries or the tail are read.
        bool ok = region < regionCount && container.GetRegion(int32_t(region)).kind == PhysicsContainer::kRegionMecha &&
                  LoadU32(r + 16) == 0xFFFFFFFFu && P <= 4096 && L <= 4096 && E <= size;
        uint64_t next = E;
        // Bit 0 of the flags announces a tail: 16 bytes that begin with two counts, then 16 bytes
        // per counted entry. The head of the tail must fit before its counts are read. With E =
        // 112 and counts 1 and 0, the next record starts at 112 + 16 + 16 = 144.
        if (ok && (flags & 1u)) {
            ok = E + 16 <= size;
            if (ok) {
                next = E + 16 + 16 * (uint64_t(LoadU32(buffer + E)) + uint64_t(LoadU32(buffer + E + 4)));
                ok = next <= size;
            }
        }
        if (!ok) {
            LOG_WARN("Prop factory: Mecha buffer parse drifted (consumed %u/%u bytes)\n", unsigned(d), unsigned(size));
            return;
        }
        Mecha mecha;
        mecha.key = container.GetRegion(int32_t(region)).key;
        mecha.parts.resize(size_t(P));
        for (uint64_t i = 0; i < P; ++i)
            mecha.parts[size_t(i)].key = LoadUnaligned<uint64_t>(r + 64 + 16 * i);
        for (uint64_t i = 0; i < L; ++i) {
            const uint8_t* link = r + 64 + 16 * (P + i);
            // A link entry is an 8-byte key followed by the index of the part it belongs to. An
            // index outside the record's parts drops the link. File order is kept, which matters
            // because InstantiateFactoryObject takes the first link of a part.
            const uint32_t part = LoadU32(link + 8);
            if (part < P)
                mecha.parts[part].links.push_back(LoadUnaligned<uint64_t>(link));
        }
        // A record without parts adds no mecha, but the walk still moves past it.
        if (P >= 1)
            content.mechas.push_back(std::move(mecha));
        // Go on only if another full head fits. With next = 144 and size = 200 the remaining 56
        // bytes are too few, so the walk ends with the warning below.
        if (next + 64 <= size) {
            d = next;
            continue;
        }
        if (next != size)
            LOG_WARN("Prop factory: Mecha buffer parse drifted (consumed %u/%u bytes)\n", unsigned(next),
                     unsigned(size));
        return;
    }
}

// Turns a blob into a filled factory slot: container, embedded scene, bodies, region keys, mechas,
// links, then the slot. A failure returns null, and the unique_ptr releases whatever was built.
// ProcessPropCollision calls this with the physics lock already held, so the lock must be able to
// nest.
PhysicsFactory* GSPhysics::RegisterFactory(const void* blob, uint32_t size)
{
    PhysicsLock lock;
    PhysicsContainer container;
    if (!container.Parse(blob, size)) {
        LOG_WARN("Failed to parse physics container blob\n");
        return nullptr;
    }
    HavokScene scene;
    if (!scene.Parse(container.havok, container.havokSize)) {
        LOG_WARN("Failed to parse the embedded Havok scene\n");
        return nullptr;
    }
    auto content = std::make_unique<FactoryContent>();
    HavokToJolt::ConvertBodies(scene, content->bodies);
    if (content->bodies.empty()) {
        LOG_WARN("Havok scene produced no collision bodies\n");
        return nullptr;
    }
    // Key of a body region, or 0 for a region of another kind. The callers below treat body and
    // link regions through the same mapping, so link keys can be compared with body keys.
    auto keyOf = [&](int32_t region) {
        const ContainerRegion r = container.GetRegion(region);
        return r.kind == PhysicsContainer::kRegionBody ? r.key : 0;
    };
    // The container's key replaces the one from the conversion only if the region index is in
    // range and the key is not 0; otherwise the body keeps the key it has.
    for (FactoryBody& body : content->bodies)
        if (body.regionIndex >= 0 && body.regionIndex < int32_t(container.regionCount))
            if (const uint64_t key = keyOf(body.regionIndex))
                body.key = key;
    // Regions are copied in container order, so an index into content->regions equals the
    // container's region index.
    for (int32_t i = 0; i < int32_t(container.regionCount); ++i) {
        const ContainerRegion r = container.GetRegion(i);
        content->regions.push_back(FactoryRegion{r.key, r.kind});
    }
    // The mecha parse reports no failure to this method: a damaged buffer leaves fewer mechas, and
    // the registration goes on.
    ParseMechaBuffer(container, container.regionCount, *content);
    HavokToJolt::ConvertConstraints(scene, content->links);
    for (FactoryConstraintLink& link : content->links) {
        link.keyA = keyOf(link.regionA);
        link.keyB = keyOf(link.regionB);
    }
    for (int32_t i = 0; i < kFactorySlots; ++i) {
        PhysicsFactory& slot = factorySlots[i];
        if (slot.InUse())
            continue;
        // The count is taken before the move, since content is empty afterwards and the log line
        // needs the number.
        const int32_t count = int32_t(content->bodies.size());
        slot.Set(std::move(content), 0, nullptr);
        LOG_INFO("Registered physics factory: %d collision bodies\n", count);
        return &slot;
    }
    LOG_WARN("No free physics factory slot for the vehicle blob\n");
    return nullptr;
}

// Copies the bytes, so the caller may release its buffer on return. The blob is registered later
// by ProcessPropCollision, which writes the factory through cell; cell must therefore stay valid
// until then or be withdrawn with CancelPropCollision.
void GSPhysics::QueuePropCollision(const void* data, uint32_t size, PhysicsFactory** cell)
{
    if (!data || size == 0)
        return;
    PhysicsLock lock;
    // A second request for the same cell is ignored and the first one stays. Requests with a null
    // cell are not compared, so they can queue up side by side.
    for (const PropCollisionRequest& request : propRequests)
        if (cell && request.cell == cell)
            return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    propRequests.push_back(PropCollisionRequest{std::vector<uint8_t>(bytes, bytes + size), cell});
}

// Withdraws requests still in the queue. A factory that has already been written to the cell is
// left alone; UnregisterFactory deals with that.
void GSPhysics::CancelPropCollision(PhysicsFactory** cell)
{
    if (!cell)
        return;
    PhysicsLock lock;
    propRequests.erase(std::remove_if(propRequests.begin(), propRequests.end(),
                                      [&](const PropCollisionRequest& r) { return r.cell == cell; }),
                       propRequests.end());
}

void GSPhysics::SetSceneryCollisionLibrary(const void* data, uint32_t size)
{
    PhysicsLock lock;
    // A library is accepted only while none is waiting or registered, so the first one stays in
    // force until UnregisterFactory clears sceneryLibrary.
    if (!data || size == 0 || !libraryBuffer.empty() || sceneryLibrary)
        return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    libraryBuffer.assign(bytes, bytes + size);
}

// The order matters: queued prop blobs first, then the library, then the deferred instances, which
// need the factories from the first two steps. Until the world is ready the queues stay as they
// are and wait for a later call.
void GSPhysics::ProcessPropCollision()
{
    if (!(GetFlags() & kFlagWorldReady))
        return;
    PhysicsLock lock;
    std::vector<PropCollisionRequest> requests;
    // The queue is swapped out and emptied in one go, so a blob that fails to parse is logged and
    // dropped, not tried again at the next step.
    requests.swap(propRequests);
    for (PropCollisionRequest& request : requests) {
        if (PhysicsFactory* factory = RegisterFactory(request.bytes.data(), uint32_t(request.bytes.size()))) {
            propFactories.push_back(factory);
            if (request.cell)
                *request.cell = factory;
        } else {
            LOG_WARN("Prop collision: factory parse failed\n");
        }
    }
    requests.clear();
    // The library and the deferred instances wait until at least one prop factory is registered.
    if (propFactories.empty())
        return;
    if (!sceneryLibrary && !libraryBuffer.empty()) {
        std::vector<uint8_t> buffer;
        // The buffer is given up whether or not the parse succeeds. After a failure
        // SetSceneryCollisionLibrary can therefore supply another one.
        buffer.swap(libraryBuffer);
        sceneryLibrary = RegisterFactory(buffer.data(), uint32_t(buffer.size()));
        if (sceneryLibrary)
            LOG_DEBUG("Scenery collision library: %zu mechas, %zu bodies\n", sceneryLibrary->content->mechas.size(),
                      sceneryLibrary->content->bodies.size());
        else
            LOG_WARN("Scenery collision library parse failed\n");
    }
    if (!deferredScenery.empty()) {
        std::vector<DeferredSceneryInstance> deferred;
        // PlaceSceneryInstance can append to deferredScenery, so the loop walks a private copy.
        // With a prop factory present the calls no longer defer: an instance whose key is unknown
        // now is dropped.
        deferred.swap(deferredScenery);
        for (const DeferredSceneryInstance& d : deferred)
            PlaceSceneryInstance(d.owner, d.key, d.transform, d.pivot, d.scale);
        LOG_DEBUG("Scenery collision: placed %zu deferred instances (%zu bodies)\n", deferred.size(),
                  placedScenery.size());
    }
}

// Looks at mecha keys alone. A key that names just a body gives false here, although
// InstantiateFactoryObject would accept it.
bool GSPhysics::HasFactoryObject(uint64_t key) const
{
    if (key == 0)
        return false;
    for (const PhysicsFactory* factory : propFactories)
        if (factory->content && FindMecha(*factory->content, key))
            return true;
    return sceneryLibrary && sceneryLibrary->content && FindMecha(*sceneryLibrary->content, key);
}

// Places an instance as static bodies recorded under its owner, so that RemoveSceneryOwner can
// find them. Key 0 and a full list are refused.
void GSPhysics::PlaceSceneryInstance(uint64_t owner, uint64_t key, const Matrix44& transform, const Vec4& pivot,
                                     const Vec4& scale)
{
    PhysicsLock lock;
    if (key == 0 || placedScenery.size() >= kMaxSceneryBodies)
        return;
    // Deferral applies only while there is neither a library nor a prop factory. Once one exists,
    // an unknown key is a final no and the instance is dropped below.
    if (!sceneryLibrary && propFactories.empty()) {
        if (deferredScenery.size() < kMaxDeferredScenery)
            deferredScenery.push_back(DeferredSceneryInstance{owner, key, transform, pivot, scale});
        return;
    }
    if (!HasFactoryObject(key))
        return;
    // Only the shape's scale is swapped; the body positions keep the original. For these keys a
    // scale of (2, 1, 3) stretches shapes by (3, 1, 2) and positions by (2, 1, 3).
    Vec4 shapeScale = scale;
    if (key == kHedgeKeyM || key == kHedgeKeyO)
        std::swap(shapeScale.x, shapeScale.z);
    std::vector<FactoryObjectBody> bodies;
    InstantiateFactoryObject(key, transform, false, 0.0f, 0.0f, bodies, nullptr, true, pivot, scale, shapeScale);
    for (const FactoryObjectBody& b : bodies) {
        if (placedScenery.size() >= kMaxSceneryBodies)
            break;
        placedScenery.push_back(PlacedSceneryBody{owner, b.body});
    }
}

// Builds the bodies of the object named by key and appends them to out. The static mode places
// fixed scenery with optional pivot and scale; the mecha mode makes bodies that can move, shares a
// collision group among them and joins them with fixed links. Pivot and scales have no effect in
// mecha mode, and damping and outMatrix have none in static mode.
void GSPhysics::InstantiateFactoryObject(uint64_t key, const Matrix44& transform, bool mechaMode, float linearDamping,
                                         float angularDamping, std::vector<FactoryObjectBody>& out,
                                         Matrix44* outMatrix, bool pivotFlag, const Vec4& pivot,
                                         const Vec4& positionScale, const Vec4& shapeScale)
{
    if (!physicsSystem || key == 0)
        return;
    PhysicsLock lock;
    const FactoryContent* content = nullptr;
    auto matches = [&](const PhysicsFactory* f) {
        return f && f->content && (FindMecha(*f->content, key) || FindKeyedBody(*f->content, key));
    };
    // Prop factories are searched in registration order and before the library, so a prop factory
    // wins when both know the key.
    for (const PhysicsFactory* f : propFactories)
        if (matches(f)) {
            content = f->content.get();
            break;
        }
    if (!content && matches(sceneryLibrary))
        content = sceneryLibrary->content.get();
    if (!content)
        return;

    std::vector<MechaPart> parts;
    // A key that names no mecha is treated as an object of one part, the body with that key.
    if (const Mecha* mecha = FindMecha(*content, key))
        parts = mecha->parts;
    else
        parts.push_back(MechaPart{key, {}});
    struct Pick {
        const FactoryBody* body;
        uint64_t linkKey;
    };
    std::vector<Pick> picks;
    // Parts without a shaped body are skipped. The key reported to the caller is the part's first
    // link or, without links, the body's own key.
    for (const MechaPart& part : parts)
        if (const FactoryBody* body = FindKeyedBody(*content, part.key))
            picks.push_back(Pick{body, part.links.empty() ? body->key : part.links.front()});
    if (picks.empty())
        return;

    // The instance frame: its axes as rotation, its translation relative to the origin.
    Matrix44 axes = transform;
    // The translation is cleared so that the axes only rotate. It is added separately in place,
    // after the floating origin is taken off: an instance at x = 1010 with the origin at 1000
    // lands at 10.
    axes.row[3] = Vec4{0, 0, 0, 1};
    const PhysicsQuat frame = QuatFromMatrix(axes);
    const Vec4 origin = PhysicsOriginPoint();
    const Vec4 translation{transform.row[3].x - origin.x, transform.row[3].y - origin.y, transform.row[3].z - origin.z,
                           0.0f};
    auto place = [&](const Vec4& local) {
        Vec4 p = MatrixTransform(Vec4{local.x, local.y, local.z, 0.0f}, axes) + translation;
        p.w = 0.0f;
        return p;
    };
    auto compose = [&](const PhysicsQuat& local) { return QuatMultiply(frame, local); };

    struct Created {
        const FactoryBody* body;
        BodyID id;
    };
    std::vector<Created> created;
    if (!mechaMode) {
        // Scaling needs the pivot flag and a scale that differs from one. At unit scale the body
        // uses the factory's shape directly and no rescaled shape is made.
        const bool scalePositions = pivotFlag && DistanceToOneSq(positionScale) > 1e-12f;
        const bool scaleShapes = pivotFlag && DistanceToOneSq(shapeScale) > 1e-12f;
        for (const Pick& pick : picks) {
            Vec4 local = pick.body->position;
            // The pivot is taken off before scaling, so it is the point that stays put. With x =
            // 5, pivot 1 and scale 2 the result is 8; the other order would give 9.
            if (pivotFlag)
                local = local - pivot;
            if (scalePositions)
                local = Vec4{local.x * positionScale.x, local.y * positionScale.y, local.z * positionScale.z, 0.0f};
            BodyCreationSettings settings;
            settings.shape = scaleShapes ? HavokToJolt::RescaleBodyShape(*pick.body, shapeScale) : pick.body->shape;
            settings.position = place(local);
            settings.rotation = compose(pick.body->rotation);
            settings.motionType = EMotionType::Static;
            settings.objectLayer = Layers::kStatic;
            settings.userData = BodyTags::kStaticMesh;
            settings.friction = pick.body->friction;
            settings.restitution = pick.body->restitution;
            const BodyID id = physicsSystem->CreateAndAddBody(settings, EActivation::DontActivate);
            // A body that cannot be created is left out, and the rest of the object is still
            // placed.
            if (id.IsInvalid())
                continue;
            out.push_back(FactoryObjectBody{pick.linkKey, id});
        }
        return;
    }

    // Damping is limited to 1 at most, and angular damping has a floor: a caller that passes 0
    // gets 0.05.
    const float linear = std::clamp(linearDamping, 0.0f, 1.0f);
    const float angular = std::clamp(angularDamping, 0.05f, 1.0f);
    const uint32_t group = NextCollisionGroup();
    for (size_t i = 0; i < picks.size(); ++i) {
        const FactoryBody& body = *picks[i].body;
        BodyCreationSettings settings;
        settings.shape = body.shape;
        settings.position = place(body.position);
        settings.rotation = compose(body.rotation);
        settings.motionType = body.fixed ? EMotionType::Static : EMotionType::Dynamic;
        settings.objectLayer = body.fixed ? Layers::kStatic : Layers::kMoving;
        settings.userData = BodyTags::kStaticMesh;
        // All bodies of the instance carry the same group number. The subgroup index stays within
        // 0 to 31, so the body at index 32 gets 0 again.
        settings.collisionGroup = CollisionGroup{GetSharedGroupFilter(), group, uint32_t(i % 32)};
        settings.friction = body.friction;
        settings.restitution = body.restitution;
        if (!body.fixed) {
            settings.linearDamping = linear;
            settings.angularDamping = angular;
            settings.overrideMassProperties = EOverrideMassProperties::CalculateInertia;
            // A mass of zero or less in the factory data falls back to 40, so a dynamic body has a
            // positive mass.
            settings.mass = body.mass > 0.0f ? body.mass : 40.0f;
        }
        const BodyID id = physicsSystem->CreateAndAddBody(settings, EActivation::DontActivate);
        if (id.IsInvalid())
            continue;
        // Taken from the first body that was really created: the inverse of its pose inside the
        // object, without the instance transform. If no body is created the caller's matrix stays
        // untouched.
        if (outMatrix && created.empty())
            *outMatrix = MatrixRigidInverse(MatrixFromRotationTranslation(body.rotation, body.position));
        created.push_back(Created{&body, id});
        out.push_back(FactoryObjectBody{picks[i].linkKey, id});
    }
    for (const FactoryConstraintLink& link : content->links) {
        BodyID a, b;
        bool aStatic = true, bStatic = true;
        // The loop runs to the end, so the last created body with a matching key is the one
        // linked.
        for (const Created& c : created) {
            if (c.body->key == link.keyA)
                a = c.id, aStatic = c.body->fixed != 0;
            if (c.body->key == link.keyB)
                b = c.id, bStatic = c.body->fixed != 0;
        }
        // A link needs two different bodies that both exist, and at least one must be able to
        // move; joining two static bodies would constrain nothing.
        if (a.IsInvalid() || b.IsInvalid() || a == b || (aStatic && bStatic))
            continue;
        ConstraintRef constraint = physicsSystem->CreateFixedConstraint(a, b);
        if (!constraint)
            continue;
        physicsSystem->AddConstraint(constraint);
        // Links that cannot break are recorded too, with breakable unset, because
        // CountConstraintLinks counts both sorts from this list.
        BreakableLink record;
        record.constraint = constraint;
        record.bodyA = a;
        record.bodyB = b;
        record.threshold = link.threshold;
        record.breakable = link.breakable;
        breakableLinks.push_back(record);
    }
}

// Owner 0 is refused, so bodies placed under 0 cannot be removed by this route.
void GSPhysics::RemoveSceneryOwner(uint64_t owner)
{
    if (!owner || !physicsSystem)
        return;
    PhysicsLock lock;
    std::vector<BodyID> bodies;
    for (const PlacedSceneryBody& placed : placedScenery)
        if (placed.owner == owner)
            bodies.push_back(placed.body);
    // The ids are gathered first, so placedScenery is not being walked while RemoveBody runs.
    for (BodyID body : bodies)
        RemoveBody(body);
    placedScenery.erase(std::remove_if(placedScenery.begin(), placedScenery.end(),
                                       [&](const PlacedSceneryBody& p) { return p.owner == owner; }),
                        placedScenery.end());
    // Waiting instances go as well, or ProcessPropCollision would later place scenery for an owner
    // that is gone.
    deferredScenery.erase(std::remove_if(deferredScenery.begin(), deferredScenery.end(),
                                         [&](const DeferredSceneryInstance& d) { return d.owner == owner; }),
                          deferredScenery.end());
}

void GSPhysics::RemovePhysicsData(const void* owner)
{
    physicsData.erase(std::remove_if(physicsData.begin(), physicsData.end(),
                                     [owner](const OwnedPhysicsData& d) { return d.owner == owner; }),
                      physicsData.end());
}

void GSPhysics::UnregisterFactory(PhysicsFactory* factory)
{
    if (!factory)
        return;
    PhysicsLock lock;
    // The pointer leaves both lookups before the slot is cleared, so a search by key cannot reach
    // an emptied factory.
    propFactories.erase(std::remove(propFactories.begin(), propFactories.end(), factory), propFactories.end());
    if (sceneryLibrary == factory)
        sceneryLibrary = nullptr;
    // Destroys the bodies listed in the factory's content. Those made by InstantiateFactoryObject
    // went to its caller's list and are not added to this one.
    if (factory->content && physicsSystem)
        for (BodyID id : factory->content->bodyIDs)
            physicsSystem->DestroyBody(id);
    factory->Clear();
}
