/*
 * Lays, stores and draws the marks that sliding tyres leave on the ground. While time advances,
 * Update samples the cars under the physics lock, and LayWheelMark turns a wheel into a pending
 * point, copied into that wheel's ring once it is far enough from the last stored one. The pending
 * point is also drawn as the live end of its strip, so a mark reaches the tyre between stored
 * points. The rings are then counted, space is reserved for that count and the strips are written,
 * and Draw hands the list to the scene. Init must succeed first, because Update and Draw do
 * nothing until it sets enabled.
 */
#include "game/vehicle/mng_car_tire_skid.h"

#include "game/vehicle/gs_car_state.h"
#include "physics/physics_lock.h"
#include "physics/vehicle/physics_vehicle.h"
#include "render/draw_list.h"
#include "render/render_2dm.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "world/draw_list_streams.h"
#include "world/gs_mng_resources.h"

#include <algorithm>
#include <cmath>

namespace {

float SkidClamp01(float v)
{
    return std::clamp(v, 0.0f, 1.0f);
}

Vec4 SkidMidpoint(const Vec4& a, const Vec4& b)
{
    return (a + b) * 0.5f;
}

float SkidLength(const Vec4& v)
{
    return std::sqrt(Dot3(v, v));
}

uint32_t SkidColour(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return (r & 0xFFu) | (g & 0xFFu) << 8 | (b & 0xFFu) << 16 | (a & 0xFFu) << 24;
}

// Memory order R, G, B, A to the list's B, G, R, A.
uint32_t SkidListColour(uint32_t c)
{
    // Red and blue trade places while green and alpha stay: 0x80102030 becomes 0x80302010.
    return (c >> 16 & 0xFFu) | (c & 0xFF00u) | (c & 0xFFu) << 16 | (c & 0xFF000000u);
}

// The write cursors of one rebuild.
struct SkidStripCursor {
    const SkidStripStreams& s;
    uint32_t vertex = 0;
    uint32_t index = 0;

    // A point adds two vertices, left then right, and two indices, which is the ratio CountStrips
    // assumes. The first texture channel holds u along the mark and 0 or 1 across it, the second
    // the off-road flag.
    void Point(const Vec4& left, const Vec4& right, uint32_t colour, uint8_t offRoad, float u)
    {
        const Vec4 edges[2] = {left, right};
        const uint32_t c = SkidListColour(colour);
        for (uint32_t e = 0; e < 2; ++e) {
            const uint32_t v = vertex + e;
            s.positions[3 * v] = edges[e].x;
            s.positions[3 * v + 1] = edges[e].y;
            s.positions[3 * v + 2] = edges[e].z;
            s.colours[v] = c;
            s.texCoords0[2 * v] = u;
            s.texCoords0[2 * v + 1] = float(e);
            s.texCoords1[2 * v] = offRoad ? 1.0f : 0.0f;
            s.texCoords1[2 * v + 1] = 0.0f;
            s.indices[index++] = uint16_t(v);
        }
        vertex += 2;
    }
    // The last vertex and the next one: degenerate triangles into what follows.
    void Join()
    {
        // Triangles with a repeated corner cover no area. Adding two indices at a time also keeps
        // the strip's even and odd order, so the winding of what follows does not flip.
        s.indices[index++] = uint16_t(vertex - 1);
        s.indices[index++] = uint16_t(vertex);
    }
};

uint32_t SkidDrawnPoints(const SkidTrail& t)
{
    return t.count + ((t.pending.colour >> 24) != 0 ? 1u : 0u);
}

} // namespace

void SkidTrail::EndStrip()
{
    if (!current)
        return;
    // The test keeps ends equal to the number of held points that carry the flag, which the index
    // count depends on.
    if (!current->end) {
        current->end = 1;
        ++ends;
    }
    current->startByte = 0;
    current = previous = nullptr;
}

