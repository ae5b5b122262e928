// Scenario entity tables: the first byte picks the bank version, the rest is one table block
// of records of mixed type codes. Every entity read is resolved, instantiated, updated,
// copied and destroyed as a scenario bank and its actor manager would.
#include "filesystem/bank.h"
#include "game/scenaric/entity/entity.h"
#include "game/scenaric/entity/entity_factory.h"
#include "game/scenaric/entity/serialized_entities.h"
#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_managers.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const uint32_t kVersions[] = {1, 4, 5, 16, 17, 18, 24, 10, 14, 21, 22, 32, 23, 25, 27, 31, 26, 28, 29, 33, 34, 35};
    constexpr uint32_t kVersionCount = sizeof(kVersions) / sizeof(kVersions[0]);
    if (size < 1 || size > (1u << 20))
        return 0;
    static GSScenaric service;
    service.formatVersion = kVersions[data[0] % kVersionCount];
    std::vector<uint8_t> block(data + 1, data + size);
    SerializedEntity table;
    BinaryArrayReader reader(block.data(), block.size());
    table.Read(reader, nullptr);
    if (reader.position < reader.begin || reader.position > reader.end)
        __builtin_trap();
    MngActor actors;
    std::vector<Entity*> copies;
    for (uint32_t i = 0; i < table.elements.size(); ++i) {
        Entity* entity = table.GetEntity(i);
        if (!entity)
            continue;
        if (entity->record < block.data() || entity->record + EntityRecordHeader::kSize > block.data() + block.size())
            __builtin_trap();
        entity->ResolveReferences(nullptr, 0);
        entity->Instantiate();
        entity->Update(nullptr, 0.02f, 1.0);
        if (Entity* copy = actors.SpawnEntity(entity))
            copies.push_back(copy);
    }
    for (Entity* copy : copies) {
        copy->Update(nullptr, 0.02f, 1.0);
        MngActor::DestroyEntity(&actors, copy);
    }
    for (void* element : table.elements)
        EntityFactory::Dispatch(static_cast<Entity*>(element), 0, nullptr, EntityFactory::kDestroy);
    return 0;
}
