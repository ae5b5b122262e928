/*
 * Collects distant objects during a frame, grouped by material, and turns each group into textured
 * quads in one draw list per manager. Callers first hand in instances through the static
 * AddInstance methods; Update then builds the quads and empties the groups, and Draw hands the
 * finished list to a scene. Both managers share the quad writer, the aspect rule and the vertex
 * format. The groups keep plain pointers, so an instance added must stay alive until the next
 * Update. Quads beyond a manager's per-frame budget are dropped, not carried over.
 */
#include "world/mng_impostor.h"

#include "core/logger.h"
#include "render/camera/camera.h"
#include "render/camera/camera_views.h"
#include "render/draw_list.h"
#include "render/material.h"
#include "render/render_3dd.h"
#include "render/render_file.h"
#include "render/render_instance.h"
#include "render/render_manager_access.h"
#include "render/render_scene.h"
#include "world/draw_list_streams.h"
#include "world/weather/gs_weather.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kImpostorTwoPi = 6.28318530718f;

// Writes quads as one indexed strip, four vertices and six indices each: the four corners and two
// joining indices that give triangles of no area between quads. Two quads yield 0 1 2 3 3 4 4 5 6
// 7 7 8, and Finish turns the last 8 into 7. The streams are not bounds-checked, so the
// reservation must hold 4 vertices and 6 indices per quad.
struct ImpostorQuadWriter {
    DrawListStreams streams;
    uint32_t vertex = 0;
    uint32_t index = 0;

    void Vertex(const Vec4& p, float u, float v, uint32_t colour)
    {
        streams.positions[3 * vertex] = p.x;
        streams.positions[3 * vertex + 1] = p.y;
        streams.positions[3 * vertex + 2] = p.z;
        streams.colours[vertex] = colour;
        streams.texCoords[2 * vertex] = u;
        streams.texCoords[2 * vertex + 1] = v;
        streams.indices16[index++] = uint16_t(vertex);
        ++vertex;
    }
    // The two joining indices after a quad: its last vertex and the next one.
    void Join()
    {
        streams.indices16[index++] = uint16_t(vertex - 1);
        streams.indices16[index++] = uint16_t(vertex);
    }
    // The batch's last joining index stays on the vertices written.
    void Finish()
    {
        // Join has already pointed at a vertex that no further quad will write. With nothing
        // written the test fails, so the call does no harm on an empty batch.
        if (index > 0 && vertex > 0 && streams.indices16[index - 1] >= vertex)
            streams.indices16[index - 1] = uint16_t(vertex - 1);
    }
    bool Ready() const { return streams.positions && streams.colours && streams.texCoords && streams.indices16; }
};

// Takes the object from the first level, whichever level the instance is showing. Null comes back
// when there are no levels or that level has no object, so callers test it before reading the
// bounding sphere.
const SceneObject* ImpostorObject(const RenderInstance* instance)
{
    const RenderSection* section = instance->levelCount ? instance->levels[0].object : nullptr;
    return section ? reinterpret_cast<const SceneObject*>(const_cast<RenderSection*>(section)->Body()) : nullptr;
}

// Width and height factors of an aspect: above 1 narrows, below -1 flattens.
void ImpostorAspect(float k, float& wf, float& hf)
{
    // An aspect of 2 gives half the width, -2 half the height; anything from -1 to 1 keeps the
    // quad square.
    wf = hf = 1.0f;
    if (k > 1.0f)
        wf = 1.0f / k;
    else if (k < -1.0f)
        hf = 1.0f / -k;
}

DrawListFormat ImpostorFormat()
{
    DrawListFormat format;
    format.normals = 0;
    format.shortIndices = 1;
    return format;
}

} // namespace

// Opaque and fading instances share one array in order of arrival, so Count() is also the next
// free index. The two counters tell Update how large each batch may be; DrawBatch sorts the
// instances out again.
struct MngImpostor::Group {
    Material* material = nullptr;
    Material* copy = nullptr;
    // Storage for the cloned material, which is built in place here. Reusing the group in a later
    // frame overwrites the clone.
    alignas(16) uint8_t copyMemory[kCopyBytes] = {};
    ImpostorInstance* instances[kGroupInstances] = {};
    uint32_t opaque = 0;
    uint32_t fading = 0;