void SkidTrail::Clear()
{
    // Equal read and write indices mean an empty ring, so the points themselves need no wiping.
    count = ends = readIndex = writeIndex = 0;
    current = previous = nullptr;
    car = nullptr;
}

MngCarTireSkid::MngCarTireSkid() : drawList(std::make_unique<DrawList>())
{
    gpMngCarTireSkid = this;
}

MngCarTireSkid::~MngCarTireSkid()
{
    Release();
    // Another manager may have registered itself since, and its pointer must survive this one.
    if (gpMngCarTireSkid == this)
        gpMngCarTireSkid = nullptr;
}

void MngCarTireSkid::AllocateTrails()
{
    trails = std::make_unique<SkidTrail[]>(kTrails);
}

bool MngCarTireSkid::Init(EngineInstance*)
{
    enabled = 0;
    Render2DM* file = gpMngResources ? gpMngResources->tireSkid.material.get() : nullptr;
    material = file ? file->GetMaterial(0) : nullptr;
    if (!material)
        return false;
    AllocateTrails();
    const DrawListFormat format = DrawListFormat::PositionsWith(1, 2);
    if (!drawList->IsCreated())
        drawList->Create(1, kMaxVertices, kMaxIndices, true, &format, "CarTireSkid", true);
    enabled = drawList->IsCreated() ? 1 : 0;
    return enabled != 0;
}

void MngCarTireSkid::Release()
{
    enabled = 0;
    if (drawList && drawList->IsCreated())
        drawList->Destroy();
    trails.reset();
    material = nullptr;
}

void MngCarTireSkid::Update(float delta, float)
{
    if (!enabled)
        return;
    // With no time passing nothing new is laid, yet the list is still rebuilt below, so existing
    // marks stay visible.
    if (delta > 0.0f)
        LayCarMarks();
    drawList->Reset();
    drawList->SetMaterial(material);
    drawList->ResetMatrix();
    BuildSkidStrips();
}

void MngCarTireSkid::LayCarMarks()
{
    if (!gpCarState || !trails)
        return;
    PhysicsLock lock;
    // Groups go to marking cars in slot order, so a car can change group when an earlier one drops
    // out. LayWheelMark then sees a different car pointer and ends the old strip instead of
    // joining the marks of two cars.
    uint32_t group = 0;
    for (uint32_t i = 0; i < GSCarState::kSlots && group < kCarGroups; ++i) {
        CarState& car = gpCarState->slots[i];
        PhysicsVehicle* vehicle = car.physicsVehicle;
        if (!vehicle || !vehicle->HasChassis())
            continue;
        // Out of the physics world only while it is asked back; in it unless asked out.
        const bool active = vehicle->removedFromWorld ? vehicle->collisionRequest == 2 : vehicle->collisionRequest != 1;
        if (!active || !(car.IsLocalPlayerCar() || car.simulated == 0))
            continue;
        for (uint32_t w = 0; w < kTrailsPerCar; ++w) {
            SkidWheelInput in;
            in.wheelCount = car.wheelCount;
            if (w < car.wheelCount && w < uint32_t(CarState::kMaxWheels)) {
                const CarWheelState& wheel = car.wheels[w];
                VehicleWheelInfo info;
                vehicle->GetWheelInfo(int32_t(w), info);
                in.contact = (wheel.wheelFlags & CarWheelState::kInContact) != 0;
                in.onRoad = (wheel.wheelFlags & CarWheelState::kOnRoad) != 0;
                in.spinSpeed = wheel.spinSpeed;
                in.longitudinalSpeed = wheel.longitudinalSpeed;
                in.longitudinalSlip = wheel.slipA;
                in.lateralSlip = wheel.slipB;
                in.lighting = wheel.lightingB;
                in.contactPoint = wheel.contactPoint;
                in.load = info.load;
                in.tyreWidth = info.tireWidth;
                in.contactVelocity = info.contactVelocity;
                in.bodyUp = info.bodyUp;
                in.heading = info.heading;
                in.riderMarks = (car.motion.signalBits & (1u << 6)) != 0;
                in.riderShift = vehicle->riderShift;
            }
            LayWheelMark(&car, w, in, trails[group * kTrailsPerCar + w]);
        }
        ++group;
    }
}

