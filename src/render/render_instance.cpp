/*
 * Fills a world instance from the bytes of its descriptor, derives values from its world matrix,
 * chooses its level of detail and looks up its materials. InitFromDescriptor comes first; it ends
 * with UpdateScale and UpdateMirrorFlag, which have to run again when the matrix changes, because
 * SelectLevel divides by the stored scale. SelectLevel leaves its choice in currentLevel, where
 * GetCurrentObject reads it. Release ends the cycle by stamping marker values into the fields that
 * IsFreed tests.
 */
#include "render/render_instance.h"

#include "core/logger.h"
#include "render/camera/camera.h"
#include "render/ka_render.h"
#include "render/render_3dd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kInstanceLevelMarker0 = 0x70616430; // "0dap"
constexpr uint32_t kInstanceLevelMarker1 = 0x70616431; // "1dap"

// Sums products of 2x2 minors, s from the first eight elements and c from the last eight. A
// diagonal of 2, 3, 4, 1 gives s0 = 6 and c5 = 4, the other products vanish, and the result is 24.
float InstanceDeterminant(const Matrix44& m)
{
    const float* a = m.Data();
    const float s0 = a[0] * a[5] - a[4] * a[1];
    const float s1 = a[0] * a[6] - a[4] * a[2];
    const float s2 = a[0] * a[7] - a[4] * a[3];
    const float s3 = a[1] * a[6] - a[5] * a[2];
    const float s4 = a[1] * a[7] - a[5] * a[3];
    const float s5 = a[2] * a[7] - a[6] * a[3];
    const float c5 = a[10] * a[15] - a[14] * a[11];
    const float c4 = a[9] * a[15] - a[13] * a[11];
    const float c3 = a[9] * a[14] - a[13] * a[10];
    const float c2 = a[8] * a[15] - a[12] * a[11];
    const float c1 = a[8] * a[14] - a[12] * a[10];
    const float c0 = a[8] * a[13] - a[12] * a[9];
    return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

void InstanceWriteMarker(void* field, size_t bytes)
{
    std::memset(field, 0, bytes);
    const uint32_t marker = RenderInstance::kFreedMarker;
    std::memcpy(field, &marker, 4);
}

// Takes fields of 4 to 8 bytes. A wide field matches only with its remaining bytes zero, which is
// why the writer clears it first.
bool InstanceHoldsMarker(const void* field, size_t bytes)
{
    uint64_t value = 0;
    std::memcpy(&value, field, bytes);
    return value == RenderInstance::kFreedMarker;
}

} // namespace

RenderInstance::RenderInstance() = default;

// Keeps body itself as descriptor, so those bytes have to stay valid while descriptor is used. The
// setup list, owner links and window values are left as they were.
void RenderInstance::InitFromDescriptor(const uint8_t* body, uint64_t hash)
{
    InstanceDescriptor d;
    std::memcpy(&d, body, sizeof(d));
    hashcode = hash;
    flags = kFlagCullObjects | kFlagAutoLevel;
    bonePalette = nullptr;
    numPaletteBones = 0;
    materialBank = d.materialBank;
    std::memcpy(world.Data(), d.world, sizeof(d.world));
    // A descriptor cannot hold more levels than it has room for.
    levelCount = std::min<uint32_t>(d.levelCount, kMaxInstanceLevels);
    for (uint32_t i = 0; i < kMaxInstanceLevels; ++i) {
        InstanceLevel& level = levels[i];
        level = InstanceLevel();
        if (i >= levelCount)
            continue;
        level.object = d.levels[i].object;
        level.marker0 = kInstanceLevelMarker0;
        level.marker1 = kInstanceLevelMarker1;
        level.threshold = d.levels[i].threshold;
        std::memcpy(level.kept, d.levels[i].kept, sizeof(level.kept));
    }
    currentLevel = 0;
    distanceMetric = 0.0f;
    afterLevel = 0;
    colour = d.colour;
    uvTime = 0.0f;
    uvTimeMode = 1;
    std::memset(reserved0, 0, sizeof(reserved0));
    extraData = nullptr;
    std::fill(std::begin(detailTables), std::end(detailTables), nullptr);
    descriptor = body;
    UpdateScale();
    UpdateMirrorFlag();
}

