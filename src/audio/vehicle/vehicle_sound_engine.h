#pragma once
// The sound of one car: 43 sample slots described by the car's sound bank. Each slot names
// a wave, where on the car it sounds (up to five points, one voice each), how far it
// carries, how loud it is per voice state, and which inputs bend its volume and pitch
// through piecewise-linear curves. Every frame the engine reads 44 inputs from the car,
// turns edges of some into one-shot events (gears, doors, windows, lights, cranking),
// evaluates every slot and starts, steers, stops, pauses and resumes its voices.
//
// Everything lives in fixed tables built once from the bank: a frame allocates nothing
// but the sound instances themselves.

#include "audio/vehicle/vehicle_sound_car_view.h"

#include <cstdint>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

class AudioDispatcherPlaybackSoundInstance;
class CommonVehicleSounds;
class IVSTSoundInstanceSource;
class VehicleSoundBank;
class XmbNode;

struct VehicleSoundInputs {
    static constexpr int32_t kCount = 44;
    static constexpr int32_t kWindowTravel = 5;
    static constexpr int32_t kWheelSpeed = 14;
    static constexpr int32_t kWheelLoad = 18;
    static constexpr int32_t kWheelSlipRatio = 22;
    static constexpr int32_t kWheelSlipAngle = 26;
    static constexpr int32_t kWheelSide = 30;
    static constexpr int32_t kWheelSpare = 34;
    static constexpr int32_t kReverseRpm = 42;
    static constexpr int32_t kDoorAngle = 43;

    float values[kCount] = {};
    uint32_t voiceBits[4] = {};
    float masterGain = 1.0f;
    int32_t gear = 0; // 0 reverse, 1 neutral, 2 first...
    float velocity[3] = {};
    Matrix44 world;
    int32_t listeningClass = 0;
    bool tracked = false;
    bool lightBit6 = false;
    bool cranking = false;
    bool inside = false;
    bool leftDoorOpen = false;
    bool rightDoorOpen = false;
    bool windowMoving = false;
};

struct VehicleSoundEvents {
    bool lightSet = false;
    bool lightCleared = false;
    bool crankingBegan = false;
    bool crankingEnded = false;
    bool gearUp = false;
    bool gearDown = false;
    bool insideChanged = false;
    bool leftDoorClosed = false;
    bool leftDoorOpened = false;
    bool rightDoorClosed = false;
    bool rightDoorOpened = false;
    bool windowStarted = false;
    bool windowStopped = false;
};

// A run of values in the engine's own store (offset and count).
struct VehicleSoundSpan {
    uint32_t offset = 0;
    uint32_t count = 0;
};

struct VehicleSampleLink {
    VehicleSoundSpan inputs; // per voice, the index of the input that drives it
    uint32_t audio = 0;      // 0 bends the pitch, anything else the volume
    VehicleSoundSpan curve;  // x, y pairs; count = points
    VehicleSoundSpan slopes; // each segment's (y1 - y0) / (x1 - x0), worked out once at build
};

struct VehicleSampleSlot {
    static constexpr int32_t kMaxVoices = 5;
    static constexpr int32_t kMaxLinks = 5;
    static constexpr int32_t kStateVolumes = 6;

    const uint8_t* wave = nullptr;
    uint32_t waveSize = 0;
    bool valid = false;
    const char* name = nullptr;
    float duration = 0.0f;
    bool trigger = false;
    bool looped = false;
    uint32_t panelId = 0;
    float baseVolume = 0.0f;
    float clipNear = 0.0f, clipFar = 0.0f, refraction = 0.0f;
    float trackingClipNear = 0.0f, trackingClipFar = 0.0f, trackingRefraction = 0.0f;
    VehicleSoundSpan trackingFactors;
    bool hasStateVolumes = false;
    float stateVolumes[kStateVolumes] = {};
    int32_t positionCount = 0;
    float positions[kMaxVoices][4] = {};
    AudioDispatcherPlaybackSoundInstance* voices[kMaxVoices] = {};
    int32_t voiceStates[kMaxVoices] = {};
    int32_t linkCount = 0;
    VehicleSampleLink links[kMaxLinks];
    uint32_t sampleId = 0;
    // Computed each frame.
    float volume = 0.0f, pitch = 1.0f;
    float frameClipNear = 0.0f, frameClipFar = 0.0f, frameRefraction = 0.0f, dopplerFactor = 1.0f;
};

