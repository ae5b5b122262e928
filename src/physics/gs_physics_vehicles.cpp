// Vehicles in the 32 slots: the chassis from the vehicle's collision blob or from boxes sized
// by its database row, the part bodies and fixed links of a blob's mecha, the car states'
// vehicles, their owner tag, their removal and the bodies moved along with a chassis.
#include "database/car_physics_row.h"
#include "database/gs_database.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "physics/physics_tuning.h"
#include "physics/surface_materials.h"
#include "physics/vehicle_bodies.h"
#include "physics/vehicle_owner_hooks.h"

#include <algorithm>
#include <cmath>

namespace {

// A part with a link of this key marks the chassis, and the same key becomes the vehicle's
// chassisName.
constexpr uint64_t kChassisLinkKey = MechaNameKey("BODY\0\0\0\0");
const char* const kVehicleCreateFailed = "Failed to create vehicle (no chassis or free slot)\n";

// Zero and negative row values count as not given.
int32_t VehicleRowValue(int32_t value, int32_t fallback) { return value > 0 ? value : fallback; }

// The first part, mecha by mecha, linked to "BODY" whose key is a factory body's; the
// first such body.
const FactoryBody* FindChassisBody(const FactoryContent& content)
{
    // The result points into content.bodies. Callers compare it by address to tell the chassis
    // from the other bodies, so it has to be used with that same content.
    for (const Mecha& mecha : content.mechas)
        for (const MechaPart& part : mecha.parts) {
            if (std::find(part.links.begin(), part.links.end(), kChassisLinkKey) == part.links.end())
                continue;
            // A linked part without a body of its key does not end the search; the next part is
            // tried.
            for (const FactoryBody& body : content.bodies)
                if (body.key == part.key)
                    return &body;
        }
    return nullptr;
}

// The first link key of the last part of the body's key with links; the key itself without.
uint64_t VehiclePartName(const FactoryContent& content, uint64_t key)
{
    uint64_t name = key;
    for (const Mecha& mecha : content.mechas)
        for (const MechaPart& part : mecha.parts)
            if (part.key == key && !part.links.empty())
                name = part.links.front();
    return name;
}

// The rotation is brought to unit length first, as any other length would scale the matrix. An
// all-zero rotation cannot be normalised and becomes the default one.
Matrix44 VehicleLocalTransform(const FactoryBody& body)
{
    const PhysicsQuat q = body.rotation;
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    const PhysicsQuat n = len > 0.0f ? PhysicsQuat{q.x / len, q.y / len, q.z / len, q.w / len} : PhysicsQuat{};
    return MatrixFromRotationTranslation(n, body.position);
}

// Matrices here keep their translation in the fourth row; w is set to 0 so that the result adds
// and subtracts as a plain vector.
Vec4 VehicleTranslation(const Matrix44& m) { return Vec4{m.row[3].x, m.row[3].y, m.row[3].z, 0.0f}; }

// Clears the translation, so that QuatFromMatrix is handed the rotation rows alone.
Matrix44 VehicleAxes(const Matrix44& m)
{
    Matrix44 axes = m;
    axes.row[3] = Vec4{0, 0, 0, 1};
    return axes;
}

} // namespace

// Starts from the defaults of VehicleBodySizes and lets positive row values replace them, so a
// null row gives a complete default car. The derived lengths are the row's values times 0.001.
VehicleBodySizes ComputeVehicleBodySizes(const CarPhysicsRow* row, bool bike)
{
    VehicleBodySizes s;
    if (row) {
        s.width = VehicleRowValue(row->width, s.width);
        s.length = VehicleRowValue(row->length, s.length);
        s.height = VehicleRowValue(row->height, s.height);
        s.clearance = VehicleRowValue(row->groundClearance, s.clearance);
        s.mass = VehicleRowValue(row->mass, s.mass);
        s.frontShare = VehicleRowValue(row->frontWeightShare, s.frontShare);
        // Taken as it stands, without a fallback: zero is a usable value here and puts the centre
        // of mass at its lowest.
        s.cogHeight = row->cogHeight;
    }
    // A height of 1400 and a clearance of 150 give (1400 - 150 - 100) * 0.001 = 1.15, and so a
    // half height of 0.575.
    s.bodyHeight = float(s.height - s.clearance - 100) * 0.001f;
    s.halfWidth = float(s.width) * 0.5f * 0.001f;
    // Bikes use half of the row's width: 800 gives a half width of 0.4, then 0.2.
    if (bike)
        s.halfWidth *= 0.5f;
    s.halfBodyHeight = s.bodyHeight * 0.5f;
    s.halfLength = float(s.length) * 0.5f * 0.001f;
    return s;
}

