#pragma once
// The cinematics manager of a scene mode and the cinematics service.
//
// MngCinematics keeps the mode's active cinematics in twelve slots, the current main
// cinematic (the last one added that takes the camera), the skip input and the origin-shift
// correction of root-placed cinematics. GSCinematics owns the two audio clients of
// cinematic sound and drives the manager's update each frame.

#include "game_system.h"
#include "world/gs_world_streaming.h"

#include <cstdint>

class AudioClient;
struct AudioClientConfig;
class EntityCinematic;

class MngCinematics : public Manager, public StreamingCallback {
public:
    static constexpr int32_t kSlotCount = 12;
    // Filters of IsActive.
    static constexpr int32_t kFilterAny = 0;
    static constexpr int32_t kFilterCameraLess = 1;
    static constexpr int32_t kFilterMain = 2;

    MngCinematics();
    ~MngCinematics() override;

    const char* GetName() const override { return "MngCinematics"; }
    bool Init(EngineInstance* engineInstance) override;
    void Stop() override;

    bool IsEnabled() const { return enabled; }
    void Add(EntityCinematic* cinematic);
    void Remove(EntityCinematic* cinematic);
    // Empties the cinematic's slot without telling anyone (the cinematic is going away).
    void Forget(const EntityCinematic* cinematic);
    EntityCinematic* FindPlaying() const;
    void StopCurrent();
    bool IsActive(int32_t filter, bool needsSound, bool includeStarting) const;
    // Skip handling, then every active cinematic's update, in slot order.
    void UpdateCinematics(float time, float delta);
    void OnOriginShift(const Vec4* delta, const Vec4* oldOrigin, const Vec4* newOrigin) override;

    EntityCinematic* GetCurrent() const { return current; }
    int32_t GetMainCount() const { return mainCount; }
    EntityCinematic* GetSlot(int32_t index) const { return slots[index]; }

    // Clears the press edges of the two menu actions the skip reads (the cinematic's own
    // play does this too, so that the press that started it does not skip it).
    static void ConsumeSkipEdges();

private:
    void UpdateSkip();

    EntityCinematic* slots[kSlotCount] = {};
    EntityCinematic* current = nullptr;
    int32_t mainCount = 0;
    bool enabled = false;
};

// The one manager of cinematics (of the running scene mode), null without one.
inline MngCinematics* gpMngCinematics = nullptr;

class GSCinematics : public GameSystem {
public:
    static constexpr int32_t kSoundSlots = 16;
    struct SoundSlot {
        int32_t state = 0; // 0 free, 1 loading, 2 done (loaded, empty or failed)
        void* owner = nullptr;
        void* data = nullptr;
    };

    GSCinematics();
    ~GSCinematics() override;

    const char* GetName() const override { return "Service : Cinematics"; }
    bool Init(EngineInstance* engineInstance) override;
    void Update(float time, float delta) override;
    void Release() override;

    AudioClient* GetMusicClient() const { return musicClient; }
    AudioClient* GetVoiceClient() const { return voiceClient; }
    AudioClientConfig* GetMusicClientConfig() const;
    bool IsCinematicActive(int32_t filter, bool needsSound, bool includeStarting) const;
    bool IsInstalled() const { return installed; }
    SoundSlot& GetSoundSlot(int32_t index) { return sounds[index]; }

private:
    AudioClient* musicClient = nullptr;
    AudioClient* voiceClient = nullptr;
    bool installed = false;
    SoundSlot sounds[kSoundSlots];
};

inline GSCinematics* gpCinematics = nullptr;
