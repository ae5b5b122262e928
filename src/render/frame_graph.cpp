/*
 * Decides what a frame draws and in which order, and holds the view maths used for culling. Scenes
 * and post-effect nodes sit as plain pointers in one list, while clears wait in a fixed queue.
 * Execute(true) issues the queued clears first, then walks the list from front to back, submitting
 * scenes and evaluating nodes, and last drops the scenes' per-frame lists. RenderView stores its
 * matrices instead of deriving them on use, so the order of setter calls matters.
 */
#include "render/frame_graph.h"

#include "core/logger.h"
#include "render/camera/camera.h"
#include "render/ka_render.h"
#include "render/postfx/postfx_node.h"
#include "render/postfx/postfx_stack.h"
#include "render/render_2db.h"
#include "render/render_context.h"
#include "render/render_core_device.h"
#include "render/render_scene.h"
#include "render/render_target.h"
#include "render/scene_renderer.h"
#include "render/setup_node.h"
#include "render/vulkan/bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

FrameGraph gFrameGraph;

namespace {

// A link of a reserved slot array: the entry, its own address and the next free link.
struct FrameGraphSlotLink {
    void* object;
    FrameGraphSlotLink* self;
    FrameGraphSlotLink* next;
};
// The entry sizes in kSlotEntryBytes include 24 bytes for this link, so pointers must be 8 bytes
// wide or the payload sizes Init derives would change.
static_assert(sizeof(FrameGraphSlotLink) == 24);

float& FrameGraphAt(Matrix44& m, int row, int column)
{
    return m.Data()[row * 4 + column];
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Render views

RenderView::RenderView()
{
    UpdateProjection();
}

// ClassifySphere reads the camera directly and follows a change at once, but the perspective
// matrix keeps the old fov and aspect until UpdateProjection runs.
void RenderView::SetCamera(Camera* viewCamera, bool orthographic)
{
    camera = viewCamera;
    SetOrthographic(orthographic);
}

void RenderView::SetOrthographic(bool orthographic)
{
    viewFlags = uint8_t(orthographic ? viewFlags | 1 : viewFlags & ~1);
}

// Writes the two scale terms directly, so no UpdateProjection is needed. A width of 200 gives
// 0.01, which takes x = 100 to the edge at 1. Both sizes are divisors and must not be zero.
void RenderView::SetOrthoSize(float width, float height)
{
    orthoWidth = width;
    orthoHeight = height;
    FrameGraphAt(orthoProjection, 0, 0) = 2.0f / width;
    FrameGraphAt(orthoProjection, 1, 1) = 2.0f / height;
}

// Culling reads near and far, the projection reads projNear and projFar, so both pairs change
// together. The two distances must differ, because UpdateProjection divides by their difference.
void RenderView::SetDepthRange(float nearDistance, float farDistance)
{
    near = projNear = nearDistance;
    far = projFar = farDistance;
    UpdateProjection();
}

// Lasts only until the next UpdateProjection, which SetDepthRange also triggers, so set the depth
// range first.
void RenderView::SetProjectionScale(float sx, float sy)
{
    FrameGraphAt(projection, 0, 0) = sx;
    FrameGraphAt(projection, 1, 1) = sy;
}

void RenderView::UpdateProjection()
{
    projection = Matrix44();
    FrameGraphAt(projection, 2, 3) = -1.0f;
    FrameGraphAt(projection, 3, 3) = 0.0f;
    orthoProjection = Matrix44();
    FrameGraphAt(orthoProjection, 0, 0) = 2.0f / orthoWidth;
    FrameGraphAt(orthoProjection, 1, 1) = 2.0f / orthoHeight;
    const float n = projNear, f = projFar;
    FrameGraphAt(orthoProjection, 2, 2) = 1.0f / (n - f);
    FrameGraphAt(orthoProjection, 3, 2) = -n / (n - f);
    // With w = -z, these terms take z = -n to depth 0 and z = -f to depth 1. For n = 1 and f = 3
    // both are -1.5: z = -3 gives 4.5 - 1.5 = 3, and dividing by w = 3 gives 1.
    FrameGraphAt(projection, 2, 2) = f / (n - f);
    FrameGraphAt(projection, 3, 2) = n * f / (n - f);
    if (camera) {
        // The fov is the full vertical angle in radians. At 90 degrees t is 1, so an aspect of 2
        // gives an x scale of 0.5 and a y scale of 1.
        const float t = std::tan(camera->fov * 0.5f);
        FrameGraphAt(projection, 0, 0) = 1.0f / t / camera->aspect;
        FrameGraphAt(projection, 1, 1) = 1.0f / t;
    }
}

int RenderView::ClassifySphere(const Vec4& c, float r) const
{
    // An orthographic view tests only its four sides, not depth. With a width of 10, a sphere of
    // radius 1 at x = 5.5 reaches back to 4.5 and intersects; at x = 6.5 it is outside.
    if (IsOrthographic()) {
        const float w = orthoWidth * 0.5f, h = orthoHeight * 0.5f;
        if (c.x + r < -w || c.y + r < -h || c.x - r > w || c.y - r > h)
            return 0;
        if (c.x + r > w || c.y + r > h || c.x - r < -w || c.y - r < -h)
            return 2;
        return 1;
    }
    if (-c.z + r < near || -c.z - r > far)
        return 0;
    // Without a camera the side planes are unknown: nothing is culled on a guess.
    if (!camera)
        return 2;
    const float a = camera->invAspect, co = camera->cosHalfFov, si = camera->sinHalfFov, ta = camera->tanHalfFov;
    const float az = std::fabs(c.z);
    const float X = std::fabs(c.x) * a, Y = std::fabs(c.y) * a;
    // Absolute values fold opposite sides together, leaving one plane per axis; dX and dY are
    // signed distances from them, positive outside. With a half angle of 45 degrees, X = 3 at
    // depth 1 gives dX of about 1.41, so radius 1 is rejected and radius 2 intersects.
    const float dX = co * X - si * az, dY = co * Y - si * az;
    if (X < ta * az && Y < ta * az)
        return (std::fabs(dY) <= r || std::fabs(dX) <= r) ? 2 : 1;
    return (dX > r || dY > r) ? 0 : 2;
}

// Works edge by edge, because a box straddling the near plane also needs the points where its
// edges cut that plane. The result is not clamped, so a box reaching past the screen border gives
// values outside 0..1.
void RenderView::ProjectBoxToViewport(float out[4], const Matrix44& box, const Matrix44& viewMatrix,
                                      const RenderView& view)
{
    static constexpr float kCorners[8][3] = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f},
                                             {-0.5f, 0.5f, -0.5f},  {-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f},
                                             {0.5f, 0.5f, 0.5f},    {-0.5f, 0.5f, 0.5f}};
    // Each pair differs in exactly one coordinate, so this table must change together with the
    // corner order.
    static constexpr int kEdges[12][2] = {{0, 3}, {3, 2}, {2, 1}, {1, 0}, {4, 5}, {5, 6},
                                          {6, 7}, {7, 4}, {5, 1}, {2, 6}, {0, 4}, {7, 3}};
    const Matrix44 m = MatrixMultiply(box, viewMatrix);
    Vec4 corners[8];
    for (int i = 0; i < 8; ++i)
        corners[i] = MatrixTransform(Vec4{kCorners[i][0], kCorners[i][1], kCorners[i][2], 1.0f}, m);
    const float n = view.projNear;
    float minU = 100000.0f, minV = 100000.0f, maxU = -100000.0f, maxV = -100000.0f;
    auto keep = [&](const Vec4& p) {
        Vec4 q = MatrixTransform(Vec4{p.x, p.y, p.z, 1.0f}, view.projection);
        const float u = 0.5f * (q.x / q.w) + 0.5f;
        const float v = -0.5f * (q.y / q.w) + 0.5f;
        minU = std::min(minU, u);
        maxU = std::max(maxU, u);
        minV = std::min(minV, v);
        maxV = std::max(maxV, v);
    };
    for (const auto& edge : kEdges) {
        const Vec4& a = corners[edge[0]];
        const Vec4& b = corners[edge[1]];
        const bool aIn = a.z + n <= 0.0f, bIn = b.z + n <= 0.0f;
        if (!aIn && !bIn)
            continue;
        if (aIn)
            keep(a);
        if (bIn)
            keep(b);
        if (aIn != bIn) {
            // For n = 1, an edge from z = -3 to z = 1 gives t = 2 / 4 = 0.5, which lands on z =
            // -1.
            const float t = (-n - a.z) / (b.z - a.z);
            keep(Vec4{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, -n, 1.0f});
        }
    }
    // If the whole box lies behind the near plane, the limits keep their start values: the
    // position is 100000 and the clamps make the size 0, so check the size before using the
    // position.
    out[0] = minU;
    out[1] = minV;
    out[2] = std::max(0.0f, maxU - minU);
    out[3] = std::max(0.0f, maxV - minV);
}