float RenderInstance::UpdateScale()
{
    float largest = 0.0f;
    for (int i = 0; i < 3; ++i)
        largest = std::max(largest, std::sqrt(Dot3(world.row[i], world.row[i])));
    scale = largest;
    return scale;
}

void RenderInstance::UpdateMirrorFlag()
{
    determinant = InstanceDeterminant(world);
    if (determinant > 0.0f)
        flags &= ~kFlagMirrored;
    else
        flags |= kFlagMirrored;
}

void RenderInstance::SelectLevel(const Camera& camera)
{
    // A lone level with threshold 0 is drawn at any distance; the search below would reject it, as
    // 0 is never above the metric.
    if (levelCount == 0 || (levelCount == 1 && levels[0].threshold == 0.0f)) {
        distanceMetric = 0.0f;
        currentLevel = 0;
        return;
    }
    const Vec4 p = MatrixTransform(world.row[3], camera.view);
    const float d2 = p.x * p.x + p.y * p.y + p.z * p.z;
    const float ratio = camera.tanHalfFov / scale;
    const float g = gKaRender.detailScale;
    // The metric is the square of distance * tanHalfFov * detailScale / scale, so thresholds are
    // in squared terms too. Distance 10, tangent 0.5, scale 2 and detailScale 1 give 6.25; with
    // thresholds 4 and 9 that picks level 1.
    distanceMetric = ratio * ratio * d2 * g * g;
    currentLevel = kNoLevel;
    for (uint32_t i = 0; i < levelCount; ++i) {
        if (levels[i].threshold > distanceMetric) {
            currentLevel = i;
            break;
        }
    }
}

uint32_t RenderInstance::GetMaterialCount() const
{
    return materialBank ? materialBank->BodySize() / sizeof(SceneHashEntry) : 0;
}

Material* RenderInstance::GetMaterial(uint32_t n) const
{
    if (!materialBank || n >= GetMaterialCount())
        return nullptr;
    const auto* entries = reinterpret_cast<const SceneHashEntry*>(materialBank->Body());
    RenderSection* section = entries[n].section;
    return section ? reinterpret_cast<Material*>(section->Body()) : nullptr;
}

uint32_t RenderInstance::GetMaterialTableSize() const
{
    return materialBank ? materialBank->size : 0;
}

void* RenderInstance::CopyMaterialTable(void* memory) const
{
    if (!materialBank)
        return nullptr;
    if (!memory) {
        ::LogAssertFailure(__FILE__, unsigned(__LINE__), "param_2");
        return nullptr;
    }
    std::memcpy(memory, materialBank, materialBank->size);
    return memory;
}

bool RenderInstance::IsFreed() const
{
    return flags == kFreedMarker && InstanceHoldsMarker(&materialBank, sizeof(materialBank)) &&
           afterLevel == kFreedMarker && InstanceHoldsMarker(&descriptor, sizeof(descriptor));
}

// materialBank now holds a marker rather than null, so the null tests in the material methods do
// not stop them; do not call those until InitFromDescriptor has run again.
void RenderInstance::MarkFreed()
{
    flags = kFreedMarker;
    InstanceWriteMarker(&materialBank, sizeof(materialBank));
    afterLevel = kFreedMarker;
    InstanceWriteMarker(&descriptor, sizeof(descriptor));
}

void RenderInstance::Release()
{
    setupList.Clear();
    MarkFreed();
}

RenderSection* RenderInstance::GetCurrentObject() const
{
    return currentLevel < levelCount ? levels[currentLevel].object : nullptr;
}
