#pragma once
// The AI car list: the database's AI cars, each with its car id, its colour and its level
// (0, 1 or 2), which the race participant list draws opponent cars and their bots from. The
// database sets the list once its AI car table is read; tests set their own. Null: no AI car.

#include <cstdint>

class AiRaceCarList {
public:
    virtual ~AiRaceCarList() = default;
    virtual int32_t Count() const = 0;
    virtual int32_t CarId(int32_t index) const = 0;
    virtual int32_t Colour(int32_t index) const = 0;
    virtual int32_t Level(int32_t index) const = 0;
};
inline AiRaceCarList* gpAiRaceCarList = nullptr;

// The car id of AI car list entry t (-1 outside the list).
inline int32_t AiCarDatabaseId(int32_t t)
{
    const AiRaceCarList* list = gpAiRaceCarList;
    return list && t >= 0 && t < list->Count() ? list->CarId(t) : -1;
}
inline int32_t AiCarListColour(int32_t t)
{
    const AiRaceCarList* list = gpAiRaceCarList;
    return list && t >= 0 && t < list->Count() ? list->Colour(t) : -1;
}
inline int32_t AiCarListLevel(int32_t t)
{
    const AiRaceCarList* list = gpAiRaceCarList;
    return list && t >= 0 && t < list->Count() ? list->Level(t) : -1;
}
inline int32_t AiCarListCount()
{
    return gpAiRaceCarList ? gpAiRaceCarList->Count() : 0;
}
// The first entry of the car, -1 when the list has none.
inline int32_t AiCarListIndexOfCar(int32_t carId)
{
    const int32_t n = AiCarListCount();
    for (int32_t t = 0; t < n; ++t)
        if (gpAiRaceCarList->CarId(t) == carId)
            return t;
    return -1;
}