void MngCarTireSkid::Draw()
{
    if (!enabled || drawList->GetNumPrimitives() == 0)
        return;
    if (RenderScene* scene = GetManagerScene(kScene))
        scene->AddDrawList(drawList.get());
}

void MngCarTireSkid::OnOriginShift(const Vec4* delta, const Vec4*, const Vec4*)
{
    if (!trails || !delta)
        return;
    // The w of the shift is 0, so points keep theirs. Free slots are moved as well, which does no
    // harm since they are overwritten before use, and current and previous point into the same
    // array. The pending point moves too because the next rebuild may draw it.
    const Vec4 d{delta->x, delta->y, delta->z, 0.0f};
    for (uint32_t t = 0; t < kTrails; ++t) {
        SkidTrail& trail = trails[t];
        for (SkidPoint& p : trail.points) {
            p.left = p.left - d;
            p.right = p.right - d;
        }
        trail.pending.left = trail.pending.left - d;
        trail.pending.right = trail.pending.right - d;
    }
}

void MngCarTireSkid::ClearTrails()
{
    if (trails)
        for (uint32_t t = 0; t < kTrails; ++t)
            trails[t].Clear();
}

void MngCarTireSkid::ResetTrails()
{
    ClearTrails();
}

void MngCarTireSkid::LayWheelMark(const void* car, uint32_t wheel, const SkidWheelInput& in, SkidTrail& trail) const
{
    if (wheel >= in.wheelCount)
        return;
    // Alpha 0 keeps a wheel that does not mark this frame from being drawn as a live end.
    trail.pending.colour = 0;
    trail.pending.offRoad = 0;
    if (trail.car != car) {
        trail.EndStrip();
        trail.car = car;
    }
    // With the default limits a load of 550 gives (550 - 100) / 900 = 0.5, and a combined slip of
    // 3 gives (3 - 1) / 4 = 0.5.
    const float tLoad = SkidClamp01((in.load - loadMin) / (loadMax - loadMin));
    const float slip = std::sqrt(in.longitudinalSlip * in.longitudinalSlip + in.lateralSlip * in.lateralSlip);
    const float tSlip = SkidClamp01((slip - slipMin) / (slipMax - slipMin));
    const float spin = std::fabs(in.spinSpeed);
    const float roll = std::fabs(in.longitudinalSpeed);
    const float lateral = std::fabs(in.lateralSlip);
    const float longitudinal = std::fabs(in.longitudinalSlip);

    bool marks = false;
    if (in.contact && !in.onRoad) {
        if ((spin > 0.1f || roll > 1.0f) && (lateral > 1.99f || longitudinal > 0.2f)) {
            // Off the road a mark never falls below alpha 40: with both factors at 0.5 it is 40 +
            // 160 * 0.25 = 80.
            const uint32_t a = 40u + uint32_t(int32_t(160.0f * tSlip * tLoad));
            trail.pending.colour = SkidColour(uint32_t(int32_t(float(offroadRedScale) * in.lighting.x)),
                                              uint32_t(int32_t(float(offroadGreenScale) * in.lighting.y)),
                                              uint32_t(int32_t(float(offroadBlueScale) * in.lighting.z)), a);
            trail.pending.offRoad = 1;
            marks = true;
        }
    } else if (in.contact) {
        if ((spin > spinThreshold || roll > rollSpeedThreshold) &&
            (lateral > lateralSlipThreshold || longitudinal > longitudinalSlipThreshold)) {
            // With both factors at 0.5 the alpha is 37. A load at or below loadMin gives alpha 0,
            // but the wheel still counts as marking, so the strip goes on unseen.
            trail.pending.colour = SkidColour(0, 0, 0, uint32_t(int32_t(150.0f * tSlip * tLoad)));
            marks = true;
        }
        // With four wheels the shift is 1 and wheels 2 and 3 pass; with two it is 0 and wheel 1
        // passes. The count test comes first because a smaller count would make the shift amount
        // wrap.
        const bool rear = in.wheelCount >= 2 && (wheel >> (in.wheelCount / 2 - 1)) == 1;
        const float s = std::fabs(in.riderShift);
        if (rear && in.riderMarks && s > 0.1f) {
            // This replaces the slip colour. Alpha rises from 0 at a shift of 0.1 through 75 at
            // 0.15 to its limit of 150 at 0.2.
            trail.pending.colour = SkidColour(0, 0, 0, uint32_t(std::min(150.0f, (s - 0.1f) * 150.0f / 0.1f)));
            marks = true;
        }
    }
    // A wheel that has just stopped marking still needs one closing point if its strip is open.
    // This is read before EndStrip below can clear current.
    const bool continues = marks || trail.current != nullptr;

    Vec4 d{in.contactVelocity.x, 0.0f, in.contactVelocity.z, 0.0f};
    // Below a speed of 0.1 the velocity gives no dependable direction, so the heading sets the way
    // the mark faces.
    if (d.x * d.x + d.z * d.z < 0.01f)
        d = Vec4{in.heading.x, 0.0f, in.heading.z, 0.0f};
    const Vec4 side = Cross3(d, in.bodyUp);
    const float sideLength = SkidLength(side);
    if (sideLength <= 1e-8f)
        return;
    const Vec4 centre = in.contactPoint + Vec4{0.0f, 0.02f, 0.0f, 0.0f};
    // Dividing by the length makes the side vector a unit one, so a tyre 0.3 wide reaches 0.15 to
    // each side of the centre.
    const Vec4 half = side * (in.tyreWidth * 0.5f / sideLength);
    trail.pending.left = centre - half;
    trail.pending.right = centre + half;
    trail.pending.valid = 1;

    if (trail.current) {
        const Vec4 at = SkidMidpoint(trail.current->left, trail.current->right);
        Vec4 dir = SkidMidpoint(trail.pending.left, trail.pending.right) - at;
        const float dist = SkidLength(dir);
        if (dist > 1e-8f)
            dir = dir * (1.0f / dist);
        // A jump of more than 2 units breaks the strip, so no long mark is stretched across the
        // gap.
        if (dist > 2.0f) {
            trail.EndStrip();
        } else if (marks) {
            // Without an earlier segment the reversed direction gives a cosine of -1, so the
            // second point of a strip is stored after only 0.25.
            Vec4 prevDir = -dir;
            if (trail.previous) {
                prevDir = at - SkidMidpoint(trail.previous->left, trail.previous->right);
                const float l = SkidLength(prevDir);
                if (l > 1e-8f)
                    prevDir = prevDir * (1.0f / l);
            }
            const float c = Dot3(prevDir, dir);
            // Straight travel stores a point per unit of distance and bends store them closer: a
            // cosine of 0.9 gives 0.7, and 0.75 or less gives the minimum of 0.25.
            const float bend = 3.0f * c - 2.0f;
            const float spacing = bend < 1.0f ? std::max(0.25f, bend) : 1.0f;
            // The point is not stored, but it stays pending and is still drawn as the live end.
            if (spacing > dist)
                return;
        }
    }
    if (!continues)
        return;

    SkidPoint& p = trail.points[trail.writeIndex];
    p.left = trail.pending.left;
    p.right = trail.pending.right;
    p.colour = trail.pending.colour;
    p.end = 0;
    p.offRoad = trail.pending.offRoad;
    if (marks) {
        if (!trail.current)
            p.startByte = 0;
        trail.previous = trail.current;
        trail.current = &p;
    } else {
        // The closing point has alpha 0, so the mark fades out over its last segment.
        p.end = 1;
        ++trail.ends;
        trail.previous = trail.current = nullptr;
    }
    if (trail.count < trail.capacity)
        ++trail.count;
    trail.writeIndex = (trail.writeIndex + 1) % trail.capacity;
    // Equal indices would read as empty, so the oldest point is dropped when the ring fills, along
    // with its share of ends. A ring therefore holds at most 254 points, and the slot at
    // writeIndex is free for the next one.
    if (trail.writeIndex == trail.readIndex) {
        if (trail.points[trail.readIndex].end)
            --trail.ends;
        trail.readIndex = (trail.readIndex + 1) % trail.capacity;
        --trail.count;
    }
}

