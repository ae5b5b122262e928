#pragma once
// GSAmbiance ("Service : Ambiance"): the island's background ambiance. "Sound/Ambiance/
// common.xmb" defines environments (a type with a class, a priority, a fade distance range,
// a sound-emitter description and a reverb preset) and reverb presets; the sector banks
// bring zones, polygons on the ground plane tied to one environment each. Every frame the
// service measures the listener's distance to the zones, weights each environment by its
// closest zone, plays the environments around the listener with a left and a right gain,
// lowers those of lower priority under the dominant one, turns everything down in the
// interior view of a closed car, and drives the ambiance reverb from the dominant
// environment's preset. Every operation holds the service's mutex, so sector loading and the
// world details may call from other threads.

#include "core/mutex.h"
#include "core/vec4.h"
#include "game_system.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class AudioClient;
class BankBootSource;
class BankFileSource;
class kaAudioReverb;
class SoundEmitterDescription;
class XmbNode;

struct AmbianceReverbPreset {
    const char* name = "";
    float dryVolume = 0.0f;
    float wetVolume = 0.0f;
    float dryWetRatio = 0.0f;
    float cutoff = 0.0f; // hertz
    float roomSize = 0.0f;
    int32_t complexity = 0;
    float diffusion = 0.0f;
    int32_t priority = 0; // lower wins
};

struct AmbianceEmitter;

struct AmbianceEnvironment {
    static constexpr int32_t kMaxInRange = 16;
    static constexpr int32_t kInteriorClass = 7;

    const char* typeName = "Unknown";
    int32_t typeId = 0;
    int32_t classId = 0;
    int32_t rank = 0; // lower ranks dominate
    float priorityFactor = 1.0f;
    bool tunnel = false;
    const char* sampleName = "";
    float volume = 0.0f;
    float fadeStart = 0.0f;
    float fadeStop = 100.0f;
    float attenuation = 0.0f;
    // A fade range or attenuation that leaves the curve undefined: heard inside zones only.
    bool insideOnly = false;
    std::unique_ptr<SoundEmitterDescription> description;
    AmbianceReverbPreset* preset = nullptr;
    AmbianceEmitter* inRange[kMaxInRange] = {};
    int32_t inRangeCount = 0;
    float weight = 0.0f;
    bool active = false;

    AmbianceEnvironment();
    ~AmbianceEnvironment();
    AmbianceEnvironment(AmbianceEnvironment&&) noexcept;
    AmbianceEnvironment& operator=(AmbianceEnvironment&&) noexcept;
    // The fade curve: 1 at the fade start, 0 at the fade stop.
    float Gain(float distance) const;
};

struct AmbianceEmitter {
    bool used = false;
    const void* owner = nullptr;
    Vec4 origin;
    uint32_t pointCount = 0;
    const uint8_t* points = nullptr; // 16 bytes each (x, _, z, _), relative to the origin
    AmbianceEnvironment* environment = nullptr;
    float distance = 2.0f;
    Vec4 nearest; // nearest boundary point, relative to the origin
    float centreGain = 0.0f;
    float leftGain = 0.0f;
    float rightGain = 0.0f;

    // Distance from the listener (relative to the origin, on the ground plane) to the
    // polygon: 0 inside or on an edge, and the nearest boundary point along the way.
    float PolygonDistance(float dx, float dz);
};

// What the service reads of the camera and the player's car each frame.
struct AmbianceContext {
    bool gpsView = false;        // the map's camera is active: no zone is measured
    bool interiorView = false;   // the active camera is an interior view
    bool hasPlayerCar = false;
    bool playerInTunnel = false;
    bool playerInterior = false; // the player's car is in an interior scene (class 7 rules)
    bool placeholderCar = false; // the car's row is the reserved placeholder
    bool carDisplay = false;     // the car has a full car display (doors and windows)
    float opening = 0.0f;        // 0 closed to 1 open
    float openingAngles[2] = {};
};

