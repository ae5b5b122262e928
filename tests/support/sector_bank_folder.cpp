/*
 * Packs up to two placement layers into one bank image and writes it below a temporary folder.
 * WriteSectorBankFile takes its bytes from WriteSectorBank, so both give the same image.
 */
#include "support/sector_bank_folder.h"

#include "support/bnk_writer.h"
#include "support/temp_dir.h"
#include "support/world_bank_writer.h"

namespace testsupport {

std::vector<uint8_t> WriteSectorBank(const PmiSpec* layer0, const PmiSpec* layer1)
{
    std::vector<BnkEntrySpec> entries;
    // Another resource first, so that the placements are not the first entries.
    entries.push_back({"Sector/Terrain", 5, 1, std::vector<uint8_t>(32, 0xAB), 0});
    // A null layer leaves its entry out; the subtype, 10 or 13, tells the layers apart.
    if (layer0)
        entries.push_back({"Sector/Layer0", 5, 10, WritePmi(*layer0), 0});
    if (layer1)
        entries.push_back({"Sector/Layer1", 5, 13, WritePmi(*layer1), 0});
    return WriteBnk(entries);
}

void WriteSectorBankFile(const TempDir& folder, const std::string& relative, const PmiSpec* layer0,
                         const PmiSpec* layer1)
{
    const std::vector<uint8_t> bytes = WriteSectorBank(layer0, layer1);
    folder.WriteFile(relative, bytes.data(), bytes.size());
}

} // namespace testsupport