// ---------------------------------------------------------------------------------------------
// Frame graph

FrameGraph::FrameGraph() = default;

FrameGraph::~FrameGraph() = default;

uint64_t FrameGraph::SlotArrayBytes(uint32_t index, uint64_t count)
{
    return RenderPoolBlockSize(count, kSlotEntryBytes[index], 7);
}

// Gives each array one pool block with all links in front and all payloads behind. Two entries of
// 168 bytes put the links at 0 and 24 and the 144-byte payloads at 48 and 192. The links are
// chained in order as the free list, which is null for a count of zero.
void FrameGraph::Init(const uint32_t slotCounts[kNumSlotArrays])
{
    for (uint32_t i = 0; i < kNumSlotArrays; ++i) {
        counts[i] = slotCounts[i];
        SlotArray& array = slotArrays[i];
        const uint64_t count = slotCounts[i];
        array.memory = gKaRender.AllocatePool(SlotArrayBytes(i, count));
        array.capacity = uint32_t(count);
        array.used = 0;
        auto* links = static_cast<FrameGraphSlotLink*>(array.memory);
        unsigned char* payload = reinterpret_cast<unsigned char*>(links + count);
        const uint32_t payloadBytes = kSlotEntryBytes[i] - uint32_t(sizeof(FrameGraphSlotLink));
        for (uint64_t k = 0; k < count; ++k) {
            links[k].object = payload + k * payloadBytes;
            links[k].self = &links[k];
            links[k].next = k + 1 < count ? &links[k + 1] : nullptr;
        }
        array.links = links;
        array.payload = payload;
        array.freeHead = count ? links : nullptr;
    }
    graphFlags |= 1;
}

