/*
 * Holds two tables shared by the whole process, each a function-local static that the first call
 * builds and later calls reuse. Indices out of range and foreign pointers both fall back on the
 * last material.
 */
#include "physics/surface_materials.h"

const SurfaceMaterialTable& SurfaceMaterialTable::Build()
{
    static const SurfaceMaterialTable table;
    return table;
}

const PhysicsMaterial* SurfaceMaterialTable::Get(uint32_t index)
{
    return &Build().materials_[index < kCount ? index : kCount - 1];
}

uint32_t SurfaceMaterialTable::IndexOf(const PhysicsMaterial* material)
{
    const SurfaceMaterialTable& table = Build();
    // Materials are told apart by address, so an equal copy elsewhere gives 47.
    if (material >= table.materials_ && material < table.materials_ + kCount)
        return uint32_t(material - table.materials_);
    return kCount - 1;
}

const std::shared_ptr<const GroupFilterTable>& GetSharedGroupFilter()
{
    static const std::shared_ptr<const GroupFilterTable> filter = [] {
        auto table = std::make_shared<GroupFilterTable>(32);
        // b starts above a, so each of the 496 pairs is visited once.
        for (uint32_t a = 0; a < 32; ++a)
            for (uint32_t b = a + 1; b < 32; ++b)
                table->DisableCollision(a, b);
        return std::shared_ptr<const GroupFilterTable>(table);
    }();
    return filter;
}
