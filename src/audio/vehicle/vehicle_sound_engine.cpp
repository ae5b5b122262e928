#include "audio/vehicle/vehicle_sound_engine.h"

#include "audio/audio_sound_instance.h"
#include "audio/vehicle/vehicle_sound_bank.h"
#include "audio/vehicle/vehicle_voice_source.h"
#include "core/ka_xmb.h"
#include "core/logger.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace {

constexpr float kEngineFade = 0.1f;

int32_t EngineSurfaceBits(const VehicleSoundWheelView& wheel)
{
    if (!wheel.contact)
        return 4;
    switch (wheel.surfaceKind) {
    case 0:
    case 3:
    case 8:
    case 9:
    case 10:
    case 14: return 8;
    case 1:
    case 5:
    case 11:
    case 12:
    case 13: return 32;
    case 2:
    case 45:
    case 46: return 16;
    default: return 4;
    }
}

bool EngineVoiceStopped(const AudioDispatcherPlaybackSoundInstance* voice)
{
    return voice->GetState() == kaAudioStreamEntry::kStopped;
}

} // namespace

VehicleSoundEngine::VehicleSoundEngine() = default;

float VehicleSoundEngine::EvaluateCurve(const float* p, uint32_t n, float x)
{
    if (!p || n == 0)
        return 1.0f;
    for (uint32_t k = 0; k + 1 < n; ++k) {
        const float x0 = p[2 * k], y0 = p[2 * k + 1], x1 = p[2 * k + 2], y1 = p[2 * k + 3];
        if (x0 <= x && x < x1)
            return y0 + (y1 - y0) / (x1 - x0) * (x - x0);
    }
    if (!(x >= p[0]))
        return p[1];
    if (x >= p[2 * (n - 1)])
        return p[2 * (n - 1) + 1];
    return 1.0f;
}

int32_t VehicleSoundEngine::ListeningClass(int32_t viewId)
{
    switch (viewId) {
    case 22:
    case 42: return 0;
    case 24:
    case 44: return 1;
    case 6:
    case 7:
    case 23:
    case 43: return 2;
    case 25:
    case 45: return 3;
    case 20:
    case 40: return 4;
    case 21:
    case 41: return 5;
    case 9:
    case 10: return 6;
    default: return -1;
    }
}

// ---- build ------------------------------------------------------------------------------

VehicleSoundSpan VehicleSoundEngine::StoreFloats(XmbNode array)
{
    VehicleSoundSpan span;
    if (!array.IsArray())
        return span;
    const StoredArrayKey key{array.GetValuePtr(), array.GetArrayCount(), array.GetDescriptorIndex(), array.GetType()};
    if (const auto stored = storedFloats.find(key); stored != storedFloats.end())
        return stored->second;
    span.offset = uint32_t(floatStore.size());
    span.count = array.GetArrayCount();
    floatStore.resize(floatStore.size() + span.count);
    array.ReadArrayFloats(floatStore.data() + span.offset, span.count, 0.0f);
    storedFloats.emplace(key, span);
    return span;
}

VehicleSoundSpan VehicleSoundEngine::StoreIndices(XmbNode array)
{
    VehicleSoundSpan span;
    if (!array.IsArray())
        return span;
    const StoredArrayKey key{array.GetValuePtr(), array.GetArrayCount(), array.GetDescriptorIndex(), array.GetType()};
    if (const auto stored = storedIndices.find(key); stored != storedIndices.end())
        return stored->second;
    span.offset = uint32_t(indexStore.size());
    span.count = array.GetArrayCount();
    indexStore.resize(indexStore.size() + span.count);
    // The same bits: an index of all ones is the -1 of no input.
    array.ReadArrayUInts(reinterpret_cast<uint32_t*>(indexStore.data() + span.offset), span.count, 0xFFFFFFFFu);
    storedIndices.emplace(key, span);
    return span;
}

