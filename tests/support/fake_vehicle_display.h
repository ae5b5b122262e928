#pragma once
// A display object for the tests of the render managers: the display base with inert
// per-frame steps, thirty empty display elements and the visible bit set, so that a test
// places the instances and nodes the reader under test looks at.

#include "game/vehicle/vehicle_base.h"

namespace testsupport {

class FakeVehicleDisplay : public VehicleBase {
public:
    static constexpr uint32_t kElements = 30;

    FakeVehicleDisplay()
    {
        displayInstances.resize(kElements);
        displayFlags |= kDisplayVisible;
    }
    void OnCarStateUpdate(CarState*, float, void*) override {}
    void Initialise() override {}
    void Update(float, float) override {}
    void SetTransform(const Matrix44&) override {}
    void OnInteriorChanged() override {}

    void SetElementInstance(uint32_t index, RenderInstance* instance) { displayInstances[index].instance = instance; }
    void SetVisible(bool on)
    {
        displayFlags = on ? uint8_t(displayFlags | kDisplayVisible) : uint8_t(displayFlags & ~kDisplayVisible);
    }
};

} // namespace testsupport
