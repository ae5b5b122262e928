#pragma once
// The mission mode (mode 5, "MISSION"): the player drives one challenge of the scenario's
// current description (time attack, speed, driving, a race against AI opponents, an instant
// challenge, a drive-in race or an extra challenge). It decides what is loaded, which type and
// kind of race mechanism the world mode builds, who takes part and where each participant
// starts, binds the AI service's offline race session to the mechanism, and leaves for the
// mode the challenge came from. It is the AI's race descriptor: the opponents find the
// course's check points through it.

#include "ai/ai_race_descriptor.h"
#include "core/matrix44.h"
#include "game/gm_world.h"
#include "game/mission/mission_extra_challenge.h"
#include "game/mission/mission_tracked_objects.h"
#include "game/mission/mng_nav_path_display.h"
#include "game/mission/race_opponents.h"
#include "game/mng_blckrds.h"
#include "game/mng_ingame_menu.h"
#include "online/mng_chat.h"
#include "render/mng_font_players.h"

#include <cstdint>
#include <functional>

class AudioClient;
class EntityCheckPoint;
class GameSession;
class kaAudioStreamEntry;
struct InstantChallengeMeeting;
struct ScenaricBank;

// A test seam: what the mission reaches beyond its members; an unset entry takes the service's answer.
struct MissionTestSeam {
    std::function<void(int32_t mode)> requestMode;
};
MissionTestSeam& GetMissionTestSeam();

// The board of an instant challenge from the free-ride meeting that agreed it: a duel when its
// first participant is a bot (then against that bot), one valid record per bot taking part,
// named from the bot rows, and the stake.
void BuildInstantChallengeBlock(const InstantChallengeMeeting& meeting, int32_t stake, InstantChallengeBlock& out);

class GMMission : public GameModeWorld, public AiRaceDescriptor {
public:
    static constexpr uint32_t kWorldOptions = 6;
    // Launch kinds of the scenario's description.
    static constexpr uint32_t kLaunchDefault = 1;
    static constexpr uint32_t kLaunchEditorData = 2;
    static constexpr uint32_t kLaunchSpot = 3;
    static constexpr uint32_t kLaunchInstantChallenge = 4;
    static constexpr uint32_t kLaunchOnline = 5;

    GMMission();
    ~GMMission() override;

    bool Init(EngineInstance* instance) override;
    void Start() override;
    void Update(float delta, float time) override;
    void Stop() override;
    void Release() override;
    bool OnFlashMessage(uint32_t message, FlashPlayer* movie) override;
    bool Restart() override;
    void Pause(bool freeze) override;
    void Resume(bool freeze) override;

    int32_t GetCheckpointCount() override;
    bool GetCheckpoint(int32_t index, AiRoadPos& out) override;
    void SetCheckpoint(int32_t index, const AiRoadPos& position) override;

    // The start of participant i of n (0 the player, who starts last).
    Matrix44& ComputeGridPlacement(Matrix44& out, int32_t i, int32_t n);
    // The grid relative to the spawn point, where no road grid fits.
    Matrix44& ComputeFallbackGrid(Matrix44& out, int32_t i, int32_t n) const;
    bool IsReplayAllowed() const;
    void SetChallengeStateFlag(int32_t value);
    // Ends the mission and requests the mode the challenge came from.
    void LeaveMission();
    // That mode: 6 after a test run, 15 after a drive-in, 23 from a lobby, else 1.
    int32_t NextMode() const;
    // Fills the mechanism's course from the live check points.
    void CollectCheckpoints();

    int32_t GetChallengeType() const { return mechanismKind; }
    int32_t GetChallengeKind() const { return mechanismParameter; }
    void SetChallenge(int32_t type, int32_t kind)
    {
        mechanismKind = type;
        mechanismParameter = kind;
    }
    MissionExtraChallenge& GetExtraChallenge() { return extraChallenge; }
    RaceOpponents& GetOpponents() { return opponents; }
    const Matrix44& GetStartMatrix() const { return startMatrix; }
    void SetStartMatrix(const Matrix44& m) { startMatrix = m; }
    bool IsTestRun() const { return testRun; }
    void SetTestRun(bool on) { testRun = on; }
    GameSession* GetSession() const { return session; }
    void SetSession(GameSession* s) { session = s; }
    bool IsQuitting() const { return quitting; }
    bool IsRestartPending() const { return restartPending; }

    // An opponent ranked the race's finish for the player (or in a multiplayer race).
    bool finishedByPlayer = false;

private:
    void BindRaceSession();
    // The off-road warning's voice on its client; true when it has the emitter's sample.
    bool SetUpOffroadVoice();
    void ReleaseOffroadVoice();
    void PayEntryFee();
    // The level-1 movies hidden while a restart fades out, shown again once it has run.
    static void HideMoviesForRestart(bool hide);
    bool CountdownStep(FlashPlayer* movie);
    FlashPlayer* Hud() const;

    MngBlckRds blockedRoads;
    MngInGameMenu inGameMenu;
    MngNavPathDisplay navPathDisplay;
    MngChat chat;
    MngFontPlayers playerLabels;
    ScenaricBank* checkpointPack = nullptr;
    bool ownsCheckpointPack = false;
    bool testRun = false;
    Matrix44 startMatrix;
    GameSession* session = nullptr;
    RaceOpponents opponents{this};
    bool blockedRoadsActive = false;
    bool online = false;
    AudioClient* offroadClient = nullptr;
    kaAudioStreamEntry* offroadVoice = nullptr;
    bool restartPending = false;
    // The radio switch as it stood when a restart began.
    bool savedRadioFlag = false;
    bool quitting = false;
    uint8_t resultsActive[2] = {};
    MissionExtraChallenge extraChallenge{this};
    // The board an instant challenge's results show, filled from the meeting at init.
    InstantChallengeBlock instantChallengeBoard;
    // The objects a race's end cinematic hides while it plays.
    MissionTrackedObjects trackedObjects;
};

// The running mission's participant list, which the AI race session reads (null when none).
inline RaceOpponents* gpRaceOpponents = nullptr;
