// The physics graph: four curves over the draw list "PhysicsGraph", in the lower half of the
// screen; the force feedback adds its points to them from the physics thread, so the points
// and the drawing take the physics lock.
#include "debug/debug_physics_answers.h"

#include "debug/debug_graph.h"
#include "debug/render_debug_draw_list.h"
#include "physics/physics_graph_hooks.h"
#include "physics/physics_lock.h"
#include "render/draw_list.h"
#include "render/geometry_device.h"
#include "render/gs_render.h"
#include "render/render_scene.h"

#include <memory>

namespace {

DebugGraph gPhysicsDebugGraph;
// Owns the list; the graph holds only a plain pointer to it, so the list must live as long as the
// graph draws.
std::unique_ptr<DebugDrawList> gPhysicsGraphList;

void ReleasePhysicsGraph()
{
    gPhysicsDebugGraph.Release();
    if (gPhysicsGraphList) {
        gPhysicsGraphList->Destroy();
        gPhysicsGraphList.reset();
    }
}

bool CreatePhysicsGraph(const uint32_t colours[4])
{
    // Creating again starts over, and a failure below leaves neither curves nor list.
    ReleasePhysicsGraph();
    auto list = std::make_unique<RenderDebugDrawList>(RenderDebugDrawList::ImguiFormat());
    // A curve of 1000 slots holds 999 points, so one frame needs at most 4 + 8 + 4 * 999 = 4008
    // vertices for the frame, zero lines and curves, within the 4096 asked for.
    if (!GetGeometryDevice() || !list->Create(16, 4096, 0, true, "PhysicsGraph", false)) {
        if (list->IsCreated())
            list->Destroy();
        return false;
    }
    gPhysicsGraphList = std::move(list);
    if (gPhysicsDebugGraph.Init(4, gPhysicsGraphList.get(), -10.0f, 10.0f, 1000, 2.0f) &&
        gPhysicsDebugGraph.curves.size() == 4) {
        // Colours come after Init, which resets them. They arrive as ARGB: 0x80FF4000 becomes red
        // 255, green 64, blue 0, alpha 128.
        for (int i = 0; i < 4; ++i) {
            const uint32_t c = colours[i];
            DebugCurve& curve = gPhysicsDebugGraph.curves[size_t(i)];
            curve.colour[0] = uint8_t(c >> 16), curve.colour[1] = uint8_t(c >> 8);
            curve.colour[2] = uint8_t(c), curve.colour[3] = uint8_t(c >> 24);
        }
    }
    gPhysicsDebugGraph.x0 = 0.0f, gPhysicsDebugGraph.y0 = 0.5f;
    gPhysicsDebugGraph.x1 = 1.0f, gPhysicsDebugGraph.y1 = 0.95f;
    return true;
}

// Called from the force feedback of the physics step.
void PlotPhysicsGraph(const PhysicsGraphFrame& frame)
{
    std::vector<DebugCurve>& curves = gPhysicsDebugGraph.curves;
    // Mask 5 feeds curves 0 and 2. With no graph created the curve array is empty and nothing
    // happens.
    for (size_t n = 0; n < curves.size() && n < 4; ++n)
        if (frame.mask & (1u << n))
            curves[n].AddPoint(frame.x, frame.values[n]);
}

void DrawPhysicsGraph(float x)
{
    // Release leaves the graph's pointer to the list in place, so this check also keeps Draw from
    // using a destroyed list.
    if (!gPhysicsGraphList)
        return;
    gPhysicsGraphList->Reset();
    {
        // The lock covers only the reading of the points and ends before the list goes to the
        // scene, so the physics thread waits no longer than needed.
        PhysicsLock lock;
        gPhysicsDebugGraph.Draw(x);
    }
    DrawList* list = gPhysicsGraphList->GetRenderList();
    if (list && list->GetNumPrimitives() > 0 && gpRender)
        if (RenderScene* scene = gpRender->GetScene(74))
            scene->AddDrawList(list);
}

} // namespace

void InstallDebugPhysicsAnswers()
{
    PhysicsGraphHooks& hooks = GetPhysicsGraphHooks();
    hooks.create = CreatePhysicsGraph;
    hooks.plot = PlotPhysicsGraph;
    hooks.draw = DrawPhysicsGraph;
    hooks.release = ReleasePhysicsGraph;
}

void RemoveDebugPhysicsAnswers()
{
    ReleasePhysicsGraph();
    GetPhysicsGraphHooks() = PhysicsGraphHooks{};
}
