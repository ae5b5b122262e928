// Sector banks: any bank image read into a sector slot and built as the streaming builds it
// (terrain set, placement set, instance layers, hierarchies, shadow receivers), then unloaded.
// Nothing reads outside the bank image or the slot's buffer.
#include "support/memory_bank_files.h"
#include "support/shader_table_fixture.h"
#include "world/sector.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static testsupport::ShaderTableFixture shaders;
    static Sector* sector = new Sector; // its 4.5 MiB buffer is built once
    if (size > Sector::kBufferSize)
        return 0;
    testsupport::MemoryBankFiles files;
    files.files["sector.bnk"] = std::vector<uint8_t>(data, data + size);
    sector->cornerX = 768;
    sector->cornerZ = 1536;
    sector->cell = {0, 0, 1, 2};
    sector->bank.desc.Set("Area-0/Area-0-0/Sector-0-0-1-2", 0, 0, 768, 1536, 3.0f, 0);
    sector->state = Sector::kLoading;
    // Without an engine the build runs at once when the bank parses; the next poll finishes it.
    if (sector->bank.Load(&files, "sector.bnk", sector->Buffer(), Sector::kBufferSize, true))
        files.CompleteAll();
    sector->Poll();
    sector->Unload();
    return 0;
}