    uint32_t Count() const { return opaque + fading; }
};

struct MngImpostorSimple::Group {
    struct Item {
        RenderInstance* instance = nullptr;
        float scale = 0.0f, size = 0.0f, aspect = 0.0f;
    };
    Material* material = nullptr;
    Item items[kGroupItems];
    uint32_t count = 0;
};

// ---- MngImpostor

MngImpostor::MngImpostor() : drawList(std::make_unique<DrawList>()), groups(std::make_unique<Group[]>(kMaxGroups))
{
    gpMngImpostor = this;
}

MngImpostor::~MngImpostor()
{
    Release();
    // Cleared only if it still points here, so a manager constructed later stays registered.
    if (gpMngImpostor == this)
        gpMngImpostor = nullptr;
}

bool MngImpostor::Init(EngineInstance*)
{
    if (!drawList->IsCreated()) {
        const DrawListFormat format = ImpostorFormat();
        // The sizes follow from the limits: 64 groups with two batches each make 128, and 10000
        // quads need 40000 vertices and 60000 indices.
        drawList->Create(128, 40000, 60000, true, &format, "MngImpostor", true);
    }
    return true;
}

void MngImpostor::Release()
{
    if (drawList->IsCreated())
        drawList->Destroy();
}

void MngImpostor::AddInstance(MngImpostor* manager, ImpostorInstance* instance, Material* material, bool fading)
{
    if (!manager || !instance)
        return;
    for (uint32_t g = 0; g < manager->groupCount; ++g) {
        Group& group = manager->groups[g];
        // A full group is passed over, so one material can own several groups: 600 instances fill
        // one with 512 and a second with 88.
        if (group.material != material || group.Count() == 0 || group.Count() >= kGroupInstances)
            continue;
        group.instances[group.Count()] = instance;
        ++(fading ? group.fading : group.opaque);
        return;
    }
    // With all groups taken, the instance is silently left out for this frame.
    if (manager->groupCount >= kMaxGroups)
        return;
    Group& group = manager->groups[manager->groupCount++];
    group.instances[0] = instance;
    group.opaque = fading ? 0 : 1;
    group.fading = fading ? 1 : 0;
    group.material = material;
    group.copy = nullptr;
    // The clone is made only when it fits the group's memory; otherwise copy stays null.
    if (material && material->GetCloneSize(0) <= kCopyBytes) {
        Material* copy = material->Clone(group.copyMemory, 0);
        if (copy) {
            uint8_t* bytes = reinterpret_cast<uint8_t*>(copy);
            copy->bucketId = 24;
            bytes[32] = 5;
            bytes[33] = 6;
            bytes[34] = 1;
            const uint16_t two = 2;
            // Offset 25 is odd, so the 16-bit value is copied bytewise rather than stored through
            // a misaligned pointer.
            std::memcpy(bytes + 25, &two, 2);
            bytes[31] = 0;
            group.copy = copy;
        }
        // This changes the caller's own material, after the clone was taken, and nothing here
        // restores the former bucket. Opaque quads thus use bucket 23 and the fading copy 24.
        material->bucketId = 23;
    }
}

int32_t MngImpostor::ViewCell(const Vec4& p, float heading, const Vec4& eye, bool topViewOnly)
{
    if (topViewOnly)
        return 15;
    const float dx = p.x - eye.x, dy = p.y - eye.y, dz = p.z - eye.z;
    // True when the line of sight is steeper than 45 degrees, from above or below: 10 units of
    // height against 6 across gives 100 > 36.
    if (dy * dy > dx * dx + dz * dz)
        return 15;
    float theta = std::atan2(dz, dx) + heading;
    while (theta < 0.0f)
        theta += kImpostorTwoPi;
    while (theta > kImpostorTwoPi)
        theta -= kImpostorTwoPi;
    // Rounds to the nearest of 15 directions. A quarter turn gives 3.75 + 0.5, so cell 4; an angle
    // just short of a full turn rounds to 15, which is the top view's cell, and so wraps to 0.
    const int32_t cell = int32_t(theta / kImpostorTwoPi * 15.0f + 0.5f);
    return cell >= 15 ? 0 : cell;
}

