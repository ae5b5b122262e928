// The shared car banks: "Common_car.bnk" registered by the common service and "colors.bnk" by
// the colours service, then GetColour of every material hashcode of the colour file and of a
// few made-up ones. The first byte picks which bank the rest is; the checksums are fixed up.
#include "game/vehicle/bank_vehicle.h"
#include "game/vehicle/gs_car_colors.h"
#include "game/vehicle/gs_car_common.h"
#include "render/render_2dm.h"

#include "support/bnk_writer.h"
#include "support/memory_bank_files.h"
#include "support/shader_table_fixture.h"

#include <memory>
#include <vector>

namespace {

class FuzzColourFiles : public VehicleBankFiles {
public:
    testsupport::MemoryBankFiles files;
    BankFileSource* Source() override { return &files; }
    BankBootSource* Boot() override { return nullptr; }
    bool BootFirst() override { return false; }
    std::string Root() override { return ""; }
    bool Exists(const std::string& path) override { return files.files.count(path) != 0; }
};

volatile float gColourSink;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    static testsupport::ShaderTableFixture shaders;
    std::vector<uint8_t> image(data + 1, data + size);
    testsupport::ResealBnk(image);
    FuzzColourFiles files;
    files.files.files[(data[0] & 1) ? "Vehicules/Common_car.bnk" : "Vehicules/colors.bnk"] = image;
    SetVehicleBankFiles(&files);
    {
        auto common = std::make_unique<GSCarCommon>();
        common->Init(nullptr);
        auto colours = std::make_unique<GSCarColors>();
        if (colours->Init(nullptr)) {
            Render2DM* file = colours->GetMaterialFile();
            const uint32_t n = file ? file->GetMaterialCount() : 0;
            for (uint32_t i = 0; i < n && i < 64; ++i)
                gColourSink = colours->GetColour(file->GetMaterialHashcode(i)).x;
            uint8_t bytes[4];
            colours->GetColourBytes(bytes, 0x1234);
        }
        (void)common->FindMaterial(0x1234);
        (void)common->FindBitmap(0x1234);
    }
    SetVehicleBankFiles(nullptr);
    return 0;
}