// Each box holds a half extent, a position relative to the middle of the body and a surface
// number. The extents leave out the rounding radius, which CreateVehicle adds, and may be negative
// for small sizes, which it clamps.
std::vector<VehicleBox> VehicleDatabaseBoxes(const VehicleBodySizes& s, bool bike)
{
    const float w = s.halfWidth, b = s.halfBodyHeight, l = s.halfLength;
    if (bike)
        return {
            {{w - 0.05f, b - 0.15f, l - 0.05f, 0}, {0, 0.1f, 0, 0}, 18},
            {{0.3f, 0.425f, 0.3f, 0}, {0, 0.5f, 0, 0}, 18},
            {{0.01f, 0.2f, l - 0.3f, 0}, {0, 0.25f - b, 0, 0}, 17},
        };
    // Main body, front, rear and underside, with the front towards positive z. For a half length
    // of 2.2 the main box ends at 1.65, while the front box is centred at 1.825 and spans 1.55 to
    // 2.1, so the two overlap by 0.1. The underside starts 0.05 above the body's lower edge.
    return {
        {{w - 0.05f, b - 0.15f, l - 0.55f, 0}, {0, 0.1f, 0, 0}, 18},
        {{w - 0.15f, 0.225f, 0.275f, 0}, {0, 0.375f - b, l - 0.375f, 0}, 27},
        {{w - 0.15f, 0.35f, 0.275f, 0}, {0, 0.5f - b, -(l - 0.375f), 0}, 28},
        {{0.8f * w - 0.05f, 0.2f, l - 0.3f, 0}, {0, 0.25f - b, 0, 0}, 17},
    };
}

// A slot is free while it has no chassis. Nothing is reserved here, so the caller must hold the
// PhysicsLock until SetUp has filled the slot. Returns null when all are taken.
PhysicsVehicle* GSPhysics::FreeVehicleSlot()
{
    for (int32_t i = 0; i < vehicleSlotCount; ++i)
        if (!vehicleSlots[i].HasChassis())
            return &vehicleSlots[i];
    return nullptr;
}