void MngImpostor::Update(float, float)
{
    drawList->Reset();
    drawList->ResetMatrix();
    const Matrix44& m = CurrentCameraViews() ? CurrentCameraViews()->renderCamera.world : cameraMatrix;
    // Only the camera's heading is used, so side-view quads stay upright when the camera pitches.
    // Row 1 of the billboard keeps its default and serves as the height axis in DrawBatch.
    const float h = std::atan2(m.row[0].z, m.row[2].z);
    Matrix44 billboard;
    billboard.row[0] = {std::cos(h), 0.0f, std::sin(h), 0.0f};
    billboard.row[2] = {-std::sin(h), 0.0f, std::cos(h), 0.0f};
    const Vec4 eye = m.row[3];
    uint32_t budget = kQuadBudget;
    bool last = false;
    for (uint32_t g = 0; g < groupCount && !last; ++g) {
        Group& group = groups[g];
        for (int32_t kind = 0; kind < 2 && !last; ++kind) {
            uint32_t n = kind ? group.fading : group.opaque;
            if (!n)
                continue;
            // The budget is charged with the instances counted, even if some yield no quad. With
            // groups of 512 opaque instances, 19 groups use 9728 and the twentieth gets the
            // remaining 272.
            if (n < budget) {
                budget -= n;
            } else {
                n = budget;
                budget = 0;
                last = true;
            }
            if (n)
                DrawBatch(group, kind == 1, n, billboard, eye);
        }
    }
    // Runs for groups the budget never reached as well, so every frame starts with none.
    for (uint32_t g = 0; g < groupCount; ++g) {
        groups[g].opaque = groups[g].fading = 0;
        groups[g].copy = nullptr;
    }
    groupCount = 0;
}

void MngImpostor::DrawBatch(Group& group, bool fading, uint32_t n, const Matrix44& billboard, const Vec4& eye)
{
    // The instances of the batch that can be drawn; a missing object leaves no quad.
    ImpostorInstance* chosen[kGroupInstances];
    uint32_t quads = 0;
    for (uint32_t i = 0; i < group.Count() && quads < n; ++i) {
        ImpostorInstance* item = group.instances[i];
        // The fade value picks the batch here, while the flag given to AddInstance only raised a
        // counter. The two must agree: an instance of fade 0.5 added as opaque finds no batch to
        // draw it.
        if ((item->fade < 1.0f) != fading)
            continue;
        const SceneObject* pObject = item->instance ? ImpostorObject(item->instance) : nullptr;
        ASSERT_ONCE(pObject != nullptr);
        if (!pObject)
            continue;
        chosen[quads++] = item;
    }
    if (!quads)
        return;
    drawList->SetMaterial(fading ? group.copy : group.material);
    // Instances are filtered beforehand because the reservation must match the quads written
    // exactly.
    const int32_t primitive = drawList->ReservePrimitive(4, 4 * quads, 6 * quads);
    if (primitive < 0)
        return;
    ImpostorQuadWriter writer{GetDrawListStreams(*drawList, uint32_t(primitive))};
    if (!writer.Ready())
        return;
    for (uint32_t q = 0; q < quads; ++q) {
        const ImpostorInstance& item = *chosen[q];
        const RenderInstance& instance = *item.instance;
        const SceneObject& object = *ImpostorObject(&instance);
        const Vec4 p = instance.GetPosition();
        const float a = item.heading, s = item.scale;
        // Half the quad's side: addend 1, sphere radius 4 and scale 2 give 10, so a quad 20 units
        // wide before the aspect.
        const float m = (item.sizeAddend + object.sphere[3]) * s;
        const int32_t cell = ViewCell(p, a, eye, topViewOnly != 0);
        const float u0 = float(cell) / 16.0f, u1 = u0 + 1.0f / 16.0f;
        // Opaque instances may carry a fade above 1, such as the default 2, which would overflow
        // the alpha byte. A fading value must not be negative, as it is converted to unsigned.
        const float alpha = fading ? item.fade : 1.0f;
        // Alpha, then the colour bytes c2, c1, c0 from the high byte down.
        const uint32_t swapped = (uint32_t(alpha * 255.0f) << 24) | (instance.colour & 0xFFFFFFu);
        if (cell < 15) {
            float wf, hf;
            ImpostorAspect(item.aspect, wf, hf);
            const Vec4 centre{p.x, s * object.sphere[1] + p.y, p.z, 1.0f};
            const Vec4 w = billboard.row[0] * (m * wf);
            const Vec4 v = billboard.row[1] * (m * hf);
            writer.Vertex(centre - w + v, u0, 0.0f, swapped);
            writer.Vertex(centre - w - v, u0, 1.0f, swapped);
            writer.Vertex(centre + w + v, u1, 0.0f, swapped);
            writer.Vertex(centre + w - v, u1, 1.0f, swapped);
        } else {
            // The top view lies flat, turned by the object's heading instead of facing the camera,
            // and is raised by half of m. The aspect is not applied here.
            const Vec4 centre{p.x, s * object.sphere[1] + p.y + m * 0.5f, p.z, 1.0f};
            const Vec4 w = Vec4{std::cos(a), 0.0f, -std::sin(a), 0.0f} * m;
            const Vec4 v = Vec4{std::sin(a), 0.0f, std::cos(a), 0.0f} * m;
            writer.Vertex(centre - w + v, u0, 1.0f, swapped);
            writer.Vertex(centre - w - v, u0, 0.0f, swapped);
            writer.Vertex(centre + w + v, u1, 1.0f, swapped);
            writer.Vertex(centre + w - v, u1, 0.0f, swapped);
        }
        writer.Join();
    }
    writer.Finish();
}