bool VehicleSoundEngine::Build(const VehicleSoundBank* soundBank, const CommonVehicleSounds* common)
{
    builtFrom = soundBank;
    if (!soundBank || soundBank->config.IsEmpty())
        return false;
    for (VehicleSampleSlot& slot : slots)
        slot = VehicleSampleSlot{};
    paused = false;
    floatStore.clear();
    indexStore.clear();
    storedFloats.clear();
    storedIndices.clear();
    storedSlopes.clear();
    XmbNode config = soundBank->config;
    XmbNode list = config.GetChild("SamplesConfig");
    const uint32_t count = list.IsArray() ? list.GetArrayCount() : 0;
    // Each description of a slot starts it over, so the last one is the slot: each is read
    // once (a damaged table can describe one slot for each of its bytes).
    std::array<int64_t, kSlots> last;
    last.fill(-1);
    // The elements share their children: "SampleID" is looked for once, not among the
    // children of each of them.
    const int32_t idChild = list.FindChildIndex("SampleID");
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t id = idChild < 0 ? 0u : list.GetArrayElement(i).GetChildAt(idChild).GetUInt(0);
        if (id >= uint32_t(kSlots)) {
            LOG_WARN("'%s' SamplesConfig[%d] has SampleID %d, out of the %d slot table; skipped\n",
                     soundBank->name.c_str(), int32_t(i), int32_t(id), kSlots);
            continue;
        }
        last[id] = int64_t(i);
    }
    // In the table's order, as they stand in the file.
    std::array<int64_t, kSlots> order = last;
    std::sort(order.begin(), order.end());
    for (int64_t i : order) {
        if (i < 0)
            continue;
        XmbNode description = list.GetArrayElement(uint32_t(i));
        const uint32_t id = description.GetChildUInt("SampleID", 0);
        slots[id] = VehicleSampleSlot{};
        ReadSlot(slots[id], description, soundBank, common);
    }
    return true;
}