// Picks the collision shapes, shifts their centre of mass, works out mass and inertia, then
// creates the chassis body, its slot and, for a blob with a named chassis, the part bodies. On
// failure it returns null and leaves no body behind.
PhysicsVehicle* GSPhysics::CreateVehicle(PhysicsFactory* factory, const Matrix44& world, const CarPhysicsRow* row,
                                         const EngineTorqueCurve* torque, const VehiclePerfPack* pack, uint8_t flagA,
                                         uint8_t flagB)
{
    if (!physicsSystem)
        return nullptr;
    const bool bike = gpDatabase && gpDatabase->IsBike(row);
    const VehicleBodySizes sizes = ComputeVehicleBodySizes(row, bike);
    const FactoryContent* content = factory && factory->content ? factory->content.get() : nullptr;
    // True as soon as the blob has bodies, even when none of them is found to be the chassis;
    // those two cases are built differently below.
    const bool havok = content && !content->bodies.empty();
    const FactoryBody* chassisBody = havok ? FindChassisBody(*content) : nullptr;

    std::vector<CompoundChild> children;
    if (chassisBody) {
        // The chassis body sits at the compound's origin without its own blob place, so the
        // vehicle's frame is that body's frame. The parts' frame takes the place out again further
        // down.
        children.push_back(CompoundChild{chassisBody->shape, Vec4{}, PhysicsQuat{}, 0});
    } else if (havok) {
        // Without a named chassis the blob's bodies are all merged, each at its own place, into
        // one rigid shape, and no part bodies are made.
        for (const FactoryBody& body : content->bodies) {
            const Matrix44 local = VehicleLocalTransform(body);
            children.push_back(CompoundChild{body.shape, body.position, QuatFromMatrix(VehicleAxes(local)), 0});
        }
    } else {
        for (const VehicleBox& box : VehicleDatabaseBoxes(sizes, bike)) {
            // Small sizes can push an extent below zero: a half width of 0.04 less 0.05 gives
            // -0.01, which is raised to 0 so that the radius alone remains.
            const Vec4 half{std::max(box.halfExtent.x, 0.0f) + kVehicleBoxRadius,
                            std::max(box.halfExtent.y, 0.0f) + kVehicleBoxRadius,
                            std::max(box.halfExtent.z, 0.0f) + kVehicleBoxRadius, 0.0f};
            children.push_back(CompoundChild{
                Shape::CreateBox(half, kVehicleBoxRadius, SurfaceMaterialTable::Get(box.surface)), box.position,
                PhysicsQuat{}, 0});
        }
    }
    // One missing shape fails the whole vehicle, before any body exists.
    for (const CompoundChild& child : children)
        if (!child.shape)
            return nullptr;
    const ShapeRef compound = Shape::CreateStaticCompound(children);
    if (!compound)
        return nullptr;
    // frontShare is a percentage: 50 leaves the centre of mass at mid-length, and 55 on a length
    // of 4400 moves it 4.4 * 0.05 = 0.22 forward. A cogHeight of 40 gives g = 0.3 and, for a body
    // height of 1.15, a y of -0.7 * 1.15 * 0.5 = -0.4025.
    const float f = float(sizes.frontShare) * 0.01f;
    const float g = float(sizes.cogHeight) * 0.01f * 0.75f;
    const Vec4 wanted{0.0f, -(1.0f - g) * sizes.bodyHeight * 0.5f, float(sizes.length) * 0.001f * (f - 0.5f), 0.0f};
    // The shape takes a shift from the compound's own centre of mass and not a target point, hence
    // the subtraction.
    const ShapeRef shape = Shape::CreateOffsetCenterOfMass(compound, wanted - compound->GetCenterOfMass());
    if (!shape)
        return nullptr;

    // Bodies live relative to PhysicsOriginPoint, while world is absolute; only the position needs
    // the shift.
    const Vec4 origin = PhysicsOriginPoint();
    const Vec4 position = VehicleTranslation(world) - origin;
    const PhysicsQuat rotation = QuatFromMatrix(VehicleAxes(world));

    const PerfPackMultipliers multipliers = PerfPackMultipliers::From(pack);
    float m = float(sizes.mass) * multipliers.weight;
    // Loose parts become bodies with a mass of their own, so it is taken off the chassis: 1400
    // less parts of 30 and 20 leaves 1350. Fixed bodies never become parts and are not subtracted.
    if (chassisBody)
        for (const FactoryBody& body : content->bodies)
            if (&body != chassisBody && !body.fixed)
                m -= body.mass;
    if (m <= 0.0f) {
        // Parts heavier than the whole car would leave a massless (static) chassis.
        m = float(sizes.mass) * multipliers.weight;
        LOG_WARN("Vehicle parts outweigh the car (%.0f kg): the chassis keeps the whole mass\n", m);
    }

    // The chassis is subgroup 0 and its parts count up from 1, under a group number drawn afresh
    // for each vehicle. A vehicle without parts keeps the default group.
    CollisionGroup group;
    uint32_t groupID = 0xFFFFFFFFu;
    if (chassisBody) {
        groupID = collisionGroupCounter++;
        group = CollisionGroup{GetSharedGroupFilter(), groupID, 0};
    }
    // These half sizes serve the inertia only and do not change the shape.
    const float extra = chassisBody ? 0.0f : 0.05f;
    const float a = sizes.halfWidth + extra, c = sizes.halfBodyHeight + extra, d = sizes.halfLength + extra;

    BodyCreationSettings settings;
    settings.shape = shape;
    settings.position = position;
    settings.rotation = rotation;
    settings.userData = BodyTags::kChassis;
    settings.objectLayer = Layers::kVehicle;
    settings.collisionGroup = group;
    settings.motionType = EMotionType::Dynamic;
    settings.friction = 1.0f;
    settings.restitution = 0.25f;
    settings.linearDamping = 0.0f;
    settings.angularDamping = 1.0f;
    settings.maxLinearVelocity = 138.88889f;
    settings.maxAngularVelocity = 12.566371f;
    settings.overrideMassProperties = EOverrideMassProperties::MassAndInertiaProvided;
    settings.mass = m;
    // The inertia of a solid box from its half sizes, m / 3 times the sum of two squares. For m =
    // 1350, a = 0.9 and d = 2.2 the y term is 450 * (0.81 + 4.84) = 2542.5.
    settings.inertiaDiagonal = Vec4{m / 3.0f * (c * c + d * d), m / 3.0f * (a * a + d * d), m / 3.0f * (a * a + c * c), 0};

    // Held until the parts are linked, so no other holder of the lock meets a chassis without its
    // slot or its parts.
    PhysicsLock lock;
    const BodyID chassis = physicsSystem->CreateBody(settings);
    if (chassis.IsInvalid()) {
        LOG_WARN("%s", kVehicleCreateFailed);
        return nullptr;
    }
    physicsSystem->AddBody(chassis, EActivation::Activate);
    PhysicsVehicle* slot = FreeVehicleSlot();
    if (!slot || !slot->SetUp(physicsSystem.get(), chassis, row, torque, havok, pack, flagA, flagB, bike)) {
        // The body was already added, and it must leave the world before it can be destroyed.
        physicsSystem->RemoveBody(chassis);
        physicsSystem->DestroyBody(chassis);
        LOG_WARN("%s", kVehicleCreateFailed);
        return nullptr;
    }
    if (chassisBody) {
        // Row vectors multiply from left to right: a body's local transform times this frame gives
        // its place in physics space. The translation is replaced because world still holds the
        // absolute one.
        Matrix44 frame = world;
        frame.row[3] = Vec4{position.x, position.y, position.z, 1.0f};
        // Where the blob's origin lies: the chassis frame less the chassis body's own place.
        frame = MatrixMultiply(MatrixRigidInverse(VehicleLocalTransform(*chassisBody)), frame);
        CreateVehicleParts(*slot, chassis, *content, *chassisBody, frame, groupID);
    }
    LOG_INFO("Created vehicle: %s chassis, mass=%.0f kg\n", havok ? "havok" : "db-box", m);
    return slot;
}