class VehicleSoundEngine {
public:
    static constexpr int32_t kSlots = 43;
    static constexpr int32_t kInputs = VehicleSoundInputs::kCount;
    // Voice states.
    static constexpr int32_t kVoiceIdle = 0;
    static constexpr int32_t kVoiceStart = 1;
    static constexpr int32_t kVoiceStop = 2;
    static constexpr int32_t kVoiceResume = 3;
    // Slots with built-in roles.
    static constexpr int32_t kSlotGearUp = 32;
    static constexpr int32_t kSlotGearDown = 33;
    static constexpr int32_t kSlotDoorOpen = 34;
    static constexpr int32_t kSlotDoorClose = 35;
    static constexpr int32_t kSlotWindow = 36;
    static constexpr int32_t kSlotLight = 37;
    static constexpr int32_t kSlotSilent = 38;
    static constexpr int32_t kSlotCranking = 39;

    VehicleSoundEngine();

    // Fills the slot table from the bank's config (common waves from `common`); false when
    // the config is invalid.
    bool Build(const VehicleSoundBank* bank, const CommonVehicleSounds* common);
    int32_t CountValidSamples() const;

    void ReadInputs(const VehicleSoundCarView& car, const VehicleSoundCamera& camera, bool detailed);
    void ReadWheelInputs(const VehicleSoundCarView& car, bool tracked);
    void DetectEvents();
    void UpdateVoices(const float panelVolumes[4], const float listener[3], IVSTSoundInstanceSource* source);
    void EvaluateSlot(int32_t slot, int32_t voice, const float panelVolumes[4]);

    void Pause();
    void Resume();
    int32_t ReleaseVoices(IVSTSoundInstanceSource* source);

    // The curve over `count` (x, y) points in file order.
    static float EvaluateCurve(const float* points, uint32_t count, float x);
    // The same with the segments' slopes worked out before (the same values, bit for bit).
    static float EvaluateCurve(const float* points, const float* slopes, uint32_t count, float x)
    {
        if (!points || count == 0)
            return 1.0f;
        for (uint32_t k = 0; k + 1 < count; ++k) {
            const float x0 = points[2 * k], x1 = points[2 * k + 2];
            if (x0 <= x && x < x1)
                return points[2 * k + 1] + slopes[k] * (x - x0);
        }
        if (!(x >= points[0]))
            return points[1];
        if (x >= points[2 * (count - 1)])
            return points[2 * (count - 1) + 1];
        return 1.0f;
    }
    // The listening class of a view id; -1 for a view that does not listen to the car.
    static int32_t ListeningClass(int32_t viewId);

    const VehicleSampleSlot& GetSlot(int32_t slot) const { return slots[slot]; }
    const VehicleSoundInputs& GetInputs() const { return inputs; }
    const VehicleSoundEvents& GetEvents() const { return events; }
    bool IsPaused() const { return paused; }

    // What the vehicle sound service keeps per engine.
    const CarState* carState = nullptr;
    VehicleSoundBank* bank = nullptr;
    bool detailedInputs = true;
    bool built = false;
    float panelVolumes[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float reverbOpenness = 0.0f;
    bool reverbDirty = false;
    // Set, the car is heard from outside even while the camera is inside it (the shop's
    // showcase sets it); clear, the camera decides.
    bool outside = false;

private:
    void ReadSlot(VehicleSampleSlot& slot, XmbNode description, const VehicleSoundBank* soundBank,
                  const CommonVehicleSounds* common);
    VehicleSoundSpan StoreFloats(XmbNode array);
    VehicleSoundSpan StoreIndices(XmbNode array);
    void EvaluateVoice(VehicleSampleSlot& slot, int32_t voice, const float panelVolumes[4]);
    void StartVoice(int32_t slot, int32_t voice);
    void StopVoice(int32_t slot, int32_t voice);
    void VoiceBits(int32_t voice, const VehicleSoundWheelView& wheel);

    VehicleSampleSlot slots[kSlots];
    VehicleSoundInputs inputs;
    VehicleSoundEvents events;
    // Previous frame.
    int32_t previousGear = 0;
    float previousWindow = 0.0f;
    bool previousLight = false;
    bool previousCranking = false;
    bool previousInside = false;
    bool previousLeftDoor = false;
    bool previousRightDoor = false;
    bool previousWindowMoving = false;
    bool paused = false;
    const VehicleSoundBank* builtFrom = nullptr;
    // The curves, input indices and clipping factors of the slots, copied at build.
    std::vector<float> floatStore;
    std::vector<int32_t> indexStore;
    // Where each array read at build stands in the image (its values, count and descriptor)
    // and its span in the store: an array that several links or slots point at (as a damaged
    // table can, each of thousands of values) is copied once. The curves' slopes likewise, by
    // the curve's span.
    using StoredArrayKey = std::tuple<const void*, uint32_t, uint32_t, uint32_t>;
    std::map<StoredArrayKey, VehicleSoundSpan> storedFloats, storedIndices;
    std::map<std::pair<uint32_t, uint32_t>, VehicleSoundSpan> storedSlopes;
};
