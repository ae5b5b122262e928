// The physics service's debug page, the collision wireframe ("CollisionDebug") and the
// vehicle collider and centre-of-mass view ("VehicleDebug").
#include "core/matrix44.h"
#include "physics/debug_lines.h"
#include "physics/gs_physics.h"
#include "physics/physics_lock.h"
#include "physics/physics_tuning.h"
#include "physics/vehicle/physics_vehicle.h"
#include "physics/vehicle/vehicle_aids.h"
#include "render/draw_list.h"
#include "render/gs_render.h"
#include "render/render_scene.h"

#include <imgui.h>

#include <cmath>

namespace {

// View whose scene receives both debug lists; each draw function looks it up afresh and adds
// nothing when the renderer has no such scene.
constexpr uint32_t kPanelMainView = 43;
constexpr uint8_t kPanelLineList = 2;
constexpr uint32_t kVehicleDebugVertices = 65536;

// Packs an opaque colour with red in the lowest byte, so (255, 140, 0) becomes 0xFF008CFF.
// Channels are not masked: a value above 255 would spill into the next one.
constexpr uint32_t PanelColour(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | (b << 16) | (g << 8) | r; }

// Snapshot of one body, filled under the physics lock and drawn after it is released. `shape` is a
// bare pointer into what `keep` references, so the two must travel together.
struct PanelBody {
    const Shape* shape = nullptr;
    ShapeRef keep;
    Matrix44 world;
    uint32_t colour = 0;
    bool mesh = false;
};

void PanelAdd(std::vector<DebugLineVertex>& out, size_t cap, const Vec4& a, const Vec4& b, uint32_t colour)
{
    // A line goes in whole or not at all, so the count stays even: with a cap of 5 and 4 vertices
    // stored, 4 + 2 is over the cap and the line is dropped.
    if (out.size() + 2 > cap)
        return;
    out.push_back(DebugLineVertex{a.x, a.y, a.z, colour});
    out.push_back(DebugLineVertex{b.x, b.y, b.z, colour});
}

// Forces w to 1 so that the matrix's translation applies whatever w the caller's point carries.
Vec4 PanelPoint(const Matrix44& m, const Vec4& p) { return MatrixTransform(Vec4{p.x, p.y, p.z, 1.0f}, m); }

// Every triangle edge of a mesh or height field, in world space.
void PanelTriangles(const Shape& shape, const Matrix44& world, uint32_t colour, std::vector<DebugLineVertex>& out,
                    size_t cap)
{
    Vec4 lo, hi;
    shape.GetLocalBounds(lo, hi);
    // The shape's own bounds serve as the search box, so the walk covers the whole shape.
    // Triangles arrive in local space and cost six vertices each; an edge shared by two triangles
    // is drawn twice. Once the cap is reached the walk goes on but adds nothing.
    shape.WalkTriangles(lo, hi, [&](const Vec4* t, SubShapeID) {
        const Vec4 a = PanelPoint(world, t[0]), b = PanelPoint(world, t[1]), c = PanelPoint(world, t[2]);
        PanelAdd(out, cap, a, b, colour);
        PanelAdd(out, cap, b, c, colour);
        PanelAdd(out, cap, c, a, colour);
    });
}

void PanelBox(const Shape& shape, const Matrix44& world, uint32_t colour, std::vector<DebugLineVertex>& out, size_t cap)
{
    Vec4 lo, hi;
    shape.GetLocalBounds(lo, hi);
    Vec4 corner[8];
    // The bits of i choose the corner: bit 0 takes high x, bit 1 high y, bit 2 high z. Corner 5
    // (binary 101) is therefore high x, low y, high z.
    for (int i = 0; i < 8; ++i)
        corner[i] = PanelPoint(world, Vec4{i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z, 1.0f});
    // Each edge joins two corners whose numbers differ in one bit: four around the low z face,
    // four around the high z face, then four between them. Changing the corner numbering above
    // would break this table.
    static constexpr int kEdges[12][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {4, 5}, {5, 7},
                                          {7, 6}, {6, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& e : kEdges)
        PanelAdd(out, cap, corner[e[0]], corner[e[1]], colour);
}

// Makes the list on the first draw and reuses it afterwards. True means that `list` holds a
// created list.
bool PanelEnsureList(std::unique_ptr<DrawList>& list, uint32_t vertices, const char* name)
{
    if (list && list->IsCreated())
        return true;
    list = std::make_unique<DrawList>();
    const DrawListFormat format = DrawListFormat::PositionsWith(1, 0);
    if (!list->Create(1, vertices, 0, true, &format, name, false)) {
        // Dropping the failed list leaves the pointer empty, so the next draw tries again and no
        // caller meets a half-made list.
        list.reset();
        return false;
    }
    return true;
}

void PanelEmit(DrawList& list, const std::vector<DebugLineVertex>& vertices)
{
    // Begin is given the exact vertex count, which the loop below then supplies. When it refuses,
    // or there is nothing to draw, End must not be reached.
    if (vertices.empty() || !list.Begin(kPanelLineList, uint32_t(vertices.size())))
        return;
    for (const DebugLineVertex& v : vertices) {
        // The colour is set before the position because it belongs to the vertex that follows.
        list.SetColor(0, v.colour);
        list.Vertex(v.x, v.y, v.z);
    }
    list.End();
}

} // namespace

// Works in two passes: bodies are copied under the physics lock, then turned into lines once it is
// released, so the long triangle walks do not hold up the simulation. `out` comes back empty
// without a physics world, and bodies late in the list lose lines once the vertex cap is reached.
void GSPhysics::GatherCollisionWireframe(std::vector<DebugLineVertex>& out)
{
    out.clear();
    PhysicsSystem* system = GetPhysicsSystem();
    if (!system)
        return;
    std::vector<PanelBody> kept;
    {
        PhysicsLock lock;
        std::vector<BodyID> bodies;
        system->GetBodies(bodies);
        for (BodyID id : bodies) {
            PanelBody b;
            // The reference is taken while the lock is held; it keeps the shape alive for the
            // second pass even if the body is removed in between.
            b.keep = system->GetShapeRef(id);
            b.shape = b.keep.get();
            if (!b.shape)
                continue;
            const bool heightField = b.shape->GetSubType() == EShapeSubType::HeightField;
            // Terrain is left out unless its own switch is on; its triangles count against the
            // same vertex cap as the other bodies.
            if (heightField && !gDrawCollisionTerrain)
                continue;
            const ObjectLayer layer = system->GetObjectLayer(id);
            const uint8_t tag = uint8_t(system->GetUserData(id) & 0xFFu);
            // The first match wins: height field, then layer, then tag. A body on layer 1 with tag
            // 2 is therefore orange, not green. Layers 1, 4 and 6 are the moving, vehicle and
            // ghost vehicle layers; a tag not listed here ends up yellow.
            if (heightField)
                b.colour = PanelColour(90, 90, 90);
            else if (layer == 1 || layer == 4 || layer == 6)
                b.colour = PanelColour(255, 140, 0);
            else if (tag == 1 || tag == 3)
                b.colour = PanelColour(60, 120, 255);
            else if (tag == 2 || tag == 7)
                b.colour = PanelColour(40, 230, 40);
            else
                b.colour = PanelColour(200, 200, 40);
            b.world = system->GetWorldTransform(id);
            // Only meshes and height fields are drawn by their triangles. Any other shape, a
            // sphere for instance, appears as its local bounding box turned with the body.
            b.mesh = b.shape->GetSubType() == EShapeSubType::Mesh || heightField;
            kept.push_back(std::move(b));
        }
    }
    for (const PanelBody& b : kept) {
        if (b.mesh)
            PanelTriangles(*b.shape, b.world, b.colour, out, kMaxWireframeVertices);
        else
            PanelBox(*b.shape, b.world, b.colour, out, kMaxWireframeVertices);
    }
}

void GSPhysics::DrawCollisionWireframe()
{
    if (!GetPhysicsSystem() || !gpRender)
        return;
    // Static so that the storage is reused from frame to frame, which also means that two threads
    // must not run this function at once.
    static std::vector<DebugLineVertex> vertices;
    GatherCollisionWireframe(vertices);
    // The list is made with the same limit that the gathering keeps to, so the vertices always
    // fit. Raise both together.
    if (!PanelEnsureList(collisionDebugList, uint32_t(kMaxWireframeVertices), "CollisionDebug"))
        return;
    collisionDebugList->Reset();
    // The vertices are already in world space, so the list must not move them again.
    collisionDebugList->SetMatrix(Matrix44{});
    PanelEmit(*collisionDebugList, vertices);
    // An empty list is not handed to the scene. The scene gets a bare pointer while the service
    // keeps ownership.
    if (collisionDebugList->GetNumPrimitives() > 0)
        if (RenderScene* scene = gpRender->GetScene(kPanelMainView))
            scene->AddDrawList(collisionDebugList.get());
}

// Collects chassis shapes into `collider` and centre-of-mass markers into `mass`, each filled only
// while its switch is on. As with the wireframe, the slots are read under the lock and the lines
// are built after it.
void GSPhysics::GatherVehicleDebug(std::vector<DebugLineVertex>& collider, std::vector<DebugLineVertex>& mass)
{
    collider.clear();
    mass.clear();
    PhysicsSystem* system = GetPhysicsSystem();
    if (!system)
        return;
    // What the second pass needs of a vehicle, copied so that it never touches the slot or the
    // body without the lock.
    struct Kept {
        ShapeRef shape;
        Matrix44 world;
        Vec4 centreOfMass, origin;
    };
    std::vector<Kept> kept;
    {
        PhysicsLock lock;
        for (int32_t i = 0; i < vehicleSlotCount; ++i) {
            const PhysicsVehicle& v = vehicleSlots[i];
            if (!v.HasChassis())
                continue;
            Kept k;
            k.shape = system->GetShapeRef(v.chassis);
            if (!k.shape)
                continue;
            k.world = system->GetWorldTransform(v.chassis);
            k.centreOfMass = system->GetCenterOfMassPosition(v.chassis);
            const Vec4 c = k.shape->GetCenterOfMass();
            // With w at 0 the local centre of mass is only rotated, not translated. Subtracting it
            // from the world centre gives the body origin: a centre at (10, 1, 5) with a local
            // offset of (0, 0.5, 0) and no rotation puts the origin at (10, 0.5, 5).
            const Vec4 rotated = MatrixTransform(Vec4{c.x, c.y, c.z, 0.0f}, k.world);
            k.origin = Vec4{k.centreOfMass.x - rotated.x, k.centreOfMass.y - rotated.y, k.centreOfMass.z - rotated.z, 1.0f};
            kept.push_back(std::move(k));
        }
    }
    std::vector<DebugLineVertex>& lines = DebugLines::Vertices();
    // The marker helpers write into a line buffer shared with other users, so its contents are set
    // aside here and put back at the end. Returning early between the two would lose those lines.
    const std::vector<DebugLineVertex> saved = lines;
    for (const Kept& k : kept) {
        if (gDrawVehicleCollider) {
            // The backend walks triangles of meshes only; a convex chassis shows its bounds.
            const EShapeSubType type = k.shape->GetSubType();
            if (type == EShapeSubType::Mesh || type == EShapeSubType::HeightField)
                PanelTriangles(*k.shape, k.world, PanelColour(0, 230, 255), collider, DebugLines::kMaxVertices);
            else
                PanelBox(*k.shape, k.world, PanelColour(0, 230, 255), collider, DebugLines::kMaxVertices);
        }
        if (gDrawVehicleCoM) {
            // Emptied for each vehicle, otherwise the markers of earlier vehicles would be copied
            // into `mass` again.
            lines.clear();
            // The chassis axes in world space, so that both markers turn with the car.
            const Vec4 a0 = k.world.row[0], a1 = k.world.row[1], a2 = k.world.row[2];
            DebugLines::AddMassMarker(k.origin, a0, a1, a2, 0.15f, PanelColour(240, 240, 240));
            DebugLines::AddMassMarker(k.centreOfMass, a0, a1, a2, 0.3f, PanelColour(255, 40, 200));
            DebugLines::AddLine(k.origin, k.centreOfMass, PanelColour(255, 40, 200));
            for (const DebugLineVertex& v : lines)
                if (mass.size() < DebugLines::kMaxVertices)
                    mass.push_back(v);
        }
    }
    lines = saved;
}

void GSPhysics::DrawVehicleDebug()
{
    if (!GetPhysicsSystem() || !gpRender)
        return;
    static std::vector<DebugLineVertex> collider, mass;
    GatherVehicleDebug(collider, mass);
    if (!PanelEnsureList(vehicleDebugList, kVehicleDebugVertices, "VehicleDebug"))
        return;
    vehicleDebugList->Reset();
    vehicleDebugList->SetMatrix(Matrix44{});
    vehicleDebugList->SetMaterial(GetDebugLineMaterial());
    // Two separate batches go into one list; PanelEmit skips whichever is empty. With both
    // switches off the list has no primitives and is not added to the scene.
    PanelEmit(*vehicleDebugList, collider);
    PanelEmit(*vehicleDebugList, mass);
    if (vehicleDebugList->GetNumPrimitives() > 0)
        if (RenderScene* scene = gpRender->GetScene(kPanelMainView))
            scene->AddDrawList(vehicleDebugList.get());
}

// Builds the page anew each frame. Most widgets write straight into the switches, so a change
// takes effect at once, without an apply step.
void GSPhysics::DrawDebug(float)
{
    ImGui::Checkbox("Collision wireframe (green=world blue=road orange=props)", &gDrawCollisionVis);
    // The terrain box is shown only while the wireframe is on, but its switch keeps its value
    // while hidden.
    if (gDrawCollisionVis) {
        ImGui::SameLine();
        ImGui::Checkbox("+terrain", &gDrawCollisionTerrain);
    }
    ImGui::Checkbox("Vehicle chassis collider (cyan)", &gDrawVehicleCollider);
    // Edited through a copy that is stored only on a click, so drawing the page does not by itself
    // write the setting.
    bool interpolation = interpolationEnabled;
    if (ImGui::Checkbox("Render interpolation", &interpolation))
        interpolationEnabled = interpolation;
    ImGui::Checkbox("Vehicle CoM (magenta = CoM, white = body origin)", &gDrawVehicleCoM);
    // The graph switch is the single bit 1024 of the debug flags and the other bits must survive:
    // turning it off changes 1025 to 1.
    bool graph = (debugFlags & 1024u) != 0;
    if (ImGui::Checkbox("FFB graph (red = slip, blue = slip factor, magenta = torque)", &graph))
        debugFlags = graph ? (debugFlags | 1024u) : (debugFlags & ~1024u);

    PhysicsDebugSwitches& s = gPhysicsDebug;
    ImGui::Separator();
    ImGui::TextUnformatted("Vehicle");
    const char* helps[] = {"player setting", "0 SECURE", "1 SPORT", "2 HYPERSPORT", "3 off"};
    // The stored value starts at -1 and the list index at 0, hence the shift by one each way: -1
    // shows "player setting", 0 shows SECURE, and picking the last item stores 3.
    int help = s.drivingHelpOverride + 1;
    if (ImGui::Combo("Driving help", &help, helps, 5))
        s.drivingHelpOverride = help - 1;
    const char* steer[] = {"default (Physics.ini UseSteerControl)", "pad/analog", "wheel/bar (speed curves + rate limit)"};
    // Same shift as above: -1 is the default, 0 the pad and 1 the wheel or bar.
    int steerItem = s.steerControlOverride + 1;
    if (ImGui::Combo("Steer control mode", &steerItem, steer, 3))
        s.steerControlOverride = steerItem - 1;
    ImGui::SliderFloat("Aero drag scale", &s.aeroDragScale, 0.0f, 4.0f, "%.2f");
    ImGui::Checkbox("Enable ESP", &s.espEnabled);
    // The button only raises a request; the page neither clears it nor times anything.
    if (ImGui::Button("Start accel chrono"))
        s.accelChronoRequest = true;
    ImGui::SliderFloat("Coupling coef E", &s.engineCouplingOverride, -1.0f, 20.0f, "%.2f");
    ImGui::SliderFloat("Coupling coef W", &s.wheelCouplingOverride, -1.0f, 20.0f, "%.2f");
    ImGui::SliderFloat("Max coupling (0 = unclamped)", &s.maxCouplingTorque, 0.0f, 20000.0f, "%.0f");
    ImGui::Checkbox("Enable anti-roll bars sim", &s.antiRollBars);
    ImGui::Checkbox("Enable ingition sim", &s.ignitionSimulation);
    ImGui::TextUnformatted("Differential override");
    // ImGui hides the text from ## on but uses it in the widget's identity, which keeps these
    // buttons apart from others with the same label. The stored values are 0, 1, 2 and 4, not the
    // button positions.
    for (auto [label, value] : {std::pair{"none##diff", 0}, {"open##diff", 1}, {"LSD##diff", 2}, {"spool##diff", 4}}) {
        ImGui::SameLine();
        ImGui::RadioButton(label, &s.differentialOverride, value);
    }
    // The lock coefficient is offered only for the LSD (2) and the spool (4).
    if (s.differentialOverride == 2 || s.differentialOverride == 4)
        ImGui::SliderFloat("Lock coef", &s.overrideLockCoef, 0.0f, 200.0f, "%.3f");
    ImGui::TextUnformatted("Driveline inertia divisor");
    for (auto [label, value] : {std::pair{"car##dli", -1}, {"/|k|##dli", 0}, {"/k^2##dli", 1}, {"/sqrt##dli", 2}}) {
        ImGui::SameLine();
        ImGui::RadioButton(label, &s.inertiaDivisorOverride, value);
    }
    ImGui::Checkbox("Hardcore mode", &s.hardcoreMode);
    ImGui::Separator();

    // Counts vehicles that have a chassis, so the number printed is not the slot: with slots 0 and
    // 2 in use the page shows Vehicle 0 and Vehicle 1.
    int32_t shown = 0;
    for (int32_t n = 0; n < vehicleSlotCount; ++n) {
        const PhysicsVehicle& v = vehicleSlots[n];
        if (!v.HasChassis())
            continue;
        const Vec4& vel = v.GetLinearVelocity();
        const float speed = std::sqrt(vel.x * vel.x + vel.y * vel.y + vel.z * vel.z);
        const Matrix44 world = v.GetWorldMatrix();
        const Vec4 u = world.row[1];
        ImGui::Text("Vehicle %d", shown);
        // Converts metres per second to km/h and radians per second to revolutions per minute (60
        // / 2π): 20 m/s reads 72 km/h, and 100 rad/s reads 955 RPM.
        ImGui::Text("Speed %6.1f km/h   Gear %d   RPM %5.0f", double(speed * 3.6f), v.GetGear(),
                    double(v.GetEngineSpeed() * 9.549296f));
        ImGui::Text("Lateral G %+5.2f   Longitudinal G %+5.2f", double(v.GetLateralG()), double(v.GetLongitudinalG()));
        ImGui::Text("Roll %+5.1f deg   Pitch %+5.1f deg", double(std::atan2(u.x, u.y) * 57.29578f),
                    double(std::atan2(u.z, u.y) * 57.29578f));
        ImGui::Text("Pos  %.1f, %.1f, %.1f", double(world.row[3].x), double(world.row[3].y), double(world.row[3].z));
        const VehicleAids& aids = v.model.aids;
        // Activity is tested first: "ON" while the aid is acting, "idle" when the aids are valid
        // but not acting, "off" otherwise.
        const char* esp = aids.stabilityActive ? "ON" : aids.aidsValid ? "idle" : "off";
        ImGui::Text("ESP %-4s  gripDiff %+6.2f / thr %5.2f   mag F %4.2f R %4.2f", esp, double(aids.gripDifference),
                    double(aids.stabilityThreshold), double(aids.stabilitySlipScaleFront),
                    double(aids.stabilitySlipScaleRear));
        // The 11 must match both the header names and the cells written per wheel, or values slide
        // under the wrong heading. EndTable may be called only when BeginTable returned true.
        if (ImGui::BeginTable("wheels", 11, ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders)) {
            for (const char* column :
                 {"Wheel", "Ground", "Load", "Bump", "Susp", "Droop", "SlipLong", "SlipLat", "ESP", "Tesp", "Tbrk"})
                ImGui::TableSetupColumn(column);
            ImGui::TableHeadersRow();
            static const char* kNames[4] = {"FL", "FR", "RL", "RR"};
            for (int32_t w = 0; w < v.GetWheelCount(); ++w) {
                VehicleWheelInfo info;
                v.GetWheelInfo(w, info);
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(w < 4 ? kNames[w] : "?");
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(info.contact ? "yes" : "AIR");
                ImGui::TableNextColumn();
                float load = info.load;
                if (w < 4) {
                    // Smooths the reading by moving it a tenth of the way to the new load on each
                    // pass: from 3000 towards 4000 it shows 3100, then 3190. Wheels past the
                    // fourth show the raw load.
                    wheelLoadDisplay[w] += (load - wheelLoadDisplay[w]) * 0.1f;
                    load = wheelLoadDisplay[w];
                }
                ImGui::Text("%.0f", double(load));
                // Bump is the travel left before the bump stop, Susp the present length and
                // Droop the mount height less the longest length (how far the wheel can hang).
                for (float value : {info.bumpMargin, info.length, info.mountMinusMax}) {
                    ImGui::TableNextColumn();
                    ImGui::Text("%.3f", double(value));
                }
                ImGui::TableNextColumn();
                ImGui::Text("%+.2f", double(info.slipRatio));
                ImGui::TableNextColumn();
                ImGui::Text("%+.2f", double(info.slipAngle));
                ImGui::TableNextColumn();
                ImGui::Text("%d", info.stabilityState);
                ImGui::TableNextColumn();
                ImGui::Text("%+.0f", double(info.stabilityTorque));
                ImGui::TableNextColumn();
                ImGui::Text("%+.0f", double(info.appliedBrake));
            }
            ImGui::EndTable();
        }
        ImGui::Separator();
        ++shown;
    }
    if (shown == 0)
        ImGui::TextUnformatted("No active vehicle");
}
