#pragma once
// The intro (game mode 26, "INTRO"): the opening of a new career. Three scenario banks of
// cinematics stream through the two halves of the intro pool, the next state's banks
// loading while the running state plays; the player picks one of eight styles of
// character, the intro movie plays, and the last cinematic's end advances the scenario's
// tutorial, which asks for the next mode.
//
// States: 0 first update, 1 "C_INTRO_SC_01" then "C_INTRO_SC_02", 2 the avatar choice,
// 3 "C_INTRO_SC_03", 4 "C_SC_02", 5 the movie "IntroKRV.bik", 6 "C_SC_04", 7 "C_CINE".

#include "game/gm_world.h"
#include "game/intro/intro_actors.h"
#include "game/scenaric/scenaric_bank.h"

#include <cstdint>
#include <functional>
#include <memory>

class CinematicMusicEmitter;
class EntityAvatar;
class EntityCamera;
class EntityCinematic;
class FlashPlayer;
class MngMovie;
struct AvatarConfiguration;

// A value that runs from its start to its end over a duration (the post effects' ramp).
struct IntroRamp {
    float start = 0.0f, end = 0.0f, value = 0.0f, duration = 0.0f, elapsed = 0.0f;
    void RunTo(float target, float seconds);
    void Step(float delta);
};

// The camera's eased move between two avatars of the choice.
struct IntroCameraMove {
    Vec4 startEye{}, startTarget{}, endEye{}, endTarget{};
    Vec4 eye{}, target{};
    float elapsed = 0.0f, duration = 0.0f;
    int32_t direction = 0;
    bool running = false;
    void Begin(const Vec4& fromEye, const Vec4& fromTarget, const Vec4& toEye, const Vec4& toTarget, float seconds);
    void Step(float delta);
};

// The blur that follows the camera's speed in the cinematics.
struct IntroSpeedBlur {
    float target = 0.0f, rate = 0.0f, amount = 0.0f, speed = 0.0f;
    Vec4 lastPosition{};
    bool fixedMode = false;
    // The strength for this frame (0 when off), the camera having moved to position.
    float Step(float delta, const Vec4& position);
};

class GMIntro : public GameModeWorld {
public:
    static constexpr uint32_t kFadeFlags = 37;
    static constexpr int32_t kBankCount = 4;
    static constexpr int32_t kStyleCount = 8;
    static constexpr int32_t kMaxExtras = 3;
    static constexpr uint32_t kHalfSize = 20484704;
    static constexpr const char* kBankFiles[kBankCount] = {
        nullptr, "Scenarics/Cinematics/intro/start.bnk", "Scenarics/Cinematics/intro/inplane.bnk",
        "Scenarics/Cinematics/intro/finish.bnk"};
    static constexpr const char* kStyles[kStyleCount] = {
        "AvatarM_Misfit", "AvatarM_Gentleman", "AvatarM_Sport",       "AvatarF_Rock",
        "AvatarF_Nature", "AvatarM_Hiphop",    "AvatarF_StarFashion", "AvatarM_Sportstudent"};
    static constexpr const char* kMovieFile = "IntroKRV.bik";
    static constexpr const char* kArrivalWeather = "CINE_AIRPORT_HA";

    struct IntroBank {
        // 0 none, 1 loading, 2 loaded, 3 ready.
        int32_t loadState = 0;
        uint32_t size = 0;
        // The read failed or was refused: the bank comes ready without entities.
        bool failed = false;
        // Where its read went in the intro pool.
        uint8_t* image = nullptr;
        ScenaricBank bank;
    };

    // What the intro asks of its neighbours. The intro fills each empty one from the services
    // when it is built (FillServiceHooks); tests put fakes in first.
    struct Hooks {
        // Reads a style's configuration (false when it has none).
        std::function<bool(AvatarConfiguration& out, const char* style)> loadStyle;
        // The player's avatar configuration becomes it.
        std::function<void(const AvatarConfiguration& configuration)> setPlayerConfiguration;
        // The scenario tutorial moves on (the intro ends).
        std::function<void()> advanceTutorial;
        std::function<void(const char* weather)> setWeather;
        // Queues the bank's read into the buffer; done(success) follows on the main thread.
        // False when the read cannot be queued.
        std::function<bool(const char* file, uint8_t* buffer, uint32_t capacity, std::function<void(bool)> done)>
            readBank;
        // The file's size; false when unknown.
        std::function<bool(const char* file, uint32_t* size)> fileSize;
        std::function<bool(const char* file)> playMovie;
    };
    static Hooks& GetHooks();

    GMIntro();
    ~GMIntro() override;