void VehicleSoundEngine::ReadSlot(VehicleSampleSlot& slot, XmbNode d, const VehicleSoundBank* soundBank,
                                  const CommonVehicleSounds* common)
{
    slot.sampleId = d.GetChildUInt("SampleID", 0);
    XmbNode bankKey = d.GetChild("Bank");
    const int32_t index = int32_t(d.GetChildUInt("nWaveIndex", 0));
    VehicleWave wave;
    if (!bankKey.IsEmpty() && bankKey.GetUInt(0) == 1) {
        if (common && index >= 0 && size_t(index) < common->waves.size())
            wave = common->waves[size_t(index)];
    } else {
        if (index < 0 || index >= soundBank->waveCount)
            return;
        wave = soundBank->waves[index];
    }
    if (!wave.data)
        return;
    slot.wave = wave.data;
    slot.waveSize = wave.size;
    slot.valid = true;
    slot.looped = d.GetChildBool("nMustBeLooped", false);
    slot.trigger = d.GetChildBool("bIsTrigger", false);
    slot.panelId = d.GetChildUInt("PanelID", 0);
    slot.baseVolume = d.GetChildFloat("fBaseVolume", 0.0f);
    slot.clipNear = d.GetChildFloat("fClipNear", 0.0f);
    slot.clipFar = d.GetChildFloat("fClipFar", 0.0f);
    slot.refraction = d.GetChildFloat("fRefractionFactor", 0.0f);
    slot.trackingClipNear = d.GetChildFloat("fTrackingClipNear", 0.0f);
    slot.trackingClipFar = d.GetChildFloat("fTrackingClipFar", 0.0f);
    slot.trackingRefraction = d.GetChildFloat("fTrackingRefractionFactor", 0.0f);
    slot.trackingFactors = StoreFloats(d.GetChild("TrackingClippingFactors"));
    // Only the factors present are read; a missing one is 1, an empty array counts as none.
    XmbNode states = d.GetChild("PlaybackStateVolume");
    const uint32_t stateCount = states.IsArray() ? states.GetArrayCount() : 0;
    slot.hasStateVolumes = stateCount > 0;
    for (uint32_t k = 0; k < uint32_t(VehicleSampleSlot::kStateVolumes); ++k)
        slot.stateVolumes[k] = k < stateCount ? states.GetArrayElement(k).GetFloat(1.0f) : 1.0f;
    slot.name = d.GetChildString("sSampleName", nullptr);

    XmbNode positions = d.GetChild("InstancePosition");
    const uint32_t positionCount = positions.IsArray() ? positions.GetArrayCount() : 0;
    slot.positionCount = int32_t(std::min<uint32_t>(positionCount, VehicleSampleSlot::kMaxVoices));
    for (int32_t j = 0; j < slot.positionCount; ++j) {
        XmbNode p = positions.GetArrayElement(uint32_t(j));
        slot.positions[j][0] = p.GetChildFloat("fX", 0.0f);
        slot.positions[j][1] = p.GetChildFloat("fY", 0.0f);
        slot.positions[j][2] = p.GetChildFloat("fZ", 0.0f);
        slot.positions[j][3] = 1.0f;
    }
    if (slot.sampleId == uint32_t(kSlotDoorOpen) || slot.sampleId == uint32_t(kSlotDoorClose) ||
        slot.sampleId == uint32_t(kSlotWindow)) {
        // The left door's side, then the right door's.
        slot.positionCount = 2;
        const float sides[2][4] = {{1.0f, 0.0f, 0.0f, 1.0f}, {-1.0f, 0.0f, 0.0f, 1.0f}};
        std::copy(&sides[0][0], &sides[0][0] + 8, &slot.positions[0][0]);
    }

    XmbNode links = d.GetChild("Links");
    const uint32_t linkCount = links.IsArray() ? links.GetArrayCount() : 0;
    slot.linkCount = int32_t(std::min<uint32_t>(linkCount, VehicleSampleSlot::kMaxLinks));
    for (int32_t k = 0; k < slot.linkCount; ++k) {
        XmbNode link = links.GetArrayElement(uint32_t(k));
        VehicleSampleLink& l = slot.links[k];
        l.inputs = StoreIndices(link.GetChild("Physic"));
        l.audio = link.GetChildUInt("Audio", 0);
        l.curve = StoreFloats(link.GetChild("CurveSet"));
        l.curve.count /= 2;
        // The division of every evaluation, done once: the same operation on the same values.
        const auto slopes = storedSlopes.try_emplace({l.curve.offset, l.curve.count});
        if (slopes.second) {
            VehicleSoundSpan& made = slopes.first->second;
            made.offset = uint32_t(floatStore.size());
            made.count = l.curve.count > 1 ? l.curve.count - 1 : 0;
            for (uint32_t n = 0; n < made.count; ++n) {
                const float* q = &floatStore[l.curve.offset + 2 * n];
                const float slope = (q[3] - q[1]) / (q[2] - q[0]);
                floatStore.push_back(slope);
            }
        }
        l.slopes = slopes.first->second;
    }
}

int32_t VehicleSoundEngine::CountValidSamples() const
{
    int32_t n = 0;
    for (const VehicleSampleSlot& slot : slots)
        n += slot.valid ? 1 : 0;
    return n;
}

// ---- inputs and events ------------------------------------------------------------------

