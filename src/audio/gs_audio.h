#pragma once
// GSAudio ("[GSAudio]"): the game's audio service. It gives the audio memory arena its
// memory, starts the sound engine, builds the spatial part of the graph and turns the
// definitions of the audio command file into mixers, client configurations, mix presets
// and reverbs. Game code acquires a client by name and plays its sounds through it. Every
// frame the service applies the game mode's mix state, follows replay slow motion, ducks
// lower-priority clients and follows the radio.

#include "audio/audio_settings.h"
#include "game_system.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class AudioClient;
class kaAudioBuffer;
class kaAudioChannelAdapter;
class kaAudioMixer;
class kaAudioObject;
class kaAudioReverb;
class kaStore;

class GSAudio : public GameSystem {
public:
    static constexpr size_t kMaxMixers = 9;
    static constexpr size_t kMaxClientConfigs = 20;
    static constexpr size_t kMaxHandles = 19;
    static constexpr size_t kMaxPresets = 16;
    static constexpr int32_t kMaxReverbs = 2;
    static constexpr uint32_t kMemorySize = 3145728;

    // What the service reads of the running game mode each frame: its id (-1 when no mode
    // runs) and its fade flags.
    struct ModeState {
        int32_t id = -1;
        uint32_t fadeFlags = 0;
    };
    using ModeQuery = std::function<ModeState()>;
    using Query = std::function<bool()>;

    GSAudio();
    ~GSAudio() override;

    const char* GetName() const override { return "[GSAudio]"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Release() override;
    void DrawDebug(float delta) override;

    // Audio.ini operations.
    void AddMixer(const MixerConfig& config);
    void AddReverb(const std::string& name, const std::string& output);
    void AddClientConfig(const ClientConfig& config);
    void AddMixPreset(const std::string& name, const std::vector<std::string>& members);
    void SetGameModeMix(const std::string& mode, const std::string& preset);
    void SetVehicleReverbModule(const std::string& name);
    void SetAmbianceReverbModule(const std::string& name);

    AudioClient* AcquireClient(const char* name);
    void ReleaseClient(AudioClient* client);
    AudioMixerConfig* FindMixer(const char* name);
    AudioClientConfig* FindClientConfig(const char* name);
    uint32_t GetClientMask(const char* name) const;
    void SetClientMuteMask(uint32_t mask);
    void SetListener(const float position[3], const float velocity[3], const float forward[3], const float up[3]);
    // Copies the active camera's position, velocity and right, up and forward rows into the
    // listener while the listener follows the camera.
    void UpdateListenerFromCamera();
    void LoadSettings(kaStore& store);
    void SaveSettings(kaStore& store) const;

    kaAudioReverb* GetAmbianceReverb() const { return ambianceReverb; }
    kaAudioReverb* GetVehicleReverb() const { return vehicleReverb; }
    kaAudioReverb* GetReverb(int32_t slot) const;
    kaAudioMixer* GetSpatialMixer() const { return spatialMixer.get(); }
    kaAudioBuffer* GetSpatialBuffer() const { return spatialBuffer.get(); }
    kaAudioBuffer* GetSpatialOutput() const { return spatialOutput.get(); }
    kaAudioChannelAdapter* GetSpatialAdapter() const { return spatialAdapter.get(); }
    const std::vector<AudioMixerConfig>& GetMixers() const { return mixers; }
    const std::vector<AudioClientConfig>& GetClientConfigs() const { return clientConfigs; }
    const std::vector<AudioMixPreset>& GetPresets() const { return presets; }
    const std::vector<AudioClientHandle>& GetHandles() const { return handles; }
    const std::vector<std::unique_ptr<AudioClient>>& GetClients() const { return clients; }
    uint32_t GetModeMask(int32_t mode) const { return mode >= 0 && mode < 31 ? modeMasks[mode] : 0; }
    uint32_t GetMixState() const { return mixState; }
    float GetSlowMotionFactor() const { return slowMotionFactor; }
    bool IsRadioActive() const { return radioActive; }
    // Sets the radio switch at once, muting or unmuting the clients the radio silences; the
    // next update follows the radio again.
    void SetRadioActive(bool on);

    // Where the service learns the running mode, whether a cinematic runs and whether the
    // radio plays (tests and the subsystems that arrive later replace them).
    void SetModeQuery(ModeQuery query) { modeQuery = std::move(query); }
    void SetCinematicQuery(Query query) { cinematicRunning = std::move(query); }
    void SetRadioQuery(Query query) { radioPlaying = std::move(query); }

    int32_t outputSpeakers = 5;
    float spatialFactor[2] = {0.03f, 0.03f};
    float dopplerFactor[2] = {1.0f, 1.0f};
    bool listenerFollowsCamera = true;
    bool transitionPending = false;

private:
    void AddClientHandle(AudioClient* client);

    std::unique_ptr<uint8_t[]> memory;
    uint32_t memorySize = 0;
    bool installed = false;
    std::vector<AudioMixerConfig> mixers;
    std::vector<AudioClientConfig> clientConfigs;
    std::vector<AudioClientHandle> handles;
    std::vector<std::unique_ptr<AudioClient>> clients;
    std::unique_ptr<kaAudioBuffer> spatialBuffer;
    std::unique_ptr<kaAudioMixer> spatialMixer;
    std::unique_ptr<kaAudioBuffer> spatialOutput;
    std::unique_ptr<kaAudioChannelAdapter> spatialAdapter;
    std::unique_ptr<kaAudioReverb> reverbs[kMaxReverbs];
    std::vector<AudioMixPreset> presets;
    uint32_t modeMasks[31] = {};
    int32_t currentMode = -1;
    uint32_t mixState = 0;
    bool radioActive = false;
    kaAudioReverb* ambianceReverb = nullptr;
    kaAudioReverb* vehicleReverb = nullptr;
    float slowMotionFactor = 1.0f;
    ModeQuery modeQuery;
    Query cinematicRunning;
    Query radioPlaying;
};

extern GSAudio* gpAudio;
