#pragma once
// A car database and AI car list of a race participant list's own: cars with their group,
// brand, bike flag and colour count, walked in id order, and AI car list entries (car,
// colour, level). Installed for its lifetime.

#include "game/mission/race_opponents.h"

#include <cstdint>
#include <vector>

namespace testsupport {

struct RaceTestCar {
    int32_t carId = 0;
    int32_t group = 0; // 0 to 8
    uint64_t brand = 1;
    bool bike = false;
    int32_t colours = 3;
    bool usable = true;
};

struct RaceTestAiCar {
    int32_t carId = 0;
    int32_t colour = 0;
    int32_t level = 0;
};

class RaceCarWorld : public RaceOpponentsWorld {
public:
    RaceCarWorld() { SetRaceOpponentsWorld(this); }
    ~RaceCarWorld() override { SetRaceOpponentsWorld(nullptr); }

    // Every car of the database in the AI car list, at level = index mod 3, colour 1.
    void ListAllCars()
    {
        aiCars.clear();
        for (size_t i = 0; i < cars.size(); ++i)
            aiCars.push_back({cars[i].carId, 1, int32_t(i % 3)});
    }

    double SystemTime() override { return time; }
    bool PlayerCar(int32_t* carId, int32_t* colour) override
    {
        if (player < 0)
            return false;
        *carId = player;
        *colour = playerColour;
        return true;
    }
    int32_t PlayerLevel() override { return level; }
    bool Duel(int32_t* opponent) override
    {
        *opponent = duelOpponent;
        return duelOpponent >= 0;
    }
    int32_t OpponentCount() override { return forced >= 0 ? forced : opponents; }
    int32_t ForcedOpponents() override { return forced; }
    bool SameCarAsPlayer() override { return sameCar; }
    bool HasRow(int32_t carId) override { return Find(carId) != nullptr; }
    bool Usable(int32_t carId) override { return Find(carId) && Find(carId)->usable; }
    uint64_t BrandKey(int32_t carId) override { return Find(carId) ? Find(carId)->brand : 0; }
    uint64_t GroupHash(int32_t carId) override { return Find(carId) ? RaceVehicleGroupHash(Find(carId)->group) : 0; }
    bool IsBike(int32_t carId) override { return Find(carId) && Find(carId)->bike; }
    int32_t CountCarColors(int32_t carId) override { return Find(carId) ? Find(carId)->colours : 0; }
    int32_t NextCar(int32_t carId) override
    {
        // The next usable car in list order, wrapping; the car itself when it is the only one.
        const int32_t n = int32_t(cars.size());
        int32_t at = -1;
        for (int32_t i = 0; i < n; ++i)
            if (cars[size_t(i)].carId == carId)
                at = i;
        for (int32_t step = 1; step <= n; ++step) {
            const RaceTestCar& c = cars[size_t(((at < 0 ? -1 : at) + step + n) % n)];
            if (c.usable)
                return c.carId;
        }
        return -1;
    }
    int32_t AiCarCount() override { return int32_t(aiCars.size()); }
    int32_t AiCarId(int32_t t) override { return t >= 0 && t < AiCarCount() ? aiCars[size_t(t)].carId : -1; }
    int32_t AiCarColour(int32_t t) override { return t >= 0 && t < AiCarCount() ? aiCars[size_t(t)].colour : -1; }
    int32_t AiCarLevel(int32_t t) override { return t >= 0 && t < AiCarCount() ? aiCars[size_t(t)].level : -1; }
    int32_t AiCarIndexOf(int32_t carId) override
    {
        for (int32_t t = 0; t < AiCarCount(); ++t)
            if (aiCars[size_t(t)].carId == carId)
                return t;
        return -1;
    }
    uint32_t& AiRandomState() override { return aiState; }
    void SetSlowdown(float start, float end, float maxDrop) override
    {
        slowdown[0] = start, slowdown[1] = end, slowdown[2] = maxDrop;
    }

    const RaceTestCar* Find(int32_t carId) const
    {
        for (const RaceTestCar& c : cars)
            if (c.carId == carId)
                return &c;
        return nullptr;
    }

    std::vector<RaceTestCar> cars;
    std::vector<RaceTestAiCar> aiCars;
    double time = 100.0;
    int32_t player = -1;
    int32_t playerColour = 0;
    int32_t level = 0;
    int32_t duelOpponent = -1;
    int32_t opponents = 0;
    int32_t forced = -1;
    bool sameCar = false;
    uint32_t aiState = 12345;
    float slowdown[3] = {};
};

} // namespace testsupport
