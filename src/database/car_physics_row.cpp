#include "database/car_physics_row.h"

#include "core/logger.h"
#include "database/db_tables.h"
#include "database/gs_database.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Where the car table's header put the fields read by name; -1 for a field it lacks.
struct CarRowLayout {
    int32_t topSpeed = -1;
    char topSpeedLetter = 0;
};
CarRowLayout gCarRowLayout;

// A 4-byte cell of the row as an integer, whether the table stores it as a number or a float.
int32_t CarRowInteger(const uint8_t* row, int32_t offset, char letter)
{
    if (letter == 'f' || letter == 'p') {
        float value = 0.0f;
        std::memcpy(&value, row + offset, 4);
        return std::isfinite(value) ? int32_t(std::clamp(value, -1.0e9f, 1.0e9f)) : 0;
    }
    int32_t value = 0;
    std::memcpy(&value, row + offset, 4);
    return value;
}

} // namespace

void SetCarPhysicsRowLayout(const DbTextReader* carTable)
{
    gCarRowLayout = CarRowLayout{};
    if (!carTable)
        return;
    char letter = 0;
    const int32_t at = carTable->FieldOffset("TopSpeed", &letter);
    // Only a 4-byte number cell (the letters b d i t f p) that lies inside the row is read.
    if (at >= 0 && DbFieldWidth(letter) == 4 && at + 4 <= carTable->recordSize) {
        gCarRowLayout.topSpeed = at;
        gCarRowLayout.topSpeedLetter = letter;
    }
}

CarPhysicsRow ReadCarPhysicsRow(const uint8_t* carRow)
{
    CarPhysicsRow row;
    if (!carRow)
        return row;
    if (gCarRowLayout.topSpeed >= 0)
        row.topSpeed = CarRowInteger(carRow, gCarRowLayout.topSpeed, gCarRowLayout.topSpeedLetter);
    UNIMPLEMENTED_ONCE(); // the other physics fields' place in the row is still to be found
    return row;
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