void VehicleSoundEngine::ReadInputs(const VehicleSoundCarView& car, const VehicleSoundCamera& camera, bool detailed)
{
    if (!car.hasPhysicsVehicle)
        return;
    const bool fullCar = car.hasDisplay && car.fullCarDisplay;
    bool tracked = car.IsPlayerDriven() || (car.showroom && car.sceneControlled);
    int32_t listeningClass = 0;
    bool cameraInside = false;
    if (tracked && camera.active) {
        listeningClass = ListeningClass(camera.viewId);
        if (listeningClass < 0) {
            listeningClass = 0;
            tracked = false;
        } else {
            cameraInside = (camera.showFlags & VehicleSoundCamera::kShowInterior) != 0;
        }
    }
    inputs.tracked = tracked;
    inputs.listeningClass = listeningClass;
    inputs.gear = car.gear + 1 + car.shiftDirection;
    inputs.masterGain = 1.0f;
    for (int i = 0; i < 3; ++i)
        inputs.velocity[i] = car.velocity[i];
    inputs.world = car.world;
    inputs.lightBit6 = (car.lightBits & 0x40u) != 0;
    inputs.cranking = car.cranking;
    // The outside flag keeps the car heard from outside whatever the camera shows.
    inputs.inside = tracked && cameraInside && !outside;

    float* v = inputs.values;
    v[0] = car.engineRpm;
    v[1] = car.speedKmh;
    v[2] = car.enginePower;
    v[3] = car.engineTorque;
    v[4] = 1.0f;
    v[VehicleSoundInputs::kWindowTravel] = fullCar ? 0.7f * std::max(car.windowOpen[0], car.windowOpen[1]) : 0.0f;
    v[6] = v[7] = 0.0f;
    for (int i = 38; i <= 41; ++i)
        v[i] = 0.0f;
    v[VehicleSoundInputs::kReverseRpm] = inputs.gear == 0 ? v[0] : 0.0f;
    v[VehicleSoundInputs::kDoorAngle] =
        fullCar ? (std::fabs(car.doorAngle[0]) + std::fabs(car.doorAngle[1])) * 0.5f : 0.0f;
    ReadWheelInputs(car, tracked);
    if (detailed) {
        inputs.leftDoorOpen = fullCar && car.doorAngle[0] != 0.0f;
        inputs.rightDoorOpen = fullCar && car.doorAngle[1] != 0.0f;
    }
}

void VehicleSoundEngine::VoiceBits(int32_t voice, const VehicleSoundWheelView& wheel)
{
    const uint32_t listening = inputs.tracked && inputs.inside ? 1u : 2u;
    inputs.voiceBits[voice] = listening | uint32_t(EngineSurfaceBits(wheel));
}

void VehicleSoundEngine::ReadWheelInputs(const VehicleSoundCarView& car, bool tracked)
{
    const int32_t n = std::clamp(car.wheelCount, 0, VehicleSoundCarView::kMaxWheels);
    const float weight = std::max(1.0f, car.mass * 9.81f);
    float* v = inputs.values;
    for (int32_t i = 0; i < n; ++i) {
        const VehicleSoundWheelView& w = car.wheels[i];
        const float speed = w.speedKmh;
        const float load = w.load / weight;
        const float slip1 = w.slipRatio;
        const float slip2 = std::fabs(w.slipAngle);
        const float side = std::fabs(w.slipKmh);
        if (tracked || i == 0) {
            v[VehicleSoundInputs::kWheelSpeed + i] = speed;
            v[VehicleSoundInputs::kWheelLoad + i] = load;
            v[VehicleSoundInputs::kWheelSlipRatio + i] = slip1;
            v[VehicleSoundInputs::kWheelSlipAngle + i] = slip2;
            v[VehicleSoundInputs::kWheelSide + i] = side;
            v[VehicleSoundInputs::kWheelSpare + i] = 0.0f;
        } else {
            // Seen from outside, the largest value of all wheels sounds from wheel 0's place.
            float& s = v[VehicleSoundInputs::kWheelSpeed];
            if (std::fabs(speed) > std::fabs(s))
                s = speed;
            float& l = v[VehicleSoundInputs::kWheelLoad];
            l = std::max(l, load);
            float& r = v[VehicleSoundInputs::kWheelSlipRatio];
            if (std::fabs(slip1) > std::fabs(r))
                r = slip1;
            float& a = v[VehicleSoundInputs::kWheelSlipAngle];
            a = std::max(a, slip2);
            float& d = v[VehicleSoundInputs::kWheelSide];
            d = std::max(d, side);
        }
        VoiceBits(i, w);
    }
}

