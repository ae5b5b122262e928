/*
 * Reads the weather descriptor's payload: the base entity's part, then a name that stays in the
 * record's bytes.
 */
#include "game/scenaric/entity/entity_weather_desc.h"

#include "core/record_cursor.h"
#include "game/scenaric/entity/serialized_entities.h"

void EntityWeatherDesc::ReadSerialized(RecordCursor& cursor)
{
    Entity::ReadSerialized(cursor);
    if (!cursor.Failed())
        weatherName = ReadRecordString(cursor);
}