void MngCarTireSkid::CountStrips(uint32_t& vertices, uint32_t& indices) const
{
    uint32_t v = 0, x = 0;
    if (trails)
        for (uint32_t t = 0; t < kTrails; ++t) {
            const uint32_t n = SkidDrawnPoints(trails[t]);
            if (n <= 1)
                continue;
            v += 2 * n;
            // One join per ended strip plus the closing one, as WriteStrips emits them. A trail of
            // three points with no end needs 6 vertices and 6 + 2 = 8 indices. Full rings with a
            // pending point need 16 * 2 * 255 = 8160 vertices, within kMaxVertices.
            x += trails[t].ends + 1;
        }
    vertices = v;
    indices = v + 2 * x;
}

void MngCarTireSkid::WriteStrips(const SkidStripStreams& streams) const
{
    if (!trails)
        return;
    SkidStripCursor out{streams};
    for (uint32_t t = 0; t < kTrails; ++t) {
        const SkidTrail& trail = trails[t];
        // This must be the same test as in CountStrips, or the writes would not match the reserved
        // space.
        if (SkidDrawnPoints(trail) <= 1)
            continue;
        // u alternates 1, 0, 1, 0 along a strip and starts again at 1 after an end, so the texture
        // is mirrored from one segment to the next.
        float u = 1.0f;
        for (uint32_t i = trail.readIndex; i != trail.writeIndex; i = (i + 1) % trail.capacity) {
            const SkidPoint& p = trail.points[i];
            out.Point(p.left, p.right, p.colour, p.offRoad, u);
            if (p.end) {
                out.Join();
                u = 1.0f;
            } else {
                u = 1.0f - u;
            }
        }
        if ((trail.pending.colour >> 24) != 0)
            out.Point(trail.pending.left, trail.pending.right, trail.pending.colour, trail.pending.offRoad, u);
        out.Join();
    }
    // The closing join of the last trail names the vertex after the last one written, which
    // the list does not hold: it stays on the last vertex.
    if (out.index > 0 && out.vertex > 0 && streams.indices[out.index - 1] >= out.vertex)
        streams.indices[out.index - 1] = uint16_t(out.vertex - 1);
}

void MngCarTireSkid::BuildSkidStrips()
{
    uint32_t vertices = 0, indices = 0;
    CountStrips(vertices, indices);
    if (vertices == 0)
        return;
    const int32_t primitive = drawList->ReservePrimitive(4, vertices, indices);
    // If no primitive can be reserved, the marks are left out of this frame's list while the rings
    // keep their points.
    if (primitive < 0)
        return;
    const DrawListStreams s = GetDrawListStreams(*drawList, uint32_t(primitive));
    SkidStripStreams streams;
    streams.positions = s.positions;
    streams.colours = s.colours;
    streams.texCoords0 = s.texCoords;
    streams.texCoords1 = reinterpret_cast<float*>(drawList->GetTexCoordStream(uint32_t(primitive), 1));
    streams.indices = s.indices16;
    if (!streams.positions || !streams.colours || !streams.texCoords0 || !streams.texCoords1 || !streams.indices)
        return;
    WriteStrips(streams);
}
