#include "database/car_physics_row.h"

#include "core/logger.h"
#include "database/db_tables.h"
#include "database/gs_database.h"

#include <cstring>

CarPhysicsRow ReadCarPhysicsRow(const uint8_t* carRow)
{
    if (carRow)
        UNIMPLEMENTED_ONCE(); // the physics fields' place in the row is still to be found
    return CarPhysicsRow{};
}

CarRimRow ReadCarRimRow(const uint8_t* rimRow)
{
    if (rimRow)
        UNIMPLEMENTED_ONCE(); // the rim fields' place in the row is still to be found
    return CarRimRow{};
}

CarColourRow ReadCarColourRow(const uint8_t* colourRow)
{
    if (colourRow)
        UNIMPLEMENTED_ONCE(); // the paint names' place in the row is still to be found
    return CarColourRow{};
}

bool IsBikeRow(const CarPhysicsRow* row, const char* reservedBikeString)
{
    if (!row)
        return false;
    if (!reservedBikeString)
        return row->vehicleKind == nullptr;
    return row->vehicleKind && std::strcmp(row->vehicleKind, reservedBikeString) == 0;
}

bool GSDatabase::IsBike(const CarPhysicsRow* row) const
{
    return IsBikeRow(row, GetString(kDbCarPhysicsData, kBikeKindStringKey));
}
