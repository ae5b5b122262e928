#pragma once
// The database car list as the AI's car walks read it. The database answers it (it owns the
// rows); the AI only reads it through `gpAiCarList`.

#include <cstdint>

// A row is usable when its car is available, has its vehicle entry, is no brand placeholder
// and its vehicle bank exists.
class AiCarList {
public:
    virtual ~AiCarList() = default;
    virtual int32_t Count() const = 0;
    virtual int32_t CarId(int32_t row) const = 0;
    virtual bool Usable(int32_t row) const = 0;
    virtual float TopSpeed(int32_t row) const = 0;           // km/h
    virtual float ZeroToHundredTime(int32_t row) const = 0; // seconds
};
// The list the walks read; the game database sets its own when it starts. Null: no car.
inline AiCarList* gpAiCarList = nullptr;