// Drops pointers only: the listed objects and clear targets are not destroyed. The counts and the
// initialised flag keep their values.
void FrameGraph::Reset()
{
    for (SlotArray& array : slotArrays)
        array = SlotArray();
    order.clear();
    for (ClearCommand& clear : clears)
        clear = ClearCommand();
    numClears = 0;
}

// Duplicates are not checked: an object added twice is executed twice, and RemoveScene takes out
// both entries.
void FrameGraph::AddScene(RenderObjectBase* object, bool atEnd)
{
    if (atEnd)
        order.push_back(object);
    else
        order.push_front(object);
}

const RenderObjectBase* FrameGraph::InsertSceneAfter(RenderObjectBase* object, const RenderObjectBase* anchor)
{
    auto it = std::find(order.begin(), order.end(), anchor);
    if (it == order.end()) {
        ASSERT(false);
        return nullptr;
    }
    return *order.insert(std::next(it), object);
}

void FrameGraph::RemoveScene(const RenderObjectBase* object)
{
    order.remove_if([object](const RenderObjectBase* entry) { return entry == object; });
}

// The target's pointer is kept until the queue is executed, so RemoveClearsOf must be called
// before a queued target is destroyed. A whole-target clear records the size at the time of this
// call.
void FrameGraph::PushClear(RenderTarget* target, uint32_t colour, const int32_t* rect)
{
    if (!target)
        return;
    if (numClears >= kMaxClears) {
        LOG_WARN("Clear command queue is full (%u entries); dropping clear request!\n", kMaxClears);
        return;
    }
    ClearCommand& clear = clears[numClears++];
    clear.target = target;
    clear.colour = colour;
    if (rect) {
        std::memcpy(clear.rect, rect, sizeof(clear.rect));
    } else {
        clear.rect[0] = 0;
        clear.rect[1] = 0;
        clear.rect[2] = target->GetWidth();
        clear.rect[3] = target->GetHeight();
    }
}