    bool Init(EngineInstance* instance) override;
    void Start() override;
    void Update(float delta, float time) override;
    void Stop() override;
    void Release() override;
    bool OnFlashMessage(uint32_t message, FlashPlayer* movie) override;
    bool OnCinematicEvent(int32_t event, EntityCinematic* cinematic) override;
    bool OnCinematicMessage(EntityCinematic* cinematic, const char* text) override;
    void DrawDebugMenu(float) override {}

    void SetState(bool skipped, int32_t state);
    void EnterState(int32_t state);
    void LoadBanksForState(int32_t state);
    bool AreBanksReady(int32_t state);
    void ActivateBank(int32_t index);
    void ReleaseBanks(uint32_t mask);
    void UnloadBank(int32_t index);
    void PlaceAvatars(int32_t kind, int32_t index);
    void StartCinematic(EntityCinematic* placement, EntityCinematic* cinematic, bool whenReady);
    // A script message (event 8) of a cinematic; false when not handled.
    bool OnScriptMessage(const char* text, EntityCinematic* cinematic);
    // The material kind the intro gives the three keyed materials of its first bank.
    static constexpr uint16_t kIntroMaterialKind = 28;
    static void MarkIntroMaterials(ScenaricBank& bank);

    static uint32_t MaskOfState(int32_t state);

    int32_t GetState() const { return state; }
    int32_t GetPendingState() const { return pendingState; }
    int32_t GetSelected() const { return selected; }
    uint32_t GetMask() const { return mask; }
    uint32_t GetPreviousMask() const { return previousMask; }
    int32_t GetNextHalf() const { return nextHalf; }
    const IntroBank& GetBank(int32_t index) const { return banks[index]; }
    const IntroRamp& GetRamp() const { return ramp; }
    const IntroCameraMove& GetCameraMove() const { return move; }
    const IntroSpeedBlur& GetSpeedBlur() const { return blur; }
    const char* GetPendingWeather() const { return pendingWeatherSet ? pendingWeather : nullptr; }
    int32_t GetDelayedState() const { return delayedState; }
    IntroActors& GetActors() { return introActors; }
    // The intro pool's block (tests give one of their own; null takes the pool service's).
    void SetMemory(uint8_t* block) { memory = block; }
    // The choice's playback time of "C_AVATAR_CHOICE" this frame.
    float ChoiceTime() const;
    void SetSelectedForTests(int32_t index) { selected = index; }
    // The entities resolved from the banks.
    EntityCinematic* sc01 = nullptr;
    EntityCinematic* sc02 = nullptr;
    EntityCinematic* sc03 = nullptr;
    EntityCinematic* choice = nullptr;
    EntityCinematic* plane02 = nullptr;
    EntityCinematic* plane04 = nullptr;
    EntityCinematic* arrival = nullptr;
    EntityCamera* selectionCameras[2] = {};

private:
    static void FillServiceHooks();
    void ResolveEntities(int32_t index);
    void UpdateChoice(float delta);
    void UpdateMovie();
    void UpdateBlur(float delta);
    void ApplyScreenMode(int32_t state);
    void ComputeCameraOffsets();
    Vec4 AvatarPosition(int32_t index) const;
    void StartCameraMove(int32_t avatar, int32_t side, float seconds);
    void OnCinematicEnded(EntityCinematic* cinematic);
    void ResetEffects();
    void PlayWhenMissing(EntityCinematic* cinematic, const char* name);
    void PresetAvatar();
    void EnsureDriverAvatar();
    FlashPlayer* Movie() const;

    IntroBank banks[kBankCount];
    uint32_t mask = 1;
    uint32_t previousMask = 1;
    uint8_t* memory = nullptr;
    uint32_t writeOffset[2] = {};
    int32_t nextHalf = 0;
    int32_t state = 0;
    int32_t pendingState = 0;
    int32_t delayedState = 0;
    int32_t delayCountdown = -1;
    bool started = false;
    bool movieOpen = false;
    int32_t drawStops = 0;
    EntityAvatar* styleAvatars[kStyleCount] = {};
    EntityAvatar* extras[kMaxExtras] = {};
    int32_t extraCount = 0;
    int32_t selected = 0;
    int32_t side = 0;
    Vec4 offsets[2][2] = {}; // [side][eye, target]
    IntroCameraMove move;
    IntroRamp ramp;
    IntroSpeedBlur blur;
    char pendingWeather[64] = {};
    bool pendingWeatherSet = false;
    bool musicStopPending = false;
    bool farFlags[2] = {};
    EntityCinematic* pendingCinematic = nullptr;
    std::unique_ptr<CinematicMusicEmitter> choiceMusic;
    std::unique_ptr<MngMovie> movieManager;
    IntroActors introActors;
    bool sunFlareWasOn = false;
    EngineInstance* engine = nullptr;
};