void MngImpostor::Draw()
{
    if (RenderScene* scene = GetManagerMainView())
        if (drawList->IsCreated())
            scene->AddDrawList(drawList.get());
}

// ---- MngImpostorSimple

MngImpostorSimple::MngImpostorSimple()
    : drawList(std::make_unique<DrawList>()), groups(std::make_unique<Group[]>(kMaxGroups))
{
    gpMngImpostorSimple = this;
}

MngImpostorSimple::~MngImpostorSimple()
{
    Release();
    if (gpMngImpostorSimple == this)
        gpMngImpostorSimple = nullptr;
}

bool MngImpostorSimple::Init(EngineInstance*)
{
    if (!drawList->IsCreated()) {
        const DrawListFormat format = ImpostorFormat();
        // Room for one batch in each of 64 groups and for 6000 quads at 4 vertices and 6 indices.
        drawList->Create(64, 24000, 36000, true, &format, "ImpostorSimple", true);
    }
    return true;
}

void MngImpostorSimple::Release()
{
    if (drawList->IsCreated())
        drawList->Destroy();
}

// Returns whether the instance was taken, so the caller can react to a refusal. It needs the pass
// camera and scene set beforehand, more than one mesh level, and a position nearer than the
// scene's far distance. Unlike in MngImpostor, a full group refuses the instance instead of
// opening a second one for the material.
bool MngImpostorSimple::AddInstance(MngImpostorSimple* manager, RenderInstance* instance, Material* material,
                                    float scale, float size, float aspect)
{
    if (!manager || !instance || !material || instance->levelCount <= 1 || !manager->passCamera ||
        !manager->passScene)
        return false;
    const Vec4 d = instance->GetPosition() - manager->passCamera->world.row[3];
    if (std::sqrt(Dot3(d, d)) >= manager->passScene->view.far)
        return false;
    for (uint32_t g = 0; g < manager->groupCount; ++g) {
        Group& group = manager->groups[g];
        if (group.material != material || group.count == 0)
            continue;
        if (group.count >= kGroupItems)
            return false;
        group.items[group.count++] = {instance, scale, size, aspect};
        return true;
    }
    if (manager->groupCount >= kMaxGroups)
        return false;
    Group& group = manager->groups[manager->groupCount++];
    group.material = material;
    group.items[0] = {instance, scale, size, aspect};
    group.count = 1;
    return true;
}

