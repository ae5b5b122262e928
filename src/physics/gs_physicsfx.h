#pragma once
// The collision effects service: physics contacts become sounds and particle effects. The
// contact producers push events during the step; once per frame the service matches them
// against the effects already playing and starts, refreshes or lets go of effects in a pool
// of 32 slots. "Sound/Physics/SFXConfig.bin" says what a contact of two effect materials and
// a kind plays, chosen by the bodies' masses and the contact energy; the sounds come from
// "Sound/Physics/Samples.bnk" and play on the client "ClientPhysicSFX".

#include "core/mutex.h"
#include "core/vec4.h"
#include "filesystem/bank.h"
#include "game_system.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class AudioClient;
class AudioDispatcherPlaybackSoundInstance;
class AudioSampleData;
class Body;
class ParticleEmitter;

struct ContactFXEvent {
    int32_t materialA = 0;
    float massA = 0.0f;
    Vec4 velocityA;
    const Body* bodyA = nullptr;
    int32_t materialB = 0;
    float massB = 0.0f;
    Vec4 velocityB;
    const Body* bodyB = nullptr;
    int32_t kind = 0; // 0 impact, 2 persisting; 1 and 2 loop; 4 ignored
    Vec4 position{0, 0, 0, 1}; // absolute world coordinates
    Vec4 normal;
    float energy = 0.0f; // closing speed along the normal, m/s
};

// A checked view of one node of the configuration image: header fields and payload reads
// that all stay inside the image.
struct SfxNode {
    const uint8_t* image = nullptr;
    uint32_t size = 0;
    uint32_t offset = 0;

    bool Valid() const { return image && uint64_t(offset) + 16 <= size; }
    // The first child and the next sibling; an invalid node when they lie outside the image.
    SfxNode FirstChild() const;
    SfxNode Next() const;
    int32_t ChildCount() const;
    bool Has(uint32_t at, uint32_t bytes) const { return uint64_t(offset) + at + bytes <= size; }
    int32_t Int(uint32_t at) const;
    float Float(uint32_t at) const;
    // A NUL-terminated name at byte at, with its NUL inside the image (and inside limit bytes
    // when limit is not 0); null otherwise.
    const char* Name(uint32_t at, uint32_t limit = 0) const;
};

class GSPhysicsFX : public GameSystem, public Bank {
public:
    static constexpr int32_t kMaterials = 22;
    static constexpr int32_t kKinds = 4;
    static constexpr int32_t kSlots = 32;
    static constexpr int32_t kEvents = 64;
    static constexpr uint32_t kRangeBytes = 128;
    static constexpr float kReleaseDelay = 0.4f;

    struct Layer {
        bool active = false;
        ParticleEmitter* emitters[2] = {nullptr, nullptr};
        AudioDispatcherPlaybackSoundInstance* sound = nullptr;
        uint32_t range = 0; // offset of the range record in the image, 0 for none
    };
    struct FXSlot {
        enum State : int32_t { kFree = 0, kPlaying = 1, kReleasing = 2 };
        ContactFXEvent event;
        Layer layers[2];
        float time = 0.0f;
        bool touched = false;
        int32_t state = kFree;
    };

    GSPhysicsFX();
    ~GSPhysicsFX() override;

    const char* GetName() const override { return "Service : PhysicsFX"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Release() override;
    void DrawDebug(float delta) override;

    // Loads from the given images (the configuration bytes, the bank already loaded into
    // this object); the file-reading load ends here.
    void LoadFromImage(const uint8_t* config, uint32_t size);

    void PushEvent(const ContactFXEvent& event);
    static int32_t MapMaterial(uint32_t surface);
    // Offset of the pair entry in the image, 0 for none.
    uint32_t FindPair(int32_t materialA, int32_t materialB, int32_t kind) const;
    void StopAll();

    bool IsLoaded() const { return loadedFlag; }
    void SetMuted(bool muted) { mute = muted; }
    bool IsMuted() const { return mute; }
    void SetMasterVolume(float volume) { masterVolume = volume; }
    const FXSlot& GetSlot(int32_t i) const { return slots[i]; }
    int32_t CountActiveSlots() const;
    int32_t GetSampleCount() const { return int32_t(sampleTable.size()); }
    int32_t GetFoundSampleCount() const;
    int32_t GetPairEntryCount() const { return pairEntries; }
    int32_t GetPendingEventCount();
    AudioClient* GetAudioClient() const { return audioClient; }
    void SetAudioClient(AudioClient* client) { audioClient = client; }

private:
    struct SampleRef {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
    };
    void Unload();
    void StopSlots();
    void StartEffect(const ContactFXEvent& event);
    bool StartLayer(FXSlot& slot, int32_t j, uint32_t layer, const ContactFXEvent& event);
    void UpdateSlot(FXSlot& slot, float delta);
    void ClearLayer(Layer& layer);
    const AudioSampleData* DecodedSample(int32_t index);
    SfxNode Node(uint32_t offset) const { return SfxNode{image.data(), uint32_t(image.size()), offset}; }

    std::vector<SampleRef> sampleTable;
    std::map<const uint8_t*, std::unique_ptr<AudioSampleData>> decoded;
    std::vector<uint8_t> image;
    uint32_t pairs[kKinds][kMaterials][kMaterials] = {};
    uint32_t audioSettings = 0;
    int32_t pairEntries = 0;
    FXSlot slots[kSlots];
    AudioClient* audioClient = nullptr;
    float masterVolume = 1.0f;
    bool loadedFlag = false;
    bool mute = false;
    bool showSlots = false;

    Mutex eventMutex;
    ContactFXEvent events[2][kEvents];
    int32_t eventCount[2] = {0, 0};
    int32_t writeBuffer = 0;
    int32_t readBuffer = 1;
};

extern GSPhysicsFX* gpPhysicsFX;
