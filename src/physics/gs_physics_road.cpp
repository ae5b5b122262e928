// The road ground of a sector: its road strips become one static mesh body in a sector slot,
// a road phantom per strip and the strips' centrelines for the AI world.
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "physics/road_strip.h"

// Turns a sector's road blob into one static mesh body, a set of road phantoms and a list of road
// curves. Parsing and mesh building come first, outside the lock; the results are then registered
// under one lock. A blob that yields no triangles, a failed shape or a lack of free slots ends the
// call before anything is registered, phantoms and curves included. All three products are filed
// under the sector pointer, which RemoveSectorCollision later uses to find them.
void GSPhysics::AddRoadGround(const void* sector, const void* blob, uint32_t size)
{
    if (!physicsSystem || !blob || !sector || size < kRoadStripMinSize)
        return;
    const std::vector<RoadStripRecord> records = ParseRoadStrips(static_cast<const uint8_t*>(blob), size);
    const RoadGroundMesh mesh = BuildRoadGroundMesh(records);
    if (mesh.triangles.empty()) {
        LOG_WARN("SR20 road ground: no triangles produced (size=%u)\n", size);
        return;
    }
    const ShapeRef shape = Shape::CreateMesh(mesh.vertices, mesh.triangles, {});
    if (!shape) {
        LOG_WARN("SR20 road ground: mesh build failed: %s\n", "no valid triangle");
        return;
    }
    {
        PhysicsLock lock;
        SectorSlot* slot = TakeSectorSlot(sector);
        if (!slot) {
            LOG_WARN("SR20 road ground: no free sector slot\n");
            return;
        }
        const Vec4 origin = PhysicsOriginPoint();
        if (slot->count < slot->capacity) {
            BodyCreationSettings settings;
            settings.shape = shape;
            // Moves the mesh origin into physics space: a mesh origin x of 1200 with a physics
            // origin x of 1000 gives 200.
            settings.position = Vec4{mesh.origin.x - origin.x, mesh.origin.y - origin.y, mesh.origin.z - origin.z, 0.0f};
            settings.motionType = EMotionType::Static;
            settings.objectLayer = Layers::kRoadGround;
            settings.userData = BodyTags::kRoadGround;
            settings.friction = 1.0f;
            const BodyID body = physicsSystem->CreateBody(settings);
            // If creation fails the slot stays claimed with a count of zero, and the phantoms and
            // curves below are still added.
            if (!body.IsInvalid()) {
                physicsSystem->AddBody(body, EActivation::DontActivate);
                slot->items.push_back(SectorSlotItem{body, shape});
                ++slot->count;
            }
        }
        const Vec4 grow{5.0f, 5.0f, 5.0f, 0.0f};
        for (const RoadStripRecord& r : records) {
            // Widens the strip's box by 5 units on each side, then rebases it: x from 100 to 110
            // with an origin of 90 becomes 5 to 25.
            const Vec4 lo = r.boxMin - grow - origin, hi = r.boxMax + grow - origin;
            // The section arguments go in as second, then first, the reverse of the order in which
            // the curve below is filled.
            roadPhantoms.AddPhantom(physicsSystem.get(), sector, Vec4{lo.x, lo.y, lo.z, 0.0f},
                                    Vec4{hi.x, hi.y, hi.z, 0.0f}, r.road, r.secondSection, r.firstSection);
        }
        for (const RoadStripRecord& r : records) {
            RoadCurveRecord curve;
            curve.sector = sector;
            // The points are copied as parsed, without subtracting the physics origin, unlike the
            // phantom boxes above.
            for (int i = 0; i < 4; ++i)
                curve.p[i] = r.p[i];
            curve.flag = r.flag != 0 ? 1 : 0;
            curve.road = r.road;
            curve.firstSection = r.firstSection;
            curve.secondSection = r.secondSection;
            roadCurves.push_back(curve);
        }
    }
    LOG_DEBUG("SR20 road ground: %d records, %u triangles\n", int32_t(records.size()), uint32_t(mesh.triangles.size()));
}
