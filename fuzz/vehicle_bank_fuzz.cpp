// Vehicle banks: a bank read into a slot-sized buffer, parsed and bound (render files, UV
// animations, geometry, car data), optionally also copied into a copy target, then unloaded.
// The first byte chooses whether the block checksums are fixed up first and whether a copy
// target (of a capacity the second byte scales) is set.
#include "game/vehicle/bank_vehicle.h"

#include "support/bnk_writer.h"
#include "support/memory_bank_files.h"

#include <vector>

namespace {

class FuzzVehicleFiles : public VehicleBankFiles {
public:
    testsupport::MemoryBankFiles files;
    BankFileSource* Source() override { return &files; }
    std::string Root() override { return ""; }
    bool Exists(const std::string& path) override { return files.files.count(path) != 0; }
    void WaitAllRequests() override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 20))
        return 0;
    std::vector<uint8_t> image(data + 2, data + size);
    if (data[0] & 1)
        testsupport::ResealBnk(image);
    FuzzVehicleFiles files;
    files.files.files["Vehicules/Fuzz.bnk"] = image;
    SetVehicleBankFiles(&files);
    {
        std::vector<uint8_t> buffer(image.size() + 4096);
        std::vector<uint8_t> copy(size_t(data[1]) * 64);
        BankVehicle bank, target;
        if (data[0] & 2)
            bank.SetCopyTarget(&target, copy.data(), uint32_t(copy.size()));
        if (bank.Load(false, buffer.data(), uint32_t(buffer.size()), "Fuzz")) {
            for (uint32_t i = 0; i < bank.GetRenderFileCount(); ++i)
                (void)bank.GetRenderFile(i).GetBitmapSection();
            (void)bank.GetCarDataSize();
        }
        target.Unload();
        bank.Unload();
    }
    SetVehicleBankFiles(nullptr);
    return 0;
}