void MngImpostorSimple::Update(float, float)
{
    // Without a pass, the groups and the draw list are left as they are.
    if (!passScene || !passCamera)
        return;
    auto flat = [](Vec4 v) {
        v.y = v.w = 0.0f;
        const float length = std::sqrt(Dot3(v, v));
        // A vector with no horizontal part is returned as zero rather than divided by its length.
        return length > 0.0f ? v * (1.0f / length) : v;
    };
    const Vec4 right = flat(passCamera->world.row[0]);
    drawList->Reset();
    drawList->ResetMatrix();
    // Must come before the ambient colour is read, or the tint could come from outdated weather
    // state.
    if (gpWeather)
        gpWeather->RefreshIfDirty();
    const Vec4 ambient = gpWeather ? gpWeather->GetWorkingState().GetSunAmbientColor() : Vec4{1, 1, 1, 1};
    uint32_t budget = kQuadBudget;
    for (uint32_t g = 0; g < groupCount; ++g) {
        Group& group = groups[g];
        uint32_t n = group.count;
        bool last = false;
        if (n > budget) {
            n = budget;
            last = true;
        }
        budget -= n;
        // The items that can be drawn; a missing object or material leaves no quad.
        uint32_t quads = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const Group::Item& item = group.items[i];
            if (item.instance->levelCount <= 1)
                continue;
            const SceneObject* pObject = ImpostorObject(item.instance);
            ASSERT_ONCE(pObject != nullptr);
            const Material* pMaterial = item.instance->GetMaterial(0);
            ASSERT_ONCE(pMaterial != nullptr);
            if (!pObject || !pMaterial)
                continue;
            // Compacts the array in place: quads never exceeds i, so only entries already read are
            // overwritten.
            group.items[quads++] = item;
        }
        if (quads) {
            drawList->SetMaterial(group.material);
            const int32_t primitive = drawList->ReservePrimitive(4, 4 * quads, 6 * quads);
            // A failed reservation gives empty streams; Ready() then skips the loop and Finish
            // does nothing.
            ImpostorQuadWriter writer{primitive >= 0 ? GetDrawListStreams(*drawList, uint32_t(primitive))
                                                     : DrawListStreams{}};
            for (uint32_t i = 0; i < quads && writer.Ready(); ++i) {
                const Group::Item& item = group.items[i];
                const RenderInstance& instance = *item.instance;
                const SceneObject& object = *ImpostorObject(&instance);
                const Material& material = *instance.GetMaterial(0);
                const Vec4 p = instance.GetPosition();
                const float s = item.scale;
                const float m = (item.size * 0.5f + object.sphere[3]) * s;
                float wf, hf;
                ImpostorAspect(item.aspect, wf, hf);
                const Vec4 centre{p.x, s * object.sphere[1] + p.y, p.z, 1.0f};
                const Vec4 w = right * (m * wf);
                const Vec4 v{0.0f, m * hf, 0.0f, 0.0f};
                // Products above 255 are limited to 255.
                auto channel = [](uint32_t byte, float factor, float light) {
                    const float value = float(byte) * factor * light;
                    return value >= 255.0f ? 255u : value <= 0.0f ? 0u : uint32_t(value);
                };
                const uint32_t c = instance.colour;
                // The tint also reverses the byte order: the instance colour's lowest byte lands
                // in bits 16 to 23. A byte of 200 with factor 0.5 and light 0.8 becomes 80. Alpha
                // is always full.
                const uint32_t colour = 0xFF000000u | (channel(c & 0xFF, material.colours[0][0], ambient.x) << 16) |
                                        (channel((c >> 8) & 0xFF, material.colours[0][1], ambient.y) << 8) |
                                        channel((c >> 16) & 0xFF, material.colours[0][2], ambient.z);
                // The texture range 1/16 to 1/8 is the second cell of the strip, used whatever the
                // viewing direction.
                writer.Vertex(centre - w + v, 1.0f / 16.0f, 0.0f, colour);
                writer.Vertex(centre - w - v, 1.0f / 16.0f, 1.0f, colour);
                writer.Vertex(centre + w + v, 1.0f / 8.0f, 0.0f, colour);
                writer.Vertex(centre + w - v, 1.0f / 8.0f, 1.0f, colour);
                writer.Join();
            }
            writer.Finish();
        }
        if (last)
            break;
    }
    for (uint32_t g = 0; g < groupCount; ++g)
        groups[g].count = 0;
    groupCount = 0;
}

void MngImpostorSimple::Draw()
{
    if (passScene && drawList->IsCreated())
        passScene->AddDrawList(drawList.get());
    // The scene has to be set again for each pass; until then AddInstance refuses instances and
    // Update returns at once.
    passScene = nullptr;
}