void VehicleSoundEngine::DetectEvents()
{
    events = VehicleSoundEvents{};
    events.gearUp = inputs.gear > previousGear;
    events.gearDown = inputs.gear < previousGear;
    events.lightSet = inputs.lightBit6 && !previousLight;
    events.lightCleared = !inputs.lightBit6 && previousLight;
    events.crankingBegan = inputs.cranking && !previousCranking;
    events.crankingEnded = !inputs.cranking && previousCranking;
    events.insideChanged = inputs.inside != previousInside;
    events.leftDoorOpened = inputs.leftDoorOpen && !previousLeftDoor;
    events.leftDoorClosed = !inputs.leftDoorOpen && previousLeftDoor;
    events.rightDoorOpened = inputs.rightDoorOpen && !previousRightDoor;
    events.rightDoorClosed = !inputs.rightDoorOpen && previousRightDoor;
    const float window = inputs.values[VehicleSoundInputs::kWindowTravel];
    inputs.windowMoving = !(window == previousWindow);
    events.windowStarted = inputs.windowMoving && !previousWindowMoving;
    events.windowStopped = !inputs.windowMoving && previousWindowMoving;

    previousGear = inputs.gear;
    previousWindow = window;
    previousLight = inputs.lightBit6;
    previousCranking = inputs.cranking;
    previousInside = inputs.inside;
    previousLeftDoor = inputs.leftDoorOpen;
    previousRightDoor = inputs.rightDoorOpen;
    previousWindowMoving = inputs.windowMoving;
}

// ---- voices -----------------------------------------------------------------------------

void VehicleSoundEngine::StartVoice(int32_t s, int32_t j)
{
    VehicleSampleSlot& slot = slots[s];
    if (slot.valid && slot.voiceStates[j] != kVoiceResume)
        slot.voiceStates[j] = kVoiceStart;
}

void VehicleSoundEngine::StopVoice(int32_t s, int32_t j)
{
    slots[s].voiceStates[j] = kVoiceStop;
}

void VehicleSoundEngine::EvaluateSlot(int32_t s, int32_t j, const float panel[4])
{
    EvaluateVoice(slots[s], j, panel);
}

inline void VehicleSoundEngine::EvaluateVoice(VehicleSampleSlot& slot, int32_t j, const float panel[4])
{
    const uint32_t bits = j <= 3 ? inputs.voiceBits[j] : 0u;
    float volume = (slot.panelId <= 3 ? panel[slot.panelId] : 0.0f) * slot.baseVolume;
    float pitch = 1.0f;
    // The factors of the voice's state bits, lowest bit first.
    for (uint32_t left = bits & ((1u << VehicleSampleSlot::kStateVolumes) - 1u); left != 0; left &= left - 1u)
        volume *= slot.stateVolumes[std::countr_zero(left)];
    if (volume > 0.01f) {
        const int32_t* indices = indexStore.data();
        const float* store = floatStore.data();
        for (int32_t k = 0; k < slot.linkCount; ++k) {
            const VehicleSampleLink& link = slot.links[k];
            if (uint32_t(j) >= link.inputs.count)
                continue;
            const int32_t index = indices[link.inputs.offset + uint32_t(j)];
            // Indices outside the input vector, negative ones too, are ignored.
            if (index < 0 || index >= kInputs)
                continue;
            const float y = link.curve.count ? EvaluateCurve(store + link.curve.offset, store + link.slopes.offset,
                                                             link.curve.count, inputs.values[index])
                                             : 1.0f;
            if (link.audio == 0)
                pitch *= y;
            else
                volume *= y;
        }
        volume *= inputs.masterGain;
    }
    slot.volume = volume;
    slot.pitch = pitch;
    if (!slot.trigger) {
        if (volume < 0.01f || pitch < 0.001f)
            slot.voiceStates[j] = kVoiceStop;
        else if (slot.voiceStates[j] != kVoiceResume)
            slot.voiceStates[j] = kVoiceStart;
    }
}

