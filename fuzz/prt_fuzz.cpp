// Particle-system images: validation, opening, reset, ten steps with every force flag, and the
// drawing stay inside the image copy, whatever its tables, lists, curves and grids say.
#include "core/logger.h"
#include "core/rand15.h"
#include "render/draw_list.h"
#include "render/particles/prt_view.h"
#include "support/fake_geometry_device.h"

#include <cstring>
#include <vector>

namespace {

alignas(16) uint8_t gPrtFuzzMaterial[512];

Material* PrtFuzzFindMaterial(uint64_t)
{
    return reinterpret_cast<Material*>(gPrtFuzzMaterial);
}

// Bit 0 of the first byte (not read by the format) turns every force flag on in every force
// node before the validation sees the image.
void PrtFuzzRaiseForceFlags(std::vector<uint8_t>& image)
{
    if (image.size() < prt::kHeaderStart + prt::kHeaderSize || !(image[0] & 1))
        return;
    const uint8_t* h = image.data() + prt::kHeaderStart;
    const uint64_t table = LoadU32(h + prt::kHForces);
    const int32_t a = LoadUnaligned<int32_t>(h + prt::kHForces + 4);
    const int32_t b = LoadUnaligned<int32_t>(h + prt::kHForces + 8);
    const int64_t count = a > b ? a : b;
    for (int64_t i = 0; table && i < count && i < 64; ++i) {
        const uint64_t at = table + uint64_t(i) * prt::kNodeSize + prt::kFFlags;
        if (at + 2 > image.size())
            break;
        image[at] |= 0x69;
        image[at + 1] |= 0x02;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    GetLogSettings().silent = true;
    static testsupport::FakeGeometryDevice device;
    static DrawList list;
    if (size > (1u << 22))
        return 0;
    std::vector<uint8_t> image(data, data + size);
    PrtFuzzRaiseForceFlags(image);
    ParticleRandom().Seed(uint32_t(size));
    if (!PrtView::Validate(image.data(), image.size()))
        return 0;
    PrtView view;
    if (!view.Open(image.data(), uint32_t(image.size())))
        return 0;
    view.Reset(uint32_t(size) & 0x7FFF);
    const uint32_t wind = view.FindWindNode();
    view.WriteTableBytes(true, 16, 40);
    PrtParameters parameters;
    parameters.wind = {1, 0.2f, 0.5f, 0};
    parameters.windNode = wind;
    parameters.density = 2.0f;
    parameters.world.row[3] = {3, 1, -20, 1};
    view.ApplyParameters(parameters);
    for (int i = 0; i < 10; ++i)
        view.Simulate(i == 9 ? -1.0f : 0.05f);
    view.IsActive();

    PrtDrawContext context;
    context.projection.row[2].w = -1.0f;
    context.projection.row[3].w = 0.0f;
    context.cameraRight = {1, 0, 0, 0};
    context.cameraUp = {0, 1, 0, 0};
    context.list = &list;
    context.findMaterial = PrtFuzzFindMaterial;
    if (list.IsCreated())
        list.Reset();
    view.Draw(context);
    view.SetStopped(true);
    view.Simulate(0.05f);
    return 0;
}