// The player's car as the ambiance asks the game for it: its database id and whether it has a
// full car display.
struct AmbiancePlayerCar {
    int32_t carId = 0;
    bool carDisplay = false;
};
// Answers the player's car; false while the game has none. The game's world mode fills it
// while it runs; unset, the ambiance plays as without a player car.
using AmbiancePlayerCarSource = bool (*)(AmbiancePlayerCar& out);
void SetAmbiancePlayerCarSource(AmbiancePlayerCarSource source);
AmbiancePlayerCarSource GetAmbiancePlayerCarSource();

class GSAmbiance : public GameSystem {
public:
    static constexpr int32_t kEmitterPoolSize = 128;
    static constexpr int32_t kRegionClasses = 9;
    static constexpr uint32_t kRecordHeader = 32;
    static constexpr uint32_t kPointSize = 16;
    static constexpr uint32_t kFirstRecord = 48;

    using ContextQuery = std::function<void(AmbianceContext&)>;

    GSAmbiance();
    ~GSAmbiance() override;

    const char* GetName() const override { return "Service : Ambiance"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Release() override;
    void DrawDebug(float delta) override;

    // The zones of one "ESDZ"/"ZONE" resource of `size` bytes, owned by a sector; records
    // and points must lie inside those bytes.
    void RegisterEmitters(const uint8_t* resource, size_t size, const void* owner);
    void UnregisterEmitters(const void* owner);
    bool IsClassAudible(int32_t classId);

    // Builds environments and presets from a common.xmb image that outlives the service's
    // use of it (install does this with the loaded file).
    void BuildTables(const uint8_t* image, size_t size);

    // Tests and the subsystems still to come: the file sources of install and the reader
    // of the camera and the player's car.
    void SetFileSources(BankFileSource* files, BankBootSource* boot);
    void SetContextQuery(ContextQuery query) { contextQuery = std::move(query); }

    // The interior view factor applied to everything (1 outside an interior view); the
    // aircraft sounds read it too.
    float GetAmbientVolume() const { return interiorVolume; }
    const std::vector<AmbianceEnvironment>& GetEnvironments() const { return environments; }
    const std::vector<AmbianceReverbPreset>& GetPresets() const { return presets; }
    const AmbianceEmitter& GetEmitter(int32_t slot) const { return emitters[slot]; }
    int32_t GetUsedEmitters() const { return usedEmitters; }
    const AmbianceEnvironment* GetHighestPriority() const { return highest; }
    const AmbianceReverbPreset* GetCurrentPreset() const { return currentPreset; }
    AudioClient* GetClient() const { return client; }

private:
    void LoadFile();
    void SetNeutralReverb();
    void MeasureEmitter(AmbianceEmitter& emitter, const AmbianceContext& context);
    void UpdateEnvironment(AmbianceEnvironment& environment, float volume);
    void ChooseAndFade(const AmbianceContext& context);
    bool ClassAudibleLocked(int32_t classId) const;

    Mutex mutex{"GSAmbiance"};
    float interiorBase = 0.1f;
    float interiorOpen = 0.7f;
    kaAudioReverb* reverb = nullptr;
    uint8_t* image = nullptr;
    size_t imageSize = 0;
    bool imageOwned = false;
    AudioClient* client = nullptr;
    std::vector<AmbianceEnvironment> environments;
    AmbianceEmitter emitters[kEmitterPoolSize];
    int32_t poolSize = 0;
    int32_t usedEmitters = 0;
    std::vector<AmbianceReverbPreset> presets;
    AmbianceEnvironment* highest = nullptr;
    AmbianceReverbPreset* currentPreset = nullptr;
    float interiorVolume = 1.0f;
    Vec4 listener;
    Vec4 listenerRight{1, 0, 0, 0};
    BankFileSource* files = nullptr;
    BankBootSource* boot = nullptr;
    bool customSources = false;
    ContextQuery contextQuery;
};

// The ambiance service, null while it does not exist.
extern GSAmbiance* gpAmbiance;