void VehicleSoundEngine::UpdateVoices(const float panel[4], const float listener[3], IVSTSoundInstanceSource* source)
{
    if (events.gearUp)
        StartVoice(kSlotGearUp, 0);
    if (events.gearDown)
        StartVoice(kSlotGearDown, 0);
    if (events.crankingBegan)
        StartVoice(kSlotCranking, 0);
    if (events.crankingEnded)
        StopVoice(kSlotCranking, 0);
    if (events.lightSet)
        StartVoice(kSlotLight, 0);
    if (events.lightCleared)
        StopVoice(kSlotLight, 0);
    if (events.leftDoorClosed)
        StartVoice(kSlotDoorClose, 0);
    if (events.leftDoorOpened)
        StartVoice(kSlotDoorOpen, 0);
    if (events.rightDoorClosed)
        StartVoice(kSlotDoorClose, 1);
    if (events.rightDoorOpened)
        StartVoice(kSlotDoorOpen, 1);
    if (events.windowStarted) {
        StartVoice(kSlotWindow, 0);
        StartVoice(kSlotWindow, 1);
    }
    if (events.windowStopped) {
        StopVoice(kSlotWindow, 0);
        StopVoice(kSlotWindow, 1);
    }

    const Matrix44& m = inputs.world;
    const bool tracked = inputs.tracked;
    // A voice without a point of its own sounds from the car's origin: the same sums for every
    // slot, so worked out once.
    const float origin[3] = {
        0.0f * m.row[0].x + 0.0f * m.row[1].x + 0.0f * m.row[2].x + m.row[3].x,
        0.0f * m.row[0].y + 0.0f * m.row[1].y + 0.0f * m.row[2].y + m.row[3].y,
        0.0f * m.row[0].z + 0.0f * m.row[1].z + 0.0f * m.row[2].z + m.row[3].z,
    };
    const float ox = origin[0] - listener[0], oy = origin[1] - listener[1], oz = origin[2] - listener[2];
    const float originDistance2 = ox * ox + oy * oy + oz * oz;
    for (int32_t s = 0; s < kSlots; ++s) {
        VehicleSampleSlot& slot = slots[s];
        if (s == kSlotSilent || !slot.valid || !slot.hasStateVolumes || slot.positionCount < 1)
            continue;
        const bool single = !tracked && slot.positionCount > 1;
        const int32_t voiceCount = single ? 1 : slot.positionCount;
        // What the slot's voices share this frame.
        const bool trackingValues = tracked && inputs.listeningClass != 6;
        slot.frameClipNear = trackingValues ? slot.trackingClipNear : slot.clipNear;
        slot.frameClipFar = trackingValues ? slot.trackingClipFar : slot.clipFar;
        slot.frameRefraction = trackingValues ? slot.trackingRefraction : slot.refraction;
        slot.dopplerFactor = trackingValues ? 0.0f : 1.0f;
        if (tracked && uint32_t(inputs.listeningClass) < slot.trackingFactors.count) {
            const float f = floatStore[slot.trackingFactors.offset + uint32_t(inputs.listeningClass)];
            slot.frameClipNear *= f;
            slot.frameClipFar *= f;
        }
        const float clipFar2 = slot.frameClipFar * slot.frameClipFar;
        for (int32_t j = 0; j < voiceCount; ++j) {
            float point[3] = {origin[0], origin[1], origin[2]};
            float distance2 = originDistance2;
            if (!single) {
                const float* local = slot.positions[j];
                const float lx = local[0], ly = local[1], lz = local[2];
                point[0] = lx * m.row[0].x + ly * m.row[1].x + lz * m.row[2].x + m.row[3].x;
                point[1] = lx * m.row[0].y + ly * m.row[1].y + lz * m.row[2].y + m.row[3].y;
                point[2] = lx * m.row[0].z + ly * m.row[1].z + lz * m.row[2].z + m.row[3].z;
                const float dx = point[0] - listener[0], dy = point[1] - listener[1], dz = point[2] - listener[2];
                distance2 = dx * dx + dy * dy + dz * dz;
            }

            AudioDispatcherPlaybackSoundInstance*& voice = slot.voices[j];
            int32_t& state = slot.voiceStates[j];
            int32_t remembered = 0;
            if (distance2 >= clipFar2) {
                // Out of range: stopped now, and started again once back in range.
                remembered = state != kVoiceStop && voice && !EngineVoiceStopped(voice) ? kVoiceStart : state;
                state = kVoiceStop;
            } else {
                EvaluateVoice(slot, j, panel);
            }
            if (!voice && state == kVoiceStart && source) {
                float duration = 0.0f;
                voice = source->CreateVoice(slot.wave, slot.waveSize, slot.name, slot.looped, &duration);
                if (voice)
                    slot.duration = duration;
            }
            if (voice) {
                if (state != kVoiceStop) {
                    voice->SetVolume(slot.volume);
                    voice->SetPitch(slot.pitch);
                    voice->SetClipDistances(slot.frameClipNear, slot.frameClipFar);
                    voice->SetRefractionFactor(slot.frameRefraction);
                    voice->SetPosition(point[0], point[1], point[2], false);
                    voice->SetVelocity(inputs.velocity[0], inputs.velocity[1], inputs.velocity[2]);
                    voice->SetDopplerFactor(slot.dopplerFactor);
                }
                if (state == kVoiceStart) {
                    if (EngineVoiceStopped(voice)) {
                        voice->Play(0.0f);
                        if (slot.looped && slot.positionCount > 0)
                            voice->SetPositionSeconds(float(j) * slot.duration / float(slot.positionCount), false);
                    }
                } else if (state == kVoiceStop) {
                    voice->Stop(0.0f);
                } else if (state == kVoiceResume) {
                    voice->Play(kEngineFade);
                }
                if (EngineVoiceStopped(voice)) {
                    if (source)
                        source->ReleaseVoice(voice);
                    voice = nullptr;
                }
            }
            state = remembered;
        }
        if (!single)
            continue;
        // The voices the tracking view spread over the car's points stop with it, rather than
        // playing on where they were until the view comes back.
        for (int32_t j = 1; j < VehicleSampleSlot::kMaxVoices; ++j) {
            slot.voiceStates[j] = kVoiceStop;
            AudioDispatcherPlaybackSoundInstance*& voice = slot.voices[j];
            if (!voice)
                continue;
            voice->Stop(0.0f);
            if (EngineVoiceStopped(voice)) {
                if (source)
                    source->ReleaseVoice(voice);
                voice = nullptr;
            }
        }
    }
}

