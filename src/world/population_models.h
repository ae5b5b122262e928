#pragma once
// The model groups of the aircraft and boat services: the models of a scenario pack bank
// sorted into their groups, and the uniform pick of one model of a group with a draw of the
// scenario's shared generator.

#include <algorithm>
#include <cstdint>
#include <vector>

// A model of the pack bank (of the service's type) and its model group, in the bank's order.
template <class Model>
struct PopulationModel {
    Model* model = nullptr;
    int32_t group = 0;
};

// Every model whose group is 0 to G - 1 goes to its group while it holds fewer than N, in the
// pack's order.
template <class Model, uint32_t G, uint32_t N>
void CollectPopulationModels(const std::vector<PopulationModel<Model>>& pack, Model* (&models)[G][N],
                             uint32_t (&counts)[G])
{
    for (uint32_t g = 0; g < G; ++g)
        counts[g] = 0;
    for (const PopulationModel<Model>& entry : pack) {
        if (!entry.model || entry.group < 0 || entry.group >= int32_t(G))
            continue;
        const uint32_t g = uint32_t(entry.group);
        if (counts[g] < N)
            models[g][counts[g]++] = entry.model;
    }
}

// A model of the group drawn uniformly (one draw in [0, 1), the index clamped to the last);
// null, and no draw, for a group out of range or empty.
template <class Model, uint32_t G, uint32_t N, class Draw>
Model* PickPopulationModel(Model* const (&models)[G][N], const uint32_t (&counts)[G], int32_t group, Draw draw)
{
    if (group < 0 || group >= int32_t(G) || counts[group] == 0)
        return nullptr;
    const uint32_t count = counts[group];
    return models[group][std::min(uint32_t(draw() * float(count)), count - 1)];
}