// Makes one dynamic body for each loose blob body, then joins them with the blob's links. It takes
// no lock itself and relies on the one CreateVehicle holds. A part or link that cannot be made is
// skipped and the rest go on.
void GSPhysics::CreateVehicleParts(PhysicsVehicle& vehicle, BodyID chassis, const FactoryContent& content,
                                   const FactoryBody& chassisBody, const Matrix44& sceneFrame, uint32_t groupID)
{
    // Starts with the chassis, so that links naming its key are found like those between parts.
    std::vector<std::pair<uint64_t, BodyID>> lookup{{chassisBody.key, chassis}};
    std::vector<VehiclePart> parts;
    uint32_t k = 0;
    for (const FactoryBody& body : content.bodies) {
        if (&body == &chassisBody || !body.shape || body.fixed)
            continue;
        // Counted before the body is created, so a failed part still uses up its number.
        ++k;
        const Matrix44 placed = MatrixMultiply(VehicleLocalTransform(body), sceneFrame);
        BodyCreationSettings settings;
        settings.shape = body.shape;
        settings.position = VehicleTranslation(placed);
        settings.rotation = QuatFromMatrix(VehicleAxes(placed));
        settings.userData = BodyTags::kStaticMesh;
        settings.objectLayer = Layers::kVehicle;
        // Subgroups stop at 31: the 32nd and later parts share the number of the 31st.
        settings.collisionGroup = CollisionGroup{GetSharedGroupFilter(), groupID, std::min(k, 31u)};
        settings.motionType = EMotionType::Dynamic;
        settings.friction = body.friction;
        settings.restitution = body.restitution;
        settings.angularDamping = 0.1f;
        // Only the mass is given here; the inertia follows from the part's shape, unlike the
        // chassis, which brings its own.
        settings.overrideMassProperties = EOverrideMassProperties::CalculateInertia;
        // A dynamic body needs a positive mass, so a part without one gets 40.
        settings.mass = body.mass > 0.0f ? body.mass : 40.0f;
        const BodyID id = physicsSystem->CreateAndAddBody(settings, EActivation::Activate);
        if (id.IsInvalid())
            continue;
        lookup.emplace_back(body.key, id);
        parts.push_back(VehiclePart{id, VehiclePartName(content, body.key)});
        // This list decides which bodies MoveVehicleBodies carries along and which links the
        // queries below count as the vehicle's.
        vehicle.attachedBodies.push_back(id);
    }
    auto find = [&](uint64_t key) {
        BodyID found;
        // Runs on without a break, so the last body of a repeated key wins; an unknown key leaves
        // the id invalid.
        for (const auto& [k2, id] : lookup)
            if (k2 == key)
                found = id;
        return found;
    };
    for (const FactoryConstraintLink& link : content.links) {
        const BodyID a = find(link.keyA), b = find(link.keyB);
        // Drops links to bodies that were not made and links whose two keys lead to the same body.
        if (a.IsInvalid() || b.IsInvalid() || a == b)
            continue;
        // The constraint is given two bodies and no frames, so the bodies must stand in their
        // places before this call.
        ConstraintRef constraint = physicsSystem->CreateFixedConstraint(a, b);
        if (!constraint)
            continue;
        physicsSystem->AddConstraint(constraint);
        // Both ids are kept with the constraint, because links of all vehicles share this one list
        // and are found again by body.
        breakableLinks.push_back(BreakableLink{constraint, a, b, link.threshold, link.breakable, 0});
    }
    vehicle.parts = std::move(parts);
    vehicle.chassisName = kChassisLinkKey;
}

