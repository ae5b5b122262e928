// Cinematic timelines: the input is a 32-bit little-endian size of the top-level block, the
// block, then the scene block, which goes into a bank as "scene01". Once bound, the
// timeline is evaluated at 16 times (before its start and past its end too), the pending
// camera applied after each, and the collection reset. The working size of both blocks is
// taken from their chunks as well.
#include "filesystem/bank.h"
#include "game/cinematic/cin_res_collection.h"
#include "game/cinematic/key_track.h"
#include "platform/debugger.h"
#include "support/cinematic_writer.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    uint32_t topSize;
    std::memcpy(&topSize, data, 4);
    if (topSize > size - 4)
        return 0;
    // Exact-size copies, so that a read past either block is caught.
    std::vector<uint8_t> top(data + 4, data + 4 + topSize);
    std::vector<uint8_t> bankImage =
        testsupport::WriteCinSceneBank({{"scene01", std::vector<uint8_t>(data + 4 + topSize, data + size)}});
    BankData bank;
    if (bank.Parse(bankImage.data(), uint32_t(bankImage.size())) != BankData::kOk)
        return 0;
    const std::vector<uint8_t> scene(data + 4 + topSize, data + size);
    (void)CinematicDataSize(scene.data(), scene.size());
    std::vector<uintptr_t> table(CinResCollection::BindingTableSlots(top.data(), top.size(), &bank));
    gCinematicTracesQuiet = true;
    CinResCollection collection;
    if (collection.Bind(top.data(), top.size(), table.data(), table.size(), &bank)) {
        const float duration = collection.GetDuration();
        for (int i = 0; i < 16; ++i) {
            collection.Evaluate(-1.0f + (duration + 2.0f) * float(i) / 15.0f, 0.016f);
            collection.ApplyPendingCamera();
        }
    }
    collection.Reset();
    return 0;
}
