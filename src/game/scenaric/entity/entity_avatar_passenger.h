#pragma once
// The avatar in the passenger seat ("AVCO", "AVHI", "AVSG", "AVTR"): the character an extra
// challenge of free ride puts beside the player. It sits on the car's passenger seat, pinned
// to it by six link expressions, leans with the car's acceleration and plays its seated
// animations. The hitch-hiker and the shopping girl talk: a voice bank per language and voice
// type holds their lines, a voice channel on "ClientVoicePassenger" plays them, and the
// challenge makes them speak after penalties; the shopping girl also comments while she is in
// view of the passenger camera.

#include "filesystem/bank.h"
#include "game/scenaric/entity/entity_driver.h"

#include <cstdint>
#include <memory>

class AudioClient;
class AudioSampleData;
class kaAudioStreamEntry;

// The lines of one voice type: the bank "<root>Sound/Voices/<language>/<prefix>_<type>.bnk"
// read through the file service, and its wave entries named by the format in sample slots.
class PassengerVoiceBank : public Bank {
public:
    static constexpr int32_t kMaxVoices = 6;
    static constexpr int32_t kIdle = 0;
    static constexpr int32_t kLoading = 1;
    static constexpr int32_t kReady = 2;

    PassengerVoiceBank(const char* prefix, const char* format, int32_t count);
    ~PassengerVoiceBank() override;

    // Starts the asynchronous read of the type's bank; true while loading or ready, false when
    // the file service refused it.
    bool Load(const char* typeName);
    // The bank parsed: each wave entry named as a slot fills it.
    void loadContent() override;
    // The path the type's bank is read from.
    std::string PathFor(const char* typeName) const;
    bool IsReady() const { return state == kReady; }
    const AudioSampleData* Sample(int32_t slot) const;
    const char* SampleName(int32_t slot) const;

    // Where the bank is read from (null: the file service).
    BankFileSource* files = nullptr;
    const char* prefix;
    const char* format;
    int32_t voiceCount;
    int32_t state = kIdle;
    char typeName[64] = {};
    std::unique_ptr<AudioSampleData> samples[kMaxVoices];
    char sampleNames[kMaxVoices][128] = {};
};

// The stream a passenger's lines play on.
class PassengerVoiceChannel {
public:
    PassengerVoiceChannel();
    ~PassengerVoiceChannel();
    PassengerVoiceChannel(const PassengerVoiceChannel&) = delete;
    PassengerVoiceChannel& operator=(const PassengerVoiceChannel&) = delete;
    void Open(const char* description);
    void Close();
    void SetPending(const AudioSampleData* sample, const char* name);
    // Starts a pending line when none plays; forgets it once the stream has stopped.
    void Pump();
    void Stop();
    void Clear();

    AudioClient* client = nullptr;
    std::unique_ptr<kaAudioStreamEntry> stream;
    const AudioSampleData* pendingSample = nullptr;
    const char* pendingName = nullptr;
    bool playing = false;
};

// The least used of four voices: the seed's draws until one of the smallest count comes up;
// that count grows by one.
int32_t PickLeastUsedVoice(uint32_t counters[4], uint32_t& seed);
// The seed's next value and its draw in [0, 1).
float PassengerDraw(uint32_t& seed);

class EntityAvatarPassenger : public EntityAvatar {
public:
    static constexpr int32_t kMaxAnims = 2;
    // Seat modes.
    static constexpr uint32_t kSeatNone = 0;
    static constexpr uint32_t kSeatStill = 1;
    static constexpr uint32_t kSeatRiding = 2;
    static constexpr uint32_t kSeatLeaving = 3;
    // The animation layers of the seated and lean animations, and the expressions' layer.
    static constexpr int32_t kSeatedLayer = 0;
    static constexpr int32_t kLeanLayer = 1;
    static constexpr int32_t kExpressionLayer = 2;

    EntityAvatarPassenger();
    ~EntityAvatarPassenger() override;

    bool OnCinematicMessage(const CinematicMessage& message) override;
    void OnCinematicStart(const CinematicPose& pose, CinResCollection* collection) override;
    void Instantiate() override;
    void ResolveReferences(ScenaricBank* bank, uint32_t count) override;
    void Deactivate() override;
    void Update(void* context, float dt, double time) override;
    bool Draw(RenderScene* scene) override;
    void ReadSerialized(RecordCursor& cursor) override;
    void CopyTo(Entity& copy) const override;
    int32_t GetDrawListId() override;
    EntityAvatarPassenger* AsPassenger() override { return this; }
    void GetCarAlphaParams(float out[4]) override;
    int32_t BindSkeleton(const uint8_t* skeletonData, size_t size) override;
    void ComputeLighting() override;
    bool IsShown() const override;
    virtual void ResetVoice() {}
    // The free ride hands its placement just before it sets the transform: nothing to do.
    virtual void OnPlacement(const void* placement) {}

