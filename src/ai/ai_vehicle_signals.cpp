/*
 * Times the horn, headlight and blinker switching of an AI car and copies the resulting on/off
 * states into the car's light bits. Step advances everything from the caller's clock, so the start
 * calls and Step must be given times of the same clock. The methods that change an output end in
 * Push, which writes all outputs at once and does nothing while no car is bound. Bind only stores
 * its arguments, so a new car shows them from the next Push.
 */
#include "ai/ai_vehicle_signals.h"

#include "game/vehicle/car_state.h"

namespace {

constexpr uint8_t kSignalsHorn = 0x40;
constexpr uint8_t kSignalsHeadlights = 0x08;
constexpr uint8_t kSignalsLeft = 0x80;
constexpr uint8_t kSignalsRight = 0x01;  // of the second byte
constexpr uint8_t kSignalsPolice = 0x02; // of the second byte

void SignalsSetBit(uint8_t& bits, uint8_t bit, bool on) { bits = on ? uint8_t(bits | bit) : uint8_t(bits & ~bit); }

// One pattern step: toggles the output each time the mark is reached. False once a mark of 0
// or less ends the pattern.
bool SignalsStepPattern(const float (&marks)[AiVehicleSignals::kMarks], int32_t& step, float& start, bool loop,
                        bool& output, float now)
{
    // Without looping, marks count from one fixed start, so a long frame catches up: marks 0.2,
    // 0.3 and 0.6 at 0.35 s toggle twice, and the output is back on.
    while (now - start >= marks[step]) {
        output = !output;
        // Restarting here makes each mark of a loop the duration of its own phase.
        if (loop)
            start = now;
        step = (step + 1) % AiVehicleSignals::kMarks;
        if (marks[step] <= 0.0f) {
            if (!loop)
                return false;
            step = 0;
            if (marks[0] <= 0.0f)
                return false;
        }
        // A loop measures from the toggle; eight marks without an end wrap round, measured
        // from the same start, so the frame stops there.
        if (loop || step == 0)
            break;
    }
    return true;
}

} // namespace

void AiVehicleSignals::Reset()
{
    // Kept aside because the assignment resets each member; the car must be back before Push,
    // which would otherwise write nothing.
    const bool police = policeSignals;
    CarState* const bound = car;
    *this = AiVehicleSignals{};
    policeSignals = police;
    car = bound;
    headlightDefault = true;
    headlights = true;
    Push();
}

void AiVehicleSignals::Bind(CarState* boundCar, bool police)
{
    car = boundCar;
    policeSignals = police;
}

void AiVehicleSignals::StartHorn(float x, float now)
{
    if (policeSignals || hornRunning)
        return;
    // Unlisted marks are 0 and end the pattern. The horn starts on, so the first row sounds to 0.2
    // s, rests to 0.3 and sounds to 0.6.
    static constexpr float kPatterns[5][kMarks] = {
        {0.2f, 0.3f, 0.6f},
        {0.2f, 0.3f, 1.0f},
        {0.2f, 0.3f, 0.5f, 0.6f, 1.5f},
        {2.0f},
        {3.0f},
    };
    const int32_t pattern = x < 0.2f ? 0 : x < 0.4f ? 1 : x < 0.6f ? 2 : x < 0.8f ? 3 : 4;
    for (int32_t i = 0; i < kMarks; ++i)
        hornMarks[i] = kPatterns[pattern][i];
    hornStep = 0;
    hornRunning = true;
    horn = true;
    hornStart = now;
    Push();
}

void AiVehicleSignals::Step(float now)
{
    if (hornRunning && !SignalsStepPattern(hornMarks, hornStep, hornStart, false, horn, now)) {
        horn = false;
        hornRunning = false;
    }
    if (!headlightRunning) {
        headlights = headlightDefault;
    } else if (!SignalsStepPattern(headlightMarks, headlightStep, headlightStart, headlightLoop, headlights, now)) {
        headlights = headlightDefault;
        headlightRunning = false;
    }
    // Both lamps toggle in the same step, which keeps hazard blinking in phase.
    if (blinking && now >= nextToggle) {
        if (leftIndicator)
            leftLamp = !leftLamp;
        if (rightIndicator)
            rightLamp = !rightLamp;
        nextToggle = now + kBlinkPeriod;
    }
    Push();
}

void AiVehicleSignals::SetIndicator(bool right, float now)
{
    // Asking again for the side already blinking must not restart its period, or a call every
    // frame would hold the lamp on. Coming from hazard blinking it goes on and drops the other
    // side.
    if (right ? rightIndicator && !leftIndicator : leftIndicator && !rightIndicator)
        return;
    rightIndicator = rightLamp = right;
    leftIndicator = leftLamp = !right;
    blinking = true;
    nextToggle = now + kBlinkPeriod;
    Push();
}

void AiVehicleSignals::ClearIndicators()
{
    if (!leftIndicator && !rightIndicator)
        return;
    leftIndicator = rightIndicator = leftLamp = rightLamp = false;
    blinking = false;
    Push();
}

void AiVehicleSignals::StartHazard(float now)
{
    if (leftIndicator && rightIndicator)
        return;
    leftIndicator = rightIndicator = leftLamp = rightLamp = true;
    blinking = true;
    nextToggle = now + kBlinkPeriod;
    Push();
}

void AiVehicleSignals::Push() const
{
    if (!car)
        return;
    SignalsSetBit(car->motion.lightBits, kSignalsHorn, horn);
    // A missing hook counts as day; at night the headlights stay on even through the off phases of
    // a pattern.
    const bool night = gAiWorldHooks.nightLightsOn && gAiWorldHooks.nightLightsOn();
    SignalsSetBit(car->motion.lightBits, kSignalsHeadlights, headlights || night);
    SignalsSetBit(car->motion.lightBits, kSignalsLeft, leftLamp);
    SignalsSetBit(car->motion.signalBits, kSignalsRight, rightLamp);
    SignalsSetBit(car->motion.signalBits, kSignalsPolice, policeLights);
}
