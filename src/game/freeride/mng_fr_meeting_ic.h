#pragma once
// The meeting for instant challenges in free ride: a bot driving close ahead of the player's
// car opens a challenge box on the HUD with the participants and the stake; the bot answers
// after a few seconds, and the player's "goic" takes the challenge into the instant-challenge
// set-up (mode 8) through the map transition. Only offline meetings exist: the online
// branches report themselves and do nothing else.

#include "core/matrix44.h"
#include "game_system.h"

#include <cstdint>
#include <functional>
#include <vector>

class FreerideMovie;

// One participant of the meeting record.
struct MeetingParticipant {
    static constexpr int32_t kLocalPlayer = 999;
    uint8_t bot = 0;
    int32_t id = -1; // bot index, 999 the local player, -1 an empty slot
    uint8_t refused = 0;
    uint8_t accepted = 0;
    uint16_t spare = 0;
};

// The meeting record the instant-challenge set-up reads back.
struct InstantChallengeMeeting {
    static constexpr uint32_t kParticipants = 16;
    bool pending = false;
    Vec4 startPosition{0, 0, 0, 1};
    int32_t values[2] = {};
    int32_t stake = 0;
    MeetingParticipant participants[kParticipants];
};
extern InstantChallengeMeeting gInstantChallengeMeeting;

// A bot of the AI pool as the meeting sees it.
struct MeetingBot {
    int32_t botIndex = -1;
    Vec4 position{0, 0, 0, 1};
    bool hasCar = true;
};

// What the meeting asks of the services around it: the free-ride mode that owns it fills it
// (tests answer their own).
struct MeetingICSources {
    // The player car's transform (rows: right, up, forward, position); false without a car.
    std::function<bool(Matrix44& out)> playerTransform;
    // The player car's state flag of value 16 (the car may be challenged).
    std::function<bool()> playerCarChallengeable;
    std::function<std::vector<MeetingBot>()> bots;
    // The in-game menu, a popup, a blocking scene or the tutorial hold the meeting back.
    std::function<bool()> blocked;
    std::function<bool()> onlineOptionOn; // the second online option (on by default)
    std::function<int32_t()> money;
    std::function<bool()> stakeSwitch;
    std::function<int32_t()> stakeValue;
    // 0 for a bot the player has beaten, 1000 for an unknown one.
    std::function<int32_t(int32_t botIndex)> botStake;
    std::function<int32_t(int32_t botIndex)> botRank;
    std::function<int32_t(int32_t botIndex)> botCarId;
    std::function<bool(int32_t botIndex, char* out, uint32_t size)> botName;
    std::function<bool(char* out, uint32_t size)> localPlayerName;
    std::function<int32_t()> localPlayerCarId;
    std::function<const char*(int32_t carId)> carName;
    std::function<const char*(int32_t carId)> carGroup;
    // Starts the map transition toward that mode.
    std::function<void(int32_t mode)> openMapTransition;
};

class MngFRMeetingIC : public Manager {
public:
    enum State : int32_t { kNone = 0, kChallengeBoxShown = 1, kGoingInIC = 2 };
    static constexpr float kBoxSeconds = 20.0f;
    static constexpr float kAnswerSeconds = 3.0f;
    static constexpr float kAheadLimit = 70.0f;
    static constexpr float kSideLimit = 10.0f;
    static constexpr float kNoScore = 1000000.0f;

    MngFRMeetingIC();
    ~MngFRMeetingIC() override;
    const char* GetName() const override { return "MeetIC"; }
    bool Init(EngineInstance*) override;
    void Update(float delta, float time) override { Update(delta); }
    void Update(float delta);

    // "inic", "goic", "noic", "icbo"; every other code is taken without effect.
    bool OnMessage(const char* message);
    void SetState(int32_t state);
    void ShowChallengeBox();
    void UpdateChallengeBox();
    void CancelChallengeBox();

    void GetParticipantName(const MeetingParticipant& participant, char* buffer, uint32_t size) const;
    bool IsParticipant(const MeetingParticipant& participant) const;
    void FillParticipantLine(const MeetingParticipant& participant, int32_t line, FreerideMovie& movie) const;

    // The bot closest ahead of the transform within the limits, -1 when none (the first of
    // equal scores stays).
    static int32_t ChooseBot(const Matrix44& player, const std::vector<MeetingBot>& bots);
    static const char* StateName(int32_t state);

    void SetMovie(FreerideMovie* hud) { movie = hud; }
    MeetingICSources hooks;

    int32_t GetState() const { return state; }
    int32_t GetStake() const { return stake; }
    float GetBoxTimer() const { return boxTimer; }
    bool IsTimedOut() const { return timedOut; }
    bool HasPlayerAccepted() const { return playerAccepted; }
    MeetingParticipant* Participants() { return gInstantChallengeMeeting.participants; }

private:
    bool IsOnlineHost() const;
    void OpenForBot(int32_t botIndex);

    int32_t state = kNone;
    bool playerAccepted = false;
    bool host = false;
    int32_t stake = 0;
    bool onlineCheck = true;
    FreerideMovie* movie = nullptr;
    float boxTimer = 0.0f;
    float answerTimer = 0.0f;
    bool timedOut = false;
    // Texts bound by reference to the movie must outlive the frame.
    mutable char names[InstantChallengeMeeting::kParticipants][32] = {};
};

extern MngFRMeetingIC* gpMngFRMeetingIC;