// Builds the vehicle from the spawn record, then applies the record's placement, collision mode
// and values. Returns null without a car entry or when CreateVehicle fails.
PhysicsVehicle* GSPhysics::CreateCarStateVehicle(const CarSpawnRecord& spawn)
{
    if (!spawn.carEntry)
        return nullptr;
    // Without a place to go to, the vehicle is built at the default matrix and the placement block
    // below is skipped.
    PhysicsVehicle* vehicle = CreateVehicle(spawn.factory, spawn.place ? spawn.transform : Matrix44{}, spawn.carRow,
                                            spawn.torqueCurve, spawn.perfPack, spawn.flagA, spawn.flagB);
    if (!vehicle)
        return nullptr;
    if (spawn.controllerKind == 1)
        vehicle->drivingControl = this;
    vehicle->stateByte = 0;
    vehicle->spawnValueA = spawn.valueA;
    UNIMPLEMENTED_ONCE(); // the vehicle model's own driver set-up
    {
        // CreateVehicle has released its own lock on return, so this one is taken anew to apply
        // the placement and modes together.
        PhysicsLock lock;
        if (spawn.place) {
            if (spawn.teleport)
                vehicle->Teleport(spawn.transform, spawn.teleportSnap != 0);
            else
                vehicle->SetWorldTransform(spawn.transform);
        }
        vehicle->RequestCollisionMode(uint8_t(spawn.collisionMode), 1.0f);
        if (spawn.keyframed)
            vehicle->SetKeyframed(true, false);
        vehicle->spawnValueB = spawn.valueB;
    }
    UNIMPLEMENTED_ONCE(); // the vehicle model's own placement hand-over
    return vehicle;
}

// A null vehicle or one without a chassis is left alone. The hook runs before Release, while the
// vehicle still has its chassis.
void GSPhysics::DestroyVehicle(PhysicsVehicle* vehicle)
{
    if (!vehicle || !vehicle->HasChassis())
        return;
    PhysicsLock lock;
    // A car that keeps the vehicle must not be located on the roads any more.
    if (gVehicleAiHooks.forgetOnRoads)
        gVehicleAiHooks.forgetOnRoads(vehicle);
    vehicle->Release();
}

// Compares chassis bodies only, so the id of a part body gives null.
PhysicsVehicle* GSPhysics::FindVehicleByBody(BodyID body) const
{
    if (body.IsInvalid())
        return nullptr;
    for (int32_t i = 0; i < vehicleSlotCount; ++i)
        if (vehicleSlots[i].HasChassis() && vehicleSlots[i].chassis == body)
            return &vehicleSlots[i];
    return nullptr;
}

// The owner's address goes above the low byte, which keeps the body tag: 0x1000 is stored as
// 0x100000 plus the tag, and a reader shifts right by 8. A null owner gives the bare tag, the same
// value the chassis was created with.
void GSPhysics::SetVehicleOwner(PhysicsVehicle* vehicle, const void* owner)
{
    if (!physicsSystem || !vehicle || !vehicle->HasChassis())
        return;
    PhysicsLock lock;
    physicsSystem->SetUserData(vehicle->chassis, (uint64_t(uintptr_t(owner)) << 8) | BodyTags::kChassis);
}

// Drops every link that touches the body at either end, intact or broken.
void GSPhysics::RemoveVehicleConstraints(BodyID body)
{
    if (body.IsInvalid() || !physicsSystem)
        return;
    PhysicsLock lock;
    auto uses = [&](const BreakableLink& link) { return link.bodyA == body || link.bodyB == body; };
    // The constraints leave the physics system first, because the erase below discards the records
    // that hold them.
    for (BreakableLink& link : breakableLinks)
        if (uses(link) && link.constraint)
            physicsSystem->RemoveConstraint(link.constraint);
    breakableLinks.erase(std::remove_if(breakableLinks.begin(), breakableLinks.end(), uses), breakableLinks.end());
}

