#pragma once
// The weather descriptor ("WTHD"): the name of the weather configuration an interior scene
// applies.

#include "game/scenaric/entity/entity.h"

class EntityWeatherDesc : public Entity {
public:
    const char* GetTypeName() const override { return "WeatherDesc"; }
    void ReadSerialized(RecordCursor& cursor) override;

    // The name in the record (null before reading).
    const char* weatherName = nullptr;
};
