#pragma once
// The 48 shared surface materials, one per retail surface id, and the collision-group table
// in which the sub-groups of one group never meet (the bodies of one vehicle or mecha).

#include "physics/backend/physics_backend.h"

#include <cstdint>
#include <memory>

class SurfaceMaterialTable {
public:
    static constexpr uint32_t kCount = 48;

    // Built once, on first use, from any thread.
    static const SurfaceMaterialTable& Build();
    // Entry min(index, 47).
    static const PhysicsMaterial* Get(uint32_t index);
    // The index of a material of the table; 47 for any other (or none).
    static uint32_t IndexOf(const PhysicsMaterial* material);

private:
    SurfaceMaterialTable() = default;
    PhysicsMaterial materials_[kCount];
};

// 32 sub-groups, every pair of two different ones disabled; lives until exit.
const std::shared_ptr<const GroupFilterTable>& GetSharedGroupFilter();