// Gives the parts still joined to the chassis the same rigid motion the chassis is about to make.
// It must run before the chassis itself is moved: the motion is measured from its current
// transform, and afterwards it would come out as no motion.
void GSPhysics::MoveVehicleBodies(PhysicsVehicle* vehicle, const Matrix44& chassisTransform, bool activate)
{
    if (!vehicle || vehicle->attachedBodies.empty() || !physicsSystem)
        return;
    PhysicsLock lock;
    std::vector<BodyID> connected{vehicle->chassis};
    // Links come in any order, so the passes repeat until one adds nothing. With the links B-C and
    // chassis-B, the first pass adds B, the second C, and the third ends the loop.
    for (bool grew = true; grew;) {
        grew = false;
        for (const BreakableLink& link : breakableLinks) {
            // A broken link no longer carries its far side along.
            if (link.broken || !link.constraint)
                continue;
            const bool hasA = std::find(connected.begin(), connected.end(), link.bodyA) != connected.end();
            const bool hasB = std::find(connected.begin(), connected.end(), link.bodyB) != connected.end();
            // Only a link with exactly one end inside brings in a new body; testing for this also
            // keeps ids from being added twice.
            if (hasA != hasB) {
                connected.push_back(hasA ? link.bodyB : link.bodyA);
                grew = true;
            }
        }
    }
    const Matrix44 current = physicsSystem->GetWorldTransform(vehicle->chassis);
    // Takes a body out of the old chassis frame and into the new one. If the chassis goes from x =
    // 10 to 15 without turning, a part at 11 goes to 16.
    const Matrix44 delta = MatrixMultiply(MatrixRigidInverse(current), chassisTransform);
    for (BodyID body : vehicle->attachedBodies) {
        // Parts that have come off stay where they are.
        if (std::find(connected.begin(), connected.end(), body) == connected.end())
            continue;
        const Matrix44 moved = MatrixMultiply(physicsSystem->GetWorldTransform(body), delta);
        // A body that is not in the world is still moved, but not woken.
        const bool wake = activate && physicsSystem->IsAdded(body);
        physicsSystem->SetPositionAndRotation(body, VehicleTranslation(moved), QuatFromMatrix(VehicleAxes(moved)),
                                              wake ? EActivation::Activate : EActivation::DontActivate);
    }
}

// Checks the attached bodies only, not the chassis. That is enough, since a link always joins two
// different bodies and so has at least one part among its ends.
bool GSPhysics::HasBrokenLink(const PhysicsVehicle* vehicle)
{
    if (!vehicle || !physicsSystem)
        return false;
    PhysicsLock lock;
    const auto& bodies = vehicle->attachedBodies;
    for (const BreakableLink& link : breakableLinks)
        if (link.breakable && link.broken &&
            (std::find(bodies.begin(), bodies.end(), link.bodyA) != bodies.end() ||
             std::find(bodies.begin(), bodies.end(), link.bodyB) != bodies.end()))
            return true;
    return false;
}

// Goes by whether a constraint is still held, whatever the link's broken and breakable flags say.
bool GSPhysics::HasActiveLink(const PhysicsVehicle* vehicle) const
{
    if (!vehicle)
        return false;
    const auto& bodies = vehicle->attachedBodies;
    for (const BreakableLink& link : breakableLinks)
        if (link.constraint && (std::find(bodies.begin(), bodies.end(), link.bodyA) != bodies.end() ||
                                std::find(bodies.begin(), bodies.end(), link.bodyB) != bodies.end()))
            return true;
    return false;
}

// Counts afresh on each call but only raises flags; ClearReplayFlags lowers them.
void GSPhysics::MarkReplayVehicles()
{
    replayVehicleCount = 0;
    for (int32_t i = 0; i < vehicleSlotCount; ++i) {
        PhysicsVehicle& v = vehicleSlots[i];
        if (!v.HasChassis() || v.excludedFromReplay)
            continue;
        if (v.IsHeld())
            continue;
        // Without the hook no vehicle is marked.
        if (!gVehicleOwnerHooks.drivesInReplay || !gVehicleOwnerHooks.drivesInReplay(&v))
            continue;
        v.replayFlag = 1;
        ++replayVehicleCount;
    }
}

// Goes through empty slots too, so a flag does not outlive the vehicle it was raised for.
void GSPhysics::ClearReplayFlags()
{
    replayVehicleCount = 0;
    for (int32_t i = 0; i < vehicleSlotCount; ++i)
        vehicleSlots[i].replayFlag = 0;
}
