#pragma once
// The rental timer of the driving HUD: shows the time left on a rented car and, when it runs
// out in free ride, takes the car back behind a fade (at a rental shop, back on the road next
// to the shop once the area has streamed in). The time itself is counted by the scenario
// service. Only the first manager alive is active.

#include "core/matrix44.h"
#include "core/vec4.h"
#include "game_system.h"

#include <cstdint>

class FlashPlayer;

class MngRental : public Manager {
public:
    MngRental();
    ~MngRental() override;

    const char* GetName() const override { return "Rental"; }
    void Update(float delta, float time) override;
    bool Init(EngineInstance* engineInstance) override;
    void Stop() override;

    // The fade's completion: 0 when the screen went black, 1 when the fade-in ended.
    void OnFadeDone(int32_t argument);
    // Every frame while the car is being returned to a rental shop.
    void ReturnCar();
    // Hours, minutes and seconds of the remaining time as the timer shows them.
    static void SplitTime(float t, int32_t out[3]);

    enum State : int32_t { kNormal = 0, kReturning = 1 };
    FlashPlayer* movie = nullptr;
    Matrix44 returnTransform;
    // The mode being built when this manager became active; -1 for an inactive one.
    int32_t modeId = -1;
    int32_t state = kNormal;
    // Whether the area under a position has streamed in (null: the world service answers).
    bool (*areaLoaded)(const Vec4& position) = nullptr;

private:
    FlashPlayer* LookUpMovie() const;
};

extern MngRental* gpMngRental;
