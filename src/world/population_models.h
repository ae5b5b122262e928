#pragma once
// The model groups of the aircraft and boat services: the models of a scenario pack bank
// sorted into their groups, and the uniform pick of one model of a group with the scenario's
// shared generator.

#include "game/scenaric/gs_scenaric.h"
#include "game/scenaric/scenaric_bank.h"

#include <algorithm>
#include <cstdint>

// Every entity of the bank of class Model and that type code whose model group is 0 to G - 1
// goes to its group while it holds fewer than N, in the bank's order.
template <class Model, uint32_t G, uint32_t N>
void CollectPopulationModels(const ScenaricBank* pack, uint32_t typeCode, Model* (&models)[G][N], uint32_t (&counts)[G])
{
    for (uint32_t g = 0; g < G; ++g)
        counts[g] = 0;
    if (!pack)
        return;
    for (void* element : pack->entities.elements) {
        auto* model = dynamic_cast<Model*>(static_cast<Entity*>(element));
        if (!model || model->TypeCode() != typeCode || model->modelGroup < 0 || model->modelGroup >= int32_t(G))
            continue;
        const uint32_t g = uint32_t(model->modelGroup);
        if (counts[g] < N)
            models[g][counts[g]++] = model;
    }
}

// A model of the group drawn uniformly (one draw, the index clamped to the last); null for a
// group out of range or empty.
template <class Model, uint32_t G, uint32_t N>
Model* PickPopulationModel(Model* const (&models)[G][N], const uint32_t (&counts)[G], int32_t group)
{
    if (group < 0 || group >= int32_t(G) || counts[group] == 0)
        return nullptr;
    const uint32_t count = counts[group];
    return models[group][std::min(uint32_t(gpScenaric->RandomFloat() * float(count)), count - 1)];
}