void FrameGraph::RemoveClearsOf(const RenderTarget* target)
{
    for (uint32_t i = 0; i < numClears;) {
        if (clears[i].target == target) {
            // The last entry fills the gap, and i stays put because that entry may name the same
            // target. The remaining clears can therefore change their order.
            clears[i] = clears[numClears - 1];
            clears[--numClears] = ClearCommand();
        } else {
            ++i;
        }
    }
}

// Disabled scenes are included, so what was submitted to them does not pile up while Execute skips
// them.
void FrameGraph::ClearFrameLists()
{
    for (RenderObjectBase* object : order) {
        if (object->kind == RenderObjectBase::kKindScene)
            static_cast<RenderScene*>(object)->ClearFrameLists();
    }
}

void FrameGraph::Execute(bool draw)
{
    if (draw) {
        RenderCoreDevice* device = GetCoreDevice();
        for (uint32_t i = 0; i < numClears; ++i) {
            const ClearCommand& clear = clears[i];
            if (device)
                device->ClearRenderTarget(clear.target->GetTexture(), clear.colour,
                                          DeviceRect{clear.rect[0], clear.rect[1], clear.rect[2], clear.rect[3]});
        }
        // The queue is emptied even when there is no device to carry out the clears.
        numClears = 0;
        gSceneRenderer.ResetCurrentState();
        for (RenderObjectBase* object : order) {
            if (!object->IsEnabled())
                continue;
            if (object->kind == RenderObjectBase::kKindScene) {
                auto* scene = static_cast<RenderScene*>(object);
                gSceneRenderer.SetCurrentScene(scene);
                // Paired with PopSetupLevel(0) at the end of this branch; an early exit between
                // them would leave the level pushed.
                scene->setupNodes.Push(0);
                if (device)
                    device->BeginDebugLabel(scene->name.c_str());
                scene->Submit();
                gpRenderContext->EndScene();
                // Runs after Submit and EndScene, so the smaller mips are built from what this
                // scene drew and are ready for later entries in the order.
                for (uint32_t slot = 0; scene->targets && slot < kaRender::kNumTargetSlots; ++slot) {
                    RenderTarget* target = scene->targets[slot];
                    Render2DB* file = target ? target->GetRender2DB() : nullptr;
                    Bitmap* record = file && file->GetBitmapSection() ? file->GetBitmap() : nullptr;
                    if (device && record && record->mipCount > 1 && (record->flags & kBitmapGpuMips))
                        device->GenerateMipsNow(record);
                }
                if (device)
                    device->EndDebugLabel();
                PopSetupLevel(0);
            } else if (object->kind == RenderObjectBase::kKindPostFXNode) {
                auto* node = static_cast<PostFXNode*>(object);
                gPostFXStack.BeginNodeEvaluation();
                if (node->ResetEvaluation())
                    node->Evaluate();
                gPostFXStack.EndNodeEvaluation();
            }
        }
    } else {
        // Without drawing, queued clears stay in place for the next drawing call, yet the scenes'
        // frame lists are still dropped below.
        gSceneRenderer.ResetCurrentState();
    }
    if (IsInitialised())
        ClearFrameLists();
}
