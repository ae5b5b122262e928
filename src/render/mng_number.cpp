/*
 * Gathers a bounded set of number entries between one Update and the next, and passes one draw
 * list to the 2D scene in Draw. Update has to run before the frame's AddNumber calls, because it
 * drops whatever was gathered.
 */
#include "render/mng_number.h"

#include "render/draw_list.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"

MngNumber* gpMngNumber = nullptr;

MngNumber::MngNumber() : drawList(new DrawList())
{
    // Room for the full cap is taken once; clear() keeps it, so push_back in AddNumber does not
    // reallocate.
    numbers.reserve(kMaxNumbers);
    gpMngNumber = this;
}

MngNumber::~MngNumber()
{
    numbers.clear();
    if (drawList && drawList->IsCreated())
        drawList->Destroy();
    delete drawList;
    drawList = nullptr;
    // Any instance that goes takes the global pointer with it.
    gpMngNumber = nullptr;
}

bool MngNumber::Init(EngineInstance* /*engineInstance*/)
{
    return drawList->Create(100, 1000, 0, true, nullptr, "MngNumber", false);
}

void MngNumber::Update(float /*elapsed*/, float /*time*/)
{
    if (drawList->IsCreated())
        drawList->Reset();
    numbers.clear();
}

void MngNumber::AddNumber(const Vec4& position, int32_t size, uint32_t colour, int32_t value)
{
    // Past the cap further numbers are dropped silently.
    if (!IsEnabled() || numbers.size() >= kMaxNumbers)
        return;
    numbers.push_back({position.x, position.y, position.z, size, colour, value});
}

void MngNumber::Draw()
{
    if (!IsEnabled())
        return;
    if (RenderScene* scene = GetManagerScene(kScene2D))
        scene->AddDrawList(drawList);
}

void MngNumber::Shutdown()
{
    if (drawList && drawList->IsCreated())
        drawList->Destroy();
}
