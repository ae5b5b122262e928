// Sector banks: any bank image read into a sector slot and built as the streaming builds it
// (terrain set, placement set, instance layers, hierarchies, shadow receivers, the actors of
// the groups keyed 1), then unloaded. Nothing reads outside the bank image or the slot's
// buffer.
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"
#include "support/scenario_bank_writer.h"
#include "support/memory_bank_files.h"
#include "support/shader_table_fixture.h"
#include "world/sector.h"

#include <string>
#include <vector>

namespace {

// An actor that reads every byte its placement hands it.
class FuzzActor : public Entity {
public:
    Entity* Clone() const override { return new FuzzActor(*this); }
    void SetIntValue(const uint8_t* data, uint32_t size) override
    {
        for (uint32_t i = 0; i < size; ++i)
            sum += data[i];
    }
    uint32_t sum = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static testsupport::ShaderTableFixture shaders;
    static FuzzActor actor;
    static ScenaricBank world;
    static GSScenaric* scenaric = [] {
        auto* service = new GSScenaric;
        testsupport::AddArrayElement(world.entities, 1, &actor);
        service->worldBank = &world;
        gpScenaric = service;
        return service;
    }();
    (void)scenaric;
    static Sector* sector = new Sector; // its 4.5 MiB buffer is built once
    if (size > Sector::kBufferSize)
        return 0;
    // The bank source is kept: its one file takes each input in the storage of the last
    // (the bank reads it into the slot's buffer, where the build works).
    static testsupport::MemoryBankFiles& files = *new testsupport::MemoryBankFiles;
    files.files["sector.bnk"].assign(data, data + size);
    files.requested.clear();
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
    // A request the bank left queued does not reach the next input.
    for (size_t left = files.PendingCount(); left > 0; --left)
        files.CancelPending(&sector->bank);
    return 0;
}