    // ---- seating
    void AttachToCar(CarState* car);
    uint32_t SetSeatMode(uint32_t mode);
    void SeatRiding();
    void ResetSeat();
    void QueueOneShot(const DriverAnimation* animation);
    void PlayAnimRef(const DriverAnimation& animation, const DriverLayerRecord* record, int32_t tag);
    void PlayAnimRefBlended(const DriverAnimation& animation, const DriverLayerRecord* record, int32_t tag,
                            bool restart);
    void UpdateSeat();
    void UpdateTargets();
    void UpdateSeatedAnimation(float e);
    bool IsSeated() const { return seatMode == kSeatStill || seatMode == kSeatRiding; }

    DriverDummy dummies[EntityDriver::kCarDummies];
    const float* seatHeight = nullptr;
    const float* seatDepth = nullptr;
    DriverAnimation seatedAnim;
    DriverAnimation leanAnim;
    uint32_t animCount = 0;
    DriverLayerRecord seatedRecord{1.0f, 2.0f};
    DriverLayerRecord leanRecord{0.0f, 0.0f};
    float lean = 0.5f;
    AnimIK3NParams legChains[2];
    AnimTarget2NParams headTarget;
    AnimLinkParams seatLinks[6];
    AnimExpressionList expressions;
    Matrix44 seatSaved;
    HierarchyNode* seatNode = nullptr;
    HierarchyNode* seatRoot = nullptr;
    CarState* carState = nullptr;
    Vec4 seatPoint{0, 0, 0, 1};
    uint32_t seatMode = kSeatNone;
    bool interiorShown = false;
    bool animationsDirty = true;
    bool skeletonRebound = false;
    bool oneShotPending = false;
    bool seatedAfterLayer0 = false;
    const DriverAnimation* oneShot = nullptr;
    // The challenge classes' two extra references (read from recent enough banks).
    DriverAnimation extraAnims[2];

protected:
    // The bank version above which the record holds the two extra references (never for the
    // plain passenger).
    virtual uint32_t ExtraReferencesAfter() const { return 0xFFFFFFFFu; }
    void SetSeatFlag(bool occupied);
    void ResetDistanceLimits();
};

// What the talking passengers share: their voice bank, channel, use counters, seed and talk
// accumulator.
struct PassengerVoice {
    PassengerVoice(const char* prefix, const char* format, int32_t count) : bank(prefix, format, count) {}
    // Sample k (and its name) pending when the bank is ready.
    void Queue(int32_t k);
    // One draw r against x: speaks (least used voice) when r + accumulator > 1 - x.
    bool Speak(float x, float r);
    void Reset();

    PassengerVoiceBank bank;
    PassengerVoiceChannel channel;
    uint32_t counters[4] = {};
    uint32_t seed = 12345;
    float accumulator = 0.0f;
};

class EntityAvatarConvoy : public EntityAvatarPassenger {
protected:
    uint32_t ExtraReferencesAfter() const override { return 28; }
};

class EntityAvatarTransporter : public EntityAvatarPassenger {
protected:
    uint32_t ExtraReferencesAfter() const override { return 29; }
};

class EntityAvatarHitchHiker : public EntityAvatarPassenger {
public:
    static const char* const kVoiceTypes[3];
    EntityAvatarHitchHiker();
    void Update(void* context, float dt, double time) override;
    void ResetVoice() override;
    void SetVoiceType(int32_t index);
    void SpeakRandom(float x);

    PassengerVoice voice;

protected:
    uint32_t ExtraReferencesAfter() const override { return 27; }
};

class EntityAvatarShoppingGirl : public EntityAvatarPassenger {
public:
    static const char* const kVoiceTypes[6];
    static constexpr float kCommentDelay = 10.0f;
    EntityAvatarShoppingGirl();
    void Update(void* context, float dt, double time) override;
    void ResetVoice() override;
    void SetVoiceType(int32_t index);
    void SpeakRandom(float x);
    // The comments of a riding step of e seconds: inView is the camera's flag and view test;
    // draw gives r when one is needed.
    void UpdateComments(float e, bool inView, float (*draw)(uint32_t& seed));
    // Whether the "Back_HR_R" point is in view of a camera with the passenger view flag.
    bool InCommentView() const;

    float commentTimer = 0.0f;
    PassengerVoice voice;
    int32_t commentIndex = -1;
    bool lastCommentSpoken = true;

protected:
    uint32_t ExtraReferencesAfter() const override { return 25; }
};