void VehicleSoundEngine::Pause()
{
    if (paused)
        return;
    for (VehicleSampleSlot& slot : slots) {
        if (!slot.valid)
            continue;
        for (AudioDispatcherPlaybackSoundInstance* voice : slot.voices)
            if (voice)
                voice->Pause(kEngineFade);
    }
    paused = true;
}

void VehicleSoundEngine::Resume()
{
    if (!paused)
        return;
    for (VehicleSampleSlot& slot : slots)
        for (int32_t j = 0; j < VehicleSampleSlot::kMaxVoices; ++j) {
            const AudioDispatcherPlaybackSoundInstance* voice = slot.voices[j];
            if (!voice)
                continue;
            const int32_t s = voice->GetState();
            if (s == kaAudioStreamEntry::kPaused || s == kaAudioStreamEntry::kPausing)
                slot.voiceStates[j] = kVoiceResume;
        }
    paused = false;
}

int32_t VehicleSoundEngine::ReleaseVoices(IVSTSoundInstanceSource* source)
{
    int32_t n = 0;
    for (VehicleSampleSlot& slot : slots)
        for (int32_t j = 0; j < VehicleSampleSlot::kMaxVoices; ++j) {
            if (slot.voices[j]) {
                if (source)
                    source->ReleaseVoice(slot.voices[j]);
                slot.voices[j] = nullptr;
                ++n;
            }
            slot.voiceStates[j] = kVoiceIdle;
        }
    return n;
}
